/*
 * Runs the file and library browser: a tree of drives, folders and entry files on the left, a
 * virtual list of the shown node's rows on the right, and the selected entry's text and preview
 * below. A location string goes through WalkTo, which walks and lazily fills tree nodes, then
 * ShowNode, which fills FItems for the list's OnData callback. List selection settles through a
 * 250 ms timer into ShowSelection and ShowEntry, which feed the preview thread; the thread answers
 * through FPosted on the window's side. Each node's Data points at a path string owned by
 * FNodePaths, and FWalking keeps TreeChange quiet while nodes change in code. InitializeFormBrowse
 * installs the hooks other windows call, and FinalizeFormBrowse clears them in reverse order.
 */
#include "FormBrowse.h"

#include <windows.h>

#include <algorithm>

#include "BrowseDrag.h"
#include "BrowseDrop.h"
#include "BrowseFiles.h"
#include "BrowseLibrary.h"
#include "ComCtrls.h"
#include "CompEntries.h"
#include "CompFileManager.h"
#include "ExtCtrls.h"
#include "FileHistory.h"
#include "FormFindEntries.h"
#include "FormFractal.h"
#include "FormFractalStartup.h"
#include "FormMain.h"
#include "FormRenderTool.h"
#include "FracClipboard.h"
#include "FracReaderForms.h"
#include "FracFiles.h"
#include "FracGradient.h"
#include "GenSetup.h"
#include "GenUtils.h"
#include "ListViewDrag.h"
#include "PostedCalls.h"
#include "StdCtrls.h"
#include "TreeViewDrag.h"

namespace {

// Used as the computer node's text, as its path, and as a location string that WalkTo treats as
// the top of the whole tree.
constexpr const char *ComputerText = "My Computer";

// The entry as its file holds it: name, the header's text in parentheses, the body in braces.
std::string EntryFileText(TEntryData &Entry) {
    std::string text = Entry.Name();
    if (!Entry.Title().empty())
        text += "(" + Entry.Title() + ")";
    return text + " {\r\n" + Entry.GetText() + "}";
}

// The configured preview size is raised to at least 1 pixel. Without a config manager or a browser
// section, the size is 120 wide by 90 high.
int PreviewSide(bool Width) {
    const TConfigManager *config = ConfigManager();
    if (!config || !config->Browser)
        return Width ? 120 : 90;
    return std::max(1, Width ? config->Browser->PreviewWidth : config->Browser->PreviewHeight);
}

// Fits OpenBrowserAt to the dispatcher's int kind by narrowing it to a byte. The window that
// OpenBrowserAt returns is not passed on.
void OpenBrowserFromDispatcher(int Kind, const std::string &FileName, const std::string &Entry) {
    OpenBrowserAt(static_cast<std::uint8_t>(Kind), FileName, Entry);
}

// The fractal window saves parameter sets where the save-mode browser says.
bool AskParameterSave(TParameterSaveChoice &Choice) {
    return BrowseSaveParameters(Choice.FileName, Choice.Entry, Choice.Title, Choice.SaveFormulas);
}

// Runs the select-mode browser for the given kind and fills the file and entry names when the user
// accepts.
bool PickEntry(int Kind, std::string &FileName, std::string &EntryName) {
    return BrowseSelectEntry(static_cast<std::uint8_t>(Kind), FileName, EntryName, false);
}

} // namespace

// Each setter hands one of this file's functions to code elsewhere, so those callers reach the
// browser without depending on this file.
void InitializeFormBrowse() {
    SetBrowserOpener(OpenBrowserFromDispatcher);
    SetBrowseCommand([] { OpenBrowser(); });
    SetSaveParametersDialog(AskParameterSave);
    SetFormulaEntryPicker(PickEntry);
    SetStartupEntryPicker(PickEntry);
    // The render queue's "Add Parameter Set" picks parameter sets (kind 2).
    SetRenderEntryPicker(
        [](std::string &FileName, std::string &EntryName) { return PickEntry(2, FileName, EntryName); });
    // Done last, after every hook is in place.
    InstallBrowseDropReaders();
}

// Undoes InitializeFormBrowse in reverse order. Each hook is set to nullptr, so no caller can
// reach this file's functions afterwards.
void FinalizeFormBrowse() {
    RemoveBrowseDropReaders();
    SetRenderEntryPicker(nullptr);
    SetStartupEntryPicker(nullptr);
    SetFormulaEntryPicker(nullptr);
    SetSaveParametersDialog(nullptr);
    SetBrowseCommand(nullptr);
    SetBrowserOpener(nullptr);
}

// =============================================================================================
// TBrowsePreview

void TBrowsePreview::SetPicture(const TPreviewBitmap &Bitmap) {
    // Invalidate schedules a repaint, and PaintWindow then draws the new picture.
    FPicture = Bitmap;
    Invalidate();
}

