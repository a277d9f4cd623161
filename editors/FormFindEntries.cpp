/*
 * Searches entries and lists them, either in the files of a folder (browser mode) or in an
 * editor's text. Browser mode and the entry kind decide the columns and which criteria are shown;
 * each change to them stores the column widths, rebuilds the layout and reloads the widths under
 * keys from ColumnKey. FindNow fills a TFindEntriesSearch from the inputs and runs it on this
 * thread, pumping messages through StopRequested so that Stop and Close still respond. Each found
 * entry is appended to FFound and shown as a row whose data is its index. Selecting a row reports
 * the entry through OnEntrySelected, and the hooks at the end tie the form to a TEditForm.
 */
#include "FormFindEntries.h"

#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>

#include "BrowseItems.h"
#include "CompEntries.h"
#include "EditorText.h"
#include "FormEditor.h"
#include "GenSetup.h"
#include "GenUtils.h"
#include "ShellToolForms.h"
#include "SysUtils.h"

namespace {

// The configuration key for both the window placement and the column widths.
constexpr const char *FormName = "FindEntriesForm";

// The type list's items, for the kinds 2 to 6 in order.
const char *const TypeItems[] = {"Parameter Files (*.opr; *.par)", "Gradient Files (*.ogr; *.oal)",
                                 "Transformation Files (*.oxf)", "Fractal Formula Files (*.ofm; *.frm)",
                                 "Coloring Algorithm Files (*.ocl)"};

// Location has no case of its own that returns; it falls through to the final return.
const char *ColumnCaption(TFoundColumn Column) {
    switch (Column) {
    case TFoundColumn::Title:
        return "Title";
    case TFoundColumn::Identifier:
        return "Identifier";
    case TFoundColumn::Comments:
        return "Comments";
    case TFoundColumn::Author:
        return "Author";
    case TFoundColumn::Date:
        return "Date";
    case TFoundColumn::Location:
        break;
    }
    return "Location";
}

// The width a column gets before any stored width is loaded.
int DefaultWidth(TFoundColumn Column) {
    switch (Column) {
    case TFoundColumn::Title:
        return 160;
    case TFoundColumn::Comments:
    case TFoundColumn::Location:
        return 200;
    default:
        return 80;
    }
}

// The list's small image of a kind: 0 parameter sets, 1 gradients, 2 transformations, 3 fractal
// formulas, 4 colorings.
int KindImage(std::uint8_t Kind) {
    // Kinds above bkColoring share its image, and the result counts from bkParameters, which is
    // also how TypeItems are indexed.
    return std::min(Kind, bkColoring) - bkParameters;
}

std::uint8_t ValidKind(std::uint8_t Kind) {
    // Any kind outside bkParameters to bkInsideColoring becomes bkParameters.
    return Kind >= bkParameters && Kind <= bkInsideColoring ? Kind : bkParameters;
}

// The folder the user picks, starting nowhere in particular; false when cancelled.
bool ChooseFolder(HWND Owner, std::string &Folder) {
    char name[MAX_PATH] = {};
    BROWSEINFOA info = {};
    info.hwndOwner = Owner;
    info.pszDisplayName = name;
    info.lpszTitle = "Located in:";
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    // Returns null when the user cancels.
    LPITEMIDLIST list = SHBrowseForFolderA(&info);
    if (!list)
        return false;
    char path[MAX_PATH] = {};
    // The item list is freed in either case. Folder is left unchanged when the pick has no
    // file-system path.
    const bool found = SHGetPathFromIDListA(list, path) != FALSE;
    CoTaskMemFree(list);
    if (found)
        Folder = path;
    return found;
}

// The result list, whose columns follow the layout: those beyond it are removed.
class TFoundList : public TListView {
public:
    using TListView::TListView;
    // Resizing to 0 drops every column; UpdateColumns then brings the control in line with the
    // list.
    void SetColumnCount(std::size_t Count) {
        FColumns.resize(Count);
        UpdateColumns();
    }
    // The width the user gave the column (the control keeps it, not the column list).
    int ColumnWidth(int Index) {
        // Before the window exists, falls back to the width held in the column list.
        return HandleAllocated() ? ListView_GetColumnWidth(Handle(), Index) : Columns(Index).Width;
    }
};

} // namespace

