/*
 * Lets the user manage the predefined items of one kind, such as layers, transformations, formulas
 * or colorings. SetKind loads a TPredefinedList, and each button, rename or drag changes that list
 * and the visible rows in the same step, so a row index names the same list entry. OK saves the
 * list and closes; Cancel closes without saving. EditPredefined shows the dialog modally unless a
 * replacement editor is installed. InitializePredefinedItemsForm points the layer menu,
 * layer-reading and edit hooks at this file's functions.
 */
#include "PredefinedItemsForm.h"

#include <algorithm>
#include <utility>

#include "FormFractalTool.h"
#include "FracInteractive.h"
#include "FracLayer.h"
#include "FracReaders.h"
#include "FracManager.h"
#include "FractalWindowHost.h"
#include "GenSetup.h"

namespace {

const char *const FormName = "TPredefinedForm";

// Empty by default. SetPredefinedEditor swaps it and returns the previous editor, so a caller can
// restore it.
TPredefinedEditor &Editor() {
    static TPredefinedEditor editor;
    return editor;
}

// Buttons are 87 pixels wide and sit 99 pixels left of the client area's right edge, anchored to
// it; the upper ones step down by 31 pixels.
TButton *MakeButton(TForm &Form, const char *Caption, int Top, TNotifyEvent Click) {
    auto *button = new TButton(&Form);
    button->SetParent(&Form);
    button->SetCaption(Caption);
    button->SetBounds(Form.ClientWidth() - 99, Top, 87, 25);
    button->SetAnchors(akTop | akRight);
    button->OnClick = Click;
    return button;
}

} // namespace

// Each step may be null, and a null at any step gives null, which makes Add Current do nothing.
TLayer *PredefinedSourceLayer() {
    TFractalManager *manager = FractalManager();
    TFractalWindowHost *host = manager ? manager->ActiveHost() : nullptr;
    TInteractiveFractal *fractal = host ? host->HostFractal() : nullptr;
    return fractal ? fractal->GetActiveLayer() : nullptr;
}

TPredefinedForm::TPredefinedForm(TComponent *AOwner) : TForm(AOwner) {
    SetName(FormName);
    SetBorderStyle(bsSizeable);
    SetPosition(poScreenCenter);
    SetClientSize(360, 262);

    ItemList = new TEditListBox(this);
    ItemList->SetParent(this);
    ItemList->SetBounds(12, 12, ClientWidth() - 123, ClientHeight() - 24);
    ItemList->SetAnchors(akLeft | akTop | akRight | akBottom);
    ItemList->OnClick = MakeNotifyEvent<&TPredefinedForm::ListClick>(this);
    ItemList->OnDragOver = MakeEvent<&TPredefinedForm::ListDragOver>(this);
    ItemList->OnDragDrop = MakeEvent<&TPredefinedForm::ListDragDrop>(this);
    ItemList->OnEdited = MakeEvent<&TPredefinedForm::ListEdited>(this);

    AddButton =
        MakeButton(*this, "&Add Current", 12, MakeNotifyEvent<&TPredefinedForm::AddButtonClick>(this));
    DeleteButton =
        MakeButton(*this, "&Delete", 43, MakeNotifyEvent<&TPredefinedForm::DeleteButtonClick>(this));
    RenameButton =
        MakeButton(*this, "&Rename", 74, MakeNotifyEvent<&TPredefinedForm::RenameButtonClick>(this));
    MoveUpButton =
        MakeButton(*this, "Move &Up", 105, MakeNotifyEvent<&TPredefinedForm::MoveUpButtonClick>(this));
    MoveDownButton =
        MakeButton(*this, "Move D&own", 136, MakeNotifyEvent<&TPredefinedForm::MoveDownButtonClick>(this));
    OKButton =
        MakeButton(*this, "OK", ClientHeight() - 68, MakeNotifyEvent<&TPredefinedForm::OkButtonClick>(this));
    OKButton->SetAnchors(akRight | akBottom);
    OKButton->SetDefault(true);
    // Cancel has no click handler: its modal result closes the dialog, and the list is not saved.
    CancelButton = MakeButton(*this, "Cancel", ClientHeight() - 37, TNotifyEvent());
    CancelButton->SetAnchors(akRight | akBottom);
    CancelButton->SetCancel(true);
    CancelButton->SetModalResult(mrCancel);
    // Key preview routes keys through KeyDown first, so Enter and Esc can be left to the in-place
    // edit.
    SetKeyPreview(true);

    if (TConfigManager *config = ConfigManager())
        config->LoadWindowPlacement(Handle(), FormName, true);
}

