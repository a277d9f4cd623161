// Files dropped on a window of the test program as the shell drops them from its file views.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

namespace window_test {

// Sends WM_DROPFILES with a DROPFILES block in global memory, which the receiver frees.
inline void DropShellFiles(HWND Window, const std::vector<std::string> &Files) {
    std::string names;
    for (const std::string &file : Files)
        names += file + '\0';
    names += '\0';
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + names.size());
    auto *drop = static_cast<DROPFILES *>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    std::memcpy(reinterpret_cast<char *>(drop) + sizeof(DROPFILES), names.data(), names.size());
    GlobalUnlock(memory);
    SendMessageA(Window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

} // namespace window_test
