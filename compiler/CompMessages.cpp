/*
 * Keeps the texts of every compile error, warning and run-time error, and the per-thread message
 * lists of the formulas that threads follow. A thread picks its formula with SetFormula, and calls
 * made under the manager lock (BeginCompile, AddError, AddWarning, EndCompile) reach every list
 * that follows that formula. Output of running code skips the lock: AddOutput pushes each line
 * onto the lock-free FWaiting stack, capped by per-formula counts in the fixed FTargets table. The
 * next outermost Lock moves those lines into the lists, oldest first, under the output limit.
 * UpdateOutputTargets rebuilds FTargets whenever the followers change, so writers can check it
 * without the lock, and one global manager lives between InitializeCompMessages and
 * FinalizeCompMessages.
 */
#include "CompMessages.h"

#include <windows.h>

#include <algorithm>

#include "GenSetup.h"

namespace {

// Indexed by TCompileError; entry 0 belongs to ceNone and is never returned, because TextOf
// rejects code 0.
const char *const ErrorTexts[] = {
    "",
    "Initial label expected",
    "Label only consisting of a colon is not allowed",
    "Syntax error in literal number",
    "Invalid character encountered",
    "Literal out of range",
    "Unterminated string (\" expected)",
    "Invalid predefined symbol",
    "Expression expected",
    "')' expected",
    "Invalid complex literal format",
    "Literal expected",
    "Operator expected",
    "'|' expected",
    "Keyword not allowed here",
    "Variable expected",
    "Left side cannot be assigned to",
    "',' or end of line expected",
    "Invalid label encountered",
    "Incompatible types",
    "Label or '}' expected",
    "Duplicate variable declaration",
    "ELSEIF before IF is not allowed",
    "ELSE or ELSEIF after ELSE is not allowed",
    "ELSE before IF is not allowed",
    "ENDIF before IF is not allowed",
    "ENDIF expected after IF",
    "Invalid parameter",
    "Setting identifier expected",
    "Invalid setting",
    "'=' expected",
    "Nesting of PARAM is not allowed",
    "Identifier expected",
    "ENDPARAM before PARAM is not allowed",
    "ENDPARAM expected after PARAM",
    "MIN value is larger than MAX value",
    "Invalid function",
    "Nesting of FUNC is not allowed",
    "ENDFUNC before FUNC is not allowed",
    "ENDFUNC expected after FUNC",
    "ENDWHILE before WHILE is not allowed",
    "ENDWHILE expected after WHILE",
    "UNTIL before REPEAT is not allowed",
    "UNTIL expected after REPEAT",
    "String value expected",
    "Predefined symbol is not readable",
    "Predefined symbol is not writeable",
    "Function expected",
    "']' expected",
    "Invalid array reference",
    "Constant expression expected",
    "Global variables are read-only here",
    "Parameters are read-only in global sections",
    "PARAM expected after type keyword",
    "Enumerated parameter expected",
    "Invalid value for this enumerated parameter",
    "Invalid number of function arguments",
    "Nesting of HEADING is not allowed",
    "ENDHEADING before HEADING is not allowed",
    "ENDHEADING expected after HEADING",
    "Invalid compiler directive",
    "$ELSE without $IFDEF is not allowed",
    "$ELSE after $ELSE is not allowed",
    "$ENDIF without $IFDEF is not allowed",
    "$ENDIF expected after $IFDEF",
    "Parameters are not allowed here",
};
// Adding an enum value without adding its text here stops the build.
static_assert(sizeof(ErrorTexts) / sizeof(ErrorTexts[0]) == ceUnknown, "one text per compile error");

const char *const WarningTexts[] = {
    "",
    "Result of expression is ignored.",
    "Variable has not been declared.",
    "Variable is declared but never used.",
    "Variable is written to but never read back.",
    "Implicit conversion from boolean expression.",
    "Implicit conversion to boolean expression.",
    "Parameters should not be written to.",
    "Imaginary part of complex numbers is ignored.",
    "Variable might not have been initialized.",
    "Function oldz is deprecated.",
};
static_assert(sizeof(WarningTexts) / sizeof(WarningTexts[0]) == cwUnknown, "one text per warning");

const char *const RuntimeErrorTexts[] = {"", "Array index out of bounds.", "Arrays are not compatible."};
static_assert(sizeof(RuntimeErrorTexts) / sizeof(RuntimeErrorTexts[0]) == reUnknown,
              "one text per run-time error");

// Codes below 1 or at or past the table's end give an empty string. With the three-entry run-time
// table, code 2 gives "Arrays are not compatible." and code 3 (reUnknown) gives an empty string.
template <std::size_t N> std::string TextOf(const char *const (&Table)[N], int Code) {
    if (Code < 1 || Code >= static_cast<int>(N))
        return std::string();
    return Table[Code];
}

// Used when there is no configuration or it has no General section.
constexpr int DefaultMessageLimit = 100;

// Created by InitializeCompMessages and deleted by FinalizeCompMessages.
TErrorManager *GlobalErrorManager = nullptr;

// Set while AddOutput notifies: the observers called then only hear that output waits, and
// taking it into the lists there would make every line the first of a new batch.
thread_local bool OutputNotification = false;

} // namespace

