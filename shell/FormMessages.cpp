#include "FormMessages.h"

#include <windows.h>

#include <algorithm>

#include "Clipbrd.h"
#include "ComCtrls.h"
#include "CompLexical.h"
#include "CompParser.h"
#include "ExtCtrls.h"
#include "FormEditor.h"
#include "Forms.h"
#include "FracClipboard.h"
#include "FracInteractive.h"
#include "FracManager.h"
#include "FractalWindowHost.h"
#include "GenSetup.h"
#include "GenUtils.h"
#include "Graphics.h"
#include "HelpHandler.h"
#include "Menus.h"
#include "ShellImages.h"
#include "ShellToolForms.h"
#include "StdCtrls.h"
#include "SysUtils.h"

namespace {

// The names of the compiler's codes without their two-letter prefix, in code order: they name
// the messages' help pages.
const char *const kErrorNames[] = {"None",
                                   "NoStartLabel",
                                   "ColonLabel",
                                   "InvalidLiteral",
                                   "InvalidChar",
                                   "LiteralOutOfRange",
                                   "UnterminatedString",
                                   "InvalidPredefined",
                                   "ExprExpected",
                                   "CloseParExpected",
                                   "FirstImagLiteral",
                                   "LiteralExpected",
                                   "OperatorExpected",
                                   "PipeExpected",
                                   "KeywordMisplaced",
                                   "VariableExpected",
                                   "CannotAssign",
                                   "CommaExpected",
                                   "InvalidLabel",
                                   "TypeError",
                                   "LabelExpected",
                                   "AlreadyDeclared",
                                   "ElseIfMisplaced",
                                   "ElseAfterElse",
                                   "ElseMisplaced",
                                   "EndIfMisplaced",
                                   "EndIfExpected",
                                   "InvalidParameter",
                                   "SettingExpected",
                                   "InvalidSetting",
                                   "AssignExpected",
                                   "ParamNested",
                                   "IdentifierExpected",
                                   "EndParamMisplaced",
                                   "EndParamExpected",
                                   "MinExceedsMax",
                                   "InvalidFunction",
                                   "FuncNested",
                                   "EndFuncMisplaced",
                                   "EndFuncExpected",
                                   "EndWhileMisplaced",
                                   "EndWhileExpected",
                                   "UntilMisplaced",
                                   "UntilExpected",
                                   "StringExpected",
                                   "ReadPredefined",
                                   "WritePredefined",
                                   "FunctionExpected",
                                   "CloseBracketExpected",
                                   "InvalidArrayReference",
                                   "ConstantExpected",
                                   "LocalWriteToGlobal",
                                   "GlobalWriteToParameter",
                                   "ParamKeywordExpected",
                                   "EnumParamExpected",
                                   "InvalidEnumValue",
                                   "InvalidArguments",
                                   "HeadingNested",
                                   "EndHeadingMisplaced",
                                   "EndHeadingExpected",
                                   "InvalidDirective",
                                   "DirectiveElseMisplaced",
                                   "DirectiveElseAfterElse",
                                   "DirectiveEndIfMisplaced",
                                   "DirectiveEndIfExpected",
                                   "ParameterNotAllowed",
                                   "Unknown"};
const char *const kWarningNames[] = {
    "None",           "ResultIgnored", "UndeclaredVariable", "VariableNeverUsed", "VariableNeverRead",
    "BoolConversion", "ConvertToBool", "WriteToParameter",   "ComplexCompare",    "UninitializedVariable",
    "OldZDeprecated", "Unknown"};
static_assert(std::size(kErrorNames) == ceUnknown + 1);
static_assert(std::size(kWarningNames) == cwUnknown + 1);
const char *const kRunTimeNames[] = {"None", "ArrayIndexOutOfBounds", "IncompatibleArrays", "Unknown"};
static_assert(std::size(kRunTimeNames) == reUnknown + 1);

// The message the posted notification of a calculation thread brings to the window.
constexpr UINT MessagesChangedMessage = WM_USER;
// Output of calculation threads refreshes the list at most once per this many milliseconds.
constexpr DWORD OutputRefreshInterval = 250;

struct TFollowed {
    bool Present = false;
    std::string EntryName, FileName; // the file without its folder
};

TFollowed FollowedObject(TErrorManager &Manager) {
    TFollowed out;
    const TObject *formula = Manager.GetFormula();
    if (!formula)
        return out;
    out.Present = true;
    if (const auto *lexical = dynamic_cast<const TLexical *>(formula)) {
        out.EntryName = lexical->GetEntryName();
        out.FileName = ExtractFileName(lexical->GetFileName());
    }
    return out;
}

// Holds the message list's lock for a whole pass.
class TErrorManagerLock {
public:
    explicit TErrorManagerLock(TErrorManager &Manager) : FManager(Manager) { FManager.Lock(); }
    ~TErrorManagerLock() { FManager.Unlock(); }
    TErrorManagerLock(const TErrorManagerLock &) = delete;
    TErrorManagerLock &operator=(const TErrorManagerLock &) = delete;

private:
    TErrorManager &FManager;
};

bool RunTimeMessagePosition() {
    return !ConfigManager() || ConfigManager()->General->RunTimeMessagePosition;
}

} // namespace

