// The "Compiler Messages" tool window: the messages of the formula object the interface thread
// follows (errors, warnings, a status row, the output of running formulas), with the way from a
// message to its source line and to its help page.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "AdvBars.h"
#include "CompMessages.h"

class TListView;
class TButton;
class TPanel;
class TMenuItem;
class TPopupMenu;
class TTimer;
class TImageList;

// Row icons.
enum class TMessageIcon { Error = 0, Warning = 1, Output = 2, Compiled = 3, NotCompiled = 4 };

struct TMessageRow {
    std::string Text;
    TMessageIcon Icon = TMessageIcon::Compiled;
    int MessageIndex = -1; // -1 for the status row and "No messages."
    bool IsMessage() const { return Icon < TMessageIcon::Compiled; }
};

// The rows of the list for the calling thread's messages, read under the manager's lock.
struct TMessageRows {
    std::vector<TMessageRow> Rows;
    int Status = 0; // 0 none, 1 compiled, 2 not compiled
    int WarningsAndErrors = 0;
    bool HasOutput = false;
    int LastErrorRow = -1;
};
// RunTimeMessagePosition: output rows name their entry, file and position.
TMessageRows MakeMessageRows(TErrorManager &Manager, bool RunTimeMessagePosition);

// The help page of a message ("Html/writing/reference/errors/NoStartLabel.html"), or empty for
// print output.
std::string MessageHelpPage(const TCompilerMessage &Message);

class TMessagesToolForm : public TToolForm {
public:
    DECLARE_CLASS_NAME(TMessagesToolForm)
    explicit TMessagesToolForm(TToolPanel *APanel);
    ~TMessagesToolForm() override;

    TListView *List = nullptr;
    TButton *TraceButton = nullptr;
    TButton *HelpButton = nullptr;
    TButton *ClearButton = nullptr;
    TPopupMenu *PopupMenu = nullptr;
    TMenuItem *TraceItem = nullptr, *HelpItem = nullptr, *CopyItem = nullptr, *ClearItem = nullptr;

    void FillList();
    // Go to Source for the selected row: opens the file in the text editor at the position.
    void TraceItemClick(TObject *Sender);
    void HelpItemClick(TObject *Sender);
    void ClearItemClick(TObject *Sender);
    // Copy Run-Time Messages: the output rows' texts go to the clipboard as text.
    void CopyItemClick(TObject *Sender);
    // The texts of the output rows, each followed by CR LF.
    std::string RunTimeMessagesText();

    void WndProc(TMessage &Message) override;

protected:
    void Resize() override;

private:
    // The buttons sized to their texts, in rows that wrap at the window's width.
    void PlaceButtons();
    void MessagesChanged(TObject *Sender);
    // The configured interface font, and the list filled again in it.
    void ConfigChanged(TObject *Sender);
    // The interface thread's message list follows the formula of the active fractal's active
    // layer, so that compiling it (a saved formula file is compiled again) shows here.
    void FractalChanged(TObject *Sender);
    void TimerTimer(TObject *Sender);
    // Takes up the output of running formulas.
    void RefreshOutput();
    void ListChange(TObject *Sender);
    // Enter on a row goes to its source, as a double click does.
    void ListKeyDown(TObject *Sender, WORD &Key, TShiftState Shift);
    bool SelectedMessage(TCompilerMessage &Message, std::string &FileName);

    TPanel *FButtonPanel = nullptr;
    TTimer *FTimer = nullptr;
    std::unique_ptr<TImageList> FImages;
    TMessageRows FRows;
    bool FClearing = false;
    DWORD FThread = 0;
    // Set by the first output or change of another thread since the last refresh: its WM_USER
    // is on the way or the timer runs. Later changes post nothing, so a formula printing at
    // every pixel never floods the queue (posted messages come before the timer's tick, which
    // would never arrive while they keep coming).
    std::atomic<bool> FRefreshPending{false};
    // When output was last taken up (GetTickCount).
    DWORD FLastOutputRefresh = 0;
};
