/*
 * Collects the settings for rendering to disk in one of two modes: a single fractal to one
 * destination file, or a parameter file whose ticked images go into a destination folder. The
 * settings live in fields that LoadValues reads from the config under FormName and the destructor
 * writes back. User edits arrive in InputChange and ControlClick, which update the fields and
 * redraw through the Show methods; FUpdating keeps programmatic writes from re-entering them.
 * UpdateSpace recomputes the required and free disk space after each change. On OK, FormCloseQuery
 * runs Accept, after which the entry points build a job with CreateJob and FillJob and queue it.
 * Setter functions can replace the message dialog, the file dialog and ShowModal.
 */
#include "FormRender.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cmath>

#include "CompEntries.h"
#include "CompFileManager.h"
#include "CompPersistent.h"
#include "DialogLayout.h"
#include "FormMain.h"
#include "FracExport.h"
#include "FracFiles.h"
#include "FracPersistent.h"
#include "FracReaders.h"
#include "FracRender.h"
#include "GenSetup.h"
#include "GenUtils.h"
#include "RenderQueue.h"
#include "ShellToolForms.h"
#include "SysUtils.h"
#include "FormRenderTool.h"

using namespace dialog_layout;

namespace {

// Also the config section under which all values of this dialog are read and written.
constexpr const char *FormName = "RenderForm";
constexpr int FormWidth = 420;
// The inputs of the file rows: a label at the left, a browse button at the right.
constexpr int RowInputLeft = 130, RowInputWidth = 216;

// Empty until set through the Set functions below; while empty, the real message dialog, save
// dialog and ShowModal are used.
TRenderMessageDialog MessageDialogFunction;
TRenderFileDialog FileDialogFunction;
TRenderDialogRunner DialogRunner;

// The order is the format index used by FFormat, FormatInput and the filter. ExportFileExtensions
// holds two entries per format, and this file uses the first, at 2 * index.
const char *const FormatCaptions[ExportFormatCount] = {"Bitmap image (*.bmp)", "Photoshop image (*.psd)",
                                                       "PNG image (*.png)",    "JPEG image (*.jpg)",
                                                       "Targa image (*.tga)",  "TIFF image (*.tif)"};

// The save dialog's filter: the six formats in order.
std::string FormatFilter() {
    // Caption and pattern pairs are joined by '|'. The dialog's 1-based FilterIndex n therefore
    // means format n - 1.
    std::string filter;
    for (int i = 0; i < ExportFormatCount; ++i) {
        if (i > 0)
            filter += '|';
        filter += FormatCaptions[i];
        filter += '|';
        filter += std::string("*") + ExportFileExtensions[2 * i];
    }
    return filter;
}

// Gives a key telling whether two paths share a disk. "c:\x" gives "C:". For "\\srv\share\dir",
// share finds the backslash after srv and end the one after share, so the result is "\\SRV\SHARE".
// Relative names give an empty string, which never counts as the same drive.
std::string DriveOf(const std::string &Path) {
    if (Path.size() >= 2 && Path[1] == ':')
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(Path[0])))) + ":";
    if (Path.size() >= 2 && Path[0] == '\\' && Path[1] == '\\') {
        // \\server\share
        const std::size_t share = Path.find('\\', 2);
        const std::size_t end = share == std::string::npos ? std::string::npos : Path.find('\\', share + 1);
        return UpperCase(Path.substr(0, end));
    }
    return {};
}

// Free bytes of the disk that holds Folder, -1 when it cannot be told.
std::int64_t FreeBytesOf(const std::string &Folder) {
    // Example: "D:\out\new\" missing becomes "D:\out\new", whose path is "D:\out\", which is
    // queried if it exists. The walk gives -1 once the parent stops changing or turns empty, and
    // so does an empty Folder.
    std::string folder = Folder;
    // The nearest folder that exists: the destination is often made only when the job starts.
    while (!folder.empty() && !DirectoryExists(folder)) {
        const std::string parent = ExtractFilePath(ExcludeTrailingPathDelimiter(folder));
        if (parent == folder || parent.empty())
            return -1;
        folder = parent;
    }
    if (folder.empty())
        return -1;
    // available is the free space usable by the calling user, which can be less than totalFree.
    ULARGE_INTEGER available, total, totalFree;
    if (!GetDiskFreeSpaceExA(AddTrailingBackslash(folder).c_str(), &available, &total, &totalFree))
        return -1;
    return static_cast<std::int64_t>(available.QuadPart);
}

// Empty when there is no config or no folder settings.
std::string SystemFolder() {
    TConfigManager *config = ConfigManager();
    return config && config->Folder ? config->Folder->System : std::string();
}

// Reads a number input; false (the value stays) when it holds no number.
bool ReadNumber(TEdit *Input, double &Value) {
    return RenderParseNumber(Input->Text(), Value);
}

// Accepts whole numbers within the 32-bit range. "12.0" gives 12, while "1.5" and empty text are
// refused, leaving Value as it was.
bool ReadInteger(TEdit *Input, std::int32_t &Value) {
    double value = 0;
    if (!ReadNumber(Input, value) || value != std::floor(value) || std::fabs(value) > 2147483647.0)
        return false;
    Value = static_cast<std::int32_t>(value);
    return true;
}

// Skips the write when the text already matches.
void ShowText(TEdit *Input, const std::string &Text) {
    if (Input->Text() != Text)
        Input->SetText(Text);
}

} // namespace

void SetRenderMessageDialog(TRenderMessageDialog Dialog) {
    MessageDialogFunction = std::move(Dialog);
}

// Without a hook, AdvMessageDlg shows the message; the result is the modal result of the pressed
// button.
int RenderMessageDialog(const std::string &Message, TMsgDlgType Type, TMsgDlgButtons Buttons) {
    if (MessageDialogFunction)
        return MessageDialogFunction(Message, Type, Buttons);
    return AdvMessageDlg(Message, Type, Buttons, 0);
}

void SetRenderFileDialog(TRenderFileDialog Dialog) {
    FileDialogFunction = std::move(Dialog);
}

void SetRenderDialogRunner(TRenderDialogRunner Runner) {
    DialogRunner = std::move(Runner);
}

// =============================================================================================
// TRenderForm

std::unique_ptr<TRenderForm> TRenderForm::CreateForFractal(TComponent *AOwner, double Aspect,
                                                           const std::string &Caption,
                                                           const std::string &Title,
                                                           const std::string &Text) {
    // A non-positive aspect is taken as 1. The default destination is the export folder, a file
    // name made from the title ("Image" when that is empty) and the current format's extension.
    // LoadValues ran in the constructor before FAspect was set, so SetImageWidth is applied again
    // to make the stored height follow this fractal's aspect.
    std::unique_ptr<TRenderForm> form(new TRenderForm(AOwner, false));
    form->FAspect = Aspect > 0 ? Aspect : 1;
    form->FCaption = Caption;
    form->FTitle = Title;
    form->FText = Text;
    form->SetCaption(Format("Render '%s' to Disk", Title));
    std::string folder;
    if (TConfigManager *config = ConfigManager())
        folder = config->Folder->Export;
    std::string name = RenderFileNameOf(Title);
    if (name.empty())
        name = "Image";
    form->DestinationInput->SetText((folder.empty() ? std::string() : AddTrailingBackslash(folder)) + name +
                                    ExportFileExtensions[2 * form->FFormat]);
    if (form->AspectCheck->Checked())
        form->SetImageWidth(form->FWidth);
    form->UpdateSpace();
    form->UpdateControls();
    return form;
}

