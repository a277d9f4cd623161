// The editor windows' modules, appended to the program's ordered module list after the shell's.
#pragma once

#include <vector>

#include "GenModules.h"

std::vector<TModuleEntry> EditorModules();
