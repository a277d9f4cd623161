/*
 * Runs the Select Color dialog, which edits one colour as red, green and blue and as hue,
 * saturation and luminance, plus an opacity, through a slider, an edit box and up-down arrows on
 * each channel row. Every control of a row reports to a shared handler that finds its channel with
 * ChannelOf and calls SetRGB, SetHSL or SetOpacity. SetRGB and SetHSL derive the other colour
 * model and end in ColorChanged, which rebuilds FColor, refreshes the inputs and colour box,
 * schedules the slider repaint and fires OnColorChange while preview is on. Each entry point
 * builds the form, sets opacity, preview and colour, calls TakeInitialColor, runs the dialog and
 * reads the result back. TPreviewHandler and TCallbackPreview carry OnColorChange to a selector or
 * to a caller's callback.
 */
#include "FormColorPicker.h"

#include <commdlg.h>
// The system names its dialog function through a macro; ChooseColor is this dialog here.
#undef ChooseColor

#include <memory>
#include <random>
#include <utility>

#include "Clipbrd.h"
#include "ColorDialogs.h"
#include "ColorSelector.h"
#include "GenColor.h"
#include "GenSetup.h"
#include "SysUtils.h"

using namespace colordialogs;

namespace {

constexpr const char *FormName = "ColorForm";
// Unscaled vertical pitch of the channel rows: row c starts at 8 + c * 22, so the opacity row (c =
// 6) starts at 140.
constexpr int LineHeight = 22;
// Unscaled client heights that SetHeightForOpacity switches between; they differ by 44, which is
// two line pitches.
constexpr int HeightWithOpacity = 220, HeightWithoutOpacity = 176;
// Interval of RedrawTimer in milliseconds; ColorChanged restarts it, so the sliders repaint this
// long after the last change.
constexpr UINT RedrawDelay = 100;

struct TChannelLine {
    const char *Caption;
    int Max;
};
// Indexed by TChannel, so the order must match the enum. Max bounds the slider, the arrows and the
// accepted input: hue runs 0 to 359 and every other channel runs 0 to 255.
const TChannelLine Lines[TColorForm::ChannelCount] = {
    {"&Red:", 255},        {"&Green:", 255},     {"&Blue:", 255},    {"&Hue:", 359},
    {"&Saturation:", 255}, {"&Luminance:", 255}, {"&Opacity:", 255},
};

// Seeded once from random_device on first use; all forms in the process share this one generator.
std::mt19937 &RandomSource() {
    static std::mt19937 source(std::random_device{}());
    return source;
}

// The static custom-colour array keeps the user's custom swatches between calls in the process.
// Only the low 24 bits go in and come out. On a false return Color is left untouched.
bool RunPlatformColorDialog(TColor &Color) {
    static COLORREF custom[16] = {};
    CHOOSECOLORA choose{};
    choose.lStructSize = sizeof(choose);
    choose.hwndOwner = GetActiveWindow();
    choose.rgbResult = Color & 0xFFFFFF;
    choose.lpCustColors = custom;
    choose.Flags = CC_FULLOPEN | CC_ANYCOLOR | CC_RGBINIT;
    if (!ChooseColorA(&choose))
        return false;
    Color = choose.rgbResult & 0xFFFFFF;
    return true;
}

// Holds the replacement set by SetPlatformColorDialog; while it is empty, ChooseItemClick falls
// back to RunPlatformColorDialog.
TPlatformColorDialog &PlatformDialog() {
    static TPlatformColorDialog dialog;
    return dialog;
}

// Red sits in the lowest byte: for 0x336699, Red gives 0x99, Green gives 0x66 and Blue gives 0x33.
int Red(TColor Color) {
    return Color & 0xFF;
}
int Green(TColor Color) {
    return (Color >> 8) & 0xFF;
}
int Blue(TColor Color) {
    return (Color >> 16) & 0xFF;
}

// The hourglass while the dialog is made, and the default cursor again at the end.
class THourglass {
public:
    // Both the constructor and the destructor skip the cursor change when there is no Screen.
    THourglass() {
        if (Screen)
            Screen->SetCursor(crHourGlass);
    }
    ~THourglass() {
        if (Screen)
            Screen->SetCursor(crDefault);
    }
};

// The hourglass lives only as long as the form's construction and returns to the default cursor
// when this function returns.
std::unique_ptr<TColorForm> CreateColorForm() {
    THourglass hourglass;
    return std::make_unique<TColorForm>(Application);
}

} // namespace

