// The browser window: a folder tree on the left, the list of a folder's files or of a file's
// entries on the right, the selected entry's text below and its preview beside it. Opening a row
// goes into a folder or file, or opens the entry in its window.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "BrowseItems.h"
#include "ExtCtrls.h"
#include "FormDocument.h"
#include "FracPreview.h"
#include "GenModules.h"

class TButton;
class TCheckBox;
class TComboBox;
class TEdit;
class TFileManager;
class TFindEntriesForm;
class TMainMenu;
class TMemo;
class TMenuItem;
class TPopupMenu;
class TSpeedButton;
class TStrings;
class TPanel;
class TPostedCalls;
class TTimer;
class TTreeView;
class TTreeNode;
class TListView;
class TListItem;
class TBrowseDragObject;
class TDragObject;
class TDragListView;
class TDragTreeView;
struct TPasteSource;

// The preview control: draws the preview image centred, over the button face.
class TBrowsePreview : public TCustomControl {
public:
    DECLARE_CLASS_NAME(TBrowsePreview)
    explicit TBrowsePreview(TComponent *AOwner) : TCustomControl(AOwner) {}
    // Copies the picture shown; an empty bitmap shows nothing.
    void SetPicture(const TPreviewBitmap &Bitmap);
    const TPreviewBitmap &Picture() const { return FPicture; }
    std::string Caption;

protected:
    void PaintWindow(HDC DC) override;

private:
    TPreviewBitmap FPicture;
};

// Modes of the browser window.
constexpr std::uint8_t bmNormal = 0; // a document window of the main window
constexpr std::uint8_t bmSelect = 1; // a modal dialog that picks one entry
constexpr std::uint8_t bmSave = 2;   // a modal dialog that asks where to save an entry

class TBrowseForm : public TDocumentForm, public TPreviewTarget {
public:
    DECLARE_CLASS_NAME(TBrowseForm)
    // A normal-mode window of the main window.
    explicit TBrowseForm(TComponent *AOwner);
    // The modal modes, for entries of Kind, starting at StartFile (the kind's default folder
    // when empty or missing).
    static std::unique_ptr<TBrowseForm> CreateSelect(TComponent *AOwner, std::uint8_t Kind,
                                                     const std::string &StartFile);
    static std::unique_ptr<TBrowseForm> CreateSave(TComponent *AOwner, std::uint8_t Kind,
                                                   const std::string &StartFile);
    ~TBrowseForm() override;

    TWinControl *GetToolBar() override { return ToolBar; }
    void UpdateStatusBar() override;
    void ShowHelp() override;

    // Kind 0 to 8; the list and the tree show the files of that kind.
    void SetFileKind(std::uint8_t Kind);
    // The tree shows only the library, the default folder of the kind (not with all kinds: on
    // then takes the kind of the shown file); a place outside the library switches it off.
    void SetLibraryOnly(bool On);
    bool LibraryOnly() const { return FLibraryOnly; }
    // Goes to a folder or file ("My Computer" for the drives); EBrowseException with the
    // "Cannot find..." message when it does not exist.
    void SetLocation(const std::string &Text);
    // Selects the row of that entry name (letter case ignored), when the list shows entries.
    void SelectEntry(const std::string &EntryName);
    // Open on the selected rows: into a folder or file, or the entries into their windows; in
    // the modal modes it picks the entry or checks the save target and closes with OK.
    void OpenSelection();
    // The list's style: 0 large icons, 1 small icons, 2 list, 3 details.
    void SetViewStyle(std::uint8_t Style);
    void SetTitle(const std::string &Text);
    // A modal window's placement, its own values under "ModalBrowseForm" and its columns, stored
    // once it closed.
    void StoreModalSettings();