std::unique_ptr<TRenderForm> TRenderForm::CreateForFile(TComponent *AOwner, const std::string &FileName) {
    // The text is set under FUpdating, so InputChange does not load images yet. The default folder
    // is the export folder plus the file's name without extension, e.g. "Spirals" for
    // "D:\pars\Spirals.par". LoadImages runs once afterwards, when the folder is already known to
    // the skip-existing check.
    std::unique_ptr<TRenderForm> form(new TRenderForm(AOwner, true));
    form->SetCaption("Render Parameter File to Disk");
    form->FUpdating = true;
    form->ParameterFileInput->SetText(FileName);
    std::string folder;
    if (TConfigManager *config = ConfigManager())
        folder = config->Folder->Export;
    if (!folder.empty() && !FileName.empty())
        form->FolderInput->SetText(AddTrailingBackslash(folder) +
                                   ChangeFileExt(ExtractFileName(FileName), ""));
    form->FUpdating = false;
    form->LoadImages();
    form->UpdateControls();
    return form;
}

TRenderForm::TRenderForm(TComponent *AOwner, bool AParameterFileMode)
    : TForm(AOwner), FParameterFileMode(AParameterFileMode) {
    // The name set here is also FormName, the config section.
    SetName(FormName);
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    SetKeyPreview(true);
    HandleNeeded();
    OnCloseQuery = MakeEvent<&TRenderForm::FormCloseQuery>(this);
    OnShortCut = MakeEvent<&TRenderForm::FormShortCut>(this);
    // Controls come first because LoadValues writes into them.
    CreateControls();
    LoadValues();
}

// Runs on OK and on Cancel alike, so the last choices are kept either way.
TRenderForm::~TRenderForm() {
    StoreValues();
}

// The other mode's pointers stay null, and code elsewhere tests DestinationInput, OpenCheck,
// AllRadio and ImageList to tell the modes apart. Groups stack from top 8 with 6 pixel gaps, and
// the client height leaves 38 pixels below the last group for the buttons.
void TRenderForm::CreateControls() {
    const TNotifyEvent change = MakeNotifyEvent<&TRenderForm::InputChange>(this);
    const TNotifyEvent click = MakeNotifyEvent<&TRenderForm::ControlClick>(this);
    DestinationGroup = nullptr;
    FilesGroup = nullptr;
    DestinationInput = ParameterFileInput = FolderInput = nullptr;
    DestinationBrowse = ParameterFileBrowse = FolderBrowse = nullptr;
    OpenCheck = nullptr;
    AllRadio = SkipRadio = SelectRadio = nullptr;
    ImageList = nullptr;
    int top = 8;
    if (FParameterFileMode) {
        CreateFileControls(top);
        top += FilesGroup->Height() + 6;
    } else {
        CreateDestinationControls(top);
        top += DestinationGroup->Height() + 6;
    }
    // Both branches create FormatInput and OptionsButton through PlaceFormatRow, so their events
    // are attached here once.
    FormatInput->OnChange = change;
    OptionsButton->OnClick = MakeNotifyEvent<&TRenderForm::OptionsClick>(this);
    top = CreateSizeControls(top);
    top = CreateAntiAliasingControls(top);
    PlaceDialogButtons(this, FormWidth - 11, top + 4, OKButton, CancelButton);
    SetClientSize(FormWidth, top + 38);
    (void)click;
}

void TRenderForm::CreateDestinationControls(int Top) {
    // 122 pixels hold the file row at 18, the format row at 46 and the checks at 74 and 96.
    DestinationGroup = Place<TGroupBox>(this, 8, Top, FormWidth - 16, 122);
    DestinationGroup->SetCaption("Destination");
    DestinationInput =
        PlaceFileRow(DestinationGroup, "&Destination File:", 18, "Browse (Ctrl+B)",
                     MakeNotifyEvent<&TRenderForm::DestinationBrowseClick>(this), DestinationBrowse);
    PlaceFormatRow(DestinationGroup, 46);
    LogCheck = PlaceCheck(DestinationGroup, "&Generate log file", 10, 74, 250);
    OpenCheck = PlaceCheck(DestinationGroup, "Open rendered i&mage when finished", 10, 96, 250);
}

// The row is an input at 130 of width 216, a label to its left and a 42 pixel browse button at
// 352, ending at 394 inside the 404 pixel group. The button is handed back through Button.
TEdit *TRenderForm::PlaceFileRow(TWinControl *Parent, const char *Caption, int Top, const char *Hint,
                                 TNotifyEvent Browse, TButton *&Button) {
    auto *input = Place<TEdit>(Parent, RowInputLeft, Top, RowInputWidth, 21);
    input->OnChange = MakeNotifyEvent<&TRenderForm::InputChange>(this);
    PlaceLabel(Parent, Caption, 10, Top, RowInputLeft - 12, input);
    Button = Place<TButton>(Parent, RowInputLeft + RowInputWidth + 6, Top - 1, 42, 23);
    Button->SetCaption("...");
    Button->SetHint(Hint);
    Button->OnClick = Browse;
    return input;
}

void TRenderForm::PlaceFormatRow(TWinControl *Parent, int Top) {
    // Items are added in caption order, so the item index equals the format index. The caller
    // attaches OnChange.
    FormatInput = Place<TComboBox>(Parent, RowInputLeft, Top, RowInputWidth, 21);
    FormatInput->SetStyle(csDropDownList);
    for (const char *caption : FormatCaptions)
        FormatInput->Items().Add(caption);
    PlaceLabel(Parent, "File &Format:", 10, Top, RowInputLeft - 12, FormatInput);
    OptionsButton = Place<TButton>(Parent, RowInputLeft + RowInputWidth + 6, Top - 1, 42, 23);
    OptionsButton->SetCaption("...");
    OptionsButton->SetHint("Options (Ctrl+O)");
}

void TRenderForm::CreateFileControls(int Top) {
    // 262 pixels hold two file rows, the format row, the log check, three radios at 124, 144 and
    // 164, and the image list from 184 to 254.
    FilesGroup = Place<TGroupBox>(this, 8, Top, FormWidth - 16, 262);
    FilesGroup->SetCaption("Files");
    const TNotifyEvent click = MakeNotifyEvent<&TRenderForm::ControlClick>(this);
    ParameterFileInput =
        PlaceFileRow(FilesGroup, "&Parameter File:", 18, "Browse (Ctrl+P)",
                     MakeNotifyEvent<&TRenderForm::ParameterBrowseClick>(this), ParameterFileBrowse);
    FolderInput = PlaceFileRow(FilesGroup, "&Destination Folder:", 46, "Browse (Ctrl+B)",
                               MakeNotifyEvent<&TRenderForm::FolderBrowseClick>(this), FolderBrowse);
    PlaceFormatRow(FilesGroup, 74);
    LogCheck = PlaceCheck(FilesGroup, "&Generate log file", 10, 102, 250);
    AllRadio = Place<TRadioButton>(FilesGroup, 10, 124, 200, 18);
    AllRadio->SetCaption("Render all images");
    AllRadio->OnClick = click;
    SkipRadio = Place<TRadioButton>(FilesGroup, 10, 144, 200, 18);
    SkipRadio->SetCaption("Skip existing images");
    SkipRadio->OnClick = click;
    SelectRadio = Place<TRadioButton>(FilesGroup, 10, 164, 200, 18);
    SelectRadio->SetCaption("Select images to render:");
    SelectRadio->OnClick = click;
    ImageList = Place<TCheckListBox>(FilesGroup, 28, 184, 366, 70);
    ImageList->OnClickCheck = MakeNotifyEvent<&TRenderForm::ControlClick>(this);
}