// Swaps in Dialog and hands back the previous hook, so a test can restore it afterwards; passing
// an empty function restores the platform dialog.
TPlatformColorDialog SetPlatformColorDialog(TPlatformColorDialog Dialog) {
    TPlatformColorDialog previous = std::move(PlatformDialog());
    PlatformDialog() = std::move(Dialog);
    return previous;
}

// =============================================================================================
// TColorForm

TColorForm::TColorForm(TComponent *AOwner) : TForm(AOwner) {
    SetName(FormName);
    SetCaption("Select Color");
    SetBorderStyle(bsSizeable);
    SetPosition(poScreenCenter);
    SetKeyPreview(true);
    HandleNeeded();
    SetClientSize(ScaledSize(340), ScaledSize(HeightWithOpacity));
    const int width = ClientWidth();

    // The slider, edit and arrows of a row all share the same handlers; ChannelOf maps the sender
    // back to its row.
    for (int c = 0; c < ChannelCount; ++c) {
        const int top = ScaledSize(8 + c * LineHeight);
        auto *bar = new TAdvTrackBar(this);
        bar->SetParent(this);
        bar->SetBounds(ScaledSize(80), top, width - ScaledSize(220), ScaledSize(20));
        bar->SetAnchors(akLeft | akTop | akRight);
        bar->SetMax(Lines[c].Max);
        bar->OnChange = MakeNotifyEvent<&TColorForm::TrackBarChange>(this);
        bar->OnPaintInterior = MakeEvent<&TColorForm::PaintInterior>(this);
        TrackBars[c] = bar;
        auto *input = new TAdvEdit(this);
        input->SetParent(this);
        input->SetBounds(width - ScaledSize(136), top, ScaledSize(40), ScaledSize(21));
        input->SetAnchors(akRight | akTop);
        input->OnInput = MakeNotifyEvent<&TColorForm::InputInput>(this);
        input->OnValidate = MakeEvent<&TColorForm::InputValidate>(this);
        Inputs[c] = input;
        auto *arrows = new TUpDown(this);
        arrows->SetParent(this);
        arrows->SetBounds(width - ScaledSize(96), top, ScaledSize(15), ScaledSize(21));
        arrows->SetAnchors(akRight | akTop);
        arrows->SetMax(Lines[c].Max);
        arrows->OnClick = MakeEvent<&TColorForm::ArrowsClick>(this);
        Arrows[c] = arrows;
        Labels[c] = PlaceLabel(this, this, Lines[c].Caption, 8, 11 + c * LineHeight, input);
    }
    // Matches FOpacity's starting value of 255. The other sliders get their positions from
    // ColorChanged at the end of the constructor.
    TrackBars[ccOpacity]->SetPosition(255);

    ColorBox = new TAdvColorBox(this);
    ColorBox->SetParent(this);
    ColorBox->SetBounds(width - ScaledSize(72), ScaledSize(8), ScaledSize(64), ScaledSize(42));
    ColorBox->SetAnchors(akRight | akTop);
    ColorBox->SetCheckerSize(7);
    ColorBox->SetDualView(true);
    // All three speed buttons go to ButtonClick, which tells them apart by Sender.
    auto placeButton = [&](const char *Caption, const char *Hint, int Top) {
        auto *button = new TSpeedButton(this);
        button->SetParent(this);
        button->SetBounds(width - ScaledSize(72), ScaledSize(Top), ScaledSize(64), ScaledSize(22));
        button->SetAnchors(akRight | akTop);
        button->SetCaption(Caption);
        button->SetHint(Hint);
        button->SetShowHint(true);
        button->OnClick = MakeNotifyEvent<&TColorForm::ButtonClick>(this);
        return button;
    };
    ChooseButton = placeButton("Choose", "Choose (Ctrl+Enter)|", 56);
    RandomizeButton = placeButton("Random", "Randomize (Ctrl+R)|", 80);
    PreviewButton = placeButton("Preview", "Preview (Ctrl+P)|", 104);
    // Group 1 with AllowAllUp makes Preview a toggle that can also be released. It starts down to
    // match FPreview's default of true.
    PreviewButton->SetGroupIndex(1);
    PreviewButton->SetAllowAllUp(true);
    PreviewButton->SetDown(true);
    PlaceDialogButtons(*this, HeightWithOpacity - 32, OKButton, CancelButton);

    Menu = new TPopupMenu(this);
    Menu->OnPopup = MakeNotifyEvent<&TColorForm::MenuPopup>(this);
    // The shortcut text is shown in the menu. Ctrl+Enter, Ctrl+R and Ctrl+P are also handled
    // directly in FormShortCut.
    auto addItem = [&](const char *Caption, const char *ShortCut, TNotifyEvent Click) {
        auto *item = new TMenuItem(this);
        item->SetCaption(Caption);
        item->SetShortCut(TextToShortCut(ShortCut));
        item->OnClick = Click;
        Menu->Items().Add(item);
        return item;
    };
    ChooseItem = addItem("&Choose...", "Ctrl+Enter", MakeNotifyEvent<&TColorForm::ChooseItemClick>(this));
    RandomizeItem = addItem("&Randomize", "Ctrl+R", MakeNotifyEvent<&TColorForm::RandomizeItemClick>(this));
    RevertItem = addItem("R&evert", "Ctrl+E", MakeNotifyEvent<&TColorForm::RevertItemClick>(this));
    CopyItem = addItem("C&opy", "Ctrl+C", MakeNotifyEvent<&TColorForm::CopyItemClick>(this));
    PasteItem = addItem("P&aste", "Ctrl+V", MakeNotifyEvent<&TColorForm::PasteItemClick>(this));
    PreviewItem = addItem("&Preview", "Ctrl+P", MakeNotifyEvent<&TColorForm::PreviewItemClick>(this));
    PreviewItem->SetChecked(true);
    SetPopupMenu(Menu);
    OnShortCut = MakeEvent<&TColorForm::FormShortCut>(this);

    // The timer starts disabled; ColorChanged starts it only while the form is visible.
    RedrawTimer = new TTimer(this);
    RedrawTimer->SetEnabled(false);
    RedrawTimer->SetInterval(RedrawDelay);
    RedrawTimer->SetOnTimer(MakeNotifyEvent<&TColorForm::RedrawTimerTimer>(this));

    // A restored placement switches to poDesigned so that screen centring does not override it.
    if (TConfigManager *config = ConfigManager())
        if (config->LoadWindowPlacement(Handle(), FormName, true))
            SetPosition(poDesigned);
    // Applies the opacity line and fixes the height. ColorChanged then fills the six colour inputs
    // and, because the form is not yet visible, draws the sliders at once. Its loop skips opacity,
    // so the opacity input is filled separately.
    SetHeightForOpacity();
    ColorChanged();
    ShowInteger(*Inputs[ccOpacity], Arrows[ccOpacity], FOpacity);
}