    // Cut and Copy of the focused tree node or of the list's selection.
    void CopyToClipboard(bool Cut);
    // Pastes the clipboard's files or entries into the place the focus points at.
    void Paste();
    // Deletes the focused tree node or the list's selected rows, once the user confirmed.
    void DeleteSelection();
    // Starts renaming the focused node or the selected row in place.
    void StartRename();
    // A new folder, or a new empty file of the template ("New Parameter File.opr", ...), in the
    // shown folder; its row is selected.
    void NewFolder();
    void NewFile(const std::string &Template);
    // Whether the selection may be changed (cut, deleted, renamed) or copied, and whether the
    // clipboard may be pasted here; DropTarget holds where a paste would go.
    void CheckPaste(bool &MayModify, bool &MayCopy, bool &MayPaste);
    // Enables Cut, Copy, Paste, Delete and Rename by the rules above.
    void UpdateCommands();
    // Whether Source may be pasted or dropped into the list; Row is the row under the mouse (-1:
    // none) and comes back as the row it goes to (-1: the content itself); Target is where it goes.
    bool CanPasteToList(const TPasteSource &Source, std::string &Target, int &Row);
    // Whether Source may be pasted or dropped onto the tree's Node; Target is the node's path.
    bool CanPasteToNode(const TPasteSource &Source, TTreeNode *Node, std::string &Target);
    // Drops what a browser drag carries into Target: copied when Copy (or when the drag may only
    // copy), moved otherwise.
    void Drop(const TBrowseDragObject &Object, const std::string &Target, bool Copy);
    // Panel texts: " %d item(s) selected" / " %d item(s)", and the size of a folder's rows.
    void UpdateStatus();
    // Shows this window's find-entries dialog, made on first use for the shown kind and for the
    // folder or file of Node (the shown location when nil).
    void FindEntries(TTreeNode *Node = nullptr);
    // The dialog FindEntries made, until it is destroyed.
    TFindEntriesForm *FindEntriesForm() const { return FFindEntriesForm; }

    std::uint8_t FileKind() const { return FFileKind; }
    const std::string &Location() const { return FLocation; }
    // The indent in pixels of the location box's item Index (its icon and text move right by it).
    int LocationIndent(int Index) const;
    std::uint8_t Content() const { return FContent; }
    const std::string &CurrentFile() const { return FCurrentFile; }
    const std::string &SelectedEntry() const { return FSelectedEntry; }
    const std::string &SelectedFile() const { return FSelectedFile; }
    const std::string &Title() const { return FTitle; }
    std::uint8_t Mode() const { return FMode; }
    std::uint8_t ViewStyle() const { return FViewStyle; }
    bool SaveFormulas() const { return FSaveFormulas; }
    bool SaveColor() const { return FSaveColor; }
    bool SaveOpacity() const { return FSaveOpacity; }
    TVirtualListItems &Items() { return *FItems; }

    TPanel *ToolBar = nullptr;
    TPanel *LocationPanel = nullptr;
    TComboBox *LocationInput = nullptr;
    TTreeView *Tree = nullptr;
    TListView *List = nullptr;
    TMemo *Memo = nullptr;
    TBrowsePreview *Display = nullptr;
    TPanel *BottomPanel = nullptr;
    TMainMenu *MainMenu = nullptr;
    TMenuItem *FileMenu = nullptr, *EditMenu = nullptr, *ViewMenu = nullptr;
    TMenuItem *CutItem = nullptr, *CopyItem = nullptr, *PasteItem = nullptr, *DeleteItem = nullptr,
              *RenameItem = nullptr, *FindEntriesItem = nullptr;
    TMenuItem *FileTypeItems[7] = {};
    TMenuItem *ViewStyleItems[4] = {};
    TMenuItem *LibraryOnlyItem = nullptr;
    TSpeedButton *LibraryOnlyButton = nullptr;
    TPopupMenu *PopupMenu = nullptr;
    TMenuItem *PopupCutItem = nullptr, *PopupCopyItem = nullptr, *PopupPasteItem = nullptr,
              *PopupDeleteItem = nullptr, *PopupRenameItem = nullptr;
    TComboBox *FileTypeInput = nullptr;
    // Tool buttons that follow the enabling rules: Cut, Copy, Paste, Delete, Up.
    TSpeedButton *CutButton = nullptr, *CopyButton = nullptr, *PasteButton = nullptr, *DeleteButton = nullptr,
                 *UpButton = nullptr;
    // The modal modes' location bar: its row of tool buttons holds these and the ones above.
    TSpeedButton *FindEntriesButton = nullptr;
    // The modal modes' panel: Open or Save and Cancel, and in save mode the title and file name.
    TPanel *ModalPanel = nullptr;
    TButton *OKButton = nullptr, *CancelButton = nullptr;
    TEdit *TitleInput = nullptr, *FileNameInput = nullptr;
    TCheckBox *SaveFormulasBox = nullptr, *SaveColorBox = nullptr, *SaveOpacityBox = nullptr;

