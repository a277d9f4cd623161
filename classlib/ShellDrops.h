// Files dropped from the shell's file views (WM_DROPFILES and the rich edit's EN_DROPFILES).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The names of the files a drop carries, in their order; the drop stays the caller's.
std::vector<std::string> DroppedFileNames(HANDLE Drop);
