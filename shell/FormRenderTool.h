// The render queue's tool window ("Render to Disk") of the main window's dock bar: the jobs in
// queue order, the status, timing and progress of the selected job, and every queue command.
//
// The window keeps no job data: every value is read from the queue under its lock. Queue
// notifications may come from render threads; they reach the window only as a posted message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AdvBars.h"
#include "Dialogs.h"
#include "EditListBox.h"
#include "ExtCtrls.h"
#include "FracRender.h"
#include "Menus.h"
#include "ProgressBars.h"
#include "StdCtrls.h"

class TRenderManager;

// What the status line of a job tells, read under the queue's lock.
struct TRenderJobStatus {
    TRenderState State = TRenderState::Waiting;
    // A waiting job that was stopped part-way (it resumes where it stopped).
    bool Resumable = false;
    bool ParameterFileMode = false;
    std::int32_t EntryIndex = 0;
    std::int32_t EntryCount = 0;
    // The job timer's progress, 0..1.
    double Progress = 0;
};
std::string RenderJobStatusText(const TRenderJobStatus &Status);

// The rows of the job list drag as these.
class TRenderDragObject : public TEditListDragObject {
public:
    DECLARE_CLASS_NAME(TRenderDragObject)
    using TEditListDragObject::TEditListDragObject;
};

// The questions and file dialogs of the window; tests answer them here. The real dialogs (and
// AdvMessageDlg) by default.
struct TRenderToolDialogs {
    std::function<int(const std::string &Message)> Confirm; // mrYes or mrNo
    std::function<bool(TOpenDialog &Dialog)> Open;          // Files hold the choice
    std::function<bool(TSaveDialog &Dialog)> Save;          // FileName holds it
    // Picks a parameter set (file and entry); none by default, and the command is then disabled.
    std::function<bool(std::string &FileName, std::string &EntryName)> PickEntry;
};
void SetRenderToolDialogs(TRenderToolDialogs Dialogs);
// Sets only the parameter-set picker (the browser's select mode, installed by the browser's module).
void SetRenderEntryPicker(std::function<bool(std::string &FileName, std::string &EntryName)> Picker);

// What a drag from the browser carries, as the queue window takes it: entry names of the file
// Folder, or names of files in the folder Folder.
struct TRenderDrop {
    bool Entries = false;
    std::string Folder;
    std::vector<std::string> Names;
};
// Reads a drag source into a drop; false for sources that are no browser drag. The browser
// installs it; returns the reader set before.
using TRenderDropReader = std::function<bool(TObject *Source, TRenderDrop &Drop)>;
TRenderDropReader SetRenderDropReader(TRenderDropReader Reader);

// Whether the queue takes a file dropped on its window: a fractal file or a parameter file (each
// opens the render dialog), or a backed-up render job (restored).
bool RenderDropTakesFile(const std::string &FileName);

// Opening a render job file (.orj): the job it holds is restored into the render queue (nil: the
// program's) and the main window shows the queue's tool window. A file that holds no job raises
// "Could not read backup job" and leaves the queue as it was.
void OpenRenderJobFile(const std::string &FileName, TRenderManager *Manager = nullptr);

class TRenderToolForm : public TToolForm {
public:
    DECLARE_CLASS_NAME(TRenderToolForm)
    // Manager nil: the program's render queue (none outside interactive mode: an empty list).
    explicit TRenderToolForm(TToolPanel *APanel, TRenderManager *AManager = nullptr);
    ~TRenderToolForm() override;

    void RefreshList();
    void UpdateStatus();
    void UpdateCommands();
    // The selected row when it is a job of the queue, else -1.
    int SelectedIndex();
    void WndProc(TMessage &Message) override;

    // Commands (menu items and buttons).
    void PauseClick(TObject *Sender);
    void StartClick(TObject *Sender);
    void DeleteClick(TObject *Sender);
    void MoveUpClick(TObject *Sender);
    void MoveDownClick(TObject *Sender);
    void BackupClick(TObject *Sender);
    void AddEntryClick(TObject *Sender);
    void AddFractalClick(TObject *Sender);
    void AddParameterFileClick(TObject *Sender);
    void RestoreClick(TObject *Sender);
    // Files dropped from the shell or dragged from a browser folder: the render dialog for each
    // fractal and parameter file, a restore for each render job file; others are passed over.
    void AddFiles(const std::vector<std::string> &FileNames);
    // A browser drag: its entries or files added as above.
    void AddDrop(const TRenderDrop &Drop);

    TEditListBox *List;
    TButton *PauseButton, *StartButton, *AddButton, *DeleteButton;
    TProgressBarControl *ProgressBar;
    TLabel *StatusLabel, *ElapsedLabel, *RemainingLabel, *RateLabel, *SourceLabel, *DestinationLabel;
    TStaticText *StatusValue, *ElapsedValue, *RemainingValue, *RateValue, *SourceValue, *DestinationValue;
    TPopupMenu *PopupMenu, *AddMenu;
    TMenuItem *PauseItem, *StartItem, *AddItem, *AddEntryItem, *AddFractalItem, *AddParameterFileItem,
        *RestoreItem, *DeleteItem, *MoveUpItem, *MoveDownItem, *BackupItem;
    TMenuItem *ButtonEntryItem, *ButtonFractalItem, *ButtonParameterFileItem, *ButtonRestoreItem;
    TTimer *Timer;

private:
    void ManagerChanged(TObject *Sender);
    void ConfigChanged(TObject *Sender);
    void ListClick(TObject *Sender);
    void ListEditing(TObject *Sender, std::string &Text, bool &Allow);
    void ListDragOver(TObject *Sender, TObject *Source, int X, int Y, TDragState State, bool &Accept);
    void ListDragDrop(TObject *Sender, TObject *Source, int X, int Y);
    void DeleteDragOver(TObject *Sender, TObject *Source, int X, int Y, TDragState State, bool &Accept);
    void DeleteDragDrop(TObject *Sender, TObject *Source, int X, int Y);
    void FilesDropped(TObject *Sender, const std::vector<std::string> &FileNames);
    void AddButtonClick(TObject *Sender);
    void PopupOpening(TObject *Sender);
    void TimerTick(TObject *Sender);
    void DeleteJobAsked(int Index);
    // Runs a command; its failure is shown, never passed on into the message loop.
    template <class Body> void Guarded(Body body);
    void ClearStatus();

    TRenderManager *FManager;
    int FLastCount = 0;
};