TMessageRows MakeMessageRows(TErrorManager &Manager, bool RunTimeMessagePosition) {
    TErrorManagerLock lock(Manager);
    TMessageRows out;
    out.Status = 1;
    const TFollowed followed = FollowedObject(Manager);
    bool statusWritten = false;
    auto addStatus = [&] {
        if (!followed.Present || statusWritten)
            return;
        statusWritten = true;
        const bool compiled = out.Status == 1;
        std::string text =
            compiled ? Format("Successfully compiled '%s' in '%s'.", followed.EntryName, followed.FileName)
                     : Format("Unable to compile '%s' in '%s'.", followed.EntryName, followed.FileName);
        out.Rows.push_back({text, compiled ? TMessageIcon::Compiled : TMessageIcon::NotCompiled, -1});
    };
    const int count = Manager.GetCount();
    for (int i = 0; i < count; ++i) {
        const TCompilerMessage m = Manager.GetMessage(i);
        if (m.Kind == mkOutput) {
            addStatus();
            const std::string text =
                RunTimeMessagePosition ? Format("Message: %s in %s (%d:%d): %s", m.EntryName,
                                                ExtractFileName(m.FileName), m.Line + 1, m.Column + 1, m.Text)
                                       : "Message: " + m.Text;
            out.Rows.push_back({text, TMessageIcon::Output, i});
            out.HasOutput = true;
            continue;
        }
        const bool error = m.Kind == mkError;
        if (error) {
            out.Status = 2;
            out.LastErrorRow = static_cast<int>(out.Rows.size());
        }
        out.Rows.push_back({Format("%s: %s (%d:%d): %s", error ? "Error" : "Warning", followed.FileName,
                                   m.Line + 1, m.Column + 1, m.Text),
                            error ? TMessageIcon::Error : TMessageIcon::Warning, i});
        ++out.WarningsAndErrors;
    }
    addStatus();
    if (!followed.Present && out.Rows.empty()) {
        out.Status = 0;
        out.Rows.push_back({"No messages.", TMessageIcon::Compiled, -1});
    }
    return out;
}

std::string MessageHelpPage(const TCompilerMessage &Message) {
    if (Message.Kind == mkWarning && Message.WarningCode <= cwUnknown)
        return Format("Html/writing/reference/warnings/%s.html", kWarningNames[Message.WarningCode]);
    if (Message.Kind == mkError && Message.ErrorCode <= ceUnknown)
        return Format("Html/writing/reference/errors/%s.html", kErrorNames[Message.ErrorCode]);
    if (Message.Kind == mkOutput &&
        (Message.OutputKind == okArrayIndexOutOfBounds || Message.OutputKind == okIncompatibleArrays))
        return Format("Html/writing/reference/errors/%s.html", kRunTimeNames[Message.OutputKind]);
    return "";
}

// ---------------------------------------------------------------------------------------------