int TRenderForm::CreateSizeControls(int Top) {
    const TNotifyEvent change = MakeNotifyEvent<&TRenderForm::InputChange>(this);
    const TNotifyEvent click = MakeNotifyEvent<&TRenderForm::ControlClick>(this);
    SizeGroup = Place<TGroupBox>(this, 8, Top, FormWidth - 16, 236);
    SizeGroup->SetCaption("Size");
    WidthInput = Place<TEdit>(SizeGroup, 90, 18, 80, 21);
    PlaceLabel(SizeGroup, "&Width:", 10, 18, 78, WidthInput);
    HeightInput = Place<TEdit>(SizeGroup, 90, 44, 80, 21);
    PlaceLabel(SizeGroup, "&Height:", 10, 44, 78, HeightInput);
    // Item order must match the unit enums, because InputChange casts ItemIndex to them directly.
    SizeUnitInput = PlaceList(SizeGroup, 178, 18, 110, {"pixels", "inch", "cm"});
    ResolutionInput = Place<TEdit>(SizeGroup, 90, 70, 80, 21);
    PlaceLabel(SizeGroup, "Re&solution:", 10, 70, 78, ResolutionInput);
    ResolutionUnitInput = PlaceList(SizeGroup, 178, 70, 110, {"pixels / inch", "pixels / cm"});
    AspectCheck = PlaceCheck(SizeGroup, "&Use original aspect ratio", 10, 96, 250);
    // The aspect option is hidden in parameter-file mode; LoadValues and StoreValues leave it
    // unchecked and unsaved there.
    AspectCheck->SetVisible(!FParameterFileMode);
    PortionCheck = PlaceCheck(SizeGroup, "Render portio&n of image only", 10, 118, 250);
    LeftInput = Place<TEdit>(SizeGroup, 76, 140, 60, 21);
    PlaceLabel(SizeGroup, "&Left:", 28, 140, 46, LeftInput);
    TopInput = Place<TEdit>(SizeGroup, 206, 140, 60, 21);
    PlaceLabel(SizeGroup, "T&op:", 152, 140, 52, TopInput);
    RightInput = Place<TEdit>(SizeGroup, 76, 164, 60, 21);
    PlaceLabel(SizeGroup, "&Right:", 28, 164, 46, RightInput);
    BottomInput = Place<TEdit>(SizeGroup, 206, 164, 60, 21);
    PlaceLabel(SizeGroup, "&Bottom:", 152, 164, 52, BottomInput);
    for (TEdit *input :
         {WidthInput, HeightInput, ResolutionInput, LeftInput, TopInput, RightInput, BottomInput})
        input->OnChange = change;
    SizeUnitInput->OnChange = change;
    ResolutionUnitInput->OnChange = change;
    AspectCheck->OnClick = click;
    PortionCheck->OnClick = click;
    Place<TLabel>(SizeGroup, 10, 192, 190, 16)->SetCaption("Space required per folder:");
    RequiredText = Place<TStaticText>(SizeGroup, 200, 192, 120, 16);
    Place<TLabel>(SizeGroup, 10, 206, 190, 16)->SetCaption("Available in system folder:");
    SystemSpaceText = Place<TStaticText>(SizeGroup, 200, 206, 120, 16);
    Place<TLabel>(SizeGroup, 10, 220, 190, 16)->SetCaption("Available in destination folder:");
    DestinationSpaceText = Place<TStaticText>(SizeGroup, 200, 220, 120, 14);
    // Shown by UpdateSpace when RenderSpaceWarning says the space is short.
    WarningImage = Place<TMessageImage>(SizeGroup, 350, 192, 32, 32);
    // A copy: the image frees its icon, and the system's own must stay.
    WarningImage->Icon().SetHandle(CopyIcon(LoadIconA(nullptr, MAKEINTRESOURCEA(32515)))); // IDI_WARNING
    WarningImage->SetVisible(false);
    return Top + SizeGroup->Height() + 6;
}

int TRenderForm::CreateAntiAliasingControls(int Top) {
    const TNotifyEvent change = MakeNotifyEvent<&TRenderForm::InputChange>(this);
    AntiAliasingGroup = Place<TGroupBox>(this, 8, Top, FormWidth - 16, 76);
    AntiAliasingGroup->SetCaption("Anti-aliasing");
    AntiAliasingInput = Place<TComboBox>(AntiAliasingGroup, 10, 18, 130, 21);
    AntiAliasingInput->SetStyle(csDropDownList);
    // Item order matches TRenderAntiAliasing, since ItemIndex is cast to it.
    for (const char *name : RenderAntiAliasingNames)
        AntiAliasingInput->Items().Add(name);
    DepthInput = Place<TEdit>(AntiAliasingGroup, 240, 18, 50, 21);
    PlaceLabel(AntiAliasingGroup, "Depth:", 160, 18, 78, DepthInput);
    // Index 1 means 3 x 3 subdivision, as InputChange and ShowAntiAliasing read it.
    SubdivisionInput = PlaceList(AntiAliasingGroup, 240, 44, 100, {"4 (2 x 2)", "9 (3 x 3)"});
    PlaceLabel(AntiAliasingGroup, "Subdivisions:", 160, 44, 78, SubdivisionInput);
    ThresholdInput = Place<TEdit>(AntiAliasingGroup, 90, 44, 50, 21);
    PlaceLabel(AntiAliasingGroup, "Threshold:", 10, 44, 78, ThresholdInput);
    for (TWinControl *input : std::initializer_list<TWinControl *>{AntiAliasingInput, SubdivisionInput})
        static_cast<TComboBox *>(input)->OnChange = change;
    DepthInput->OnChange = change;
    ThresholdInput->OnChange = change;
    return Top + AntiAliasingGroup->Height() + 6;
}

