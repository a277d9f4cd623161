/*
 * Drives a separate program under test from the test process: it starts the program on the test's
 * own desktop, finds its windows, reads the contents of its controls and menus, sends real
 * keyboard and mouse input, captures the screen to PNG, and reads or writes the program's settings
 * under HKEY_CURRENT_USER. Controls whose messages carry pointers are read by allocating memory
 * inside the target with TRemoteMemory, writing the request there, sending the message with a
 * timeout and reading the answer back. Menus and file drops go further: a helper library is loaded
 * into the target by a remote LoadLibraryA thread, and its export is run there on a copied block.
 * TProgramProcess owns the child's handles and ends the child when it is destroyed, and the
 * settings helpers find their key through the executable's version resource. AllowStartupQuestions
 * has to be set before a TProgramProcess is constructed for it to take effect.
 */
#include "E2EDriver.h"

#include <commctrl.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "E2EDropBlock.h"
#include "E2EMenuBlock.h"

namespace e2e {

namespace {

// A kernel handle closed at the end of its scope.
class THandleHolder {
public:
    // Takes ownership of Handle; a null handle is accepted and then never closed.
    explicit THandleHolder(HANDLE Handle = nullptr) : FHandle(Handle) {}
    // Only non-null handles are closed, which covers the null that OpenProcess and
    // CreateRemoteThread return on failure.
    ~THandleHolder() {
        if (FHandle)
            CloseHandle(FHandle);
    }
    // Copying is deleted so that each handle is closed exactly once.
    THandleHolder(const THandleHolder &) = delete;
    THandleHolder &operator=(const THandleHolder &) = delete;
    // The caller borrows the handle; the holder keeps ownership and closes it later.
    HANDLE Get() const { return FHandle; }

private:
    HANDLE FHandle;
};

// Memory allocated inside another process, freed at the end of its scope.
class TRemoteMemory {
public:
    // The region is allocated during construction. On failure FAddress stays null, and Write and
    // Read then return false without touching the process. Process is not owned, so the caller has
    // to keep it open for as long as this object lives.
    TRemoteMemory(HANDLE Process, SIZE_T Size)
        : FProcess(Process),
          FAddress(VirtualAllocEx(Process, nullptr, Size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {}
    // With MEM_RELEASE the size has to be 0, and the whole region reserved by VirtualAllocEx is
    // freed.
    ~TRemoteMemory() {
        if (FAddress)
            VirtualFreeEx(FProcess, FAddress, 0, MEM_RELEASE);
    }
    // Copying is deleted so that the remote region is freed once.
    TRemoteMemory(const TRemoteMemory &) = delete;
    TRemoteMemory &operator=(const TRemoteMemory &) = delete;
    // The address is valid only inside the other process. It is passed on as a message argument or
    // a thread parameter and is never dereferenced here.
    void *Address() const { return FAddress; }
    // Writes Size bytes at the start of the region; Size has to stay within the size given at
    // construction.
    bool Write(const void *Data, SIZE_T Size) const {
        return FAddress && WriteProcessMemory(FProcess, FAddress, Data, Size, nullptr);
    }
    // Reads Size bytes back from the start of the region, which is where the target wrote its
    // answer.
    bool Read(void *Data, SIZE_T Size) const {
        return FAddress && ReadProcessMemory(FProcess, FAddress, Data, Size, nullptr);
    }

private:
    // The process handle is borrowed, not closed, by this object.
    HANDLE FProcess;
    void *FAddress;
};

// A key under HKEY_CURRENT_USER opened for reading only and closed at the end of its scope. Get
// returns null when the key is missing or cannot be opened, and callers treat that as absent.
class TRegistryKey {
public:
    explicit TRegistryKey(const std::string &Key) {
        // On any failure the handle is reset to null, so the destructor and Get see one consistent
        // value.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, Key.c_str(), 0, KEY_READ, &FKey) != ERROR_SUCCESS)
            FKey = nullptr;
    }
    ~TRegistryKey() {
        if (FKey)
            RegCloseKey(FKey);
    }
    TRegistryKey(const TRegistryKey &) = delete;
    TRegistryKey &operator=(const TRegistryKey &) = delete;
    HKEY Get() const { return FKey; }

private:
    HKEY FKey = nullptr;
};

// Answers of another process's windows come through SendMessageTimeout, so that a hung program
// fails the test instead of blocking it.
constexpr UINT SendTimeoutMs = 20000;

// Returns false when the window does not answer within SendTimeoutMs, or at once when the system
// already judges its thread hung (SMTO_ABORTIFHUNG). Otherwise it returns true and puts the window
// procedure's answer in *Result. *Result receives 0 when the send fails. Any pointer in the
// message has to be one the system marshals, or one into the target's own memory.
bool SendWithTimeout(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam, DWORD_PTR *Result = nullptr) {
    DWORD_PTR answer = 0;
    const bool sent =
        SendMessageTimeoutA(Window, Message, WParam, LParam, SMTO_ABORTIFHUNG, SendTimeoutMs, &answer) != 0;
    if (Result)
        *Result = answer;
    return sent;
}

std::string QuoteArgument(const std::string &Argument) {
    // An argument with no space, tab or quote is passed unchanged. An empty argument falls through
    // and is written as a pair of quotes; left bare, it would vanish from the line.
    if (!Argument.empty() && Argument.find_first_of(" \t\"") == std::string::npos)
        return Argument;
    // The rules of CommandLineToArgvW: backslashes before a quote are doubled.
    std::string quoted = "\"";
    size_t backslashes = 0;
    // Backslashes are counted rather than copied, because their number only matters if a quote
    // follows them.
    for (char c : Argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, each backslash is doubled and one more escapes the quote itself. Before
        // any other character the backslashes are literal and are copied once each.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // Trailing backslashes stand just before the closing quote, so they are doubled.
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// When Text is shorter than Prefix, compare takes all of Text and the result differs from zero, so
// this returns false. An empty Prefix matches every text.
bool StartsWith(const std::string &Text, const std::string &Prefix) {
    return Text.compare(0, Prefix.size(), Prefix) == 0;
}

// --- The driver's desktop ------------------------------------------------------------------

std::string ObjectName(HANDLE Object) {
    // One byte is held back from the size passed, so the zero-filled buffer stays terminated. On
    // any failure the name is empty.
    char name[256] = {};
    DWORD needed = 0;
    if (!GetUserObjectInformationA(Object, UOI_NAME, name, sizeof(name) - 1, &needed))
        return {};
    return name;
}

// "WinSta0\Default", or under a virtual desktop its name: where the driver puts the programs it
// starts, so that they share the test's desktop (its input, its foreground, its screen).
std::string ThreadDesktopPath() {
    // The thread's desktop is asked for, not the input desktop, so the result is wherever this
    // test thread runs.
    return ObjectName(GetProcessWindowStation()) + "\\" + ObjectName(GetThreadDesktop(GetCurrentThreadId()));
}

// Callback shared by EnumWindows and EnumChildWindows. Data is the address of the vector, and
// returning TRUE keeps the enumeration going to the end.
BOOL CALLBACK CollectWindow(HWND Window, LPARAM Data) {
    reinterpret_cast<std::vector<HWND> *>(Data)->push_back(Window);
    return TRUE;
}

// Lists the top-level windows of every process on the calling thread's desktop, in Z order from
// the top.
std::vector<HWND> DesktopTopLevelWindows() {
    std::vector<HWND> windows;
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

// --- Menus ---------------------------------------------------------------------------------

TMenuEntry MenuEntryOf(const TRemoteMenuItem &Item) {
    // Converts the raw Type and State bits read in the target into plain flags and split text.
    TMenuEntry entry;
    entry.Command = Item.Command;
    entry.Separator = (Item.Type & MFT_SEPARATOR) != 0;
    entry.RadioCheck = (Item.Type & MFT_RADIOCHECK) != 0;
    // An item that is grayed or disabled counts as not enabled; either bit is enough.
    entry.Enabled = (Item.State & (MFS_GRAYED | MFS_DISABLED)) == 0;
    entry.Checked = (Item.State & MFS_CHECKED) != 0;
    entry.Default = (Item.State & MFS_DEFAULT) != 0;
    entry.HasSubMenu = Item.SubMenu != nullptr;
    // The reader may fill Text up to its last byte without a terminator, so strnlen bounds the
    // copy to the array.
    std::string text(Item.Text, strnlen(Item.Text, sizeof(Item.Text)));
    // A caption carries its shortcut after a tab, so "&Open\tCtrl+O" gives Caption "&Open" and
    // ShortCut "Ctrl+O". Without a tab, substr(0, npos) keeps the whole text and ShortCut keeps
    // its default. The access mark stays in Caption.
    const size_t tab = text.find('\t');
    entry.Caption = text.substr(0, tab);
    if (tab != std::string::npos)
        entry.ShortCut = text.substr(tab + 1);
    return entry;
}

// --- Input ---------------------------------------------------------------------------------

// Keys of the extended part of the keyboard (the cursor block, the right-hand Ctrl and Alt, the
// keypad's divide and Num Lock) come with the flag that tells them from their twins.
DWORD KeyFlags(WORD Key) {
    // Every other key, the menu key included among the listed ones, is handled here; any key not
    // listed is sent without the extended flag.
    switch (Key) {
    case VK_INSERT:
    case VK_DELETE:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_RCONTROL:
    case VK_RMENU:
    case VK_DIVIDE:
    case VK_NUMLOCK:
    case VK_APPS:
        return KEYEVENTF_EXTENDEDKEY;
    default:
        return 0;
    }
}

// --- PNG -----------------------------------------------------------------------------------

void PutBigEndian(std::vector<std::uint8_t> &Out, std::uint32_t Value) {
    // Writes the most significant byte first, as PNG stores integers: 0x00000102 gives the bytes
    // 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        Out.push_back(static_cast<std::uint8_t>(Value >> shift));
}

// Writes one PNG chunk: a four-byte length that counts only Data, the four characters of Type,
// then Data, then a CRC. Type has to point to at least four characters.
void PutChunk(std::vector<std::uint8_t> &Out, const char *Type, const std::vector<std::uint8_t> &Data) {
    PutBigEndian(Out, static_cast<std::uint32_t>(Data.size()));
    // start marks where the type begins, so the CRC covers the type and the data but not the
    // length.
    const size_t start = Out.size();
    Out.insert(Out.end(), Type, Type + 4);
    Out.insert(Out.end(), Data.begin(), Data.end());
    // crc32 called with a null buffer gives zlib's initial value, and the second call runs the CRC
    // over the chunk's type and data.
    const uLong crc = crc32(crc32(0, nullptr, 0), Out.data() + start, static_cast<uInt>(Out.size() - start));
    PutBigEndian(Out, static_cast<std::uint32_t>(crc));
}

} // namespace

// --- Paths ---------------------------------------------------------------------------------

std::string BuildFolder() {
    // Goes two folders up from the running executable, so C:\b\tests\run.exe gives C:\b\tests and
    // then C:\b. Once no separator is left the folder becomes ".", and it stays "." on the next
    // pass.
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    for (int level = 0; level < 2; ++level) {
        const size_t slash = folder.find_last_of("\\/");
        folder = slash == std::string::npos ? "." : folder.substr(0, slash);
    }
    return folder;
}

std::string ProgramPath() {
    // The program under test sits directly in the build folder, while the test helpers live in its
    // tests subfolder.
    return BuildFolder() + "\\OrbiskVantel.exe";
}

std::string TestProgramPath(const std::string &Name) {
    return BuildFolder() + "\\tests\\" + Name;
}

// CreateDirectoryA fails when the folder already exists. Its result is ignored, so the path is
// returned either way.
std::string ArtifactsFolder() {
    const std::string folder = BuildFolder() + "\\artifacts";
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

// Only Wine's ntdll exports wine_get_version, so a non-null address marks a Wine run.
bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// --- Waiting -------------------------------------------------------------------------------

bool WaitUntil(const std::function<bool()> &Condition, DWORD TimeoutMs, DWORD PollMs) {
    // The condition is checked before the time is, so it always runs at least once. Unsigned
    // subtraction keeps the elapsed time right across the wrap of GetTickCount.
    const DWORD start = GetTickCount();
    for (;;) {
        if (Condition())
            return true;
        if (GetTickCount() - start > TimeoutMs)
            return false;
        Sleep(PollMs);
    }
}

// --- Version information -------------------------------------------------------------------

std::optional<TFileVersion> ReadFileVersion(const std::string &Path) {
    // Reads the product version and two version strings from the file's version resource. The
    // result is nullopt when there is no resource, or no fixed part, or no translation.
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(Path.c_str(), &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(Path.c_str(), 0, size, data.data()))
        return std::nullopt;
    TFileVersion version;
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    // The root query "\\" returns the VS_FIXEDFILEINFO block.
    if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &length) || !fixed)
        return std::nullopt;
    // Only the major and minor product numbers are kept, taken from the high and low words of the
    // first dword. A product version 3.2.x.y has 0x00030002 there and gives 3 and 2.
    version.Major = HIWORD(fixed->dwProductVersionMS);
    version.Minor = LOWORD(fixed->dwProductVersionMS);
    // One entry of the Translation table, a language followed by a code page. Only the first entry
    // is used, and length has to hold at least one entry.
    struct TTranslation {
        WORD Language;
        WORD CodePage;
    } *translation = nullptr;
    if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation),
                        &length) ||
        length < sizeof(TTranslation))
        return std::nullopt;
    // Builds a query from four hex digits of each translation value. Language 0x0409 with code
    // page 0x04b0 gives "\StringFileInfo\040904b0\ProductName".
    auto text = [&](const char *Name) {
        char query[96];
        std::snprintf(query, sizeof(query), "\\StringFileInfo\\%04x%04x\\%s", translation->Language,
                      translation->CodePage, Name);
        char *value = nullptr;
        UINT valueLength = 0;
        // A missing string gives an empty text rather than failing the whole read.
        if (!VerQueryValueA(data.data(), query, reinterpret_cast<void **>(&value), &valueLength) || !value)
            return std::string();
        return std::string(value);
    };
    version.ProductName = text("ProductName");
    version.ProductVersion = text("ProductVersion");
    return version;
}

// --- Windows -------------------------------------------------------------------------------

std::string WindowText(HWND Window) {
    // WM_GETTEXT is copied between processes by the system, unlike most messages.
    DWORD_PTR length = 0;
    // The length is a bound for the buffer, and the count WM_GETTEXT returns is what decides the
    // result. A window that fails to answer either message gives an empty text.
    if (!SendWithTimeout(Window, WM_GETTEXTLENGTH, 0, 0, &length))
        return {};
    // The extra character makes room for the terminator, since the size passed in wParam includes
    // it.
    std::string text(length + 1, '\0');
    DWORD_PTR copied = 0;
    if (!SendWithTimeout(Window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), &copied))
        return {};
    // Keeps the smaller of the count copied and the first length. A text that grew between the two
    // messages is cut to that length, and one that shrank is cut to what was copied.
    text.resize(std::min<size_t>(copied, length));
    return text;
}

// A failed call leaves the zero-filled buffer, which gives an empty name.
std::string WindowClassName(HWND Window) {
    char name[256] = {};
    GetClassNameA(Window, name, sizeof(name));
    return name;
}

// Returns screen coordinates including the frame, or an all-zero rectangle when the window is
// gone.
RECT WindowRect(HWND Window) {
    RECT rect = {};
    GetWindowRect(Window, &rect);
    return rect;
}

// MapWindowPoints with two points maps both corners of the client rectangle, and a null target
// means screen coordinates.
RECT ClientScreenRect(HWND Window) {
    RECT rect = {};
    GetClientRect(Window, &rect);
    MapWindowPoints(Window, nullptr, reinterpret_cast<POINT *>(&rect), 2);
    return rect;
}

// IsWindow comes first, so a destroyed handle counts as not visible.
bool IsVisibleWindow(HWND Window) {
    return IsWindow(Window) && IsWindowVisible(Window);
}

// The result is 0 when the window no longer exists, and 0 matches no started program.
DWORD WindowProcessId(HWND Window) {
    DWORD process = 0;
    GetWindowThreadProcessId(Window, &process);
    return process;
}

// Lists direct children only, not grandchildren. The class is compared case-insensitively, and an
// empty ClassName lists every child.
std::vector<HWND> ChildWindows(HWND Parent, const std::string &ClassName) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(Parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (ClassName.empty() || _stricmp(WindowClassName(child).c_str(), ClassName.c_str()) == 0)
            children.push_back(child);
    return children;
}

// Searches all descendants at any depth and returns the first that matches. Text is compared with
// access marks removed, so "Open" finds "&Open", and an empty ClassName or Text matches anything.
// Each candidate's text costs a timed message to the window.
HWND FindDescendant(HWND Parent, const std::string &ClassName, const std::string &Text) {
    std::vector<HWND> all;
    EnumChildWindows(Parent, CollectWindow, reinterpret_cast<LPARAM>(&all));
    for (HWND child : all)
        if ((ClassName.empty() || _stricmp(WindowClassName(child).c_str(), ClassName.c_str()) == 0) &&
            (Text.empty() || StripAccessMark(WindowText(child)) == Text))
            return child;
    return nullptr;
}

// "&File" gives "File" and "A&&B" gives "A&B", because the character after an ampersand is kept as
// it is. A lone ampersand at the end is dropped.
std::string StripAccessMark(const std::string &Caption) {
    std::string text;
    for (size_t i = 0; i < Caption.size(); ++i) {
        if (Caption[i] == '&' && i + 1 < Caption.size())
            ++i;
        else if (Caption[i] == '&')
            continue;
        text += Caption[i];
    }
    return text;
}

// SB_GETTEXT writes through its pointer, so the target process is opened with rights to allocate,
// write and read its memory. When it cannot be opened, the result is empty.
std::vector<std::string> StatusBarTexts(HWND StatusBar) {
    std::vector<std::string> texts;
    THandleHolder process(
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION,
                    FALSE, WindowProcessId(StatusBar)));
    if (!process.Get())
        return texts;
    // A simple status bar shows one text under SB_SIMPLEID in place of its parts. SB_GETPARTS with
    // a null array returns only the number of parts.
    DWORD_PTR simple = 0, parts = 0;
    if (!SendWithTimeout(StatusBar, SB_ISSIMPLE, 0, 0, &simple) ||
        !SendWithTimeout(StatusBar, SB_GETPARTS, 0, 0, &parts))
        return texts;
    std::vector<WPARAM> indexes;
    if (simple)
        indexes.push_back(SB_SIMPLEID);
    else
        for (WPARAM i = 0; i < parts; ++i)
            indexes.push_back(i);
    for (WPARAM index : indexes) {
        DWORD_PTR length = 0;
        // The low word of the answer is the length, and the high word holds the drawing type. If
        // the send fails, length stays 0 and the buffer holds one byte.
        SendWithTimeout(StatusBar, SB_GETTEXTLENGTHA, index, 0, &length);
        const size_t size = LOWORD(length) + 1;
        // SB_GETTEXT writes where its argument points in the status bar's own process.
        TRemoteMemory buffer(process.Get(), size);
        std::string text(size, '\0');
        // The zero-filled buffer is written first, so bytes the control leaves alone read back as
        // terminators. Any failed step stores an empty text, which keeps each index matched to its
        // part.
        if (!buffer.Write(text.data(), size) ||
            !SendWithTimeout(StatusBar, SB_GETTEXTA, index, reinterpret_cast<LPARAM>(buffer.Address())) ||
            !buffer.Read(text.data(), size)) {
            texts.emplace_back();
            continue;
        }
        // The text ends at the first zero byte.
        text.resize(strnlen(text.c_str(), size));
        // Leading tabs only centre or right-align the text.
        text.erase(0, text.find_first_not_of('\t') == std::string::npos ? text.size()
                                                                        : text.find_first_not_of('\t'));
        texts.push_back(text);
    }
    return texts;
}