TFindEntriesForm::TFindEntriesForm(TComponent *AOwner) : TForm(AOwner) {
    SetName(FormName);
    // Keeps the dialog above other windows, such as the editor it searches.
    SetFormStyle(fsStayOnTop);
    SetPosition(poScreenCenter);
    SetClientSize(ScaleForScreenFont(560), ScaleForScreenFont(420));

    LocationPanel = new TPanel(this);
    LocationPanel->SetParent(this);
    LocationPanel->SetAlign(alTop);
    LocationPanel->SetBevelOuter(bvNone);
    LocationPanel->SetHeight(ScaleForScreenFont(101));
    CriteriaPanel = new TPanel(this);
    CriteriaPanel->SetParent(this);
    CriteriaPanel->SetAlign(alTop);
    CriteriaPanel->SetBevelOuter(bvNone);
    // Placing it at the location panel's height stacks the two top-aligned panels in this order.
    CriteriaPanel->SetTop(LocationPanel->Height());
    StatusBar = new TStatusBar(this);
    StatusBar->SetParent(this);
    StatusBar->SetAlign(alBottom);
    // Panel 0 shows the found count and panel 1 the progress, as FindNow sets them.
    StatusBar->AddPanel("", ScaleForScreenFont(200));
    StatusBar->AddPanel("", ScaleForScreenFont(300));
    List = new TFoundList(this);
    List->SetParent(this);
    // The list fills whatever the panels and the status bar leave.
    List->SetAlign(alClient);
    List->SetViewStyle(vsReport);
    List->SetReadOnly(true);
    List->SetRowSelect(true);
    List->SetHideSelection(false);
    List->OnChange = MakeNotifyEvent<&TFindEntriesForm::ListChange>(this);
    List->OnDblClick = MakeNotifyEvent<&TFindEntriesForm::ListDblClick>(this);
    List->OnColumnClick = MakeEvent<&TFindEntriesForm::ListColumnClick>(this);

    auto label = [&](TWinControl *Parent, const char *Caption) {
        auto *item = new TLabel(this);
        item->SetParent(Parent);
        item->SetCaption(Caption);
        return item;
    };
    auto edit = [&](TWinControl *Parent) {
        auto *item = new TEdit(this);
        item->SetParent(Parent);
        return item;
    };
    auto button = [&](TWinControl *Parent, const char *Caption, TNotifyEvent Click) {
        auto *item = new TButton(this);
        item->SetParent(Parent);
        item->SetCaption(Caption);
        item->OnClick = Click;
        return item;
    };
    LocationLabel = label(LocationPanel, "&Located in:");
    LocationInput = new TComboBox(this);
    LocationInput->SetParent(LocationPanel);
    BrowseButton =
        button(LocationPanel, "&Browse...", MakeNotifyEvent<&TFindEntriesForm::BrowseButtonClick>(this));
    SubFoldersCheck = new TCheckBox(this);
    SubFoldersCheck->SetParent(LocationPanel);
    SubFoldersCheck->SetCaption("Include s&ubfolders");
    SubFoldersCheck->SetChecked(true);
    FilesLabel = label(LocationPanel, "&Files:");
    FilesInput = edit(LocationPanel);
    TypeLabel = label(LocationPanel, "&Of type:");
    TypeInput = new TComboBox(this);
    TypeInput->SetParent(LocationPanel);
    TypeInput->SetStyle(csDropDownList);
    for (const char *item : TypeItems)
        TypeInput->Items().Add(item);
    TypeInput->OnSelect = MakeNotifyEvent<&TFindEntriesForm::TypeInputSelect>(this);

    TitleLabel = label(CriteriaPanel, "&Title:");
    TitleInput = edit(CriteriaPanel);
    CommentsLabel = label(CriteriaPanel, "&Comments:");
    CommentsInput = edit(CriteriaPanel);
    IdentifierLabel = label(CriteriaPanel, "&Identifier:");
    IdentifierInput = edit(CriteriaPanel);
    AuthorLabel = label(CriteriaPanel, "&Author:");
    AuthorInput = edit(CriteriaPanel);
    FormulaLabel = label(CriteriaPanel, "For&mulas:");
    FormulaEntryInput = edit(CriteriaPanel);
    InLabel = label(CriteriaPanel, "in");
    FormulaFileInput = edit(CriteriaPanel);
    FindButton =
        button(CriteriaPanel, "Find &Now", MakeNotifyEvent<&TFindEntriesForm::FindButtonClick>(this));
    FindButton->SetDefault(true);
    StopButton = button(CriteriaPanel, "&Stop", MakeNotifyEvent<&TFindEntriesForm::StopButtonClick>(this));
    StopButton->SetEnabled(false);
    CloseButton = button(CriteriaPanel, "Close", MakeNotifyEvent<&TFindEntriesForm::CloseButtonClick>(this));

    // CloseQuery defers closing during a search, and Close frees the form.
    OnCloseQuery = MakeEvent<&TFindEntriesForm::FormCloseQuery>(this);
    OnClose = MakeEvent<&TFindEntriesForm::FormClose>(this);
    if (TConfigManager *config = ConfigManager()) {
        // Settings changes re-apply the interface font; the destructor removes the handler again
        // with an equal event.
        config->AddHandler(MakeNotifyEvent<&TFindEntriesForm::SettingsChanged>(this));
        ApplyInterfaceFont(Font());
        config->LoadWindowPlacement(Handle(), FormName, true);
    }
    // Builds the columns first, so that there are columns to load stored widths into.
    UpdateLayout();
    LoadColumnWidths();
}