// Fills the client area with the button-face colour, draws the picture centred as a 32-bit
// top-down bitmap, then draws the caption over it. The size check skips drawing when the pixel
// buffer holds fewer than Width*Height values; a 120×90 picture needs 10800. Example: a client 136
// wide with a 120-wide picture gives x = 8. A picture larger than the client is clamped to x = 0
// and cut off on the right.
void TBrowsePreview::PaintWindow(HDC DC) {
    RECT client{};
    GetClientRect(Handle(), &client);
    FillRect(DC, &client, GetSysColorBrush(COLOR_BTNFACE));
    if (FPicture.Width > 0 && FPicture.Height > 0 &&
        FPicture.Pixels.size() >= std::size_t(FPicture.Width) * FPicture.Height) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = FPicture.Width;
        info.bmiHeader.biHeight = -FPicture.Height; // rows from the top
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        const int x = std::max(0, (int(client.right) - FPicture.Width) / 2);
        const int y = std::max(0, (int(client.bottom) - FPicture.Height) / 2);
        SetDIBitsToDevice(DC, x, y, DWORD(FPicture.Width), DWORD(FPicture.Height), 0, 0, 0,
                          UINT(FPicture.Height), FPicture.Pixels.data(), &info, DIB_RGB_COLORS);
    }
    // The caption is drawn on a transparent background, so the picture stays visible behind the
    // text.
    if (!Caption.empty()) {
        SetBkMode(DC, TRANSPARENT);
        DrawTextA(DC, Caption.c_str(), int(Caption.size()), &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
}

// =============================================================================================
// TBrowseForm

TBrowseForm::TBrowseForm(TComponent *AOwner) : TBrowseForm(AOwner, bmNormal, bkAll, std::string()) {}

// Only normal mode passes true to the document-form base. The modal select and save modes get a
// centred, sizeable window of their own. Controls and menus must exist before SetViewStyle and
// ShowFileKind touch them. Only normal mode builds the toolbar, and only modal modes build the
// bottom panel.
TBrowseForm::TBrowseForm(TComponent *AOwner, std::uint8_t Mode, std::uint8_t Kind,
                         const std::string &StartFile)
    : TDocumentForm(AOwner, Mode == bmNormal), FMode(Mode), FItems(std::make_unique<TVirtualListItems>()),
      FPosted(std::make_unique<TPostedCalls>()) {
    SetCaption("Browsing");
    if (FMode == bmNormal) {
        SetBounds(40, 40, 620, 520);
    } else {
        SetName("ModalBrowseForm");
        SetBorderStyle(bsSizeable);
        SetPosition(poScreenCenter);
        SetClientSize(525, 520);
    }
    CreateControls();
    CreateMenus();
    SetViewStyle(FViewStyle);
    if (FMode == bmNormal) {
        CreateToolBar();
        ApplySettings();
    } else {
        CreateModalPanel();
        // A kind above bkInsideColoring is clamped to bkInsideColoring before the kind's library
        // folder is looked up.
        FFileKind = std::min<std::uint8_t>(Kind, bkInsideColoring);
        FLibraryFolder = BrowseDefaultFolder(FFileKind);
        LoadModalSettings();
    }
    ShowFileKind();
    OnClose = MakeEvent<&TBrowseForm::FormClose>(this);
    OnShortCut = MakeEvent<&TBrowseForm::FormShortCut>(this);

    // Rows sort by the current content, sort column and direction. The last argument is true only
    // for parameter content in a file whose extension is not ".ofr".
    FItems->OnCompare = [this](const TVirtualListItem &A, const TVirtualListItem &B) {
        return CompareRows(A, B, FContent, FSortColumn, FSortAscending,
                           FContent == bcParameters && !SameText(ExtractFileExt(FCurrentFile), ".ofr"));
    };
    // Created before any SetLocation call, because ShowNode leads through ShowSelection to
    // ShowNothing or ShowEntry, and both use FPreviewThread.
    FPreviewThread = TPreviewThread::Create(*this, PreviewManager(), PreviewSide(true), PreviewSide(false));
    if (ClipboardManager())
        ClipboardManager()->AddHandler(MakeNotifyEvent<&TBrowseForm::ClipboardChanged>(this));
    if (FileManager())
        FileManager()->Subscribe(MakeEvent<&TBrowseForm::FileChanged>(this));
    BuildTree();
    if (FMode != bmNormal) {
        // The start file, or the kind's folder when it is missing.
        bool shown = false;
        // Tries the start file first, then the kind's default folder; a failed place raises
        // EBrowseException and the next one is tried. The trailing backslash is removed only when
        // at least 3 characters remain: "D:\Fractals\" becomes "D:\Fractals", but "C:\" stays as
        // it is, because "C:" would be only 2. FCreating is still true here, so a failure does not
        // move the focus.
        for (const std::string &place : {StartFile, BrowseDefaultFolder(FFileKind)}) {
            if (shown || place.empty())
                continue;
            try {
                SetLocation(RemoveTrailingBackslash(place).size() >= 3 ? RemoveTrailingBackslash(place)
                                                                       : place);
                shown = true;
            } catch (const EBrowseException &) {
            }
        }
        // When neither place can be walked to, the whole computer is shown.
        if (!shown)
            SetLocation(ComputerText);
        if (FileNameInput && !StartFile.empty())
            FileNameInput->SetText(StartFile);
    }
    // Brings the clipboard-dependent state up to date once. FCreating is cleared last, so
    // SetLocation starts moving the focus on errors only after construction.
    ClipboardChanged(this);
    FCreating = false;
}

// Returns a select-mode form owned by the caller.
std::unique_ptr<TBrowseForm> TBrowseForm::CreateSelect(TComponent *AOwner, std::uint8_t Kind,
                                                       const std::string &StartFile) {
    return std::unique_ptr<TBrowseForm>(new TBrowseForm(AOwner, bmSelect, Kind, StartFile));
}

// Returns a save-mode form owned by the caller.
std::unique_ptr<TBrowseForm> TBrowseForm::CreateSave(TComponent *AOwner, std::uint8_t Kind,
                                                     const std::string &StartFile) {
    return std::unique_ptr<TBrowseForm>(new TBrowseForm(AOwner, bmSave, Kind, StartFile));
}

// Lays out a hidden toolbar panel, a location row at the top, and a bottom panel holding the
// preview on the right and a read-only memo. The tree sits on the left with a splitter, and the
// list fills the rest.
void TBrowseForm::CreateControls() {
    ToolBar = new TPanel(this);
    ToolBar->SetParent(this);
    ToolBar->SetVisible(false);

    LocationPanel = new TPanel(this);
    LocationPanel->SetParent(this);
    LocationPanel->SetAlign(alTop);
    LocationPanel->SetHeight(28);
    auto *label = new TLabel(this);
    label->SetParent(LocationPanel);
    label->SetBounds(6, 7, 56, 16);
    label->SetCaption("&Location:");
    LocationInput = new TComboBox(this);
    LocationInput->SetParent(LocationPanel);
    LocationInput->SetBounds(64, 3, 440, 22);
    // In modal modes the location box ends 4 pixels before the left edge returned by
    // CreateLocationButtons and is at least 60 wide. Example: an edge of 500 with the box's Left
    // at 64 gives a width of 432.
    if (FMode != bmNormal) {
        LocationPanel->SetWidth(ClientWidth());
        LocationInput->SetWidth(std::max(CreateLocationButtons() - 4 - LocationInput->Left(), 60));
    }
    LocationInput->SetAnchors(akLeft | akTop | akRight);
    // Owner-drawn so that LocationDrawItem can show each item's icon and indent.
    LocationInput->SetStyle(csOwnerDrawEdit);
    LocationInput->SetItemHeight(18);
    LocationInput->OnKeyDown = MakeEvent<&TBrowseForm::LocationKeyDown>(this);
    LocationInput->OnDropDown = MakeNotifyEvent<&TBrowseForm::LocationDropDown>(this);
    LocationInput->OnSelect = MakeNotifyEvent<&TBrowseForm::LocationSelect>(this);
    LocationInput->OnCloseUp = MakeNotifyEvent<&TBrowseForm::LocationCloseUp>(this);
    LocationInput->OnDrawItem = MakeEvent<&TBrowseForm::LocationDrawItem>(this);

    BottomPanel = new TPanel(this);
    BottomPanel->SetParent(this);
    BottomPanel->SetAlign(alBottom);
    // With the default 90-pixel preview, the bottom panel is 106 high and the preview control is
    // 136 wide.
    BottomPanel->SetHeight(PreviewSide(false) + 16);
    Display = new TBrowsePreview(this);
    Display->SetParent(BottomPanel);
    Display->SetAlign(alRight);
    Display->SetWidth(PreviewSide(true) + 16);
    Memo = new TMemo(this);
    Memo->SetParent(BottomPanel);
    Memo->SetAlign(alClient);
    Memo->SetReadOnly(true);

    Tree = new TDragTreeView(this);
    Tree->SetParent(this);
    Tree->SetAlign(alLeft);
    Tree->SetWidth(170);
    Tree->OnEditing = MakeEvent<&TBrowseForm::TreeEditing>(this);
    Tree->OnEdited = MakeEvent<&TBrowseForm::TreeEdited>(this);
    Tree->OnChange = MakeEvent<&TBrowseForm::TreeChange>(this);
    Tree->OnExpanding = MakeEvent<&TBrowseForm::TreeExpanding>(this);
    Tree->OnEnter = MakeNotifyEvent<&TBrowseForm::TreeEnter>(this);
    Tree->OnStartDrag = MakeEvent<&TBrowseForm::TreeStartDrag>(this);
    Tree->OnEndDrag = MakeEvent<&TBrowseForm::ListEndDrag>(this);
    Tree->OnDragOver = MakeEvent<&TBrowseForm::TreeDragOver>(this);
    Tree->OnDragDrop = MakeEvent<&TBrowseForm::TreeDragDrop>(this);
    auto *splitter = new TSplitter(this);
    splitter->SetParent(this);
    splitter->SetAlign(alLeft);
    splitter->SetLeft(171);

    List = new TDragListView(this);
    List->SetParent(this);
    List->SetAlign(alClient);
    List->SetViewStyle(vsReport);
    // Makes the list virtual: rows come from FItems through ListData when the list asks for them,
    // and FillList sets the item count.
    List->SetOwnerData(true);
    List->SetReadOnly(false);
    List->SetRowSelect(true);
    List->SetMultiSelect(true);
    List->SetHideSelection(false);
    List->OnData = MakeEvent<&TBrowseForm::ListData>(this);
    List->OnChange = MakeNotifyEvent<&TBrowseForm::ListChange>(this);
    // Entering the list runs the same handler as a selection change, so the selection is read
    // again.
    List->OnEnter = MakeNotifyEvent<&TBrowseForm::ListChange>(this);
    List->OnDblClick = MakeNotifyEvent<&TBrowseForm::ListDblClick>(this);
    List->OnKeyDown = MakeEvent<&TBrowseForm::ListKeyDown>(this);
    List->OnEditing = MakeEvent<&TBrowseForm::ListEditing>(this);
    List->OnEdited = MakeEvent<&TBrowseForm::ListEdited>(this);
    List->OnStartDrag = MakeEvent<&TBrowseForm::ListStartDrag>(this);
    List->OnEndDrag = MakeEvent<&TBrowseForm::ListEndDrag>(this);
    List->OnDragOver = MakeEvent<&TBrowseForm::ListDragOver>(this);
    List->OnDragDrop = MakeEvent<&TBrowseForm::ListDragDrop>(this);
    // Waits 250 ms after a list change before ListTimerTimer reads the entry; see ListChange.
    FListTimer = new TTimer(this);
    FListTimer->SetEnabled(false);
    FListTimer->SetInterval(250);
    FListTimer->SetOnTimer(MakeNotifyEvent<&TBrowseForm::ListTimerTimer>(this));
}

// Tears down in an order that lets nothing outside call back into a half-destroyed window: the
// find dialog first, then running drags, timers, clipboard and file subscriptions, and finally the
// preview thread and the posted-call queue.
TBrowseForm::~TBrowseForm() {
    // The find-entries dialog outlives this window: unbound first, so that nothing it does while
    // it closes reaches the window that is gone.
    if (TFindEntriesForm *dialog = FFindEntriesForm) {
        FFindEntriesForm = nullptr;
        dialog->OnEntrySelected = {};
        dialog->OnDestroyed = {};
        dialog->Close();
    }
    // A drag still running ends while its object, held here, is alive.
    if (List && List->Dragging())
        List->EndDrag(false);
    if (Tree && Tree->Dragging())
        Tree->EndDrag(false);
    // The scroll timer exists only after the first drag entered a view.
    if (FScrollTimer)
        FScrollTimer->SetEnabled(false);
    FListTimer->SetEnabled(false);
    // The same member event is built again so that it matches the handler added in the
    // constructor.
    if (ClipboardManager())
        ClipboardManager()->RemoveHandler(MakeNotifyEvent<&TBrowseForm::ClipboardChanged>(this));
    if (FileManager())
        FileManager()->Unsubscribe(MakeEvent<&TBrowseForm::FileChanged>(this));
    // The thread posts to this window: it ends before the queue and the controls go.
    FPreviewThread.reset();
    FPosted.reset();
}

// The preview thread's size and hint notices are not used.
void TBrowseForm::PreviewSized(std::int32_t, std::int32_t) {}

// Called from the preview thread, so the caption is captured by value and applied later on the
// window's side through FPosted.
void TBrowseForm::PreviewCaption(const std::string &Caption) {
    FPosted->Post([this, Caption] {
        Display->Caption = Caption;
        Display->Invalidate();
    });
}

void TBrowseForm::PreviewHint(const std::string &) {}

// The pixels are fetched on the window's side. When they cannot be fetched, an empty bitmap is
// set, and PaintWindow then draws only the background and the caption.
void TBrowseForm::PreviewRepaint() {
    FPosted->Post([this] {
        TPreviewBitmap bitmap;
        if (!FPreviewThread || !FPreviewThread->GetPreviewPixels(bitmap))
            bitmap = TPreviewBitmap();
        Display->SetPicture(bitmap);
    });
}

// --- Tree ------------------------------------------------------------------------------------

TTreeNode *TBrowseForm::AddNode(TTreeNode *Parent, const std::string &Text, const std::string &Path,
                                int Icon) {
    // Appends after the parent's last child, or after the last top-level node when Parent is null.
    return InsertNode(Parent, Parent ? Parent->Count() : Tree->TopCount(), Text, Path, Icon);
}

// The node's Data points at a string owned by FNodePaths. Each string sits behind its own
// unique_ptr, so its address stays valid when the vector grows. Nodes made by AddPlaceholder get
// no Data, and IsPlaceholder relies on that.
TTreeNode *TBrowseForm::InsertNode(TTreeNode *Parent, int Index, const std::string &Text,
                                   const std::string &Path, int Icon) {
    TTreeNode *node = Tree->InsertChild(Parent, Index, Text);
    FNodePaths.push_back(std::make_unique<std::string>(Path));
    node->SetData(FNodePaths.back().get());
    node->SetImageIndex(Icon);
    // Folders switch to the open-folder icon while selected; every other icon stays the same.
    node->SetSelectedIndex(Icon == biFolder ? biOpenFolder : Icon);
    return node;
}

std::string TBrowseForm::NodePath(TTreeNode *Node) const {
    // A null node or a placeholder yields an empty path.
    return Node && Node->Data() ? *static_cast<std::string *>(Node->Data()) : std::string();
}

namespace {

// A child without a path stands for a folder's contents not read yet, so that the folder shows
// its expand button before it was opened.
bool IsPlaceholder(const TTreeNode *Node) {
    return !Node->Data();
}

// Whether the node's children are its contents as read (none, or no placeholder).
bool HasRealChildren(const TTreeNode *Node) {
    // True only when the first child is a real node. A folder whose single child is the
    // placeholder gives false.
    return Node->Count() > 0 && !IsPlaceholder(Node->Item(0));
}

// Whether the node's contents were never read: no children, or only the placeholder.
bool NeedsFill(const TTreeNode *Node) {
    // Example: a folder never opened has one placeholder child and needs filling; a folder read
    // earlier that has real children does not. An empty folder read earlier has no children and is
    // read again.
    return Node->Count() == 0 || (Node->Count() == 1 && IsPlaceholder(Node->Item(0)));
}

bool IsFolderIcon(int Icon) {
    return Icon == biFolder || Icon == biOpenFolder;
}

// True when Node is Of or one of Of's ancestors. Note the order: Node is the candidate ancestor
// and Of is the node whose parent chain is walked.
bool IsAncestorOrSelf(const TTreeNode *Node, const TTreeNode *Of) {
    for (const TTreeNode *node = Of; node; node = node->Parent())
        if (node == Node)
            return true;
    return false;
}

} // namespace

// Adds a child with empty text and no Data, so the folder shows an expand button before its
// contents are read.
void TBrowseForm::AddPlaceholder(TTreeNode *Node) {
    Tree->AddChild(Node, std::string());
}

// Member pointers into the doomed subtree are cleared first, so they never point at deleted nodes.
// FShownNode is cleared when it lies anywhere inside the subtree.
void TBrowseForm::DeleteNode(TTreeNode *Node) {
    if (IsAncestorOrSelf(Node, FShownNode))
        FShownNode = nullptr;
    if (Node == FComputerNode)
        FComputerNode = nullptr;
    if (Node == FLibraryNode)
        FLibraryNode = nullptr;
    // The paths of the node and its descendants go with them.
    std::vector<const void *> paths;
    // The generic lambda takes itself as its first argument so that it can recurse.
    auto collect = [&paths](auto &&self, const TTreeNode *node) -> void {
        if (node->Data())
            paths.push_back(node->Data());
        for (int i = 0; i < node->Count(); ++i)
            self(self, node->Item(i));
    };
    collect(collect, Node);
    // Frees the path strings of the whole subtree. The nodes still hold those pointers until
    // Delete below, but nothing reads them in between.
    std::erase_if(FNodePaths, [&paths](const std::unique_ptr<std::string> &path) {
        return std::find(paths.begin(), paths.end(), path.get()) != paths.end();
    });
    // Deleting the selected node moves the tree's selection: the caller shows the right node.
    const bool walking = FWalking;
    // The previous FWalking value is restored afterwards, so a call made during a walk keeps the
    // flag set.
    FWalking = true;
    Node->Delete();
    FWalking = walking;
}

// Clears the tree with TreeChange silenced, then drops every path string and every member pointer
// into the tree.
void TBrowseForm::ClearTree() {
    const bool walking = FWalking;
    FWalking = true;
    Tree->Clear();
    FWalking = walking;
    FNodePaths.clear();
    FShownNode = nullptr;
    FComputerNode = nullptr;
    FLibraryNode = nullptr;
}

// Builds either the library view or the whole-computer view.
void TBrowseForm::BuildTree() {
    // The top node stays while it is of the same kind, so that a rebuild merges into the nodes
    // there and keeps expanded branches, the shown node and the selection.
    const bool library = ShowsLibrary();
    // Example: switching from the computer view to the library finds FLibraryNode null and clears
    // everything, including FComputerNode. A library node whose path no longer matches
    // FLibraryFolder also forces a rebuild.
    if (library ? !FLibraryNode || !SameText(NodePath(FLibraryNode), RemoveTrailingBackslash(FLibraryFolder))
                : !FComputerNode)
        ClearTree();
    if (library) {
        // The library alone: the kind's folder is the one top node, its contents below it.
        if (!FLibraryNode)
            FLibraryNode = AddNode(nullptr, "Library", RemoveTrailingBackslash(FLibraryFolder), biLibrary);
        FillFolderNode(FLibraryNode);
        FLibraryNode->SetExpanded(true);
        return;
    }
    if (!FComputerNode)
        FComputerNode = AddNode(nullptr, ComputerText, ComputerText, biComputer);
    // Bit i of the mask is drive letter 'A'+i. Existing drive nodes are in letter order, so index
    // advances through them alongside the letters. Example: children C: and D: with drives C and E
    // present. C matches and index becomes 1. D is gone, so its node is deleted and index stays 1.
    // E is new and is inserted at index 1.
    const DWORD drives = GetLogicalDrives();
    int index = 0;
    for (int i = 0; i < 26; ++i) {
        const char letter = char('A' + i);
        const std::string root = std::string(1, letter) + ":\\";
        TTreeNode *existing = index < FComputerNode->Count() && SameText(NodePath(FComputerNode->Item(index)), root)
                                  ? FComputerNode->Item(index)
                                  : nullptr;
        if (!(drives & (1u << i))) {
            if (existing)
                DeleteNode(existing);
            continue;
        }
        if (existing) {
            // A drive that was opened is read again; one never opened keeps its placeholder.
            if (existing->Expanded() || HasRealChildren(existing))
                FillFolderNode(existing);
            ++index;
            continue;
        }
        // Network and other drive types get the fixed-drive icon.
        const UINT type = GetDriveTypeA(root.c_str());
        const int icon = type == DRIVE_REMOVABLE ? biRemovableDrive
                         : type == DRIVE_CDROM   ? biCDROMDrive
                                                 : biFixedDrive;
        // Without a display name, drive C shows as "(C:)".
        std::string name = GetDriveDisplayName(letter);
        if (name.empty())
            name = "(" + std::string(1, letter) + ":)";
        // The drive's letter lives in the node's path, never read back from the display text.
        AddPlaceholder(InsertNode(FComputerNode, index++, name, root, icon));
    }
}

// Merges the folder's current contents into the node's children. Nodes that still exist are kept,
// so their expanded branches survive. The computer node and placeholders are skipped.
void TBrowseForm::FillFolderNode(TTreeNode *Node) {
    if (!Node || Node == FComputerNode || IsPlaceholder(Node))
        return;
    const std::string folder = AddTrailingBackslash(NodePath(Node));
    TVirtualListItems rows;
    // Reads only an existing folder or a root of at most 3 characters such as "C:\". Otherwise no
    // rows are read, and every child is removed below.
    if (DirectoryExists(RemoveTrailingBackslash(folder)) || folder.size() <= 3)
        ReadFolderRows(folder, FFileKind, rows);
    rows.OnCompare = [](const TVirtualListItem &A, const TVirtualListItem &B) {
        return CompareRows(A, B, bcFolder, 0, true, false);
    };
    // Sorted in folder order, so that after the merge child i stands for row i.
    rows.Sort();
    // Children no longer there go (the placeholder too); the others stay with their own children.
    for (int c = Node->Count() - 1; c >= 0; --c) {
        TTreeNode *child = Node->Item(c);
        bool present = false;
        // Placeholders never match any row, so they are always removed here. Names are compared
        // case-insensitively.
        for (int i = 0; i < rows.Count() && !present && !IsPlaceholder(child); ++i)
            present = SameText(child->Text(), rows.Item(i).Caption);
        if (!present)
            DeleteNode(child);
    }
    // New ones are inserted at their place in the order of the rows.
    for (int i = 0; i < rows.Count(); ++i) {
        const TVirtualListItem &row = rows.Item(i);
        TTreeNode *child = i < Node->Count() ? Node->Item(i) : nullptr;
        if (child && !SameText(child->Text(), row.Caption)) {
            // A node of that name further down is out of the rows' order: it is made again here.
            for (int c = i + 1; c < Node->Count(); ++c)
                if (SameText(Node->Item(c)->Text(), row.Caption)) {
                    DeleteNode(Node->Item(c));
                    break;
                }
            child = nullptr;
        }
        const bool isFolder = IsFolderIcon(row.ImageIndex);
        if (!child) {
            child = InsertNode(Node, i, row.Caption, folder + row.Caption, row.ImageIndex);
        } else {
            // A node that stays follows its parent's path (a renamed parent) and its kind.
            *static_cast<std::string *>(child->Data()) = folder + row.Caption;
            if (!isFolder && child->ImageIndex() != row.ImageIndex) {
                child->SetImageIndex(row.ImageIndex);
                child->SetSelectedIndex(row.ImageIndex);
            } else if (isFolder && !IsFolderIcon(child->ImageIndex())) {
                child->SetImageIndex(biFolder);
                child->SetSelectedIndex(biOpenFolder);
            }
        }
        // Files lose any children. Folders opened before are read again recursively, and unread
        // folders with no children get a placeholder.
        if (!isFolder) {
            while (child->Count() > 0)
                DeleteNode(child->Item(0));
        } else if (child->Expanded() || HasRealChildren(child)) {
            FillFolderNode(child);
        } else if (child->Count() == 0) {
            AddPlaceholder(child);
        }
    }
}

// Reads a folder's contents the first time it is expanded. The wait cursor is ended on both paths,
// and any exception is rethrown.
void TBrowseForm::TreeExpanding(TObject *, TTreeNode *Node, bool &AllowExpansion) {
    AllowExpansion = true;
    if (Node && NeedsFill(Node)) {
        BeginWaitCursor();
        try {
            FillFolderNode(Node);
        } catch (...) {
            EndWaitCursor();
            throw;
        }
        EndWaitCursor();
    }
}

// Reacts only to selections the user makes: walks in code set FWalking, and reselecting the shown
// node does nothing.
void TBrowseForm::TreeChange(TObject *, TTreeNode *Node) {
    if (FWalking || !Node || Node == FShownNode)
        return;
    FLocation = NodePath(Node);
    ShowNode(Node);
}

// On an unknown place, the focus goes back to the location box (except during construction) and
// the exception is rethrown to the caller.
void TBrowseForm::SetLocation(const std::string &Text) {
    try {
        WalkTo(Text);
    } catch (const EBrowseException &) {
        // The user corrects the place where it is typed.
        if (!FCreating && LocationInput->CanFocus())
            LocationInput->SetFocus();
        throw;
    }
}

// Walks the tree to the node for Text, reading folders as needed, then shows that node. Unknown
// places raise EBrowseException.
void TBrowseForm::WalkTo(const std::string &Text) {
    if (Text == FLocation)
        return;
    // SetLibraryOnly(false) rebuilds the whole tree, and the walk then starts again there.
    if (FLibraryNode && !Text.empty() && !SameText(Text, "Library") && !InsideLibrary(Text, FLibraryFolder)) {
        // A place outside the library is shown in the whole tree.
        SetLibraryOnly(false);
        SetLocation(Text);
        return;
    }
    TTreeNode *node = FLibraryNode ? FLibraryNode : FComputerNode;
    std::string location = FLibraryNode ? NodePath(FLibraryNode) : std::string(ComputerText);
    // The library node itself is meant when Text is empty, is "Library", or is the library folder
    // itself (an empty relative path).
    const bool libraryItself = FLibraryNode && (Text.empty() || SameText(Text, "Library") ||
                                                LibraryRelativePath(Text, FLibraryFolder).empty());
    if (!libraryItself && !Text.empty() && !SameText(Text, ComputerText)) {
        // Components are read from start, which is just after "C:\" or after the library path and
        // its backslash. Example: "C:\Fractals\Julia.upr" finds the "C:\" drive node, then
        // "Fractals", then "Julia.upr".
        location = ResolveLocation(Text, FFileKind);
        std::size_t start = 3;
        if (FLibraryNode) {
            // The walk starts below the library's node.
            start = AddTrailingBackslash(NodePath(FLibraryNode)).size();
        } else {
            const std::string drive = location.substr(0, 3);
            node = nullptr;
            for (int i = 0; i < FComputerNode->Count() && !node; ++i)
                if (SameText(NodePath(FComputerNode->Item(i)), drive))
                    node = FComputerNode->Item(i);
            if (!node)
                throw EBrowseException(CannotFindMessage(Text));
        }
        while (start < location.size()) {
            const std::size_t end = std::min(location.find('\\', start), location.size());
            const std::string component = location.substr(start, end - start);
            // A node read before is read again only when it misses the component (a change that
            // nobody reported).
            const bool filled = NeedsFill(node);
            if (filled)
                FillFolderNode(node);
            TTreeNode *child = FindChild(node, component);
            if (!child && !filled) {
                FillFolderNode(node);
                child = FindChild(node, component);
            }
            if (!child)
                throw EBrowseException(CannotFindMessage(Text));
            node = child;
            start = end + 1;
        }
    }
    // The selection is set with FWalking on, so TreeChange stays quiet; ShowNode then runs once,
    // explicitly.
    FLocation = location;
    FWalking = true;
    Tree->SetSelected(node);
    node->MakeVisible();
    FWalking = false;
    ShowNode(node);
}

// A child matches the name either as given or in its CapitalizeUpperCase form. Placeholders are
// skipped.
TTreeNode *TBrowseForm::FindChild(TTreeNode *Node, const std::string &Name) {
    for (int c = 0; c < Node->Count(); ++c) {
        TTreeNode *child = Node->Item(c);
        if (!IsPlaceholder(child) &&
            (SameText(child->Text(), CapitalizeUpperCase(Name)) || SameText(child->Text(), Name)))
            return child;
    }
    return nullptr;
}

// Shows Node as the current place: updates the location box, the caption in normal mode, the list,
// and the selection state.
void TBrowseForm::ShowNode(TTreeNode *Node) {
    FShownNode = Node;
    // The shown folder's node shows its sub-folders as the list does, and its expand button only
    // when it has some.
    if (Node != FComputerNode && ContentOfIcon(Node->ImageIndex()) == bcFolder && NeedsFill(Node)) {
        const bool walking = FWalking;
        FWalking = true;
        FillFolderNode(Node);
        FWalking = walking;
    }
    FillLocationBox();
    if (FMode == bmNormal)
        SetCaption("Browsing - " + Node->Text());
    FillList(Node);
    // The selection is reset to the shown place itself. For a shown parameter file, ShowSelection
    // then finds no entry and shows the file's "comment" entry.
    FSelectedFile = FLocation;
    FSelectedEntry.clear();
    FEntryKind = 0;
    ShowSelection();
    UpdateCommands();
    UpdateStatus();
}

// Only a plain Enter goes to the typed place. Key is cleared so that the box does not handle the
// key as well.
void TBrowseForm::LocationKeyDown(TObject *, WORD &Key, TShiftState Shift) {
    if (Key != VK_RETURN || (Shift & (ssShift | ssAlt | ssCtrl)) != 0)
        return;
    Key = 0;
    GoToTypedLocation();
}

// The combo box's edit part has a handle of its own, so focus on either handle counts.
bool TBrowseForm::LocationFocused() const {
    if (!LocationInput || !LocationInput->HandleAllocated())
        return false;
    const HWND focus = GetFocus();
    return focus && (focus == LocationInput->Handle() || focus == LocationInput->EditHandle());
}

void TBrowseForm::GoToTypedLocation() {
    // An open drop-down closes first; the text it leaves in the box is the place to go to.
    if (LocationInput->DroppedDown())
        LocationInput->SetDroppedDown(false);
    // Surrounding spaces are trimmed before going to the place.
    GoToLocation(Trim(LocationInput->Text()));
}

// Failures are reported through the application instead of reaching the key or list event that
// called this.
void TBrowseForm::GoToLocation(const std::string &Text) {
    try {
        SetLocation(Text);
    } catch (...) {
        Application->HandleException(this);
    }
}

void TBrowseForm::LocationDropDown(TObject *) {
    FLocationChosen = false;
}

void TBrowseForm::LocationSelect(TObject *) {
    FLocationChosen = true;
}

void TBrowseForm::LocationCloseUp(TObject *) {
    // The list may close before it reports the chosen item, and going there refills the box:
    // both wait until the box's notifications are over. An item counts as chosen when the box
    // took its text (a cancelled list leaves the text as it was).
    FPosted->Post([this] {
        const int index = LocationInput->ItemIndex();
        const bool chosen = FLocationChosen && index >= 0 && index < LocationInput->Items().Count() &&
                            LocationInput->Items().Strings(index) == LocationInput->Text();
        FLocationChosen = false;
        if (chosen)
            GoToLocation(LocationInput->Items().Strings(index));
    });
}

// Fills the location drop-down with the top node, the drives, and the chain of the shown node,
// each with an indent stored in FLocationIndents.
void TBrowseForm::FillLocationBox() {
    TTreeNode *top = FLibraryNode ? FLibraryNode : FComputerNode;
    // The shown node's chain, from the node below the top node down, each with its path.
    std::vector<std::pair<TTreeNode *, std::string>> chain;
    // The chain stops before the top node, which has no parent. Example: showing C:\Fractals\Julia
    // gives [C:, Fractals, Julia].
    for (TTreeNode *node = FShownNode; node && node->Parent(); node = node->Parent())
        chain.insert(chain.begin(), {node, std::string()});
    for (std::size_t i = 0; i < chain.size(); ++i) {
        TTreeNode *node = chain[i].first;
        // A drive keeps its own path "C:\". Each deeper node appends its text to the previous
        // path, giving "C:\Fractals" and then "C:\Fractals\Julia". Under the library, the first
        // element builds on the library node's path.
        if (IsDrive(node->ImageIndex()))
            chain[i].second = NodePath(node);
        else
            chain[i].second = (i == 0 ? AddTrailingBackslash(NodePath(node->Parent()))
                                      : AddTrailingBackslash(chain[i - 1].second)) +
                              node->Text();
    }
    // Items in order: the top node, then the drives with the chain after its own drive (or the
    // chain below the library).
    std::vector<std::pair<TTreeNode *, std::string>> items;
    if (top)
        items.emplace_back(top, top == FLibraryNode ? NodePath(top) : top->Text());
    if (top && top == FComputerNode) {
        for (int i = 0; i < top->Count(); ++i) {
            TTreeNode *drive = top->Item(i);
            if (!IsDrive(drive->ImageIndex()))
                continue;
            if (!chain.empty() && chain.front().first == drive)
                items.insert(items.end(), chain.begin(), chain.end());
            else
                items.emplace_back(drive, NodePath(drive));
        }
    } else {
        items.insert(items.end(), chain.begin(), chain.end());
    }
    TStrings &box = LocationInput->Items();
    box.Clear();
    FLocationIndents.clear();
    int selected = -1, run = 0;
    for (const auto &[node, path] : items) {
        // Drives and the top item start a new run of deeper items, each 10 pixels further in.
        int indent = 0;
        if (node == top) {
            run = 0;
        } else if (IsDrive(node->ImageIndex())) {
            run = 0;
            indent = 10;
        } else {
            indent = 10 + 10 * ++run;
        }
        if (node == FShownNode)
            selected = box.Count();
        box.AddObject(path, node);
        FLocationIndents.push_back(indent);
    }
    // When the shown node is not among the items, the first item is selected.
    if (selected < 0 && !items.empty())
        selected = 0;
    LocationInput->SetItemIndex(selected);
    // FLocation takes the box's text for the item, so the location and the box agree.
    if (selected >= 0)
        FLocation = box.Strings(selected);
    else
        LocationInput->SetText(FLocation);
}

// An index outside the list gets no indent.
int TBrowseForm::LocationIndent(int Index) const {
    return Index >= 0 && Index < int(FLocationIndents.size()) ? FLocationIndents[Index] : 0;
}

// Clears the whole row with the box's colour, draws the node's 16-pixel icon centred at 4 +
// indent, and then the text at 24 + indent. Only the text's own rectangle, plus 2 pixels each
// side, gets the selection colour.
void TBrowseForm::LocationDrawItem(TWinControl *, int Index, RECT Rect, TOwnerDrawState State) {
    TCanvas &canvas = LocationInput->Canvas();
    // The item's colour (the highlight when selected) is the text's background only.
    const TColor textBack = canvas.Brush().Color();
    canvas.Brush().SetColor(LocationInput->Color());
    canvas.FillRect(Rect);
    if (Index < 0 || Index >= LocationInput->Items().Count())
        return;
    const int indent = LocationIndent(Index);
    const int height = Rect.bottom - Rect.top;
    auto *node = static_cast<TTreeNode *>(LocationInput->Items().Objects(Index));
    if (node && Tree->Images())
        ImageList_Draw(Tree->Images()->Handle(), node->ImageIndex(), canvas.Handle(), Rect.left + 4 + indent,
                       Rect.top + (height - 16) / 2,
                       ILD_TRANSPARENT | ((State & ODS_SELECTED) ? ILD_SELECTED : 0));
    const std::string &text = LocationInput->Items().Strings(Index);
    const SIZE extent = canvas.TextExtent(text);
    const int x = Rect.left + 24 + indent;
    canvas.Brush().SetColor(textBack);
    canvas.FillRect(RECT{x - 2, Rect.top, x + int(extent.cx) + 2, Rect.bottom});
    canvas.TextOut(x, Rect.top + (height - int(extent.cy)) / 2, text);
}

// --- List ------------------------------------------------------------------------------------

void TBrowseForm::SetContent(std::uint8_t Content) {
    // Changing the content switches the column set; the widths of the old content are stored
    // first.
    if (Content == FContent)
        return;
    StoreColumns();
    FContent = Content;
    struct TColumn {
        const char *Caption;
        int Width;
    };
    std::vector<TColumn> columns;
    switch (Content) {
    case bcDrives:
        columns = {{"Name", 200}, {"Type", 90}, {"Total Size", 80}, {"Free Space", 80}};
        break;
    case bcFolder:
        columns = {{"Name", 200}, {"Size", 80}, {"Type", 90}, {"Modified", 100}};
        break;
    case bcParameters:
        columns = {{"Title", 200}, {"Identifier", 80}, {"Type", 80},
                   {"Author", 90}, {"Date", 80},       {"Comments", 200}};
        break;
    default:
        columns = {{"Title", 200}, {"Identifier", 80}, {"Type", 80}, {"Comments", 200}};
        break;
    }
    // Each mode and content keeps the widths and the sort the user gave it last.
    std::vector<int> widths;
    for (const TColumn &column : columns)
        widths.push_back(column.Width);
    // Stored widths, when there are any, replace the default widths.
    LoadColumns(widths);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (int(i) < List->ColumnCount()) {
            List->Columns(int(i)).Caption = columns[i].Caption;
            List->Columns(int(i)).Width = widths[i];
        } else {
            List->AddColumn(columns[i].Caption, widths[i]);
        }
    }
    // Columns beyond the new set are blanked to zero width instead of removed. Example: going from
    // parameters (6 columns) to a folder (4 columns) blanks columns 4 and 5.
    for (int i = int(columns.size()); i < List->ColumnCount(); ++i) {
        List->Columns(i).Caption.clear();
        List->Columns(i).Width = 0;
    }
    List->UpdateColumns();
    // Kept because ColumnCount can be larger than the columns in use.
    FColumnCount = int(columns.size());
}

