/*
 * Supplies the maker that turns a fractal built by the file history's open routines into a fractal
 * window tied to its file or parameter entry, and the start-up actions that open the default
 * fractal or a picked parameter set. The maker is registered only between InitializeFractalWindows
 * and FinalizeFractalWindows. The entry picker is a shared slot that stays empty until
 * SetStartupEntryPicker fills it, and action 2 opens nothing while it is empty.
 */
#include "FormFractalStartup.h"

#include <memory>

#include "FileHistory.h"
#include "FormFractal.h"
#include "FracInteractive.h"
#include "GenSetup.h"

namespace {

TStartupEntryPicker StartupPicker;

TCustomForm *MakeFractalWindow(std::unique_ptr<TInteractiveFractal> &Fractal, const std::string &FileName,
                               const std::string &Entry) {
    TFractalForm *form = TFractalForm::CreateWithFractal(Application, std::move(Fractal));
    // An empty Entry marks a whole fractal file, so the window is tied to FileName itself;
    // otherwise it is tied to the entry inside FileName.
    if (Entry.empty())
        form->SetFractalFile(FileName);
    else
        form->SetParameterEntry(FileName, Entry);
    return form;
}

} // namespace

TFractalForm *OpenDefaultFractal() {
    const TConfigManager *config = ConfigManager();
    if (!config || !config->Fractal)
        return nullptr;
    auto *form = dynamic_cast<TFractalForm *>(
        OpenParameterSetInNewWindow(config->Fractal->DefaultFile, config->Fractal->DefaultEntry));
    // An untitled document: saving asks for a name.
    if (form)
        form->SetParameterEntry("", "");
    return form;
}

TFractalForm *NewFractalWindow() {
    return OpenDefaultFractal();
}

void SetStartupEntryPicker(TStartupEntryPicker Picker) {
    StartupPicker = std::move(Picker);
}

TFractalForm *PerformStartupAction(int Action) {
    switch (Action) {
    case 1:
        return NewFractalWindow();
    case 2: {
        // Parameter sets (browser kind 2), starting where the last pick was.
        std::string fileName, entry;
        if (!StartupPicker || !StartupPicker(2, fileName, entry))
            return nullptr;
        return dynamic_cast<TFractalForm *>(OpenParameterSet(fileName, entry));
    }
    case 3:
        return OpenDefaultFractal();
    default:
        return nullptr;
    }
}

void InitializeFractalWindows() {
    SetFractalWindowMaker(MakeFractalWindow);
}

void FinalizeFractalWindows() {
    SetFractalWindowMaker(nullptr);
}
