// The render dialog and the ways into it: a fractal window, a fractal file, an entry of a
// parameter file or a whole parameter file. The dialog collects what a render job needs (what to
// render, where to and in which format, the size with units and resolution, a portion,
// anti-aliasing, a log file), estimates the disk space, validates, builds the job and hands it to
// the render queue, whose tool window it then shows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AdvDlgs.h"
#include "Dialogs.h"
#include "ExtCtrls.h"
#include "FormExportOptions.h"
#include "FormRenderValues.h"
#include "Forms.h"
#include "StdCtrls.h"

class TCustomFractal;
class TEntryCollection;
class TRenderJob;

// The messages and questions of the render dialog and its entry points (AdvMessageDlg by
// default); tests answer them here.
using TRenderMessageDialog =
    std::function<int(const std::string &Message, TMsgDlgType Type, TMsgDlgButtons Buttons)>;
void SetRenderMessageDialog(TRenderMessageDialog Dialog);
int RenderMessageDialog(const std::string &Message, TMsgDlgType Type, TMsgDlgButtons Buttons);

// The file dialogs of the render dialog (the destination file): true when the user chose a name.
using TRenderFileDialog = std::function<bool(TSaveDialog &Dialog)>;
void SetRenderFileDialog(TRenderFileDialog Dialog);

// How the entry points run the dialog (ShowModal by default); tests fill it in and close it here.
using TRenderDialogRunner = std::function<TModalResult(class TRenderForm &Form)>;
void SetRenderDialogRunner(TRenderDialogRunner Runner);

class TRenderForm : public TForm {
public:
    DECLARE_CLASS_NAME(TRenderForm)
    // Single-fractal mode: Text is the job text (one fractal entry), Aspect its width / height.
    static std::unique_ptr<TRenderForm> CreateForFractal(TComponent *AOwner, double Aspect,
                                                         const std::string &Caption, const std::string &Title,
                                                         const std::string &Text);
    // Parameter-file mode for a file (may be empty: the user picks one).
    static std::unique_ptr<TRenderForm> CreateForFile(TComponent *AOwner, const std::string &FileName);
    // Stores the dialog's values.
    ~TRenderForm() override;

    // OK's checks, in order; a failing one shows its message, focuses its input and returns false.
    bool Accept();
    // The job of the dialog's values (after OK), made for the program's render queue.
    std::unique_ptr<TRenderJob> CreateJob();
    // Puts the values into a job.
    void FillJob(TRenderJob &Job);

    // --- Values (the inputs show them) ---
    bool ParameterFileMode() const { return FParameterFileMode; }
    int FormatIndex() const { return FFormat; }
    void SetFormatIndex(int Value);
    std::int32_t ImageWidth() const { return FWidth; }
    std::int32_t ImageHeight() const { return FHeight; }
    void SetImageWidth(std::int32_t Value);
    void SetImageHeight(std::int32_t Value);
    double Resolution() const { return FResolution; }
    void SetSizeUnit(TRenderSizeUnit Unit);
    void SetResolutionUnit(TRenderResolutionUnit Unit);
    const TRenderRect &Portion() const { return FPortion; }
    TRenderAntiAliasingValues AntiAliasingValues() const;
    void SetAntiAliasing(TRenderAntiAliasing Choice);
    const TExportChoice &ExportChoice() const { return FChoice; }
    std::int32_t BytesPerPixel() const { return FBytesPerPixel; }
    double RequiredMegabytes() const;
    const std::string &JobText() const { return FText; }
    // Every image of the parameter file (names as the list shows them).
    const std::vector<std::string> &ImageNames() const { return FImageNames; }
    // Re-reads the parameter file's images and ticks them by the selection option.
    void LoadImages();
    void UpdateSpace();
    void UpdateControls();

