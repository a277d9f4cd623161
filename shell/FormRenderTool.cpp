/*
 * Implements the render queue's tool window: it builds its controls in code, mirrors the queue's
 * job names in a list box and shows the selected job's status, timing and progress. Queue change
 * notifications are turned into a posted message, so RefreshList runs on the window's own thread.
 * Every read of job data happens inside a TQueueLock scope and is copied out before any control is
 * touched. Commands act on the selected index through the manager, and their failures are shown by
 * Guarded. The confirm, file and picker dialogs and the browser drop reader are module-wide hooks;
 * empty hooks fall back to the real dialogs or reject the drag.
 */
#include "FormRenderTool.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "AdvDlgs.h"
#include "FileHistory.h"
#include "FormMain.h"
#include "FormRender.h"
#include "GenSetup.h"
#include "RenderQueue.h"
#include "ShellToolForms.h"
#include "SysUtils.h"

namespace {

// A change of the queue, posted from whichever thread it happened in.
constexpr UINT WM_RENDERQUEUECHANGED = WM_USER + 1;
// Interval of the timer that rereads the selected job's status. Progress and times change between
// queue notifications, so they are refreshed on each tick, besides on clicks and queue changes.
constexpr UINT StatusInterval = 400;

// Module-wide hooks. An empty Confirm, Open or Save falls back to the real dialog. An empty
// PickEntry has no fallback and disables the parameter-set commands.
TRenderToolDialogs Dialogs;
// Stays empty until the browser installs it; while it is empty, ReadBrowserDrop refuses every
// browser drag.
TRenderDropReader DropReader;

// Holds the queue's lock for a scope.
class TQueueLock {
public:
    // A null manager makes the lock a no-op, so code can run the same way for a window that has no
    // queue.
    explicit TQueueLock(TRenderManager *Manager) : FManager(Manager) {
        if (FManager)
            FManager->Lock();
    }
    ~TQueueLock() {
        if (FManager)
            FManager->Unlock();
    }
    // Not copyable, so each Lock is matched by exactly one Unlock.
    TQueueLock(const TQueueLock &) = delete;
    TQueueLock &operator=(const TQueueLock &) = delete;

private:
    TRenderManager *FManager;
};

// The item is owned by the menu and goes to its top level when Parent is null. An empty Click is
// used for a submenu header such as Add.
TMenuItem *AddMenuItem(TMenu &Menu, TMenuItem *Parent, const char *Caption, const char *Hint,
                       TNotifyEvent Click) {
    auto *item = new TMenuItem(&Menu);
    item->SetCaption(Caption);
    item->SetHint(Hint);
    item->OnClick = Click;
    (Parent ? *Parent : Menu.Items()).Add(item);
    return item;
}

// One row of the status area: a 72-wide caption at x 4 and a 150-wide value at x 78 (4 + 72 + 2
// gap). The label comes back through Label and the value is returned.
TStaticText *AddValue(TWinControl *Parent, TLabel *&Label, const char *Caption, int Top) {
    Label = new TLabel(Parent);
    Label->SetParent(Parent);
    Label->SetBounds(4, Top, 72, 14);
    Label->SetCaption(Caption);
    auto *value = new TStaticText(Parent);
    value->SetParent(Parent);
    value->SetBounds(78, Top, 150, 14);
    return value;
}

// Returns the hook's answer when one is set, else a Yes/No message dialog's result; callers
// compare it with mrYes.
int Confirm(const std::string &Message) {
    if (Dialogs.Confirm)
        return Dialogs.Confirm(Message);
    return AdvMessageDlg(Message, mtConfirmation, {mbYes, mbNo}, 0);
}

// The hook, when set, decides instead of showing the dialog, and its result means the same as
// Execute's.
bool RunOpen(TOpenDialog &Dialog) {
    return Dialogs.Open ? Dialogs.Open(Dialog) : Dialog.Execute();
}

// The files the user chose in an open dialog that takes several; none when cancelled.
std::vector<std::string> ChooseFiles(const char *Title, const char *Filter, const std::string &Folder) {
    TOpenDialog dialog;
    dialog.Title = Title;
    dialog.Filter = Filter;
    dialog.Options |= ofAllowMultiSelect;
    dialog.InitialDir = Folder;
    if (!RunOpen(dialog))
        return {};
    // When Files is empty, FileName alone is taken as the single choice.
    if (dialog.Files.empty())
        return {dialog.FileName};
    return dialog.Files;
}

// Same fallback rule as RunOpen, for save dialogs.
bool RunSave(TSaveDialog &Dialog) {
    return Dialogs.Save ? Dialogs.Save(Dialog) : Dialog.Execute();
}

// Each hint is shared by a popup item and the matching button or Add-menu item.
const char *const PauseHint = "Pauses the selected render job.";
const char *const StartHint = "Starts or resumes the selected render job.";
const char *const EntryHint = "Adds a parameter set to the queue of render jobs.";
const char *const FractalHint = "Adds a fractal file (*.ofr) to the queue of render jobs.";
const char *const ParameterFileHint = "Adds a parameter file (*.opr) to the queue of render jobs.";
const char *const RestoreHint = "Restores a previously backed up render job.";

} // namespace