// Fills FItems with the rows for Node: drives, folder contents, or a file's entries.
void TBrowseForm::FillList(TTreeNode *Node) {
    BeginWaitCursor();
    // The list's count is zeroed before FItems is cleared, so the virtual list never asks for rows
    // that are gone.
    List->SetItemCount(0);
    FItems->Clear();
    // The computer node is treated as the computer icon whatever its own image index is.
    const int icon = Node == FComputerNode ? biComputer : Node->ImageIndex();
    const std::uint8_t content = ContentOfIcon(icon);
    SetContent(content);
    FCurrentFile.clear();
    if (content == bcDrives) {
        for (int i = 0; i < FComputerNode->Count(); ++i) {
            TTreeNode *drive = FComputerNode->Item(i);
            TVirtualListItem &row = FItems->Add();
            row.Caption = drive->Text();
            row.ImageIndex = drive->ImageIndex();
            row.SubItems = {drive->ImageIndex() == biRemovableDrive ? "Floppy Disk"
                            : drive->ImageIndex() == biCDROMDrive   ? "CD-ROM Disc"
                                                                    : "Fixed Disk"};
            // Sizes are filled in only for fixed drives, so removable and CD rows show just their
            // type. The free column uses the disk's total free bytes, not the bytes available to
            // the caller.
            if (drive->ImageIndex() == biFixedDrive) {
                ULARGE_INTEGER freeBytes{}, totalBytes{}, totalFree{};
                if (GetDiskFreeSpaceExA(NodePath(drive).c_str(), &freeBytes, &totalBytes, &totalFree)) {
                    row.PrimaryValue = double(totalBytes.QuadPart);
                    row.SecondaryValue = double(totalFree.QuadPart);
                }
                row.SubItems.push_back(DiskSizeText(row.PrimaryValue));
                row.SubItems.push_back(DiskSizeText(row.SecondaryValue));
            }
        }
    } else if (content == bcFolder) {
        ReadFolderRows(NodePath(Node), FFileKind, *FItems);
    } else {
        // Entry content keeps the file's path so that selection, drag and open can reach it.
        FCurrentFile = NodePath(Node);
        ReadEntryRows(FCurrentFile, content, FFileKind, *FItems);
    }
    FItems->Sort();
    List->SetItemCount(FItems->Count());
    List->Invalidate();
    EndWaitCursor();
}