// The placement is saved only when a window handle exists to read it from.
TColorForm::~TColorForm() {
    if (TConfigManager *config = ConfigManager())
        if (HandleAllocated())
            config->SaveWindowPlacement(Handle(), FormName, true);
}

void TColorForm::DoShow() {
    // Before showing, records the current colour and opacity as the ones Revert returns to.
    TakeInitialColor();
    TForm::DoShow();
}

void TColorForm::TakeInitialColor() {
    FInitialColor = FColor;
    FInitialOpacity = FOpacity;
}

// Only the low 24 bits count. An unchanged colour returns before ColorChanged, so no OnColorChange
// fires.
void TColorForm::SetColor(TColor Value) {
    Value &= 0xFFFFFF;
    if (Value == FColor)
        return;
    SetRGB(Red(Value), Green(Value), Blue(Value));
}

// The three values are taken as given; callers pass 0 to 255 because their sources are bounded by
// Lines[].Max.
void TColorForm::SetRGB(int R, int G, int B) {
    FRed = R;
    FGreen = G;
    FBlue = B;
    const std::uint32_t hsl = RGBToHSL(static_cast<std::uint32_t>(R | (G << 8) | (B << 16)));
    FHue = PackedHue(hsl);
    FSaturation = PackedSaturation(hsl);
    FLuminance = PackedLightness(hsl);
    ColorChanged();
}