void TRenderForm::LoadValues() {
    // Every stored value is clamped into the range its control or field accepts, so an edited
    // config cannot put an invalid index into a combo box. Example: FileFormat 9 becomes
    // ExportFormatCount - 1. Without a config the field defaults stay, and the portion spans the
    // whole image.
    FUpdating = true;
    bool generateLog = true, portionOn = false, openFinished = false, originalAspect = true;
    int selectOption = 0;
    if (TConfigManager *config = ConfigManager()) {
        FFormat = std::clamp(config->ReadFormInteger(FormName, "FileFormat", 0), 0, ExportFormatCount - 1);
        FChoice.Layers = config->ReadFormBool(FormName, "Layers", false);
        FChoice.Quality = std::clamp(config->ReadFormInteger(FormName, "Quality", 80), 1, 100);
        FChoice.Transparency = config->ReadFormBool(FormName, "Transparency", false);
        FWidth = std::clamp(config->ReadFormInteger(FormName, "ImageWidth", 640), 1, RenderMaxSide);
        FHeight = std::clamp(config->ReadFormInteger(FormName, "ImageHeight", 480), 1, RenderMaxSide);
        FSizeUnit = static_cast<TRenderSizeUnit>(
            std::clamp(config->ReadFormInteger(FormName, "ImageUnits", 0), 0, 2));
        FResolution = std::clamp<double>(config->ReadFormFloat(FormName, "Resolution", 300.0),
                                         RenderMinResolution, RenderMaxResolution);
        FResolutionUnit = static_cast<TRenderResolutionUnit>(
            std::clamp(config->ReadFormInteger(FormName, "ResolutionUnits", 0), 0, 1));
        FAntiAliasing = static_cast<TRenderAntiAliasing>(
            std::clamp(config->ReadFormInteger(FormName, "AntiAliasing", 2), 0, 4));
        FCustom.Threshold = std::clamp<double>(config->ReadFormFloat(FormName, "Threshold", 0.1), 0, 3);
        FCustom.Depth = std::clamp(config->ReadFormInteger(FormName, "Depth", 1), 0, 4);
        FCustom.Subdivide3x3 = config->ReadFormInteger(FormName, "Subdivisions", 1) != 0;
        generateLog = config->ReadFormBool(FormName, "GenerateLog", true);
        selectOption = std::clamp(config->ReadFormInteger(FormName, "SelectOption", 0), 0, 2);
        portionOn = config->ReadFormBool(FormName, "PortionEnabled", false);
        FPortion.Left = config->ReadFormInteger(FormName, "PortionLeft", 0);
        FPortion.Top = config->ReadFormInteger(FormName, "PortionTop", 0);
        // Read after FWidth and FHeight, because their loaded values are the defaults here.
        FPortion.Right = config->ReadFormInteger(FormName, "PortionRight", FWidth);
        FPortion.Bottom = config->ReadFormInteger(FormName, "PortionBottom", FHeight);
        openFinished = config->ReadFormBool(FormName, "OpenFinished", false);
        originalAspect = config->ReadFormBool(FormName, "OriginalAspect", true);
    } else {
        FPortion = {0, 0, FWidth, FHeight};
    }
    // Controls are set while FUpdating is on, so their change events do not feed back; the Show
    // calls afterwards write the number texts.
    FormatInput->SetItemIndex(FFormat);
    LogCheck->SetChecked(generateLog);
    if (OpenCheck)
        OpenCheck->SetChecked(openFinished);
    if (AllRadio)
        (selectOption == 0 ? AllRadio : selectOption == 1 ? SkipRadio : SelectRadio)->SetChecked(true);
    SizeUnitInput->SetItemIndex(static_cast<int>(FSizeUnit));
    ResolutionUnitInput->SetItemIndex(static_cast<int>(FResolutionUnit));
    AspectCheck->SetChecked(!FParameterFileMode && originalAspect);
    PortionCheck->SetChecked(portionOn);
    AntiAliasingInput->SetItemIndex(static_cast<int>(FAntiAliasing));
    FUpdating = false;
    ShowSize();
    ShowPortion();
    ShowAntiAliasing();
}

// Mirrors LoadValues. Keys of controls that exist only in one mode are written only in that mode,
// so the other mode's saved choice survives.
void TRenderForm::StoreValues() {
    TConfigManager *config = ConfigManager();
    if (!config)
        return;
    config->WriteFormInteger(FormName, "FileFormat", FFormat);
    config->WriteFormBool(FormName, "Layers", FChoice.Layers);
    config->WriteFormInteger(FormName, "Quality", FChoice.Quality);
    config->WriteFormBool(FormName, "Transparency", FChoice.Transparency);
    config->WriteFormInteger(FormName, "ImageWidth", FWidth);
    config->WriteFormInteger(FormName, "ImageHeight", FHeight);
    config->WriteFormInteger(FormName, "ImageUnits", static_cast<int>(FSizeUnit));
    config->WriteFormFloat(FormName, "Resolution", FResolution);
    config->WriteFormInteger(FormName, "ResolutionUnits", static_cast<int>(FResolutionUnit));
    config->WriteFormInteger(FormName, "AntiAliasing", static_cast<int>(FAntiAliasing));
    config->WriteFormFloat(FormName, "Threshold", FCustom.Threshold);
    config->WriteFormInteger(FormName, "Depth", FCustom.Depth);
    config->WriteFormInteger(FormName, "Subdivisions", FCustom.Subdivide3x3 ? 1 : 0);
    config->WriteFormBool(FormName, "GenerateLog", LogCheck->Checked());
    if (AllRadio)
        config->WriteFormInteger(FormName, "SelectOption",
                                 AllRadio->Checked()    ? 0
                                 : SkipRadio->Checked() ? 1
                                                        : 2);
    config->WriteFormBool(FormName, "PortionEnabled", PortionCheck->Checked());
    config->WriteFormInteger(FormName, "PortionLeft", FPortion.Left);
    config->WriteFormInteger(FormName, "PortionTop", FPortion.Top);
    config->WriteFormInteger(FormName, "PortionRight", FPortion.Right);
    config->WriteFormInteger(FormName, "PortionBottom", FPortion.Bottom);
    if (OpenCheck)
        config->WriteFormBool(FormName, "OpenFinished", OpenCheck->Checked());
    if (!FParameterFileMode)
        config->WriteFormBool(FormName, "OriginalAspect", AspectCheck->Checked());
}

// --- Values ---------------------------------------------------------------------------------

void TRenderForm::ShowSize() {
    // std::exchange saves the previous flag and sets it. Restoring rather than clearing keeps an
    // enclosing update suppressed when this is called inside one.
    const bool updating = std::exchange(FUpdating, true);
    // The fields stay in pixels; only the shown text is converted into the selected unit.
    ShowText(WidthInput, RenderNumberText(RenderPixelsToUnit(FWidth, FSizeUnit, FResolution)));
    ShowText(HeightInput, RenderNumberText(RenderPixelsToUnit(FHeight, FSizeUnit, FResolution)));
    ShowText(ResolutionInput, RenderNumberText(RenderDpiToUnit(FResolution, FResolutionUnit)));
    FUpdating = updating;
}

void TRenderForm::ShowPortion() {
    const bool updating = std::exchange(FUpdating, true);
    ShowText(LeftInput, IntToStr(FPortion.Left));
    ShowText(TopInput, IntToStr(FPortion.Top));
    ShowText(RightInput, IntToStr(FPortion.Right));
    ShowText(BottomInput, IntToStr(FPortion.Bottom));
    FUpdating = updating;
}

void TRenderForm::ShowAntiAliasing() {
    const bool updating = std::exchange(FUpdating, true);
    // A preset is resolved into its depth, subdivision and threshold, so the custom inputs show
    // those values even while they are disabled.
    const TRenderAntiAliasingValues values = AntiAliasingValues();
    ShowText(DepthInput, IntToStr(values.Depth));
    SubdivisionInput->SetItemIndex(values.Subdivide3x3 ? 1 : 0);
    ShowText(ThresholdInput, RenderNumberText(values.Threshold));
    FUpdating = updating;
}

// Each size change resets the portion to the whole image.
void TRenderForm::ResetPortion() {
    FPortion = {0, 0, FWidth, FHeight};
    ShowPortion();
}

void TRenderForm::SetFormatIndex(int Value) {
    // Out-of-range indexes are clamped into 0..ExportFormatCount-1.
    FFormat = std::clamp(Value, 0, ExportFormatCount - 1);
    const bool updating = std::exchange(FUpdating, true);
    FormatInput->SetItemIndex(FFormat);
    FUpdating = updating;
    if (DestinationInput) {
        // A destination of another format takes this format's extension.
        const std::string destination = DestinationInput->Text();
        if (!destination.empty() && RenderFormatOfFileName(destination) != FFormat) {
            FUpdating = true;
            DestinationInput->SetText(ChangeFileExt(destination, ExportFileExtensions[2 * FFormat]));
            FUpdating = updating;
        }
    }
    // Skip-existing ticks depend on the extension of the output names, so they are rechecked.
    if (SkipRadio && SkipRadio->Checked())
        TickImages();
    UpdateSpace();
    UpdateControls();
}