std::string GetErrorText(int Code) {
    return TextOf(ErrorTexts, Code);
}

std::string GetWarningText(int Code) {
    return TextOf(WarningTexts, Code);
}

std::string GetRuntimeErrorText(int Code) {
    return TextOf(RuntimeErrorTexts, Code);
}

// ---------------------------------------------------------------------------------------------
// ECompileError

ECompileError::ECompileError(std::uint8_t ACode, const std::string &Detail, const TCompilePosition &APosition)
    : Exception(Detail.empty() ? GetErrorText(ACode) : GetErrorText(ACode) + ": " + Detail), Code(ACode),
      Line(APosition.Line), Column(APosition.Column) {}

// ---------------------------------------------------------------------------------------------
// TCompilerMessage

std::unique_ptr<TCompilerMessage> TCompilerMessage::CreateError(std::uint8_t Code, const std::string &Text,
                                                                const TCompilePosition &Position) {
    // Only the fields of this kind are set; WarningCode, OutputKind, EntryName and FileName keep
    // their defaults.
    auto message = std::make_unique<TCompilerMessage>();
    message->Kind = mkError;
    message->ErrorCode = Code;
    message->Text = Text;
    message->Line = Position.Line;
    message->Column = Position.Column;
    return message;
}

std::unique_ptr<TCompilerMessage> TCompilerMessage::CreateWarning(std::uint8_t Code, const std::string &Text,
                                                                  const TCompilePosition &Position) {
    auto message = std::make_unique<TCompilerMessage>();
    message->Kind = mkWarning;
    message->WarningCode = Code;
    message->Text = Text;
    message->Line = Position.Line;
    message->Column = Position.Column;
    return message;
}

std::unique_ptr<TCompilerMessage> TCompilerMessage::CreateOutput(const TCompilePosition &Position,
                                                                 std::uint8_t OutputKind,
                                                                 const std::string &EntryName,
                                                                 const std::string &FileName,
                                                                 const std::string &Text) {
    // AppendOutput also builds its "Too many messages." line through this, with okPrint.
    auto message = std::make_unique<TCompilerMessage>();
    message->Kind = mkOutput;
    message->OutputKind = OutputKind;
    message->EntryName = EntryName;
    message->FileName = FileName;
    message->Text = Text;
    message->Line = Position.Line;
    message->Column = Position.Column;
    return message;
}

// ---------------------------------------------------------------------------------------------
// TErrorManager

TErrorManager::TErrorManager() = default;

// Frees the lines still waiting on the hand-over list. The exchange leaves the list empty, so a
// line is never freed twice.
TErrorManager::~TErrorManager() {
    for (TPendingOutput *line = FWaiting.exchange(nullptr); line;) {
        TPendingOutput *next = line->Next;
        delete line;
        line = next;
    }
}

void TErrorManager::Lock() {
    // Output that waits goes in when the lock is first taken; nested takings (a reader's pass
    // calling GetCount and GetMessage) see the lists unchanged.
    TMultiThreadedNotificationManager::Lock();
    // The depth rises before the check, so locks taken during a reader's pass skip the drain and
    // the lists stay as they were when the pass began.
    if (++FLockDepth == 1 && !OutputNotification)
        TakeWaitingOutput();
}

void TErrorManager::Unlock() {
    // Lowered while the lock is still held, since only the holder may change FLockDepth.
    --FLockDepth;
    TMultiThreadedNotificationManager::Unlock();
}

// With RunTimeMessageCount 100, a list keeps 101 output lines and then one "Too many messages."
// line.
int TErrorManager::MessageLimit() {
    TConfigManager *config = ConfigManager();
    if (!config || !config->General)
        return DefaultMessageLimit;
    return config->General->RunTimeMessageCount;
}

