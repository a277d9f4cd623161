/*
 * Randomizes a gradient in place while the dialog is open. The constructor copies the target into
 * a snapshot, begins an adjustment on the target and generates a first result; every change to a
 * check box, spacing radio or range then regenerates the target from that snapshot using FSettings
 * and FRandom. Finish ends the adjustment once: on accept it commits it under "Randomize",
 * otherwise it copies the snapshot back first. The destructor cancels an unfinished adjustment and
 * saves the settings and window placement, and RandomizeGradientDialog wraps the whole sequence
 * into one modal call.
 */
#include "FormRandomize.h"

#include <algorithm>
#include <utility>

#include "ColorDialogs.h"
#include "GenSetup.h"

using namespace colordialogs;

namespace {

// Serves as the form's component name and as the key for its window placement and randomize
// settings in the configuration.
constexpr const char *FormName = "RandomizeForm";

} // namespace

TRandomizeForm *TRandomizeForm::CreateForGradient(TComponent *AOwner, TGradient &ATarget) {
    return new TRandomizeForm(AOwner, ATarget);
}

// FSnapshot is a separate gradient built over its own FSnapshotTable; it holds the target as it
// was on opening.
TRandomizeForm::TRandomizeForm(TComponent *AOwner, TGradient &ATarget)
    : TForm(AOwner), FTarget(ATarget), FSnapshotTable(std::make_unique<TGradientTable>()),
      FSnapshot(std::make_unique<TGradient>(*FSnapshotTable)) {
    SetName(FormName);
    SetCaption("Randomize");
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    // From here on the form has a window handle, which LoadWindowPlacement is given below.
    HandleNeeded();
    SetClientSize(ScaledSize(410), ScaledSize(306));

    // One click handler is shared by every check box; placeCheck gives each new box the same
    // 17-pixel height.
    const TNotifyEvent check = MakeNotifyEvent<&TRandomizeForm::CheckClick>(this);
    auto placeCheck = [&](const char *Caption, int Left, int Top, int Width) {
        auto *box = Place<TCheckBox>(this, this, Left, Top, Width, 17);
        box->SetCaption(Caption);
        box->OnClick = check;
        return box;
    };
    // Creates the minimum or maximum input of a line, stores it in the matching member of Line,
    // and attaches up-down arrows limited to the line's range from Low to High.
    auto placeInput = [&](TRangeLine &Line, bool Maximum, int Left, int Top) {
        TAdvEdit *&input = Maximum ? Line.MaxInput : Line.MinInput;
        input = Place<TAdvEdit>(this, this, Left, Top, 40, 21);
        input->SetDelay(0);
        input->OnInput = MakeNotifyEvent<&TRandomizeForm::RangeInput>(this);
        input->OnValidate = MakeEvent<&TRandomizeForm::RangeValidate>(this);
        TUpDown *arrows = PlaceArrows(this, this, input, Line.Range->Low, Line.Range->High);
        arrows->OnClick = MakeEvent<&TRandomizeForm::RangeArrowsClick>(this);
        (Maximum ? Line.MaxArrows : Line.MinArrows) = arrows;
    };
    for (int i = 0; i < 6; ++i)
        Lines[i].Range = &RandomizeRanges()[i];

    PositionCheck = placeCheck("&Randomize control points", 8, 8, 260);
    TRangeLine &count = Lines[0];
    placeInput(count, false, 140, 30);
    count.Labels.push_back(PlaceLabel(this, this, "&Minimum Number:", 24, 33, count.MinInput));
    placeInput(count, true, 140, 55);
    count.Labels.push_back(PlaceLabel(this, this, "Ma&ximum Number:", 24, 58, count.MaxInput));
    SpaceRandomlyRadio = Place<TRadioButton>(this, this, 24, 82, 140, 17);
    SpaceRandomlyRadio->SetCaption("Space r&andomly");
    SpaceRandomlyRadio->OnClick = MakeNotifyEvent<&TRandomizeForm::SpacingClick>(this);
    SpaceEvenlyRadio = Place<TRadioButton>(this, this, 170, 82, 140, 17);
    SpaceEvenlyRadio->SetCaption("Space e&venly");
    SpaceEvenlyRadio->OnClick = MakeNotifyEvent<&TRandomizeForm::SpacingClick>(this);

    ColorCheck = placeCheck("Randomize &color and opacity", 8, 110, 260);
    struct TLineText {
        const char *Between, *Suffix;
    };
    const TLineText texts[5] = {{"&between", ""},
                                {"b&etween", ""},
                                {"be&tween", "for even points"},
                                {"bet&ween", "for odd points"},
                                {"betwee&n", ""}};
    int top = 132;
    for (int i = 1; i < 6; ++i, top += 26) {
        TRangeLine &line = Lines[i];
        placeInput(line, false, 176, top);
        placeInput(line, true, 262, top);
        line.Labels.push_back(PlaceLabel(this, this, texts[i - 1].Between, 116, top + 3, line.MinInput));
        line.Labels.push_back(PlaceLabel(this, this, "and", 238, top + 3));
        // A suffix label is added only when the suffix text is not empty.
        if (*texts[i - 1].Suffix)
            line.Labels.push_back(PlaceLabel(this, this, texts[i - 1].Suffix, 324, top + 3));
    }
    HueCheck = placeCheck("&Hue", 24, 134, 88);
    SaturationCheck = placeCheck("&Saturation", 24, 160, 88);
    LuminanceCheck = placeCheck("&Luminance", 24, 186, 88);
    OpacityCheck = placeCheck("&Opacity", 24, 238, 88);

    GenerateButton = Place<TButton>(this, this, 8, 274, 75, 25);
    GenerateButton->SetCaption("&Generate");
    GenerateButton->OnClick = MakeNotifyEvent<&TRandomizeForm::GenerateClick>(this);
    PlaceDialogButtons(*this, 274, OKButton, CancelButton);

    // Without a configuration the form keeps its default settings and centered position. A loaded
    // placement switches to poDesigned so the restored position is kept.
    if (TConfigManager *config = ConfigManager()) {
        if (config->LoadWindowPlacement(Handle(), FormName, false))
            SetPosition(poDesigned);
        ReadRandomizeSettings(*config, FormName, FSettings);
    }
    // The snapshot must be taken before BeginAdjust and Generate, since each generation starts
    // from it.
    FSnapshot->CopyFrom(FTarget);
    FTarget.BeginAdjust();
    ShowSettings();
    UpdateControls();
    Generate();
}