// Replaces every hook, PickEntry included, so a picker set earlier through SetRenderEntryPicker is
// dropped unless ADialogs carries it again.
void SetRenderToolDialogs(TRenderToolDialogs ADialogs) {
    Dialogs = std::move(ADialogs);
}

// Changes only the picker and leaves Confirm, Open and Save as they are.
void SetRenderEntryPicker(std::function<bool(std::string &FileName, std::string &EntryName)> Picker) {
    Dialogs.PickEntry = std::move(Picker);
}

// Returns the previous reader, so the caller can put it back later.
TRenderDropReader SetRenderDropReader(TRenderDropReader Reader) {
    return std::exchange(DropReader, std::move(Reader));
}

// Decides by document kind alone; only fractal, parameter and render job files are taken.
bool RenderDropTakesFile(const std::string &FileName) {
    switch (DocumentKindOf(FileName)) {
    case TDocumentKind::Fractal:
    case TDocumentKind::ParameterFile:
    case TDocumentKind::RenderJob:
        return true;
    default:
        return false;
    }
}

// Exceptions from RestoreJob reach the caller, since nothing here catches them. The tool window is
// shown only when a main window exists.
void OpenRenderJobFile(const std::string &FileName, TRenderManager *Manager) {
    TRenderManager *manager = Manager ? Manager : RenderManager();
    // A calculation server has no queue to take the job.
    if (!manager)
        throw EOpenDocumentError("Could not open '%s'.", FileName);
    manager->RestoreJob(FileName);
    if (MainForm)
        MainForm->ShowToolWindow(ToolFormClass<TRenderToolForm>());
}

std::string RenderJobStatusText(const TRenderJobStatus &Status) {
    const std::string suffix = Status.ParameterFileMode
                                   ? Format(" %d of %d", Status.EntryIndex + 1, Status.EntryCount)
                                   : std::string();
    switch (Status.State) {
    case TRenderState::Waiting:
        if (Status.Resumable)
            return Format("Paused%s (%.2f%%)", suffix, Status.Progress * 100);
        return "Waiting";
    case TRenderState::Loading:
        return "Loading" + suffix + "...";
    case TRenderState::Saving:
        return "Saving" + suffix + "...";
    default:
        return Format("Calculating%s (%.2f%%)", suffix, Status.Progress * 100);
    }
}

// =============================================================================================

