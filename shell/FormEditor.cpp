/*
 * Provides the text editor window for plain text and for parameter, gradient, transformation,
 * formula and coloring files, with the message boxes, system dialogs and printer output it uses.
 * Editing commands do not touch the rich edit control directly: they go through a TEditorText
 * adapter and a replaceable TEditorPrompts object, which TWindowPrompts backs by default. A window
 * keeps three flags in step: FModified follows user edits, FReplacingText hides edits made by the
 * code itself, and FUpdating holds back status and timer work during block commands. The file
 * history hears of each document as it is created, opened, saved and closed, and each window's
 * File menu refills when the history or the configuration changes. The free functions at the end
 * find an open editor for a file name or make a new one.
 */
#include "FormEditor.h"

#include <windows.h>

#include <commdlg.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "AdvCtrls.h"
#include "AdvDlgs.h"
#include "BrowserDrop.h"
#include "EditorFiles.h"
#include "EditorSnippets.h"
#include "ExtCtrls.h"
#include "FileHistory.h"
#include "FormFractalStartup.h"
#include "FormMain.h"
#include "FormNewFormula.h"
#include "FormTemplates.h"
#include "FracClipboard.h"
#include "GenSetup.h"
#include "GenUtils.h"
#include "HelpHandler.h"
#include "Menus.h"
#include "StdCtrls.h"
#include "SysUtils.h"

// ---------------------------------------------------------------------------------------------
// Prompts

