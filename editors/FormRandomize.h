// The Randomize dialog: fills the active part of a gradient with random nodes and values within
// the ranges the user sets, live on the gradient; OK keeps the result as one undo step
// "Randomize", Cancel puts the gradient back as it was.
#pragma once

#include <memory>

#include "AdvCtrls.h"
#include "FracGradient.h"
#include "Forms.h"
#include "GradientRandomize.h"

class TRandomizeForm : public TForm {
public:
    DECLARE_CLASS_NAME(TRandomizeForm)
    // Reads the placement and the settings, copies the target, pauses its undo recording and
    // makes a first result.
    static TRandomizeForm *CreateForGradient(TComponent *AOwner, TGradient &ATarget);
    // Without Finish the dialog counts as cancelled. Writes the settings and the placement back.
    ~TRandomizeForm() override;

    // A new result with the present settings (new random numbers).
    void Generate();
    void UpdateControls();
    // OK: the result becomes the step "Randomize"; otherwise the gradient is put back.
    void Finish(bool Accepted);

    const TRandomizeSettings &Settings() const { return FSettings; }
    // Replaces the random source (tests give a known sequence); regenerates.
    void SetRandomSource(TRandomSource Source);

    // One line of range inputs: the minimum's and maximum's inputs and arrows, and the labels
    // that follow the line's enabled state.
    struct TRangeLine {
        const TRandomizeRange *Range = nullptr;
        TAdvEdit *MinInput = nullptr, *MaxInput = nullptr;
        TUpDown *MinArrows = nullptr, *MaxArrows = nullptr;
        std::vector<TLabel *> Labels;
    };

    TCheckBox *PositionCheck;
    TRadioButton *SpaceRandomlyRadio, *SpaceEvenlyRadio;
    TCheckBox *ColorCheck;
    TCheckBox *HueCheck, *SaturationCheck, *LuminanceCheck, *OpacityCheck;
    // In the order of RandomizeRanges: count, hue, saturation, even and odd luminance, opacity.
    TRangeLine Lines[6];
    TButton *GenerateButton, *OKButton, *CancelButton;

private:
    TRandomizeForm(TComponent *AOwner, TGradient &ATarget);
    void CheckClick(TObject *Sender);
    void SpacingClick(TObject *Sender);
    void GenerateClick(TObject *Sender);
    void RangeInput(TObject *Sender);
    void RangeValidate(TObject *Sender, bool &Valid);
    void RangeArrowsClick(TObject *Sender, TUDBtnType Button);
    // The line and side of an input or arrows.
    TRangeLine *FindLine(TObject *Control, bool &Maximum);
    void SetRangeValue(TRangeLine &Line, bool Maximum, int Value);
    void ShowSettings();
    void ReadChecks();

    TGradient &FTarget;
    std::unique_ptr<TGradientTable> FSnapshotTable;
    std::unique_ptr<TGradient> FSnapshot;
    TRandomizeSettings FSettings;
    TRandomSource FRandom = RandomInRange;
    bool FFinished = false;
    bool FShowing = false;
};

// Runs the dialog on the gradient (through the colour dialogs' seam); true when accepted.
bool RandomizeGradientDialog(TComponent *AOwner, TGradient &Gradient);