    // Single-fractal mode.
    TGroupBox *DestinationGroup;
    TEdit *DestinationInput;
    TButton *DestinationBrowse;
    TCheckBox *OpenCheck;
    // Parameter-file mode.
    TGroupBox *FilesGroup;
    TEdit *ParameterFileInput;
    TButton *ParameterFileBrowse;
    TEdit *FolderInput;
    TButton *FolderBrowse;
    TRadioButton *AllRadio, *SkipRadio, *SelectRadio;
    TCheckListBox *ImageList;
    // Both.
    TComboBox *FormatInput;
    TButton *OptionsButton;
    TCheckBox *LogCheck;
    TGroupBox *SizeGroup;
    TEdit *WidthInput, *HeightInput, *ResolutionInput;
    TComboBox *SizeUnitInput, *ResolutionUnitInput;
    TCheckBox *AspectCheck, *PortionCheck;
    TEdit *LeftInput, *TopInput, *RightInput, *BottomInput;
    TStaticText *RequiredText, *SystemSpaceText, *DestinationSpaceText;
    TMessageImage *WarningImage;
    TGroupBox *AntiAliasingGroup;
    TComboBox *AntiAliasingInput, *SubdivisionInput;
    TEdit *DepthInput, *ThresholdInput;
    TButton *OKButton, *CancelButton;

private:
    TRenderForm(TComponent *AOwner, bool AParameterFileMode);
    void CreateControls();
    void CreateDestinationControls(int Top);
    void CreateFileControls(int Top);
    // A label, a file or folder input and its browse button ("...") on one row.
    TEdit *PlaceFileRow(TWinControl *Parent, const char *Caption, int Top, const char *Hint,
                        TNotifyEvent Browse, TButton *&Button);
    // "File Format:" with the formats and the options button.
    void PlaceFormatRow(TWinControl *Parent, int Top);
    int CreateSizeControls(int Top);
    int CreateAntiAliasingControls(int Top);
    void LoadValues();
    void StoreValues();
    void ShowSize();
    void ShowPortion();
    void ShowAntiAliasing();
    void ResetPortion();
    void InputChange(TObject *Sender);
    void ControlClick(TObject *Sender);
    void OptionsClick(TObject *Sender);
    void DestinationBrowseClick(TObject *Sender);
    void ParameterBrowseClick(TObject *Sender);
    void FolderBrowseClick(TObject *Sender);
    void FormCloseQuery(TObject *Sender, bool &CanClose);
    void FormShortCut(WORD Key, TShiftState Shift, bool &Handled);
    // The image file of an entry title in the destination folder.
    std::string ImageFileOf(const std::string &Title) const;
    void TickImages();
    std::string DestinationFolder() const;
    bool Ask(const std::string &Message);
    void Fail(const std::string &Message, TWinControl *Focus);

    bool FParameterFileMode;
    int FFormat = 0;
    TExportChoice FChoice{80, false, false};
    std::int32_t FWidth = 640, FHeight = 480;
    double FResolution = 300;
    double FAspect = 1;
    TRenderSizeUnit FSizeUnit = TRenderSizeUnit::Pixels;
    TRenderResolutionUnit FResolutionUnit = TRenderResolutionUnit::PerInch;
    TRenderAntiAliasing FAntiAliasing = TRenderAntiAliasing::Normal;
    TRenderAntiAliasingValues FCustom{1, true, 0.1};
    TRenderRect FPortion{0, 0, 640, 480};
    std::int32_t FBytesPerPixel = 3;
    std::string FText, FTitle, FCaption;
    std::vector<std::string> FImageNames, FImageTitles;
    std::vector<std::int32_t> FImageLayers;
    bool FUpdating = false;
};

// True when every layer can render; otherwise the user is asked whether to go on.
bool CheckRenderCompatibility(TCustomFractal &Fractal);
// The entry points. Each shows the dialog modally; on OK the job goes to the render queue and
// the main window shows the queue's tool window.
void RenderFractal(TCustomFractal &Fractal, const std::string &Caption);
void RenderEntry(TEntryCollection &Collection, int Index, const std::string &Caption);
void RenderFractalFile(const std::string &FileName);
void RenderParameterEntry(const std::string &EntryName, const std::string &FileName);
void RenderParameterFile(const std::string &FileName);
void ShowRenderDialog(double Aspect, const std::string &Caption, const std::string &Title,
                      const std::string &Text);
