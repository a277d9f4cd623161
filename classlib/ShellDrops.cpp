/*
 * Collects the names of the files in a shell drop handle in order, skipping any name that the
 * query returns as empty.
 */
#include "ShellDrops.h"

#include <shellapi.h>

std::vector<std::string> DroppedFileNames(HANDLE Drop) {
    const auto drop = static_cast<HDROP>(Drop);
    std::vector<std::string> names;
    // Index 0xFFFFFFFF asks DragQueryFileA for the number of files rather than for a name.
    const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        char name[MAX_PATH + 1] = {};
        if (DragQueryFileA(drop, i, name, MAX_PATH) > 0)
            names.push_back(name);
    }
    return names;
}
