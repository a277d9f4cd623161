/*
 * The Fractal Mode tool window: a column of three mode buttons beside a page control whose tabs
 * sit hidden above the window, with one page for each mouse mode of the active fractal window.
 * UpdateTool is the central step. Construction, resizing, configuration and manager notifications
 * and clicks all call it. It reads the active host's mouse mode, leaves the shown page when the
 * page or host changed, and then fills the page. The normal page names the mouse gestures assigned
 * to actions. The select page renders a preview of the selection box through an update manager
 * into its own bitmap. The switch page builds a one-layer fractal with the switch formula and, on
 * a timer, renders it for the complex point under the pointer. LeavePage tears down what a page
 * built, and is also the cleanup path after exceptions and in the destructor.
 */
#include "FormModeTool.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "FormFractal.h"
#include "FracCompute.h"
#include "FracInteractive.h"
#include "FracManager.h"
#include "FracMapping.h"
#include "ShellToolForms.h"
#include "FractalWindowHost.h"
#include "GenSetup.h"
#include "GenUtils.h"
#include "SelectArea.h"
#include "ToolGlyphs.h"

// The surface a preview bitmap draws on: it sits inside the framed preview panel, so that the
// bitmap, which always draws at the window's origin, leaves the frame alone.
class TPreviewSurface : public TCustomControl {
public:
    explicit TPreviewSurface(TComponent *AOwner) : TCustomControl(AOwner) {}
    // Not owned: it points at a bitmap held by the form, and LeavePage sets it back to nullptr
    // before that bitmap is destroyed.
    TBaseBitmap *Bitmap = nullptr;

protected:
    // The bitmap's lock is held during the blit so it is not drawn mid-change; with no bitmap, or
    // one of zero width, the surface is filled with the button face colour instead.
    void Paint() override {
        RECT client = ClientRect();
        if (Bitmap && Bitmap->Width() > 0) {
            TScopeLock<TBaseBitmap> guard(*Bitmap);
            Bitmap->BlitTo(Canvas().Handle(), client, 0, 0);
        } else {
            Canvas().Brush().SetColor(clBtnFace);
            Canvas().FillRect(client);
        }
    }
};

namespace {

// Serves both as the form's name and as the configuration section under which the select action is
// saved and restored.
const char *const FormName = "TModeToolForm";
const char *const NothingAssigned = "(nothing assigned)";
// Painted centred on the switch display when the preview fractal has errors.
const char *const ContainsErrors = "Contains errors.";
// The page control's tabs lie above the window's top edge.
constexpr int TabsHeight = 25;
// Width kept left of the page control for the mode button column (PageLeft - 6 wide) and the bevel
// (at PageLeft - 5).
constexpr int PageLeft = 40;

// Mouse-option click kinds in the order their names are tried, with the names' modifier parts.
constexpr const char *KindNames[kMouseKindCount] = {"",       "Shift + ",        "Ctrl + ",
                                                    "Alt + ", "Shift + Ctrl + ", "Ctrl + Alt + "};

// Null when there is no fractal manager or no active window; UpdateTool then disables the mode
// buttons and hides the pages.
TFractalWindowHost *ActiveHost() {
    TFractalManager *manager = FractalManager();
    return manager ? manager->ActiveHost() : nullptr;
}

// Group becomes the speed button's group index; the Apply button uses 0 so it joins no group.
TAdvSpeedButton *MakeButton(TWinControl *Parent, int Group, const char *Caption, const char *Hint, int Left,
                            int Top, int Width, int Height) {
    auto *button = new TAdvSpeedButton(Parent);
    button->SetParent(Parent);
    button->SetGroupIndex(Group);
    button->SetCaption(Caption);
    button->SetHint(Hint);
    button->SetFlat(true);
    button->SetBounds(Left, Top, Width, Height);
    return button;
}

// Target receives the created button, so one table both builds the buttons and fills the form's
// fields.
struct TButtonEntry {
    TAdvSpeedButton **Target;
    const char *Caption; // shown only when the picture cannot be had
    const char *Hint;
    TToolPicture Picture;
};

// A column of buttons of one group, Step pixels apart, each clicking Click; the first one down.
void MakeButtonColumn(TWinControl *Parent, int Group, int Left, int Top, int Size, int Step,
                      const TNotifyEvent &Click, std::initializer_list<TButtonEntry> Buttons) {
    // Top advances by Step per entry: the mode column (Top 4, Step 28) puts buttons at 4, 32 and
    // 60. The list must not be empty, since the first entry's button is set down after the loop.
    for (const TButtonEntry &entry : Buttons) {
        *entry.Target = MakeButton(Parent, Group, entry.Caption, entry.Hint, Left, Top, Size, Size);
        SetToolPicture(**entry.Target, entry.Picture);
        (*entry.Target)->OnClick = Click;
        Top += Step;
    }
    (*Buttons.begin()->Target)->SetDown(true);
}

TLabel *MakeLabel(TWinControl *Parent, const char *Caption, int Left, int Top) {
    auto *label = new TLabel(Parent);
    label->SetParent(Parent);
    label->SetCaption(Caption);
    label->SetLeft(Left);
    label->SetTop(Top);
    return label;
}

TAdvPanel *MakeDisplay(TWinControl *Parent) {
    auto *display = new TAdvPanel(Parent);
    display->SetParent(Parent);
    display->SetBevelOuter(bvLowered);
    display->SetBevelWidth(2);
    display->SetCaption("");
    return display;
}

} // namespace