// The width is clamped to 1..RenderMaxSide. The height follows only in fractal mode with the
// aspect check on.
void TRenderForm::SetImageWidth(std::int32_t Value) {
    FWidth = std::clamp(Value, 1, RenderMaxSide);
    if (!FParameterFileMode && AspectCheck->Checked())
        FHeight = RenderHeightForWidth(FWidth, FAspect);
    ShowSize();
    ResetPortion();
    UpdateSpace();
}

void TRenderForm::SetImageHeight(std::int32_t Value) {
    FHeight = std::clamp(Value, 1, RenderMaxSide);
    if (!FParameterFileMode && AspectCheck->Checked())
        FWidth = RenderWidthForHeight(FHeight, FAspect);
    ShowSize();
    ResetPortion();
    UpdateSpace();
}

// Only the display changes; FWidth and FHeight are untouched.
void TRenderForm::SetSizeUnit(TRenderSizeUnit Unit) {
    FSizeUnit = Unit;
    const bool updating = std::exchange(FUpdating, true);
    SizeUnitInput->SetItemIndex(static_cast<int>(Unit));
    FUpdating = updating;
    ShowSize();
}

void TRenderForm::SetResolutionUnit(TRenderResolutionUnit Unit) {
    FResolutionUnit = Unit;
    const bool updating = std::exchange(FUpdating, true);
    ResolutionUnitInput->SetItemIndex(static_cast<int>(Unit));
    FUpdating = updating;
    ShowSize();
}

TRenderAntiAliasingValues TRenderForm::AntiAliasingValues() const {
    return RenderAntiAliasingOf(FAntiAliasing, FCustom);
}

void TRenderForm::SetAntiAliasing(TRenderAntiAliasing Choice) {
    FAntiAliasing = Choice;
    const bool updating = std::exchange(FUpdating, true);
    AntiAliasingInput->SetItemIndex(static_cast<int>(Choice));
    FUpdating = updating;
    ShowAntiAliasing();
    UpdateControls();
}

// Uses FBytesPerPixel as UpdateSpace last set it, so UpdateSpace must run first for a current
// figure.
double TRenderForm::RequiredMegabytes() const {
    return RenderMegabytes(
        RenderRequiredBytes(FBytesPerPixel, FWidth, FHeight, PortionCheck->Checked(), FPortion));
}

// Dispatches on the sender and does nothing while FUpdating is set. Text that cannot be read or is
// out of range returns early, so partial typing leaves the fields unchanged.
void TRenderForm::InputChange(TObject *Sender) {
    if (FUpdating)
        return;
    double number = 0;
    std::int32_t integer = 0;
    if (Sender == WidthInput || Sender == HeightInput) {
        if (!ReadNumber(static_cast<TEdit *>(Sender), number) ||
            !RenderUnitToPixels(number, FSizeUnit, FResolution, integer))
            return; // refused: the value stays as it was
        // The typed text stays as it is; only the other side and the portion follow.
        FUpdating = true;
        // The partner side is written under FUpdating, so its change event cannot convert it back
        // and move the typed side through rounding.
        if (Sender == WidthInput) {
            FWidth = integer;
            if (!FParameterFileMode && AspectCheck->Checked()) {
                FHeight = RenderHeightForWidth(FWidth, FAspect);
                ShowText(HeightInput, RenderNumberText(RenderPixelsToUnit(FHeight, FSizeUnit, FResolution)));
            }
        } else {
            FHeight = integer;
            if (!FParameterFileMode && AspectCheck->Checked()) {
                FWidth = RenderWidthForHeight(FHeight, FAspect);
                ShowText(WidthInput, RenderNumberText(RenderPixelsToUnit(FWidth, FSizeUnit, FResolution)));
            }
        }
        FUpdating = false;
        // The portion follows the new size and the space estimate is redone.
        ResetPortion();
        UpdateSpace();
    } else if (Sender == ResolutionInput) {
        // The pixel size does not change, only its display in inches or centimetres.
        if (!ReadNumber(ResolutionInput, number) || !RenderUnitToDpi(number, FResolutionUnit, FResolution))
            return;
        // Width and height stay in pixels; shown in inches or centimetres they change.
        if (FSizeUnit != TRenderSizeUnit::Pixels) {
            FUpdating = true;
            ShowText(WidthInput, RenderNumberText(RenderPixelsToUnit(FWidth, FSizeUnit, FResolution)));
            ShowText(HeightInput, RenderNumberText(RenderPixelsToUnit(FHeight, FSizeUnit, FResolution)));
            FUpdating = false;
        }
    } else if (Sender == SizeUnitInput) {
        // max(..., 0) treats no selection (-1) as the first item; the same holds for the other
        // combo boxes below.
        SetSizeUnit(static_cast<TRenderSizeUnit>(std::max(SizeUnitInput->ItemIndex(), 0)));
    } else if (Sender == ResolutionUnitInput) {
        SetResolutionUnit(static_cast<TRenderResolutionUnit>(std::max(ResolutionUnitInput->ItemIndex(), 0)));
    } else if (Sender == LeftInput || Sender == TopInput || Sender == RightInput || Sender == BottomInput) {
        // The portion sides are taken unchecked here; Accept checks them with RenderPortionError.
        if (!ReadInteger(static_cast<TEdit *>(Sender), integer))
            return;
        (Sender == LeftInput    ? FPortion.Left
         : Sender == TopInput   ? FPortion.Top
         : Sender == RightInput ? FPortion.Right
                                : FPortion.Bottom) = integer;
        UpdateSpace();
    } else if (Sender == FormatInput) {
        SetFormatIndex(std::max(FormatInput->ItemIndex(), 0));
    } else if (Sender == AntiAliasingInput) {
        SetAntiAliasing(static_cast<TRenderAntiAliasing>(std::max(AntiAliasingInput->ItemIndex(), 0)));
    } else if (Sender == DepthInput) {
        // These bounds match the clamps in LoadValues: depth 0..4, threshold 0..3.
        if (ReadInteger(DepthInput, integer) && integer >= 0 && integer <= 4)
            FCustom.Depth = integer;
    } else if (Sender == ThresholdInput) {
        if (ReadNumber(ThresholdInput, number) && number >= 0 && number <= 3)
            FCustom.Threshold = number;
    } else if (Sender == SubdivisionInput) {
        FCustom.Subdivide3x3 = SubdivisionInput->ItemIndex() == 1;
    } else if (Sender == DestinationInput) {
        // A typed extension of a format selects that format.
        const int format = RenderFormatOfFileName(DestinationInput->Text());
        // A name whose extension gives no format (a negative result) leaves the format as it is.
        if (format >= 0 && format != FFormat) {
            FFormat = format;
            FUpdating = true;
            FormatInput->SetItemIndex(format);
            FUpdating = false;
            UpdateControls();
        }
        UpdateSpace();
    } else if (Sender == ParameterFileInput) {
        // The images are reread on every change of the text; LoadImages reads only when the file
        // exists.
        LoadImages();
    } else if (Sender == FolderInput) {
        // The skip check looks for existing files in the new folder.
        if (SkipRadio && SkipRadio->Checked())
            TickImages();
        UpdateSpace();
    }
}

// Ignored while FUpdating is set.
void TRenderForm::ControlClick(TObject *Sender) {
    if (FUpdating)
        return;
    if (Sender == AspectCheck) {
        // Turning the aspect check on snaps the height to the aspect; turning it off keeps both
        // sides.
        if (AspectCheck->Checked())
            SetImageWidth(FWidth);
    } else if (Sender == AllRadio || Sender == SkipRadio || Sender == SelectRadio) {
        TickImages();
    } else if (Sender == ImageList) {
        // Ticks change only while the user selects the images.
        if (SelectRadio && !SelectRadio->Checked())
            TickImages();
        UpdateSpace();
        // Ticks affect only the space figure, so the controls' enabled state is left as it is.
        return;
    }
    UpdateSpace();
    UpdateControls();
}

