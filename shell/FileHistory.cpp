/*
 * Opens documents by name: a table keyed by lower-case extension picks each kind's opener, and a
 * name of the form file:entry goes to the entry opener of parameter or gradient files.
 * TFileHistoryManager keeps the recent documents, newest first, capped at MaxItems. Opening or
 * creating a document puts its item on top and marks an open as pending, and the next window given
 * to AttachWindow takes that item and its saved bounds. Closing records the window's restored
 * rectangle and flags, saving renames the item, and the File menu and registry mirror the list.
 */
#include "FileHistory.h"

#include <windows.h>

#include <algorithm>
#include <cassert>
#include <utility>

#include "FormEditor.h"
#include "FormRenderTool.h"
#include "Forms.h"
#include "GenRegistry.h"
#include "GenUtils.h"
#include "Menus.h"
#include "SysUtils.h"

namespace {

const char *const HistoryKey = "FileHistory";

// Whether an item names the document FileName / Entry (both without case). A new document, with
// neither a file nor an entry, is never the same as another.
bool SameDocument(const TFileHistoryItem &Item, const std::string &FileName, const std::string &Entry) {
    // Example: "a.par" with entry "Spiral" matches "A.PAR" with "spiral"; two items with empty
    // file and entry never match, so each created document gets its own item.
    return !(FileName.empty() && Entry.empty()) && SameText(Item.FileName, FileName) &&
           SameText(Item.Entry, Entry);
}

std::string ItemValue(int Index, const char *Name) {
    // Index 3 and "Left" give the value name "Item3Left".
    return Format("Item%d%s", Index, Name);
}

// ---------------------------------------------------------------------------------------------
// The open dispatcher

// The windows that show these documents are not part of the program yet: each kind refuses.
[[noreturn]] void RefuseFile(const std::string &FileName) {
    throw EOpenDocumentError("Could not open '%s'.", ExpandFileName(FileName));
}

[[noreturn]] void RefuseEntry(const std::string &FileName, const std::string &Entry) {
    throw EOpenDocumentError("Could not open '%s' in '%s'.", Entry, ExpandFileName(FileName));
}

// A function-local static is built on its first call, so SetBrowserOpener works whenever it runs;
// an empty opener means no browser is installed.
TBrowserOpener &BrowserOpener() {
    static TBrowserOpener opener;
    return opener;
}

// A whole parameter file is a list of entries to choose from, which the browser shows.
void OpenParameterFile(const std::string &FileName) {
    const std::string fullName = ExpandFileName(FileName);
    if (!FileExists(fullName))
        RefuseFile(fullName);
    // With a browser installed, the file is handed to it instead of being opened here.
    if (BrowserOpener()) {
        BrowserOpener()(2, fullName, std::string());
        return;
    }
    throw EOpenDocumentError(
        "Could not open '%s'.\r\nA parameter file opens in the browser, which this version "
        "does not have yet: open one of its entries from the recent files.",
        fullName);
}

// A text file in the editor; one that does not exist is refused before it enters the history.
void OpenTextFile(const std::string &FileName) {
    const std::string fullName = ExpandFileName(FileName);
    if (!FileExists(fullName))
        RefuseFile(fullName);
    OpenEditorWindowAskRevert(fullName);
}

void OpenFractal(const std::string &FileName) {
    OpenFractalFile(ExpandFileName(FileName));
}

void OpenParameterEntry(const std::string &FileName, const std::string &Entry) {
    OpenParameterSet(ExpandFileName(FileName), Entry);
}

// A backed-up render job joins the render queue; the history does not list it.
void OpenRenderJob(const std::string &FileName) {
    OpenRenderJobFile(ExpandFileName(FileName));
}

struct TDocumentOpener {
    const char *Extension; // with its dot, lower case
    TDocumentKind Kind;
    void (*OpenFile)(const std::string &FileName);
    // Only for the kinds whose files hold entries that the history can name.
    void (*OpenEntry)(const std::string &FileName, const std::string &Entry);
};

// One line per extension; the last line, without extension, takes every other file.
constexpr TDocumentOpener DocumentOpeners[] = {
    {".ofr", TDocumentKind::Fractal, OpenFractal, nullptr},
    {".opr", TDocumentKind::ParameterFile, OpenParameterFile, OpenParameterEntry},
    {".par", TDocumentKind::ParameterFile, OpenParameterFile, OpenParameterEntry},
    {".ogr", TDocumentKind::GradientFile, RefuseFile, RefuseEntry},
    {".oal", TDocumentKind::GradientFile, RefuseFile, RefuseEntry},
    {".map", TDocumentKind::PaletteMap, RefuseFile, nullptr},
    {".orj", TDocumentKind::RenderJob, OpenRenderJob, nullptr},
    {"", TDocumentKind::Text, OpenTextFile, nullptr},
};

const TDocumentOpener &OpenerOf(const std::string &FileName) {
    // The search stops short of the last row, so a miss returns that catch-all row: "Pic.OFR"
    // gives the fractal row, while "notes.txt" or a name without extension gives the text row.
    const std::string extension = LowerCase(ExtractFileExt(FileName));
    const auto found = std::find_if(std::begin(DocumentOpeners), std::end(DocumentOpeners) - 1,
                                    [&](const TDocumentOpener &o) { return extension == o.Extension; });
    return *found;
}

// An entry of a file that is not a parameter file is a gradient.
const TDocumentOpener &EntryOpenerOf(const std::string &FileName) {
    const TDocumentOpener &opener = OpenerOf(FileName);
    // Parameter rows have their own entry opener; every other name, text files included, falls to
    // the first gradient row, whose entry opener is RefuseEntry.
    if (opener.Kind == TDocumentKind::ParameterFile)
        return opener;
    return *std::find_if(std::begin(DocumentOpeners), std::end(DocumentOpeners),
                         [](const TDocumentOpener &o) { return o.Kind == TDocumentKind::GradientFile; });
}

} // namespace

