/*
 * The export-options dialog that offers JPEG-style quality, transparency and layer export. The
 * constructor builds the controls and loads the stored values from the configuration into FStored.
 * SetOptions and SetChoice push a format's offer and a starting choice into the controls.
 * UpdateControls then disables options that are not offered and forces their values. ControlChange
 * copies each user edit back into FStored, and the destructor writes FStored to the configuration.
 * Choice() reads the final answer after ExecuteExportOptions has shown the dialog modally.
 */
#include "FormExportOptions.h"

#include <algorithm>

#include "DialogLayout.h"
#include "FracExport.h"
#include "GenSetup.h"
#include "SysUtils.h"

using namespace dialog_layout;

namespace {

// FormName is both the window's component name and the section under which the configuration
// values are read and written.
constexpr const char *FormName = "ExportForm";
// Quality ticks: one every this many percent.
constexpr int QualityTickFrequency = 5;

} // namespace

TExportForm::TExportForm(TComponent *AOwner) : TForm(AOwner) {
    SetName(FormName);
    SetCaption("Export Options");
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    HandleNeeded();
    SetClientSize(300, 132);

    QualityLabel = Place<TLabel>(this, 12, 16, 60, 16);
    QualityLabel->SetCaption("&Quality:");
    QualityBar = Place<TTrackBarControl>(this, 72, 8, 164, 30);
    QualityBar->SetMin(1);
    QualityBar->SetMax(100);
    QualityBar->SetFrequency(QualityTickFrequency);
    // All three controls share ControlChange, which tells them apart by Sender.
    QualityBar->OnChange = MakeNotifyEvent<&TExportForm::ControlChange>(this);
    QualityValue = Place<TLabel>(this, 244, 16, 48, 16);
    TransparencyCheck = Place<TCheckBox>(this, 12, 46, 276, 18);
    TransparencyCheck->SetCaption("Export &transparency information");
    TransparencyCheck->OnClick = MakeNotifyEvent<&TExportForm::ControlChange>(this);
    LayersCheck = Place<TCheckBox>(this, 12, 70, 276, 18);
    LayersCheck->SetCaption("Export &layers individually");
    LayersCheck->OnClick = MakeNotifyEvent<&TExportForm::ControlChange>(this);
    PlaceDialogButtons(this, 289, 100, OKButton, CancelButton);

    // These defaults stand when there is no configuration manager. A stored quality outside 1..100
    // is clamped, so 0 becomes 1 and 250 becomes 100.
    FStored = {80, true, true};
    if (TConfigManager *config = ConfigManager()) {
        FStored.Quality = std::clamp(config->ReadFormInteger(FormName, "Quality", 80), 1, 100);
        FStored.Transparency = config->ReadFormBool(FormName, "Transparency", true);
        FStored.Layers = config->ReadFormBool(FormName, "Layers", true);
    }
    // FOptions still offers every option here, so the loaded quality reaches the bar and FStored
    // unchanged.
    SetChoice(FStored);
}

TExportForm::~TExportForm() {
    // FStored follows the user's changes; options a format did not offer keep their value.
    if (TConfigManager *config = ConfigManager()) {
        config->WriteFormInteger(FormName, "Quality", FStored.Quality);
        config->WriteFormBool(FormName, "Transparency", FStored.Transparency);
        config->WriteFormBool(FormName, "Layers", FStored.Layers);
    }
}

void TExportForm::SetOptions(std::uint8_t Options) {
    FOptions = Options;
    UpdateControls();
}

void TExportForm::SetChoice(const TExportChoice &Choice) {
    // The flag makes ControlChange and UpdateControls return at once while the controls are set,
    // so FStored is updated only by the explicit assignments below.
    FUpdating = true;
    QualityBar->SetPosition(std::clamp(Choice.Quality, 1, 100));
    TransparencyCheck->SetChecked(Choice.Transparency);
    LayersCheck->SetChecked(Choice.Layers);
    FUpdating = false;
    // The values a format does not offer come back when another format offers them.
    FStored.Transparency = Choice.Transparency;
    FStored.Layers = Choice.Layers;
    // A format without quality reports 100 from Choice(), so storing it unconditionally would
    // overwrite the user's quality, say 80, with 100.
    if (FOptions & ExportOptionQuality)
        FStored.Quality = std::clamp(Choice.Quality, 1, 100);
    UpdateControls();
}

TExportChoice TExportForm::Choice() {
    TExportChoice choice;
    // Example: with only the transparency bit set, the result is quality 100, layers false and
    // transparency taken from its box.
    choice.Quality = (FOptions & ExportOptionQuality) ? QualityBar->Position() : 100;
    choice.Layers = (FOptions & ExportOptionLayers) && LayersCheck->Checked();
    choice.Transparency =
        (FOptions & ExportOptionTransparency) && (choice.Layers || TransparencyCheck->Checked());
    return choice;
}

void TExportForm::UpdateControls() {
    // Setting positions and checks below fires ControlChange; the guard stops that from
    // re-entering this method.
    if (FUpdating)
        return;
    FUpdating = true;
    const bool quality = FOptions & ExportOptionQuality;
    const bool transparency = FOptions & ExportOptionTransparency;
    const bool layers = FOptions & ExportOptionLayers;
    QualityLabel->SetEnabled(quality);
    QualityBar->SetEnabled(quality);
    // Example: leaving a format without quality forced the bar to 100; when a format offering
    // quality comes next and FStored holds 80, the bar goes back to 80.
    if (!quality)
        QualityBar->SetPosition(100);
    else if (QualityBar->Position() == 100 && FStored.Quality != 100)
        QualityBar->SetPosition(FStored.Quality);
    QualityValue->SetCaption(quality ? Format("%d%%", QualityBar->Position()) : std::string());
    LayersCheck->SetEnabled(layers);
    if (!layers)
        LayersCheck->SetChecked(false);
    // Layers exported one by one carry their transparency: the choice is forced on then.
    const bool forced = layers && LayersCheck->Checked();
    TransparencyCheck->SetEnabled(transparency && !forced);
    if (!transparency)
        TransparencyCheck->SetChecked(false);
    else if (forced)
        TransparencyCheck->SetChecked(true);
    FUpdating = false;
}

void TExportForm::ControlChange(TObject *Sender) {
    if (FUpdating)
        return;
    // Only enabled boxes update FStored, so the forced transparency under individual layers never
    // becomes the user's own choice.
    if (Sender == QualityBar && (FOptions & ExportOptionQuality))
        FStored.Quality = QualityBar->Position();
    if (Sender == TransparencyCheck && TransparencyCheck->Enabled())
        FStored.Transparency = TransparencyCheck->Checked();
    if (Sender == LayersCheck && LayersCheck->Enabled()) {
        FStored.Layers = LayersCheck->Checked();
        // Leaving the forced state gives back the user's own transparency choice.
        if (!FStored.Layers)
            TransparencyCheck->SetChecked(FStored.Transparency);
    }
    // Each edit re-applies the forcing rules, for example forcing transparency on after Layers is
    // checked.
    UpdateControls();
}

bool ExecuteExportOptions(std::uint8_t Options, TExportChoice &Choice, bool UseChoice) {
    // The form lives on the stack, so its destructor writes FStored back on both the OK and the
    // Cancel path.
    TExportForm form(nullptr);
    form.SetOptions(Options);
    if (UseChoice)
        form.SetChoice(Choice);
    if (form.ShowModal() != mrOk)
        return false;
    Choice = form.Choice();
    return true;
}