void TRenderForm::OptionsClick(TObject *) {
    // A bit mask of what the format offers; 0 means it has no options dialog.
    const std::uint8_t options = ExportFormatOptions[FFormat];
    if (options == 0)
        return;
    // The dialog edits a copy, so Cancel changes nothing.
    TExportChoice choice = FChoice;
    if (ExecuteExportOptions(options, choice, true)) {
        // Options the format does not offer keep their values for the next format.
        if (options & ExportOptionQuality)
            FChoice.Quality = choice.Quality;
        if (options & ExportOptionLayers)
            FChoice.Layers = choice.Layers;
        // With layers chosen, the transparency value from the dialog is not taken, and the
        // previous one remains.
        if ((options & ExportOptionTransparency) && !choice.Layers)
            FChoice.Transparency = choice.Transparency;
        UpdateSpace();
    }
}

// The custom anti-aliasing inputs are enabled only for Custom, the portion inputs only with the
// portion check, and the image list only with the Select radio. ImageList and SelectRadio are
// created together, so checking one covers both.
void TRenderForm::UpdateControls() {
    OptionsButton->SetEnabled(ExportFormatOptions[FFormat] != 0);
    const bool custom = FAntiAliasing == TRenderAntiAliasing::Custom;
    DepthInput->SetEnabled(custom);
    ThresholdInput->SetEnabled(custom);
    SubdivisionInput->SetEnabled(custom);
    const bool portion = PortionCheck->Checked();
    for (TEdit *input : {LeftInput, TopInput, RightInput, BottomInput})
        input->SetEnabled(portion);
    if (ImageList)
        ImageList->SetEnabled(SelectRadio->Checked());
}

// --- Images of a parameter file ----------------------------------------------------------------

void TRenderForm::LoadImages() {
    // Keeps three parallel vectors in file order, names, titles and layer counts, holding only
    // entries RenderIsImageEntry accepts. Row i of ImageList matches index i in each vector. The
    // entries are read under the collection lock while the reference keeps the file open.
    if (!ImageList)
        return;
    FImageNames.clear();
    FImageTitles.clear();
    FImageLayers.clear();
    const std::string file = ParameterFileInput->Text();
    if (FileExists(file) && FileManager()) {
        try {
            TEntryFileReference reference(FileManager()->OpenFileWithTexts(file, false));
            TEntryCollectionLock lock(*reference);
            for (int i = 0; i < reference->GetCount(); ++i) {
                TEntryData &entry = *reference->GetEntry(i);
                if (!RenderIsImageEntry(entry.Name()))
                    continue;
                FImageNames.push_back(entry.Name());
                FImageTitles.push_back(entry.GetTitle());
                FImageLayers.push_back(RenderLayerCountOfEntry(entry.GetText()));
            }
        } catch (const Exception &) {
            // An unreadable file shows no images; OK says why.
        }
    }
    // Items are replaced under FUpdating so the list's events do not reach ControlClick; the ticks
    // are then set for the current radio.
    const bool updating = std::exchange(FUpdating, true);
    ImageList->Items().Clear();
    for (const std::string &name : FImageNames)
        ImageList->Items().Add(name);
    FUpdating = updating;
    TickImages();
    UpdateSpace();
}

std::string TRenderForm::ImageFileOf(const std::string &Title) const {
    // The output path the skip check looks for: folder with a trailing backslash, a name made from
    // the title, and the current extension.
    return AddTrailingBackslash(FolderInput->Text()) + RenderFileNameOf(Title) +
           ExportFileExtensions[2 * FFormat];
}

void TRenderForm::TickImages() {
    if (!ImageList)
        return;
    const bool updating = std::exchange(FUpdating, true);
    // All ticks every row and Skip ticks only rows whose output file is missing. Select leaves the
    // user's ticks alone.
    for (int i = 0; i < static_cast<int>(FImageNames.size()); ++i) {
        if (AllRadio->Checked())
            ImageList->SetChecked(i, true);
        else if (SkipRadio->Checked())
            ImageList->SetChecked(i, !FileExists(ImageFileOf(FImageTitles[i])));
    }
    FUpdating = updating;
    // The required space is the sum over the ticked rows, so it is recomputed.
    UpdateSpace();
}

// --- Disk space -------------------------------------------------------------------------------

std::string TRenderForm::DestinationFolder() const {
    // In fractal mode this is the path part of the file name, which is empty for a bare name.
    if (FParameterFileMode)
        return FolderInput->Text();
    return ExtractFilePath(DestinationInput->Text());
}

void TRenderForm::UpdateSpace() {
    const std::uint8_t options = ExportFormatOptions[FFormat];
    // In parameter-file mode the bytes per pixel are summed over the ticked images, giving 0 when
    // none is ticked. In fractal mode they come from the layer count of FText.
    if (FParameterFileMode) {
        FBytesPerPixel = 0;
        for (int i = 0; i < static_cast<int>(FImageNames.size()); ++i)
            if (ImageList->Checked(i))
                FBytesPerPixel +=
                    RenderBytesPerPixel(options, FChoice.Transparency, FChoice.Layers, FImageLayers[i]);
    } else {
        FBytesPerPixel = RenderBytesPerPixel(options, FChoice.Transparency, FChoice.Layers,
                                             RenderLayerCountOfEntry(FText));
    }
    const std::string destination = DestinationFolder();
    const std::string system = SystemFolder();
    // Both drives must be known and equal; an empty key never matches.
    const bool sameDrive = !DriveOf(destination).empty() && DriveOf(destination) == DriveOf(system);
    const double required = RequiredMegabytes();
    // A free-space result of -1 (unknown) is passed on as it is.
    const double destinationMB = RenderAvailableMegabytes(FreeBytesOf(destination), sameDrive);
    const double systemMB = RenderAvailableMegabytes(FreeBytesOf(system), sameDrive);
    RequiredText->SetCaption(RenderMegabytesText(required));
    SystemSpaceText->SetCaption(RenderMegabytesText(systemMB));
    DestinationSpaceText->SetCaption(RenderMegabytesText(destinationMB));
    WarningImage->SetVisible(RenderSpaceWarning(required, destinationMB, systemMB));
}

// --- OK --------------------------------------------------------------------------------------

bool TRenderForm::Ask(const std::string &Message) {
    // Only Yes gives true; No or closing the box gives false.
    return RenderMessageDialog(Message, mtConfirmation, {mbYes, mbNo}) == mrYes;
}

// Focus moves only to a control that can take it at that moment.
void TRenderForm::Fail(const std::string &Message, TWinControl *Focus) {
    RenderMessageDialog(Message, mtError, {mbOK});
    if (Focus && Focus->CanFocus())
        Focus->SetFocus();
}