// Kinds are tried in order, and within each kind left before right, so the first match wins: an
// action on both Shift + Left-drag and plain Right-drag reads "Right-drag", because kind 0 is
// checked first.
std::string MouseGestureText(const TFractalConfiguration &Options, int Action) {
    for (int kind = 0; kind < kMouseKindCount; ++kind) {
        if (Options.GetMouseLeft(kind) == Action)
            return std::string(KindNames[kind]) + "Left-drag";
        if (Options.GetMouseRight(kind) == Action)
            return std::string(KindNames[kind]) + "Right-drag";
    }
    return NothingAssigned;
}

// Returns the largest size of the given aspect that fits the room. Aspect 2 in 100x80: 2 > 1.25,
// so width 100 and height lround(50) = 50. Aspect 1 in 100x80 gives 80x80. Rooms below 1 become 1,
// and a zero, negative or NaN aspect counts as 1.
SIZE FitPreviewSize(double Aspect, int RoomWidth, int RoomHeight) {
    RoomWidth = std::max(RoomWidth, 1);
    RoomHeight = std::max(RoomHeight, 1);
    if (!(Aspect > 0))
        Aspect = 1;
    if (Aspect <= static_cast<double>(RoomWidth) / RoomHeight)
        return SIZE{std::clamp(static_cast<int>(std::lround(RoomHeight * Aspect)), 1, RoomWidth), RoomHeight};
    return SIZE{RoomWidth, std::clamp(static_cast<int>(std::lround(RoomWidth / Aspect)), 1, RoomHeight)};
}

