#include "EditorModules.h"

#include "ColorDialogs.h"
#include "FormBrowse.h"
#include "FormOptions.h"
#include "FormGradient.h"
#include "FormFindEntries.h"

std::vector<TModuleEntry> EditorModules() {
    // One line per editor window that installs hooks into the shell; later entries start after
    // earlier ones and stop before them.
    return {
        {"FormBrowse", InitializeFormBrowse, FinalizeFormBrowse},
        {"FormOptions", InitializeFormOptions, FinalizeFormOptions},
        {"FormGradient", InitializeFormGradient, FinalizeFormGradient},
        {"FormFindEntries", InitializeFormFindEntries, FinalizeFormFindEntries},
        {"ColorDialogs", InitializeColorDialogs, FinalizeColorDialogs},
    };
}
