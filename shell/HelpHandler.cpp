/*
 * Routes the application's help requests to HTML Help. InitializeHelpHandler creates the single
 * THelpHandler and points Application->OnHelp at HelpHook, which turns WinHelp-style commands into
 * HtmlHelp calls. Every call goes through CallHtmlHelp, which uses the function set by
 * SetHtmlHelpFunction when there is one, and otherwise HtmlHelpA loaded from hhctrl.ocx. It also
 * remembers the last window returned, so HELP_QUIT can close it. HelpJump wraps a topic in a
 * JumpID macro that HelpHook unwraps again, and context popups are moved back onto the pointer's
 * monitor. FinalizeHelpHandler unhooks, closes the help window and frees the handler.
 */
#include "HelpHandler.h"

#include <htmlhelp.h>

#include "Forms.h"
#include "SysUtils.h"

namespace {

// Empty by default. When set, CallHtmlHelp calls it instead of the system HtmlHelpA.
THtmlHelpFunction &HtmlHelpFunction() {
    static THtmlHelpFunction function;
    return function;
}

std::unique_ptr<THelpHandler> &Instance() {
    static std::unique_ptr<THelpHandler> instance;
    return instance;
}

using THtmlHelpA = HWND(WINAPI *)(HWND, LPCSTR, UINT, DWORD_PTR);

HWND CallSystemHtmlHelp(const std::string &File, UINT Command, DWORD_PTR Data) {
    // The library is loaded and the entry looked up only on the first call. If either fails, entry
    // stays null and every later call throws.
    static THtmlHelpA entry = [] {
        HMODULE library = LoadLibraryA("hhctrl.ocx");
        return library ? reinterpret_cast<THtmlHelpA>(GetProcAddress(library, "HtmlHelpA")) : nullptr;
    }();
    if (!entry)
        throw Exception("Orbisk Vantel Help requires Microsoft HTML Help to be installed");
    return entry(nullptr, File.c_str(), Command, Data);
}

// HelpJump("intro") produces JumpID("","intro"); HelpHook checks for this exact prefix and suffix.
const std::string JumpPrefix = "JumpID(\"\",\"";
const std::string JumpSuffix = "\")";

} // namespace

void SetHtmlHelpFunction(THtmlHelpFunction Function) {
    HtmlHelpFunction() = std::move(Function);
}

std::string HelpJumpMacro(const std::string &Topic) {
    return JumpPrefix + Topic + JumpSuffix;
}

void HelpJump(const std::string &Topic) {
    const std::string macro = HelpJumpMacro(Topic);
    // This goes through the application's help dispatch and so reaches HelpHook's HELP_COMMAND
    // case, which copies the text at once.
    if (Application)
        Application->HelpCommand(HELP_COMMAND, reinterpret_cast<intptr_t>(macro.c_str()));
}

// Each axis is shifted by the smallest amount that brings the popup inside. The left or top edge
// wins when the popup is larger than the monitor. For example, a popup spanning 1900 to 2100 on a
// monitor spanning 0 to 1920 moves by -180 to 1720 to 1920.
RECT FitRectOnMonitor(const RECT &Popup, const RECT &Monitor) {
    int dx = 0, dy = 0;
    if (Popup.left < Monitor.left)
        dx = Monitor.left - Popup.left;
    else if (Popup.right > Monitor.right)
        dx = Monitor.right - Popup.right;
    if (Popup.top < Monitor.top)
        dy = Monitor.top - Popup.top;
    else if (Popup.bottom > Monitor.bottom)
        dy = Monitor.bottom - Popup.bottom;
    return RECT{Popup.left + dx, Popup.top + dy, Popup.right + dx, Popup.bottom + dy};
}

THelpHandler::THelpHandler(const std::string &HelpFile) : FHelpFile(HelpFile) {
    // With no file given, the help file is the program's own path with a .chm extension.
    if (FHelpFile.empty()) {
        char path[MAX_PATH];
        const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
        FHelpFile = ChangeFileExt(std::string(path, length), ".chm");
    }
}

HWND THelpHandler::CallHtmlHelp(UINT Command, DWORD_PTR Data, const std::string &File) {
    const std::string &file = File.empty() ? FHelpFile : File;
    HWND window = HtmlHelpFunction() ? HtmlHelpFunction()(file, Command, Data)
                                     : CallSystemHtmlHelp(file, Command, Data);
    // A null result keeps the previously remembered window.
    if (window)
        FHelpWindow = window;
    return window;
}