// An unfinished dialog is cancelled, which restores the target. Settings are saved whatever the
// outcome, but the placement only while a handle exists.
TRandomizeForm::~TRandomizeForm() {
    if (!FFinished)
        Finish(false);
    if (TConfigManager *config = ConfigManager()) {
        WriteRandomizeSettings(*config, FormName, FSettings);
        if (HandleAllocated())
            config->SaveWindowPlacement(Handle(), FormName, false);
    }
}

// FFinished makes the call run only once. A cancel copies the snapshot back before ending the
// adjustment with no title.
void TRandomizeForm::Finish(bool Accepted) {
    if (FFinished)
        return;
    FFinished = true;
    if (Accepted)
        FTarget.EndAdjust(0, "Randomize");
    else {
        FTarget.CopyFrom(*FSnapshot);
        FTarget.EndAdjust(2, std::string());
    }
}

// Replaces the random source and regenerates at once, so the target reflects the new source.
void TRandomizeForm::SetRandomSource(TRandomSource Source) {
    FRandom = std::move(Source);
    Generate();
}

// After Finish the target is no longer changed.
void TRandomizeForm::Generate() {
    if (!FFinished)
        GenerateRandomGradient(FTarget, *FSnapshot, FSettings, FRandom);
}

// FShowing makes CheckClick and SpacingClick ignore the clicks caused by setting the controls
// here, so FSettings is not read back from half-updated boxes.
void TRandomizeForm::ShowSettings() {
    FShowing = true;
    PositionCheck->SetChecked(FSettings.Position);
    SpaceRandomlyRadio->SetChecked(FSettings.SpaceRandomly);
    SpaceEvenlyRadio->SetChecked(!FSettings.SpaceRandomly);
    ColorCheck->SetChecked(FSettings.Color);
    HueCheck->SetChecked(FSettings.Hue);
    SaturationCheck->SetChecked(FSettings.Saturation);
    LuminanceCheck->SetChecked(FSettings.Luminance);
    OpacityCheck->SetChecked(FSettings.Opacity);
    FShowing = false;
}

// SpaceEvenlyRadio is not read: even spacing is simply SpaceRandomly being false.
void TRandomizeForm::ReadChecks() {
    FSettings.Position = PositionCheck->Checked();
    FSettings.SpaceRandomly = SpaceRandomlyRadio->Checked();
    FSettings.Color = ColorCheck->Checked();
    FSettings.Hue = HueCheck->Checked();
    FSettings.Saturation = SaturationCheck->Checked();
    FSettings.Luminance = LuminanceCheck->Checked();
    FSettings.Opacity = OpacityCheck->Checked();
}

