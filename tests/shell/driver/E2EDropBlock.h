// The request the end-to-end driver hands its file dropper inside the program under test: the
// window to drop on and the file names, each ending in a zero, the list ending in another.
#pragma once

#include <windows.h>

namespace e2e {

struct TRemoteDropBlock {
    HWND Window;
    DWORD NamesSize; // the bytes of Names in use, the final zero included
    char Names[4096];
};

} // namespace e2e
