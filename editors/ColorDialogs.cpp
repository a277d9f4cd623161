/*
 * Holds the replaceable runner that shows the colour dialogs modally, the control-placement
 * helpers those dialogs share, and the wiring of the gradient dialogs into the fractal window, the
 * colour selector and the gradient editor. RunColorDialog calls whichever runner
 * SetColorDialogRunner installed last and falls back to ShowModal when none is set. Every
 * coordinate the helpers take passes through ScaledSize. FinalizeColorDialogs clears each hook
 * that InitializeColorDialogs sets, in reverse order.
 */
#include "ColorDialogs.h"

#include <utility>

#include "AdvCtrls.h"
#include "ColorSelector.h"
#include "FormAdjustColors.h"
#include "FormColorPicker.h"
#include "FormFractal.h"
#include "FormGradient.h"
#include "FormRandomize.h"
#include "GenUtils.h"
#include "SysUtils.h"

namespace {

// A function-local static, so the runner exists on first use whatever the order of initialisation;
// it stays empty until it is set.
TColorDialogRunner &Runner() {
    static TColorDialogRunner runner;
    return runner;
}

} // namespace

TColorDialogRunner SetColorDialogRunner(TColorDialogRunner Runner_) {
    // The slot is overwritten right after the move, so the returned value is the only remaining
    // copy of the old runner.
    TColorDialogRunner previous = std::move(Runner());
    Runner() = std::move(Runner_);
    return previous;
}

TModalResult RunColorDialog(TForm &Form) {
    // An empty std::function tests false, so with no runner installed the dialog is shown for
    // real.
    if (Runner())
        return Runner()(Form);
    return Form.ShowModal();
}

namespace colordialogs {

int ScaledSize(int Size) {
    return ScaleForScreenFont(Size);
}

TLabel *PlaceLabel(TComponent *Owner, TWinControl *Parent, const std::string &Caption, int Left, int Top,
                   TWinControl *Focus) {
    auto *label = new TLabel(Owner);
    label->SetParent(Parent);
    label->SetAutoSize(true);
    label->SetLeft(ScaledSize(Left));
    label->SetTop(ScaledSize(Top));
    label->SetCaption(Caption);
    label->SetFocusControl(Focus);
    return label;
}

TUpDown *PlaceArrows(TComponent *Owner, TWinControl *Parent, TAdvEdit *Input, int Min, int Max) {
    auto *arrows = new TUpDown(Owner);
    arrows->SetParent(Parent);
    // The arrows sit flush with the input's right edge, with its top and height. Those values come
    // from the already scaled input, so only the width of 15 is scaled here.
    arrows->SetBounds(Input->Left() + Input->Width(), Input->Top(), ScaledSize(15), Input->Height());
    arrows->SetMin(Min);
    arrows->SetMax(Max);
    return arrows;
}

bool ReadIntegerIn(const std::string &Text, int Min, int Max, int &Value) {
    std::int32_t value = 0;
    // Surrounding spaces are allowed. On failure Value is left unchanged: in 0..100, " 42 " gives
    // 42, while "101" and "4x" fail.
    if (!TryStrToInt(Trim(Text), value) || value < Min || value > Max)
        return false;
    Value = value;
    return true;
}

void ShowInteger(TAdvEdit &Input, TUpDown *Arrows, int Value) {
    const std::string text = std::to_string(Value);
    if (Input.Text() != text)
        Input.SetText(text);
    // Arrows may be null, as for a channel that has no up-down.
    if (Arrows)
        Arrows->SetPosition(Value);
}

void PlaceDialogButtons(TForm &Form, int Top, TButton *&OKButton, TButton *&CancelButton) {
    OKButton = new TButton(&Form);
    OKButton->SetParent(&Form);
    // Both buttons are 75 wide. OK starts 162 from the client's right edge and Cancel starts 80,
    // which leaves a gap of 7 between them and 5 to the edge, all in scaled pixels.
    OKButton->SetBounds(Form.ClientWidth() - ScaledSize(162), ScaledSize(Top), ScaledSize(75),
                        ScaledSize(25));
    OKButton->SetCaption("OK");
    OKButton->SetDefault(true);
    OKButton->SetModalResult(mrOk);
    // The right and bottom anchors keep the buttons in the corner when the form is resized.
    OKButton->SetAnchors(akRight | akBottom);
    CancelButton = new TButton(&Form);
    CancelButton->SetParent(&Form);
    CancelButton->SetBounds(Form.ClientWidth() - ScaledSize(80), ScaledSize(Top), ScaledSize(75),
                            ScaledSize(25));
    CancelButton->SetCaption("Cancel");
    CancelButton->SetCancel(true);
    CancelButton->SetModalResult(mrCancel);
    CancelButton->SetAnchors(akRight | akBottom);
}

} // namespace colordialogs

void InitializeColorDialogs() {
    SetFractalGradientDialogs(RandomizeGradientDialog, AdjustGradientDialog);
    SetColorSelectorDialog(EditColorSelector);
    // The gradient editor's Select Color opens the colour picker; its Randomize Custom and Adjust
    // Colors open the same dialogs as the fractal window.
    TGradientDialogHooks hooks;
    hooks.SelectColor = SelectColorWithPreview;
    // These lambdas adapt the one-argument hooks to dialogs that take an owner, passing
    // Application as that owner.
    hooks.RandomizeCustom = [](TGradient &Gradient) {
        return RandomizeGradientDialog(Application, Gradient);
    };
    hooks.AdjustColors = [](TGradient &Gradient) { return AdjustGradientDialog(Application, Gradient); };
    SetGradientDialogHooks(hooks);
}

void FinalizeColorDialogs() {
    SetGradientDialogHooks(TGradientDialogHooks{});
    SetColorSelectorDialog(nullptr);
    SetFractalGradientDialogs(nullptr, nullptr);
}