TPredefinedForm::~TPredefinedForm() {
    // The file was written when OK was pressed; whatever else happened stays in the copy.
    if (TConfigManager *config = ConfigManager())
        if (HandleAllocated())
            config->SaveWindowPlacement(Handle(), FormName, true);
}

void TPredefinedForm::SetKind(TPredefinedKind Kind) {
    // SetKind must run before the dialog is used. Until then FList is null and every handler
    // returns early. A second call replaces the list.
    FList = std::make_unique<TPredefinedList>(Kind);
    SetCaption(PredefinedKindInfo(FList->Kind()).DialogCaption);
    // The first row is selected, or no row when the list is empty.
    FillList(FList->Count() > 0 ? 0 : -1);
}

void TPredefinedForm::FillList(int Selected) {
    TStrings &rows = ItemList->Items();
    rows.BeginUpdate();
    rows.Clear();
    // The FList test lets FillList clear the rows even when there is no list.
    for (int i = 0; FList && i < FList->Count(); ++i)
        rows.Add(FList->Caption(i));
    rows.EndUpdate();
    ItemList->SetItemIndex(Selected);
    UpdateButtons();
}

void TPredefinedForm::UpdateButtons() {
    const int index = ItemList->ItemIndex();
    const int count = ItemList->Items().Count();
    const bool selected = index >= 0 && index < count;
    // For example, with 3 rows and row 2 selected, Move Up is enabled and Move Down is disabled.
    MoveUpButton->SetEnabled(selected && index >= 1);
    MoveDownButton->SetEnabled(selected && index < count - 1);
    DeleteButton->SetEnabled(selected);
    RenameButton->SetEnabled(selected);
}

void TPredefinedForm::ListClick(TObject *) {
    UpdateButtons();
}

void TPredefinedForm::AddButtonClick(TObject *) {
    TLayer *layer = PredefinedSourceLayer();
    if (!FList || !layer)
        return;
    int index = -1;
    switch (FList->Kind()) {
    case TPredefinedKind::Layers:
        // Each Add returns the new entry's index, which is used for both the new row's caption and
        // the selection.
        index = FList->AddLayer(*layer);
        break;
    case TPredefinedKind::AddTransformations:
    case TPredefinedKind::Transformations: {
        TMapping &mapping = layer->GetMapping();
        const int active = mapping.GetActiveIndex();
        // Without a valid active transformation nothing is added.
        if (active < 0 || active >= mapping.GetTransformations().GetCount())
            return;
        index = FList->AddObject(mapping.GetTransformations().GetItem(active));
        break;
    }
    case TPredefinedKind::FractalFormulas:
        index = FList->AddObject(layer->GetFormula());
        break;
    case TPredefinedKind::InsideColorings:
        index = FList->AddObject(layer->GetInsideColoring());
        break;
    case TPredefinedKind::OutsideColorings:
        index = FList->AddObject(layer->GetOutsideColoring());
        break;
    }
    ItemList->Items().Add(FList->Caption(index));
    ItemList->SetItemIndex(index);
    UpdateButtons();
    // Editing the new row starts only when the list is on screen, so the user can name the entry
    // right away.
    if (ItemList->HandleAllocated() && ItemList->Visible())
        ItemList->BeginEdit();
}

void TPredefinedForm::DeleteButtonClick(TObject *) {
    const int index = ItemList->ItemIndex();
    if (!FList || index < 0 || index >= FList->Count())
        return;
    FList->Delete(index);
    ItemList->Items().Delete(index);
    // The selection moves to the row above, or to row 0 when row 0 was deleted. For example,
    // deleting row 2 of 3 selects row 1; an emptied list selects nothing.
    ItemList->SetItemIndex(ItemList->Items().Count() > 0 ? std::max(index - 1, 0) : -1);
    UpdateButtons();
}

void TPredefinedForm::RenameButtonClick(TObject *) {
    // This only starts the in-place edit; ListEdited stores the name.
    if (ItemList->ItemIndex() >= 0) {
        ItemList->SetFocus();
        ItemList->BeginEdit();
    }
}