TRenderToolForm::TRenderToolForm(TToolPanel *APanel, TRenderManager *AManager)
    : TToolForm(APanel), FManager(AManager ? AManager : RenderManager()) {
    SetName("TRenderToolForm");
    SetCaption("Render to Disk");
    SetClientSize(236, 300);

    // Context menu of the job list; before it opens, PopupOpening refreshes which commands are
    // enabled and which of Pause or Start shows.
    PopupMenu = new TPopupMenu(this);
    PopupMenu->OnPopup = MakeNotifyEvent<&TRenderToolForm::PopupOpening>(this);
    PauseItem = AddMenuItem(*PopupMenu, nullptr, "&Pause", PauseHint,
                            MakeNotifyEvent<&TRenderToolForm::PauseClick>(this));
    StartItem = AddMenuItem(*PopupMenu, nullptr, "&Start", StartHint,
                            MakeNotifyEvent<&TRenderToolForm::StartClick>(this));
    // A header with no click of its own; the four add commands below are its children.
    AddItem = AddMenuItem(*PopupMenu, nullptr, "&Add", "", {});
    AddEntryItem = AddMenuItem(*PopupMenu, AddItem, "Parameter &Set...", EntryHint,
                               MakeNotifyEvent<&TRenderToolForm::AddEntryClick>(this));
    AddFractalItem = AddMenuItem(*PopupMenu, AddItem, "&Fractal...", FractalHint,
                                 MakeNotifyEvent<&TRenderToolForm::AddFractalClick>(this));
    AddParameterFileItem = AddMenuItem(*PopupMenu, AddItem, "&Parameter File...", ParameterFileHint,
                                       MakeNotifyEvent<&TRenderToolForm::AddParameterFileClick>(this));
    RestoreItem = AddMenuItem(*PopupMenu, AddItem, "&Restore Job...", RestoreHint,
                              MakeNotifyEvent<&TRenderToolForm::RestoreClick>(this));
    DeleteItem = AddMenuItem(*PopupMenu, nullptr, "&Delete", "Deletes the selected job.",
                             MakeNotifyEvent<&TRenderToolForm::DeleteClick>(this));
    MoveUpItem = AddMenuItem(*PopupMenu, nullptr, "Move &Up",
                             "Moves the selected job up, so it will be rendered sooner.",
                             MakeNotifyEvent<&TRenderToolForm::MoveUpClick>(this));
    MoveDownItem = AddMenuItem(*PopupMenu, nullptr, "Move D&own",
                               "Moves the selected job down, so it will be rendered later.",
                               MakeNotifyEvent<&TRenderToolForm::MoveDownClick>(this));
    BackupItem =
        AddMenuItem(*PopupMenu, nullptr, "&Backup Job...", "Creates a backup copy of the selected job.",
                    MakeNotifyEvent<&TRenderToolForm::BackupClick>(this));

    // Menu of the Add button, with its own items for the same commands. UpdateCommands enables
    // ButtonEntryItem together with AddEntryItem.
    AddMenu = new TPopupMenu(this);
    ButtonEntryItem = AddMenuItem(*AddMenu, nullptr, "Add Parameter &Set...", EntryHint,
                                  MakeNotifyEvent<&TRenderToolForm::AddEntryClick>(this));
    ButtonFractalItem = AddMenuItem(*AddMenu, nullptr, "Add &Fractal...", FractalHint,
                                    MakeNotifyEvent<&TRenderToolForm::AddFractalClick>(this));
    ButtonParameterFileItem = AddMenuItem(*AddMenu, nullptr, "Add &Parameter File...", ParameterFileHint,
                                          MakeNotifyEvent<&TRenderToolForm::AddParameterFileClick>(this));
    ButtonRestoreItem = AddMenuItem(*AddMenu, nullptr, "&Restore Job...", RestoreHint,
                                    MakeNotifyEvent<&TRenderToolForm::RestoreClick>(this));

    // Bottom area, 148 high: the button row at top 4, the progress bar at 32, and six status rows
    // 16 apart from 52 to 132, the last ending at 146.
    auto *bottom = new TPanel(this);
    bottom->SetParent(this);
    bottom->SetAlign(alBottom);
    bottom->SetHeight(148);
    bottom->SetBevelOuter(bvNone);
    // Buttons are 72 wide; lefts 4, 80 and 156 leave a 4-pixel gap between them.
    auto addButton = [&](const char *Caption, int Left, TNotifyEvent Click) {
        auto *button = new TButton(this);
        button->SetParent(bottom);
        button->SetCaption(Caption);
        button->SetBounds(Left, 4, 72, 23);
        button->OnClick = Click;
        return button;
    };
    // Pause and Start share their place: one of them shows.
    PauseButton = addButton("Pause", 4, MakeNotifyEvent<&TRenderToolForm::PauseClick>(this));
    PauseButton->SetHint(PauseHint);
    StartButton = addButton("Start", 4, MakeNotifyEvent<&TRenderToolForm::StartClick>(this));
    StartButton->SetHint(StartHint);
    AddButton = addButton("Add", 80, MakeNotifyEvent<&TRenderToolForm::AddButtonClick>(this));
    DeleteButton = addButton("Delete", 156, MakeNotifyEvent<&TRenderToolForm::DeleteClick>(this));
    DeleteButton->SetHint("Deletes the selected job.");
    // Dragging a job row onto Delete asks to delete that job, like the Delete command.
    DeleteButton->OnDragOver = MakeEvent<&TRenderToolForm::DeleteDragOver>(this);
    DeleteButton->OnDragDrop = MakeEvent<&TRenderToolForm::DeleteDragDrop>(this);
    ProgressBar = new TProgressBarControl(this);
    ProgressBar->SetParent(bottom);
    ProgressBar->SetBounds(4, 32, 224, 14);
    // A 0..100 range, matching the clamp applied to the job's progress in UpdateStatus.
    ProgressBar->SetRange(0, 100);
    StatusValue = AddValue(bottom, StatusLabel, "Status:", 52);
    ElapsedValue = AddValue(bottom, ElapsedLabel, "Elapsed:", 68);
    RemainingValue = AddValue(bottom, RemainingLabel, "Remaining:", 84);
    RateValue = AddValue(bottom, RateLabel, "Pixels/sec:", 100);
    SourceValue = AddValue(bottom, SourceLabel, "Source:", 116);
    DestinationValue = AddValue(bottom, DestinationLabel, "Destination:", 132);

    List = new TEditListBox(this);
    List->SetParent(this);
    List->SetAlign(alClient);
    List->SetPopupMenu(PopupMenu);
    List->OnClick = MakeNotifyEvent<&TRenderToolForm::ListClick>(this);
    List->OnEditing = MakeEvent<&TRenderToolForm::ListEditing>(this);
    // Rows drag without extra code. A drop on the list moves the job, a drop on Delete deletes it,
    // and browser drags are read through DropReader.
    List->SetDragMode(dmAutomatic);
    List->OnDragOver = MakeEvent<&TRenderToolForm::ListDragOver>(this);
    List->OnDragDrop = MakeEvent<&TRenderToolForm::ListDragDrop>(this);
    // Files dropped from the shell take the same path as browser file drops, through AddFiles.
    OnDropFiles = MakeEvent<&TRenderToolForm::FilesDropped>(this);
    SetAcceptFiles(true);

    Timer = new TTimer(this);
    Timer->SetInterval(StatusInterval);
    Timer->SetOnTimer(MakeNotifyEvent<&TRenderToolForm::TimerTick>(this));
    Timer->SetEnabled(true);

    // Render threads notify from the start on: the window's handle must exist to post to it.
    Handle();
    // Both handlers are removed in the destructor with the same event, so the manager and
    // configuration stop calling a destroyed form.
    if (FManager)
        FManager->AddHandler(MakeNotifyEvent<&TRenderToolForm::ManagerChanged>(this));
    if (TConfigManager *config = ConfigManager())
        config->AddHandler(MakeNotifyEvent<&TRenderToolForm::ConfigChanged>(this));
    ApplyInterfaceFont(Font());
    // The first fill also sets FLastCount and the commands' states.
    RefreshList();
}