// A linear search by thread id. SetFormula reuses a thread's existing follower, so each thread has
// at most one.
TErrorManager::TFollower *TErrorManager::Own() {
    const std::uint32_t thread = GetCurrentThreadId();
    for (const std::unique_ptr<TFollower> &follower : FFollowers)
        if (follower->Thread == thread)
            return follower.get();
    return nullptr;
}

// Several threads may follow the same F, so Action can run more than once. A null F matches
// nothing, because a follower never holds nullptr.
template <class TAction> bool TErrorManager::ForFollowers(const TObject *F, TAction Action) {
    bool any = false;
    if (!F)
        return false;
    for (const std::unique_ptr<TFollower> &follower : FFollowers)
        if (follower->Formula == F) {
            Action(*follower);
            any = true;
        }
    return any;
}

const TObject *TErrorManager::GetFormula() {
    TScopeLock<TNotificationManager> lock(*this);
    const TFollower *own = Own();
    return own ? own->Formula : nullptr;
}

void TErrorManager::SetFormula(const TObject *F) {
    {
        TScopeLock<TNotificationManager> lock(*this);
        TFollower *own = Own();
        // A call that does not change what the thread follows neither clears its list nor
        // notifies.
        if (F == (own ? own->Formula : nullptr))
            return;
        if (!F) {
            // Reached only when own is non-null: a thread that follows nothing and is given
            // nullptr already returned above. So find_if always finds own.
            FFollowers.erase(
                std::find_if(FFollowers.begin(), FFollowers.end(),
                             [own](const std::unique_ptr<TFollower> &f) { return f.get() == own; }));
        } else if (own) {
            own->Formula = F;
            // A new formula restarts the output count, which also lifts a -1 from a limit that was
            // reached.
            own->Messages.Clear();
            own->OutputCount = 0;
        } else {
            auto follower = std::make_unique<TFollower>();
            follower->Thread = GetCurrentThreadId();
            follower->Formula = F;
            FFollowers.push_back(std::move(follower));
        }
        // The set of formulas that take output may have changed, so writers must see new targets.
        UpdateOutputTargets();
    }
    // Called after the lock's scope ends, so observers are told only once the change is complete.
    Notify();
}

bool TErrorManager::IsFollowed(const TObject *F) {
    TScopeLock<TNotificationManager> lock(*this);
    // The empty action only counts followers.
    return ForFollowers(F, [](TFollower &) {});
}

void TErrorManager::Forget(const TObject *F) {
    {
        TScopeLock<TNotificationManager> lock(*this);
        // Moves every follower of F to the end. Those threads then follow nothing, and their
        // GetFormula returns nullptr.
        const auto followers =
            std::remove_if(FFollowers.begin(), FFollowers.end(),
                           [F](const std::unique_ptr<TFollower> &f) { return f->Formula == F; });
        // No thread followed F, so there is no change and no notification.
        if (followers == FFollowers.end())
            return;
        FFollowers.erase(followers, FFollowers.end());
        UpdateOutputTargets();
    }
    Notify();
}

void TErrorManager::Clear() {
    TScopeLock<TNotificationManager> lock(*this);
    // No notification here. The targets are rebuilt because a list that had reached its limit (-1)
    // now takes output again.
    if (TFollower *own = Own()) {
        own->Messages.Clear();
        own->OutputCount = 0;
        UpdateOutputTargets();
    }
}

void TErrorManager::ClearOutput() {
    {
        TScopeLock<TNotificationManager> lock(*this);
        if (TFollower *own = Own()) {
            // Walks backwards so that Delete does not shift entries not yet visited.
            for (int i = own->Messages.Count() - 1; i >= 0; --i)
                if (own->Messages[i]->Kind == mkOutput)
                    own->Messages.Delete(i);
            own->OutputCount = 0;
            UpdateOutputTargets();
        }
    }
    // Observers are notified even when the calling thread follows nothing.
    Notify();
}

int TErrorManager::GetCount() {
    // Taking the lock first moves waiting output in, so the count includes it.
    TScopeLock<TNotificationManager> lock(*this);
    const TFollower *own = Own();
    return own ? own->Messages.Count() : 0;
}

#pragma push_macro("GetMessage")
#undef GetMessage
// Returns a copy, so the caller keeps the message after the list changes. A thread that follows
// nothing has no valid index.
TCompilerMessage TErrorManager::GetMessage(int I) {
    TScopeLock<TNotificationManager> lock(*this);
    const TFollower *own = Own();
    if (!own)
        RaiseListIndexError(I);
    return *own->Messages[I];
}
#pragma pop_macro("GetMessage")

bool TErrorManager::NotifyingOutput() const {
    // OutputNotification is thread_local, so this is true only on the thread that is inside
    // AddOutput's Notify.
    return OutputNotification;
}