TMessagesToolForm::TMessagesToolForm(TToolPanel *APanel) : TToolForm(APanel), FThread(GetCurrentThreadId()) {
    SetCaption("Compiler Messages");
    FButtonPanel = new TPanel(this);
    FButtonPanel->SetParent(this);
    FButtonPanel->SetAlign(alBottom);
    auto makeButton = [&](const char *caption, TNotifyEvent click) {
        auto *button = new TButton(this);
        button->SetParent(FButtonPanel);
        button->SetCaption(caption);
        button->OnClick = click;
        return button;
    };
    TraceButton = makeButton("Go to Source", MakeNotifyEvent<&TMessagesToolForm::TraceItemClick>(this));
    HelpButton = makeButton("Help on Error", MakeNotifyEvent<&TMessagesToolForm::HelpItemClick>(this));
    ClearButton =
        makeButton("Clear Run-Time Messages", MakeNotifyEvent<&TMessagesToolForm::ClearItemClick>(this));
    PlaceButtons();
    List = new TListView(this);
    List->SetParent(this);
    List->SetAlign(alClient);
    List->SetViewStyle(vsReport);
    List->SetReadOnly(true);
    List->SetRowSelect(true);
    List->SetShowColumnHeaders(false);
    FImages = LoadImageStrip("MESSAGE_IMAGES");
    List->SetSmallImages(FImages.get());
    List->AddColumn("", 400);
    List->OnChange = MakeNotifyEvent<&TMessagesToolForm::ListChange>(this);
    List->OnDblClick = MakeNotifyEvent<&TMessagesToolForm::TraceItemClick>(this);
    List->OnKeyDown = MakeEvent<&TMessagesToolForm::ListKeyDown>(this);
    PopupMenu = new TPopupMenu(this);
    auto addItem = [&](const char *caption, const char *hint, TNotifyEvent click) {
        auto *item = new TMenuItem(nullptr);
        item->SetCaption(caption);
        item->SetHint(hint);
        item->OnClick = click;
        PopupMenu->Items().Add(item);
        return item;
    };
    TraceItem =
        addItem("&Go to Source",
                "Opens the formula in the formula editor at the location of the selected error message.",
                MakeNotifyEvent<&TMessagesToolForm::TraceItemClick>(this));
    TraceItem->SetDefault(true);
    HelpItem = addItem("&Help on Error", "Shows help on the selected error message.",
                       MakeNotifyEvent<&TMessagesToolForm::HelpItemClick>(this));
    auto *line = new TMenuItem(nullptr);
    line->SetCaption("-");
    PopupMenu->Items().Add(line);
    CopyItem = addItem("&Copy Run-Time Messages", "Copies all run-time messages to the Clipboard.",
                       MakeNotifyEvent<&TMessagesToolForm::CopyItemClick>(this));
    ClearItem = addItem("&Clear Run-Time Messages", "Removes all run-time messages from the list.",
                        MakeNotifyEvent<&TMessagesToolForm::ClearItemClick>(this));
    List->SetPopupMenu(PopupMenu);
    FTimer = new TTimer(this);
    FTimer->SetEnabled(false);
    FTimer->SetInterval(OutputRefreshInterval);
    FTimer->SetOnTimer(MakeNotifyEvent<&TMessagesToolForm::TimerTimer>(this));
    if (ErrorManager())
        ErrorManager()->AddHandler(MakeNotifyEvent<&TMessagesToolForm::MessagesChanged>(this));
    if (FractalManager())
        FractalManager()->Subscribe(FractalEventSet({fekFractal}),
                                    MakeNotifyEvent<&TMessagesToolForm::FractalChanged>(this));
    if (TConfigManager *config = ConfigManager())
        config->AddHandler(MakeNotifyEvent<&TMessagesToolForm::ConfigChanged>(this));
    ApplyInterfaceFont(Font());
    PlaceButtons();
    FillList();
}

TMessagesToolForm::~TMessagesToolForm() {
    if (TConfigManager *config = ConfigManager())
        config->RemoveHandler(MakeNotifyEvent<&TMessagesToolForm::ConfigChanged>(this));
    if (FractalManager())
        FractalManager()->Unsubscribe(MakeNotifyEvent<&TMessagesToolForm::FractalChanged>(this));
    if (ErrorManager())
        ErrorManager()->RemoveHandler(MakeNotifyEvent<&TMessagesToolForm::MessagesChanged>(this));
    List->SetSmallImages(nullptr);
}

void TMessagesToolForm::ConfigChanged(TObject *) {
    // A notification handler is a border: nothing may unwind into the other subscribers.
    try {
        ApplyInterfaceFont(Font());
        PlaceButtons();
        FillList();
    } catch (...) {
        if (Application)
            Application->HandleException(this);
    }
}

void TMessagesToolForm::Resize() {
    TToolForm::Resize();
    PlaceButtons();
}

void TMessagesToolForm::PlaceButtons() {
    if (!FButtonPanel)
        return;
    const int margin = ScaleForScreenFont(4), rowGap = ScaleForScreenFont(3);
    const int height = ScaleForScreenFont(24), padding = ScaleForScreenFont(16);
    const int least = ScaleForScreenFont(75);
    const int room = std::max(ClientWidth() - 2 * margin, 1);
    HDC dc = GetDC(nullptr);
    if (!dc)
        return;
    TCanvas canvas;
    struct TReleaseDC {
        HDC DC;
        ~TReleaseDC() { ReleaseDC(nullptr, DC); }
    } release{dc};
    TCanvasDCScope scope(canvas, dc);
    int left = margin, top = rowGap;
    for (TButton *button : {TraceButton, HelpButton, ClearButton}) {
        canvas.Font().Assign(button->Font());
        const int width = std::min(std::max(canvas.TextWidth(button->Caption()) + padding, least), room);
        if (left > margin && left + width > margin + room) {
            left = margin;
            top += height + rowGap;
        }
        button->SetBounds(left, top, width, height);
        left += width + margin;
    }
    FButtonPanel->SetHeight(top + height + rowGap);
}