// Checks run in order, and the first failure shows its message, focuses the offending input and
// returns false to keep the dialog open. Parameter-file mode needs an existing file, at least one
// ticked image and a folder. An existing folder needs confirmation, and a missing one must be
// absolute and is created right here.
bool TRenderForm::Accept() {
    if (FParameterFileMode) {
        if (!FileExists(ParameterFileInput->Text())) {
            Fail("You must enter the name of an existing parameter file.", ParameterFileInput);
            return false;
        }
        // Refreshes FBytesPerPixel from the current ticks; 0 means nothing is selected.
        UpdateSpace();
        if (FBytesPerPixel < 1) {
            Fail("You must select at least one parameter set to render.", ImageList);
            return false;
        }
        const std::string folder = ExcludeTrailingPathDelimiter(FolderInput->Text());
        if (!DirectoryExists(folder)) {
            // Empty and relative names are refused before ForceDirectories, so no folder is
            // created relative to the current directory.
            if (folder.empty() || !RenderIsAbsoluteFileName(folder) || !ForceDirectories(folder)) {
                Fail("You must enter a valid destination folder first.", FolderInput);
                return false;
            }
        } else if (!Ask("The destination folder already exists.\rDo you want to replace existing files in "
                        "this "
                        "folder?")) {
            FolderInput->SetFocus();
            return false;
        }
    } else {
        const std::string file = DestinationInput->Text();
        if (FileExists(file)) {
            if (!Ask("The destination file already exists.\rDo you want to replace it?")) {
                DestinationInput->SetFocus();
                return false;
            }
        } else {
            // An absolute name is tested by creating the file and deleting it at once. CREATE_NEW
            // fails on a bad or unwritable path, and relative names are refused without a test.
            bool creatable = false;
            if (RenderIsAbsoluteFileName(file)) {
                const HANDLE handle = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr);
                if (handle != INVALID_HANDLE_VALUE) {
                    CloseHandle(handle);
                    DeleteFileA(file.c_str());
                    creatable = true;
                }
            }
            if (!creatable) {
                Fail("You must enter a valid destination file first.", DestinationInput);
                return false;
            }
        }
    }
    if (PortionCheck->Checked()) {
        const std::string error = RenderPortionError(FPortion);
        if (!error.empty()) {
            // The wording of the message decides the focus: one naming width or left goes to
            // Right, any other to Bottom.
            const bool horizontal =
                error.find("width") != std::string::npos || error.find("left") != std::string::npos;
            Fail(error, horizontal ? RightInput : BottomInput);
            return false;
        }
    }
    // A size the format cannot hold would only fail when the image is saved, after the whole
    // calculation: refused here with the export's own message.
    const bool portion = PortionCheck->Checked();
    // Example: Left 100 and Right 400 check a width of 300.
    const std::int32_t width = portion ? FPortion.Right - FPortion.Left : FWidth;
    const std::int32_t height = portion ? FPortion.Bottom - FPortion.Top : FHeight;
    const std::string sizeError =
        RenderFormatSizeError(FFormat, width, height, FChoice.Transparency, FChoice.Layers);
    if (!sizeError.empty()) {
        Fail(sizeError, WidthInput);
        return false;
    }
    // The space figures are recomputed for the final state. An unknown amount (negative) prompts
    // as well as a shortage, and declining returns false without moving the focus.
    UpdateSpace();
    const std::string destination = DestinationFolder();
    const std::string system = SystemFolder();
    const bool sameDrive = !DriveOf(destination).empty() && DriveOf(destination) == DriveOf(system);
    const double required = RequiredMegabytes();
    const double destinationMB = RenderAvailableMegabytes(FreeBytesOf(destination), sameDrive);
    if ((destinationMB < 0 || required > destinationMB) &&
        !Ask("Orbisk Vantel might run out of disk space in the destination folder while rendering.\rDo you "
             "want to "
             "continue anyway?"))
        return false;
    const double systemMB = RenderAvailableMegabytes(FreeBytesOf(system), sameDrive);
    if ((systemMB < 0 || required > systemMB) && !Ask("Orbisk Vantel might run out of disk space in its "
                                                      "system folder \r(adjustable in the Options dialog) "
                                                      "while rendering.\r\rDo you want to continue anyway?"))
        return false;
    // Only with RememberExportFolder set. In parameter-file mode the parent of the destination is
    // stored, e.g. "C:\out\" for "C:\out\Spirals\", so the next default is that parent plus a file
    // name again. In fractal mode the file's folder is stored.
    if (TConfigManager *config = ConfigManager(); config && config->Folder->RememberExportFolder) {
        config->Folder->Export = FParameterFileMode
                                     ? ExtractFilePath(ExcludeTrailingPathDelimiter(FolderInput->Text()))
                                     : ExtractFilePath(DestinationInput->Text());
    }
    return true;
}

void TRenderForm::FormCloseQuery(TObject *, bool &CanClose) {
    // Cancel or any other result closes without validation.
    if (ModalResult() != mrOk)
        return;
    try {
        CanClose = Accept();
    } catch (const Exception &error) {
        RenderMessageDialog(error.what(), mtError, {mbOK});
        CanClose = false;
    }
}

// Copies the dialog's state into Job. Layers and transparency go through only when the format
// offers them, so choices left over from another format are dropped, and an unchecked portion
// becomes the whole image.
void TRenderForm::FillJob(TRenderJob &Job) {
    const std::uint8_t options = ExportFormatOptions[FFormat];
    const TRenderAntiAliasingValues antiAliasing = AntiAliasingValues();
    Job.ParameterFileMode = FParameterFileMode;
    Job.Format = static_cast<std::uint8_t>(FFormat);
    Job.RequestedWidth = FWidth;
    Job.RequestedHeight = FHeight;
    Job.AntiAliasing->Depth = antiAliasing.Depth;
    Job.AntiAliasing->Split3x3 = antiAliasing.Subdivide3x3;
    Job.AntiAliasing->Threshold = antiAliasing.Threshold;
    Job.KeepAspectRatio = !FParameterFileMode && AspectCheck->Checked();
    Job.Resolution = FResolution;
    Job.Portion = PortionCheck->Checked() ? FPortion : TRenderRect{0, 0, FWidth, FHeight};
    Job.ExportLayers = FChoice.Layers && (options & ExportOptionLayers);
    Job.Quality = FChoice.Quality;
    Job.Transparency = FChoice.Transparency && (options & ExportOptionTransparency);
    Job.GenerateLog = LogCheck->Checked();
    if (FParameterFileMode) {
        const std::string file = ParameterFileInput->Text();
        TEntryWriter writer;
        // The file is opened again and each ticked image is looked up by name; a name no longer
        // present is skipped.
        TEntryFileReference reference(FileManager()->OpenFileWithTexts(file, false));
        TEntryCollectionLock lock(*reference);
        for (int i = 0; i < static_cast<int>(FImageNames.size()); ++i) {
            if (!ImageList->Checked(i))
                continue;
            const int index = reference->IndexOfName(FImageNames[i]);
            if (index >= 0)
                writer.CopyEntry(*reference->GetEntry(index), 0);
        }
        // The formulas stored in the file go along: the images may use them.
        for (int i = 0; i < reference->GetCount(); ++i)
            if (reference->GetEntry(i)->Name().find(':') != std::string::npos)
                writer.CopyEntry(*reference->GetEntry(i), 0);
        Job.ParameterText = writer.GetText();
        // In parameter-file mode the destination is the folder without a trailing delimiter, and
        // the job is named after the parameter file.
        Job.Destination = ExcludeTrailingPathDelimiter(FolderInput->Text());
        Job.Source = file;
        Job.Name = ExtractFileName(file);
    } else {
        Job.ParameterText = FText;
        Job.Destination = DestinationInput->Text();
        Job.Source = FCaption;
        Job.Name = ChangeFileExt(ExtractFileName(Job.Destination), "");
        Job.OpenWhenFinished = OpenCheck->Checked();
    }
}

std::unique_ptr<TRenderJob> TRenderForm::CreateJob() {
    // Without a render manager this is a bare TRenderJob; FillJob fills either one.
    std::unique_ptr<TRenderJob> job =
        RenderManager() ? RenderManager()->CreateJob() : std::make_unique<TRenderJob>();
    FillJob(*job);
    return job;
}