// The base size 233x102 is also the minimum; every control is built before the subscriptions and
// the restore of the saved action, and UpdateTool runs last.
TModeToolForm::TModeToolForm(TToolPanel *APanel) : TToolForm(APanel) {
    SetName(FormName);
    SetCaption("Fractal Mode");
    SetClientSize(233, 102);
    Constraints().SetMinWidth(233);
    Constraints().SetMinHeight(102);

    ButtonPanel = new TAdvPanel(this);
    ButtonPanel->SetParent(this);
    ButtonPanel->SetBevelOuter(bvNone);
    ButtonPanel->SetBounds(0, 0, PageLeft - 6, 102);
    ButtonPanel->SetCaption("");
    MakeButtonColumn(
        ButtonPanel, 1, 4, 4, 25, 28, MakeNotifyEvent<&TModeToolForm::ModeButtonClick>(this),
        {{&NormalButton, "N", "Normal Mode|", TFractalForm::ToolPicture(TFractalForm::ToolNormal)},
         {&SelectButton, "S", "Select Mode|", TFractalForm::ToolPicture(TFractalForm::ToolSelect)},
         {&SwitchButton, "W", "Switch Mode|", TFractalForm::ToolPicture(TFractalForm::ToolSwitch)}});

    Bevel = new TPanel(this);
    Bevel->SetParent(this);
    Bevel->SetBevelOuter(bvLowered);
    Bevel->SetCaption("");
    // A 2-pixel-wide lowered panel that draws the dividing line between the button column and the
    // pages.
    Bevel->SetBounds(PageLeft - 5, 3, 2, 102 - 7);

    PageControl = new TAdvPageControl(this);
    PageControl->SetParent(this);
    // Starting TabsHeight above the top and that much taller, the control clips its tabs away
    // while its page area fills the window.
    PageControl->SetBounds(PageLeft, -TabsHeight, 233 - PageLeft, 102 + TabsHeight);
    // Its tabs are out of sight: the keyboard would focus nothing a user can see.
    PageControl->SetTabStop(false);
    // UpdateTool passes the mp page value to SetActivePageIndex, so this creation order decides
    // which tab each mouse mode shows.
    NormalTab = new TTabSheet(PageControl);
    NormalTab->SetPageControl(PageControl);
    SelectTab = new TTabSheet(PageControl);
    SelectTab->SetPageControl(PageControl);
    SwitchTab = new TTabSheet(PageControl);
    SwitchTab->SetPageControl(PageControl);

    const char *names[] = {"Zoom:", "Pan:", "Rotate:", "Stretch:", "Skew:"};
    TLabel **values[] = {&ZoomValue, &PanValue, &RotateValue, &StretchValue, &SkewValue};
    // Name and value labels share rows 17 pixels apart (tops 4, 21, 38, 55, 72), with the values
    // starting at left 56.
    for (int i = 0; i < 5; ++i) {
        MakeLabel(NormalTab, names[i], 4, 4 + i * 17);
        *values[i] = MakeLabel(NormalTab, "", 56, 4 + i * 17);
    }

    // Two groups on the select tab: the actions (group 2) at left 2 and the resize or stretch
    // choice (group 3) at left 27; within a group only one button is down.
    MakeButtonColumn(SelectTab, 2, 2, 2, 23, 24, MakeNotifyEvent<&TModeToolForm::SelectActionClick>(this),
                     {{&SelectZoomInButton, "In", "Zoom In|", DrawnPicture(TToolGlyph::ZoomIn)},
                      {&SelectZoomOutButton, "Out", "Zoom Out|", DrawnPicture(TToolGlyph::ZoomOut)},
                      {&SelectCropButton, "Crop", "Crop|", DrawnPicture(TToolGlyph::Crop)}});
    MakeButtonColumn(SelectTab, 3, 27, 2, 23, 24, MakeNotifyEvent<&TModeToolForm::SelectModeClick>(this),
                     {{&SelectResizeButton, "R", "Resize fractal to match aspect ratio of selection box|",
                       DrawnPicture(TToolGlyph::Resize)},
                      {&SelectStretchButton, "St", "Stretch fractal to fit selection box|",
                       DrawnPicture(TToolGlyph::Stretch)}});
    SelectApplyButton = MakeButton(SelectTab, 0, "OK", "Apply|", 27, 50, 23, 23);
    SetToolGlyph(*SelectApplyButton, TToolGlyph::Apply);
    SelectApplyButton->OnClick = MakeNotifyEvent<&TModeToolForm::SelectApplyClick>(this);
    SelectDisplay = MakeDisplay(SelectTab);
    // Lives inside the framed display; FillSelectPage places it at (2, 2), inside the 2-pixel
    // bevel.
    FSelectSurface = new TPreviewSurface(SelectDisplay);
    FSelectSurface->SetParent(SelectDisplay);

    SwitchDisplay = MakeDisplay(SwitchTab);
    SwitchDisplay->OnPaint = MakeNotifyEvent<&TModeToolForm::SwitchDisplayPaint>(this);
    FSwitchSurface = new TPreviewSurface(SwitchDisplay);
    FSwitchSurface->SetParent(SwitchDisplay);
    // Stays hidden until the pointer is over the fractal image, so the display's OnPaint message
    // shows through.
    FSwitchSurface->Hide();

    // Runs only while the switch page is shown: FillSwitchPage enables it, and LeavePage and the
    // tick handler disable it.
    SwitchTimer = new TTimer(this);
    SwitchTimer->SetEnabled(false);
    SwitchTimer->SetInterval(250);
    SwitchTimer->SetOnTimer(MakeNotifyEvent<&TModeToolForm::SwitchTimerTick>(this));

    // Only interaction events at first; FillSelectPage widens the set while the select page shows,
    // and LeavePage narrows it again.
    if (TFractalManager *manager = FractalManager())
        manager->Subscribe(FractalEventSet({fekInteraction}),
                           MakeNotifyEvent<&TModeToolForm::ManagerChanged>(this));
    if (TConfigManager *config = ConfigManager()) {
        config->AddHandler(MakeNotifyEvent<&TModeToolForm::ConfigChanged>(this));
        // Zoom in needs nothing here, since MakeButtonColumn already set the first action button
        // down.
        const int action = config->ReadFormInteger(FormName, "SelectAction", saZoomIn);
        if (action == saZoomOut)
            SelectZoomOutButton->SetDown(true);
        else if (action == saCrop)
            SelectCropButton->SetDown(true);
    }
    ApplyFont();
    UpdateTool();
}