bool THelpHandler::HelpHook(WORD Command, intptr_t Data, bool &CallHelp) {
    // Returning true with CallHelp false claims every command, including unknown ones, so no other
    // help is attempted.
    CallHelp = false;
    switch (Command) {
    case HELP_FINDER:
        CallHtmlHelp(HH_DISPLAY_TOPIC, 0);
        break;
    case HELP_CONTEXT:
        CallHtmlHelp(HH_HELP_CONTEXT, static_cast<DWORD_PTR>(Data));
        break;
    case HELP_QUIT:
        if (FHelpWindow) {
            if (IsWindow(FHelpWindow))
                PostMessageA(FHelpWindow, WM_CLOSE, 0, 0);
            FHelpWindow = nullptr;
        }
        break;
    case HELP_CONTEXTPOPUP:
        ShowPopup(static_cast<int>(Data));
        break;
    case HELP_COMMAND: {
        const std::string macro = Data ? reinterpret_cast<const char *>(Data) : "";
        // The length test requires a non-empty topic between the prefix and the suffix.
        if (macro.size() > JumpPrefix.size() + JumpSuffix.size() &&
            macro.compare(0, JumpPrefix.size(), JumpPrefix) == 0 &&
            macro.compare(macro.size() - JumpSuffix.size(), JumpSuffix.size(), JumpSuffix) == 0) {
            const std::string topic =
                macro.substr(JumpPrefix.size(), macro.size() - JumpPrefix.size() - JumpSuffix.size());
            CallHtmlHelp(HH_DISPLAY_TOPIC, reinterpret_cast<DWORD_PTR>(topic.c_str()));
        }
        break;
    }
    case HELP_KEY:
    case HELP_PARTIALKEY: {
        HH_AKLINK link{};
        link.cbStruct = sizeof(link);
        link.pszKeywords = Data ? reinterpret_cast<LPCSTR>(Data) : "";
        // When no keyword matches, HTML Help opens its index instead.
        link.fIndexOnFail = TRUE;
        CallHtmlHelp(HH_KEYWORD_LOOKUP, reinterpret_cast<DWORD_PTR>(&link));
        break;
    }
    default:
        break;
    }
    return true;
}

void THelpHandler::ShowPopup(int Context) {
    HH_POPUP popup{};
    popup.cbStruct = sizeof(popup);
    popup.idString = static_cast<UINT>(Context);
    GetCursorPos(&popup.pt);
    // The value -1 asks HTML Help for its default colours.
    popup.clrForeground = static_cast<COLORREF>(-1);
    popup.clrBackground = static_cast<COLORREF>(-1);
    popup.rcMargins = RECT{10, 8, 10, 8};
    popup.pszFont = "Tahoma,8,,";
    HWND window =
        CallHtmlHelp(HH_DISPLAY_TEXT_POPUP, reinterpret_cast<DWORD_PTR>(&popup), FHelpFile + "::/Popups.txt");
    if (!window || !IsWindow(window))
        return;
    // The popup stays on the monitor under the pointer (the nearest when none contains it).
    HMONITOR monitor = MonitorFromPoint(popup.pt, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    RECT rect;
    if (!GetMonitorInfoA(monitor, &info) || !GetWindowRect(window, &rect))
        return;
    const RECT fitted = FitRectOnMonitor(rect, info.rcMonitor);
    // The window is moved only when fitting changed its position. Either way it is made topmost
    // without being activated.
    if (fitted.left != rect.left || fitted.top != rect.top) {
        ShowWindow(window, SW_HIDE);
        SetWindowPos(window, HWND_TOPMOST, fitted.left, fitted.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        ShowWindow(window, SW_SHOWNA);
    } else
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

THelpHandler *HelpHandler() {
    return Instance().get();
}

void InitializeHelpHandler() {
    // Assigning here destroys any earlier handler.
    Instance() = std::make_unique<THelpHandler>();
    if (Application)
        Application->OnHelp = MakeEvent<&THelpHandler::HelpHook>(Instance().get());
}

void FinalizeHelpHandler() {
    if (!Instance())
        return;
    if (Application)
        Application->OnHelp = THelpEvent();
    // An open help window goes with the program.
    bool callHelp;
    // callHelp only receives HelpHook's output and is not read.
    Instance()->HelpHook(HELP_QUIT, 0, callHelp);
    Instance().reset();
}