// Returns one row per list item, each with Columns cell texts. A cell whose read fails is empty,
// and a text longer than the buffer is cut by the control.
std::vector<std::vector<std::string>> ListViewRows(HWND ListView, int Columns) {
    std::vector<std::vector<std::string>> rows;
    THandleHolder process(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE,
                                      WindowProcessId(ListView)));
    DWORD_PTR count = 0;
    if (!process.Get() || !SendWithTimeout(ListView, LVM_GETITEMCOUNT, 0, 0, &count))
        return rows;
    // LVM_GETITEMTEXT reads its item and writes the text where they point in the list's process.
    constexpr int TextSize = 1024;
    // A single allocation holds the LVITEMA followed by its text buffer. pszText is set to the
    // buffer's address in the target, because that is where the control writes.
    TRemoteMemory remote(process.Get(), sizeof(LVITEMA) + TextSize);
    char *remoteText = static_cast<char *>(remote.Address()) + sizeof(LVITEMA);
    for (DWORD_PTR row = 0; row < count; ++row) {
        std::vector<std::string> texts;
        for (int column = 0; column < Columns; ++column) {
            LVITEMA item = {};
            item.iSubItem = column;
            item.pszText = remoteText;
            item.cchTextMax = TextSize;
            std::string text(TextSize, '\0');
            DWORD_PTR length = 0;
            // The item is written afresh for each cell, because the control may change its fields.
            // The row goes in wParam and the column in iSubItem.
            if (!remote.Write(&item, sizeof item) ||
                !SendWithTimeout(ListView, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(remote.Address()),
                                 &length) ||
                !ReadProcessMemory(process.Get(), remoteText, text.data(), TextSize, nullptr))
                text.clear();
            // After a failure the text is already empty. Otherwise it is cut at the first zero
            // byte.
            text.resize(strnlen(text.c_str(), text.size()));
            texts.push_back(text);
        }
        rows.push_back(texts);
    }
    return rows;
}