// The action is saved while its buttons still exist; LeavePage drops the update manager and the
// switch preview before unsubscribing.
TModeToolForm::~TModeToolForm() {
    if (TConfigManager *config = ConfigManager()) {
        config->WriteFormInteger(FormName, "SelectAction", GetSelectAction());
        config->RemoveHandler(MakeNotifyEvent<&TModeToolForm::ConfigChanged>(this));
    }
    LeavePage();
    if (TFractalManager *manager = FractalManager())
        manager->Unsubscribe(MakeNotifyEvent<&TModeToolForm::ManagerChanged>(this));
}

// The action is read from whichever button is down, and defaults to zoom in.
int TModeToolForm::GetSelectAction() const {
    if (SelectZoomOutButton->Down())
        return saZoomOut;
    if (SelectCropButton->Down())
        return saCrop;
    return saZoomIn;
}

void TModeToolForm::ApplyFont() {
    ApplyInterfaceFont(Font());
}

// The font, the mouse options and the switch options may all have changed, so the page is filled
// again.
void TModeToolForm::ConfigChanged(TObject *Sender) {
    ApplyFont();
    UpdateTool();
}

void TModeToolForm::ManagerChanged(TObject *Sender) {
    // A notification handler is a border: nothing may unwind into the manager's other subscribers.
    try {
        UpdateTool();
    } catch (const Exception &) {
        // Leaving the page drops any half-built preview state, so the next notification starts
        // that page afresh.
        LeavePage();
    }
}

void TModeToolForm::Resize() {
    TToolForm::Resize();
    // Sizes set while the form is being built come before its controls.
    if (!SwitchTimer)
        return;
    const int width = ClientWidth(), height = ClientHeight();
    // Unlike the constructor's raw numbers, these offsets follow the screen font, so the layout
    // scales with it.
    const int left = ScaleForScreenFont(PageLeft), tabs = ScaleForScreenFont(TabsHeight);
    ButtonPanel->SetHeight(height);
    Bevel->SetBounds(left - ScaleForScreenFont(5), Bevel->Top(), Bevel->Width(),
                     height - ScaleForScreenFont(7));
    PageControl->SetBounds(left, -tabs, width - left, height + tabs);
    // Refills the page so the preview sizes follow the new room.
    UpdateTool();
}

// --- Update ------------------------------------------------------------------------------------