// Works out which lines can be edited and rewrites every range input from FSettings, so a bound
// that a setter adjusted is shown as well.
void TRandomizeForm::UpdateControls() {
    const bool colorPart = FTarget.ColorItems().Active(), opacityPart = FTarget.OpacityItems().Active();
    const bool all = RandomizesAll(FSettings, FTarget);
    SpaceRandomlyRadio->SetEnabled(FSettings.Position);
    SpaceEvenlyRadio->SetEnabled(FSettings.Position);
    for (TCheckBox *box : {HueCheck, SaturationCheck, LuminanceCheck})
        box->SetEnabled(FSettings.Color && colorPart);
    OpacityCheck->SetEnabled(FSettings.Color && opacityPart);
    const bool enabled[6] = {all,
                             FSettings.Color && FSettings.Hue && colorPart,
                             FSettings.Color && FSettings.Saturation && colorPart,
                             FSettings.Color && FSettings.Luminance && colorPart,
                             FSettings.Color && FSettings.Luminance && colorPart,
                             FSettings.Color && FSettings.Opacity && opacityPart};
    for (int i = 0; i < 6; ++i) {
        TRangeLine &line = Lines[i];
        for (TControl *control :
             {static_cast<TControl *>(line.MinInput), static_cast<TControl *>(line.MaxInput),
              static_cast<TControl *>(line.MinArrows), static_cast<TControl *>(line.MaxArrows)})
            control->SetEnabled(enabled[i]);
        for (TLabel *label : line.Labels)
            label->SetEnabled(enabled[i]);
        ShowInteger(*line.MinInput, line.MinArrows, FSettings.*line.Range->Min);
        ShowInteger(*line.MaxInput, line.MaxArrows, FSettings.*line.Range->Max);
    }
}

// Reads every box back into FSettings, refreshes which lines are enabled, then regenerates.
void TRandomizeForm::CheckClick(TObject *) {
    if (FShowing)
        return;
    ReadChecks();
    UpdateControls();
    Generate();
}

// Spacing does not affect which controls are enabled, so the controls are not refreshed here.
void TRandomizeForm::SpacingClick(TObject *) {
    if (FShowing)
        return;
    ReadChecks();
    Generate();
}

void TRandomizeForm::GenerateClick(TObject *) {
    Generate();
}

// Maps an input or its arrows to its line and reports through Maximum which bound it edits; any
// other control gives null.
TRandomizeForm::TRangeLine *TRandomizeForm::FindLine(TObject *Control, bool &Maximum) {
    for (TRangeLine &line : Lines) {
        if (Control == line.MinInput || Control == line.MinArrows) {
            Maximum = false;
            return &line;
        }
        if (Control == line.MaxInput || Control == line.MaxArrows) {
            Maximum = true;
            return &line;
        }
    }
    return nullptr;
}

// Only a value that the setter reports as changed triggers a new gradient and a refresh of the
// displayed ranges.
void TRandomizeForm::SetRangeValue(TRangeLine &Line, bool Maximum, int Value) {
    const bool changed = Maximum ? SetRandomizeMaximum(FSettings, *Line.Range, Value)
                                 : SetRandomizeMinimum(FSettings, *Line.Range, Value);
    if (!changed)
        return;
    Generate();
    UpdateControls();
}

// Text is accepted only when it reads as an integer within the line's Low..High range; controls
// that are not part of any line are rejected.
void TRandomizeForm::RangeValidate(TObject *Sender, bool &Valid) {
    bool maximum = false;
    TRangeLine *line = FindLine(Sender, maximum);
    int value = 0;
    Valid = line && ReadIntegerIn(static_cast<TAdvEdit *>(Sender)->Text(), line->Range->Low,
                                  line->Range->High, value);
}

// Text that does not read as an integer in range is ignored here and left to validation.
void TRandomizeForm::RangeInput(TObject *Sender) {
    bool maximum = false;
    TRangeLine *line = FindLine(Sender, maximum);
    int value = 0;
    if (line &&
        ReadIntegerIn(static_cast<TAdvEdit *>(Sender)->Text(), line->Range->Low, line->Range->High, value))
        SetRangeValue(*line, maximum, value);
}

// The arrows' Position is taken as the new bound.
void TRandomizeForm::RangeArrowsClick(TObject *Sender, TUDBtnType) {
    bool maximum = false;
    if (TRangeLine *line = FindLine(Sender, maximum))
        SetRangeValue(*line, maximum, static_cast<TUpDown *>(Sender)->Position());
}

// The unique_ptr frees the form after Finish has run, so the destructor's own cancel does nothing;
// the result is true only for OK.
bool RandomizeGradientDialog(TComponent *AOwner, TGradient &Gradient) {
    std::unique_ptr<TRandomizeForm> form(TRandomizeForm::CreateForGradient(AOwner, Gradient));
    const bool accepted = RunColorDialog(*form) == mrOk;
    form->Finish(accepted);
    return accepted;
}