// Hue, saturation and luminance are stored as given rather than recomputed from the RGB result, so
// the hue slider keeps its place even on a grey where saturation is 0.
void TColorForm::SetHSL(int H, int S, int L) {
    FHue = H;
    FSaturation = S;
    FLuminance = L;
    const std::uint32_t rgb = HSLToRGB(MakePackedHSL(H, S, L));
    FRed = Red(rgb);
    FGreen = Green(rgb);
    FBlue = Blue(rgb);
    ColorChanged();
}

// FColor is always rebuilt here from the RGB channels, so the RGB and HSL setters must update
// those channels first.
void TColorForm::ColorChanged() {
    FColor = static_cast<TColor>(FRed | (FGreen << 8) | (FBlue << 16));
    // Dragging one slider repaints the others once the dragging pauses, not on every move.
    if (Visible()) {
        // Turning the timer off and on again restarts its countdown; a continuous drag therefore
        // keeps postponing the repaint of the other sliders.
        RedrawTimer->SetEnabled(false);
        RedrawTimer->SetEnabled(true);
    } else
        RedrawSliders();
    const int values[6] = {FRed, FGreen, FBlue, FHue, FSaturation, FLuminance};
    for (int c = 0; c < 6; ++c)
        ShowInteger(*Inputs[c], Arrows[c], values[c]);
    // Calls TControl's SetColor explicitly, so any SetColor that TAdvColorBox declares of its own
    // is bypassed.
    ColorBox->TControl::SetColor(FColor);
    if (FPreview)
        OnColorChange(this);
}

// A slider whose position already matches still has its gradient repainted, because the other
// channels it is drawn from may have changed.
void TColorForm::RedrawSliders() {
    RedrawTimer->SetEnabled(false);
    const int values[6] = {FRed, FGreen, FBlue, FHue, FSaturation, FLuminance};
    for (int c = 0; c < 6; ++c) {
        if (TrackBars[c]->Position() != values[c])
            TrackBars[c]->SetPosition(values[c]);
        else
            TrackBars[c]->InteriorChanged();
    }
    // The opacity gradient is drawn from FColor, so it is repainted on every colour change.
    TrackBars[ccOpacity]->InteriorChanged();
}

void TColorForm::RedrawTimerTimer(TObject *) {
    RedrawSliders();
}

// Clamps the value first: 300 becomes 255 and -5 becomes 0. An unchanged value returns without
// firing OnColorChange.
void TColorForm::SetOpacity(int Value) {
    Value = Value < 0 ? 0 : Value > 255 ? 255 : Value;
    if (Value == FOpacity)
        return;
    FOpacity = Value;
    ColorBox->SetOpacity(Value);
    TrackBars[ccOpacity]->SetPosition(Value);
    ShowInteger(*Inputs[ccOpacity], Arrows[ccOpacity], Value);
    if (FPreview)
        OnColorChange(this);
}

void TColorForm::SetOpacityEnabled(bool Value) {
    if (Value == FOpacityEnabled)
        return;
    FOpacityEnabled = Value;
    SetHeightForOpacity();
}

// Hiding the opacity row also shows the colour box fully opaque, although FOpacity itself is kept.
void TColorForm::SetHeightForOpacity() {
    for (TControl *control :
         {static_cast<TControl *>(Labels[ccOpacity]), static_cast<TControl *>(TrackBars[ccOpacity]),
          static_cast<TControl *>(Inputs[ccOpacity]), static_cast<TControl *>(Arrows[ccOpacity])})
        control->SetVisible(FOpacityEnabled);
    ColorBox->SetOpacity(FOpacityEnabled ? FOpacity : 255);
    // The height is fixed; clear the limits first so that the new height can be set.
    Constraints().SetMinHeight(0);
    Constraints().SetMaxHeight(0);
    SetClientSize(ClientWidth(), ScaledSize(FOpacityEnabled ? HeightWithOpacity : HeightWithoutOpacity));
    // Setting the minimum and maximum height to the same value stops vertical resizing. The
    // minimum width is the frame width plus 300 scaled client pixels.
    Constraints().SetMinHeight(Height());
    Constraints().SetMaxHeight(Height());
    Constraints().SetMinWidth(Width() - ClientWidth() + ScaledSize(300));
}