TFindEntriesForm::~TFindEntriesForm() {
    // Stores the widths while the columns still exist. OnDestroyed then lets the owner drop its
    // pointer to the form.
    StoreColumnWidths();
    if (TConfigManager *config = ConfigManager()) {
        config->RemoveHandler(MakeNotifyEvent<&TFindEntriesForm::SettingsChanged>(this));
        if (HandleAllocated())
            config->SaveWindowPlacement(Handle(), FormName, true);
    }
    if (OnDestroyed)
        OnDestroyed();
}

void TFindEntriesForm::SetBrowserMode(bool On) {
    if (On == FBrowserMode)
        return;
    // Widths are stored before the change because ColumnKey depends on FBrowserMode and FColumns;
    // storing afterwards would file them under the new layout's keys.
    StoreColumnWidths();
    FBrowserMode = On;
    UpdateLayout();
    LoadColumnWidths();
}

void TFindEntriesForm::SetKind(std::uint8_t AKind) {
    // An invalid kind is treated as parameters, so it may turn out to equal FKind and change
    // nothing.
    AKind = ValidKind(AKind);
    if (AKind == FKind)
        return;
    StoreColumnWidths();
    FKind = AKind;
    UpdateLayout();
    LoadColumnWidths();
}

void TFindEntriesForm::SetKindFixed(bool Fixed) {
    if (Fixed == FKindFixed)
        return;
    StoreColumnWidths();
    FKindFixed = Fixed;
    UpdateLayout();
    LoadColumnWidths();
}

std::string TFindEntriesForm::ColumnKey(int Column) const {
    if (!FBrowserMode)
        return Format("EditorColumn%d", Column);
    // The columns are stored by what they show: Location keeps its own width whether or not the
    // Author and Date columns stand before it.
    const auto index = static_cast<std::size_t>(Column);
    // A Location column at index 2 in one layout and at index 4 in another maps to the same key,
    // the enum value of Location.
    const int key = index < FColumns.size() && FColumns[index] == TFoundColumn::Location
                        ? static_cast<int>(TFoundColumn::Location)
                        : Column;
    return Format("BrowserColumn%d", key);
}

void TFindEntriesForm::StoreColumnWidths() {
    TConfigManager *config = ConfigManager();
    if (!config)
        return;
    // Only as many columns as both the control and FColumns hold are saved.
    for (int i = 0; i < List->ColumnCount() && i < static_cast<int>(FColumns.size()); ++i)
        config->WriteFormInteger(FormName, ColumnKey(i), static_cast<TFoundList *>(List)->ColumnWidth(i));
}

void TFindEntriesForm::LoadColumnWidths() {
    TConfigManager *config = ConfigManager();
    if (!config)
        return;
    for (int i = 0; i < List->ColumnCount() && i < static_cast<int>(FColumns.size()); ++i)
        List->Columns(i).Width = config->ReadFormInteger(FormName, ColumnKey(i), List->Columns(i).Width);
    List->UpdateColumns();
}

