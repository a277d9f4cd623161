/*
 * Keeps a colour selector's chosen colour and opacity and reports changes through OnChange. A
 * click opens the selector's own OnSelect or, failing that, the dialog installed with
 * SetColorSelectorDialog. One popup menu, built on first request and kept by a file-level handler,
 * serves every selector and acts on whichever one it was shown for. Colours pass through the
 * clipboard as a decimal integer with opacity in bits 24–31 and the RGB value below.
 */
#include "ColorSelector.h"

#include <charconv>
#include <memory>
#include <random>
#include <utility>

#include "Clipbrd.h"

namespace {

// Runs the items of the shared menu for the selector that showed it.
class TPopupMenuHandler {
public:
    TPopupMenuHandler();
    TPopupMenu &Menu() { return *FMenu; }

private:
    // PopupComponent is the control the menu was last shown for; when that is absent or not a
    // TColorSelector, the result is null and every click handler below does nothing.
    TColorSelector *Selector() { return dynamic_cast<TColorSelector *>(FMenu->PopupComponent()); }
    void Popup(TObject *);
    void SelectClick(TObject *);
    void RandomizeClick(TObject *);
    void EyedropperClick(TObject *);
    void CopyClick(TObject *);
    void PasteClick(TObject *);
    TMenuItem *AddItem(const char *Caption, const char *Name, const char *Hint, TNotifyEvent OnClick);
    std::unique_ptr<TPopupMenu> FMenu;
    TMenuItem *FEyedropperItem = nullptr;
    TMenuItem *FPasteItem = nullptr;
};

// Built by ColorSelectorMenu when missing and released by FinalizeColorSelector, so a later
// ColorSelectorMenu call builds a fresh menu.
std::unique_ptr<TPopupMenuHandler> Handler;

// An empty function here means no dialog is installed; DoSelect and RunColorSelectorDialog both
// test it before calling.
TColorSelectorDialog &SelectorDialog() {
    static TColorSelectorDialog dialog;
    return dialog;
}

TPopupMenuHandler::TPopupMenuHandler() : FMenu(std::make_unique<TPopupMenu>(nullptr)) {
    FMenu->SetName("PopupMenu");
    FMenu->SetAlignment(paLeft);
    FMenu->SetAutoPopup(true);
    FMenu->OnPopup = MakeNotifyEvent<&TPopupMenuHandler::Popup>(this);
    AddItem("&Select", "SelectItem", "Opens the Select Color dialog, which allows you to change the color.",
            MakeNotifyEvent<&TPopupMenuHandler::SelectClick>(this));
    AddItem("&Randomize", "RandomizeItem", "Randomizes the selected color.",
            MakeNotifyEvent<&TPopupMenuHandler::RandomizeClick>(this));
    AddItem("-", "N1", "", nullptr);
    FEyedropperItem =
        AddItem("&Eyedropper", "EyedropperItem",
                "Toggles to/from Eyedropper mode, which allows you to select a color from any open "
                "fractal or gradient window.",
                MakeNotifyEvent<&TPopupMenuHandler::EyedropperClick>(this));
    AddItem("-", "N2", "", nullptr);
    AddItem("&Copy", "CopyItem", "Copies the selected color to the Clipboard.",
            MakeNotifyEvent<&TPopupMenuHandler::CopyClick>(this));
    FPasteItem = AddItem("&Paste", "PasteItem", "Pastes a color from the Clipboard into the color selector.",
                         MakeNotifyEvent<&TPopupMenuHandler::PasteClick>(this));
}

TMenuItem *TPopupMenuHandler::AddItem(const char *Caption, const char *Name, const char *Hint,
                                      TNotifyEvent OnClick) {
    auto *item = new TMenuItem(FMenu.get());
    item->SetCaption(Caption);
    item->SetName(Name);
    item->SetHint(Hint);
    item->OnClick = OnClick;
    FMenu->Items().Add(item);
    return item;
}

// Runs each time the menu opens, because the one menu serves every selector: the check mark
// follows the current selector's mode, and Paste starts enabled only when the clipboard holds text
// before QueryClipboardPaste sees the flag.
void TPopupMenuHandler::Popup(TObject *) {
    TColorSelector *selector = Selector();
    FEyedropperItem->SetChecked(selector && selector->Eyedropping());
    bool canPaste = Clipboard().HasFormat(CF_TEXT);
    QueryClipboardPaste(ckColor, canPaste);
    FPasteItem->SetEnabled(canPaste);
}

void TPopupMenuHandler::SelectClick(TObject *) {
    if (TColorSelector *selector = Selector())
        selector->Click();
}

void TPopupMenuHandler::RandomizeClick(TObject *) {
    if (TColorSelector *selector = Selector())
        selector->Randomize();
}

void TPopupMenuHandler::EyedropperClick(TObject *) {
    if (TColorSelector *selector = Selector()) {
        // The mode is toggled before OnEyedropper runs, so the handler sees the new state.
        selector->SetEyedropping(!selector->Eyedropping());
        selector->OnEyedropper(selector);
    }
}

void TPopupMenuHandler::CopyClick(TObject *) {
    if (TColorSelector *selector = Selector())
        selector->CopyColor();
}

void TPopupMenuHandler::PasteClick(TObject *) {
    if (TColorSelector *selector = Selector())
        selector->PasteColor();
}

} // namespace