// Only updates the state and its two views; PreviewItemClick is what also fires OnColorChange.
void TColorForm::SetPreview(bool Value) {
    FPreview = Value;
    PreviewButton->SetDown(Value);
    PreviewItem->SetChecked(Value);
}

// Gives -1 for any control outside the slider, edit and arrows of a row, such as a label or the
// colour box.
int TColorForm::ChannelOf(TObject *Control) const {
    for (int c = 0; c < ChannelCount; ++c)
        if (Control == TrackBars[c] || Control == Inputs[c] || Control == Arrows[c])
            return c;
    return -1;
}

// The HSL channels are 3 to 5, so once opacity (6) is handled, channel >= ccHue means the HSL
// group. All three sliders of the group are read, not just the sender.
void TColorForm::TrackBarChange(TObject *Sender) {
    const int channel = ChannelOf(Sender);
    if (channel == ccOpacity)
        SetOpacity(TrackBars[ccOpacity]->Position());
    else if (channel >= ccHue)
        SetHSL(TrackBars[ccHue]->Position(), TrackBars[ccSaturation]->Position(),
               TrackBars[ccLuminance]->Position());
    else if (channel >= 0)
        SetRGB(TrackBars[ccRed]->Position(), TrackBars[ccGreen]->Position(), TrackBars[ccBlue]->Position());
}

// Accepts only whole numbers within the channel's range: "360" is rejected for hue but "255" is
// accepted for saturation.
void TColorForm::InputValidate(TObject *Sender, bool &Valid) {
    const int channel = ChannelOf(Sender);
    int value = 0;
    Valid = channel >= 0 && ReadIntegerIn(Inputs[channel]->Text(), 0, Lines[channel].Max, value);
}

// Text that does not parse is ignored, so a half-typed value leaves the colour unchanged.
void TColorForm::InputInput(TObject *Sender) {
    const int channel = ChannelOf(Sender);
    if (channel < 0)
        return;
    // Holds the current channel values; only the edited channel is replaced, and the other two
    // values of its group are passed along unchanged.
    int values[ChannelCount] = {FRed, FGreen, FBlue, FHue, FSaturation, FLuminance, FOpacity};
    int value = 0;
    if (!ReadIntegerIn(Inputs[channel]->Text(), 0, Lines[channel].Max, value))
        return;
    values[channel] = value;
    if (channel == ccOpacity)
        SetOpacity(value);
    else if (channel >= ccHue)
        SetHSL(values[ccHue], values[ccSaturation], values[ccLuminance]);
    else
        SetRGB(values[ccRed], values[ccGreen], values[ccBlue]);
}

// Takes the new value from the arrows' own position and keeps the other channels of its group.
void TColorForm::ArrowsClick(TObject *Sender, TUDBtnType) {
    const int channel = ChannelOf(Sender);
    if (channel < 0)
        return;
    const int value = Arrows[channel]->Position();
    if (channel == ccOpacity)
        SetOpacity(value);
    else if (channel >= ccHue)
        SetHSL(channel == ccHue ? value : FHue, channel == ccSaturation ? value : FSaturation,
               channel == ccLuminance ? value : FLuminance);
    else
        SetRGB(channel == ccRed ? value : FRed, channel == ccGreen ? value : FGreen,
               channel == ccBlue ? value : FBlue);
}