void TModeToolForm::UpdateTool() {
    // Mode buttons and pages are usable only while a fractal window is active.
    TFractalWindowHost *host = ActiveHost();
    for (TAdvSpeedButton *button : {NormalButton, SelectButton, SwitchButton})
        button->SetEnabled(host != nullptr);
    PageControl->SetVisible(host != nullptr);
    if (!host) {
        SetCaption("Fractal Mode");
        LeavePage();
        return;
    }
    SetCaption("Fractal Mode - " + host->HostFractal()->GetTitle());
    const int mode = GetMouseMode();
    // Any mouse mode other than select or switch shows the normal page.
    const int page = mode == mmoSelect ? mpSelect : mode == mmoSwitch ? mpSwitch : mpNormal;
    // The previews belong to one window's fractal: another window shows its page afresh.
    if (page != FShownPage || host != FPageHost) {
        LeavePage();
        FShownPage = page;
        FPageHost = host;
        PageControl->SetActivePageIndex(page);
    }
    // The shown page is filled on every call, not just on a change, so its sizes and settings stay
    // current.
    switch (page) {
    case mpSelect:
        FillSelectPage(*host);
        break;
    case mpSwitch:
        FillSwitchPage(*host);
        break;
    default:
        FillNormalPage();
        break;
    }
}

// With no page shown, only FShownPage and FPageHost are reset, so it may be called repeatedly.
void TModeToolForm::LeavePage() {
    if (FShownPage == mpSelect) {
        // The manager stops before the bitmap it draws into goes.
        FSelectManager.reset();
        FSelectSurface->Bitmap = nullptr;
        FSelectBitmap.reset();
        FSelectRects.reset();
        FSelectSize = SIZE{0, 0};
        // Returns to interaction events only, which FillSelectPage widened.
        if (TFractalManager *manager = FractalManager())
            manager->ChangeEvents(MakeNotifyEvent<&TModeToolForm::ManagerChanged>(this),
                                  FractalEventSet({fekInteraction}));
    } else if (FShownPage == mpSwitch) {
        SwitchTimer->SetEnabled(false);
        FSwitchMessage.clear();
        FSwitchSurface->Bitmap = nullptr;
        FSwitchSurface->Hide();
        // The preview's bitmap is detached from the surface's window before the preview is
        // destroyed.
        if (FSwitchPreview)
            FSwitchPreview->GetBitmap().SetWindow(nullptr);
        FSwitchPreview.reset();
        FSwitchErrors = false;
        FSwitchPointValid = false;
        FSwitchSize = SIZE{0, 0};
    }
    FShownPage = -1;
    FPageHost = nullptr;
}

// Adds 4 pixels for the 2-pixel bevel on each side and centres the result: a 160x120 size on a
// 180x130 page gives 164x124 at (8, 3); a size larger than the page is pinned to 0.
void TModeToolForm::CenterDisplay(TAdvPanel &Display, TTabSheet &Page, SIZE Size) {
    const int width = Size.cx + 4, height = Size.cy + 4;
    const int left = std::max(0, (Page.ClientWidth() - width) / 2);
    const int top = std::max(0, (Page.ClientHeight() - height) / 2);
    Display.SetBounds(left, top, width, height);
}

// --- Normal page -------------------------------------------------------------------------------

void TModeToolForm::FillNormalPage() {
    // Without a configuration manager the value labels keep their previous text.
    NormalButton->SetDown(true);
    TConfigManager *config = ConfigManager();
    if (!config)
        return;
    const TFractalConfiguration &options = *config->Fractal;
    ZoomValue->SetCaption(MouseGestureText(options, 3));
    PanValue->SetCaption(MouseGestureText(options, 2));
    RotateValue->SetCaption(MouseGestureText(options, 4));
    StretchValue->SetCaption(MouseGestureText(options, 5));
    SkewValue->SetCaption(MouseGestureText(options, 6));
}

// --- Select page -------------------------------------------------------------------------------