TPopupMenu &ColorSelectorMenu() {
    if (!Handler)
        Handler = std::make_unique<TPopupMenuHandler>();
    return Handler->Menu();
}

void FinalizeColorSelector() {
    Handler.reset();
}

std::string ColorClipboardText(TColor Color, int Opacity) {
    // Opacity is masked to 8 bits and the colour to 24. For example, RGB value 255 with opacity
    // 128 gives 128·2^24 + 255 = 2147483903.
    uint64_t value = (static_cast<uint64_t>(Opacity & 0xFF) << 24) | (ColorToRGB(Color) & 0xFFFFFF);
    return std::to_string(value);
}

// Leading and trailing blanks are trimmed, and the rest must be one decimal integer with nothing
// after it; otherwise the result is false and Color and Opacity are left untouched. For example, "
// 2147483903\n" gives colour 255 and opacity 128. All-blank or empty text returns false.
bool ParseColorClipboardText(const std::string &Text, TColor &Color, int &Opacity) {
    size_t first = Text.find_first_not_of(" \t\r\n");
    size_t last = Text.find_last_not_of(" \t\r\n");
    if (first == std::string::npos)
        return false;
    int64_t value = 0;
    const char *begin = Text.data() + first, *end = Text.data() + last + 1;
    auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end)
        return false;
    Color = static_cast<TColor>(value & 0xFFFFFF);
    Opacity = static_cast<int>((value >> 24) & 0xFF);
    return true;
}

TColorSelector::TColorSelector(TComponent *AOwner) : TAdvCustomColorBox(AOwner) {
    SetDualView(true);
    SetCheckerSize(6);
    SetColor(0);
    SetOpacity(255);
    FWidth = 105;
    FHeight = 21;
}

void TColorSelector::SetSelection(TColor Color, int Opacity) {
    // The clamp comes before the comparison, so 300 is stored as 255 and counts as unchanged when
    // 255 is already held.
    Opacity = Opacity < 0 ? 0 : Opacity > 255 ? 255 : Opacity;
    if (Color == FSelectedColor && Opacity == FSelectedOpacity)
        return;
    FSelectedColor = Color;
    FSelectedOpacity = Opacity;
    SetColor(Color);
    SetOpacity(Opacity);
    // During eyedropping nothing is reported. While DoSelect runs with preview off, reports are
    // held back and DoSelect sends a single one afterwards.
    if (!FEyedropping && !(FInSelect && !FPreviewEnabled))
        OnChange(this);
}

void TColorSelector::DoSelect() {
    // This snapshot is what DoSelect compares against once selection ends.
    const TColor color = FSelectedColor;
    const int opacity = FSelectedOpacity;
    // Only the dialog path sets this, so the closing report never follows a custom OnSelect.
    bool chosen = false;
    FInSelect = true;
    // FInSelect is cleared even when the handler throws; left set, it would silence later changes
    // while preview is off.
    try {
        if (OnSelect)
            OnSelect(this);
        else if (SelectorDialog())
            chosen = SelectorDialog()(*this);
    } catch (...) {
        FInSelect = false;
        throw;
    }
    FInSelect = false;
    // Without preview the changes made while the dialog was open were not reported.
    if (chosen && !FPreviewEnabled && (color != FSelectedColor || opacity != FSelectedOpacity))
        OnChange(this);
}

void SetColorSelectorDialog(TColorSelectorDialog Dialog) {
    SelectorDialog() = std::move(Dialog);
}

bool RunColorSelectorDialog(TColorSelector &Selector) {
    return SelectorDialog() && SelectorDialog()(Selector);
}

void TColorSelector::Click() {
    TAdvCustomColorBox::Click();
    DoSelect();
}

void TColorSelector::Randomize() {
    // Seeded once, from the tick count at the first call.
    static std::mt19937 generator(GetTickCount());
    std::uniform_int_distribution<int> color(0, 0xFFFFFF), opacity(0, 255);
    SetSelection(static_cast<TColor>(color(generator)), opacity(generator));
}

void TColorSelector::CopyColor() {
    Clipboard().SetAsText(ColorClipboardText(FSelectedColor, FSelectedOpacity));
    NotifyClipboardCopy(ckColor);
}

void TColorSelector::PasteColor() {
    TColor color;
    int opacity;
    if (!Clipboard().HasFormat(CF_TEXT) || !ParseColorClipboardText(Clipboard().AsText(), color, opacity))
        return;
    // Each setter goes through SetSelection, so a paste can raise OnChange twice, first for the
    // colour and then for the opacity.
    SetSelectedColor(color);
    SetSelectedOpacity(opacity);
}

// Every selector returns the same shared menu, which is built on first request.
TPopupMenu *TColorSelector::GetPopupMenu() {
    return &ColorSelectorMenu();
}