int TErrorManager::GetOutputCount() {
    TScopeLock<TNotificationManager> lock(*this);
    const TFollower *own = Own();
    return own ? own->OutputCount : 0;
}

void TErrorManager::BeginCompile(const TObject *F) {
    TScopeLock<TNotificationManager> lock(*this);
    // Clears every list that follows F. The targets are rebuilt only when a list was reset, since
    // a -1 count goes back to 0.
    if (ForFollowers(F, [](TFollower &Follower) {
            Follower.Messages.Clear();
            Follower.OutputCount = 0;
        }))
        UpdateOutputTargets();
}

void TErrorManager::EndCompile(const TObject *F) {
    // IsFollowed takes and releases the lock, which moves waiting output in before observers are
    // told.
    if (IsFollowed(F))
        Notify();
}

void TErrorManager::AddError(const TObject *F, std::uint8_t Code, const TCompilePosition &Position,
                             const std::string &Text) {
    bool added;
    {
        TScopeLock<TNotificationManager> lock(*this);
        // Errors are appended in the order they are reported; only warnings are placed by
        // position.
        added = ForFollowers(F, [&](TFollower &Follower) {
            Follower.Messages.Add(TCompilerMessage::CreateError(Code, Text, Position));
        });
    }
    if (added)
        Notify();
}

void TErrorManager::AddWarning(const TObject *F, std::uint8_t Code, const std::string &Text,
                               const TCompilePosition &Position) {
    TScopeLock<TNotificationManager> lock(*this);
    ForFollowers(F, [&](TFollower &Follower) {
        int index = 0;
        for (; index < Follower.Messages.Count(); ++index) {
            const TCompilerMessage *message = Follower.Messages[index];
            // Example: with messages at (3,5) and (7,1), a warning at (7,1) or at (5,2) goes in at
            // index 1, and a warning at (9,0) goes at the end.
            if (message->Line > Position.Line ||
                (message->Line == Position.Line && message->Column >= Position.Column))
                break;
        }
        Follower.Messages.Insert(index, TCompilerMessage::CreateWarning(Code, Text, Position));
    });
}