// Answers the virtual list's requests for row text; requests outside FItems are ignored.
void TBrowseForm::ListData(TObject *, TListItem *Item) {
    if (!Item || Item->Index() < 0 || Item->Index() >= FItems->Count())
        return;
    const TVirtualListItem &row = FItems->Item(Item->Index());
    Item->SetCaption(row.Caption);
    Item->SetImageIndex(row.ImageIndex);
    Item->SubItems().Clear();
    for (const std::string &text : row.SubItems)
        Item->SubItems().Add(text);
}

// Turns the list selection into FSelectedFile, and for entry lists into an entry and kind. Rows in
// ".ofr" and ".map" files are not read as entries. The identifier is the row's first sub-item.
void TBrowseForm::ListChange(TObject *) {
    FSelectedEntry.clear();
    FEntryKind = 0;
    const int index = List->ItemIndex();
    if (index >= 0 && index < FItems->Count()) {
        const TVirtualListItem &row = FItems->Item(index);
        if (FContent == bcFolder) {
            FSelectedFile = AddTrailingBackslash(FLocation) + row.Caption;
        } else if (FContent >= bcParameters) {
            FSelectedFile = FCurrentFile;
            const std::string ext = LowerCase(ExtractFileExt(FCurrentFile));
            if (ext != ".ofr" && ext != ".map" && !row.SubItems.empty()) {
                FTitle = row.Caption;
                FSelectedEntry = row.SubItems.front();
                FEntryKind = row.Kind;
            }
        }
    }
    // The text and the preview follow once the selection has settled for 250 ms, so that quick
    // keyboard movement does not read every entry passed over.
    UpdateCommands();
    // Disabling and re-enabling restarts the 250 ms countdown on every change.
    FListTimer->SetEnabled(false);
    FListTimer->SetEnabled(true);
}