void TMessagesToolForm::FractalChanged(TObject *) {
    // A notification handler is a border: nothing may unwind into the manager's other subscribers.
    try {
        TFractalWindowHost *host = FractalManager() ? FractalManager()->ActiveHost() : nullptr;
        TInteractiveFractal *fractal = host ? host->HostFractal() : nullptr;
        TLayer *layer = fractal ? fractal->GetActiveLayer() : nullptr;
        // Without an active fractal the list stays with the formula it follows: a formula being
        // fixed in the editor keeps its messages while the editor is the active window. A
        // fractal window that closes frees its formulas, which ends their messages.
        if (!layer || !ErrorManager() || ErrorManager()->GetFormula() == &layer->GetFormula())
            return;
        ErrorManager()->SetFormula(&layer->GetFormula());
        // A fractal read from a parameter set compiled its formula before anyone followed it, so
        // the messages of a failed compile went nowhere, and the list would call it compiled. A
        // formula with an error has no code that could run: compiling it again from its source
        // text changes nothing but brings its error here.
        auto *lexical = dynamic_cast<TLexical *>(&layer->GetFormula());
        if (lexical && lexical->GetHasError()) {
            lexical->Compile();
            return;
        }
        // Likewise its first calculation ran before anyone followed the formula, so whatever it
        // printed went nowhere; a small image is done before its window becomes the active one.
        // A formula compiled with DEBUG (the only kind whose code prints) is calculated again,
        // without an undo step, so that its output shows here.
        const auto *parser = dynamic_cast<const TParser *>(&layer->GetFormula());
        if (parser && parser->GetDefinedSymbols().IndexOf("DEBUG") >= 0)
            layer->Recalculate();
    } catch (...) {
        if (Application)
            Application->HandleException(this);
    }
}

void TMessagesToolForm::FillList() {
    if (ErrorManager()) {
        FRows = MakeMessageRows(*ErrorManager(), RunTimeMessagePosition());
    } else {
        FRows = {};
        FRows.Rows.push_back({"No messages.", TMessageIcon::Compiled, -1});
    }
    const int count = static_cast<int>(FRows.Rows.size());
    // Rows that stay as they are are left alone, and the list draws once at the end: every row
    // written with drawing on repaints it at once, which made a refresh of a hundred rows of
    // output take seconds on a slow display while a formula kept printing.
    List->BeginUpdate();
    struct TDrawAgain {
        TListView *List;
        ~TDrawAgain() { List->EndUpdate(); }
    } drawAgain{List};
    for (int i = 0; i < count; ++i) {
        const TMessageRow &row = FRows.Rows[static_cast<std::size_t>(i)];
        TListItem *item = i < List->ItemCount() ? List->Items(i) : List->AddItem();
        if (item->Caption() != row.Text)
            item->SetCaption(row.Text);
        if (item->ImageIndex() != static_cast<int>(row.Icon))
            item->SetImageIndex(static_cast<int>(row.Icon));
    }
    while (List->ItemCount() > count)
        List->DeleteItem(List->ItemCount() - 1);
    if (count > 1) {
        List->SetItemIndex(FRows.LastErrorRow >= 0 ? FRows.LastErrorRow : 0);
        if (!(Application && IsIconic(Application->Handle())) && Panel())
            Panel()->ShowTool();
    }
    AutoSizeListViewColumn(*List);
    ClearButton->SetEnabled(FRows.HasOutput);
    ClearItem->SetEnabled(FRows.HasOutput);
    CopyItem->SetEnabled(FRows.HasOutput);
    ListChange(nullptr);
}

void TMessagesToolForm::MessagesChanged(TObject *) {
    // Output, from a calculation thread or from formula code the interface thread runs itself,
    // is taken up by the posted message: the lines told of are not in the list before the
    // notification returns, so a fill now would miss them, and their batch, which posts nothing
    // more, would wait for some later change to show.
    if (GetCurrentThreadId() != FThread || (ErrorManager() && ErrorManager()->NotifyingOutput())) {
        if (HandleAllocated() && !FRefreshPending.exchange(true) &&
            !PostMessageA(Handle(), MessagesChangedMessage, 0, 0))
            FRefreshPending = false;
        return;
    }
    FillList();
    if (FRows.WarningsAndErrors == 0 && !FClearing && ConfigManager() &&
        ConfigManager()->General->HideMsgUponSuccess && Panel())
        Panel()->HideTool();
}