    // TPreviewTarget, called on the preview thread.
    void PreviewSized(std::int32_t Width, std::int32_t Height) override;
    void PreviewCaption(const std::string &Caption) override;
    void PreviewHint(const std::string &Hint) override;
    void PreviewRepaint() override;

private:
    TBrowseForm(TComponent *AOwner, std::uint8_t Mode, std::uint8_t Kind, const std::string &StartFile);
    void CreateControls();
    void CreateMenus();
    void CreateToolBar();
    // The modal modes' tool buttons at the right of the location bar; the left of the row.
    int CreateLocationButtons();
    // The tool buttons of the tool bar and of the modal location bar.
    enum TBarButton : int {
        bbNew,
        bbOpen,
        bbBrowse,
        bbCut,
        bbCopy,
        bbPaste,
        bbDelete,
        bbUp,
        bbLibraryOnly,
        bbFindEntries,
        bbHelp
    };
    struct TBarButtonInfo {
        const char *Caption, *Hint;
        TNotifyEvent Click;
        TSpeedButton **Button;
    };
    TBarButtonInfo BarButtonInfo(TBarButton Which);
    // Adds the buttons to Bar from Left on; the right edge of the last.
    int AddBarButtons(TWinControl &Bar, std::initializer_list<TBarButton> Buttons, int Left,
                      TAnchors Anchors);
    void HelpClick(TObject *Sender);
    void CreateModalPanel();
    void ApplySettings();
    // The modal modes' own values and placement under "ModalBrowseForm".
    void LoadModalSettings();
    // The menu's and the box's kind, the modal caption and the save mode's check boxes.
    void ShowFileKind();
    void StoreSettings();
    void FormClose(TObject *Sender, TCloseAction &Action);
    void FormShortCut(WORD Key, TShiftState Shift, bool &Handled);
    void ClipboardChanged(TObject *Sender);
    void FileChanged(TFileManager *Sender, TStrings *ChangedFiles);
    // Menu and button commands.
    void NewFractalClick(TObject *Sender);
    void OpenClick(TObject *Sender);
    void BrowseClick(TObject *Sender);
    void CloseClick(TObject *Sender);
    void ExitClick(TObject *Sender);
    void CutClick(TObject *Sender);
    void CopyClick(TObject *Sender);
    void PasteClick(TObject *Sender);
    void DeleteClick(TObject *Sender);
    void RenameClick(TObject *Sender);
    void SelectAllClick(TObject *Sender);
    void InvertSelectionClick(TObject *Sender);
    void FindEntriesClick(TObject *Sender);
    // The dialog's choice: its kind when a single kind is shown, then its file and entry.
    void FindEntrySelected();
    void FileTypeClick(TObject *Sender);
    void ViewStyleClick(TObject *Sender);
    void RefreshClick(TObject *Sender);
    void UpClick(TObject *Sender);
    void NewFolderClick(TObject *Sender);
    void NewFileClick(TObject *Sender);
    void PopupMenuPopup(TObject *Sender);
    void FileTypeInputChange(TObject *Sender);
    void OKClick(TObject *Sender);
    void FileInputChange(TObject *Sender);
    void ListEditing(TObject *Sender, TListItem *Item, bool &AllowEdit);
    void ListEdited(TObject *Sender, TListItem *Item, std::string &S);
    void TreeEditing(TObject *Sender, TTreeNode *Node, bool &AllowEdit);
    void TreeEdited(TObject *Sender, TTreeNode *Node, std::string &S);
    // Files and folders may be renamed in the tree; drives and the top node may not.
    bool MayRenameNode(TTreeNode *Node) const;
    void TreeEnter(TObject *Sender);