// Posts rather than sends, so this returns once the message is queued and before the command runs.
// Callers have to wait for its effects. A notification code of 0 marks a menu command.
bool PostCommand(HWND Window, UINT Command) {
    return PostMessageA(Window, WM_COMMAND, MAKEWPARAM(Command, 0), 0) != 0;
}

// Reads direct children only. Empty texts are skipped, so positions in the result do not match the
// controls.
std::vector<std::string> DialogTexts(HWND Dialog) {
    std::vector<std::string> texts;
    // The system's static controls, and the program's own message text (a superclass of them).
    std::vector<HWND> statics = ChildWindows(Dialog, "Static");
    for (HWND child : ChildWindows(Dialog, "TStaticText"))
        statics.push_back(child);
    for (HWND child : statics) {
        const std::string text = WindowText(child);
        if (!text.empty())
            texts.push_back(text);
    }
    return texts;
}

// Finds the first enabled button whose caption, with access marks removed, equals Caption; the
// system's buttons are searched before the program's. It then posts BN_CLICKED with the button's
// id and handle to the dialog, as a real click would. Returns false when no such button exists.
bool PressButton(HWND Dialog, const std::string &Caption) {
    std::vector<HWND> buttons = ChildWindows(Dialog, "Button");
    for (HWND button : ChildWindows(Dialog, "TButton"))
        buttons.push_back(button);
    for (HWND button : buttons)
        if (StripAccessMark(WindowText(button)) == Caption && IsWindowEnabled(button)) {
            const int id = GetDlgCtrlID(button);
            return PostMessageA(Dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                reinterpret_cast<LPARAM>(button)) != 0;
        }
    return false;
}

// --- Pictures ------------------------------------------------------------------------------

std::uint32_t TImage::Pixel(int X, int Y) const {
    // Rows run top to bottom with three bytes each, red, green and blue, and the result is
    // 0x00RRGGBB. X and Y have to lie inside the image, since nothing checks them.
    const size_t at = (static_cast<size_t>(Y) * Width + X) * 3;
    return (std::uint32_t(Rgb[at]) << 16) | (std::uint32_t(Rgb[at + 1]) << 8) | Rgb[at + 2];
}