void TPredefinedForm::ListEdited(TObject *, std::string &Text) {
    const int index = ItemList->ItemIndex();
    if (!FList || index < 0 || index >= FList->Count())
        return;
    FList->Rename(index, Text);
    // The row shows the caption the list actually stored, which may differ from the typed text.
    Text = FList->Caption(index);
}

void TPredefinedForm::MoveEntry(int From, int To) {
    // Out-of-range moves are ignored. Move Up on row 0 asks for row -1 and does nothing, and so
    // does a move with no selection.
    if (!FList || From == To || From < 0 || To < 0 || From >= FList->Count() || To >= FList->Count())
        return;
    FList->MoveEntry(From, To);
    ItemList->Items().Move(From, To);
    ItemList->SetItemIndex(To);
    UpdateButtons();
}

void TPredefinedForm::MoveUpButtonClick(TObject *) {
    const int index = ItemList->ItemIndex();
    MoveEntry(index, index - 1);
}

void TPredefinedForm::MoveDownButtonClick(TObject *) {
    const int index = ItemList->ItemIndex();
    MoveEntry(index, index + 1);
}

void TPredefinedForm::ListDragOver(TObject *, TObject *Source, int X, int Y, TDragState, bool &Accept) {
    const int index = ItemList->ItemAtPos({X, Y}, true);
    // Only a drag from this list onto a different row is accepted.
    Accept = Source == ItemList && index >= 0 && index != ItemList->ItemIndex();
}

void TPredefinedForm::ListDragDrop(TObject *, TObject *Source, int X, int Y) {
    const int index = ItemList->ItemAtPos({X, Y}, true);
    // The dragged row is the selected one, and it moves to the row under the drop point.
    if (Source == ItemList && index >= 0)
        MoveEntry(ItemList->ItemIndex(), index);
}

void TPredefinedForm::OkButtonClick(TObject *) {
    // The dialog closes only once the file was written: a failed write keeps the changes on
    // screen for another try.
    if (FList)
        FList->Save();
    SetModalResult(mrOk);
}

void TPredefinedForm::KeyDown(WORD &Key, TShiftState Shift) {
    // Enter and Esc belong to the in-place edit while it runs.
    if (ItemList->Editing() && (Key == VK_RETURN || Key == VK_ESCAPE))
        return;
    TForm::KeyDown(Key, Shift);
}

void EditPredefined(TPredefinedKind Kind) {
    // An installed editor takes over completely, and no dialog is created.
    if (Editor()) {
        Editor()(Kind);
        return;
    }
    // The form is destroyed when ShowModal returns and the unique_ptr goes out of scope.
    auto form = std::make_unique<TPredefinedForm>(Application);
    form->SetKind(Kind);
    form->ShowModal();
}

TPredefinedEditor SetPredefinedEditor(TPredefinedEditor AEditor) {
    return std::exchange(Editor(), std::move(AEditor));
}

std::unique_ptr<TLayer> ReadPredefinedLayer(TInteractiveFractal &Fractal, int Index) {
    auto reader = GetPredefinedReader(TPredefinedKind::Layers, Index);
    // A copy of the active layer has the document's wiring and size; reading replaces all of its
    // parameters.
    std::unique_ptr<TLayer> layer = Fractal.CloneLayer(*Fractal.GetActiveLayer());
    try {
        layer->LoadFromReader(*reader);
        reader->ShowWarnings();
    } catch (...) {
        layer->EndUpdate();
        throw;
    }
    return layer;
}

void InitializePredefinedItemsForm() {
    TPredefinedLayerHooks &hooks = PredefinedLayerHooks();
    hooks.UpdateMenu = [](TMenuItem &Menu, std::int64_t &Age, const TNotifyEvent &Click) {
        UpdatePredefinedMenu(Menu, TPredefinedKind::Layers, Age, Click);
    };
    hooks.ReadLayer = [](TInteractiveFractal &Fractal, TMenuItem &Item) {
        // The menu item's Tag holds the index of the predefined layer entry.
        return ReadPredefinedLayer(Fractal, static_cast<int>(Item.Tag()));
    };
    hooks.Edit = [] { EditPredefined(TPredefinedKind::Layers); };
}

void FinalizePredefinedItemsForm() {
    // Resetting to a default-constructed set leaves no hook pointing at this file's functions.
    PredefinedLayerHooks() = TPredefinedLayerHooks();
}