// Fires once per settled selection; the timer stops itself first.
void TBrowseForm::ListTimerTimer(TObject *) {
    FListTimer->SetEnabled(false);
    ShowSelection();
    UpdateCommands();
    UpdateStatus();
}

// Only entry lists are searched. The first row whose identifier matches, ignoring case, is
// selected and shown.
void TBrowseForm::SelectEntry(const std::string &EntryName) {
    if (FContent < bcParameters)
        return;
    for (int i = 0; i < FItems->Count(); ++i) {
        const TVirtualListItem &row = FItems->Item(i);
        if (!row.SubItems.empty() && SameText(row.SubItems.front(), EntryName)) {
            List->SetItemIndex(i);
            FSelectedEntry = row.SubItems.front();
            FEntryKind = row.Kind;
            ShowSelection();
            return;
        }
    }
}

// Empties the memo and the preview.
void TBrowseForm::ShowNothing() {
    Memo->SetText("");
    FPreviewThread->ClearPreview();
}

// Shows one entry's text and preview. An ".ofr" file is read into a collection this method owns.
// Otherwise the file manager's shared file is used, or, without a manager, a reader made for this
// call. Every exception of type Exception leaves nothing shown.
void TBrowseForm::ShowEntry(const std::string &FileName, const std::string &EntryName, std::uint8_t Kind) {
    try {
        std::unique_ptr<TEntryCollection> owned;
        TEntryFile *shared = nullptr;
        TEntryCollection *entries = nullptr;
        if (SameText(ExtractFileExt(FileName), ".ofr")) {
            owned = ReadFractalFileEntries(FileName);
            entries = owned.get();
        } else if (FileManager()) {
            shared = FileManager()->OpenFile(FileName);
            entries = shared;
        } else {
            owned = TEntryReader::CreateFromFile(FileName, false);
            entries = owned.get();
        }
        // Holds the shared file for the rest of the block; shared is null for the owned cases.
        TEntryFileReference release(shared);
        if (!entries) {
            ShowNothing();
            return;
        }
        // The collection is locked while its entry is read.
        TEntryCollectionLock lock(*entries);
        // Without a name, only an ".ofr" file shows its first entry. Example: an .ofr file
        // selected in a folder reaches here with an empty name and index 0, while other files get
        // -1 and show nothing.
        const int index = EntryName.empty() ? (owned && SameText(ExtractFileExt(FileName), ".ofr") ? 0 : -1)
                                            : entries->IndexOfName(EntryName);
        if (index < 0 || index >= entries->GetCount()) {
            ShowNothing();
            return;
        }
        TEntryData &entry = *entries->GetEntry(index);
        const std::string text = EntryFileText(entry);
        Memo->SetText(text);
        // A "comment" entry only shows text. Parameter sets and gradients are previewed from their
        // text; transforms, formulas and colourings by file and name. The generic colouring kind
        // takes the inside or outside kind from the browser's file kind.
        if (SameText(entry.Name(), "comment"))
            FPreviewThread->ClearPreview();
        else if (Kind == bkParameters || Kind == bkGradient)
            FPreviewThread->AssignText(text, Kind);
        else if (Kind == bkTransform || Kind == bkFormula || Kind == bkOutsideColoring ||
                 Kind == bkInsideColoring)
            FPreviewThread->AssignEntry(FileName, entry.Name(), Kind);
        else if (Kind == bkColoring)
            FPreviewThread->AssignEntry(FileName, entry.Name(),
                                        FFileKind == bkInsideColoring ? bkInsideColoring : bkOutsideColoring);
        else
            FPreviewThread->ClearPreview();
    } catch (const Exception &) {
        ShowNothing();
    }
}