void TMessagesToolForm::TimerTimer(TObject *) {
    FTimer->SetEnabled(false);
    RefreshOutput();
}

void TMessagesToolForm::RefreshOutput() {
    // Cleared before the list is read: output that arrives during the fill posts again.
    FRefreshPending = false;
    FLastOutputRefresh = GetTickCount();
    FillList();
}

void TMessagesToolForm::WndProc(TMessage &Message) {
    if (Message.Msg == MessagesChangedMessage) {
        // The first output after a quiet spell shows at once; output that follows within the
        // interval of a refresh waits for the timer, so a formula printing at every pixel
        // refreshes the list at most once per interval. The timer runs only for what is left of
        // the interval: a whole interval from the arrival, which comes after the last refresh's
        // own (slow) fill, kept such output waiting for the fill and a full interval besides.
        if (FTimer->Enabled())
            return;
        const DWORD since = GetTickCount() - FLastOutputRefresh;
        if (since >= OutputRefreshInterval) {
            RefreshOutput();
        } else {
            FTimer->SetInterval(OutputRefreshInterval - since);
            FTimer->SetEnabled(true);
        }
        return;
    }
    TToolForm::WndProc(Message);
}

void TMessagesToolForm::ListChange(TObject *) {
    const int index = List->ItemIndex();
    const bool message = index >= 0 && index < static_cast<int>(FRows.Rows.size()) &&
                         FRows.Rows[static_cast<std::size_t>(index)].IsMessage();
    TraceButton->SetEnabled(message);
    HelpButton->SetEnabled(message);
    TraceItem->SetEnabled(message);
    HelpItem->SetEnabled(message);
}

void TMessagesToolForm::ListKeyDown(TObject *, WORD &Key, TShiftState Shift) {
    if (Key == VK_RETURN && (Shift & (ssShift | ssAlt | ssCtrl)) == 0) {
        Key = 0;
        TraceItemClick(nullptr);
    }
}

bool TMessagesToolForm::SelectedMessage(TCompilerMessage &Message, std::string &FileName) {
    const int index = List->ItemIndex();
    if (!ErrorManager() || index < 0 || index >= static_cast<int>(FRows.Rows.size()))
        return false;
    const TMessageRow &row = FRows.Rows[static_cast<std::size_t>(index)];
    if (!row.IsMessage())
        return false;
    TErrorManagerLock lock(*ErrorManager());
    if (row.MessageIndex >= ErrorManager()->GetCount())
        return false;
    Message = ErrorManager()->GetMessage(row.MessageIndex);
    if (Message.Kind == mkOutput) {
        FileName = Message.FileName;
    } else if (const auto *lexical = dynamic_cast<const TLexical *>(ErrorManager()->GetFormula())) {
        FileName = lexical->GetFileName();
    }
    return true;
}

void TMessagesToolForm::TraceItemClick(TObject *) {
    TCompilerMessage message;
    std::string fileName;
    if (!SelectedMessage(message, fileName) || fileName.empty())
        return;
    TEditForm *editor = OpenEditorWindow(fileName);
    editor->GoToPosition(message.Line, message.Column);
}

void TMessagesToolForm::HelpItemClick(TObject *) {
    TCompilerMessage message;
    std::string fileName;
    if (!SelectedMessage(message, fileName))
        return;
    const std::string page = MessageHelpPage(message);
    if (!page.empty())
        HelpJump(page);
}

std::string TMessagesToolForm::RunTimeMessagesText() {
    std::string text;
    for (const TMessageRow &row : FRows.Rows)
        if (row.Icon == TMessageIcon::Output)
            text += row.Text + "\r\n";
    return text;
}

void TMessagesToolForm::CopyItemClick(TObject *) {
    const std::string text = RunTimeMessagesText();
    if (!text.empty() && ClipboardManager())
        ClipboardManager()->SetText(text, 1);
}

void TMessagesToolForm::ClearItemClick(TObject *) {
    if (!ErrorManager())
        return;
    FClearing = true;
    try {
        ErrorManager()->ClearOutput();
    } catch (...) {
        FClearing = false;
        throw;
    }
    FClearing = false;
}
