// The find-entries dialog: finds entries by title, comments, identifier, author and the formulas
// they use, either in the files of one kind in a folder (the browser's mode) or in the text of a
// formula editor (the editor's mode). A non-modal window that stays on top and frees itself when
// closed; the window that opened it learns of a chosen entry through OnEntrySelected.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ComCtrls.h"
#include "ExtCtrls.h"
#include "FindEntriesSearch.h"
#include "Forms.h"
#include "StdCtrls.h"

class TEditForm;

class TFindEntriesForm : public TForm {
public:
    DECLARE_CLASS_NAME(TFindEntriesForm)
    explicit TFindEntriesForm(TComponent *AOwner);
    // Stores the column widths and the placement, then tells OnDestroyed.
    ~TFindEntriesForm() override;

    // Each keeps the column widths of the old layout, changes the value and lays the window out
    // again with the widths of the new one.
    void SetBrowserMode(bool On);
    // Kind 2 to 8 (any other counts as 2).
    void SetKind(std::uint8_t AKind);
    void SetKindFixed(bool Fixed);
    bool BrowserMode() const { return FBrowserMode; }
    std::uint8_t Kind() const { return FKind; }
    bool KindFixed() const { return FKindFixed; }

    // The editor's mode searches Text; when TextSource is set, it is asked for the text at the
    // start of every search, so that the search sees the text as it is then.
    std::string Text;
    std::function<std::string()> TextSource;
    // Told when the selected row names another entry or file than the last one reported; the
    // handler reads SelectedEntry and SelectedFile.
    std::function<void()> OnEntrySelected;
    // Told once when the window is being destroyed (the opener forgets it).
    std::function<void()> OnDestroyed;
    const std::string &SelectedEntry() const { return FSelectedEntry; }
    const std::string &SelectedFile() const { return FSelectedFile; }

    // Find Now: runs the search on this thread, handling the window messages after every file
    // and entry, so that Stop and Close work meanwhile.
    void FindNow();
    // Stop: the running search ends at its next file or entry.
    void StopSearch() { FStopRequested = true; }
    bool Searching() const { return FSearching; }
    // The rows as the list shows them.
    const std::vector<TFoundEntry> &Found() const { return FFound; }
    // A click on a column: the sorted column again reverses the order.
    void SortBy(int Column);

    TPanel *LocationPanel = nullptr;
    TLabel *LocationLabel = nullptr, *FilesLabel = nullptr, *TypeLabel = nullptr;
    TComboBox *LocationInput = nullptr;
    TButton *BrowseButton = nullptr;
    TCheckBox *SubFoldersCheck = nullptr;
    TEdit *FilesInput = nullptr;
    TComboBox *TypeInput = nullptr;
    TPanel *CriteriaPanel = nullptr;
    TLabel *TitleLabel = nullptr, *CommentsLabel = nullptr, *IdentifierLabel = nullptr,
           *AuthorLabel = nullptr, *FormulaLabel = nullptr, *InLabel = nullptr;
    TEdit *TitleInput = nullptr, *CommentsInput = nullptr, *IdentifierInput = nullptr, *AuthorInput = nullptr,
          *FormulaEntryInput = nullptr, *FormulaFileInput = nullptr;
    TButton *FindButton = nullptr, *StopButton = nullptr, *CloseButton = nullptr;
    TStatusBar *StatusBar = nullptr;
    TListView *List = nullptr;

protected:
    void Resize() override;

private:
    void UpdateLayout();
    void LayOutControls();
    void EnableInputs(bool Enabled);
    void StoreColumnWidths();
    void LoadColumnWidths();
    std::string ColumnKey(int Column) const;
    void FillList();
    void AddRow(std::size_t Index);
    void FormCloseQuery(TObject *Sender, bool &CanClose);
    void FormClose(TObject *Sender, TCloseAction &Action);
    void FindButtonClick(TObject *Sender);
    void StopButtonClick(TObject *Sender);
    void CloseButtonClick(TObject *Sender);
    void BrowseButtonClick(TObject *Sender);
    void TypeInputSelect(TObject *Sender);
    void ListChange(TObject *Sender);
    void ListDblClick(TObject *Sender);
    void ListColumnClick(TObject *Sender, int Column);
    void SettingsChanged(TObject *Sender);

    std::uint8_t FKind = 2;
    bool FKindFixed = false;
    bool FStopRequested = false;
    bool FBrowserMode = false;
    bool FSearching = false;
    bool FSortAscending = true;
    int FSortColumn = -1;
    std::string FEntityName;
    std::string FSelectedEntry, FSelectedFile;
    bool FCloseAfterSearch = false;
    std::vector<TFoundEntry> FFound;
    std::vector<TFoundColumn> FColumns;
};

// The editor's Find Formulas: the dialog in the editor's mode bound to Editor (made on first use
// and then shown again), searching the editor's text as it is at each search; choosing a row goes
// to that entry in the editor.
TFindEntriesForm *OpenFindFormulas(TEditForm &Editor);

// Hands the text editor its Find Formulas.
void InitializeFormFindEntries();
void FinalizeFormFindEntries();