void TModeToolForm::FillSelectPage(TFractalWindowHost &Host) {
    SelectButton->SetDown(true);
    TSelectArea *box = SelectArea();
    TInteractiveFractal &fractal = *Host.HostFractal();
    // Fractal and progress events are added while the select page shows, so its preview follows
    // changes and rendering of the fractal.
    if (TFractalManager *manager = FractalManager())
        manager->ChangeEvents(MakeNotifyEvent<&TModeToolForm::ManagerChanged>(this),
                              FractalEventSet({fekInteraction, fekFractal, fekProgress}));
    const int action = GetSelectAction();
    const bool crop = action == saCrop;
    const bool stretchMode = box && box->GetStretch();
    // In crop mode the resize and stretch buttons are disabled and keep whatever state they had.
    SelectResizeButton->SetEnabled(!crop);
    SelectStretchButton->SetEnabled(!crop);
    if (!crop)
        (stretchMode ? SelectStretchButton : SelectResizeButton)->SetDown(true);

    // Built once per stay on the page, the rects and bitmap before the manager that is given
    // pointers to them; LeavePage destroys the manager first.
    if (!FSelectManager) {
        FSelectRects = std::make_unique<TUpdateRectList>();
        FSelectBitmap = std::make_unique<TDirectBitmap>();
        FSelectManager =
            TUpdateManager::Create(FSelectRects.get(), FSelectBitmap.get(), &fractal.GetLayers());
        FSelectSurface->Bitmap = FSelectBitmap.get();
        FSelectBitmap->SetWindow(FSelectSurface->Handle());
    }

    // Stretch mode without crop uses 1, otherwise the box's stretch value, inverted for zoom out,
    // and then scaled by the fractal's width over its height (floored at 1). For an 800x600
    // fractal with value 1 this gives 1.333.
    double aspect = stretchMode && !crop ? 1.0 : (box ? box->GetStretchValue() : 1.0);
    if (action == saZoomOut)
        aspect = 1 / aspect;
    const int width = fractal.GetWidth(), height = std::max(fractal.GetHeight(), 1);
    aspect = width * aspect / height;
    // The room is the tab less the two button columns (55) across and a 6-pixel margin down.
    FSelectSize = FitPreviewSize(aspect, SelectTab->ClientWidth() - ScaleForScreenFont(55),
                                 SelectTab->ClientHeight() - ScaleForScreenFont(6));
    FSelectManager->SetSize(FSelectSize.cx, FSelectSize.cy);
    // The box's corners shape the preview only when the box belongs to this window; for zoom out
    // they are inverted.
    if (box && box->GetWindow() == &Host) {
        std::unique_ptr<TAnimatedCorners> corners = box->GetCorners(true);
        if (action == saZoomOut)
            corners->Invert();
        FSelectManager->View().Assign(*corners);
    }
    FSelectManager->SetForceTransform(crop);
    FSelectManager->InvalidateAll();

    // The room left of the action buttons, centred there.
    const int buttons = ScaleForScreenFont(55);
    // The display is centred in the room right of the buttons rather than in the whole tab, so
    // CenterDisplay does not fit here.
    const int roomWidth = SelectTab->ClientWidth() - buttons;
    SelectDisplay->SetBounds(
        buttons + std::max(0, (roomWidth - static_cast<int>(FSelectSize.cx) - 4) / 2),
        std::max(0, (SelectTab->ClientHeight() - static_cast<int>(FSelectSize.cy) - 4) / 2),
        FSelectSize.cx + 4, FSelectSize.cy + 4);
    FSelectSurface->SetBounds(2, 2, FSelectSize.cx, FSelectSize.cy);
}

void TModeToolForm::SelectActionClick(TObject *Sender) {
    UpdateTool();
}

// The stretch choice is stored in the selection box, so it holds for the box itself and not just
// for this preview.
void TModeToolForm::SelectModeClick(TObject *Sender) {
    if (TSelectArea *box = SelectArea())
        box->SetStretch(Sender == SelectStretchButton);
    UpdateTool();
}