TRenderToolForm::~TRenderToolForm() {
    if (TConfigManager *config = ConfigManager())
        config->RemoveHandler(MakeNotifyEvent<&TRenderToolForm::ConfigChanged>(this));
    if (FManager)
        FManager->RemoveHandler(MakeNotifyEvent<&TRenderToolForm::ManagerChanged>(this));
}

// May run on a render thread, so it only posts; the list is rebuilt when WndProc handles the
// message on the window's thread.
void TRenderToolForm::ManagerChanged(TObject *) {
    PostMessageA(Handle(), WM_RENDERQUEUECHANGED, 0, 0);
}

// Font changes in the configuration are applied to the window as they happen.
void TRenderToolForm::ConfigChanged(TObject *) {
    ApplyInterfaceFont(Font());
}

void TRenderToolForm::WndProc(TMessage &Message) {
    // A failing refresh is shown as an error instead of leaving the message loop through an
    // exception.
    if (Message.Msg == WM_RENDERQUEUECHANGED) {
        Guarded([&] { RefreshList(); });
        return;
    }
    TToolForm::WndProc(Message);
}

// Only std::exception is caught; its text is shown in an error dialog and the call returns
// normally.
template <class Body> void TRenderToolForm::Guarded(Body body) {
    try {
        body();
    } catch (const std::exception &error) {
        RenderMessageDialog(error.what(), mtError, {mbOK});
    }
}