TDocumentKind DocumentKindOf(const std::string &FileName) {
    return OpenerOf(FileName).Kind;
}

bool SplitDocumentEntry(const std::string &Name, std::string &FileName, std::string &Entry) {
    // No file name holds a ':' past the drive's, so a name that is no file and has one there can
    // name an entry; only parameter and gradient files hold entries.
    const std::size_t colon = Name.rfind(':');
    // colon <= 1 rejects a drive colon as in "C:\a.par" and a leading colon, and a trailing colon
    // leaves no entry. Example: "C:\f\a.par:Spiral" splits into "C:\f\a.par" and "Spiral".
    if (colon == std::string::npos || colon <= 1 || colon + 1 == Name.size() || FileExists(Name))
        return false;
    const std::string file = Name.substr(0, colon);
    const TDocumentKind kind = DocumentKindOf(file);
    // The part before the colon needs a parameter or gradient extension, so "C:\f\notes.txt:x"
    // stays a plain name.
    if (kind != TDocumentKind::ParameterFile && kind != TDocumentKind::GradientFile)
        return false;
    FileName = file;
    Entry = Name.substr(colon + 1);
    return true;
}

TBrowserOpener SetBrowserOpener(TBrowserOpener Opener) {
    // Returns the previous opener so a caller can put it back.
    return std::exchange(BrowserOpener(), std::move(Opener));
}

namespace {
TDocumentCommand &NewGradientCommand() {
    static TDocumentCommand command;
    return command;
}
TDocumentCommand &BrowseCommand() {
    static TDocumentCommand command;
    return command;
}
} // namespace

TDocumentCommand SetNewGradientCommand(TDocumentCommand Command) {
    return std::exchange(NewGradientCommand(), std::move(Command));
}

TDocumentCommand SetBrowseCommand(TDocumentCommand Command) {
    return std::exchange(BrowseCommand(), std::move(Command));
}

void RunNewGradientCommand() {
    if (NewGradientCommand())
        NewGradientCommand()();
}