    // The list's selected rows, in list order.
    std::vector<int> SelectedRows();
    bool TreeFocused();
    // The check of the save mode: the file name, the title and a clash by title; true when the
    // dialog may close with OK.
    bool ValidateSave();
    // The tree node and list again after files changed, the selection kept by caption.
    void Refresh();
    // Selects row Index (clamped to the rows) once the messages of the change are handled.
    void SelectRowLater(int Index);
    void SelectCaption(const std::string &Caption);
    void PasteEntriesInto(const std::string &TargetFile, std::uint8_t EntryKind);

    void ListData(TObject *Sender, TListItem *Item);
    void ListChange(TObject *Sender);
    void ListTimerTimer(TObject *Sender);
    void ListDblClick(TObject *Sender);
    void ListKeyDown(TObject *Sender, WORD &Key, TShiftState Shift);
    // Rows dragged out of the list carry a TBrowseDragObject, kept until the drag ends.
    void ListStartDrag(TObject *Sender, TDragObject *&DragObject);
    void ListEndDrag(TObject *Sender, TObject *Target, int X, int Y);
    // Files and folders of the tree are dragged as the list's rows are.
    void TreeStartDrag(TObject *Sender, TDragObject *&DragObject);
    // Browser drags over the list or the tree: accepted where the paste checks allow, the row or
    // node they would go to highlighted, and the view scrolled near its top or bottom edge.
    void ListDragOver(TObject *Sender, TObject *Source, int X, int Y, TDragState State, bool &Accept);
    void ListDragDrop(TObject *Sender, TObject *Source, int X, int Y);
    void TreeDragOver(TObject *Sender, TObject *Source, int X, int Y, TDragState State, bool &Accept);
    void TreeDragDrop(TObject *Sender, TObject *Source, int X, int Y);
    void ScrollTimerTimer(TObject *Sender);
    // A drag over View (the list or the tree): false, with the drop feedback ended, when it left or
    // is no browser drag; entering starts the scroll timer for the view. Paste: what it brings.
    bool DropOver(TControl *View, TObject *Source, TDragState State, TPasteSource &Paste);
    // The drop highlight and the scroll timer end.
    void EndDropFeedback();
    TDragListView &DragList();
    TDragTreeView &DragTree();
    void TreeChange(TObject *Sender, TTreeNode *Node);
    void TreeExpanding(TObject *Sender, TTreeNode *Node, bool &AllowExpansion);
    void LocationKeyDown(TObject *Sender, WORD &Key, TShiftState Shift);
    // An item chosen in the drop-down list is gone to when the list closes.
    void LocationDropDown(TObject *Sender);
    void LocationSelect(TObject *Sender);
    void LocationCloseUp(TObject *Sender);
    void LocationDrawItem(TWinControl *Control, int Index, RECT Rect, TOwnerDrawState State);
    // The location box's items for the shown node: the top node, the drives and the shown node's
    // chain below its drive (or the library and the chain); each item carries its node. Selects
    // the shown node's item and takes its text as the location.
    void FillLocationBox();
    // Whether the location box (or its edit field) has the focus.
    bool LocationFocused() const;
    // Enter in the location box: goes to the typed place; a place that does not exist is
    // reported to the user.
    void GoToTypedLocation();
    // SetLocation, a place that does not exist reported to the user.
    void GoToLocation(const std::string &Text);

    void BuildTree();
    // Library Only on for a kind with a library folder.
    bool ShowsLibrary() const;
    // The menu item's check and the button's state.
    void ShowLibraryOnly();
    void LibraryOnlyClick(TObject *Sender);
    // Rebuilds the tree and goes back to the shown place, or to the library when Library Only
    // leaves it outside.
    void GoToCurrentFolder();
    // SetLocation's walk down the tree.
    void WalkTo(const std::string &Text);
    // The node's full path, kept as its data (drives "X:\", "My Computer" for the top node).
    std::string NodePath(TTreeNode *Node) const;
    TTreeNode *AddNode(TTreeNode *Parent, const std::string &Text, const std::string &Path, int Icon);
    TTreeNode *InsertNode(TTreeNode *Parent, int Index, const std::string &Text, const std::string &Path,
                          int Icon);
    // The child without path that gives a folder not read yet its expand button.
    void AddPlaceholder(TTreeNode *Node);
    // Deletes the node with its children and their paths; the shown node is forgotten with it.
    void DeleteNode(TTreeNode *Node);
    void ClearTree();
    // Merges the folder's sub-folders and files of the kind into the node's children: gone ones
    // are deleted, new ones inserted in order, opened ones read again, unread folders get the
    // placeholder.
    void FillFolderNode(TTreeNode *Node);
    // The child of that name (letter case ignored), or nil.
    TTreeNode *FindChild(TTreeNode *Node, const std::string &Name);
    void ShowNode(TTreeNode *Node);
    void FillList(TTreeNode *Node);
    void SetContent(std::uint8_t Content);
    // The widths and sort of the shown content, for this mode.
    void StoreColumns();
    // The stored widths (Widths holds the defaults) and sort of the shown content.
    void LoadColumns(std::vector<int> &Widths);
    void ShowSelection();
    void ShowEntry(const std::string &FileName, const std::string &EntryName, std::uint8_t Kind);
    void ShowNothing();

