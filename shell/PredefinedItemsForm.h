// The dialog that edits one kind of predefined items: it adds the active layer's object, deletes,
// renames and reorders items in a private copy of the kind's file, which OK writes over the file
// and Cancel drops.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "EditListBox.h"
#include "Forms.h"
#include "PredefinedItems.h"
#include "StdCtrls.h"

class TInteractiveFractal;
class TLayer;

class TPredefinedForm : public TForm {
public:
    DECLARE_CLASS_NAME(TPredefinedForm)
    explicit TPredefinedForm(TComponent *AOwner);
    ~TPredefinedForm() override;

    // Loads the kind's file and lists its items; the first is selected.
    void SetKind(TPredefinedKind Kind);
    TPredefinedKind Kind() const { return FList->Kind(); }
    TPredefinedList &List() const { return *FList; }

    void AddButtonClick(TObject *Sender);
    void DeleteButtonClick(TObject *Sender);
    void RenameButtonClick(TObject *Sender);
    void MoveUpButtonClick(TObject *Sender);
    void MoveDownButtonClick(TObject *Sender);
    void OkButtonClick(TObject *Sender);
    // Moves an item and its row; the row stays selected.
    void MoveEntry(int From, int To);

    TEditListBox *ItemList = nullptr;
    TButton *AddButton = nullptr, *DeleteButton = nullptr, *RenameButton = nullptr, *MoveUpButton = nullptr,
            *MoveDownButton = nullptr, *OKButton = nullptr, *CancelButton = nullptr;

protected:
    void KeyDown(WORD &Key, TShiftState Shift) override;

private:
    void ListClick(TObject *Sender);
    void ListDragOver(TObject *Sender, TObject *Source, int X, int Y, TDragState State, bool &Accept);
    void ListDragDrop(TObject *Sender, TObject *Source, int X, int Y);
    void ListEdited(TObject *Sender, std::string &Text);
    void FillList(int Selected);
    void UpdateButtons();

    std::unique_ptr<TPredefinedList> FList;
};

// The active layer of the active fractal window, which "Add Current" takes; nullptr without one.
TLayer *PredefinedSourceLayer();

// Shows the dialog for a kind modally (the adding kind of transformations edits the same items as
// the selecting one).
void EditPredefined(TPredefinedKind Kind);
// Puts an editor in the dialog's place (tests); an empty one brings the dialog back. Returns the
// one set before.
using TPredefinedEditor = std::function<void(TPredefinedKind Kind)>;
TPredefinedEditor SetPredefinedEditor(TPredefinedEditor Editor);

// Connects the fractal properties window's Add menus to the predefined layers: their items, a new
// layer read from one, and the dialog. Finalize disconnects them.
void InitializePredefinedItemsForm();
void FinalizePredefinedItemsForm();
// A new layer of Fractal read from predefined layer Index (its construction update still open);
// the reader's warnings are shown.
std::unique_ptr<TLayer> ReadPredefinedLayer(TInteractiveFractal &Fractal, int Index);