// Draws one vertical line per pixel column. The r <= l check returns early for an empty rectangle,
// which would otherwise divide by zero below.
void TColorForm::PaintInterior(TObject *Sender, TCanvas &Canvas, const RECT &Rect) {
    const int channel = ChannelOf(Sender);
    const int l = Rect.left, r = Rect.right;
    if (channel < 0 || r <= l)
        return;
    for (int x = l; x < r; ++x) {
        // Maps the column to 0 to 255: in a 100-pixel track, x - l = 50 gives t = 127.
        const int t = (x - l) * 255 / (r - l);
        TColor color = 0;
        switch (channel) {
        case ccRed:
            color = static_cast<TColor>(t | (FGreen << 8) | (FBlue << 16));
            break;
        case ccGreen:
            color = static_cast<TColor>(FRed | (t << 8) | (FBlue << 16));
            break;
        case ccBlue:
            color = static_cast<TColor>(FRed | (FGreen << 8) | (t << 16));
            break;
        case ccHue:
            // Hue uses its own 0 to 359 scale: in that same track, x - l = 50 gives 180.
            color = HSLToRGB(MakePackedHSL((x - l) * 360 / (r - l), FSaturation, FLuminance));
            break;
        case ccSaturation:
            color = HSLToRGB(MakePackedHSL(FHue, t, FLuminance));
            break;
        case ccLuminance:
            color = HSLToRGB(MakePackedHSL(FHue, FSaturation, t));
            break;
        default:
            // The opacity track blends FColor with t as the weight over stripes that alternate
            // silver and white every 8 pixels, so the transparency shows.
            color = BlendColor(FColor, (x - l) / 8 % 2 == 0 ? clSilver : clWhite, t);
            break;
        }
        Canvas.Pen().SetColor(color);
        Canvas.MoveTo(x, Rect.top);
        Canvas.LineTo(x, Rect.bottom);
    }
}

// By the time this runs the Preview button has already toggled its Down state. PreviewItemClick
// runs only when that state differs from FPreview, so the two are not flipped twice.
void TColorForm::ButtonClick(TObject *Sender) {
    if (Sender == ChooseButton)
        ChooseItemClick(Sender);
    else if (Sender == RandomizeButton)
        RandomizeItemClick(Sender);
    else if (Sender == PreviewButton && PreviewButton->Down() != FPreview)
        PreviewItemClick(Sender); // the button toggled itself; the item and the state follow
}

void TColorForm::MenuPopup(TObject *) {
    // Starts from whether the clipboard holds text; QueryClipboardPaste gets the value by
    // reference and can change it before it sets the Paste item.
    bool canPaste = Clipboard().HasFormat(CF_TEXT);
    QueryClipboardPaste(ckColor, canPaste);
    PasteItem->SetEnabled(canPaste);
}

void TColorForm::FormShortCut(WORD Key, TShiftState Shift, bool &Handled) {
    // Only Ctrl on its own counts: Ctrl+Shift+R is not handled here.
    if ((Shift & (ssShift | ssAlt | ssCtrl)) != ssCtrl)
        return;
    TSpeedButton *button = Key == VK_RETURN ? ChooseButton
                           : Key == 'P'     ? PreviewButton
                           : Key == 'R'     ? RandomizeButton
                                            : nullptr;
    if (!button)
        return;
    // Preview goes straight to PreviewItemClick, which flips FPreview and sets the button from it.
    // The other two go through the button's Click and so reach ButtonClick.
    if (button == PreviewButton)
        PreviewItemClick(button);
    else
        button->Click();
    Handled = true;
}

void TColorForm::ChooseItemClick(TObject *) {
    TColor color = FColor;
    // A hook installed through SetPlatformColorDialog takes precedence over the system dialog.
    const bool chosen = PlatformDialog() ? PlatformDialog()(color) : RunPlatformColorDialog(color);
    if (chosen)
        SetColor(color);
}

void TColorForm::RandomizeItemClick(TObject *) {
    // The colour is drawn over the full 24-bit range. Opacity changes only while its row is shown,
    // so a hidden opacity keeps its value.
    std::uniform_int_distribution<int> color(0, 0xFFFFFF), opacity(0, 255);
    SetColor(static_cast<TColor>(color(RandomSource())));
    if (FOpacityEnabled)
        SetOpacity(opacity(RandomSource()));
}

// Each setter fires its own preview notification, so a listener can hear the colour and the
// opacity separately.
void TColorForm::RevertItemClick(TObject *) {
    SetColor(FInitialColor);
    SetOpacity(FInitialOpacity);
}

void TColorForm::CopyItemClick(TObject *) {
    Clipboard().SetAsText(ColorClipboardText(FColor, FOpacity));
    NotifyClipboardCopy(ckColor);
}

// When the clipboard has no text or the text does not parse, nothing changes.
void TColorForm::PasteItemClick(TObject *) {
    TColor color = 0;
    int opacity = 0;
    if (!Clipboard().HasFormat(CF_TEXT) || !ParseColorClipboardText(Clipboard().AsText(), color, opacity))
        return;
    SetColor(color);
    SetOpacity(opacity);
}