namespace {

// The program's prompts: message boxes and the system's Save dialog.
class TWindowPrompts : public TEditorPrompts {
public:
    // Returns the message box's own button code (yes, no or cancel), which QuerySaveChanges
    // switches on; the window title is empty while there is no Application.
    int AskSaveChanges(const std::string &Caption) override {
        return MessageBoxA(GetActiveWindow(), ("Save changes to '" + Caption + "'?").c_str(),
                           Application ? Application->Title().c_str() : "", MB_YESNOCANCEL | MB_ICONQUESTION);
    }
    bool AskSaveFileName(TEditorKind Kind, std::string &FileName) override {
        const TEditorKindInfo &info = EditorKindInfo(Kind);
        // The common dialog wants its filter as name/pattern pairs separated by NUL characters
        // rather than '|', so every bar becomes a NUL.
        std::string filter = EditorSaveFilter;
        for (char &c : filter)
            if (c == '|')
                c = '\0';
        // Two extra NULs end the list: the last pair's own terminator plus the empty string that
        // closes the whole filter.
        filter.append(2, '\0');
        // A writable buffer for the chosen path, zero-filled so that whatever is copied in stays
        // NUL-terminated.
        std::string name(MAX_PATH * 4, '\0');
        // The current name is copied in as the dialog's initial name, cut short if needed so that
        // at least the buffer's last character remains NUL.
        FileName.copy(name.data(), std::min(FileName.size(), name.size() - 1));
        std::string folder;
        // The starting folder depends on the kind: Text uses the Open folder, Parameter and
        // Gradient use their own folders, and every other kind uses the Formula folder. Without a
        // configuration the dialog picks the folder itself.
        if (TConfigManager *config = ConfigManager())
            folder = Kind == TEditorKind::Text        ? config->Folder->Open
                     : Kind == TEditorKind::Parameter ? config->Folder->Parameter
                     : Kind == TEditorKind::Gradient  ? config->Folder->Gradient
                                                      : config->Folder->Formula;
        OPENFILENAMEA dialog = {};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = GetActiveWindow();
        dialog.lpstrFilter = filter.c_str();
        dialog.nFilterIndex = static_cast<DWORD>(info.FilterIndex);
        dialog.lpstrFile = name.data();
        dialog.nMaxFile = static_cast<DWORD>(name.size());
        dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
        dialog.lpstrTitle = info.SaveTitle;
        dialog.lpstrDefExt = info.DefaultExtension;
        dialog.Flags =
            OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_ENABLESIZING;
        // Both Cancel and a dialog failure return false, and FileName keeps its old value.
        if (!GetSaveFileNameA(&dialog))
            return false;
        // c_str() stops at the first NUL, so the rest of the large buffer is left out of the
        // result.
        FileName = name.c_str();
        return true;
    }
    // True only when the user answers Yes.
    bool Confirm(const std::string &Text) override {
        return MessageBoxA(GetActiveWindow(), Text.c_str(), Application ? Application->Title().c_str() : "",
                           MB_YESNO | MB_ICONQUESTION) == IDYES;
    }
    void Inform(const std::string &Text, bool Warning) override {
        MessageBoxA(GetActiveWindow(), Text.c_str(), Application ? Application->Title().c_str() : "",
                    MB_OK | (Warning ? MB_ICONWARNING : MB_ICONINFORMATION));
    }
    // Shows the new-entry dialog for the given kind. Options is written only on OK, so a cancelled
    // dialog leaves the caller's options untouched.
    bool AskNewEntry(TEditorKind Kind, TNewEntryOptions &Options) override {
        TNewFormulaForm dialog(nullptr);
        dialog.SetKind(Kind);
        if (dialog.ShowModal() != mrOk)
            return false;
        Options = dialog.Options();
        return true;
    }
    // A dialog closed with OK but with no template selected counts as a cancel, so callers never
    // get an empty template.
    bool ChooseTemplate(const std::string &Pattern, const TEditorTemplateList &Templates,
                        std::string &Template) override {
        TTemplatesForm dialog(nullptr);
        dialog.SetPattern(Pattern, Templates);
        if (dialog.ShowModal() != mrOk || dialog.SelectedTemplate().empty())
            return false;
        Template = dialog.SelectedTemplate();
        return true;
    }
    std::unique_ptr<TEditorPrintTarget> AskPrinter() override;
    // The handles the dialog hands back are freed at once, so no part of the chosen setup is kept
    // here.
    void PrinterSetup() override {
        PRINTDLGA setup = {};
        setup.lStructSize = sizeof setup;
        setup.hwndOwner = GetActiveWindow();
        setup.Flags = PD_PRINTSETUP;
        if (PrintDlgA(&setup)) {
            if (setup.hDevMode)
                GlobalFree(setup.hDevMode);
            if (setup.hDevNames)
                GlobalFree(setup.hDevNames);
        }
    }
};

// A printer's device context: Courier New 10 on pages with a margin of half an inch.
class TPrinterTarget : public TEditorPrintTarget {
public:
    // A negative height asks for the character height in device units: 10 points at the printer's
    // vertical resolution. At 600 dpi MulDiv(10, 600, 72) gives 83, so the height is -83.
    explicit TPrinterTarget(HDC DC) : FDC(DC) {
        FFont = CreateFontA(-MulDiv(10, GetDeviceCaps(DC, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                            DEFAULT_CHARSET, 0, 0, 0, FIXED_PITCH, "Courier New");
        // The font that was selected before is kept so that the destructor can put it back before
        // deleting this font.
        FOld = SelectObject(DC, FFont);
        TEXTMETRICA metrics = {};
        GetTextMetricsA(DC, &metrics);
        // One printed line takes the font height plus its external leading. It is at least 1 so
        // that LinesPerPage never divides by zero.
        FLineHeight = std::max<int>(metrics.tmHeight + metrics.tmExternalLeading, 1);
        // Half of the pixels per inch on each axis, which makes a half-inch margin; at 600 dpi
        // that is 300 device pixels.
        FMarginX = GetDeviceCaps(DC, LOGPIXELSX) / 2;
        FMarginY = GetDeviceCaps(DC, LOGPIXELSY) / 2;
    }
    // The target owns the device context it was given: the old font goes back in, and then the
    // font and the DC are deleted.
    ~TPrinterTarget() override {
        SelectObject(FDC, FOld);
        DeleteObject(FFont);
        DeleteDC(FDC);
    }
    int LinesPerPage() override {
        // The printable height minus the top and bottom margins, divided by the line height, and
        // at least 1. For example, with 6600 rows, 300-pixel margins and 100-pixel lines this
        // gives 60.
        return std::max((GetDeviceCaps(FDC, VERTRES) - 2 * FMarginY) / FLineHeight, 1);
    }
    void BeginDocument(const std::string &Title) override {
        DOCINFOA info = {};
        info.cbSize = sizeof info;
        info.lpszDocName = Title.c_str();
        // A failed StartDoc throws with the system's message, before any page is started.
        if (StartDocA(FDC, &info) <= 0)
            throw Exception(SysErrorMessage(GetLastError()));
    }
    void PrintPage(const std::vector<std::string> &Lines) override {
        // StartPage can reset the device context's attributes, which is why the font is selected
        // again on every page.
        StartPage(FDC);
        SelectObject(FDC, FFont);
        int y = FMarginY;
        for (const std::string &line : Lines) {
            TextOutA(FDC, FMarginX, y, line.c_str(), static_cast<int>(line.size()));
            y += FLineHeight;
        }
        EndPage(FDC);
    }
    void EndDocument() override { EndDoc(FDC); }

private:
    HDC FDC;
    HFONT FFont;
    HGDIOBJ FOld;
    int FLineHeight = 1, FMarginX = 0, FMarginY = 0;
};

// Asks for a printer that comes with a device context and offers neither a selection nor page
// ranges. A cancel, or a dialog that gives no DC, returns nullptr, and the caller then prints
// nothing.
std::unique_ptr<TEditorPrintTarget> TWindowPrompts::AskPrinter() {
    PRINTDLGA print = {};
    print.lStructSize = sizeof print;
    print.hwndOwner = GetActiveWindow();
    print.Flags = PD_RETURNDC | PD_NOSELECTION | PD_NOPAGENUMS;
    if (!PrintDlgA(&print) || !print.hDC)
        return nullptr;
    // Only the DC is needed; the device mode and name handles are freed here, and the new target
    // takes ownership of the DC.
    if (print.hDevMode)
        GlobalFree(print.hDevMode);
    if (print.hDevNames)
        GlobalFree(print.hDevNames);
    return std::make_unique<TPrinterTarget>(print.hDC);
}

// The default prompts. CurrentPrompts always points at an object, because SetEditorPrompts falls
// back to this one when given null.
TWindowPrompts WindowPrompts;
TEditorPrompts *CurrentPrompts = &WindowPrompts;
// A copy of the hooks set last. An empty Open hook means Find Formulas opens no dialog.
TFindFormulasHooks FindFormulasHooks;

// The prefix followed by the smallest number from 1 that no open form has as its caption.
std::string MakeUniqueCaption(const std::string &Prefix) {
    // Counts up from 1 and checks every open form's caption each time. With "File1" and "File3"
    // open, the result is "File2". Screen must exist.
    for (int n = 1;; ++n) {
        const std::string caption = Prefix + IntToStr(n);
        bool used = false;
        for (int i = 0; i < Screen->FormCount() && !used; ++i)
            used = Screen->Forms(i)->Caption() == caption;
        if (!used)
            return caption;
    }
}

// Null while there is no configuration manager; every caller checks for that and falls back to its
// own defaults.
const TEditorConfiguration *EditorSettings() {
    return ConfigManager() ? ConfigManager()->Editor.get() : nullptr;
}

// Menu group indices: the editor's File menu takes the place of the main window's.
constexpr int FileGroup = 1, EditGroup = 2, InsertGroup = 3;

// The sub-item of Parent with the caption, made when there is none.
TMenuItem *SubMenu(TMenuItem &Parent, const std::string &Caption) {
    // Matches the exact caption, access-key marks included, so "&New" and "New" count as different
    // items.
    for (int i = 0; i < Parent.Count(); ++i)
        if (Parent[i]->Caption() == Caption)
            return Parent[i];
    auto *item = new TMenuItem(nullptr);
    item->SetCaption(Caption);
    Parent.Add(item);
    return item;
}

// The menu caption without its access-key marks ("&&" stays one '&').
std::string PlainCaption(const std::string &Caption) {
    std::string out;
    for (std::size_t i = 0; i < Caption.size(); ++i) {
        if (Caption[i] == '&' && i + 1 < Caption.size())
            ++i;
        out += Caption[i];
    }
    return out;
}

} // namespace

void PrintEditorText(TEditorPrintTarget &Target, const std::string &Title, const std::string &Text,
                     int TabSize) {
    // Lines are grouped into pages of perPage lines each; with 130 lines and 60 per page, three
    // pages of 60, 60 and 10 lines are printed.
    const int perPage = std::max(Target.LinesPerPage(), 1);
    const TEditorLines lines(Text);
    Target.BeginDocument(Title);
    std::vector<std::string> page;
    for (int i = 0; i < lines.Count(); ++i) {
        std::string expanded;
        // A tab is expanded to the next multiple of TabSize in the expanded line. With TabSize 4,
        // a tab after "ab" adds 2 spaces, and a tab after "abcd" adds 4.
        for (char c : lines.Text(i)) {
            if (c == '\t')
                expanded.append(
                    static_cast<std::size_t>(TabSize - static_cast<int>(expanded.size()) % TabSize), ' ');
            else
                expanded += c;
        }
        page.push_back(std::move(expanded));
        // A full page is printed as soon as it fills, and the buffer starts again empty.
        if (static_cast<int>(page.size()) == perPage) {
            Target.PrintPage(page);
            page.clear();
        }
    }
    // Prints the last part page. An empty text still prints one blank page, so the job is never
    // empty.
    if (!page.empty() || lines.Count() == 0)
        Target.PrintPage(page);
    Target.EndDocument();
}

TEditorPrompts &EditorPrompts() {
    return *CurrentPrompts;
}

void SetEditorPrompts(TEditorPrompts *Prompts) {
    // A null pointer brings back the window prompts.
    CurrentPrompts = Prompts ? Prompts : &WindowPrompts;
}

void SetFindFormulasHooks(const TFindFormulasHooks &Hooks) {
    FindFormulasHooks = Hooks;
}

// ---------------------------------------------------------------------------------------------
// The control as the editing commands see it

class TEditForm::TRichEditText : public TEditorText {
public:
    // Adapts the form's rich edit control to TEditorText, so the shared editing functions read and
    // change the text and selection through it. It keeps a reference to its form and must not
    // outlive it.
    explicit TRichEditText(TEditForm &Form) : FForm(Form) {}
    std::string GetText() const override { return FForm.Edit->PlainText(); }
    void GetSelection(int &Start, int &Length) const override { FForm.Edit->GetSelection(Start, Length); }
    void SetSelection(int Start, int Length) override { FForm.Edit->SetSelection(Start, Length); }
    void ReplaceSelection(const std::string &Text) override { FForm.Edit->ReplaceSelection(Text); }

private:
    TEditForm &FForm;
};

// ---------------------------------------------------------------------------------------------
// TEditForm

TEditForm::TEditForm(TComponent *AOwner, bool MDIChild)
    : TDocumentForm(AOwner, MDIChild), FText(std::make_unique<TRichEditText>(*this)) {
    // The edit control is made first: the events, menus and tool bar that follow all refer to it.
    SetClientSize(590, 387);
    Edit = new TAdvRichEdit(this);
    Edit->SetParent(this);
    Edit->SetAlign(alClient);
    Edit->SetWantTabs(true);
    Edit->SetScrollBars(ssBoth);
    Edit->SetWordWrap(false);
    Edit->Font().SetName("Courier New");
    Edit->Font().SetSize(10);
    // The gutter is hidden only when settings exist and switch it off; without a configuration the
    // gutter stays.
    Edit->SetGutter(EditorSettings() && !EditorSettings()->Gutter ? 0 : 24);
    Edit->OnChange = MakeNotifyEvent<&TEditForm::EditChange>(this);
    Edit->OnSelectionChange = MakeNotifyEvent<&TEditForm::EditSelectionChange>(this);
    Edit->OnKeyDown = MakeEvent<&TEditForm::EditKeyDown>(this);
    Edit->OnKeyPress = MakeEvent<&TEditForm::EditKeyPress>(this);
    Edit->OnDropFiles = MakeEvent<&TEditForm::EditDropFiles>(this);
    Edit->OnDragOver = MakeEvent<&TEditForm::EditDragOver>(this);
    Edit->OnDragDrop = MakeEvent<&TEditForm::EditDragDrop>(this);
    Edit->SetAcceptFiles(true);
    // The timer starts disabled. RestartFormulaTimer enables it on edits and caret moves, and
    // FormulaTimerTimer runs one update of the entry drop-down and stops it again.
    UpdateFormulaTimer = new TTimer(this);
    UpdateFormulaTimer->SetEnabled(false);
    UpdateFormulaTimer->SetInterval(300);
    UpdateFormulaTimer->SetOnTimer(MakeNotifyEvent<&TEditForm::FormulaTimerTimer>(this));
    FindDialog = new TAdvFindDialog(this);
    ReplaceDialog = new TAdvReplaceDialog(this);
    // Both search downwards only.
    const TFindOptions downOnly = FindOption(frDown) | FindOption(frHideUpDown) | FindOption(frDisableUpDown);
    FindDialog->SetOptions(downOnly);
    ReplaceDialog->SetOptions(downOnly);
    FindDialog->OnFind = MakeNotifyEvent<&TEditForm::FindDialogFind>(this);
    FindDialog->OnClose = MakeNotifyEvent<&TEditForm::FindDialogClose>(this);
    ReplaceDialog->OnFind = MakeNotifyEvent<&TEditForm::FindDialogFind>(this);
    ReplaceDialog->OnReplace = MakeNotifyEvent<&TEditForm::ReplaceDialogReplace>(this);
    ReplaceDialog->OnClose = MakeNotifyEvent<&TEditForm::FindDialogClose>(this);
    // The tool-bar panel stays hidden here; GetToolBar hands it to the main window, which shows
    // it.
    ToolBar = new TPanel(this);
    ToolBar->SetVisible(false);
    // CreateToolBar makes FormulaInput and the ToolButtons that UpdateStatus and UpdatePasteItems
    // use, so both menus and tool bar must exist before the calls below.
    CreateMenus();
    CreateToolBar();
    OnCloseQuery = MakeEvent<&TEditForm::FormCloseQuery>(this);
    OnClose = MakeEvent<&TEditForm::FormClose>(this);
    OnShortCut = MakeEvent<&TEditForm::FormShortCut>(this);
    // An untitled text window gets "File" plus the lowest free number; SetKind may rename it for
    // other kinds.
    SetCaption(MakeUniqueCaption("File"));
    // -1 is the same reset used on loading and on activation, so the first entry scan starts from
    // nothing.
    FEntryScan.ScannedLine = -1;
    FormulaInput->SetEnabled(false);
    if (ClipboardManager())
        ClipboardManager()->AddHandler(MakeNotifyEvent<&TEditForm::ClipboardChanged>(this));
    if (ConfigManager())
        ConfigManager()->AddHandler(MakeNotifyEvent<&TEditForm::SettingsChanged>(this));
    // The window subscribes to history changes before filling its history items for the first
    // time, so it also follows later changes.
    if (FileHistoryManager()) {
        FileHistoryManager()->AddHandler(MakeNotifyEvent<&TEditForm::HistoryChanged>(this));
        FileHistoryManager()->UpdateMenu(*FileMenu);
    }
    // Fills the paste state and the status once, because no clipboard or edit event has fired yet.
    UpdatePasteItems();
    UpdateStatus();
    // Comes last, when the window is complete, so that a pending open from the history can give it
    // its item and stored rectangle.
    if (FileHistoryManager())
        FileHistoryManager()->AttachWindow(this);
}

TEditForm::~TEditForm() {
    // The timer stops first, so that no entry update fires into a half-destroyed window.
    UpdateFormulaTimer->SetEnabled(false);
    // The field is cleared before the dialog is released, so the release cannot reach this
    // window's dialog a second time through it.
    if (TCustomForm *dialog = FFindEntriesForm) {
        FFindEntriesForm = nullptr;
        if (FindFormulasHooks.Release)
            FindFormulasHooks.Release(dialog);
    }
    // Each handler is removed with an event made from the same method and object it was added
    // with.
    if (ClipboardManager())
        ClipboardManager()->RemoveHandler(MakeNotifyEvent<&TEditForm::ClipboardChanged>(this));
    if (ConfigManager())
        ConfigManager()->RemoveHandler(MakeNotifyEvent<&TEditForm::SettingsChanged>(this));
    if (FileHistoryManager())
        FileHistoryManager()->RemoveHandler(MakeNotifyEvent<&TEditForm::HistoryChanged>(this));
}

// The File menu's group index lets it take the main window's File menu when the menus merge. The
// Edit and Insert menus get their own groups.
void TEditForm::CreateMenus() {
    MainMenu = new TMainMenu(this);
    FileMenu = new TMenuItem(nullptr);
    FileMenu->SetCaption("&File");
    FileMenu->SetGroupIndex(FileGroup);
    MainMenu->Items().Add(FileMenu);
    TMenuItem *newItem = SubMenu(*FileMenu, "&New");
    newItem->SetHint("Creates a new document.");
    AddMenuItem(*newItem, "&Fractal", "Ctrl+N", "Creates a new fractal.",
                MakeNotifyEvent<&TEditForm::NewFractalItemClick>(this));
    AddMenuItem(*newItem, "&Gradient", "", "Creates a new gradient.",
                MakeNotifyEvent<&TEditForm::NewGradientItemClick>(this));
    const TNotifyEvent newEditor = MakeNotifyEvent<&TEditForm::NewEditorItemClick>(this);
    AddMenuItem(*newItem, "&Transformation File", "", "Creates a new transformation file.", newEditor)
        ->SetTag(static_cast<int>(TEditorKind::Transformation));
    AddMenuItem(*newItem, "Fractal F&ormula File", "", "Creates a new fractal formula file.", newEditor)
        ->SetTag(static_cast<int>(TEditorKind::Formula));
    AddMenuItem(*newItem, "&Coloring Algorithm File", "", "Creates a new coloring algorithm file.", newEditor)
        ->SetTag(static_cast<int>(TEditorKind::Coloring));
    AddMenuItem(*FileMenu, "&Duplicate", "Ctrl+D", "Creates a copy of the document in a new window.",
                MakeNotifyEvent<&TEditForm::DuplicateItemClick>(this));
    AddMenuItem(*FileMenu, "&Open...", "Ctrl+O", "Opens an existing document.",
                MakeNotifyEvent<&TEditForm::OpenItemClick>(this));
    AddMenuItem(*FileMenu, "&Close", "Ctrl+F4", "Closes the document.",
                MakeNotifyEvent<&TEditForm::CloseItemClick>(this));
    AddMenuItem(*FileMenu, "&Browse...", "Ctrl+B",
                "Opens a browser window to open and organize your documents.",
                MakeNotifyEvent<&TEditForm::BrowseItemClick>(this));
    AddMenuSeparator(*FileMenu);
    AddMenuItem(*FileMenu, "&Save", "Ctrl+S", "Saves the document.",
                MakeNotifyEvent<&TEditForm::SaveItemClick>(this));
    AddMenuItem(*FileMenu, "Save &As...", "", "Saves the document under a new name.",
                MakeNotifyEvent<&TEditForm::SaveAsItemClick>(this));
    AddMenuItem(*FileMenu, "Save a Cop&y...", "", "Saves a copy of the document under a new name.",
                MakeNotifyEvent<&TEditForm::SaveCopyItemClick>(this));
    AddMenuItem(*FileMenu, "Save A&ll", "", "Saves all open documents.", {});
    AddMenuSeparator(*FileMenu);
    AddMenuItem(*FileMenu, "P&rinter Setup...", "", "Sets up the printer.",
                MakeNotifyEvent<&TEditForm::PrinterSetupItemClick>(this));
    AddMenuItem(*FileMenu, "&Print...", "Ctrl+P", "Prints the document.",
                MakeNotifyEvent<&TEditForm::PrintItemClick>(this));
    // The recent files (filled by the file history), between two separators.
    AddMenuSeparator(*FileMenu);
    // The slots stay hidden until UpdateMenu fills them. There are MenuItems of them between two
    // separators, just before Exit, which is the layout UpdateMenu expects.
    for (int i = 1; i <= TFileHistoryManager::MenuItems; ++i) {
        auto *item = new TMenuItem(nullptr);
        item->SetName(Format("History%dItem", i));
        item->SetVisible(false);
        FileMenu->Add(item);
    }
    AddMenuSeparator(*FileMenu);
    AddMenuItem(*FileMenu, "E&xit", "Alt+F4", "Closes Orbisk Vantel.",
                MakeNotifyEvent<&TEditForm::ExitItemClick>(this));

    EditMenu = new TMenuItem(nullptr);
    EditMenu->SetCaption("&Edit");
    EditMenu->SetGroupIndex(EditGroup);
    MainMenu->Items().Add(EditMenu);
    PopupMenu = new TPopupMenu(this);
    TMenuItem &popup = PopupMenu->Items();
    // The commands of the Edit menu and the context menu; the context menu has no Find items.
    struct TEditCommand {
        const char *Caption, *ShortCut, *Hint;
        TNotifyEvent Click;
        TMenuItem **MenuItem, **PopupItem;
        int Tag;
        bool InPopup;
    };
    // One handler serves all four block commands; the TBlockCommand value in each item's tag tells
    // BlockItemClick which one to run.
    const TNotifyEvent block = MakeNotifyEvent<&TEditForm::BlockItemClick>(this);
    // The table's order is the menus' order. A "-" entry makes a separator, and in the context
    // menu only when InPopup is set, so the Find group and its separator appear in the Edit menu
    // only.
    const TEditCommand commands[] = {
        {"&Undo", "Ctrl+Z", "Undoes the last action.", MakeNotifyEvent<&TEditForm::UndoItemClick>(this),
         &UndoItem, &PopupUndoItem, 0, true},
        {"-", "", "", {}, nullptr, nullptr, 0, true},
        {"Cu&t", "Ctrl+X", "Moves the selected text to the Clipboard.",
         MakeNotifyEvent<&TEditForm::CutItemClick>(this), &CutItem, &PopupCutItem, 0, true},
        {"&Copy", "Ctrl+C", "Copies the selected text to the Clipboard.",
         MakeNotifyEvent<&TEditForm::CopyItemClick>(this), &CopyItem, &PopupCopyItem, 0, true},
        {"&Paste", "Ctrl+V", "Inserts the contents of the Clipboard.",
         MakeNotifyEvent<&TEditForm::PasteItemClick>(this), &PasteItem, &PopupPasteItem, 0, true},
        {"&Delete", "", "Deletes the selected text.", MakeNotifyEvent<&TEditForm::DeleteItemClick>(this),
         &DeleteItem, &PopupDeleteItem, 0, true},
        {"Select &All", "Ctrl+A", "Selects the whole text.",
         MakeNotifyEvent<&TEditForm::SelectAllItemClick>(this), nullptr, nullptr, 0, true},
        {"-", "", "", {}, nullptr, nullptr, 0, false},
        {"&Find...", "Ctrl+F", "Finds text.", MakeNotifyEvent<&TEditForm::FindItemClick>(this), nullptr,
         nullptr, 0, false},
        {"&Replace...", "Ctrl+H", "Finds and replaces text.",
         MakeNotifyEvent<&TEditForm::ReplaceItemClick>(this), nullptr, nullptr, 0, false},
        {"Find F&ormulas...", "Ctrl+E", "Finds formulas in this file.",
         MakeNotifyEvent<&TEditForm::FindFormulasItemClick>(this), &FindFormulasItem, nullptr, 0, false},
        {"-", "", "", {}, nullptr, nullptr, 0, true},
        {"&Indent Block", "Ctrl+I", "Indents the selected lines.", block, &IndentItem, &PopupIndentItem,
         static_cast<int>(TBlockCommand::Indent), true},
        {"Ou&tdent Block", "Ctrl+U", "Outdents the selected lines.", block, &OutdentItem, &PopupOutdentItem,
         static_cast<int>(TBlockCommand::Outdent), true},
        {"Co&mment Block", "Ctrl+L", "Comments out the selected lines.", block, &CommentItem,
         &PopupCommentItem, static_cast<int>(TBlockCommand::Comment), true},
        {"U&ncomment Block", "Ctrl+K", "Removes the comment marks of the selected lines.", block,
         &UncommentItem, &PopupUncommentItem, static_cast<int>(TBlockCommand::Uncomment), true},
    };
    // Each command goes into the Edit menu. The fields named in the entry receive its item
    // pointers, which UpdateStatus and UpdatePasteItems enable and disable later.
    for (const TEditCommand &command : commands) {
        if (std::string(command.Caption) == "-") {
            AddMenuSeparator(*EditMenu);
            if (command.InPopup)
                AddMenuSeparator(popup);
            continue;
        }
        TMenuItem *item =
            AddMenuItem(*EditMenu, command.Caption, command.ShortCut, command.Hint, command.Click);
        // Non-block commands get tag 0, which their handlers do not read.
        item->SetTag(command.Tag);
        if (command.MenuItem)
            *command.MenuItem = item;
        if (!command.InPopup)
            continue;
        // The context menu's items carry no shortcut: the Edit menu's serve the keys.
        TMenuItem *popupItem = AddMenuItem(popup, command.Caption, "", command.Hint, command.Click);
        popupItem->SetTag(command.Tag);
        if (command.PopupItem)
            *command.PopupItem = popupItem;
    }
    AddMenuSeparator(popup);
    AddMenuItem(popup, "Complete &Template", "", "Replaces the word before the cursor by its code template.",
                MakeNotifyEvent<&TEditForm::CompleteItemClick>(this));
    AddMenuItem(popup, "&New Formula...", "", "Appends a new entry to the file.",
                MakeNotifyEvent<&TEditForm::NewEntryItemClick>(this));
    AddMenuSeparator(popup);
    AddMenuItem(popup, "Topic &Search", "Alt+F1", "Searches for help on the word at the cursor position.",
                MakeNotifyEvent<&TEditForm::TopicSearchItemClick>(this));
    Edit->SetPopupMenu(PopupMenu);

    InsertMenu = new TMenuItem(nullptr);
    InsertMenu->SetCaption("&Insert");
    InsertMenu->SetGroupIndex(InsertGroup);
    MainMenu->Items().Add(InsertMenu);
    AddMenuItem(*InsertMenu, "&New Formula...", "Ctrl+M", "Appends a new entry to the file.",
                MakeNotifyEvent<&TEditForm::NewEntryItemClick>(this));
    AddMenuItem(*InsertMenu, "Complete &Template", "Ctrl+J",
                "Replaces the word before the cursor by its code template.",
                MakeNotifyEvent<&TEditForm::CompleteItemClick>(this));
    AddMenuSeparator(*InsertMenu);
    const TNotifyEvent snippet = MakeNotifyEvent<&TEditForm::SnippetItemClick>(this);
    // Each snippet's Path is split at '/' into nested submenus, and items with the same path share
    // them through SubMenu. "Functions/Trig" puts the item under Insert > Functions > Trig, while
    // an empty path puts it straight into Insert.
    for (const TInsertMenuSnippet &entry : InsertMenuSnippets()) {
        TMenuItem *parent = InsertMenu;
        std::string path = entry.Path;
        while (!path.empty()) {
            const std::size_t slash = path.find('/');
            parent = SubMenu(*parent, path.substr(0, slash));
            path = slash == std::string::npos ? "" : path.substr(slash + 1);
        }
        std::string shown;
        // The hint shows the snippet with its bar marks resolved and each carriage return turned
        // into a space, so the hint stays on one line.
        for (char c : ResolveSnippetBars(entry.Snippet).Text)
            shown += c == '\r' ? ' ' : c;
        TMenuItem *item = AddMenuItem(*parent, entry.Caption, "", "Inserts \"" + shown + "\".", snippet);
        // The tag is the snippet's index in FSnippets, which SnippetItemClick checks and uses.
        item->SetTag(static_cast<int>(FSnippets.size()));
        FSnippets.push_back(entry.Snippet);
    }
    // Installed only once all three menus are complete.
    SetMenu(MainMenu);
}

void TEditForm::CreateToolBar() {
    ToolBar->SetBevelOuter(bvNone);
    // Only the height counts here; the width is set once all buttons are placed.
    ToolBar->SetBounds(0, 0, 0, 28);
    ToolBar->SetParent(this);
    struct TButtonInfo {
        const char *Caption, *Hint;
        TNotifyEvent Click;
    };
    const TButtonInfo buttons[] = {
        {"New", "New Fractal (Ctrl+N)|Creates a new fractal.",
         MakeNotifyEvent<&TEditForm::NewFractalItemClick>(this)},
        {"Open", "Open (Ctrl+O)|Opens an existing document.",
         MakeNotifyEvent<&TEditForm::OpenItemClick>(this)},
        {"Browse", "Browse (Ctrl+B)|Opens a browser window to open and organize your documents.", {}},
        {"Save", "Save (Ctrl+S)|Saves the document.", MakeNotifyEvent<&TEditForm::SaveItemClick>(this)},
        {"Undo", "Undo (Ctrl+Z)|Undoes the last action.", MakeNotifyEvent<&TEditForm::UndoItemClick>(this)},
        {"Cut", "Cut (Ctrl+X)|Moves the selected text to the Clipboard.",
         MakeNotifyEvent<&TEditForm::CutItemClick>(this)},
        {"Copy", "Copy (Ctrl+C)|Copies the selected text to the Clipboard.",
         MakeNotifyEvent<&TEditForm::CopyItemClick>(this)},
        {"Paste", "Paste (Ctrl+V)|Inserts the contents of the Clipboard.",
         MakeNotifyEvent<&TEditForm::PasteItemClick>(this)},
        {"Find", "Find (Ctrl+F)|Finds text.", MakeNotifyEvent<&TEditForm::FindItemClick>(this)},
        {"Formulas", "Find Formulas (Ctrl+E)|Finds formulas in this file.",
         MakeNotifyEvent<&TEditForm::FindFormulasItemClick>(this)},
        {"", "", {}}, // the entry drop-down
        {"New Entry", "New Formula (Ctrl+M)|Appends a new entry to the file.",
         MakeNotifyEvent<&TEditForm::NewEntryItemClick>(this)},
        {"Template", "Complete Template (Ctrl+J)|Replaces the word before the cursor by its code template.",
         MakeNotifyEvent<&TEditForm::CompleteItemClick>(this)},
        {"Help", "Help (F1)|Shows context-sensitive help.", MakeNotifyEvent<&TEditForm::HelpItemClick>(this)},
    };
    int left = 4;
    for (const TButtonInfo &info : buttons) {
        // The entry with an empty caption marks where the entry drop-down goes. It gets no button
        // and no place in ToolButtons, so the buttons before it keep indices 0 to 9.
        if (!*info.Caption) {
            FormulaInput = new TComboBox(this);
            FormulaInput->SetParent(ToolBar);
            FormulaInput->SetStyle(csDropDownList);
            FormulaInput->SetDropDownCount(12);
            FormulaInput->SetBounds(left + 4, 3, 120, 21);
            FormulaInput->SetHint(
                "Active Formula (Ctrl+Q)|Shows the formula being edited. Use the drop-down list to "
                "jump to another formula.");
            FormulaInput->SetShowHint(true);
            FormulaInput->Font().SetStyle(FormulaInput->Font().Style() | fsBold);
            FormulaInput->OnDropDown = MakeNotifyEvent<&TEditForm::FormulaInputDropDown>(this);
            FormulaInput->OnSelect = MakeNotifyEvent<&TEditForm::FormulaInputSelect>(this);
            // The drop-down's 120 pixels plus 4 before it and 8 after it.
            left += 132;
            continue;
        }
        // Buttons without pictures show their caption, so they are as wide as it needs.
        const int width = 8 + 6 * static_cast<int>(std::string(info.Caption).size());
        // Width is 8 plus 6 per caption character: "Open" gets 32 pixels and "New Entry" gets 62.
        auto *button = new TAdvSpeedButton(ToolBar);
        button->SetParent(ToolBar);
        button->SetFlat(true);
        button->SetCaption(info.Caption);
        button->SetBounds(left, 3, width, 22);
        button->SetHint(info.Hint);
        button->SetShowHint(true);
        button->OnClick = info.Click;
        // A button with no handler is disabled and stays so: UpdateStatus and UpdatePasteItems
        // only change Undo, Cut, Copy and Paste.
        button->SetEnabled(info.Click.Assigned());
        // Index order follows the table: New 0, Open 1, Browse 2, Save 3, Undo 4, Cut 5, Copy 6,
        // Paste 7, and so on. UpdateStatus and UpdatePasteItems depend on these indices.
        ToolButtons.push_back(button);
        left += width;
    }
    // Four pixels of space follow the last control.
    ToolBar->SetWidth(left + 4);
}

TEditorText &TEditForm::Text() {
    return *FText;
}

int TEditForm::TabSize() const {
    const TEditorConfiguration *settings = EditorSettings();
    // A configured size is kept within 1 to 16, so 0 becomes 1 and 40 becomes 16. Without settings
    // it is 2.
    return settings ? std::clamp(settings->TabSize, 1, 16) : 2;
}

void TEditForm::DoShow() {
    TDocumentForm::DoShow();
    // Only the first showing sets the text limit and applies the settings; later showings skip
    // them.
    if (FFirstShown)
        return;
    FFirstShown = true;
    Edit->SetTextLimit(static_cast<int>(MaxEditorFileSize));
    ApplySettings();
}

void TEditForm::SetWholeText(const std::string &Text) {
    // While the flag is set, EditChange ignores the control's change events, so loading or copying
    // text neither marks the document modified nor restarts the timer.
    FReplacingText = true;
    Edit->SetText(Text);
    FReplacingText = false;
    // A new text comes with the control's default paragraph format: the tab stops go with it.
    UpdateTabStops(true);
}

void TEditForm::LoadFromFile(const std::string &AFileName) {
    // The name is set before the file is read. A read that throws leaves the window named after
    // the file, which OpenEditorWindow relies on when it shows the failed window.
    SetFileName(AFileName);
    SetWholeText(ReadEditorFile(AFileName));
    // A freshly loaded text is unmodified, and the cached entry scan is thrown away because it
    // belonged to the old text.
    FModified = false;
    FEntryScan.ScannedLine = -1;
    UpdateStatus();
    UpdateCurrentEntry();
}

void TEditForm::SetFileName(const std::string &AFileName) {
    FFileName = AFileName;
    SetKind(EditorKindOfFile(AFileName));
    SetCaption(ExtractFileName(AFileName));
    FUntitled = false;
}

void TEditForm::SetKind(TEditorKind AKind) {
    // Setting the same kind again changes nothing, the caption included.
    if (AKind == FKind)
        return;
    FKind = AKind;
    // An untitled window that becomes a transformation, formula or coloring file is renamed with
    // that kind's prefix and the next free number. A named window keeps its caption, which
    // SetFileName sets right after this anyway.
    if (FUntitled && (AKind == TEditorKind::Transformation || AKind == TEditorKind::Formula ||
                      AKind == TEditorKind::Coloring))
        SetCaption(MakeUniqueCaption(EditorKindInfo(AKind).CaptionPrefix));
    // The drop-down works only for kinds that have entries. For any other kind its old list is
    // cleared, so it shows no entry from a former kind.
    FormulaInput->SetEnabled(KindHasEntries(AKind));
    if (!KindHasEntries(AKind))
        FormulaInput->Items().Clear();
}

bool TEditForm::WriteFile(std::string &AFileName, bool Ask) {
    // A missing name asks just as Save As does. If the user cancels, false comes back with
    // AFileName unchanged and nothing is written.
    if (Ask || AFileName.empty()) {
        std::string chosen = AFileName;
        if (!EditorPrompts().AskSaveFileName(FKind, chosen))
            return false;
        AFileName = chosen;
    }
    // The hourglass is shown for the write and the old cursor is put back whether the write
    // succeeds or throws. A write error goes on to the caller.
    const TCursor cursor = Screen->Cursor();
    Screen->SetCursor(crHourGlass);
    try {
        WriteEditorFile(AFileName, FText->GetText());
    } catch (...) {
        Screen->SetCursor(cursor);
        throw;
    }
    Screen->SetCursor(cursor);
    return true;
}

bool TEditForm::Save(const std::string &AFileName) {
    // Works on a copy, so the window's name, modified flag and history item change only after the
    // write succeeded. Save("") always asks for a name.
    std::string name = AFileName;
    if (!WriteFile(name, false))
        return false;
    FModified = false;
    SetFileName(name);
    UpdateStatus();
    if (FileHistoryManager())
        FileHistoryManager()->DocumentSaved(this, name, "", "");
    return true;
}

bool TEditForm::SaveCopy() {
    // Always asks, starting from a name made from the caption. The window keeps its own name and
    // modified state, and the history is not told.
    std::string name = MakeCopyName(Caption());
    return WriteFile(name, true);
}

void TEditForm::Assign(TEditForm &Other) {
    int line = 0, column = 0;
    // The caret position is read before the text is copied, so the copy can place its caret where
    // the original had it.
    Other.GetCaretPosition(line, column);
    SetWholeText(Other.Edit->PlainText());
    SetKind(Other.Kind());
    FInsertMode = Other.InsertMode();
    // A copy has never been saved, so it starts out modified even though the text is the same.
    FModified = true;
    GoToPosition(line, column);
    UpdateStatus();
}

void TEditForm::GetCaretPosition(int &Line, int &Column) {
    ::GetCaretPosition(*FText, TabSize(), Line, Column);
}

void TEditForm::GoToPosition(int Line, int Column) {
    ::GoToPosition(*FText, TabSize(), Line, Column);
}

bool TEditForm::GoToEntry(const std::string &Name) {
    if (!::GoToEntry(*FText, Name))
        return false;
    // Two lines of context above the entry's header.
    int start = 0, length = 0;
    FText->GetSelection(start, length);
    const std::string text = FText->GetText();
    const int line = TEditorLines(text).LineOf(start);
    Edit->ScrollLines(line - 2 - Edit->FirstVisibleLine());
    return true;
}

void TEditForm::InsertSnippet(const std::string &Snippet) {
    ::InsertSnippet(*FText, Snippet);
}

void TEditForm::CompleteTemplate() {
    const TEditorConfiguration *settings = EditorSettings();
    if (!settings)
        return;
    int start = 0, length = 0;
    FText->GetSelection(start, length);
    const std::string text = FText->GetText();
    const TEditorLines lines(text);
    const int line = lines.LineOf(start);
    // The pattern is read from the caret's line, at the caret's offset within that line.
    const std::string pattern = TemplatePatternAt(lines.Text(line), start - lines.Start(line));
    const TTemplateLookup lookup = LookUpTemplate(*settings->Templates, pattern);
    // An exact match is inserted at once. Several candidates open the chooser, and nothing changes
    // when it is cancelled. No match shows a warning naming the pattern.
    switch (lookup.Match) {
    case TTemplateMatch::Exact:
        ReplacePatternWithTemplate(*FText, pattern, lookup.Template);
        break;
    case TTemplateMatch::Choose: {
        std::string chosen;
        if (EditorPrompts().ChooseTemplate(pattern, *settings->Templates, chosen) && !chosen.empty())
            ReplacePatternWithTemplate(*FText, pattern, chosen);
        break;
    }
    case TTemplateMatch::NoMatch:
        EditorPrompts().Inform(NoMatchingTemplateMessage(pattern), true);
        break;
    }
}

void TEditForm::RunBlockCommand(TBlockCommand Command) {
    const TEditorConfiguration *settings = EditorSettings();
    // While FUpdating is set, UpdateStatus and RestartFormulaTimer do nothing and the control does
    // not redraw, so the many single replacements of a block command cause no flicker or timer
    // restarts. Both are put back if the command throws.
    FUpdating = true;
    SendMessageA(Edit->Handle(), WM_SETREDRAW, FALSE, 0);
    try {
        ::RunBlockCommand(*FText, Command, settings && settings->TabCharacters);
    } catch (...) {
        SendMessageA(Edit->Handle(), WM_SETREDRAW, TRUE, 0);
        FUpdating = false;
        throw;
    }
    SendMessageA(Edit->Handle(), WM_SETREDRAW, TRUE, 0);
    FUpdating = false;
    Edit->Invalidate();
    UpdateStatus();
}

void TEditForm::InsertNewEntry(const TNewEntryOptions &Options) {
    ::InsertNewEntry(*FText, FKind, Options);
}

void TEditForm::FindNext() {
    if (!SearchFindNext(*FText, SearchOptions))
        EditorPrompts().Inform(CouldNotFindMessage(SearchOptions.What), false);
}

void TEditForm::Replace() {
    if (!SearchReplace(*FText, SearchOptions))
        EditorPrompts().Inform(CouldNotFindMessage(SearchOptions.What), false);
}

void TEditForm::ReplaceAll() {
    if (SearchReplaceAll(*FText, SearchOptions) == 0)
        EditorPrompts().Inform(CouldNotFindMessage(SearchOptions.What), false);
}

void TEditForm::UpdateTabStops(bool Force) {
    const int tabSize = TabSize();
    // Without Force, nothing is done when the tab size already applied is unchanged. SetWholeText
    // forces the update because a new text loses the tab stops.
    if (!Force && tabSize == FAppliedTabSize)
        return;
    // The average width of a character of the control's font, in points.
    HDC dc = GetDC(nullptr);
    HFONT font = CreateFontA(-MulDiv(Edit->Font().Size(), GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0,
                             FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, Edit->Font().Name().c_str());
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size = {0, 0};
    // Twelve characters are measured and the result is converted to points: cx / 12 characters ×
    // 72 / dpi = cx × 6 / dpi. A 96-pixel extent at 96 dpi gives 6 points per character.
    GetTextExtentPoint32A(dc, "abcdefabcdef", 12, &size);
    const double width = size.cx * 6.0 / GetDeviceCaps(dc, LOGPIXELSX);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    const double step = width * tabSize;
    std::vector<int> stops;
    // 32 stops, each rounded up to whole points. With 6 points per character and a tab size of 4,
    // the stops fall at 24, 48, ..., 768.
    for (int k = 1; k <= 32; ++k)
        stops.push_back(static_cast<int>(std::ceil(k * step)));
    // Setting tab stops can count as a change of the control, so both the modified flag and the
    // change suppression are kept around the call.
    const bool modified = FModified;
    FReplacingText = true;
    Edit->SetTabStops(stops);
    FReplacingText = false;
    FModified = modified;
    FAppliedTabSize = tabSize;
}

void TEditForm::UpdateStatus() {
    // Skipped during block commands; RunBlockCommand calls it once at the end.
    if (FUpdating)
        return;
    // UndoItem is null until CreateMenus has run, and the menu and button states are only set once
    // it exists.
    if (UndoItem) {
        const bool canUndo = Edit->HandleAllocated() && Edit->CanUndo();
        int start = 0, length = 0;
        FText->GetSelection(start, length);
        const bool selected = length > 0;
        for (TMenuItem *item : {UndoItem, PopupUndoItem})
            item->SetEnabled(canUndo);
        for (TMenuItem *item : {CutItem, CopyItem, DeleteItem, IndentItem, OutdentItem, CommentItem,
                                UncommentItem, PopupCutItem, PopupCopyItem, PopupDeleteItem, PopupIndentItem,
                                PopupOutdentItem, PopupCommentItem, PopupUncommentItem})
            item->SetEnabled(selected);
        // The Undo, Cut and Copy buttons follow their menu items. Paste is set in UpdatePasteItems
        // instead.
        ToolButtons[4]->SetEnabled(canUndo);
        ToolButtons[5]->SetEnabled(selected);
        ToolButtons[6]->SetEnabled(selected);
    }
    TStatusBar *bar = GetStatusBar();
    // GetStatusBar is null unless this window owns the main status bar, and fewer than four panels
    // means UpdateStatusBar has not added this editor's panels yet.
    if (!bar || bar->PanelCount() < 4)
        return;
    int line = 0, column = 0;
    GetCaretPosition(line, column);
    const TEditorStatusTexts texts = MakeStatusTexts(line, column, FModified, FInsertMode);
    bar->SetPanelText(0, texts.Row);
    bar->SetPanelText(1, texts.Column);
    bar->SetPanelText(2, texts.Modified);
    bar->SetPanelText(3, texts.Mode);
}

void TEditForm::UpdateStatusBar() {
    TStatusBar *bar = GetStatusBar();
    if (!bar)
        return;
    // Adds the four panels that UpdateStatus writes: row, column, modified and insert mode.
    for (int width : {70, 70, 60, 60})
        bar->AddPanel("", width);
    UpdateStatus();
}

void TEditForm::TopicSearch() {
    int start = 0, length = 0;
    FText->GetSelection(start, length);
    const std::string text = FText->GetText();
    const TEditorLines lines(text);
    const int line = lines.LineOf(start);
    // The help is searched for the word at the caret's offset within its line.
    const std::string word = TopicWordAt(lines.Text(line), start - lines.Start(line));
    if (Application)
        Application->HelpCommand(HELP_KEY, reinterpret_cast<intptr_t>(word.c_str()));
}

TWinControl *TEditForm::GetToolBar() {
    return ToolBar;
}

void TEditForm::ShowHelp() {
    HelpJump("Html/editors/editors.html");
}

void TEditForm::EditChange(TObject *) {
    // Changes made while SetWholeText or UpdateTabStops runs are ignored here.
    if (FReplacingText)
        return;
    RestartFormulaTimer();
    // Every change restarts the timer, but only the first change after a load or save sets the
    // flag and refreshes the status.
    if (FModified)
        return;
    FModified = true;
    UpdateStatus();
}

void TEditForm::EditSelectionChange(TObject *) {
    // A caret move can land in a different entry, so the timer is restarted just as it is for
    // edits.
    RestartFormulaTimer();
    UpdateStatus();
}

bool TEditForm::QuerySaveChanges() {
    if (!FModified)
        return true;
    switch (EditorPrompts().AskSaveChanges(Caption())) {
    case mrYes:
        // The text goes only once it is safely on disk: a cancelled Save dialog or a failed write
        // keeps it.
        try {
            return Save(FFileName);
        } catch (const std::exception &error) {
            EditorPrompts().Inform(error.what(), true);
            return false;
        }
    case mrNo:
        return true;
    default:
        return false;
    }
}

void TEditForm::FormCloseQuery(TObject *, bool &CanClose) {
    CanClose = QuerySaveChanges();
}

void TEditForm::FormClose(TObject *, TCloseAction &Action) {
    // An editor window closes with no flags of its own, so -1 goes to the history.
    if (FileHistoryManager())
        FileHistoryManager()->DocumentClosed(this, -1);
    Action = caFree;
}

void TEditForm::Activate() {
    TDocumentForm::Activate();
    // Another window may have changed the file's text, so the cached scan is dropped and the entry
    // drop-down is refreshed after the timer.
    FEntryScan.ScannedLine = -1;
    RestartFormulaTimer();
}

void TEditForm::FormShortCut(WORD Key, TShiftState Shift, bool &Handled) {
    // Ctrl+Q: the entry drop-down, filled and opened.
    if (Key != 'Q' || (Shift & (ssShift | ssAlt | ssCtrl)) != ssCtrl || !FormulaInput->Enabled())
        return;
    Handled = true;
    FillEntryList();
    if (FormulaInput->CanFocus()) {
        FormulaInput->SetFocus();
        FormulaInput->SetDroppedDown(true);
    }
}

void TEditForm::EditKeyDown(TObject *, WORD &Key, TShiftState Shift) {
    const TEditorConfiguration *settings = EditorSettings();
    const bool plain = (Shift & (ssShift | ssAlt | ssCtrl)) == 0;
    // Only a plain Insert counts, without Shift, Ctrl or Alt, so FInsertMode follows the control's
    // own overwrite switch.
    if (Key == VK_INSERT && plain) {
        // The control switches between inserting and overwriting itself.
        FInsertMode = !FInsertMode;
        UpdateStatus();
        return;
    }
    // When the settings ask for spaces instead of tab characters, a plain Tab inserts TabSize
    // spaces. Key is set to 0 so the control does not act on the key, and FSwallowChar drops the
    // tab character that follows.
    if (Key == VK_TAB && plain && settings && !settings->TabCharacters) {
        FText->ReplaceSelection(std::string(static_cast<std::size_t>(TabSize()), ' '));
        Key = 0;
        FSwallowChar = '\t';
        return;
    }
    // With auto-indent on, Return and Shift+Return (but not Ctrl or Alt) are replaced by the line
    // break that AutoIndentBreak builds from the caret's line and column, and the carriage return
    // character that follows is dropped.
    if (Key == VK_RETURN && (Shift & (ssAlt | ssCtrl)) == 0 && settings && settings->AutoIndent) {
        int start = 0, length = 0;
        FText->GetSelection(start, length);
        const std::string text = FText->GetText();
        const TEditorLines lines(text);
        const int line = lines.LineOf(start);
        FText->ReplaceSelection(AutoIndentBreak(lines.Text(line), start - lines.Start(line)));
        Key = 0;
        FSwallowChar = '\r';
    }
}

void TEditForm::EditKeyPress(TObject *, char &Key) {
    // The character of a key that its key-down already handled.
    if (FSwallowChar && Key == FSwallowChar)
        Key = 0;
    // Cleared on every key press, so only the character right after the key-down can be dropped.
    FSwallowChar = 0;
}

void TEditForm::RestartFormulaTimer() {
    if (FUpdating)
        return;
    // Disabling and then enabling the timer starts its interval again, so the entry update waits
    // until edits and caret moves pause.
    UpdateFormulaTimer->SetEnabled(false);
    UpdateFormulaTimer->SetEnabled(true);
}

void TEditForm::FormulaTimerTimer(TObject *) {
    UpdateFormulaTimer->SetEnabled(false);
    UpdateCurrentEntry();
}

void TEditForm::UpdateCurrentEntry() {
    // Does nothing for kinds without entries. When the scan gives no name the drop-down is left as
    // it was; otherwise it shows that one name, selected.
    if (!KindHasEntries(FKind))
        return;
    int start = 0, length = 0;
    FText->GetSelection(start, length);
    const std::string text = FText->GetText();
    const std::optional<std::string> name =
        ScanCurrentEntry(text, TEditorLines(text).LineOf(start), FEntryScan);
    if (!name)
        return;
    FormulaInput->Items().Clear();
    FormulaInput->Items().Add(*name);
    FormulaInput->SetItemIndex(0);
}

void TEditForm::FillEntryList() {
    if (!KindHasEntries(FKind))
        return;
    int start = 0, length = 0;
    FText->GetSelection(start, length);
    const std::string text = FText->GetText();
    // Unlike the timer's single entry, the whole list is built when the drop-down opens, with the
    // entry at the caret's line selected.
    const TEntryList list = MakeEntryList(text, TEditorLines(text).LineOf(start));
    FormulaInput->Items().Clear();
    for (const std::string &name : list.Names)
        FormulaInput->Items().Add(name);
    if (!list.Names.empty())
        FormulaInput->SetItemIndex(list.Selected);
}

void TEditForm::FormulaInputDropDown(TObject *) {
    FillEntryList();
}

void TEditForm::FormulaInputSelect(TObject *) {
    const int index = FormulaInput->ItemIndex();
    // A selection index below zero means nothing is selected, so there is nothing to jump to.
    if (index < 0)
        return;
    GoToEntry(FormulaInput->Items()[index]);
    if (Edit->CanFocus())
        Edit->SetFocus();
}

void TEditForm::NewEntryItemClick(TObject *) {
    TNewEntryOptions options;
    if (!EditorPrompts().AskNewEntry(FKind, options))
        return;
    InsertNewEntry(options);
}

void TEditForm::CompleteItemClick(TObject *) {
    CompleteTemplate();
}

void TEditForm::SnippetItemClick(TObject *Sender) {
    // The tag is the index CreateMenus gave; a tag outside FSnippets is ignored.
    const auto index = static_cast<std::size_t>(static_cast<TMenuItem *>(Sender)->Tag());
    if (index < FSnippets.size())
        InsertSnippet(FSnippets[index]);
}

void TEditForm::BlockItemClick(TObject *Sender) {
    RunBlockCommand(static_cast<TBlockCommand>(static_cast<TMenuItem *>(Sender)->Tag()));
}

void TEditForm::PrintItemClick(TObject *) {
    std::unique_ptr<TEditorPrintTarget> target = EditorPrompts().AskPrinter();
    if (target)
        PrintEditorText(*target, Caption(), FText->GetText(), TabSize());
}

void TEditForm::PrinterSetupItemClick(TObject *) {
    EditorPrompts().PrinterSetup();
}

void TEditForm::TakeSearchOptions(TAdvFindDialog &Dialog) {
    const TFindOptions options = Dialog.Options();
    SearchOptions.What = Dialog.FindText();
    SearchOptions.MatchCase = (options & FindOption(frMatchCase)) != 0;
    SearchOptions.WholeWord = (options & FindOption(frWholeWord)) != 0;
    SearchOptions.ReplaceBy = ReplaceDialog->ReplaceText();
    // The other dialog gets the same search text and Match case and Whole word settings, while its
    // other options stay as they were. Ticking Match case in Find therefore also ticks it in
    // Replace. ReplaceBy always comes from the Replace dialog.
    TAdvFindDialog &other =
        &Dialog == FindDialog ? static_cast<TAdvFindDialog &>(*ReplaceDialog) : *FindDialog;
    other.SetFindText(SearchOptions.What);
    const TFindOptions shared = FindOption(frMatchCase) | FindOption(frWholeWord);
    other.SetOptions(static_cast<TFindOptions>((other.Options() & ~shared) | (options & shared)));
}

void TEditForm::FindDialogFind(TObject *Sender) {
    TakeSearchOptions(*static_cast<TAdvFindDialog *>(Sender));
    FindNext();
}

void TEditForm::ReplaceDialogReplace(TObject *) {
    TakeSearchOptions(*ReplaceDialog);
    // The Replace All button sets frReplaceAll in the dialog's options; otherwise only the next
    // match is replaced.
    if (ReplaceDialog->Options() & FindOption(frReplaceAll))
        ReplaceAll();
    else
        Replace();
}

void TEditForm::FindItemClick(TObject *) {
    // A stored left of -1 means no position has been saved yet, and the dialog opens where it
    // places itself.
    if (const TEditorConfiguration *settings = EditorSettings(); settings && settings->FindLeft != -1)
        FindDialog->SetPosition({settings->FindLeft, settings->FindTop});
    FindDialog->Execute();
}

void TEditForm::ReplaceItemClick(TObject *) {
    if (const TEditorConfiguration *settings = EditorSettings(); settings && settings->ReplaceLeft != -1)
        ReplaceDialog->SetPosition({settings->ReplaceLeft, settings->ReplaceTop});
    ReplaceDialog->Execute();
}

void TEditForm::FindDialogClose(TObject *Sender) {
    TConfigManager *config = ConfigManager();
    if (!config || !config->Editor)
        return;
    // The closing dialog's position is saved for that dialog, and the next Find or Replace opens
    // it there.
    const TPoint position = static_cast<TAdvFindDialog *>(Sender)->Position();
    if (Sender == ReplaceDialog) {
        config->Editor->ReplaceLeft = position.X;
        config->Editor->ReplaceTop = position.Y;
    } else {
        config->Editor->FindLeft = position.X;
        config->Editor->FindTop = position.Y;
    }
}

void TEditForm::UpdatePasteItems() {
    // Paste is available only while a clipboard manager exists and reports a kind other than 0.
    const bool canPaste = ClipboardManager() && ClipboardManager()->GetKind() != 0;
    PasteItem->SetEnabled(canPaste);
    PopupPasteItem->SetEnabled(canPaste);
    if (ToolButtons.size() > 7)
        ToolButtons[7]->SetEnabled(canPaste);
}

void TEditForm::ClipboardChanged(TObject *) {
    UpdatePasteItems();
}

void TEditForm::ApplySettings() {
    UpdateTabStops();
    const TEditorConfiguration *settings = EditorSettings();
    if (!settings)
        return;
    // A font from the settings is used only when it has a name, and its size only when positive;
    // otherwise the constructor's font stays.
    if (!settings->Font.Name.empty()) {
        Edit->Font().SetName(settings->Font.Name);
        if (settings->Font.Size > 0)
            Edit->Font().SetSize(settings->Font.Size);
    }
    Edit->SetGutter(settings->Gutter ? 24 : 0);
}

void TEditForm::SettingsChanged(TObject *) {
    ApplySettings();
}

void TEditForm::HistoryChanged(TObject *) {
    if (FileHistoryManager())
        FileHistoryManager()->UpdateMenu(*FileMenu);
}

void TEditForm::NewGradientItemClick(TObject *) {
    RunNewGradientCommand();
}

void TEditForm::BrowseItemClick(TObject *) {
    RunBrowseCommand();
}

void TEditForm::NewFractalItemClick(TObject *) {
    NewFractalWindow();
}

void TEditForm::NewEditorItemClick(TObject *Sender) {
    NewEditorWindow(static_cast<TEditorKind>(static_cast<TMenuItem *>(Sender)->Tag()));
}

void TEditForm::DuplicateItemClick(TObject *) {
    // The history gets the new document before the window is made, so the constructor's
    // AttachWindow call comes after it.
    if (FileHistoryManager())
        FileHistoryManager()->DocumentCreated();
    auto *form = new TEditForm(Application);
    form->Assign(*this);
    form->Show();
}

void TEditForm::OpenItemClick(TObject *Sender) {
    if (MainForm)
        MainForm->OpenItemClick(Sender);
}

void TEditForm::CloseItemClick(TObject *) {
    Close();
}

void TEditForm::SaveItemClick(TObject *) {
    // Saves under the current name; an untitled window asks for one through WriteFile.
    Save(FFileName);
}

void TEditForm::SaveAsItemClick(TObject *) {
    // An empty name makes WriteFile ask, which gives Save As.
    Save("");
}

void TEditForm::SaveCopyItemClick(TObject *) {
    SaveCopy();
}

void TEditForm::ExitItemClick(TObject *Sender) {
    if (MainForm)
        MainForm->ExitItemClick(Sender);
}

void TEditForm::UndoItemClick(TObject *) {
    Edit->Undo();
    UpdateStatus();
}

void TEditForm::CutItemClick(TObject *) {
    // Copying does nothing when the selection is empty, and replacing the empty selection with ""
    // changes nothing either.
    CopyItemClick(nullptr);
    FText->ReplaceSelection("");
}

void TEditForm::CopyItemClick(TObject *) {
    // The clipboard gets the selection with its line breaks first normalized and then written as
    // CR LF.
    const std::string selected = Edit->GetSelText();
    if (selected.empty())
        return;
    // The clipboard holds line breaks as CR LF.
    if (ClipboardManager())
        ClipboardManager()->SetText(ToCrLf(NormalizeLineBreaks(selected)), 1);
}

void TEditForm::PasteItemClick(TObject *) {
    if (!ClipboardManager() || ClipboardManager()->GetKind() == 0)
        return;
    // The pasted text's line breaks are normalized before it replaces the selection.
    FText->ReplaceSelection(NormalizeLineBreaks(ClipboardManager()->GetText()));
}

void TEditForm::DeleteItemClick(TObject *) {
    FText->ReplaceSelection("");
}

void TEditForm::SelectAllItemClick(TObject *) {
    FText->SetSelection(0, static_cast<int>(FText->GetText().size()));
}

void TEditForm::TopicSearchItemClick(TObject *) {
    TopicSearch();
}

void TEditForm::HelpItemClick(TObject *) {
    ShowHelp();
}

void TEditForm::FindFormulasItemClick(TObject *) {
    FindFormulas();
}

void TEditForm::FindFormulas() {
    // The dialog is opened once, through the hook, and is shown again on later calls. Without an
    // Open hook nothing happens.
    if (!FFindEntriesForm && FindFormulasHooks.Open)
        FFindEntriesForm = FindFormulasHooks.Open(*this);
    if (FFindEntriesForm)
        FFindEntriesForm->Show();
}

void TEditForm::EditDropFiles(TObject *, const std::vector<std::string> &FileNames) {
    // Only the first file counts, and only one whose entries the editor knows (a parameter,
    // gradient, transformation, formula or coloring file); folders and other files are ignored.
    if (FileNames.empty() || DirectoryExists(FileNames.front()) ||
        !KindHasEntries(EditorKindOfFile(FileNames.front())))
        return;
    DropFileReported(FileNames.front(), "");
}

void TEditForm::DropFileReported(const std::string &AFileName, const std::string &EntryName) {
    // The top of a window message: a file that cannot be read is reported here.
    try {
        DropFile(AFileName, EntryName);
    } catch (const std::exception &error) {
        EditorPrompts().Inform(error.what(), true);
    }
}

namespace {

// A browser drag the text takes: parameter sets, gradients, transformations, fractal formulas
// or colorings. Entries of a fractal file are refused: that file is no text.
bool ReadEditorDrop(TObject *Source, TBrowserDrop &Drop) {
    // Only drops of kinds 2 to 6 pass, and a first file with a fractal file's extension is
    // refused.
    return ReadBrowserDrop(Source, Drop) && Drop.Kind >= 2 && Drop.Kind <= 6 &&
           !SameText(ExtractFileExt(Drop.FirstFile()), ".ofr");
}

} // namespace

void TEditForm::EditDragOver(TObject *, TObject *Source, int, int, TDragState, bool &Accept) {
    TBrowserDrop drop;
    // The drag's data is read again for every drag-over message, and only a drop that
    // ReadEditorDrop accepts is allowed.
    Accept = ReadEditorDrop(Source, drop);
}

void TEditForm::EditDragDrop(TObject *, TObject *Source, int, int) {
    TBrowserDrop drop;
    if (ReadEditorDrop(Source, drop))
        DropFileReported(drop.FirstFile(), drop.FirstEntry());
}

void TEditForm::DropFile(const std::string &AFileName, const std::string &EntryName) {
    // A file that another editor shows is not opened twice: the user is told and nothing changes.
    // When this window already holds the file, only the jump to the entry is done.
    TEditForm *holder = FindEditorWindow(AFileName);
    if (holder && holder != this) {
        EditorPrompts().Inform("This document is already open:\r" + AFileName + ".", true);
        return;
    }
    if (!holder) {
        // The dropped file takes the place of this window's document, which is not lost
        // unasked: a changed text gets the close question, and Cancel keeps everything.
        if (!QuerySaveChanges())
            return;
        // The old document's history item is closed before the new file is loaded into the same
        // window. The new file then becomes the top item and takes this window.
        if (FileHistoryManager())
            FileHistoryManager()->DocumentClosed(this, -1);
        LoadFromFile(AFileName);
        if (FileHistoryManager()) {
            FileHistoryManager()->DocumentOpened(AFileName, "");
            FileHistoryManager()->AttachWindow(this);
        }
        // A whole-file drop puts the caret at the start; with an entry, GoToEntry places it
        // instead.
        if (EntryName.empty())
            FText->SetSelection(0, 0);
    }
    if (!EntryName.empty())
        GoToEntry(EntryName);
}

// ---------------------------------------------------------------------------------------------
// Opening editors

TEditForm *NewEditorWindow(TEditorKind Kind) {
    // The history gets a new item before the window is made, so the constructor's AttachWindow
    // call comes after it.
    if (FileHistoryManager())
        FileHistoryManager()->DocumentCreated();
    auto *form = new TEditForm(Application);
    form->SetKind(Kind);
    if (MainForm)
        MainForm->Show();
    form->Show();
    return form;
}

TEditForm *FindEditorWindow(const std::string &FileName) {
    // The first editor window whose name matches, ignoring letter case.
    for (int i = 0; i < Screen->FormCount(); ++i)
        if (auto *form = dynamic_cast<TEditForm *>(Screen->Forms(i)))
            if (SameText(form->FileName(), FileName))
                return form;
    return nullptr;
}

TEditForm *OpenEditorWindow(const std::string &FileName) {
    TEditForm *form = FindEditorWindow(FileName);
    // An open window is only brought forward and is not read again. Only a new window records the
    // file in the history, before its constructor's AttachWindow call.
    if (!form) {
        if (FileHistoryManager())
            FileHistoryManager()->DocumentOpened(FileName, "");
        form = new TEditForm(Application);
        try {
            form->LoadFromFile(FileName);
        } catch (...) {
            // The window keeps the name it took; the error is the caller's to show.
            form->Show();
            throw;
        }
    }
    // The main window comes to the foreground, and the editor is restored from minimized, shown
    // and given focus when it can take it.
    if (MainForm)
        SetForegroundWindow(MainForm->Handle());
    if (form->Minimized())
        form->Restore();
    form->Show();
    if (form->Edit->CanFocus())
        form->Edit->SetFocus();
    return form;
}

TEditForm *OpenEditorWindowAskRevert(const std::string &FileName) {
    // The file is reloaded from disk only when the user agrees. A failed reload throws before the
    // window is brought forward, and OpenEditorWindow then shows the existing window without
    // reading the file again.
    if (TEditForm *form = FindEditorWindow(FileName))
        if (EditorPrompts().Confirm("This document is already open: \r" + FileName + "\r\r" +
                                    "Do you want to revert to the previously saved version?"))
            form->LoadFromFile(FileName);
    return OpenEditorWindow(FileName);
}