void RunBrowseCommand() {
    if (BrowseCommand())
        BrowseCommand()();
}

void OpenDocumentFile(const std::string &FileName) {
    std::string file, entry;
    // The split is tried first, so a name like "a.par:Spiral" that is no existing file opens the
    // entry.
    if (SplitDocumentEntry(FileName, file, entry))
        OpenDocumentEntry(file, entry);
    else
        OpenerOf(FileName).OpenFile(FileName);
}

void OpenDocumentEntry(const std::string &FileName, const std::string &Entry) {
    // OpenEntry is never null here, since EntryOpenerOf only returns parameter or gradient rows.
    EntryOpenerOf(FileName).OpenEntry(FileName, Entry);
}

// =============================================================================================
// TFileHistoryManager

TFileHistoryManager::TFileHistoryManager() = default;

TFileHistoryManager::~TFileHistoryManager() = default;

int TFileHistoryManager::IndexOfWindow(const TCustomForm *Window) const {
    // A null window would otherwise match the first item whose window is closed, since those items
    // hold nullptr.
    if (!Window)
        return -1;
    for (int i = 0; i < Count(); ++i)
        if (FItems[i]->Window == Window)
            return i;
    return -1;
}

void TFileHistoryManager::AddOrMove(const std::string &FileName, const std::string &Entry) {
    const auto found = std::find_if(FItems.begin(), FItems.end(),
                                    [&](const auto &item) { return SameDocument(*item, FileName, Entry); });
    if (found != FItems.end()) {
        // rotate moves the found item to the front and keeps the order of the rest: A B C D with C
        // found becomes C A B D.
        std::rotate(FItems.begin(), found, found + 1);
    } else {
        auto item = std::make_unique<TFileHistoryItem>();
        item->FileName = FileName;
        item->Entry = Entry;
        FItems.insert(FItems.begin(), std::move(item));
        // The oldest items beyond MaxItems are dropped from the end.
        if (Count() > MaxItems)
            FItems.resize(MaxItems);
    }
    // The top item waits for AttachWindow to bind the next window; FPositionOnly resets, so each
    // open restores the saved size unless KeepWindowSize is called.
    FItems.front()->Window = nullptr;
    FOpenPending = true;
    FPositionOnly = false;
}

void TFileHistoryManager::DocumentOpened(const std::string &FileName, const std::string &Entry) {
    AddOrMove(FileName, Entry);
    Notify();
}

void TFileHistoryManager::DocumentCreated() {
    AddOrMove("", "");
    Notify();
}

void TFileHistoryManager::AttachWindow(TCustomForm *Window) {
    // Only the first window after an open takes the top item; later calls, or calls with no open
    // pending, do nothing.
    if (!FOpenPending || FItems.empty() || FItems.front()->Window || !Window)
        return;
    TFileHistoryItem &top = *FItems.front();
    top.Window = Window;
    const TFileHistoryBounds &r = top.Bounds;
    // Empty bounds, as on a new item, leave the window where it was placed.
    if (r.Empty())
        return;
    // If KeepWindowSize asked for it, the window is only moved; otherwise the saved rectangle,
    // stored as edges, becomes the window's width and height.
    if (FPositionOnly)
        Window->SetBounds(r.Left, r.Top, Window->Width(), Window->Height());
    else
        Window->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

void TFileHistoryManager::KeepWindowSize() {
    // This takes effect only between an open and AttachWindow, because AddOrMove clears the flag
    // and AttachWindow reads it.
    if (FOpenPending && !FItems.empty())
        FPositionOnly = true;
}

void TFileHistoryManager::SetPendingTitle(const std::string &Title) {
    if (!FOpenPending || FItems.empty())
        return;
    FItems.front()->Title = Title;
    Notify();
}

std::int32_t TFileHistoryManager::GetWindowFlags() const {
    // Returns -1 when no open is pending; otherwise the flags last stored for the top item.
    return FOpenPending && !FItems.empty() ? FItems.front()->Flags : -1;
}

void TFileHistoryManager::DocumentClosed(TCustomForm *Window, std::int32_t Flags) {
    const int index = IndexOfWindow(Window);
    if (index < 0)
        return;
    // Closing the top window ends a pending open, so a later window cannot take its item.
    if (index == 0)
        FOpenPending = false;
    TFileHistoryItem &item = *FItems[index];
    if (item.FileName.empty() && item.Entry.empty()) {
        // A new document that was never saved leaves nothing behind.
        FItems.erase(FItems.begin() + index);
        Notify();
        return;
    }
    // rcNormalPosition is the restored rectangle, so a window closed while maximized or minimized
    // still records its normal bounds.
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof placement;
    if (Window->HandleAllocated() && GetWindowPlacement(Window->Handle(), &placement)) {
        const RECT &r = placement.rcNormalPosition;
        item.Bounds = {static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top),
                       static_cast<std::int32_t>(r.right), static_cast<std::int32_t>(r.bottom)};
    }
    item.Window = nullptr;
    // These flags stay with the item and are returned by GetWindowFlags when that document is next
    // opened.
    item.Flags = Flags;
}

