// Drops files on a window of the program under test, for the end-to-end driver: WM_DROPFILES
// carries a global memory handle that only the receiving process can read, so the driver loads
// this library into the program and makes the drop there, as the shell does for a drag from its
// file views. Plain C calls only: nothing here may throw, as this is the top of a thread.
#include <windows.h>

#include <shlobj.h>

#include <cstring>

#include "../driver/E2EDropBlock.h"

extern "C" __declspec(dllexport) DWORD WINAPI PostFileDrop(LPVOID Parameter) {
    const auto *block = static_cast<const e2e::TRemoteDropBlock *>(Parameter);
    if (block->NamesSize < 2 || block->NamesSize > sizeof block->Names)
        return 0;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + block->NamesSize);
    if (!memory)
        return 0;
    auto *drop = static_cast<DROPFILES *>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = FALSE;
    std::memcpy(reinterpret_cast<char *>(drop) + sizeof(DROPFILES), block->Names, block->NamesSize);
    GlobalUnlock(memory);
    // The receiver frees the drop (DragFinish) once it has read it.
    if (!PostMessageA(block->Window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0)) {
        GlobalFree(memory);
        return 0;
    }
    return 1;
}