void TErrorManager::AddOutput(const TObject *F, const TCompilePosition &Position, std::uint8_t OutputKind,
                              const std::string &Text, const std::string &EntryName,
                              const std::string &FileName) {
    if (!F)
        return;
    std::atomic<int> *waiting = nullptr;
    // Read without the lock. The acquire load pairs with the release stores in
    // UpdateOutputTargets.
    for (TOutputTarget &target : FTargets)
        if (target.Formula.load(std::memory_order_acquire) == F) {
            waiting = &target.Waiting;
            break;
        }
    if (!waiting && !FTargetsOverflow.load(std::memory_order_acquire))
        return; // nobody follows F, or every list of F is full
    // A list takes at most Limit + 2 more lines (the last becomes "Too many messages."), so more
    // lines of one formula than that between two takings would all be dropped there: they are
    // dropped here, which keeps the hand-over list short when nobody reads.
    const int limit = MessageLimit();
    // With a limit of 100, one formula's target allows 102 waiting lines. Formulas without a
    // target share 816 (102 times 8).
    const int most = waiting ? limit + 2 : (limit + 2) * OutputTargetCount;
    if (!waiting)
        waiting = &FOverflowWaiting;
    // The slot is reserved first and given back when over the cap, so writers running at once
    // cannot overshoot the cap together. TakeWaitingOutput lowers the count through line->Waiting.
    if (waiting->fetch_add(1, std::memory_order_relaxed) >= most) {
        waiting->fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    auto line = std::make_unique<TPendingOutput>();
    line->Formula = F;
    line->Waiting = waiting;
    line->Message = TCompilerMessage::CreateOutput(Position, OutputKind, EntryName, FileName, Text);
    // Pushes onto the lock-free stack, retrying with the refreshed head when another writer got in
    // first. The release order makes the line's fields visible to the acquire exchange in
    // TakeWaitingOutput.
    TPendingOutput *head = FWaiting.load(std::memory_order_relaxed);
    do
        line->Next = head;
    while (!FWaiting.compare_exchange_weak(head, line.get(), std::memory_order_release,
                                           std::memory_order_relaxed));
    // The list now owns the line; TakeWaitingOutput or the destructor frees it.
    line.release();
    if (head)
        return; // a batch is under way: its first line told the observers
    // While this is set, a Lock taken by an observer on this thread leaves the waiting lines
    // alone. It is reset on an exception, so later Locks on this thread still drain.
    OutputNotification = true;
    try {
        Notify();
    } catch (...) {
        OutputNotification = false;
        throw;
    }
    OutputNotification = false;
}

void TErrorManager::AppendOutput(const TObject *F, const TCompilerMessage &Message, int Limit) {
    ForFollowers(F, [&](TFollower &Follower) {
        // A list that has reached its limit takes nothing more until it is cleared or a compile
        // starts.
        if (Follower.OutputCount == -1)
            return;
        // Example with Limit 2: counts 0, 1 and 2 are accepted (three lines). The fourth line is
        // replaced by "Too many messages." at its position, with its entry and file name kept.
        if (Follower.OutputCount <= Limit) {
            Follower.Messages.Add(std::make_unique<TCompilerMessage>(Message));
            ++Follower.OutputCount;
        } else {
            Follower.Messages.Add(TCompilerMessage::CreateOutput({Message.Line, Message.Column}, okPrint,
                                                                 Message.EntryName, Message.FileName,
                                                                 "Too many messages."));
            Follower.OutputCount = -1;
        }
    });
}

void TErrorManager::TakeWaitingOutput() {
    // Takes the whole stack at once. Writers then start a new stack, and its first line notifies
    // again.
    TPendingOutput *newest = FWaiting.exchange(nullptr, std::memory_order_acquire);
    if (!newest)
        return;
    // Oldest first.
    TPendingOutput *oldest = nullptr;
    // Reverses the newest-first links so lines reach the lists in the order they were added.
    while (newest) {
        TPendingOutput *next = newest->Next;
        newest->Next = oldest;
        oldest = newest;
        newest = next;
    }
    // Taking the lock must not fail for a reader: a line that finds no memory is lost alone, as
    // output that cannot be formatted is.
    const int limit = MessageLimit();
    while (oldest) {
        // Owning each line here frees it even when AppendOutput throws.
        std::unique_ptr<TPendingOutput> line(oldest);
        oldest = line->Next;
        // The writers' count drops before the append, so a line that fails to append still frees
        // its slot.
        line->Waiting->fetch_sub(1, std::memory_order_relaxed);
        try {
            AppendOutput(line->Formula, *line->Message, limit);
        } catch (...) {
        }
    }
    try {
        // Some lists may have reached the limit here and should stop taking output.
        UpdateOutputTargets();
    } catch (...) {
    }
}

void TErrorManager::UpdateOutputTargets() {
    // First pass: the distinct formulas whose follower lists have not reached their limit.
    std::vector<const TObject *> taking;
    for (const std::unique_ptr<TFollower> &follower : FFollowers)
        if (follower->OutputCount != -1 &&
            std::find(taking.begin(), taking.end(), follower->Formula) == taking.end())
            taking.push_back(follower->Formula);
    for (TOutputTarget &target : FTargets) {
        const TObject *formula = target.Formula.load(std::memory_order_relaxed);
        // Second pass: targets held by formulas no longer in that set are released. Writers then
        // drop those formulas' output unless targets have overflowed.
        if (formula && std::find(taking.begin(), taking.end(), formula) == taking.end())
            target.Formula.store(nullptr, std::memory_order_release);
    }
    bool overflow = false;
    // Third pass: a formula that already has a target keeps it; any other takes the first free,
    // drained slot.
    for (const TObject *formula : taking) {
        TOutputTarget *free = nullptr;
        bool present = false;
        for (TOutputTarget &target : FTargets) {
            const TObject *held = target.Formula.load(std::memory_order_relaxed);
            if (held == formula) {
                present = true;
                break;
            }
            // A target whose old lines still wait would count them against the new formula.
            if (!held && !free && target.Waiting.load(std::memory_order_relaxed) == 0)
                free = &target;
        }
        if (present)
            continue;
        if (free)
            free->Formula.store(formula, std::memory_order_release);
        else
            overflow = true;
    }
    // Set when any formula found no slot. Writers of formulas without a target then hand lines
    // over against FOverflowWaiting.
    FTargetsOverflow.store(overflow, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// The global list

TErrorManager *ErrorManager() {
    return GlobalErrorManager;
}

void InitializeCompMessages() {
    // A second call keeps the existing manager.
    if (!GlobalErrorManager)
        GlobalErrorManager = new TErrorManager();
}

void FinalizeCompMessages() {
    // The pointer is reset, so ErrorManager returns nullptr afterwards and a later Initialize
    // creates a new manager.
    delete GlobalErrorManager;
    GlobalErrorManager = nullptr;
}