// The active window carries out the selected action on its own selection box.
void TModeToolForm::SelectApplyClick(TObject *Sender) {
    TFractalWindowHost *host = ActiveHost();
    if (!host)
        return;
    switch (GetSelectAction()) {
    case saZoomOut:
        host->HostSelectZoomOut();
        break;
    case saCrop:
        host->HostSelectCrop();
        break;
    default:
        host->HostSelectZoomIn();
        break;
    }
}

// --- Switch page -------------------------------------------------------------------------------

void TModeToolForm::MakeSwitchPreview(TFractalWindowHost &Host) {
    // Builds a fractal whose first layer takes the switch formula of the active layer's formula
    // file. A formula source that fails is recorded as errors and does not throw. Depending on the
    // switch options, the active layer's colorings and gradient are copied. BeginUpdate and
    // EndUpdate, and the wait cursor, stay paired on every path, and FSwitchPreview is set only on
    // success. With no active layer nothing is built and the preview stays empty.
    TLayer *active = Host.HostFractal()->GetActiveLayer();
    if (!active)
        return;
    const TFractalConfiguration *options = ConfigManager() ? ConfigManager()->Fractal.get() : nullptr;
    const int switchOptions = options ? options->SwitchOptions : 0;
    BeginWaitCursor();
    try {
        auto preview = std::make_unique<TFractal>();
        TLayer &layer = preview->GetLayers().Items(0);
        TFormula &formula = layer.GetFormula();
        bool errors = false;
        layer.BeginUpdate();
        try {
            try {
                formula.SetSource(active->GetFormula().GetFileName(), active->GetFormula().GetSwitchType());
            } catch (const Exception &) {
                // A switch formula that cannot be found shows as one with errors.
                errors = true;
            }
            if (switchOptions & soOriginalColoring) {
                layer.GetOutsideColoring().CopyFrom(active->GetOutsideColoring());
                layer.GetInsideColoring().CopyFrom(active->GetInsideColoring());
            }
            if (switchOptions & soOriginalGradient)
                layer.GetGradient().CopyFrom(active->GetGradient());
            // Errors accumulate, so a formula that failed to load stays flagged even if nothing
            // else reports one.
            errors = errors || formula.GetHasError() || layer.GetOutsideColoring().GetHasError() ||
                     layer.GetInsideColoring().GetHasError();
            layer.ResetLocation();
        } catch (...) {
            layer.EndUpdate();
            throw;
        }
        layer.EndUpdate();
        FSwitchErrors = errors;
        FSwitchPreview = std::move(preview);
    } catch (...) {
        EndWaitCursor();
        throw;
    }
    EndWaitCursor();
    // The errors message is set after construction and painted by SwitchDisplayPaint.
    FSwitchMessage = FSwitchErrors ? ContainsErrors : "";
    SwitchDisplay->Invalidate();
}

// The preview is built once per stay on the page, and the timer then keeps it following the
// pointer.
void TModeToolForm::FillSwitchPage(TFractalWindowHost &Host) {
    SwitchButton->SetDown(true);
    if (!FSwitchPreview)
        MakeSwitchPreview(Host);
    UpdateSwitchPreview();
    SwitchTimer->SetEnabled(true);
}