// --- Browsing ----------------------------------------------------------------------------------

void TRenderForm::DestinationBrowseClick(TObject *) {
    TSaveDialog dialog(nullptr);
    dialog.Title = "Destination File";
    dialog.Filter = FormatFilter();
    // FilterIndex is 1-based, so format 2 preselects the third filter.
    dialog.FilterIndex = FFormat + 1;
    dialog.FileName = DestinationInput->Text();
    const bool chosen = FileDialogFunction ? FileDialogFunction(dialog) : dialog.Execute();
    if (!chosen)
        return;
    // Written under FUpdating, so InputChange does not pick a format from the extension first.
    FUpdating = true;
    DestinationInput->SetText(dialog.FileName);
    FUpdating = false;
    // The format chosen in the dialog is the job's.
    SetFormatIndex(std::clamp(dialog.FilterIndex - 1, 0, ExportFormatCount - 1));
}

void TRenderForm::ParameterBrowseClick(TObject *) {
    TOpenDialog dialog;
    dialog.Title = "Parameter File";
    dialog.Filter = "Parameter files (*.opr; *.par)|*.opr;*.par";
    dialog.FileName = ParameterFileInput->Text();
    // The parameter folder is the starting point only when no name has been typed.
    if (dialog.FileName.empty())
        if (TConfigManager *config = ConfigManager())
            dialog.InitialDir = config->Folder->Parameter;
    if (dialog.Execute())
        ParameterFileInput->SetText(dialog.FileName);
}

void TRenderForm::FolderBrowseClick(TObject *) {
    BROWSEINFOA info{};
    char name[MAX_PATH] = {};
    info.hwndOwner = Handle();
    info.pszDisplayName = name;
    info.lpszTitle = "Browse Destination Folder";
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    // Returns null on cancel. The path is taken only when the item converts to a file-system path,
    // and the item list is freed with CoTaskMemFree in either case.
    LPITEMIDLIST item = SHBrowseForFolderA(&info);
    if (!item)
        return;
    char path[MAX_PATH] = {};
    if (SHGetPathFromIDListA(item, path))
        FolderInput->SetText(path);
    CoTaskMemFree(item);
}

void TRenderForm::FormShortCut(WORD Key, TShiftState Shift, bool &Handled) {
    // Only Ctrl without Alt or Shift counts.
    if ((Shift & (ssCtrl | ssAlt | ssShift)) != ssCtrl)
        return;
    TButton *button = nullptr;
    // Ctrl+B picks whichever browse button this mode created. A missing or disabled button leaves
    // Handled untouched.
    if (Key == 'B')
        button = DestinationBrowse ? DestinationBrowse : FolderBrowse;
    else if (Key == 'P')
        button = ParameterFileBrowse;
    else if (Key == 'O')
        button = OptionsButton;
    if (button && button->Enabled()) {
        button->Click();
        Handled = true;
    }
}

// =============================================================================================
// Entry points

namespace {

// Shows the dialog; on OK the job joins the queue and the queue's window shows.
void RunRenderForm(TRenderForm &Form) {
    // The job is built only after OK. With no render manager it is destroyed on return, yet the
    // queue window still shows when MainForm exists.
    const TModalResult result = DialogRunner ? DialogRunner(Form) : Form.ShowModal();
    if (result != mrOk)
        return;
    std::unique_ptr<TRenderJob> job = Form.CreateJob();
    if (TRenderManager *manager = RenderManager())
        manager->AddJob(std::move(job));
    if (MainForm)
        MainForm->ShowToolWindow(ToolFormClass<TRenderToolForm>());
}

double AspectOf(const TCustomFractal &Fractal) {
    // The height is floored at 1. Example: 800 x 600 gives 1.333; a height of 0 gives the width
    // itself.
    return static_cast<double>(Fractal.GetWidth()) / std::max<std::int32_t>(Fractal.GetHeight(), 1);
}

} // namespace

bool CheckRenderCompatibility(TCustomFractal &Fractal) {
    if (Fractal.CanRender())
        return true;
    // Asks only when the fractal cannot render; Yes allows going on.
    return RenderMessageDialog("One or more formulas used by this fractal are not compatible with rendering "
                               "to disk.\rRendering "
                               "this fractal can be very slow and memory-intensive. To export this "
                               "fractal,\rit is recommended to "
                               "use Export Image on the File menu instead.\r\rDo you still want to continue?",
                               mtConfirmation, {mbYes, mbNo}) == mrYes;
}

void ShowRenderDialog(double Aspect, const std::string &Caption, const std::string &Title,
                      const std::string &Text) {
    // The form is freed when this returns, and its destructor stores the chosen settings.
    std::unique_ptr<TRenderForm> form = TRenderForm::CreateForFractal(nullptr, Aspect, Caption, Title, Text);
    RunRenderForm(*form);
}

void RenderFractal(TCustomFractal &Fractal, const std::string &Caption) {
    if (!CheckRenderCompatibility(Fractal))
        return;
    TParWriter writer;
    // The fractal's parameters are written as one entry named from its title, and that text
    // becomes the dialog's FText.
    Fractal.WriteParameters(writer, TPersistentFractal::FileWriteFlags);
    writer.Finish();
    std::string text;
    writer.GetEntryText(TitleToName(Fractal.GetTitle()), false, text);
    ShowRenderDialog(AspectOf(Fractal), Caption, Fractal.GetTitle(), text);
}

void RenderEntry(TEntryCollection &Collection, int Index, const std::string &Caption) {
    // A temporary fractal is read from the entry to learn its title, size and render
    // compatibility. The reader lives only inside its block.
    TRenderFractal fractal;
    {
        auto reader = TCollectionParReader::Create<TInteractiveParReader>(Collection, Index);
        fractal.ReadParameters(*reader, TCustomFractal::rfTakeSize, TFractalProgressEvent());
    }
    if (!CheckRenderCompatibility(fractal))
        return;
    TEntryWriter writer;
    {
        // The entry's own text is copied under the collection lock and passed unchanged as the
        // job's parameters.
        TEntryCollectionLock lock(Collection);
        writer.CopyEntry(*Collection.GetEntry(Index), 0);
    }
    ShowRenderDialog(AspectOf(fractal), Caption, fractal.GetTitle(), writer.GetText());
}

void RenderFractalFile(const std::string &FileName) {
    std::unique_ptr<TEntryCollection> entries = ReadFractalFileEntries(FileName);
    // A file that cannot be read or holds no entries throws. Otherwise its first entry is
    // rendered, with the file name as caption.
    if (!entries || entries->GetCount() < 1)
        throw ERenderError("Could not read '%s'. The file is corrupted.", FileName);
    RenderEntry(*entries, 0, FileName);
}

void RenderParameterEntry(const std::string &EntryName, const std::string &FileName) {
    // Returns silently without a file manager or when the name is not in the file. The lock covers
    // only the lookup, and the caption reads "Name in File".
    if (!FileManager())
        return;
    TEntryFileReference reference(FileManager()->OpenFileWithTexts(FileName, false));
    int index = -1;
    {
        TEntryCollectionLock lock(*reference);
        index = reference->IndexOfName(EntryName);
    }
    if (index < 0)
        return;
    RenderEntry(*reference, index, EntryName + " in " + FileName);
}

void RenderParameterFile(const std::string &FileName) {
    // The file opens in parameter-file mode; the form is freed, and its settings stored, on
    // return.
    std::unique_ptr<TRenderForm> form = TRenderForm::CreateForFile(nullptr, FileName);
    RunRenderForm(*form);
}