// In save mode the selection is copied into the title and file-name inputs first.
void TBrowseForm::ShowSelection() {
    if (FileNameInput && FMode == bmSave) {
        if (TitleInput && FContent >= bcParameters && !FSelectedEntry.empty())
            TitleInput->SetText(FTitle);
        FileNameInput->SetText(FSelectedFile);
    }
    // A fractal file is previewed from its first entry as a parameter set. Entry files of the
    // other kinds show the chosen entry.
    const std::uint8_t kind = KindOfFile(FSelectedFile);
    if (kind == bkFractal && FileExists(FSelectedFile)) {
        ShowEntry(FSelectedFile, std::string(), bkParameters);
    } else if (kind >= bkParameters && kind <= bkColoring && FileExists(FSelectedFile)) {
        // A ".map" file shows its raw lines in the memo. The preview uses the first entry of the
        // converted gradient, or is cleared when there is none or the conversion fails.
        if (SameText(ExtractFileExt(FSelectedFile), ".map")) {
            TStringList lines;
            try {
                lines.LoadFromFile(FSelectedFile);
                Memo->SetText(lines.Text());
            } catch (const Exception &) {
                Memo->SetText("");
            }
            // The preview draws the map converted to a gradient entry.
            try {
                std::unique_ptr<TEntryWriter> converted = ConvertMapFileToEntry(FSelectedFile);
                TEntryCollectionLock lock(*converted);
                if (converted->GetCount() > 0)
                    FPreviewThread->AssignText(EntryFileText(*converted->GetEntry(0)), bkGradient);
                else
                    FPreviewThread->ClearPreview();
            } catch (const Exception &) {
                FPreviewThread->ClearPreview();
            }
            return;
        }
        // Without a selected entry, the file's "comment" entry is shown with kind 0, which shows
        // text only.
        ShowEntry(FSelectedFile, FSelectedEntry.empty() ? std::string("comment") : FSelectedEntry,
                  FSelectedEntry.empty() ? 0 : FEntryKind);
    } else {
        ShowNothing();
    }
}

