// The Adjust dialog: colour balance, hue, saturation, luminance, contrast, brightness and gamma of
// a gradient's colour nodes, on all nodes or only the selected ones, live on the gradient; OK keeps
// the result as one undo step "Adjust colors", Cancel brings the colours back.
#pragma once

#include "AdvCtrls.h"
#include "ComCtrls.h"
#include "Forms.h"
#include "GradientAdjust.h"
#include "TrackBar.h"

class TGradient;

class TGradientAdjustForm : public TForm {
public:
    DECLARE_CLASS_NAME(TGradientAdjustForm)
    // Reads the placement and the settings and starts adjusting the target (its node values saved,
    // undo recording paused).
    static TGradientAdjustForm *CreateForGradient(TComponent *AOwner, TGradient &ATarget);
    // Without Finish the dialog counts as cancelled. Writes the settings and the placement back.
    ~TGradientAdjustForm() override;

    // The adjustment the controls show.
    TColorAdjustment Adjustment() const;
    std::uint32_t AdjustColor(std::uint32_t Color) const { return ::AdjustColor(Color, Adjustment()); }
    void ApplyAdjustment();
    // OK: applied once more and kept as one undo step; otherwise the colours come back.
    void Finish(bool Accepted);

    // The value controls by their order: red, green, blue, hue, saturation, luminance, contrast,
    // brightness, gamma (position; its input shows the gamma and has no arrows).
    enum TChannel {
        acRed,
        acGreen,
        acBlue,
        acHue,
        acSaturation,
        acLuminance,
        acContrast,
        acBrightness,
        acGamma
    };
    static constexpr int ChannelCount = 9;
    TAdvTrackBar *TrackBars[ChannelCount];
    TAdvEdit *Inputs[ChannelCount];
    TUpDown *Arrows[ChannelCount];
    TButton *ResetButtons[3];
    TPageControl *Pages;
    TCheckBox *PreserveLumCheck;
    TCheckBox *SelectionOnlyCheck;
    TButton *OKButton, *CancelButton;

private:
    TGradientAdjustForm(TComponent *AOwner, TGradient &ATarget);
    void TrackBarChange(TObject *Sender);
    void InputInput(TObject *Sender);
    void InputValidate(TObject *Sender, bool &Valid);
    void ArrowsClick(TObject *Sender, TUDBtnType Button);
    void ResetClick(TObject *Sender);
    void CheckClick(TObject *Sender);
    int ChannelOf(TObject *Control) const;
    // A channel's input text as a track position, when valid.
    bool ReadInput(int Channel, int &Position) const;

    TGradient &FTarget;
    bool FFinished = false;
    bool FLoading = true;
};

// Runs the dialog on the gradient (through the colour dialogs' seam); true when accepted.
bool AdjustGradientDialog(TComponent *AOwner, TGradient &Gradient);
