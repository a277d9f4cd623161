// The Select Color dialog: one colour in RGB and HSL, optionally with an opacity, on sliders that
// show each channel's range, copied and pasted as a number, and optionally previewed live in the
// object it was opened for (Cancel then brings the old colour back).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "AdvCtrls.h"
#include "Buttons.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Menus.h"
#include "TrackBar.h"

class TColorSelector;

// The system headers name their colour dialog function ChooseColor through a macro; the name is
// this dialog's here (the system's is called by its own name, ChooseColorA).
#ifdef ChooseColor
#undef ChooseColor
#endif

class TColorForm : public TForm {
public:
    DECLARE_CLASS_NAME(TColorForm)
    explicit TColorForm(TComponent *AOwner);
    ~TColorForm() override;

    // Red in the lowest byte, green in the middle, blue in the highest.
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    int Opacity() const { return FOpacity; }
    void SetOpacity(int Value);
    bool OpacityEnabled() const { return FOpacityEnabled; }
    // Shows or hides the opacity line; the height follows and stays fixed.
    void SetOpacityEnabled(bool Value);
    bool GetPreview() const { return FPreview; }
    void SetPreview(bool Value);
    int Hue() const { return FHue; }
    int Saturation() const { return FSaturation; }
    int Luminance() const { return FLuminance; }
    TColor InitialColor() const { return FInitialColor; }
    int InitialOpacity() const { return FInitialOpacity; }
    // Takes the colour and opacity shown now as the ones Revert returns to (done when shown).
    void TakeInitialColor();

    // Fired on every change of colour or opacity while preview is on.
    TNotifyEvent OnColorChange;

    // The channel lines: red, green, blue, hue, saturation, luminance, opacity.
    enum TChannel { ccRed, ccGreen, ccBlue, ccHue, ccSaturation, ccLuminance, ccOpacity };
    static constexpr int ChannelCount = 7;
    TLabel *Labels[ChannelCount];
    TAdvTrackBar *TrackBars[ChannelCount];
    TAdvEdit *Inputs[ChannelCount];
    TUpDown *Arrows[ChannelCount];
    TAdvColorBox *ColorBox;
    TButton *OKButton, *CancelButton;
    TSpeedButton *ChooseButton, *RandomizeButton, *PreviewButton;
    TPopupMenu *Menu;
    TMenuItem *ChooseItem, *RandomizeItem, *RevertItem, *CopyItem, *PasteItem, *PreviewItem;
    TTimer *RedrawTimer;

    // The menu's commands.
    void ChooseItemClick(TObject *Sender);
    void RandomizeItemClick(TObject *Sender);
    void RevertItemClick(TObject *Sender);
    void CopyItemClick(TObject *Sender);
    void PasteItemClick(TObject *Sender);
    void PreviewItemClick(TObject *Sender);
    // Draws the sliders from the present channels (what the redraw timer does).
    void RedrawSliders();

protected:
    void DoShow() override;

private:
    void TrackBarChange(TObject *Sender);
    void InputInput(TObject *Sender);
    void InputValidate(TObject *Sender, bool &Valid);
    void ArrowsClick(TObject *Sender, TUDBtnType Button);
    void PaintInterior(TObject *Sender, TCanvas &Canvas, const RECT &Rect);
    void ButtonClick(TObject *Sender);
    void MenuPopup(TObject *Sender);
    void RedrawTimerTimer(TObject *Sender);
    void FormShortCut(WORD Key, TShiftState Shift, bool &Handled);
    int ChannelOf(TObject *Control) const;
    // New red, green and blue (HSL follows), or new hue, saturation and luminance (RGB follows).
    void SetRGB(int Red, int Green, int Blue);
    void SetHSL(int Hue, int Saturation, int Luminance);
    void ColorChanged();
    void SetHeightForOpacity();

    TColor FColor = 0;
    int FOpacity = 255;
    bool FOpacityEnabled = true;
    bool FPreview = true;
    TColor FInitialColor = 0;
    int FInitialOpacity = 255;
    int FRed = 0, FGreen = 0, FBlue = 0;
    int FHue = 0, FSaturation = 0, FLuminance = 0;
};

// Keeps a colour selector showing the dialog's candidate colour while preview is on, and its
// initial colour while it is off.
class TPreviewHandler {
public:
    TPreviewHandler(TColorForm &Form, TColorSelector &Selector);
    void ColorChanged(TObject *Sender);

private:
    TColorForm &FForm;
    TColorSelector &FSelector;
};

// The platform's colour dialog (full open, any colour) starting at Color; false when cancelled.
// Tests answer it here; the previous one is returned.
using TPlatformColorDialog = std::function<bool(TColor &Color)>;
TPlatformColorDialog SetPlatformColorDialog(TPlatformColorDialog Dialog);

// The dialog without opacity or preview: the chosen colour on OK, Color otherwise.
TColor ChooseColor(TColor Color);
// The dialog on the selector's colour and opacity, previewing into the selector as the
// ColorPreviewEnabled option says (which then takes the dialog's last preview state). On OK the
// selector keeps the dialog's colour; otherwise it gets its first colour back.
bool EditColorSelector(TColorSelector &Selector);

// The dialog for a caller that applies the colour itself (the gradient editor): Color and Opacity
// in and out, the opacity line shown when OpacityEnabled, the preview switch in and out. While
// preview is on OnPreview hears every candidate (Preview true); switching preview off tells it
// with Preview false, so that it can withdraw the candidate. True on OK.
using TColorPreviewEvent = std::function<void(bool Preview, TColor Color, int Opacity)>;
bool SelectColorWithPreview(TColor &Color, int &Opacity, bool OpacityEnabled, bool &Preview,
                            const TColorPreviewEvent &OnPreview);