// Enter in the list acts like a double click.
void TBrowseForm::ListKeyDown(TObject *, WORD &Key, TShiftState) {
    if (Key == VK_RETURN) {
        Key = 0;
        OpenSelection();
    }
}

// Builds the drag object from the selected rows. When ReadBrowseDrag fails, no object is handed
// out and no browser drag starts. FDragObject holds the object until ListEndDrag, which serves the
// tree's drags too.
void TBrowseForm::ListStartDrag(TObject *, TDragObject *&DragObject) {
    auto object = std::make_unique<TBrowseDragObject>(List);
    if (!ReadBrowseDrag(FContent, FLocation, FCurrentFile, *FItems, SelectedRows(), *object))
        return;
    FDragObject = std::move(object);
    DragObject = FDragObject.get();
}

void TBrowseForm::ListEndDrag(TObject *, TObject *, int, int) {
    FDragObject.reset();
}

TDragListView &TBrowseForm::DragList() {
    return *static_cast<TDragListView *>(List);
}

TDragTreeView &TBrowseForm::DragTree() {
    return *static_cast<TDragTreeView *>(Tree);
}

// Top-level nodes are refused. Only icons from bkFractal through biOpenFolder can be dragged.
// Icons up to bkColoring are taken as the dragged file's kind; folders carry kind 0.
void TBrowseForm::TreeStartDrag(TObject *, TDragObject *&DragObject) {
    TTreeNode *node = DragTree().DragNode();
    // Files and folders only: not the drives, My Computer or the library.
    if (!node || !node->Parent() || node->ImageIndex() < bkFractal || node->ImageIndex() > biOpenFolder)
        return;
    auto object = std::make_unique<TBrowseDragObject>(Tree);
    const std::string path = RemoveTrailingBackslash(NodePath(node));
    object->Folder = RemoveTrailingBackslash(ExtractFilePath(path));
    object->Names.push_back(node->Text());
    object->Kind = node->ImageIndex() <= bkColoring ? std::uint8_t(node->ImageIndex()) : 0;
    FDragObject = std::move(object);
    DragObject = FDragObject.get();
}

namespace {

// What a browser drag brings to the paste checks: copied when Copy or when it may only copy.
TPasteSource PasteSourceOf(const TBrowseDragObject &Object, bool Copy) {
    TPasteSource paste;
    paste.Folder = Object.Folder;
    paste.Names = Object.Names;
    paste.EntryKind = Object.Kind;
    paste.Entries = Object.Entries;
    paste.CopyMode = Copy || Object.CopyOnly;
    return paste;
}

// A drag copies while Ctrl is held.
bool CopyKeyHeld() {
    // GetKeyState is negative while the key is down.
    return GetKeyState(VK_CONTROL) < 0;
}

// False when Source is no browser drag.
bool ReadDropSource(TObject *Source, TPasteSource &Paste) {
    // Returns false for any source that is not a TBrowseDragObject, such as drags from other
    // controls.
    auto *object = dynamic_cast<TBrowseDragObject *>(Source);
    if (!object)
        return false;
    Paste = PasteSourceOf(*object, CopyKeyHeld());
    return true;
}

// Within this distance of a view's top or bottom edge a drag scrolls it.
constexpr int ScrollZone = 24;
// Pixels or lines moved per timer tick while scrolling during a drag.
constexpr int ScrollStep = 16;

} // namespace

// Leaving the view, or a drag that is not from a browser, clears every drop mark and refuses the
// drop. On entering a view, the 200 ms scroll timer is created if needed and aimed at that view.
bool TBrowseForm::DropOver(TControl *View, TObject *Source, TDragState State, TPasteSource &Paste) {
    if (State == dsDragLeave || !ReadDropSource(Source, Paste)) {
        EndDropFeedback();
        return false;
    }
    if (State == dsDragEnter) {
        if (!FScrollTimer) {
            FScrollTimer = new TTimer(this);
            FScrollTimer->SetInterval(200);
            FScrollTimer->SetOnTimer(MakeNotifyEvent<&TBrowseForm::ScrollTimerTimer>(this));
        }
        FScrollControl = View;
        FScrollTimer->SetEnabled(true);
    }
    return true;
}

void TBrowseForm::EndDropFeedback() {
    if (FScrollTimer)
        FScrollTimer->SetEnabled(false);
    FScrollControl = nullptr;
    if (FDropRow >= 0)
        DragList().SetDropHighlight(FDropRow, false);
    FDropRow = -1;
    DragTree().SetDropTarget(nullptr);
}

// CanPasteToList decides for the row under the cursor (-1 over empty space) and writes the target
// into FDropTarget. The highlight is moved only when the accepted row changes.
void TBrowseForm::ListDragOver(TObject *Sender, TObject *Source, int X, int Y, TDragState State,
                               bool &Accept) {
    Accept = false;
    TPasteSource paste;
    if (!DropOver(List, Source, State, paste))
        return;
    TListItem *item = List->GetItemAt(X, Y);
    int row = item ? item->Index() : -1;
    Accept = CanPasteToList(paste, FDropTarget, row);
    const int shown = Accept ? row : -1;
    if (shown != FDropRow) {
        if (FDropRow >= 0)
            DragList().SetDropHighlight(FDropRow, false);
        FDropRow = shown;
        if (FDropRow >= 0)
            DragList().SetDropHighlight(FDropRow, true);
    }
}

// Drop marks are cleared first. The checks run again at drop time, with a fresh target and the
// current Ctrl state.
void TBrowseForm::ListDragDrop(TObject *, TObject *Source, int X, int Y) {
    TPasteSource paste;
    std::string target;
    TListItem *item = List->GetItemAt(X, Y);
    int row = item ? item->Index() : -1;
    EndDropFeedback();
    auto *object = dynamic_cast<TBrowseDragObject *>(Source);
    if (object && ReadDropSource(Source, paste) && CanPasteToList(paste, target, row))
        Drop(*object, target, paste.CopyMode);
}

// The node under the cursor becomes the drop mark only when a paste there is allowed.
void TBrowseForm::TreeDragOver(TObject *, TObject *Source, int X, int Y, TDragState State, bool &Accept) {
    Accept = false;
    TPasteSource paste;
    if (!DropOver(Tree, Source, State, paste))
        return;
    TTreeNode *node = Tree->GetNodeAt(X, Y);
    Accept = CanPasteToNode(paste, node, FDropTarget);
    DragTree().SetDropTarget(Accept ? node : nullptr);
}

// As in the list drop, the checks run again here before anything is dropped.
void TBrowseForm::TreeDragDrop(TObject *, TObject *Source, int X, int Y) {
    TPasteSource paste;
    std::string target;
    TTreeNode *node = Tree->GetNodeAt(X, Y);
    EndDropFeedback();
    auto *object = dynamic_cast<TBrowseDragObject *>(Source);
    if (object && ReadDropSource(Source, paste) && CanPasteToNode(paste, node, target))
        Drop(*object, target, paste.CopyMode);
}

