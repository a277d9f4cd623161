// Small helpers that place the controls of a dialog laid out in code: each control is made with
// its parent as owner, put on the parent and given its bounds.
#pragma once

#include <initializer_list>

#include "Forms.h"
#include "StdCtrls.h"

namespace dialog_layout {

template <class T> T *Place(TWinControl *Parent, int Left, int Top, int Width, int Height) {
    auto *control = new T(Parent);
    control->SetParent(Parent);
    control->SetBounds(Left, Top, Width, Height);
    return control;
}

// A label beside an input of the same top, which its access key focuses.
inline TLabel *PlaceLabel(TWinControl *Parent, const char *Caption, int Left, int Top, int Width,
                          TWinControl *Focus) {
    auto *label = Place<TLabel>(Parent, Left, Top + 3, Width, 16);
    label->SetCaption(Caption);
    label->SetFocusControl(Focus);
    return label;
}

inline TCheckBox *PlaceCheck(TWinControl *Parent, const char *Caption, int Left, int Top, int Width) {
    auto *check = Place<TCheckBox>(Parent, Left, Top, Width, 18);
    check->SetCaption(Caption);
    return check;
}

// A drop-down list of fixed items.
inline TComboBox *PlaceList(TWinControl *Parent, int Left, int Top, int Width,
                            std::initializer_list<const char *> Items) {
    auto *combo = Place<TComboBox>(Parent, Left, Top, Width, 21);
    combo->SetStyle(csDropDownList);
    for (const char *item : Items)
        combo->Items().Add(item);
    return combo;
}

// "OK" (the default, closing with mrOk) and "Cancel" side by side, the pair ending at Right.
inline void PlaceDialogButtons(TWinControl *Parent, int Right, int Top, TButton *&OK, TButton *&Cancel) {
    OK = Place<TButton>(Parent, Right - 157, Top, 75, 25);
    OK->SetCaption("OK");
    OK->SetDefault(true);
    OK->SetModalResult(mrOk);
    Cancel = Place<TButton>(Parent, Right - 75, Top, 75, 25);
    Cancel->SetCaption("Cancel");
    Cancel->SetCancel(true);
    Cancel->SetModalResult(mrCancel);
}

} // namespace dialog_layout