// The preview's aspect comes from the configured default size unless the original-size option is
// set, in which case it comes from the fractal's own size. It is 4:3 when that height is 0.
// Default 640x480 gives 1.333.
void TModeToolForm::UpdateSwitchPreview() {
    TFractalWindowHost *host = ActiveHost();
    if (!host || !FSwitchPreview)
        return;
    TInteractiveFractal &fractal = *host->HostFractal();
    const TFractalConfiguration *options = ConfigManager() ? ConfigManager()->Fractal.get() : nullptr;
    double aspect = 4.0 / 3;
    if (options && !(options->SwitchOptions & soOriginalSize))
        aspect = static_cast<double>(options->DefaultWidth) / std::max(options->DefaultHeight, 1);
    else if (fractal.GetHeight() > 0)
        aspect = static_cast<double>(fractal.GetWidth()) / fractal.GetHeight();
    const SIZE size = FitPreviewSize(aspect, SwitchTab->ClientWidth() - ScaleForScreenFont(8),
                                     SwitchTab->ClientHeight() - ScaleForScreenFont(6));
    // The image is resized only on a real change, and the point is invalidated so the next pointer
    // position renders again.
    if (size.cx != FSwitchSize.cx || size.cy != FSwitchSize.cy) {
        FSwitchSize = size;
        FSwitchPreview->SetImageSize(size.cx, size.cy);
        FSwitchPointValid = false;
    }
    CenterDisplay(*SwitchDisplay, *SwitchTab, FSwitchSize);
    FSwitchSurface->SetBounds(2, 2, FSwitchSize.cx, FSwitchSize.cy);
    // A preview with errors is never rendered; only its message shows.
    if (FSwitchErrors)
        return;

    TWinControl *display = host->HostDisplay();
    // The pointer is converted to the host display's client coordinates and compared with the
    // fractal's pixel size.
    const TPoint pointer = display->ScreenToClient(Mouse.CursorPos());
    const bool inside =
        pointer.X >= 0 && pointer.Y >= 0 && pointer.X < fractal.GetWidth() && pointer.Y < fractal.GetHeight();
    if (!inside) {
        // Off the image: the preview shows nothing.
        FSwitchPreview->GetBitmap().SetWindow(nullptr);
        FSwitchSurface->Bitmap = nullptr;
        FSwitchSurface->Hide();
        FSwitchPointValid = false;
        SwitchDisplay->Invalidate();
        return;
    }
    // With the timer ticking every 250 ms, a resting pointer would otherwise render the same point
    // over and over.
    if (FSwitchPointValid && FSwitchPoint.x == pointer.X && FSwitchPoint.y == pointer.Y)
        return;
    FSwitchPoint = POINT{pointer.X, pointer.Y};
    FSwitchPointValid = true;
    TLayer *active = fractal.GetActiveLayer();
    if (!active)
        return;
    TComplexValue c;
    // The pixel is mapped through the active layer's mapping to the complex value passed to
    // ApplySwitch.
    active->GetMapping().PointToLocation(c, pointer.X, pointer.Y);
    // The surface is shown and the bitmap attached to its window before the switch is applied.
    FSwitchSurface->Bitmap = &FSwitchPreview->GetBitmap();
    FSwitchSurface->Show();
    FSwitchPreview->GetBitmap().SetWindow(FSwitchSurface->Handle());
    FSwitchPreview->GetLayers().Items(0).GetFormula().ApplySwitch(active->GetFormula(), c, true);
}

// A tick after the page was left stops the timer; an exception stops it too, until FillSwitchPage
// enables it again.
void TModeToolForm::SwitchTimerTick(TObject *Sender) {
    if (FShownPage != mpSwitch) {
        SwitchTimer->SetEnabled(false);
        return;
    }
    try {
        UpdateSwitchPreview();
    } catch (const Exception &) {
        SwitchTimer->SetEnabled(false);
    }
}

// Draws with a transparent brush, so the message lies over the panel's background; it draws
// nothing while the message is empty.
void TModeToolForm::SwitchDisplayPaint(TObject *Sender) {
    if (FSwitchMessage.empty())
        return;
    TCanvas &canvas = SwitchDisplay->Canvas();
    RECT client = SwitchDisplay->ClientRect();
    canvas.Brush().SetStyle(bsClear);
    canvas.TextRect(client, FSwitchMessage, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_WORDBREAK);
}

// --- Mode buttons ------------------------------------------------------------------------------

void TModeToolForm::ModeButtonClick(TObject *Sender) {
    // The mode is set on the host, and UpdateTool then shows the matching page.
    TFractalWindowHost *host = ActiveHost();
    if (!host)
        return;
    if (Sender == SelectButton)
        host->HostSetMouseMode(mmoSelect);
    else if (Sender == SwitchButton)
        host->HostSetMouseMode(mmoSwitch);
    else
        host->HostSetMouseMode(mmoNormal);
    UpdateTool();
}