// Example: in a view 300 high, a cursor above y = 24 scrolls up and one at y >= 276 scrolls down.
// In a view under 48 high both zones overlap, and nothing scrolls.
void TBrowseForm::ScrollTimerTimer(TObject *) {
    if (!FScrollControl)
        return;
    POINT cursor;
    if (!GetCursorPos(&cursor))
        return;
    const TPoint pos = FScrollControl->ScreenToClient(TPoint{cursor.x, cursor.y});
    const int height = FScrollControl->ClientHeight();
    const bool up = pos.Y < ScrollZone;
    const bool down = pos.Y >= height - ScrollZone;
    if (up == down)
        return;
    if (FScrollControl == List)
        DragList().ScrollBy(up ? -ScrollStep : ScrollStep);
    else if (up)
        DragTree().ShowNodeAboveView();
    else
        DragTree().ShowNodeBelowView();
}

// Errors are shown through the application, and the wait cursor is ended on both paths.
void TBrowseForm::Drop(const TBrowseDragObject &Object, const std::string &Target, bool Copy) {
    // What the drag carries is taken first: a question below runs messages, during which the
    // browser the drag came from may close and free its object.
    const TPasteSource paste = PasteSourceOf(Object, Copy);
    const std::string target = Target;
    BeginWaitCursor();
    try {
        DropBrowseItems(paste, target, BrowseConfirm);
    } catch (...) {
        EndWaitCursor();
        if (Application)
            Application->HandleException(this);
        return;
    }
    EndWaitCursor();
}

void TBrowseForm::ListDblClick(TObject *) {
    OpenSelection();
}

// Opens, accepts or walks into the clicked row, depending on the mode and the content.
void TBrowseForm::OpenSelection() {
    const int index = List->ItemIndex();
    // Reached when no row is under the cursor, or in save mode when nothing is selected. In that
    // case only save mode acts, using the typed file name.
    if (index < 0 || index >= FItems->Count() || (FMode == bmSave && SelectedRows().empty())) {
        if (FMode != bmSave || !FileNameInput)
            return;
        // Save mode without a row: a folder typed is shown, a file name is checked.
        const std::string typed = RemoveTrailingBackslash(FileNameInput->Text());
        try {
            if (!typed.empty() && DirectoryExists(typed))
                SetLocation(typed);
            else if (ValidateSave())
                SetModalResult(mrOk);
        } catch (...) {
            Application->HandleException(this);
        }
        return;
    }
    try {
        const TVirtualListItem &row = FItems->Item(index);
        // A modal select accepts a chosen entry or a whole ".ofr" file; a modal save first checks
        // the typed name. A select without an entry takes the row's identifier.
        if (FMode != bmNormal && FContent >= bcParameters) {
            if (FMode == bmSelect ? !FSelectedEntry.empty() || SameText(ExtractFileExt(FCurrentFile), ".ofr")
                                  : ValidateSave()) {
                if (FMode == bmSelect && FSelectedEntry.empty() && !row.SubItems.empty())
                    FSelectedEntry = row.SubItems.front();
                SetModalResult(mrOk);
            }
            return;
        }
        if (FContent == bcDrives) {
            // The letter is the caption's third character from the end: "Local Disk (C:)" and
            // "(C:)" both give 'C'. A caption shorter than 3 characters goes to C:\.
            SetLocation(std::string(1, row.Caption.size() >= 3 ? row.Caption[row.Caption.size() - 3] : 'C') +
                        ":\\");
        } else if (FContent == bcFolder) {
            SetLocation(AddTrailingBackslash(FLocation) + row.Caption);
        } else if (SameText(ExtractFileExt(FCurrentFile), ".ofr")) {
            OpenFractalFile(FCurrentFile);
        } else if (FContent == bcParameters) {
            std::vector<std::string> names;
            for (int i = 0; i < FItems->Count(); ++i)
                if (List->Items(i) && List->Items(i)->Selected() && !FItems->Item(i).SubItems.empty())
                    names.push_back(FItems->Item(i).SubItems.front());
            if (names.empty() && !row.SubItems.empty())
                names.push_back(row.SubItems.front());
            for (const std::string &name : names)
                OpenParameterSet(FCurrentFile, name);
        } else if (FContent == bcFormulas) {
            OpenDocumentFile(FCurrentFile);
        }
    } catch (...) {
        Application->HandleException(this);
    }
}

// Marks the kind in the menu and the kind box, sets the modal caption, and in save mode shows only
// the option boxes for that kind.
void TBrowseForm::ShowFileKind() {
    // Kinds 7 and 8 show as the coloring algorithms.
    const std::uint8_t shown = std::min<std::uint8_t>(FFileKind, bkColoring);
    for (std::uint8_t k = bkAll; k <= bkColoring; ++k)
        if (FileTypeItems[k])
            FileTypeItems[k]->SetChecked(k == shown);
    if (FileTypeInput)
        FileTypeInput->SetItemIndex(shown);
    if (FMode != bmNormal)
        SetCaption((FMode == bmSelect ? "Select " : "Save ") + KindName(FFileKind));
    if (FMode == bmSave) {
        SaveFormulasBox->SetVisible(FFileKind == bkParameters);
        SaveColorBox->SetVisible(FFileKind == bkGradient);
        SaveOpacityBox->SetVisible(FFileKind == bkGradient);
    }
}

// Ignores the current kind and kinds beyond bkInsideColoring. Otherwise switches the library
// folder and rebuilds the view around the current place.
void TBrowseForm::SetFileKind(std::uint8_t Kind) {
    if (Kind == FFileKind || Kind > bkInsideColoring)
        return;
    // There is no library of all kinds.
    if (Kind == bkAll && FLibraryOnly) {
        FLibraryOnly = false;
        ShowLibraryOnly();
    }
    FFileKind = Kind;
    FLibraryFolder = BrowseDefaultFolder(Kind);
    ShowFileKind();
    GoToCurrentFolder();
}

// The library view needs the option on, a single kind, and a known folder for that kind.
bool TBrowseForm::ShowsLibrary() const {
    return FLibraryOnly && FFileKind != bkAll && !FLibraryFolder.empty();
}

void TBrowseForm::ShowLibraryOnly() {
    if (LibraryOnlyItem)
        LibraryOnlyItem->SetChecked(FLibraryOnly);
    if (LibraryOnlyButton)
        LibraryOnlyButton->SetDown(FLibraryOnly);
}

// Updates the menu item and button, then rebuilds the tree around the current place.
void TBrowseForm::SetLibraryOnly(bool On) {
    if (On == FLibraryOnly)
        return;
    // Switched on while all kinds are shown, the view takes the kind of the shown file.
    if (On && FFileKind == bkAll)
        SetFileKind(LibraryOnlyKind(FFileKind, FLocation));
    FLibraryOnly = On;
    ShowLibraryOnly();
    GoToCurrentFolder();
}

// The folder is worked out before the rebuild. FLocation is set to ":" so that WalkTo never skips
// the walk as unchanged. When the folder cannot be found, the view's top node is shown instead.
void TBrowseForm::GoToCurrentFolder() {
    const std::string folder = CurrentBrowseFolder(FLocation, FFileKind, ShowsLibrary(), FLibraryFolder);
    BuildTree();
    FLocation = ":";
    try {
        SetLocation(folder);
    } catch (const EBrowseException &) {
        SetLocation(ShowsLibrary() ? std::string("Library") : std::string(ComputerText));
    }
}

// =============================================================================================

TBrowseForm *OpenBrowser() {
    // Opens a normal-mode browser owned by the application and shows the last location saved in
    // the config, or else the default folder. The same trailing-backslash rule as in the
    // constructor keeps drive roots such as "C:\" whole.
    if (MainForm)
        MainForm->ShowMainWindow();
    auto *form = new TBrowseForm(Application);
    form->Show();
    const TConfigManager *config = ConfigManager();
    const std::string last = config && config->Browser ? config->Browser->LastLocation : std::string();
    bool shown = false;
    for (const std::string &place : {last, BrowseDefaultFolder(form->FileKind())}) {
        if (shown || place.empty())
            continue;
        try {
            form->SetLocation(RemoveTrailingBackslash(place).size() >= 3 ? RemoveTrailingBackslash(place)
                                                                         : place);
            shown = true;
        } catch (const EBrowseException &) {
        }
    }
    if (!shown)
        form->SetLocation(ComputerText);
    form->UpdateCommands();
    return form;
}

TBrowseForm *OpenBrowserAt(std::uint8_t Kind, const std::string &FileName, const std::string &EntryName) {
    // Unlike OpenBrowser, the SetLocation call here is not caught, so an unknown file reaches the
    // caller after the window is already open.
    TBrowseForm *form = OpenBrowser();
    form->SetFileKind(Kind);
    form->SetLocation(FileName);
    if (!EntryName.empty())
        form->SelectEntry(EntryName);
    return form;
}
