#include "EditorModules.h"

#include "FormBrowse.h"
#include "FormFindEntries.h"

std::vector<TModuleEntry> EditorModules() {
    // One line per editor window that installs hooks into the shell; later entries start after
    // earlier ones and stop before them.
    return {
        {"FormBrowse", InitializeFormBrowse, FinalizeFormBrowse},
        {"FormFindEntries", InitializeFormFindEntries, FinalizeFormFindEntries},
    };
}
