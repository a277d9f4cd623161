// Placing the options dialog's controls; private to the dialog's files.
#pragma once

#include "Controls.h"
#include "StdCtrls.h"

namespace options_layout {

// Creates a T with Parent as its constructor argument, makes Parent its window parent and sets its
// bounds in Parent's client coordinates; the caller gets the raw pointer.
template <class T> T *Place(TWinControl *Parent, int Left, int Top, int Width, int Height) {
    auto *control = new T(Parent);
    control->SetParent(Parent);
    control->SetBounds(Left, Top, Width, Height);
    return control;
}

// A captioned group box; controls placed in it take coordinates relative to the group.
inline TGroupBox *AddGroup(TWinControl *Parent, const char *Caption, int Left, int Top, int Width,
                           int Height) {
    auto *group = Place<TGroupBox>(Parent, Left, Top, Width, Height);
    group->SetCaption(Caption);
    return group;
}

} // namespace options_layout