void TFileHistoryManager::DocumentSaved(TCustomForm *Window, const std::string &FileName,
                                        const std::string &Title, const std::string &Entry) {
    const int index = IndexOfWindow(Window);
    if (index < 0)
        return;
    const TFileHistoryItem &item = *FItems[index];
    if (SameText(item.FileName, FileName) && SameText(item.Entry, Entry) && SameText(item.Title, Title))
        return;
    // Closing the old item first records its bounds, and erases it if it was an unsaved new
    // document. AddOrMove then puts the saved name on top, and the window is bound to it directly.
    DocumentClosed(Window, -1);
    AddOrMove(FileName, Entry);
    FItems.front()->Title = Title;
    FItems.front()->Window = Window;
    Notify();
}

// ---------------------------------------------------------------------------------------------
// The File menu

void TFileHistoryManager::UpdateMenu(TMenuItem &FileMenu, int HistorySize) {
    // separator, the history items, separator, Exit
    const int first = FileMenu.Count() - MenuItems - 2;
    // first is the index of the first history slot. With 12 menu items and MenuItems 4 it is 6:
    // the separator before it is 5, the slots are 6 to 9, then come separator 10 and Exit 11.
    assert(first >= 1);
    if (first < 1)
        return;
    const int shown = std::min(HistorySize, MenuItems);
    int n = 1;
    // Items without a file name (new documents) are skipped and take no number; n is the next menu
    // number, so slot first + n - 1 receives it.
    for (int i = 0; i < Count() && n <= shown; ++i) {
        const TFileHistoryItem &item = *FItems[i];
        if (item.FileName.empty())
            continue;
        TMenuItem &menuItem = *FileMenu.Items(first + n - 1);
        if (!item.Entry.empty()) {
            const std::string &name = item.Title.empty() ? item.Entry : item.Title;
            menuItem.SetCaption(Format("&%d %s", n, name));
            menuItem.SetHint(Format("Opens '%s' in '%s'.", name, item.FileName));
        } else {
            menuItem.SetCaption(Format("&%d %s", n, ShortenPath(item.FileName, 150)));
            menuItem.SetHint(Format("Opens '%s'.", item.FileName));
        }
        menuItem.SetVisible(true);
        // The tag holds the history index, not the menu position, since skipped items make the two
        // differ.
        menuItem.SetTag(i);
        menuItem.OnClick = MakeNotifyEvent<&TFileHistoryManager::MenuItemClick>(this);
        ++n;
    }
    for (int k = n; k <= MenuItems; ++k)
        FileMenu.Items(first + k - 1)->SetVisible(false);
    // The separator before the slots shows only when at least one item is shown.
    FileMenu.Items(first - 1)->SetVisible(n > 1);
}