// Writes an 8-bit RGB image without interlace, with all rows compressed together into a single
// IDAT chunk. Returns false for an empty image.
bool WritePng(const std::string &Path, const TImage &Image) {
    if (Image.Width <= 0 || Image.Height <= 0)
        return false;
    // Each row: filter type 0 (none), then the pixels.
    const size_t stride = static_cast<size_t>(Image.Width) * 3;
    std::vector<std::uint8_t> raw;
    // Each row takes one byte more than its pixels, for its filter type.
    raw.reserve((stride + 1) * Image.Height);
    for (int y = 0; y < Image.Height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), Image.Rgb.begin() + y * stride, Image.Rgb.begin() + (y + 1) * stride);
    }
    // compressBound gives the largest size the output can reach, so compress2 cannot run short.
    // packedSize then becomes the real length.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return false;
    packed.resize(packedSize);

    // The fixed PNG signature opens the file, and the IHDR, IDAT and IEND chunks follow in the
    // order PNG requires.
    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    PutBigEndian(header, static_cast<std::uint32_t>(Image.Width));
    PutBigEndian(header, static_cast<std::uint32_t>(Image.Height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter set, no interlace
    PutChunk(file, "IHDR", header);
    PutChunk(file, "IDAT", packed);
    PutChunk(file, "IEND", {});

    FILE *out = std::fopen(Path.c_str(), "wb");
    if (!out)
        return false;
    // The write and the close both have to succeed. fclose flushes the buffered bytes, so a full
    // disk may show up only there.
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    return std::fclose(out) == 0 && written;
}

// --- Registry ------------------------------------------------------------------------------

std::string ProgramRegistryKey() {
    // The settings key ends in the program's major.minor product version, so version 2.5 gives a
    // key ending in "\2.5". It is empty when the version cannot be read.
    const std::optional<TFileVersion> version = ReadFileVersion(ProgramPath());
    if (!version)
        return {};
    return "Software\\Orbisk Vantel\\" + std::to_string(version->Major) + "." +
           std::to_string(version->Minor);
}

// The first query passes no buffer and learns only the type and size. Only REG_SZ and
// REG_EXPAND_SZ values are accepted, and an expandable value is returned without expansion.
std::optional<std::string> ReadRegistryString(const std::string &Key, const std::string &Name) {
    TRegistryKey key(Key);
    DWORD type = 0, size = 0;
    if (!key.Get() ||
        RegQueryValueExA(key.Get(), Name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    // One extra zero is added, because a stored string need not end in one. A stored "abc" with
    // its terminator has size 4, and strnlen then gives 3.
    std::string value(size + 1, '\0');
    if (RegQueryValueExA(key.Get(), Name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(value.data()),
                         &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.resize(strnlen(value.c_str(), size));
    return value;
}

// Accepts only a REG_DWORD. A value larger than four bytes makes the query fail, and that also
// gives nullopt.
std::optional<DWORD> ReadRegistryInteger(const std::string &Key, const std::string &Name) {
    TRegistryKey key(Key);
    DWORD type = 0, value = 0, size = sizeof(value);
    if (!key.Get() ||
        RegQueryValueExA(key.Get(), Name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return std::nullopt;
    return value;
}

// Lists the names of every value in Key, or none when the key cannot be opened. The loop stops at
// the first index the enumeration refuses, normally the end of the list.
std::vector<std::string> RegistryValueNames(const std::string &Key) {
    std::vector<std::string> names;
    TRegistryKey key(Key);
    if (!key.Get())
        return names;
    for (DWORD index = 0;; ++index) {
        char name[16384];
        // length is reset each time, because RegEnumValueA overwrites it with the number of
        // characters copied.
        DWORD length = sizeof(name);
        if (RegEnumValueA(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

// A key counts as existing only when it can be opened for reading.
bool RegistryKeyExists(const std::string &Key) {
    TRegistryKey key(Key);
    return key.Get() != nullptr;
}

// Removes the key with all its subkeys and values. A key that is already absent also counts as
// success, so clean-up can run whether or not a test created it.
bool DeleteRegistryTree(const std::string &Key) {
    const LSTATUS status = RegDeleteTreeA(HKEY_CURRENT_USER, Key.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// Section names a subkey of the program's versioned key, so the value is read where the program
// under test keeps it.
std::optional<std::string> ReadProgramString(const std::string &Section, const std::string &Name) {
    return ReadRegistryString(ProgramRegistryKey() + "\\" + Section, Name);
}

std::optional<DWORD> ReadProgramInteger(const std::string &Section, const std::string &Name) {
    return ReadRegistryInteger(ProgramRegistryKey() + "\\" + Section, Name);
}

// --- The program under test ----------------------------------------------------------------

namespace {
// Read only when a TProgramProcess for the program under test is constructed, and kept until it is
// changed again.
bool StartupQuestionsAllowed = false;
} // namespace

void AllowStartupQuestions(bool Allowed) {
    StartupQuestionsAllowed = Allowed;
}

// Starts Path with the quoted Arguments, on the test's desktop, with the program's folder as the
// working directory. The handles and process id are stored only when CreateProcessA succeeds.
TProgramProcess::TProgramProcess(const std::vector<std::string> &Arguments, const std::string &Path) {
    // The file-type question and the welcome window wait for a person at a fresh start: only the
    // tests of those windows let them come.
    if (!StartupQuestionsAllowed && Path == ProgramPath()) {
        // These writes go under the key derived from the executable's version, and they have to
        // come before the start so the program reads them. Only the program under test is
        // affected, not helper programs.
        WriteProgramInteger("General", "CheckAssocAtStartup", 0);
        WriteProgramInteger("General", "StartupWelcome", 0);
    }
    // The quoted path also serves as the first argument, as programs expect.
    std::string commandLine = QuoteArgument(Path);
    for (const std::string &argument : Arguments)
        commandLine += " " + QuoteArgument(argument);
    std::string folder = Path.substr(0, Path.find_last_of("\\/"));
    std::string desktop = ThreadDesktopPath();
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    // lpDesktop names the test's window station and desktop, so the child's windows come where the
    // test lists them and sends input.
    startup.lpDesktop = desktop.empty() ? nullptr : desktop.data();
    PROCESS_INFORMATION info = {};
    // No handles inherited: the program must not hold the test's output pipes open.
    if (CreateProcessA(Path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                       &startup, &info)) {
        // The process and thread handles now belong to this object and are closed in its
        // destructor.
        FProcess = info.hProcess;
        FThread = info.hThread;
        FProcessId = info.dwProcessId;
    }
}

// A program still running is terminated before its handles are closed, so no test leaves one
// behind.
TProgramProcess::~TProgramProcess() {
    if (Running())
        Terminate();
    if (FThread)
        CloseHandle(FThread);
    if (FProcess)
        CloseHandle(FProcess);
}

// A zero-length wait polls the process: WAIT_TIMEOUT means it is still running, and a null handle
// or an ended process gives false.
bool TProgramProcess::Running() const {
    return FProcess && WaitForSingleObject(FProcess, 0) == WAIT_TIMEOUT;
}

// Filters the desktop's windows by this program's process id. Hidden windows are included only
// with AllWindows.
std::vector<HWND> TProgramProcess::TopLevelWindows(bool AllWindows) const {
    std::vector<HWND> windows;
    for (HWND window : DesktopTopLevelWindows())
        if (WindowProcessId(window) == FProcessId && (AllWindows || IsVisibleWindow(window)))
            windows.push_back(window);
    return windows;
}

// Searches visible windows only, in Z order. ClassName has to match exactly, case included, and an
// empty CaptionPrefix matches any caption.
HWND TProgramProcess::FindWindow(const std::string &ClassName, const std::string &CaptionPrefix) const {
    for (HWND window : TopLevelWindows())
        if ((ClassName.empty() || WindowClassName(window) == ClassName) &&
            StartsWith(WindowText(window), CaptionPrefix))
            return window;
    return nullptr;
}

// Returns null when the time runs out, and also as soon as the program ends.
HWND TProgramProcess::WaitForWindow(const std::string &ClassName, const std::string &CaptionPrefix,
                                    DWORD TimeoutMs) const {
    HWND found = nullptr;
    WaitUntil([&] { return (found = FindWindow(ClassName, CaptionPrefix)) != nullptr || !Running(); },
              TimeoutMs);
    return found;
}

// Takes the first visible window that has no owner, a full caption, a class other than the system
// dialog class and a non-empty title. Stops with null when the program ends.
HWND TProgramProcess::WaitForMainWindow(DWORD TimeoutMs) const {
    HWND found = nullptr;
    WaitUntil(
        [&] {
            for (HWND window : TopLevelWindows())
                if (!GetWindow(window, GW_OWNER) &&
                    (GetWindowLongA(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION &&
                    WindowClassName(window) != "#32770" && !WindowText(window).empty()) {
                    found = window;
                    return true;
                }
            return !Running();
        },
        TimeoutMs);
    return found;
}

// #32770 is the system's dialog class, which message boxes and standard dialogs use.
HWND TProgramProcess::WaitForDialog(const std::string &CaptionPrefix, DWORD TimeoutMs) const {
    return WaitForWindow("#32770", CaptionPrefix, TimeoutMs);
}

// WaitForInputIdle waits for the program's first idle moment, and only WAIT_FAILED, as with a
// process without a message queue, stops here. The polling after it may add up to TimeoutMs again.
bool TProgramProcess::WaitForIdle(DWORD TimeoutMs) const {
    if (!FProcess || WaitForInputIdle(FProcess, TimeoutMs) == WAIT_FAILED)
        return false;
    // A window can close between the listing and the message (a dialog on its way out), and a
    // program busy on a slow machine can look hung for a moment: every window has to answer or
    // be gone, within the time.
    return WaitUntil(
        [&] {
            for (HWND window : TopLevelWindows())
                if (!SendWithTimeout(window, WM_NULL, 0, 0) && IsWindow(window))
                    return false;
            return true;
        },
        TimeoutMs, 100);
}

// Returns true once the program has no visible window of the system dialog class.
bool TProgramProcess::WaitForNoDialog(DWORD TimeoutMs) const {
    return WaitUntil([&] { return FindWindow("#32770") == nullptr; }, TimeoutMs);
}

// The entry is cached, so the library is loaded into the target once per object.
bool TProgramProcess::LoadMenuReader() {
    if (!FRemoteReader)
        FRemoteReader = RemoteEntry("E2EMenuReader.dll", "ReadMenuItems");
    return FRemoteReader != nullptr;
}

// Loads Library into this process and into the target, and returns Function's address in the
// target as the target's base plus the function's offset here. Any failing step gives null.
LPTHREAD_START_ROUTINE TProgramProcess::RemoteEntry(const std::string &Library, const char *Function) {
    const std::string path = TestProgramPath(Library);
    // The entry lies at the same offset from the library's base in both processes.
    HMODULE local = LoadLibraryA(path.c_str());
    if (!local)
        return nullptr;
    const auto entry = reinterpret_cast<std::uintptr_t>(GetProcAddress(local, Function));
    if (!entry)
        return nullptr;
    // kernel32 lies at the same address in every process of a session, so LoadLibraryA does too.
    auto loadLibrary = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "LoadLibraryA")));
    // The path string has to live in the target's memory, because LoadLibraryA runs there.
    TRemoteMemory remotePath(FProcess, path.size() + 1);
    if (!remotePath.Write(path.c_str(), path.size() + 1))
        return nullptr;
    THandleHolder thread(
        CreateRemoteThread(FProcess, nullptr, 0, loadLibrary, remotePath.Address(), 0, nullptr));
    // The remote path stays allocated until the thread has ended, and is freed when this function
    // returns.
    if (!thread.Get() || WaitForSingleObject(thread.Get(), SendTimeoutMs) != WAIT_OBJECT_0)
        return nullptr;
    DWORD remoteBase = 0; // a 32-bit program's module handle is its thread's whole exit code
    if (!GetExitCodeThread(thread.Get(), &remoteBase) || !remoteBase)
        return nullptr;
    return reinterpret_cast<LPTHREAD_START_ROUTINE>(remoteBase +
                                                    (entry - reinterpret_cast<std::uintptr_t>(local)));
}

// Copies Block into the target and runs Entry there with the copy's address as its parameter. It
// succeeds only when the thread ends within SendTimeoutMs with a non-zero exit code. The copy is
// freed on return, so Entry must not keep its address afterwards.
bool TProgramProcess::RunRemote(LPTHREAD_START_ROUTINE Entry, const void *Block, SIZE_T Size) {
    if (!Entry)
        return false;
    TRemoteMemory remote(FProcess, Size);
    if (!remote.Write(Block, Size))
        return false;
    THandleHolder thread(CreateRemoteThread(FProcess, nullptr, 0, Entry, remote.Address(), 0, nullptr));
    DWORD result = 0;
    return thread.Get() && WaitForSingleObject(thread.Get(), SendTimeoutMs) == WAIT_OBJECT_0 &&
           GetExitCodeThread(thread.Get(), &result) && result != 0;
}

// Packs the names one after another, each ending in a zero, with one more zero after the last. "a"
// and "bc" take 2 and 3 bytes plus the final zero, so NamesSize is 6. Returns false when the names
// do not fit.
bool TProgramProcess::DropFiles(HWND Window, const std::vector<std::string> &Files) {
    auto block = std::make_unique<TRemoteDropBlock>();
    *block = {};
    block->Window = Window;
    size_t at = 0;
    for (const std::string &file : Files) {
        // Two bytes are reserved beyond the name: its own terminator and the list's final zero.
        if (at + file.size() + 2 > sizeof block->Names)
            return false;
        std::copy(file.begin(), file.end(), block->Names + at);
        at += file.size() + 1;
    }
    block->NamesSize = static_cast<DWORD>(at + 1);
    // RemoteEntry is not cached here, so the library is looked up on every drop.
    return RunRemote(RemoteEntry("E2EFileDrop.dll", "PostFileDrop"), block.get(), sizeof(TRemoteDropBlock));
}

// Path gives submenu positions from the bar down, and an empty Path reads the bar itself. The
// reader in the target fills Count, Items and Menu in the copied block, and a negative Count marks
// its failure. Items is cleared first, so a failed read leaves it empty.
bool TProgramProcess::ReadRemoteMenu(HWND Window, const std::vector<int> &Path,
                                     std::vector<TMenuEntry> &Items, HMENU *Menu) {
    Items.clear();
    // The depth check keeps the copy of Path within block->Path.
    if (!LoadMenuReader() || Path.size() > static_cast<size_t>(MaxRemoteMenuDepth))
        return false;
    auto block = std::make_unique<TRemoteMenuBlock>();
    *block = {};
    block->Window = Window;
    block->Depth = static_cast<int>(Path.size());
    std::copy(Path.begin(), Path.end(), block->Path);
    TRemoteMemory remote(FProcess, sizeof(TRemoteMenuBlock));
    if (!remote.Write(block.get(), sizeof(TRemoteMenuBlock)))
        return false;
    THandleHolder thread(
        CreateRemoteThread(FProcess, nullptr, 0, FRemoteReader, remote.Address(), 0, nullptr));
    // The thread's exit code is not checked; success is read from Count in the block copied back.
    if (!thread.Get() || WaitForSingleObject(thread.Get(), SendTimeoutMs) != WAIT_OBJECT_0 ||
        !remote.Read(block.get(), sizeof(TRemoteMenuBlock)) || block->Count < 0)
        return false;
    for (int i = 0; i < block->Count; ++i)
        Items.push_back(MenuEntryOf(block->Items[i]));
    if (Menu)
        *Menu = block->Menu;
    return true;
}

// Walks submenus depth-first. Path grows and shrinks so that it always names the submenu being
// read. An entry whose submenu cannot be read keeps empty Items.
void TProgramProcess::ReadMenuLevel(HWND Window, std::vector<int> &Path, bool InitPopups,
                                    std::vector<TMenuEntry> &Items) {
    for (size_t i = 0; i < Items.size(); ++i) {
        if (!Items[i].HasSubMenu)
            continue;
        Path.push_back(static_cast<int>(i));
        // Sends WM_INITMENUPOPUP with the submenu's handle and its position, as the system does
        // before showing it, so the program can set states and checks. FALSE marks it as not the
        // window menu.
        if (InitPopups) {
            // The handle of the submenu now: a program may have made its menus anew in answer to
            // the announcement of an earlier one.
            std::vector<TMenuEntry> ignored;
            HMENU subMenu = nullptr;
            if (ReadRemoteMenu(Window, Path, ignored, &subMenu) && subMenu)
                SendWithTimeout(Window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(subMenu),
                                MAKELPARAM(i, FALSE));
        }
        std::vector<TMenuEntry> subItems;
        // The read comes after the announcement, so the entries carry the states the program set
        // in answer.
        if (ReadRemoteMenu(Window, Path, subItems, nullptr)) {
            ReadMenuLevel(Window, Path, InitPopups, subItems);
            Items[i].Items = std::move(subItems);
        }
        Path.pop_back();
    }
}

// With InitPopups the bar is read twice, because the program may rebuild it in answer to
// WM_INITMENU. Those messages reach the program as if a user had opened the menus. Returns empty
// when the bar cannot be read.
std::vector<TMenuEntry> TProgramProcess::ReadMenuBar(HWND Window, bool InitPopups) {
    std::vector<TMenuEntry> items;
    std::vector<int> path;
    HMENU bar = nullptr;
    if (!ReadRemoteMenu(Window, path, items, &bar))
        return {};
    if (InitPopups) {
        SendWithTimeout(Window, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
        ReadRemoteMenu(Window, path, items, &bar);
    }
    ReadMenuLevel(Window, path, InitPopups, items);
    return items;
}

// Follows the captions level by level, comparing without access marks, skipping separators and
// taking the first match. {"File", "Open"} gives the Open entry of the File menu. An empty Path or
// a missing step gives nullopt.
std::optional<TMenuEntry> TProgramProcess::FindMenuItem(HWND Window, const std::vector<std::string> &Path,
                                                        bool InitPopups) {
    const std::vector<TMenuEntry> bar = ReadMenuBar(Window, InitPopups);
    const std::vector<TMenuEntry> *level = &bar;
    const TMenuEntry *found = nullptr;
    for (const std::string &caption : Path) {
        found = nullptr;
        for (const TMenuEntry &entry : *level)
            if (!entry.Separator && StripAccessMark(entry.Caption) == caption) {
                found = &entry;
                break;
            }
        if (!found)
            return std::nullopt;
        level = &found->Items;
    }
    if (!found)
        return std::nullopt;
    // A copy is returned, because found points into bar, which ends with this call.
    return *found;
}

// Returns nullopt when the program was not started, is still running after TimeoutMs, or its exit
// code cannot be read.
std::optional<DWORD> TProgramProcess::WaitForExit(DWORD TimeoutMs) const {
    DWORD code = 0;
    if (!FProcess || WaitForSingleObject(FProcess, TimeoutMs) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(FProcess, &code))
        return std::nullopt;
    return code;
}

// Closes the program as a user would: it posts WM_CLOSE to the main window and waits for the exit.
// When no MainWindow is given, one is waited for first, so that step and the exit can each take up
// to TimeoutMs. A program that has already ended gets no message.
testing::AssertionResult TProgramProcess::Close(DWORD *ExitCode, HWND MainWindow, DWORD TimeoutMs) {
    if (!FProcess)
        return testing::AssertionFailure() << "the program was not started";
    if (!MainWindow && Running())
        MainWindow = WaitForMainWindow(TimeoutMs);
    if (MainWindow)
        PostMessageA(MainWindow, WM_CLOSE, 0, 0);
    const std::optional<DWORD> code = WaitForExit(TimeoutMs);
    if (!code) {
        // What still stood tells why: usually a question or message box nobody answered.
        std::string windows;
        for (HWND window : TopLevelWindows())
            windows += " [" + WindowClassName(window) + " \"" + WindowText(window) + "\"]";
        Terminate();
        return testing::AssertionFailure() << "the program did not end within " << TimeoutMs
                                           << " ms of WM_CLOSE and was terminated; its windows:" << windows;
    }
    if (ExitCode)
        *ExitCode = *code;
    return testing::AssertionSuccess();
}

// Waits up to DefaultTimeoutMs after terminating, so that the process has ended before its handles
// are closed.
void TProgramProcess::Terminate() {
    if (FProcess && Running()) {
        TerminateProcess(FProcess, 255);
        WaitForSingleObject(FProcess, DefaultTimeoutMs);
    }
}

// --- Input ---------------------------------------------------------------------------------

bool BringToForeground(HWND Window, DWORD TimeoutMs) {
    // The system may refuse SetForegroundWindow, so it is tried again every 50 ms until the window
    // holds the foreground or the time runs out.
    return WaitUntil(
        [&] {
            if (GetForegroundWindow() == Window)
                return true;
            SetForegroundWindow(Window);
            return GetForegroundWindow() == Window;
        },
        TimeoutMs, 50);
}

// Presses all keys in order and then releases them in reverse, in a single SendInput call so that
// nothing else comes between them. {VK_CONTROL, 'S'} gives Ctrl down, S down, S up, Ctrl up.
// Returns false when the window cannot come to the foreground or the system takes fewer events
// than sent.
bool PressKeys(HWND Window, const std::vector<WORD> &Keys) {
    if (!BringToForeground(Window))
        return false;
    std::vector<INPUT> inputs;
    for (WORD key : Keys) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        // The scan code is filled in as well, for programs that read it rather than the virtual
        // key.
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(key, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = KeyFlags(key);
        inputs.push_back(input);
    }
    for (auto it = Keys.rbegin(); it != Keys.rend(); ++it) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = *it;
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(*it, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = KeyFlags(*it) | KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

namespace {
// A mouse input at a screen point: a button pressed or let go there carries that position itself.
// Under Wine the programs' X drivers hand the pointer's earlier positions back as input late on a
// busy machine, so a button sent alone could come where the pointer stood a moment before.
INPUT PointerInput(POINT Point, DWORD Flags) {
    // These are the primary screen's dimensions, which absolute input spans.
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = Flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    // Absolute positions run from 0 to 65535 over the screen; the centre of the pixel is aimed at.
    input.mi.dx = static_cast<LONG>((Point.x * 65536LL + 32768) / std::max(width, 1));
    // On a 1920-pixel-wide screen, x 960 gives (960 × 65536 + 32768) / 1920 = 32785, which maps
    // back to 960.5, the middle of pixel 960. The max with 1 prevents a division by zero.
    input.mi.dy = static_cast<LONG>((Point.y * 65536LL + 32768) / std::max(height, 1));
    return input;
}
} // namespace

// ClientPoint is in Window's client coordinates. The cursor is first placed with SetCursorPos and
// confirmed, and then the press and the release go in one SendInput, each carrying the same
// position.
bool ClickAt(HWND Window, POINT ClientPoint, bool RightButton) {
    // A control's top-level window is what can come to the foreground.
    if (!BringToForeground(GetAncestor(Window, GA_ROOT)))
        return false;
    // The dock bar and scroll boxes can hold a control out of view, where the cursor cannot reach it.
    if ((GetWindowLongA(Window, GWL_STYLE) & WS_CHILD) && !ScrollIntoView(Window))
        return false;
    POINT point = ClientPoint;
    ClientToScreen(Window, &point);
    SetCursorPos(point.x, point.y);
    if (!WaitUntil(
            [&] {
                POINT now;
                return GetCursorPos(&now) && now.x == point.x && now.y == point.y;
            },
            5000))
        return false;
    INPUT inputs[2] = {PointerInput(point, RightButton ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN),
                       PointerInput(point, RightButton ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP)};
    return SendInput(2, inputs, sizeof(INPUT)) == 2;
}

// Returns the focused window of the thread that owns Window. That may be a different window of the
// same thread, or null when the thread has no focus or its state cannot be read.
HWND FocusedWindow(HWND Window) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(Window, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

namespace {
// The keys pressed together that type Ch in an edit field. The decimal point and the signs come
// from the number pad, which types them whatever the keyboard layout; letters are their own keys
// (with Shift for capitals); anything else is looked up in the keyboard layout.
std::vector<WORD> TypingKeys(char Ch) {
    switch (Ch) {
    case '.':
        return {VK_DECIMAL};
    case '-':
        return {VK_SUBTRACT};
    case '+':
        return {VK_ADD};
    default:
        break;
    }
    // The virtual-key codes of letters are their capital ASCII codes, so 'q' is sent as the key
    // 'Q' without Shift.
    if (Ch >= 'a' && Ch <= 'z')
        return {static_cast<WORD>(Ch - 'a' + 'A')};
    if (Ch >= 'A' && Ch <= 'Z')
        return {VK_SHIFT, static_cast<WORD>(Ch)};
    // The digits are the keys of the top row, whose virtual-key codes equal their characters.
    if (Ch >= '0' && Ch <= '9')
        return {static_cast<WORD>(Ch)};
    // The low byte is the virtual key. The high byte holds Shift, Ctrl and Alt as 1, 2 and 4, and
    // -1 means the layout has no key for the character. An answer of 0x0131 gives {VK_SHIFT, '1'},
    // with the modifiers first so PressKeys holds them during the key.
    const SHORT scan = VkKeyScanA(Ch);
    if (scan == -1)
        return {};
    std::vector<WORD> keys;
    if (scan & 0x100)
        keys.push_back(VK_SHIFT);
    if (scan & 0x200)
        keys.push_back(VK_CONTROL);
    if (scan & 0x400)
        keys.push_back(VK_MENU);
    keys.push_back(static_cast<WORD>(scan & 0xff));
    return keys;
}
} // namespace

// Scrolls every ancestor that has a vertical scroll bar a line at a time, at most 500 lines each,
// until the control lies within its client area. Returns whether the control now lies vertically
// within its top-level window; horizontal position is not checked.
bool ScrollIntoView(HWND Control) {
    for (HWND parent = GetParent(Control); parent; parent = GetParent(parent)) {
        if (!(GetWindowLongA(parent, GWL_STYLE) & WS_VSCROLL))
            continue;
        for (int step = 0; step < 500; ++step) {
            const RECT control = WindowRect(Control), area = ClientScreenRect(parent);
            WPARAM code;
            // A control above the area is scrolled up. One below it is scrolled down only while
            // its top is still lower than the area's top, so a control taller than the area stops
            // once its top is in view.
            if (control.top < area.top)
                code = SB_LINEUP;
            else if (control.bottom > area.bottom && control.top > area.top)
                code = SB_LINEDOWN;
            else
                break;
            if (!SendWithTimeout(parent, WM_VSCROLL, code, 0) || WindowRect(Control).top == control.top)
                break; // this one does not scroll its contents
        }
    }
    // Ancestors without a scroll bar are skipped above, so only this final test judges them.
    const RECT control = WindowRect(Control);
    const RECT screen = WindowRect(GetAncestor(Control, GA_ROOT));
    return control.top >= screen.top && control.bottom <= screen.bottom;
}

// Clicks just inside the field, presses End and then one Backspace per character it shows, types
// Text, and waits until the field shows exactly Text. Every click wait and text wait gets a third
// of TimeoutMs.
testing::AssertionResult TypeOver(HWND Root, HWND Edit, const std::string &Text, DWORD TimeoutMs) {
    if (!ScrollIntoView(Edit))
        return testing::AssertionFailure() << "the field stays out of view";
    // The point is moved from the field's client coordinates to the screen and then to Root's,
    // because ClickAt takes a point in the window it is given.
    POINT point = {4, 4};
    ClientToScreen(Edit, &point);
    ScreenToClient(Root, &point);
    // On a busy machine a click or a key can get lost: each try starts again with the click. The
    // tries share the time.
    constexpr int Tries = 3;
    std::string failure;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        // Input sent before the program took the click would land in the field that had the focus.
        if (!ClickAt(Root, point))
            return testing::AssertionFailure() << "the click could not be made";
        if (!WaitUntil([&] { return FocusedWindow(Edit) == Edit; }, TimeoutMs / Tries)) {
            failure = "the field did not take the focus";
            continue;
        }
        if (!PressKeys(Root, {VK_END}))
            return testing::AssertionFailure() << "the keys could not be sent";
        // The length is read once before the deletions start, so each character gets exactly one
        // Backspace.
        for (std::size_t i = WindowText(Edit).size(); i > 0; --i)
            if (!PressKeys(Root, {VK_BACK}))
                return testing::AssertionFailure() << "the keys could not be sent";
        // Each character is typed with its own PressKeys call, so modifiers are released between
        // characters.
        for (char ch : Text) {
            const std::vector<WORD> keys = TypingKeys(ch);
            if (keys.empty())
                return testing::AssertionFailure() << "no key types '" << ch << "'";
            if (!PressKeys(Root, keys))
                return testing::AssertionFailure() << "the keys could not be sent";
        }
        if (WaitUntil([&] { return WindowText(Edit) == Text; }, TimeoutMs / Tries))
            return testing::AssertionSuccess();
        failure = "the field shows \"" + WindowText(Edit) + "\"";
    }
    return testing::AssertionFailure() << failure << " after " << Tries << " tries";
}

// Act sends the input and Done tests its effect. Done is checked before each try, so a late effect
// of an earlier try prevents sending the input again. Each of the three tries waits a third of
// TimeoutMs.
testing::AssertionResult InputUntil(const std::function<bool()> &Act, const std::function<bool()> &Done,
                                    DWORD TimeoutMs) {
    constexpr int Tries = 3;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        if (Done())
            return testing::AssertionSuccess();
        if (!Act())
            return testing::AssertionFailure() << "the input could not be sent";
        if (WaitUntil(Done, TimeoutMs / Tries))
            return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the input had no effect after " << Tries << " tries";
}

// --- Screen pictures -----------------------------------------------------------------------

TImage CaptureScreen() {
    TImage image;
    RECT screen = {};
    // The desktop window covers the primary screen, so other monitors are not captured.
    GetWindowRect(GetDesktopWindow(), &screen);
    const int width = screen.right - screen.left, height = screen.bottom - screen.top;
    if (width <= 0 || height <= 0)
        return image;
    HDC screenDc = GetDC(nullptr);
    HDC memoryDc = CreateCompatibleDC(screenDc);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    // A DIB section gives a pointer to its pixels, so they are read without GetDIBits.
    HBITMAP bitmap = CreateDIBSection(memoryDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(memoryDc, bitmap);
        // CAPTUREBLT includes layered windows in the copy. If the copy fails, the image stays
        // empty, and WritePng refuses it.
        if (BitBlt(memoryDc, 0, 0, width, height, screenDc, screen.left, screen.top, SRCCOPY | CAPTUREBLT)) {
            // GdiFlush makes sure GDI has finished writing the pixels before they are read through
            // the pointer.
            GdiFlush();
            // Each DIB row is padded to a multiple of four bytes, so a width of 5 gives 15 bytes
            // rounded up to 16.
            const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t(3);
            image.Width = width;
            image.Height = height;
            image.Rgb.resize(static_cast<size_t>(width) * height * 3);
            for (int y = 0; y < height; ++y) {
                const auto *row = static_cast<const std::uint8_t *>(bits) + y * stride;
                std::uint8_t *out = image.Rgb.data() + static_cast<size_t>(y) * width * 3;
                for (int x = 0; x < width; ++x) { // the bitmap holds blue, green, red
                    out[x * 3] = row[x * 3 + 2];
                    out[x * 3 + 1] = row[x * 3 + 1];
                    out[x * 3 + 2] = row[x * 3];
                }
            }
        }
        // The bitmap is deselected first, because a bitmap still selected into a DC cannot be
        // deleted.
        SelectObject(memoryDc, old);
    }
    if (bitmap)
        DeleteObject(bitmap);
    DeleteDC(memoryDc);
    ReleaseDC(nullptr, screenDc);
    return image;
}

// Clips Rect to the image, with left and top inclusive and right and bottom exclusive. In a 10 ×
// 10 image, the rectangle (-5, 2, 4, 20) gives a 4 × 8 part starting at (0, 2). No overlap gives
// an empty image.
TImage CropImage(const TImage &Image, const RECT &Rect) {
    TImage part;
    const int left = std::max<int>(0, Rect.left), top = std::max<int>(0, Rect.top);
    const int right = std::min<int>(Image.Width, Rect.right),
              bottom = std::min<int>(Image.Height, Rect.bottom);
    if (right <= left || bottom <= top)
        return part;
    part.Width = right - left;
    part.Height = bottom - top;
    for (int y = top; y < bottom; ++y) {
        const auto row = Image.Rgb.begin() + (static_cast<size_t>(y) * Image.Width + left) * 3;
        part.Rgb.insert(part.Rgb.end(), row, row + part.Width * 3);
    }
    return part;
}

// Captures every 100 ms until two pictures in a row are equal or the time runs out. The last
// capture is returned either way, so a screen that keeps changing still gives a picture.
TImage CaptureSettledScreen(DWORD TimeoutMs) {
    TImage image = CaptureScreen();
    WaitUntil(
        [&] {
            TImage next = CaptureScreen();
            const bool settled = next.Rgb == image.Rgb;
            image = std::move(next);
            return settled;
        },
        TimeoutMs, 100);
    return image;
}

// Writes Name.png into the artifacts folder, replacing any file of the same name, and returns its
// path, or nullopt when it cannot be written.
std::optional<std::string> SaveScreenshot(const std::string &Name) {
    const TImage image = CaptureSettledScreen();
    const std::string path = ArtifactsFolder() + "\\" + Name + ".png";
    if (!WritePng(path, image))
        return std::nullopt;
    return path;
}

namespace {

// RegCreateKeyExA opens the key, creating it and its missing parents as needed, under the
// program's versioned key.
bool WriteProgramValue(const std::string &Section, const std::string &Name, DWORD Type, const void *Data,
                       DWORD Size) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, (ProgramRegistryKey() + "\\" + Section).c_str(), 0, nullptr, 0,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const bool written =
        RegSetValueExA(key, Name.c_str(), 0, Type, static_cast<const BYTE *>(Data), Size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

} // namespace

bool WriteProgramString(const std::string &Section, const std::string &Name, const std::string &Value) {
    // The size includes the terminating zero, which a REG_SZ value is stored with.
    return WriteProgramValue(Section, Name, REG_SZ, Value.c_str(), static_cast<DWORD>(Value.size() + 1));
}

bool WriteProgramInteger(const std::string &Section, const std::string &Name, DWORD Value) {
    return WriteProgramValue(Section, Name, REG_DWORD, &Value, sizeof(Value));
}

// --- List boxes of another process ----------------------------------------------------------

int ListBoxCount(HWND List) {
    // LB_GETCOUNT carries no pointer, so it can be sent to another process directly.
    return static_cast<int>(SendMessageA(List, LB_GETCOUNT, 0, 0));
}

// The list box's text is fetched through ItemText's wide messages, which the system carries
// between processes.
std::string ListBoxRow(HWND List, int Row) {
    return ItemText(List, LB_GETTEXTLEN, LB_GETTEXT, Row);
}

// Returns the item's whole rectangle in the list's client coordinates. rect.left carries
// LVIR_BOUNDS in to say which part is wanted. Gives nullopt when the item does not exist or a step
// fails.
std::optional<RECT> ListViewItemRect(HWND ListView, int Index) {
    THandleHolder process(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE,
                                      WindowProcessId(ListView)));
    if (!process.Get())
        return std::nullopt;
    // LVM_GETITEMRECT reads the part wanted from the rectangle and writes the answer there, in
    // the list's own process.
    RECT rect = {};
    rect.left = LVIR_BOUNDS;
    TRemoteMemory buffer(process.Get(), sizeof rect);
    DWORD_PTR found = 0;
    if (!buffer.Write(&rect, sizeof rect) ||
        !SendWithTimeout(ListView, LVM_GETITEMRECT, static_cast<WPARAM>(Index),
                         reinterpret_cast<LPARAM>(buffer.Address()), &found) ||
        !found || !buffer.Read(&rect, sizeof rect))
        return std::nullopt;
    return rect;
}

// Item is the item's handle in the tree's process, copied into the first bytes of the rectangle.
// wParam TRUE asks for the text's rectangle only, in the tree's client coordinates. The control
// answers FALSE for an item that is not visible, and that gives nullopt.
std::optional<RECT> TreeViewItemTextRect(HWND TreeView, void *Item) {
    THandleHolder process(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE,
                                      WindowProcessId(TreeView)));
    if (!process.Get())
        return std::nullopt;
    // TVM_GETITEMRECT reads the item from the start of the rectangle and writes the answer over
    // it, in the tree's own process.
    RECT rect = {};
    std::memcpy(&rect, &Item, sizeof Item);
    TRemoteMemory buffer(process.Get(), sizeof rect);
    DWORD_PTR found = 0;
    if (!buffer.Write(&rect, sizeof rect) ||
        !SendWithTimeout(TreeView, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(buffer.Address()),
                         &found) ||
        !found || !buffer.Read(&rect, sizeof rect))
        return std::nullopt;
    return rect;
}

namespace {
// Moves the pointer through the system's input, so that the windows see it as a user's move,
// and waits until it is there.
bool MovePointerTo(POINT Point) {
    // A screen one pixel wide or high could not be addressed by absolute input, so the move is
    // refused.
    if (GetSystemMetrics(SM_CXSCREEN) <= 1 || GetSystemMetrics(SM_CYSCREEN) <= 1)
        return false;
    // With no button flag this input is a move only.
    INPUT input = PointerInput(Point, 0);
    if (SendInput(1, &input, sizeof(INPUT)) != 1)
        return false;
    return WaitUntil(
        [&] {
            POINT now;
            return GetCursorPos(&now) && now.x == Point.x && now.y == Point.y;
        },
        5000);
}

// Flags is a button's down or up event, sent at Point so it carries its own position.
bool SendButton(POINT Point, DWORD Flags) {
    INPUT input = PointerInput(Point, Flags);
    return SendInput(1, &input, sizeof(INPUT)) == 1;
}
} // namespace

// Lets the program that owns Window take the input sent so far before more comes: on a busy
// machine a drag's press, moves and release could otherwise reach it all at once, and a drag
// that starts late ends somewhere else or not at all.
void LetProgramTakeInput(HWND Window) {
    // Waits up to ten seconds for the program to become idle. The result is ignored, so input
    // continues even when the wait times out.
    DWORD processId = 0;
    GetWindowThreadProcessId(Window, &processId);
    THandleHolder process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, processId));
    if (process.Get())
        WaitForInputIdle(process.Get(), 10000);
}

// Presses at From in Source, moves to To in Target's client coordinates in Steps equal moves, and
// releases at To. Each step goes to start plus the distance times step / Steps, so the last one
// lands exactly on the end. From x 100 to 160 in 3 steps, the pointer stops at 120, 140 and 160.
bool DragMouse(HWND Source, POINT From, HWND Target, POINT To, int Steps) {
    if (!BringToForeground(GetAncestor(Source, GA_ROOT)))
        return false;
    POINT start = From, end = To;
    ClientToScreen(Source, &start);
    ClientToScreen(Target, &end);
    if (!MovePointerTo(start) || !SendButton(start, MOUSEEVENTF_LEFTDOWN))
        return false;
    LetProgramTakeInput(Source);
    bool moved = true;
    // At least one move is made, so the release never comes without a move between.
    Steps = std::max(Steps, 1);
    for (int step = 1; step <= Steps && moved; ++step) {
        moved = MovePointerTo(
            POINT{start.x + (end.x - start.x) * step / Steps, start.y + (end.y - start.y) * step / Steps});
        LetProgramTakeInput(Source);
    }
    // The button is released even after a failed move, so that no press is left hanging.
    return SendButton(end, MOUSEEVENTF_LEFTUP) && moved;
}

// Returns each item's image index in the list's order. -1 is stored for any item whose request
// fails.
std::vector<int> ListViewItemImages(HWND ListView) {
    std::vector<int> images;
    THandleHolder process(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE,
                                      WindowProcessId(ListView)));
    DWORD_PTR count = 0;
    if (!process.Get() || !SendWithTimeout(ListView, LVM_GETITEMCOUNT, 0, 0, &count))
        return images;
    // LVM_GETITEMA fills the item where it points, in the list's own process.
    TRemoteMemory remote(process.Get(), sizeof(LVITEMA));
    for (DWORD_PTR row = 0; row < count; ++row) {
        LVITEMA item = {};
        item.mask = LVIF_IMAGE;
        item.iItem = static_cast<int>(row);
        item.iImage = -1;
        DWORD_PTR done = 0;
        if (!remote.Write(&item, sizeof item) ||
            !SendWithTimeout(ListView, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(remote.Address()), &done) ||
            !done || !remote.Read(&item, sizeof item))
            item.iImage = -1;
        images.push_back(item.iImage);
    }
    return images;
}

// Returns true when a small image list is attached to the list; a failed send counts as none.
bool ListViewHasSmallImages(HWND ListView) {
    DWORD_PTR list = 0;
    return SendWithTimeout(ListView, LVM_GETIMAGELIST, LVSIL_SMALL, 0, &list) && list != 0;
}

// Works like DragMouse, and also presses Key before the move of step Steps / 2 + 1, so with 4
// steps it goes down before the third move. The key is released after the button, and success also
// needs the key press to have been sent.
bool DragMouseWithKey(HWND Source, POINT From, HWND Target, POINT To, WORD Key, int Steps) {
    if (!BringToForeground(GetAncestor(Source, GA_ROOT)))
        return false;
    auto sendKey = [Key](bool Down) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = Key;
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(Key, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = KeyFlags(Key) | (Down ? 0 : KEYEVENTF_KEYUP);
        return SendInput(1, &input, sizeof(INPUT)) == 1;
    };
    POINT start = From, end = To;
    ClientToScreen(Source, &start);
    ClientToScreen(Target, &end);
    if (!MovePointerTo(start) || !SendButton(start, MOUSEEVENTF_LEFTDOWN))
        return false;
    LetProgramTakeInput(Source);
    bool moved = true, pressed = false;
    // At least two steps, so the key goes down after the drag has already moved once.
    Steps = std::max(Steps, 2);
    for (int step = 1; step <= Steps && moved; ++step) {
        if (step == Steps / 2 + 1)
            pressed = sendKey(true);
        moved = MovePointerTo(
            POINT{start.x + (end.x - start.x) * step / Steps, start.y + (end.y - start.y) * step / Steps});
        LetProgramTakeInput(Source);
    }
    // The button and the key are released even after a failed move: nothing is left held.
    const bool released = SendButton(end, MOUSEEVENTF_LEFTUP);
    const bool keyUp = sendKey(false);
    return released && keyUp && pressed && moved;
}

// Fetches an item's text with the wide form of the given length and text messages, with Index in
// wParam. A negative length, the error answer of list and combo boxes, gives an empty text. The
// text is then turned into the ANSI code page.
std::string ItemText(HWND Window, UINT LengthMessage, UINT TextMessage, int Index) {
    // Wide messages: the system carries their text between processes.
    const LRESULT length = SendMessageW(Window, LengthMessage, Index, 0);
    if (length < 0)
        return {};
    // The extra character makes room for the terminator the control writes.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(Window, TextMessage, Index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    // Two bytes per UTF-16 unit cover double-byte code pages, and the extra byte covers the end.
    std::string narrow(text.size() * 2 + 1, '\0');
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()),
                                          narrow.data(), static_cast<int>(narrow.size()), nullptr, nullptr);
    // A failed conversion gives an empty text.
    narrow.resize(bytes > 0 ? static_cast<std::size_t>(bytes) : 0);
    return narrow;
}

std::string ComboBoxItem(HWND Combo, int Index) {
    return ItemText(Combo, CB_GETLBTEXTLEN, CB_GETLBTEXT, Index);
}

// The program's own list class is searched for first and the system's class after it; each search
// returns the first match among all descendants.
HWND FindListView(HWND Parent) {
    HWND list = FindDescendant(Parent, "TListView");
    return list ? list : FindDescendant(Parent, "SysListView32");
}

// Main is an output: it is set even when no browser is found, and it is null when no main window
// came. The two waits can take up to TimeoutMs each.
HWND WaitForBrowserWindow(TProgramProcess &Program, HWND &Main, DWORD TimeoutMs) {
    Main = Program.WaitForMainWindow(TimeoutMs);
    HWND browser = nullptr;
    if (Main)
        WaitUntil([&] { return (browser = FindDescendant(Main, "TBrowseForm")) != nullptr; }, TimeoutMs);
    return browser;
}

} // namespace e2e