void TFindEntriesForm::UpdateLayout() {
    // The list keeps no rows of another layout: the columns change under them.
    FFound.clear();
    // -1 means no sort column, so the next header click sorts ascending.
    FSortColumn = -1;
    List->ClearItems();
    FColumns = FoundColumns(FBrowserMode, FKind);
    static_cast<TFoundList *>(List)->SetColumnCount(0);
    for (TFoundColumn column : FColumns)
        List->AddColumn(ColumnCaption(column), DefaultWidth(column));

    // Author and the formula criteria apply only to parameter files in browser mode. In the editor
    // they are hidden, and in browser mode they stay disabled for any other kind.
    const bool parameters = FBrowserMode && FKind == bkParameters;
    if (FBrowserMode) {
        FEntityName = KindName(std::min(FKind, bkColoring));
        TypeInput->SetItemIndex(KindImage(FKind));
        TypeInput->SetEnabled(!FKindFixed);
        // 125 makes room for the formula row, which ends at 100 + 21 = 121. In editor mode 89 is
        // enough for the Close button, which ends at 60 + 25 = 85.
        CriteriaPanel->SetHeight(ScaleForScreenFont(125));
    } else {
        FEntityName = "Formula";
        CriteriaPanel->SetHeight(ScaleForScreenFont(89));
    }
    LocationPanel->SetVisible(FBrowserMode);
    for (TControl *control : std::initializer_list<TControl *>{
             AuthorLabel, AuthorInput, FormulaLabel, FormulaEntryInput, InLabel, FormulaFileInput}) {
        control->SetVisible(FBrowserMode);
        control->SetEnabled(parameters);
    }
    // The caption takes the name before it is lowercased, for example "Find Formulas" in the
    // editor. The lowercase form then goes into the status texts, as in " 0 formula(s) found".
    SetCaption(Format("Find %ss", FEntityName));
    FEntityName = LowerCase(FEntityName);
    LayOutControls();
}

void TFindEntriesForm::Resize() {
    TForm::Resize();
    LayOutControls();
}

void TFindEntriesForm::LayOutControls() {
    // CloseButton is the last control the constructor creates, so while it is null the others may
    // not all exist yet.
    if (!CloseButton)
        return;
    const int w = CriteriaPanel->Width();
    auto s = [](int Size) { return ScaleForScreenFont(Size); };
    // Leaves 68 pixels for the labels and 81 for the button column: at a width of 560 and scale 1,
    // the inputs are 402 wide, end at 470, and the buttons start at 479. The inputs never become
    // narrower than 40.
    const int inputWidth = std::max(w - s(158), s(40));
    const int buttonLeft = w - s(81);
    auto row = [&](TLabel *Label, TWinControl *Input, int Top) {
        Label->SetBounds(s(4), Top + s(4), s(62), s(16));
        Input->SetBounds(s(68), Top, inputWidth, s(21));
    };
    // The location rows and the criteria rows use the same tops because they sit in different
    // panels.
    row(LocationLabel, LocationInput, s(4));
    BrowseButton->SetBounds(buttonLeft, s(2), s(75), s(25));
    SubFoldersCheck->SetBounds(s(68), s(28), s(200), s(20));
    row(FilesLabel, FilesInput, s(52));
    row(TypeLabel, TypeInput, s(76));

    row(TitleLabel, TitleInput, s(4));
    row(CommentsLabel, CommentsInput, s(28));
    row(IdentifierLabel, IdentifierInput, s(52));
    row(AuthorLabel, AuthorInput, s(76));
    // Two formula inputs with "in" between them share the width: at 560, each is (560 - 179) / 2 =
    // 190 wide, the entry input runs from 68 to 258, "in" stands at 264, and the file input starts
    // at 279.
    const int formulaWidth = std::max((w - s(179)) / 2, s(20));
    FormulaLabel->SetBounds(s(4), s(104), s(62), s(16));
    FormulaEntryInput->SetBounds(s(68), s(100), formulaWidth, s(21));
    InLabel->SetBounds(s(74) + formulaWidth, s(104), s(12), s(16));
    FormulaFileInput->SetBounds(s(89) + formulaWidth, s(100), formulaWidth, s(21));
    FindButton->SetBounds(buttonLeft, s(2), s(75), s(25));
    StopButton->SetBounds(buttonLeft, s(31), s(75), s(25));
    CloseButton->SetBounds(buttonLeft, s(60), s(75), s(25));
}

// While a search runs (Enabled false), only Stop is usable. Type stays disabled whenever it is
// outside browser mode or the kind is fixed.
void TFindEntriesForm::EnableInputs(bool Enabled) {
    const bool parameters = FBrowserMode && FKind == bkParameters;
    for (TControl *control :
         std::initializer_list<TControl *>{LocationInput, BrowseButton, SubFoldersCheck, FilesInput,
                                           TitleInput, CommentsInput, IdentifierInput})
        control->SetEnabled(Enabled);
    for (TControl *control :
         std::initializer_list<TControl *>{AuthorInput, FormulaEntryInput, FormulaFileInput})
        control->SetEnabled(Enabled && parameters);
    TypeInput->SetEnabled(Enabled && FBrowserMode && !FKindFixed);
    FindButton->SetEnabled(Enabled);
    StopButton->SetEnabled(!Enabled);
}