    std::uint8_t FMode = bmNormal;
    std::uint8_t FViewStyle = 3;
    std::string FTitle;
    bool FSaveFormulas = false;
    bool FSaveColor = true;
    bool FSaveOpacity = true;
    bool FLoading = false;
    std::string FDropTarget;
    // The list row shown as drop target; -1 none.
    int FDropRow = -1;
    TTimer *FScrollTimer = nullptr;
    // The list or the tree a drag is over, for the scroll timer.
    TControl *FScrollControl = nullptr;
    // The clipboard's files, as the last clipboard change left them.
    bool FClipCut = false;
    std::string FClipContainer;
    std::vector<std::string> FClipItems;
    std::uint8_t FFileKind = 0;
    std::string FLocation = ":";
    std::uint8_t FContent = bcNothing;
    std::string FCurrentFile;
    std::string FSelectedFile;
    std::string FSelectedEntry;
    std::uint8_t FEntryKind = 0;
    int FSortColumn = 0;
    // Columns of the shown content (the view may hold more, emptied).
    int FColumnCount = 0;
    bool FSortAscending = true;
    std::unique_ptr<TVirtualListItems> FItems;
    std::vector<std::unique_ptr<std::string>> FNodePaths;
    TTreeNode *FComputerNode = nullptr;
    bool FLibraryOnly = false;
    std::string FLibraryFolder;
    TTreeNode *FLibraryNode = nullptr;
    TTreeNode *FShownNode = nullptr;
    bool FWalking = false;
    // Set until the constructor ends: a place not found then moves no focus.
    bool FCreating = true;
    // The location box's item indents, in item order.
    std::vector<int> FLocationIndents;
    // An item was chosen in the open drop-down list.
    bool FLocationChosen = false;
    TTimer *FListTimer = nullptr;
    std::unique_ptr<TPostedCalls> FPosted;
    std::unique_ptr<TPreviewThread> FPreviewThread;
    std::unique_ptr<TBrowseDragObject> FDragObject;
    TFindEntriesForm *FFindEntriesForm = nullptr;
};

// The default folder of a browser kind (the folder settings), with a trailing backslash; empty
// when none is set.
std::string BrowseDefaultFolder(std::uint8_t Kind);

// The modal browser picking an entry of Kind; FileName and EntryName start it and receive the
// choice. Replacing changes the caption to ask for a replacement of that entry.
bool BrowseSelectEntry(std::uint8_t Kind, std::string &FileName, std::string &EntryName, bool Replacing);
// The modal browser asking where to save a parameter set or a gradient.
bool BrowseSaveParameters(std::string &FileName, std::string &EntryName, std::string &Title,
                          bool &SaveFormulas);
bool BrowseSaveGradient(std::string &FileName, std::string &EntryName, std::string &Title, bool &SaveColor,
                        bool &SaveOpacity);

// A new browser window of the main window, shown.
TBrowseForm *OpenBrowser();
// OpenBrowser, then the kind, the location and the entry.
TBrowseForm *OpenBrowserAt(std::uint8_t Kind, const std::string &FileName, const std::string &EntryName);

// The browser's module: hands the open dispatcher its browser opener.
void InitializeFormBrowse();
void FinalizeFormBrowse();