// Fires OnColorChange even when preview is being switched off, so a listener can put the initial
// colour back.
void TColorForm::PreviewItemClick(TObject *) {
    SetPreview(!FPreview);
    OnColorChange(this);
}

// =============================================================================================
// Entry points

TPreviewHandler::TPreviewHandler(TColorForm &Form, TColorSelector &Selector)
    : FForm(Form), FSelector(Selector) {
    // Replaces any earlier OnColorChange, so the form reports to this handler alone.
    FForm.OnColorChange = MakeNotifyEvent<&TPreviewHandler::ColorChanged>(this);
}

void TPreviewHandler::ColorChanged(TObject *) {
    if (FForm.GetPreview())
        FSelector.SetSelection(FForm.Color(), FForm.Opacity());
    else
        FSelector.SetSelection(FForm.InitialColor(), FForm.InitialOpacity());
}

// Preview is off and no handler is attached. TakeInitialColor after SetColor makes Revert return
// to Color; on Cancel the caller's Color is returned unchanged.
TColor ChooseColor(TColor Color) {
    std::unique_ptr<TColorForm> form = CreateColorForm();
    form->SetOpacityEnabled(false);
    form->SetPreview(false);
    form->SetColor(Color);
    form->TakeInitialColor();
    return RunColorDialog(*form) == mrOk ? form->Color() : Color;
}

bool EditColorSelector(TColorSelector &Selector) {
    std::unique_ptr<TColorForm> form = CreateColorForm();
    TConfigManager *config = ConfigManager();
    // Without a configuration, preview starts on.
    form->SetPreview(config ? config->General->ColorPreviewEnabled : true);
    form->SetColor(Selector.SelectedColor());
    form->SetOpacity(Selector.SelectedOpacity());
    form->TakeInitialColor();
    TPreviewHandler preview(*form, Selector);
    const bool accepted = RunColorDialog(*form) == mrOk;
    if (config)
        config->General->ColorPreviewEnabled = form->GetPreview();
    // The handler is detached before the final selection so that setting it cannot call back. The
    // selector is then set explicitly whichever preview state the dialog ended in.
    form->OnColorChange = nullptr;
    if (accepted)
        Selector.SetSelection(form->Color(), form->Opacity());
    else
        Selector.SetSelection(form->InitialColor(), form->InitialOpacity());
    return accepted;
}

namespace {

// Hands the dialog's colour changes to a caller's callback.
class TCallbackPreview {
public:
    // FOnPreview is held by reference, so the callback must outlive this object; in
    // SelectColorWithPreview it is the caller's argument.
    TCallbackPreview(TColorForm &Form, const TColorPreviewEvent &OnPreview)
        : FForm(Form), FOnPreview(OnPreview) {
        FForm.OnColorChange = MakeNotifyEvent<&TCallbackPreview::ColorChanged>(this);
    }
    // Detaches the hook so the form stops calling into this object once it is gone.
    ~TCallbackPreview() { FForm.OnColorChange = nullptr; }
    void ColorChanged(TObject *) {
        if (FOnPreview)
            FOnPreview(FForm.GetPreview(), FForm.Color(), FForm.Opacity());
    }

private:
    TColorForm &FForm;
    const TColorPreviewEvent &FOnPreview;
};

} // namespace

// Preview is written back whatever the outcome, while Color and Opacity change only on OK. On
// Cancel nothing is restored here; the callback's last notification is left for the caller to act
// on.
bool SelectColorWithPreview(TColor &Color, int &Opacity, bool OpacityEnabled, bool &Preview,
                            const TColorPreviewEvent &OnPreview) {
    std::unique_ptr<TColorForm> form = CreateColorForm();
    form->SetOpacityEnabled(OpacityEnabled);
    form->SetPreview(Preview);
    form->SetColor(Color);
    form->SetOpacity(Opacity);
    form->TakeInitialColor();
    bool accepted = false;
    {
        // The inner scope detaches the callback before the results are read, so later changes are
        // not reported.
        TCallbackPreview preview(*form, OnPreview);
        accepted = RunColorDialog(*form) == mrOk;
    }
    Preview = form->GetPreview();
    if (accepted) {
        Color = form->Color();
        Opacity = form->Opacity();
    }
    return accepted;
}