void TFileHistoryManager::MenuItemClick(TObject *Sender) {
    const auto *menuItem = dynamic_cast<TMenuItem *>(Sender);
    // The tag is checked against the current count, because the history may have shrunk since the
    // menu was built.
    if (!menuItem || menuItem->Tag() < 0 || menuItem->Tag() >= Count())
        return;
    const int index = menuItem->Tag();
    // Copies: opening changes the history.
    const std::string fileName = FItems[index]->FileName;
    const std::string entry = FItems[index]->Entry;
    if (!FileExists(fileName)) {
        // Reopening a file that is gone would only fail the same way every time.
        FItems.erase(FItems.begin() + index);
        if (index == 0)
            FOpenPending = false;
        Notify();
        throw EOpenDocumentError("Could not open '%s'.\r\nThe file no longer exists; it was removed from the "
                                 "recent files.",
                                 fileName);
    }
    if (entry.empty())
        OpenDocumentFile(fileName);
    else
        OpenDocumentEntry(fileName, entry);
}

// ---------------------------------------------------------------------------------------------
// Registry

void TFileHistoryManager::LoadFromRegistry(TRegistryManager &Registry) {
    std::vector<std::unique_ptr<TFileHistoryItem>> items;
    // The stored count is clamped to 0..MaxItems, so a damaged value cannot grow the list.
    const int count = std::clamp(Registry.ReadInteger(HistoryKey, "Count", 0), 0, MaxItems);
    for (int i = 0; i < count; ++i) {
        auto item = std::make_unique<TFileHistoryItem>();
        Registry.ReadString(HistoryKey, ItemValue(i, "FileName"), item->FileName, "");
        Registry.ReadString(HistoryKey, ItemValue(i, "Entry"), item->Entry, "");
        Registry.ReadString(HistoryKey, ItemValue(i, "Title"), item->Title, "");
        item->Bounds.Left = Registry.ReadInteger(HistoryKey, ItemValue(i, "Left"), 0);
        item->Bounds.Top = Registry.ReadInteger(HistoryKey, ItemValue(i, "Top"), 0);
        item->Bounds.Right = Registry.ReadInteger(HistoryKey, ItemValue(i, "Right"), 0);
        item->Bounds.Bottom = Registry.ReadInteger(HistoryKey, ItemValue(i, "Bottom"), 0);
        item->Flags = Registry.ReadInteger(HistoryKey, ItemValue(i, "Flags"), -1);
        // Items with neither file nor entry, which are unsaved new documents, are not restored.
        if (!item->FileName.empty() || !item->Entry.empty())
            items.push_back(std::move(item));
    }
    // The list is built separately and swapped in whole, so a read that throws leaves the old
    // history in place.
    FItems = std::move(items);
    Notify();
}

void TFileHistoryManager::SaveToRegistry(TRegistryManager &Registry) {
    // Only Count items are written. Values of higher indices from a longer earlier history remain,
    // but LoadFromRegistry never reads past Count.
    Registry.WriteInteger(HistoryKey, "Count", Count());
    for (int i = 0; i < Count(); ++i) {
        const TFileHistoryItem &item = *FItems[i];
        Registry.WriteString(HistoryKey, ItemValue(i, "FileName"), item.FileName);
        Registry.WriteString(HistoryKey, ItemValue(i, "Entry"), item.Entry);
        Registry.WriteString(HistoryKey, ItemValue(i, "Title"), item.Title);
        Registry.WriteInteger(HistoryKey, ItemValue(i, "Left"), item.Bounds.Left);
        Registry.WriteInteger(HistoryKey, ItemValue(i, "Top"), item.Bounds.Top);
        Registry.WriteInteger(HistoryKey, ItemValue(i, "Right"), item.Bounds.Right);
        Registry.WriteInteger(HistoryKey, ItemValue(i, "Bottom"), item.Bounds.Bottom);
        Registry.WriteInteger(HistoryKey, ItemValue(i, "Flags"), item.Flags);
    }
}

void TFileHistoryManager::ConfigurationChanged(TObject *) {
    Notify();
}