int TRenderToolForm::SelectedIndex() {
    const int index = List->ItemIndex();
    // The list can lag behind the queue until the posted refresh arrives, so the row is also
    // checked against the queue's count.
    if (!FManager || index < 0 || index >= FManager->GetCount())
        return -1;
    return index;
}

void TRenderToolForm::RefreshList() {
    // An open editor would refer to a row whose text or position may change.
    if (List->Editing())
        List->CancelEdit();
    std::vector<std::string> names;
    bool lastRunning = false;
    {
        TQueueLock lock(FManager);
        const int count = FManager ? FManager->GetCount() : 0;
        for (int i = 0; i < count; ++i)
            names.push_back(FManager->GetJob(i)->Name);
        // A job added to an empty queue starts at once; its state tells whether the new last row
        // is running.
        if (count > 0)
            lastRunning = FManager->GetJob(count - 1)->GetState() != TRenderState::Waiting;
    }
    const int count = static_cast<int>(names.size());
    TStrings &items = List->Items();
    // With the same count, only the changed strings are replaced, which keeps the selection and
    // scroll position.
    if (items.Count() == count) {
        for (int i = 0; i < count; ++i)
            if (items.Strings(i) != names[i])
                items.SetStrings(i, names[i]);
    } else {
        const int selected = List->ItemIndex();
        items.BeginUpdate();
        items.Clear();
        for (const std::string &name : names)
            items.Add(name);
        items.EndUpdate();
        // A job just added to an empty queue runs at once: it is the one to watch.
        if (count > FLastCount && lastRunning)
            List->SetItemIndex(count - 1);
        else
            List->SetItemIndex(std::min(selected, count - 1));
    }
    // Also covers the same-count branch, where the old selection is kept unchecked.
    if (List->ItemIndex() >= count)
        List->SetItemIndex(count - 1);
    // Remembered so the next refresh can tell that jobs were added.
    FLastCount = count;
    UpdateCommands();
    UpdateStatus();
}

void TRenderToolForm::ClearStatus() {
    // Texts are set only when not empty, so repeated ticks without a selection don't redraw.
    for (TStaticText *value :
         {StatusValue, ElapsedValue, RemainingValue, RateValue, SourceValue, DestinationValue})
        if (!value->Text().empty())
            value->SetText("");
    for (TLabel *label :
         {StatusLabel, ElapsedLabel, RemainingLabel, RateLabel, SourceLabel, DestinationLabel})
        label->SetEnabled(false);
    ProgressBar->SetPosition(0);
}

void TRenderToolForm::UpdateStatus() {
    const int index = SelectedIndex();
    if (index < 0) {
        ClearStatus();
        return;
    }
    TRenderJobStatus status;
    std::string elapsed, remaining, rate, source, destination;
    int progress = 0;
    {
        TQueueLock lock(FManager);
        TRenderJob *job = FManager->GetJob(index);
        status.State = job->GetState();
        status.ParameterFileMode = job->ParameterFileMode;
        status.EntryIndex = job->GetEntryIndex();
        status.EntryCount = status.ParameterFileMode ? job->GetEntryCount() : 0;
        // Resumable when resume mode is not FromScratch, some strips are done, or a later entry of
        // a parameter file is reached. For example, CurrentStrip 3 on a waiting job shows
        // "Paused".
        status.Resumable = job->GetResumeMode() != TRenderResume::FromScratch || job->CurrentStrip > 0 ||
                           status.EntryIndex > 0;
        TRenderTimer &timer = job->GetTimer();
        // The timer's progress, 0..1, feeds the status text, while the job's own progress, clamped
        // to 0..100, drives the bar.
        status.Progress = timer.GetProgress();
        progress = job->GetProgress();
        elapsed = timer.GetElapsedText();
        remaining = timer.GetRemainingText();
        rate = Format("%.2f", timer.GetPixelsPerSecond());
        source = job->Source;
        destination = job->Destination;
    }
    const std::string texts[] = {RenderJobStatusText(status), elapsed, remaining, rate, source, destination};
    TStaticText *const values[] = {StatusValue, ElapsedValue, RemainingValue,
                                   RateValue,   SourceValue,  DestinationValue};
    // Only changed texts are set, since this runs on every tick.
    for (int i = 0; i < 6; ++i)
        if (values[i]->Text() != texts[i])
            values[i]->SetText(texts[i]);
    for (TLabel *label :
         {StatusLabel, ElapsedLabel, RemainingLabel, RateLabel, SourceLabel, DestinationLabel})
        label->SetEnabled(true);
    ProgressBar->SetPosition(std::clamp(progress, 0, 100));
}