void TFindEntriesForm::FindNow() {
    // ProcessMessages during a search can deliver another Find click, so a running search turns
    // away any new one.
    if (FSearching)
        return;
    EnableInputs(false);
    FStopRequested = false;
    FSearching = true;
    TFindEntriesSearch search(FKind, FBrowserMode);
    StatusBar->SetPanelText(0, Format(" 0 %s(s) found", FEntityName));
    StatusBar->SetPanelText(1, " Searching...");
    FFound.clear();
    FSortColumn = -1;
    List->ClearItems();
    search.Title = TitleInput->Text();
    search.Comments = CommentsInput->Text();
    search.Identifier = IdentifierInput->Text();
    if (FBrowserMode && FKind == bkParameters) {
        search.Author = AuthorInput->Text();
        search.FormulaEntry = FormulaEntryInput->Text();
        search.FormulaFile = FormulaFileInput->Text();
    }
    search.FilesFilter = FilesInput->Text();
    search.SubFolders = SubFoldersCheck->Checked();
    // Pumps messages on each check, so that Stop, Close and repaints are handled while the search
    // runs.
    search.StopRequested = [this] {
        if (Application)
            Application->ProcessMessages();
        return FStopRequested;
    };
    search.OnFile = [this](const std::string &FileName) {
        StatusBar->SetPanelText(1, Format(" Searching %s...", FileName));
    };
    // Captures search by reference, which holds because search lives until FindNow returns.
    search.OnFound = [&](const TFoundEntry &Entry) {
        FFound.push_back(Entry);
        AddRow(FFound.size() - 1);
        StatusBar->SetPanelText(0, search.StatusText());
    };
    bool failed = false;
    try {
        if (FBrowserMode) {
            search.SearchFolder(LocationInput->Text());
        } else {
            // Without a TextSource, Text keeps whatever was last set.
            if (TextSource)
                Text = TextSource();
            auto entries = TEntryReader::CreateFromString(Text, false);
            search.SearchEntries(*entries, "");
        }
    } catch (const std::exception &error) {
        // A text that cannot be read as entries lists nothing; the search still ends properly.
        StatusBar->SetPanelText(1, std::string(" ") + error.what());
        // An error keeps its message in the status panel instead of Finished or Interrupted.
        failed = true;
    }
    FSearching = false;
    if (!failed)
        StatusBar->SetPanelText(1, FStopRequested ? " Interrupted" : " Finished");
    EnableInputs(true);
    // Set by FormCloseQuery when the user closed during the search; the close it deferred happens
    // here, once the search has unwound.
    if (FCloseAfterSearch)
        Close();
}

void TFindEntriesForm::AddRow(std::size_t Index) {
    const TFoundEntry &entry = FFound[Index];
    TListItem *item = List->AddItem();
    item->SetImageIndex(KindImage(FKind));
    // The caption always shows the title, and FColumns from index 1 on supply the sub-items.
    item->SetCaption(entry.Title);
    for (std::size_t i = 1; i < FColumns.size(); ++i)
        item->SubItems().Add(FoundText(entry, FColumns[i]));
    // The row keeps the entry's index in FFound; SortBy reorders FFound and then rebuilds every
    // row, so the indices stay matched.
    item->SetData(reinterpret_cast<void *>(Index));
}

void TFindEntriesForm::FillList() {
    List->BeginUpdate();
    List->ClearItems();
    for (std::size_t i = 0; i < FFound.size(); ++i)
        AddRow(i);
    List->EndUpdate();
}

void TFindEntriesForm::SortBy(int Column) {
    if (Column < 0 || Column >= static_cast<int>(FColumns.size()))
        return;
    // Clicking the same column again reverses the order; a new column starts ascending.
    if (Column == FSortColumn) {
        FSortAscending = !FSortAscending;
    } else {
        FSortColumn = Column;
        FSortAscending = true;
    }
    SortFoundEntries(FFound, FColumns[static_cast<std::size_t>(Column)], FSortAscending);
    FillList();
}

