// What the colour dialogs share: the seam that shows them modally (tests answer it by working the
// dialog's controls and returning a result) and small helpers for their controls.
#pragma once

#include <functional>
#include <string>

#include "ComCtrls.h"
#include "Forms.h"
#include "StdCtrls.h"

class TAdvEdit;

// Shows a dialog modally and returns its result (ShowModal by default). The previous one is
// returned.
using TColorDialogRunner = std::function<TModalResult(TForm &Form)>;
TColorDialogRunner SetColorDialogRunner(TColorDialogRunner Runner);
TModalResult RunColorDialog(TForm &Form);

namespace colordialogs {

int ScaledSize(int Size);
// A control of type T at (Left, Top) of Parent, sized Width x Height (in unscaled pixels).
template <class T>
T *Place(TComponent *Owner, TWinControl *Parent, int Left, int Top, int Width, int Height) {
    auto *control = new T(Owner);
    control->SetParent(Parent);
    control->SetBounds(ScaledSize(Left), ScaledSize(Top), ScaledSize(Width), ScaledSize(Height));
    return control;
}
TLabel *PlaceLabel(TComponent *Owner, TWinControl *Parent, const std::string &Caption, int Left, int Top,
                   TWinControl *Focus = nullptr);
// An up-down pair beside Input, with the range.
TUpDown *PlaceArrows(TComponent *Owner, TWinControl *Parent, TAdvEdit *Input, int Min, int Max);
// The integer of a text within Min .. Max.
bool ReadIntegerIn(const std::string &Text, int Min, int Max, int &Value);
// Shows Value in the input and the arrows, leaving an input that already says it alone.
void ShowInteger(TAdvEdit &Input, TUpDown *Arrows, int Value);
// OK and Cancel with their modal results, at the right of the client area's bottom line Top.
void PlaceDialogButtons(TForm &Form, int Top, TButton *&OKButton, TButton *&CancelButton);

} // namespace colordialogs

// Installs the gradient dialogs into the fractal window's gradient menu, and takes them out.
void InitializeColorDialogs();
void FinalizeColorDialogs();