void TRenderToolForm::UpdateCommands() {
    const int index = SelectedIndex();
    const int count = FManager ? FManager->GetCount() : 0;
    // Running means any state but Waiting. With nothing selected it stays false, so a disabled
    // Start shows.
    bool running = false;
    if (index >= 0) {
        TQueueLock lock(FManager);
        running = FManager->GetJob(index)->GetState() != TRenderState::Waiting;
    }
    const bool selected = index >= 0;
    PauseItem->SetVisible(running);
    StartItem->SetVisible(!running);
    PauseButton->SetVisible(running);
    StartButton->SetVisible(!running);
    for (TMenuItem *item : {PauseItem, StartItem, DeleteItem, BackupItem})
        item->SetEnabled(selected);
    PauseButton->SetEnabled(selected);
    StartButton->SetEnabled(selected);
    DeleteButton->SetEnabled(selected);
    // Move Up needs a row above and Move Down a row below; for example, index 2 of count 3
    // disables Move Down.
    MoveUpItem->SetEnabled(selected && index > 0);
    MoveDownItem->SetEnabled(selected && index < count - 1);
    // The parameter-set commands work only while a picker is installed.
    const bool picker = static_cast<bool>(Dialogs.PickEntry);
    AddEntryItem->SetEnabled(picker);
    ButtonEntryItem->SetEnabled(picker);
}

void TRenderToolForm::TimerTick(TObject *) {
    UpdateStatus();
}

// A click changes the selection, so both the commands and the status follow it.
void TRenderToolForm::ListClick(TObject *) {
    UpdateCommands();
    UpdateStatus();
}

void TRenderToolForm::ListEditing(TObject *, std::string &, bool &Allow) {
    Allow = false; // a job's name is its file's
}

void TRenderToolForm::PopupOpening(TObject *) {
    UpdateCommands();
}

// --- Commands ---------------------------------------------------------------------------------

void TRenderToolForm::PauseClick(TObject *) {
    // Errors from the queue, such as a job that can't be paused, are shown by Guarded.
    const int index = SelectedIndex();
    if (index >= 0)
        Guarded([&] { FManager->PauseJob(index); });
}

void TRenderToolForm::StartClick(TObject *) {
    const int index = SelectedIndex();
    if (index >= 0)
        Guarded([&] { FManager->StartJob(index); });
}

void TRenderToolForm::DeleteJobAsked(int Index) {
    std::string name;
    {
        // The name is read under the lock for the question; the lock is not held while the dialog
        // is open.
        TQueueLock lock(FManager);
        name = FManager->GetJob(Index)->Name;
    }
    if (Confirm(Format("Are you sure you want to delete the job '%s'?", name)) != mrYes)
        return;
    Guarded([&] {
        // The queue may have changed while the question was open.
        TQueueLock lock(FManager);
        // Deletes only if the same-named job is still at Index. A shorter queue, or another job
        // now in that place, leaves the queue unchanged.
        if (Index < FManager->GetCount() && FManager->GetJob(Index)->Name == name)
            FManager->DeleteJob(Index);
    });
}