void TFindEntriesForm::ListChange(TObject *) {
    TListItem *item = List->Selected();
    if (!item)
        return;
    const auto index = reinterpret_cast<std::size_t>(item->Data());
    // An index outside FFound is ignored.
    if (index >= FFound.size())
        return;
    const TFoundEntry &entry = FFound[index];
    // The entry is reported only when its identifier or file differs, ignoring case, so repeated
    // change events for the same row call OnEntrySelected once.
    if (SameText(entry.Identifier, FSelectedEntry) && SameText(entry.Location, FSelectedFile))
        return;
    FSelectedEntry = entry.Identifier;
    FSelectedFile = entry.Location;
    if (OnEntrySelected)
        OnEntrySelected();
}

void TFindEntriesForm::ListDblClick(TObject *) {
    // The selection has already been reported through ListChange, so a double-click only closes
    // the form.
    if (List->Selected())
        Close();
}

void TFindEntriesForm::ListColumnClick(TObject *, int Column) {
    SortBy(Column);
}

void TFindEntriesForm::FormCloseQuery(TObject *, bool &CanClose) {
    if (!FSearching)
        return;
    // The search runs further down this very thread's stack: it ends first, then closes.
    FStopRequested = true;
    FCloseAfterSearch = true;
    CanClose = false;
}

void TFindEntriesForm::FormClose(TObject *, TCloseAction &Action) {
    // The form frees itself on closing, and its destructor then fires OnDestroyed.
    Action = caFree;
}

void TFindEntriesForm::FindButtonClick(TObject *) {
    FindNow();
}

void TFindEntriesForm::StopButtonClick(TObject *) {
    StopSearch();
}

void TFindEntriesForm::CloseButtonClick(TObject *) {
    Close();
}

void TFindEntriesForm::BrowseButtonClick(TObject *) {
    std::string folder = LocationInput->Text();
    // The text changes only when the user picks a folder.
    if (ChooseFolder(Handle(), folder))
        LocationInput->SetText(folder);
}

void TFindEntriesForm::TypeInputSelect(TObject *) {
    // Item i stands for kind bkParameters + i; with no selection (-1) nothing changes.
    if (TypeInput->ItemIndex() >= 0)
        SetKind(static_cast<std::uint8_t>(TypeInput->ItemIndex() + bkParameters));
}

void TFindEntriesForm::SettingsChanged(TObject *) {
    ApplyInterfaceFont(Font());
}

// ---------------------------------------------------------------------------------------------
// Find Formulas of the text editor

namespace {

// Any editor that is neither a transformation nor a coloring editor searches fractal formulas.
std::uint8_t EntryKindOfEditor(TEditorKind Kind) {
    switch (Kind) {
    case TEditorKind::Transformation:
        return bkTransform;
    case TEditorKind::Coloring:
        return bkColoring;
    default:
        return bkFormula;
    }
}

// The form belongs to Application and frees itself on close. Before each search TextSource
// re-reads the editor's text with CRLF line ends, and OnDestroyed lets the editor forget the form.
TCustomForm *CreateFindFormulas(TEditForm &Editor) {
    auto *form = new TFindEntriesForm(Application);
    form->SetBrowserMode(false);
    form->SetKind(EntryKindOfEditor(Editor.Kind()));
    TEditForm *editor = &Editor;
    form->TextSource = [editor] { return ToCrLf(editor->Text().GetText()); };
    form->OnEntrySelected = [editor, form] { editor->GoToEntry(form->SelectedEntry()); };
    form->OnDestroyed = [editor] { editor->FindEntriesFormDestroyed(); };
    return form;
}

void ReleaseFindFormulas(TCustomForm *Dialog) {
    // Ignores a null dialog or a form of any other type.
    auto *form = dynamic_cast<TFindEntriesForm *>(Dialog);
    if (!form)
        return;
    // The editor is going: nothing the dialog does from now on may reach it.
    form->OnEntrySelected = {};
    form->TextSource = {};
    form->OnDestroyed = {};
    // If a search is running, FormCloseQuery defers this close until the search ends.
    form->Close();
}

} // namespace

// Runs the editor's FindFormulas, then returns the editor's FindEntriesForm as this type, or null
// when it is none or of another type.
TFindEntriesForm *OpenFindFormulas(TEditForm &Editor) {
    Editor.FindFormulas();
    return dynamic_cast<TFindEntriesForm *>(Editor.FindEntriesForm());
}

void InitializeFormFindEntries() {
    SetFindFormulasHooks({CreateFindFormulas, ReleaseFindFormulas});
}

void FinalizeFormFindEntries() {
    // Passing an empty hook set leaves the editor without these create and release functions.
    SetFindFormulasHooks({});
}