void TRenderToolForm::DeleteClick(TObject *) {
    const int index = SelectedIndex();
    if (index >= 0)
        DeleteJobAsked(index);
}

void TRenderToolForm::MoveUpClick(TObject *) {
    const int index = SelectedIndex();
    if (index > 0) {
        // The selection follows the moved job; the posted refresh later rewrites the names in
        // their new order.
        Guarded([&] { FManager->MoveJob(index, index - 1); });
        List->SetItemIndex(index - 1);
        UpdateCommands();
    }
}

void TRenderToolForm::MoveDownClick(TObject *) {
    const int index = SelectedIndex();
    // The last job can't move down.
    if (index >= 0 && index < FManager->GetCount() - 1) {
        Guarded([&] { FManager->MoveJob(index, index + 1); });
        List->SetItemIndex(index + 1);
        UpdateCommands();
    }
}

void TRenderToolForm::BackupClick(TObject *) {
    const int index = SelectedIndex();
    if (index < 0)
        return;
    TConfigManager *config = ConfigManager();
    TSaveDialog dialog(nullptr);
    dialog.Title = "Backup Job";
    dialog.Filter = "Render job (*.orj)|*.orj";
    dialog.DefaultExt = "orj";
    {
        TQueueLock lock(FManager);
        // The job's name is offered as the file name, and DefaultExt adds ".orj" when it is typed
        // without one.
        dialog.FileName = FManager->GetJob(index)->Name;
    }
    if (config)
        dialog.InitialDir = config->Folder->Export;
    if (!RunSave(dialog))
        return;
    // The chosen folder becomes the export folder only when the configuration says to remember it.
    // Restore uses the same folder.
    if (config && config->Folder->RememberExportFolder)
        config->Folder->Export = ExtractFilePath(dialog.FileName);
    Guarded([&] { FManager->BackupJob(index, dialog.FileName); });
}

void TRenderToolForm::RestoreClick(TObject *) {
    // Without a queue there is nothing to restore into, so no dialog is shown.
    if (!FManager)
        return;
    TConfigManager *config = ConfigManager();
    TOpenDialog dialog;
    dialog.Title = "Restore Job";
    dialog.Filter = "Render jobs (*.orj)|*.orj";
    if (config)
        dialog.InitialDir = config->Folder->Export;
    if (!RunOpen(dialog))
        return;
    if (config && config->Folder->RememberExportFolder)
        config->Folder->Export = ExtractFilePath(dialog.FileName);
    Guarded([&] { FManager->RestoreJob(dialog.FileName); });
}

void TRenderToolForm::AddEntryClick(TObject *) {
    std::string file, entry;
    // The picker fills in the file and the entry. Note that RenderParameterEntry takes the entry
    // first.
    if (Dialogs.PickEntry && Dialogs.PickEntry(file, entry))
        Guarded([&] { RenderParameterEntry(entry, file); });
}

void TRenderToolForm::AddFractalClick(TObject *) {
    TConfigManager *config = ConfigManager();
    const std::vector<std::string> files =
        ChooseFiles("Render Fractal", "Fractal files (*.ofr)|*.ofr", config ? config->Folder->Fractal : "");
    // The folder of the first chosen file is remembered, when the configuration asks for it.
    if (!files.empty() && config && config->Folder->RememberFractalFolder)
        config->Folder->Fractal = ExtractFilePath(files.front());
    // Each file runs in its own Guarded call, so one failure is shown and the remaining files are
    // still added.
    for (const std::string &file : files)
        Guarded([&] { RenderFractalFile(file); });
}

void TRenderToolForm::AddParameterFileClick(TObject *) {
    TConfigManager *config = ConfigManager();
    const std::vector<std::string> files =
        ChooseFiles("Render Parameter File", "Parameter files (*.opr; *.par)|*.opr;*.par",
                    config ? config->Folder->Parameter : "");
    // As for fractals, a failing file doesn't stop the others.
    for (const std::string &file : files)
        Guarded([&] { RenderParameterFile(file); });
}

void TRenderToolForm::AddButtonClick(TObject *) {
    // Refreshes the picker-dependent state of ButtonEntryItem before the menu shows.
    UpdateCommands();
    // The menu opens at the button's bottom-left corner, in screen coordinates.
    const TPoint point = AddButton->ClientToScreen({0, AddButton->Height()});
    AddMenu->Popup(point.X, point.Y);
}

// --- Drag and drop ------------------------------------------------------------------------------

namespace {

// Whether a browser drag holds anything the queue takes: entries of one file, or files of a
// folder of which at least one is taken.
bool ReadBrowserDrop(TObject *Source, TRenderDrop &Drop) {
    if (!DropReader || !DropReader(Source, Drop) || Drop.Names.empty() || Drop.Folder.empty())
        return false;
    // Entry names aren't checked against file kinds; AddDrop decides by the kind of the file in
    // Folder.
    if (Drop.Entries)
        return true;
    return std::any_of(Drop.Names.begin(), Drop.Names.end(),
                       [&](const std::string &Name) { return RenderDropTakesFile(Name); });
}

} // namespace

void TRenderToolForm::AddFiles(const std::vector<std::string> &FileNames) {
    for (const std::string &file : FileNames)
        switch (DocumentKindOf(file)) {
        case TDocumentKind::Fractal:
            Guarded([&] { RenderFractalFile(file); });
            break;
        case TDocumentKind::ParameterFile:
            Guarded([&] { RenderParameterFile(file); });
            break;
        case TDocumentKind::RenderJob:
            // Restoring needs a queue; without one, job files are passed over without a message.
            if (FManager)
                Guarded([&] { FManager->RestoreJob(file); });
            break;
        default:
            break;
        }
}

void TRenderToolForm::AddDrop(const TRenderDrop &Drop) {
    if (!Drop.Entries) {
        std::vector<std::string> files;
        for (const std::string &name : Drop.Names)
            files.push_back(IncludeTrailingPathDelimiter(Drop.Folder) + name);
        AddFiles(files);
    } else if (DocumentKindOf(Drop.Folder) == TDocumentKind::Fractal) {
        // A fractal file holds one fractal, whichever of its entries was dragged.
        Guarded([&] { RenderFractalFile(Drop.Folder); });
    } else {
        // Each entry of the parameter file is added on its own, and a failing entry doesn't stop
        // the rest.
        for (const std::string &entry : Drop.Names)
            Guarded([&] { RenderParameterEntry(entry, Drop.Folder); });
    }
}

void TRenderToolForm::FilesDropped(TObject *, const std::vector<std::string> &FileNames) {
    AddFiles(FileNames);
}

void TRenderToolForm::ListDragOver(TObject *, TObject *Source, int, int, TDragState, bool &Accept) {
    TRenderDrop drop;
    // Own rows are accepted for reordering. A browser drag is read into a throwaway drop here and
    // read again on the drop.
    Accept = Source == List || ReadBrowserDrop(Source, drop);
}

void TRenderToolForm::ListDragDrop(TObject *, TObject *Source, int X, int Y) {
    if (Source != List) {
        TRenderDrop drop;
        if (ReadBrowserDrop(Source, drop))
            AddDrop(drop);
        return;
    }
    const int from = SelectedIndex();
    if (from < 0)
        return;
    // A drop below the last row gives -1 and moves the job to the end; for example, with 5 jobs it
    // goes to index 4.
    int to = List->ItemAtPos({X, Y}, true);
    if (to < 0)
        to = FManager->GetCount() - 1;
    if (to == from)
        return;
    Guarded([&] { FManager->MoveJob(from, to); });
    // The selection follows the moved job, and the commands and status are updated at once instead
    // of waiting for the posted refresh.
    List->SetItemIndex(to);
    UpdateCommands();
    UpdateStatus();
}

void TRenderToolForm::DeleteDragOver(TObject *, TObject *Source, int, int, TDragState, bool &Accept) {
    // Only a selected job row dragged from the list may be dropped on Delete.
    Accept = Source == List && SelectedIndex() >= 0;
}

void TRenderToolForm::DeleteDragDrop(TObject *, TObject *Source, int, int) {
    const int index = SelectedIndex();
    // Takes the same confirmation and recheck path as the Delete command.
    if (Source == List && index >= 0)
        DeleteJobAsked(index);
}
