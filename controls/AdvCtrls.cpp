// The program's own control set.
#include "AdvCtrls.h"

#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>

#include "ShellDrops.h"

// =============================================================================================
// Colour and drawing routines

namespace {

// Takes the low byte of a COLORREF, which holds red; Green and Blue below take the second and
// third bytes.
int Red(COLORREF C) {
    return C & 0xFF;
}
int Green(COLORREF C) {
    return (C >> 8) & 0xFF;
}
int Blue(COLORREF C) {
    return (C >> 16) & 0xFF;
}

} // namespace

// Alpha is the weight of C1 out of 255, and C2 gets the rest: 255 gives C1, 0 gives C2. For
// example, Alpha 128 on red channels 255 and 0 gives (255*128 + 0*127)/255 = 128. The integer
// division rounds down.
TColor BlendColor(TColor C1, TColor C2, int Alpha) {
    COLORREF a = ColorToRGB(C1), b = ColorToRGB(C2);
    auto mix = [Alpha](int x, int y) { return (x * Alpha + y * (255 - Alpha)) / 255; };
    return static_cast<TColor>(RGB(mix(Red(a), Red(b)), mix(Green(a), Green(b)), mix(Blue(a), Blue(b))));
}

// W is the weight of C2 out of 128: 0 gives C1 and 128 gives C2. For example, W 64 on channels 0
// and 200 gives (0*64 + 200*64)/128 = 100. CreateDisabledGlyph passes 0 to 127, so its result
// never quite reaches C2.
TColor BlendColor128(TColor C1, TColor C2, int W) {
    COLORREF a = ColorToRGB(C1), b = ColorToRGB(C2);
    auto mix = [W](int x, int y) { return (x * (128 - W) + y * W) / 128; };
    return static_cast<TColor>(RGB(mix(Red(a), Red(b)), mix(Green(a), Green(b)), mix(Blue(a), Blue(b))));
}

// Builds an 8x8 checkerboard: pixels where x+y is even get Color1 and the others get Color2. The
// caller owns the bitmap, and both callers here take it off the brush again before the pointer
// goes out of scope.
std::unique_ptr<TBitmap> CreatePatternBitmap(TColor Color1, TColor Color2) {
    auto bitmap = std::make_unique<TBitmap>(8, 8, pf24bit);
    HDC dc = bitmap->Canvas().Handle();
    COLORREF first = ColorToRGB(Color1), second = ColorToRGB(Color2);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            SetPixelV(dc, x, y, (x + y) % 2 ? second : first);
    return bitmap;
}

// Draws a frame Width pixels thick just inside R, as four strips laid round the rectangle like a
// pinwheel. Each strip covers exactly one corner, so no pixel is drawn twice. With PATINVERT a
// double pass would flip a pixel back to its old colour.
void DrawPatternFrame(TCanvas &Canvas, const RECT &R, int Width, bool Invert) {
    std::unique_ptr<TBitmap> pattern;
    // The caller's brush is copied here and put back at the end, so the pattern bitmap or black
    // colour set below does not leak out.
    TBrush saved;
    saved.Assign(Canvas.Brush());
    if (Invert) {
        pattern = CreatePatternBitmap(clBlack, clWhite);
        Canvas.Brush().SetBitmap(pattern.get());
    } else {
        Canvas.Brush().SetBitmap(nullptr);
        Canvas.Brush().SetColor(clBlack);
    }
    // PATINVERT XORs the black and white checker with what is already there, so drawing the same
    // frame twice removes it; PATCOPY paints solid black.
    DWORD rop = Invert ? PATINVERT : PATCOPY;
    int width = R.right - R.left, height = R.bottom - R.top;
    Canvas.PatBlt(Bounds(R.left + Width, R.top, width - Width, Width), rop);
    Canvas.PatBlt(Bounds(R.right - Width, R.top + Width, Width, height - Width), rop);
    Canvas.PatBlt(Bounds(R.left, R.bottom - Width, width - Width, Width), rop);
    Canvas.PatBlt(Bounds(R.left, R.top, Width, height - Width), rop);
    Canvas.Brush().Assign(saved);
}

// Checkered fills with a clBtnFace/clBtnHighlight checker and ignores Color; otherwise the fill is
// solid Color. The brush's bitmap is cleared afterwards, before the checker bitmap is destroyed at
// scope end.
void FillButtonFace(TCanvas &Canvas, const RECT &Rect, bool Checkered, TColor Color) {
    std::unique_ptr<TBitmap> checker;
    if (Checkered) {
        checker = CreatePatternBitmap(clBtnFace, clBtnHighlight);
        Canvas.Brush().SetBitmap(checker.get());
    } else {
        Canvas.Brush().SetColor(Color);
    }
    Canvas.FillRect(Rect);
    Canvas.Brush().SetBitmap(nullptr);
}

// Returns a greyed copy of the same size; an empty glyph yields a blank bitmap of that size. The
// colour of the bottom-left pixel counts as transparent and becomes button face. Every other pixel
// is mapped by its average brightness: below 128 it blends from shadow toward face, and from 128
// up it blends from face toward highlight. For example, grey 64 lands halfway between shadow and
// face, and grey 255 gives weight 127, nearly pure highlight.
std::unique_ptr<TBitmap> CreateDisabledGlyph(TBitmap &Glyph) {
    int width = Glyph.Width(), height = Glyph.Height();
    auto result = std::make_unique<TBitmap>(width, height, pf24bit);
    if (Glyph.Empty())
        return result;
    HDC source = Glyph.Canvas().Handle();
    COLORREF transparent = GetPixel(source, 0, height - 1);
    // System colours are turned into plain RGB values once, before the per-pixel blending.
    TColor shadow = static_cast<TColor>(ColorToRGB(clBtnShadow));
    TColor face = static_cast<TColor>(ColorToRGB(clBtnFace));
    TColor highlight = static_cast<TColor>(ColorToRGB(clBtnHighlight));
    // All source pixels are read first, indexed y*width+x. The cast to size_t keeps the
    // width*height product out of int arithmetic.
    std::vector<COLORREF> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y) * width + x] = GetPixel(source, x, y);
    HDC dest = result->Canvas().Handle();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            COLORREF pixel = pixels[static_cast<size_t>(y) * width + x];
            TColor out = face;
            if (pixel != transparent) {
                int grey = (Red(pixel) + Green(pixel) + Blue(pixel)) / 3;
                out = grey < 128 ? BlendColor128(shadow, face, grey)
                                 : BlendColor128(face, highlight, grey - 128);
            }
            SetPixelV(dest, x, y, ColorToRGB(out));
        }
    }
    return result;
}

// =============================================================================================
// Clipboard hooks and shared timers

namespace {
// Set as a pair by SetClipboardHooks and cleared by FinalizeAdvCtrls.
TClipboardCopyHook CopyHook;
TClipboardPasteHook PasteHook;

// The hot-tracking and menu-delay timers of the speed buttons and the buttons they serve.
TTimer *HotTimer = nullptr;
// HotOwner and MenuOwner name the button whose handler each timer currently runs, and are null
// when the timer is free. Only the owner may stop its timer.
TAdvSpeedButton *HotOwner = nullptr;
TTimer *MenuTimer = nullptr;
TAdvSpeedButton *MenuOwner = nullptr;

// Creates the timer on first use, disabled and with no owning component, and stores it in the
// global passed by reference. Only FinalizeAdvCtrls frees it.
TTimer &SharedTimer(TTimer *&Timer) {
    if (!Timer) {
        Timer = new TTimer(nullptr);
        Timer->SetEnabled(false);
    }
    return *Timer;
}

// Disables the timer and clears its handler, so it no longer calls into the button. The timer
// object is kept for reuse, and the owner slot is emptied.
void StopTimer(TTimer *Timer, TAdvSpeedButton *&Owner) {
    if (Timer) {
        Timer->SetEnabled(false);
        Timer->SetOnTimer(nullptr);
    }
    Owner = nullptr;
}
} // namespace

void SetClipboardHooks(TClipboardCopyHook ACopyHook, TClipboardPasteHook APasteHook) {
    CopyHook = ACopyHook;
    PasteHook = APasteHook;
}

// Kind is passed on unchanged; the rich edit and the combo box call this with ckPlainText after
// the control's own copy or cut has run.
void NotifyClipboardCopy(uint8_t Kind) {
    CopyHook(Kind);
}

// With no paste hook, CanPaste keeps whatever value the caller put in it.
void QueryClipboardPaste(uint8_t Kind, bool &CanPaste) {
    if (PasteHook.Assigned())
        PasteHook(Kind, CanPaste);
}

void FreeInputTimer();
void FreeAdvEditMenu();

// Tears down the shared state of this unit: the input timer, the edit menu and both speed-button
// timers, then forgets the timer owners and both clipboard hooks.
void FinalizeAdvCtrls() {
    FreeInputTimer();
    FreeAdvEditMenu();
    FreeAndNil(HotTimer);
    FreeAndNil(MenuTimer);
    HotOwner = MenuOwner = nullptr;
    CopyHook = nullptr;
    PasteHook = nullptr;
}

// =============================================================================================
// Help routing

namespace {
// Fires an OnHelp event with the position of a WM_HELP message.
void FireHelp(THelpPosEvent &Event, TObject *Sender, LPARAM LParam) {
    // A null LParam fires no event.
    auto *info = reinterpret_cast<HELPINFO *>(LParam);
    if (info)
        Event(Sender, info->MousePos.x, info->MousePos.y);
}
} // namespace

// Converts the help point to the container's client coordinates and asks the first visible
// non-windowed child under it for help. A nonzero reply is taken as a help context and shown as a
// context popup, and the message is marked handled with Result 1. Only the first child hit is
// asked: a zero reply ends the search with false. Windowed children are skipped.
bool RouteHelpToGraphicChild(TWinControl &Container, TMessage &Message) {
    auto *info = reinterpret_cast<HELPINFO *>(Message.LParam);
    if (!info)
        return false;
    TPoint pos = Container.ScreenToClient({info->MousePos.x, info->MousePos.y});
    for (int i = 0; i < Container.ControlCount(); ++i) {
        TControl *child = Container.Controls(i);
        if (dynamic_cast<TWinControl *>(child) || !child->Visible())
            continue;
        if (!PtInRect(child->BoundsRect(), pos))
            continue;
        // The original LParam is forwarded, so the child reads the same HELPINFO. The help-aware
        // controls in this unit answer WM_HELP with their FHelpContext.
        LRESULT context = child->Perform(WM_HELP, 0, Message.LParam);
        if (context != 0) {
            if (Application)
                Application->HelpCommand(HELP_CONTEXTPOPUP, context);
            Message.Result = 1;
            return true;
        }
        return false;
    }
    return false;
}

// =============================================================================================
// TAdvControl, TAdvScrollControl

void TAdvControl::CreateParams(TCreateParams &Params) {
    TCustomControl::CreateParams(Params);
    // Without CS_HREDRAW and CS_VREDRAW, a resize no longer repaints the whole window, only the
    // area that is newly exposed.
    Params.ClassStyle &= ~(CS_HREDRAW | CS_VREDRAW);
}

TAdvScrollControl::TAdvScrollControl(TComponent *AOwner)
    : TScrollingWinControl(AOwner), FCanvas(std::make_unique<TControlCanvas>()) {
    // The canvas is bound to this control; PaintWindow hands it the DC of each paint.
    FCanvas->SetControl(this);
}

TAdvScrollControl::~TAdvScrollControl() {
    // Releases any DC the canvas still holds before the canvas itself is destroyed.
    FCanvas->FreeHandle();
}

void TAdvScrollControl::CreateParams(TCreateParams &Params) {
    TScrollingWinControl::CreateParams(Params);
    Params.ClassStyle &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TAdvScrollControl::PaintWindow(HDC DC) {
    // Any handle the canvas already holds is dropped first, so Paint draws on the DC passed in.
    FCanvas->FreeHandle();
    TCanvasDCScope scope(*FCanvas, DC);
    Paint();
}

// =============================================================================================
// TAdvCustomColorBox

TAdvCustomColorBox::TAdvCustomColorBox(TComponent *AOwner) : TGraphicControl(AOwner) {
    // csOpaque tells the framework that Paint covers the whole box, so nothing below needs erasing
    // first.
    FControlStyle |= csOpaque;
    FColor = clBlack;
    FParentColor = false;
    FWidth = 33;
    FHeight = 33;
}

void TAdvCustomColorBox::SetBorderStyle(TBorderStyle Value) {
    if (Value != FBorderStyle) {
        FBorderStyle = Value;
        Invalidate();
    }
}

// Zero and negative sizes are rejected; with a size of 0, the tile loops in Paint would never end.
void TAdvCustomColorBox::SetCheckerSize(int Value) {
    if (Value != FCheckerSize && Value > 0) {
        FCheckerSize = Value;
        Invalidate();
    }
}

void TAdvCustomColorBox::SetDualView(bool Value) {
    if (Value != FDualView) {
        FDualView = Value;
        Invalidate();
    }
}

void TAdvCustomColorBox::SetOpacity(int Value) {
    // Values outside 0..255 are pinned, so 300 is stored as 255 and -5 as 0.
    Value = std::clamp(Value, 0, 255);
    if (Value != FOpacity) {
        FOpacity = Value;
        Invalidate();
    }
}

// Draws the border first, then either a plain face when disabled or the colour. In dual view the
// left half is solid FColor and the right half is a checker of FColor blended by FOpacity.
void TAdvCustomColorBox::Paint() {
    TCanvas &canvas = Canvas();
    int w = FWidth, h = FHeight;
    RECT inner;
    // The single border is a sunken two-pixel bevel: shadow then highlight on the outer ring, dark
    // shadow then light on the inner ring. The interior then starts 2 pixels in.
    if (FBorderStyle == bsSingle) {
        canvas.Pen().SetColor(clBtnShadow);
        canvas.MoveTo(0, h - 2);
        canvas.LineTo(0, 0);
        canvas.LineTo(w - 1, 0);
        canvas.Pen().SetColor(clBtnHighlight);
        canvas.LineTo(w - 1, h - 1);
        // LineTo leaves out its end point, so ending at -1 still draws the pixel in column 0.
        canvas.LineTo(-1, h - 1);
        canvas.Pen().SetColor(cl3DDkShadow);
        canvas.MoveTo(1, h - 3);
        canvas.LineTo(1, 1);
        canvas.LineTo(w - 2, 1);
        canvas.Pen().SetColor(cl3DLight);
        canvas.LineTo(w - 2, h - 2);
        canvas.LineTo(0, h - 2);
        inner = Rect(2, 2, w - 2, h - 2);
    } else {
        canvas.Brush().SetColor(clBlack);
        canvas.FrameRect(Rect(0, 0, w, h));
        inner = Rect(1, 1, w - 1, h - 1);
    }
    // A box too small for any interior, such as 4 pixels wide with a single border, shows only its
    // border.
    if (inner.right <= inner.left || inner.bottom <= inner.top)
        return;
    if (!FEnabled) {
        canvas.Brush().SetColor(clBtnFace);
        canvas.FillRect(inner);
        return;
    }
    RECT checker = inner;
    if (FDualView) {
        canvas.Brush().SetColor(FColor);
        // The solid half runs from the inner left edge to w/2, and the checker starts at w/2. For
        // w = 33 with a single border, the solid half is columns 2..15 and the checker is 16..30.
        canvas.FillRect(Rect(inner.left, inner.top, w / 2, inner.bottom));
        checker.left = w / 2;
    }
    int width = checker.right - checker.left, height = checker.bottom - checker.top;
    if (width <= 0 || height <= 0)
        return;
    // FOpacity is the weight of FColor: at 255 both tiles equal FColor and no pattern shows; at 0
    // the tiles are plain white and silver.
    TColor light = BlendColor(FColor, clWhite, FOpacity);
    TColor dark = BlendColor(FColor, clSilver, FOpacity);
    // Drawn off-screen and copied in one step, so that the box never flickers.
    TBitmap image(width, height, pf24bit);
    TCanvas &target = image.Canvas();
    // Tiles start at the checker's own origin, and tiles with (i+j) odd are dark. The last row and
    // column may run past the bitmap's edge and are clipped there.
    for (int j = 0; j * FCheckerSize < height; ++j)
        for (int i = 0; i * FCheckerSize < width; ++i) {
            target.Brush().SetColor((i + j) % 2 ? dark : light);
            target.FillRect(Bounds(i * FCheckerSize, j * FCheckerSize, FCheckerSize, FCheckerSize));
        }
    BitBlt(canvas.Handle(), checker.left, checker.top, width, height, target.Handle(), 0, 0, SRCCOPY);
}

void TAdvCustomColorBox::WndProc(TMessage &Message) {
    if (Message.Msg == WM_HELP) {
        FireHelp(OnHelp, this, Message.LParam);
        // The reply is the help context, which RouteHelpToGraphicChild uses to pick the popup
        // topic.
        Message.Result = FHelpContext;
        return;
    }
    TGraphicControl::WndProc(Message);
}

// =============================================================================================
// TAdvSpeedButton

TAdvSpeedButton::TAdvSpeedButton(TComponent *AOwner) : TSpeedButton(AOwner) {
    // The default is a flat 24x24 button.
    FWidth = 24;
    FHeight = 24;
    FFlat = true;
}

TAdvSpeedButton::~TAdvSpeedButton() {
    // Leaving the hot state releases the hot timer if this button holds it. The menu timer is
    // stopped only when this button owns it, so another button's pending menu is untouched.
    SetHot(false);
    if (MenuOwner == this)
        StopTimer(MenuTimer, MenuOwner);
    if (FMenu)
        FMenu->RemoveFreeNotification(this);
}

void TAdvSpeedButton::SetMenu(TPopupMenu *Value) {
    SetComponentReference(this, FMenu, Value);
    // Repainted because Paint draws a corner mark when both a menu and OnClick are set.
    Invalidate();
}

void TAdvSpeedButton::Notification(TComponent *AComponent, TOperation Operation) {
    TSpeedButton::Notification(AComponent, Operation);
    // Forgets a menu that is destroyed elsewhere, so DropDown and Paint never reach it.
    if (Operation == opRemove && AComponent == FMenu)
        FMenu = nullptr;
}

// Reports false whenever the button, or its direct parent, is hidden or disabled, or the parent
// has no window. The next hot-timer tick then ends the hot state.
bool TAdvSpeedButton::PointerInside() {
    if (!FParent || !FParent->HandleAllocated() || !FVisible || !FEnabled || !FParent->Visible() ||
        !FParent->Enabled())
        return false;
    TPoint pos = ScreenToClient(Mouse.CursorPos());
    return PtInRect(ClientRect(), pos);
}

// Hot tracking is polled: while hot, the shared 200 ms timer checks the pointer, since WndProc
// ignores CM_MOUSEENTER and CM_MOUSELEAVE. Every path that changes the state repaints.
void TAdvSpeedButton::SetHot(bool Value) {
    if (Value == FHot) {
        return;
    }
    if (Value) {
        // The timer serves one button: the one it served before leaves its hot state first.
        if (HotOwner && HotOwner != this)
            HotOwner->HotTimerTick(HotTimer);
        FHot = true;
        TTimer &timer = SharedTimer(HotTimer);
        // Disabled before the interval and handler change, so the new owner gets a full 200 ms
        // before its first tick.
        timer.SetEnabled(false);
        timer.SetInterval(200);
        timer.SetOnTimer(MakeNotifyEvent<&TAdvSpeedButton::HotTimerTick>(this));
        HotOwner = this;
        timer.SetEnabled(true);
    } else {
        FHot = false;
        // Only the owner stops the timer; a button that was not the owner leaves another button's
        // timer running.
        if (HotOwner == this)
            StopTimer(HotTimer, HotOwner);
    }
    Invalidate();
}

void TAdvSpeedButton::HotTimerTick(TObject *) {
    if (!PointerInside())
        SetHot(false);
}

void TAdvSpeedButton::MouseMove(TShiftState Shift, int X, int Y) {
    TSpeedButton::MouseMove(Shift, X, Y);
    // Runs on every move; SetHot returns at once when the state is unchanged.
    SetHot(PointerInside());
}

// Fires once, 350 ms after a left press. It opens the menu only if the press is still held and no
// menu is open yet. FMenuState is 0 when idle, 1 while pressed and 2 while DropDown shows the
// menu.
void TAdvSpeedButton::MenuTimerTick(TObject *) {
    StopTimer(MenuTimer, MenuOwner);
    if (FMenuState == 1 && (FControlState & csLButtonDown))
        DropDown();
}

// With a menu set, a right press opens it at once. A left press opens it at once when there is no
// OnClick; otherwise it opens only after a 350 ms hold, so a quick click still runs OnClick.
void TAdvSpeedButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TSpeedButton::MouseDown(Button, Shift, X, Y);
    if (!FMenu || !FEnabled)
        return;
    FMenuState = 1;
    if (Button == mbRight) {
        // FMenuState is already 1, so this repaint shows the button pressed before the menu opens.
        Repaint();
        DropDown();
    } else if (Button == mbLeft) {
        if (!OnClick.Assigned()) {
            DropDown();
        } else {
            TTimer &timer = SharedTimer(MenuTimer);
            timer.SetEnabled(false);
            timer.SetInterval(350);
            timer.SetOnTimer(MakeNotifyEvent<&TAdvSpeedButton::MenuTimerTick>(this));
            MenuOwner = this;
            timer.SetEnabled(true);
        }
    }
}

void TAdvSpeedButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    // Only state 1 is reset: during DropDown the state stays 2, so the click caused by its own
    // synthetic release is refused in Click.
    if (FMenuState == 1)
        FMenuState = 0;
    if (MenuOwner == this)
        StopTimer(MenuTimer, MenuOwner);
    TSpeedButton::MouseUp(Button, Shift, X, Y);
}

void TAdvSpeedButton::Click() {
    // A click while the menu is shown is ignored; it comes from the release that DropDown sends.
    if (FMenuState == 2)
        return;
    if (MenuOwner == this)
        StopTimer(MenuTimer, MenuOwner);
    TSpeedButton::Click();
}

// Places the menu just below the button, at the left edge, the middle or the right edge as the
// menu's alignment says. For a 24-pixel button with paCenter, the menu is placed at client point
// (12, 24) converted to screen coordinates.
void TAdvSpeedButton::DropDown() {
    if (!FMenu)
        return;
    FMenuState = 2;
    // The button is released first; the click that brings is not run while the menu shows.
    Perform(WM_LBUTTONUP, 0, MAKELPARAM(0, 0));
    FMenu->SetPopupComponent(this);
    int x = 0;
    switch (FMenu->Alignment()) {
    case paLeft:
        x = 0;
        break;
    case paCenter:
        x = FWidth / 2;
        break;
    case paRight:
        x = FWidth;
        break;
    }
    TPoint pos = ClientToScreen({x, FHeight});
    // The state returns to 0 and the button repaints whether Popup returns or throws.
    try {
        FMenu->Popup(pos.X, pos.Y);
    } catch (...) {
        FMenuState = 0;
        Repaint();
        throw;
    }
    FMenuState = 0;
    Repaint();
}

void TAdvSpeedButton::WndProc(TMessage &Message) {
    switch (Message.Msg) {
    case CM_MOUSEENTER:
    case CM_MOUSELEAVE:
        // Hot tracking follows the pointer by itself.
        return;
    case CM_DRAG: {
        // The base handler runs first, so on dmDragEnter the Result already says whether the drop
        // is accepted. Drag moves keep the current highlight, while leaving or dropping clears it.
        TSpeedButton::WndProc(Message);
        bool highlight = FDragHighlight;
        if (Message.WParam == dmDragEnter)
            highlight = Message.Result != 0;
        else if (Message.WParam == dmDragLeave || Message.WParam == dmDragDrop)
            highlight = false;
        // Only a real change repaints the button.
        if (highlight != FDragHighlight) {
            FDragHighlight = highlight;
            Invalidate();
        }
        return;
    }
    case WM_HELP:
        FireHelp(OnHelp, this, Message.LParam);
        Message.Result = FHelpContext;
        return;
    default:
        break;
    }
    TSpeedButton::WndProc(Message);
}

// A button without a picture shows its caption (greyed while disabled).
void TAdvSpeedButton::DrawCaption(TCanvas &Target, RECT Rect, bool Enabled) {
    // An empty caption draws nothing.
    const std::string caption = Caption();
    if (caption.empty())
        return;
    Target.Font().Assign(Font());
    Target.Font().SetColor(Enabled ? Font().Color() : clGrayText);
    // A clear brush keeps the text from painting a background box over the face.
    Target.Brush().SetStyle(bsClear);
    Target.TextRect(Rect, caption, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// A disabled button is painted straight onto the canvas. An enabled one is built in an off-screen
// bitmap and copied in one step: edge, face, glyph or caption, menu mark and drag frame.
void TAdvSpeedButton::Paint() {
    TCanvas &canvas = Canvas();
    int w = FWidth, h = FHeight;
    TButtonState state = FState;
    // A disabled button that is down in a group is shown as held down; any other disabled button
    // is shown as up.
    if (state == bsDisabled)
        state = FDown && FGroupIndex != 0 ? bsExclusive : bsUp;
    // An open or pending menu (FMenuState 1 or 2) also draws the button pressed.
    bool pressed = state == bsDown || state == bsExclusive || FMenuState != 0;
    if (!FEnabled) {
        canvas.Brush().SetColor(FColor);
        canvas.FillRect(Rect(0, 0, w, h));
        if (!FGlyph->Empty()) {
            auto disabled = CreateDisabledGlyph(*FGlyph);
            canvas.Draw((w - disabled->Width()) / 2, (h - disabled->Height()) / 2, *disabled);
        } else {
            DrawCaption(canvas, Rect(0, 0, w, h), false);
        }
        return;
    }
    TBitmap image(w, h, pf24bit);
    TCanvas &target = image.Canvas();
    RECT r = Rect(0, 0, w, h);
    // A flat button gets an edge only while pressed or hot. BF_ADJUST shrinks r to the area inside
    // that edge, so the face fill does not cover it.
    if (pressed || FHot)
        DrawEdge(target.Handle(), &r, pressed ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT | BF_ADJUST);
    // A held-down grouped button gets the checkered face, except while the pointer is over it.
    FillButtonFace(target, r, state == bsExclusive && !FHot, FColor);
    if (!FGlyph->Empty()) {
        int gw = FGlyph->Width(), gh = FGlyph->Height();
        // The glyph is centred and shifted 1 pixel right and down while pressed. For w = 24 and a
        // 16-pixel glyph, x is 4, or 5 when pressed.
        int x = (w - gw) / 2 + (pressed ? 1 : 0), y = (h - gh) / 2 + (pressed ? 1 : 0);
        HDC source = FGlyph->Canvas().Handle();
        // As in CreateDisabledGlyph, the bottom-left pixel's colour marks transparency, and pixels
        // of that colour are not copied.
        COLORREF transparent = GetPixel(source, 0, gh - 1);
        HDC dest = target.Handle();
        for (int gy = 0; gy < gh; ++gy)
            for (int gx = 0; gx < gw; ++gx) {
                COLORREF pixel = GetPixel(source, gx, gy);
                if (pixel != transparent)
                    SetPixelV(dest, x + gx, y + gy, pixel);
            }
    } else {
        RECT text = Rect(0, 0, w, h);
        if (pressed)
            OffsetRect(&text, 1, 1);
        DrawCaption(target, text, true);
    }
    // A small triangle in the bottom-right corner marks a button that runs OnClick on a click and
    // opens its menu on a hold. Its corners are 5 pixels apart.
    if (OnClick.Assigned() && FMenu) {
        target.Brush().SetColor(clBtnHighlight);
        target.Pen().SetColor(clBtnShadow);
        target.Polygon({{w - 6, h - 1}, {w - 1, h - 1}, {w - 1, h - 6}});
    }
    if (FDragHighlight)
        DrawPatternFrame(target, Rect(0, 0, w, h), 2, true);
    BitBlt(canvas.Handle(), 0, 0, w, h, target.Handle(), 0, 0, SRCCOPY);
}

// =============================================================================================
// TAdvLabel

TAdvLabel::TAdvLabel(TComponent *AOwner) : TLabel(AOwner) {
    // The label keeps a fixed height of 17 instead of sizing itself to its text.
    FAutoSize = false;
    FHeight = 17;
}

void TAdvLabel::SetClipStyle(TClipStyle Value) {
    if (Value != FClipStyle) {
        FClipStyle = Value;
        Invalidate();
    }
}

void TAdvLabel::DoDrawText(RECT &Rect, UINT Flags) {
    // FClipStyle indexes this table: 0 adds no flag, 1 cuts the end with an ellipsis, and 2 cuts
    // the middle of a path.
    static const UINT clips[] = {0, DT_END_ELLIPSIS, DT_PATH_ELLIPSIS};
    TLabel::DoDrawText(Rect, Flags | clips[FClipStyle]);
}

void TAdvLabel::WndProc(TMessage &Message) {
    if (Message.Msg == WM_HELP) {
        FireHelp(OnHelp, this, Message.LParam);
        Message.Result = FHelpContext;
        return;
    }
    // When the accelerator matches and the label could hand on focus, OnSetFocus fires and the
    // base handler still runs. The result is then forced to 1, so the key counts as used.
    if (Message.Msg == CM_DIALOGCHAR) {
        bool fired = false;
        if (OnSetFocus.Assigned() && FParent && FParent->CanFocus() && FEnabled && FShowAccelChar &&
            IsAccel(static_cast<char>(Message.WParam), FText)) {
            OnSetFocus(this);
            fired = true;
        }
        TLabel::WndProc(Message);
        if (fired)
            Message.Result = 1;
        return;
    }
    TLabel::WndProc(Message);
}

// =============================================================================================
// Buttons

void TAdvButton::WndProc(TMessage &Message) {
    // With dialog keys off, the button answers 0 (not used) and the base TButton never sees the
    // key.
    if (Message.Msg == CM_DIALOGKEY && !FUseDialogKeys) {
        Message.Result = 0;
        return;
    }
    TButton::WndProc(Message);
}

void TAdvCheckBox::WndProc(TMessage &Message) {
    // OnHelp fires, and the message still goes on to the base handler, which sets the reply.
    if (Message.Msg == WM_HELP)
        FireHelp(OnHelp, this, Message.LParam);
    TCheckBox::WndProc(Message);
}

void TAdvRadioButton::WndProc(TMessage &Message) {
    if (Message.Msg == WM_HELP)
        FireHelp(OnHelp, this, Message.LParam);
    TRadioButton::WndProc(Message);
}

// =============================================================================================
// TAdvListBox, TAdvCheckListBox

TAdvListBox::TAdvListBox(TComponent *AOwner) : TListBox(AOwner) {
    // Takes effect only if FDefaultColor is already on at this point.
    ApplyDefaultColor();
}

void TAdvListBox::SetDefaultColor(bool Value) {
    // The colour is applied again even when the value is unchanged; turning the option off keeps
    // the current colour.
    FDefaultColor = Value;
    ApplyDefaultColor();
}

void TAdvListBox::ApplyDefaultColor() {
    if (!FDefaultColor)
        return;
    // SetColor runs only on a real difference. When the colour-change message comes back to
    // WndProc, the second pass finds the colour equal and stops there.
    TColor color = FEnabled ? clWindow : clBtnFace;
    if (color != FColor)
        SetColor(color);
}

void TAdvListBox::CreateWnd() {
    TListBox::CreateWnd();
    // Each new window starts with its scroll bars greyed or live to match Enabled.
    EnableScrollBar(FHandle, SB_BOTH, FEnabled ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH);
}

void TAdvListBox::DoMouseAllow(TShiftState Shift, int X, int Y, bool &Allow) {
    // OnMouseAllow may set Allow to false to veto the press.
    OnMouseAllow(this, Shift, X, Y, Allow);
}

void TAdvListBox::WndProc(TMessage &Message) {
    switch (Message.Msg) {
    case WM_LBUTTONDOWN: {
        bool allow = true;
        DoMouseAllow(KeysToShiftState(Message.WParam), GET_X_LPARAM(Message.LParam),
                     GET_Y_LPARAM(Message.LParam), allow);
        // A vetoed press never reaches the base handler.
        if (!allow)
            return; // swallowed: the selection stays
        break;
    }
    case CM_ENABLEDCHANGED:
        TListBox::WndProc(Message);
        // The handle is checked because the enabled state can change before the window exists.
        if (FHandle)
            EnableScrollBar(FHandle, SB_BOTH, FEnabled ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH);
        ApplyDefaultColor();
        return;
    case CM_COLORCHANGED:
        TListBox::WndProc(Message);
        // While DefaultColor is on, an explicit colour change is turned back to the default.
        ApplyDefaultColor();
        return;
    default:
        break;
    }
    TListBox::WndProc(Message);
}

void TAdvCheckListBox::WndProc(TMessage &Message) {
    switch (Message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
        bool allow = true;
        // All four kinds of press ask OnClickingCheck first; a veto drops the message entirely.
        OnClickingCheck(this, allow);
        if (!allow)
            return;
        break;
    }
    default:
        break;
    }
    TCheckListBox::WndProc(Message);
}

// =============================================================================================
// TAdvPanel, TAdvGroupBox

void TAdvPanel::SetPaintInterior(bool Value) {
    if (Value != FPaintInterior) {
        FPaintInterior = Value;
        Invalidate();
    }
}

void TAdvPanel::CreateParams(TCreateParams &Params) {
    TPanel::CreateParams(Params);
    // Clears WS_EX_CONTROLPARENT, the flag that makes a window's children take part in the
    // system's dialog navigation.
    Params.ExStyle &= ~WS_EX_CONTROLPARENT;
    Params.ClassStyle &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TAdvPanel::Paint() {
    // The panel's own drawing is optional, and OnPaint runs every time unless the panel is being
    // destroyed.
    if (FPaintInterior)
        TPanel::Paint();
    if (!Destroying())
        OnPaint(this);
}

namespace {
// Takes the newest of the pointer moves waiting for the window, so that slow handlers do not
// fall behind the pointer.
void CoalesceMouseMove(HWND Window, TMessage &Message) {
    MSG next;
    // Removes every queued move for this window. The last one's key state and position replace
    // those of the message being handled.
    while (PeekMessageA(&next, Window, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE)) {
        Message.WParam = next.wParam;
        Message.LParam = next.lParam;
    }
}
} // namespace

void TAdvPanel::WndProc(TMessage &Message) {
    if (Message.Msg == WM_MOUSEMOVE && FHandle)
        CoalesceMouseMove(FHandle, Message);
    if (Message.Msg == WM_HELP) {
        // The base handler runs first, then the graphic child under the pointer gets a chance; the
        // router's result is not used here.
        TPanel::WndProc(Message);
        RouteHelpToGraphicChild(*this, Message);
        return;
    }
    TPanel::WndProc(Message);
}

void TAdvGroupBox::CreateParams(TCreateParams &Params) {
    TGroupBox::CreateParams(Params);
    Params.ExStyle &= ~WS_EX_CONTROLPARENT;
}

void TAdvGroupBox::WndProc(TMessage &Message) {
    if (Message.Msg == WM_HELP) {
        TGroupBox::WndProc(Message);
        RouteHelpToGraphicChild(*this, Message);
        return;
    }
    TGroupBox::WndProc(Message);
}

// =============================================================================================
// TAdvGroup

TAdvGroup::TAdvGroup(TComponent *AOwner) : TAdvScrollControl(AOwner) {
    // The group takes child controls and paints its whole area. Auto-scroll is off because
    // UpdateScrollRange sets the range itself, and tracking scrolls the content while the thumb is
    // dragged.
    FControlStyle |= csAcceptsControls | csOpaque;
    FWidth = 65;
    FHeight = 49;
    FAutoScroll = false;
    FVertScrollBar->SetTracking(true);
}

void TAdvGroup::CreateParams(TCreateParams &Params) {
    TAdvScrollControl::CreateParams(Params);
    Params.ExStyle &= ~WS_EX_CONTROLPARENT;
}

void TAdvGroup::SetMargin(int Value) {
    if (Value != FMargin) {
        FMargin = Value;
        Invalidate();
    }
}

// Control tops are in scrolled client coordinates, so the current position is added back to get
// the content height, plus the scroll bar's margin. For example, a child at Top -30 with Height
// 100 and position 50 gives 70 + 50 + margin. With no children the range is just position plus
// margin.
void TAdvGroup::UpdateScrollRange() {
    int bottom = 0;
    for (int i = 0; i < ControlCount(); ++i)
        bottom = std::max(bottom, Controls(i)->Top() + Controls(i)->Height());
    int range = bottom + FVertScrollBar->Position() + FVertScrollBar->Margin();
    if (range != FVertScrollBar->Range())
        FVertScrollBar->SetRange(range);
}

void TAdvGroup::AlignControls(TControl *AControl, RECT &Rect) {
    // The range is recomputed before every alignment pass and on every resize.
    UpdateScrollRange();
    TAdvScrollControl::AlignControls(AControl, Rect);
}

void TAdvGroup::Resize() {
    UpdateScrollRange();
    if (!Destroying())
        OnResize(this);
}

void TAdvGroup::Paint() {
    Canvas().Brush().SetColor(clBtnFace);
    Canvas().FillRect(ClientRect());
    // The tiled bevel along the top edge.
    RECT r = ClientRect();
    // Draws an etched line along the top edge of the client area only.
    DrawEdge(Canvas().Handle(), &r, EDGE_ETCHED, BF_TOP);
}

void TAdvGroup::WndProc(TMessage &Message) {
    if (Message.Msg == WM_HELP) {
        TAdvScrollControl::WndProc(Message);
        RouteHelpToGraphicChild(*this, Message);
        return;
    }
    TAdvScrollControl::WndProc(Message);
}

// =============================================================================================
// TAdvSplitter, TAdvPageControl

bool TAdvSplitter::CanResize(int &NewSize) {
    // When the pane may not disappear, a size at or below FMinSize is raised to FMinSize+1 and
    // accepted, so a drag down to 10 with FMinSize 30 gives 31. Otherwise the base TSplitter
    // decides.
    if (NewSize <= FMinSize && !FCanDisappear) {
        NewSize = FMinSize + 1;
        return true;
    }
    return TSplitter::CanResize(NewSize);
}

// Destroys the windows of the page's direct windowed children; their own child windows go with
// them.
void TAdvPageControl::FreePageHandles(TTabSheet *Page) {
    if (!Page)
        return;
    for (int i = 0; i < Page->ControlCount(); ++i)
        if (auto *control = dynamic_cast<TWinControl *>(Page->Controls(i)))
            control->DestroyHandle();
}

bool TAdvPageControl::CanChange() {
    bool allow = TPageControl::CanChange();
    // Only a change that is allowed frees the handles of the page being left.
    if (allow)
        FreePageHandles(FActivePage);
    return allow;
}

void TAdvPageControl::WndProc(TMessage &Message) {
    TPageControl::WndProc(Message);
    // After the first paint, the windows of every page except the active one are freed once;
    // FFirstPaintDone keeps this from repeating.
    if (Message.Msg == WM_PAINT && !FFirstPaintDone) {
        FFirstPaintDone = true;
        for (TTabSheet *page : FPages)
            if (page != FActivePage)
                FreePageHandles(page);
    }
}

// =============================================================================================
// TAdvTreeView, TAdvListView

void TAdvTreeView::DragOver(TObject *Source, int X, int Y, TDragState State, bool &Accept) {
    // Accept starts out true, so a drop is allowed unless OnDragOver refuses it.
    Accept = true;
    OnDragOver(this, Source, X, Y, State, Accept);
}

void TAdvTreeView::DoStartDrag(TDragObject *&DragObject) {
    TTreeView::DoStartDrag(DragObject);
    // FDragAllowed records whether a drag object was produced.
    FDragAllowed = DragObject != nullptr;
}

void TAdvTreeView::DoEndDrag(TObject *Target, int X, int Y) {
    TTreeView::DoEndDrag(Target, X, Y);
    // Every drag, finished or cancelled, forgets its node.
    FDragNode = nullptr;
}

void TAdvTreeView::WndProc(TMessage &Message) {
    // The tree's own begin-drag notification is only flagged and swallowed; the press handler
    // below starts the drag itself.
    if (Message.Msg == CN_NOTIFY && reinterpret_cast<NMHDR *>(Message.LParam)->code == TVN_BEGINDRAGA) {
        FTreeBeganDrag = true;
        return;
    }
    // In automatic drag mode the press goes to the control's default handling, which returns after
    // the tree has seen either a drag start or a release.
    if (Message.Msg == WM_LBUTTONDOWN && FDragMode == dmAutomatic) {
        int x = GET_X_LPARAM(Message.LParam), y = GET_Y_LPARAM(Message.LParam);
        FTreeBeganDrag = false;
        SendMessageA(FHandle, WM_CANCELMODE, 0, 0);
        DefaultHandler(Message); // the tree detects a drag by itself
        // The base handler never sees this press, so MouseDown is fired here, unless standard
        // events are turned off.
        if (!(FControlStyle & csNoStdEvents))
            MouseDown(mbLeft, KeysToShiftState(Message.WParam), x, y);
        if (FTreeBeganDrag) {
            // The drag carries the node under the press point and starts at once.
            FDragNode = GetNodeAt(x, y);
            BeginDrag(true);
        } else {
            // The tree's own detection took the release.
            TPoint pos = ScreenToClient(Mouse.CursorPos());
            // A release at the current pointer position is sent to the window, so the press ends
            // there.
            SendMessageA(FHandle, WM_LBUTTONUP, 0, MAKELPARAM(pos.X, pos.Y));
        }
        return;
    }
    TTreeView::WndProc(Message);
}

void TAdvListView::DragOver(TObject *Source, int X, int Y, TDragState State, bool &Accept) {
    Accept = true;
    OnDragOver(this, Source, X, Y, State, Accept);
}

void TAdvListView::DoStartDrag(TDragObject *&DragObject) {
    TListView::DoStartDrag(DragObject);
    FDragAllowed = DragObject != nullptr;
}

void TAdvListView::WndProc(TMessage &Message) {
    if (Message.Msg == LVM_SETCOLUMNA || Message.Msg == LVM_INSERTCOLUMNA) {
        auto *column = reinterpret_cast<LVCOLUMNA *>(Message.LParam);
        // A column given image index -1 has the image bits cleared in the caller's structure, so
        // the column is set without an image.
        if (column && (column->mask & LVCF_IMAGE) && column->iImage == -1) {
            column->mask &= ~LVCF_IMAGE;
            column->fmt &= ~LVCFMT_IMAGE;
        }
    }
    TListView::WndProc(Message);
}

// =============================================================================================
// TAdvRichEdit

namespace {
// A private message this control posts to itself to apply the format rectangle.
constexpr UINT ApplyFormatRectMessage = WM_APP + 0x402;
}

void TAdvRichEdit::CreateWnd() {
    TRichEdit::CreateWnd();
    // The format rectangle is posted rather than set here, so it is applied after this call has
    // returned, once the queue reaches the message.
    if (FGutter >= 1)
        PostMessageA(FHandle, ApplyFormatRectMessage, 0, 0);
    if (FAcceptFiles)
        SetAcceptFiles(true);
}

void TAdvRichEdit::SetAcceptFiles(bool Value) {
    // The value is stored even without a window; CreateWnd applies it later.
    FAcceptFiles = Value;
    if (!FHandle)
        return;
    // DragAcceptFiles brings WM_DROPFILES, and the event mask below brings EN_DROPFILES; WndProc
    // handles both.
    DragAcceptFiles(FHandle, Value);
    // The control's own drop target reports dragged files as EN_DROPFILES.
    const LRESULT mask = SendMessageA(FHandle, EM_GETEVENTMASK, 0, 0);
    SendMessageA(FHandle, EM_SETEVENTMASK, 0, Value ? mask | ENM_DROPFILES : mask & ~ENM_DROPFILES);
}

void TAdvRichEdit::ApplyFormatRect() {
    if (!FHandle)
        return;
    RECT client = ClientRect();
    // Text starts FGutter pixels from the left, clear of the gutter drawn in WM_PAINT. For
    // example, a gutter of 20 puts text at x = 20, fills 0..15 and draws lines at 16 and 17.
    RECT r = {FGutter, 0, client.right, client.bottom};
    SendMessageA(FHandle, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&r));
}

void TAdvRichEdit::SetGutter(int Value) {
    // Setting the same value again does nothing.
    if (Value == FGutter)
        return;
    FGutter = Value;
    ApplyFormatRect();
    Invalidate();
}

void TAdvRichEdit::ReplaceSelection(const std::string &Text) {
    // TRUE makes the replacement undoable. Handle() is used rather than FHandle, so the window
    // exists when the message is sent.
    SendMessageA(Handle(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(Text.c_str()));
}

void TAdvRichEdit::WndProc(TMessage &Message) {
    switch (Message.Msg) {
    case WM_DROPFILES: {
        HDROP drop = reinterpret_cast<HDROP>(Message.WParam);
        // The names are read before DragFinish releases the drop handle, and the handle is
        // released even when files are not accepted.
        const std::vector<std::string> names = DroppedFileNames(drop);
        DragFinish(drop);
        if (FAcceptFiles)
            OnDropFiles(this, names);
        Message.Result = 0;
        return;
    }
    case CN_NOTIFY:
        if (reinterpret_cast<NMHDR *>(Message.LParam)->code == EN_DROPFILES) {
            // The control keeps the drop; 0 keeps it from inserting anything itself.
            const auto *drop = reinterpret_cast<ENDROPFILES *>(Message.LParam);
            // DroppedFileNames is given the control's drop handle, which this code does not
            // release.
            if (FAcceptFiles)
                OnDropFiles(this, DroppedFileNames(static_cast<HDROP>(drop->hDrop)));
            Message.Result = 0;
            return;
        }
        break;
    case ApplyFormatRectMessage:
        ApplyFormatRect();
        return;
    case WM_SIZE:
        // After the base has resized the control, the text rectangle is set again for the new
        // client size.
        TRichEdit::WndProc(Message);
        ApplyFormatRect();
        return;
    case WM_COPY:
    case WM_CUT:
        TRichEdit::WndProc(Message);
        // Notified after the base handler has put the text on the clipboard.
        NotifyClipboardCopy(ckPlainText);
        return;
    case WM_PAINT: {
        TRichEdit::WndProc(Message);
        // The gutter is drawn over the finished paint on a fresh window DC: a face fill up to
        // FGutter-4, a highlight line at FGutter-4 and a shadow line at FGutter-3.
        if (FGutter > 0 && FHandle) {
            HDC dc = GetDC(FHandle);
            TCanvas canvas;
            canvas.SetHandle(dc);
            int height = ClientHeight();
            canvas.Brush().SetColor(clBtnFace);
            canvas.FillRect(Rect(0, 0, FGutter - 4, height));
            canvas.Pen().SetColor(clBtnHighlight);
            canvas.MoveTo(FGutter - 4, 0);
            canvas.LineTo(FGutter - 4, height);
            canvas.Pen().SetColor(clBtnShadow);
            canvas.MoveTo(FGutter - 3, 0);
            canvas.LineTo(FGutter - 3, height);
            // The handle is detached before ReleaseDC, so the canvas does not keep a released DC.
            canvas.SetHandle(nullptr);
            ReleaseDC(FHandle, dc);
        }
        return;
    }
    default:
        break;
    }
    TRichEdit::WndProc(Message);
}

// =============================================================================================
// TAdvStatusBar

void TAdvStatusBar::CreateParams(TCreateParams &Params) {
    TStatusBar::CreateParams(Params);
    Params.ClassStyle &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TAdvStatusBar::WndProc(TMessage &Message) {
    TStatusBar::WndProc(Message);
    // The size grip sits in a square as wide as the bar is high. For example, growing from 300 to
    // 400 pixels with height 20 repaints x 280..300 and 380..400. The width is then remembered for
    // the next resize.
    if (Message.Msg == WM_SIZE && FHandle) {
        // The size grip sits in the square at the right end, old and new.
        int side = FHeight;
        RECT oldGrip = {FLastWidth - side, 0, FLastWidth, side};
        RECT newGrip = {FWidth - side, 0, FWidth, side};
        InvalidateRect(FHandle, &oldGrip, TRUE);
        InvalidateRect(FHandle, &newGrip, TRUE);
        FLastWidth = FWidth;
    }
}

// =============================================================================================
// Delayed-input edits, combo boxes and memos

namespace {
// The timer of the delayed inputs, shared by every edit and combo box; its handler points at
// the control that started it last.
TTimer *InputTimer = nullptr;

} // namespace

// Answers a control-colour message: the DC gets the font colour and Background, and the reply is
// the control's brush handle. Its colour is set first, so the returned brush matches.
void AnswerControlColor(TWinControl &Control, TMessage &Message, TColor Background) {
    HDC dc = reinterpret_cast<HDC>(Message.WParam);
    SetTextColor(dc, ColorToRGB(Control.Font().Color()));
    SetBkColor(dc, ColorToRGB(Background));
    Control.Brush().SetColor(Background);
    Message.Result = reinterpret_cast<LRESULT>(Control.Brush().Handle());
}

void FreeInputTimer() {
    FreeAndNil(InputTimer);
}

// With DefaultColor off, Color is returned unchanged. Otherwise only an enabled, writable control
// gets clWindow: for example, an enabled read-only one gets clBtnFace.
TColor DefaultBackground(bool DefaultColor, bool Enabled, bool ReadOnly, TColor Color) {
    if (!DefaultColor)
        return Color;
    return Enabled && !ReadOnly ? clWindow : clBtnFace;
}

// RevalidateOnTimer validates again when the timer fires. CancelWhenUnfocused makes every change
// first drop this control's own pending timer.
TDelayedInput::TDelayedInput(TWinControl &Control, bool RevalidateOnTimer, bool CancelWhenUnfocused)
    : FInputControl(Control), FRevalidateOnTimer(RevalidateOnTimer),
      FCancelWhenUnfocused(CancelWhenUnfocused) {}

TDelayedInput::~TDelayedInput() {
    ReleaseTimer();
}

// Ownership is decided by comparing the timer's handler with this object's handler. Each start
// reassigns the handler, so only the control that started it last owns it.
bool TDelayedInput::TimerOwned() const {
    auto *self = const_cast<TDelayedInput *>(this);
    return InputTimer && InputTimer->OnTimer() == MakeNotifyEvent<&TDelayedInput::InputTimerFired>(self);
}

void TDelayedInput::ReleaseTimer() {
    // When another control owns the timer, its pending input is left alone.
    if (!TimerOwned())
        return;
    InputTimer->SetEnabled(false);
    InputTimer->SetOnTimer(nullptr);
}

bool TDelayedInput::Validate() {
    // The text counts as valid unless OnValidate clears the flag.
    bool valid = true;
    OnValidate(&FInputControl, valid);
    return valid;
}

void TDelayedInput::DoInput() {
    // The text reported is kept in FLastText, which Accept puts back when later text fails
    // validation.
    FLastText = FInputControl.Text();
    OnInput(&FInputControl);
}

// Changes made while text is being restored, while focus is elsewhere, with a negative delay, or
// that fail validation report nothing. A delay of 0 reports at once, and a positive delay starts
// the shared timer for that many milliseconds.
void TDelayedInput::InputChanged() {
    if (FCancelWhenUnfocused)
        ReleaseTimer();
    if (FRestoring || !HasInputFocus() || FDelay < 0 || !Validate())
        return;
    if (FDelay == 0) {
        DoInput();
        return;
    }
    if (!InputTimer)
        InputTimer = new TTimer(nullptr);
    // Taking the timer drops whatever input another control had pending.
    InputTimer->SetEnabled(false);
    InputTimer->SetInterval(static_cast<UINT>(FDelay));
    InputTimer->SetOnTimer(MakeNotifyEvent<&TDelayedInput::InputTimerFired>(this));
    InputTimer->SetEnabled(true);
}

void TDelayedInput::InputTimerFired(TObject *) {
    // Released first, so the timer fires only once. The edit validates again at this point; the
    // combo box does not.
    ReleaseTimer();
    if (!FRevalidateOnTimer || Validate())
        DoInput();
}

// Runs when focus leaves and when Enter is pressed. Text that fails validation is replaced by the
// last reported text, and OnInput then runs with that restored text.
void TDelayedInput::Accept() {
    // The input is reported now: a pending timed one would repeat it.
    ReleaseTimer();
    if (!Validate()) {
        // Putting the old text back is no new input.
        FRestoring = true;
        try {
            FInputControl.SetText(FLastText);
        } catch (...) {
            FRestoring = false;
            throw;
        }
        FRestoring = false;
    }
    DoInput();
}

// ---------------------------------------------------------------------------------------------

TAdvEdit::TAdvEdit(TComponent *AOwner) : TDefaultColored<TEdit>(AOwner), TDelayedInput(*this, true, false) {}

void TAdvEdit::Change() {
    TEdit::Change();
    // Each edit change goes through the delay, focus and validation rules of InputChanged.
    InputChanged();
}

void TAdvEdit::DoExit() {
    // Accepted before the base DoExit, so OnInput runs before the exit handlers.
    Accept();
    TEdit::DoExit();
}

void TAdvEdit::WndProc(TMessage &Message) {
    switch (Message.Msg) {
    case WM_KEYDOWN:
        TDefaultColored<TEdit>::WndProc(Message);
        // Enter reports the text at once and selects it all, so the next keystroke replaces it.
        if (Message.WParam == VK_RETURN) {
            Accept();
            SelectAll();
        }
        return;
    case WM_CHAR:
        if (Message.WParam == '\r')
            return; // taken by the key-down: no beep of the single-line edit
        break;
    case CM_TEXTCHANGED:
        TDefaultColored<TEdit>::WndProc(Message);
        TextChanged();
        return;
    case WM_HELP:
        // OnHelp fires, and the message still reaches the base handler.
        FireHelp(OnHelp, this, Message.LParam);
        break;
    case WM_RBUTTONUP:
        // The edit menu shows only when no PopupMenu is assigned; otherwise the base handler deals
        // with the release.
        if (!PopupMenu()) {
            // Shown here, so the release raises no second context request.
            TPoint at = ClientToScreen({GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)});
            PopupAdvEditMenu(this, at.X, at.Y);
            return;
        }
        break;
    default:
        break;
    }
    TDefaultColored<TEdit>::WndProc(Message);
}

// ---------------------------------------------------------------------------------------------

TAdvComboBox::TAdvComboBox(TComponent *AOwner)
    : TDefaultColored<TComboBox>(AOwner), TDelayedInput(*this, false, true) {
    // The item height from construction is kept for owner-drawn lists, whose window is given this
    // value.
    FSavedItemHeight = TComboBox::ItemHeight();
}

// A new window is needed because CBS_OWNERDRAWFIXED is set only in CreateParams.
void TAdvComboBox::SetDropDownOwnerDraw(bool Value) {
    if (Value == FDropDownOwnerDraw)
        return;
    FDropDownOwnerDraw = Value;
    RecreateWnd();
}

bool TAdvComboBox::HasInputFocus() {
    HWND focus = GetFocus();
    // Focus on the combo itself, on its edit field or on its list all count as input focus.
    return focus && (focus == FHandle || focus == FEditHandle || focus == FListHandle);
}

int TAdvComboBox::ItemIndex() {
    return TComboBox::ItemIndex();
}

void TAdvComboBox::SetItemIndex(int Value) {
    // Setting the current index again does nothing.
    if (Value != ItemIndex())
        TComboBox::SetItemIndex(Value);
}

int TAdvComboBox::ItemHeight() {
    // While owner-drawn, the stored height is reported instead of the base value.
    return FDropDownOwnerDraw ? FSavedItemHeight : TComboBox::ItemHeight();
}

void TAdvComboBox::SetItemHeight(int Value) {
    // The base always gets the value. The stored copy follows it, and the window is told only when
    // owner-drawn, the value is at least 1 and a window exists.
    TComboBox::SetItemHeight(Value);
    if (Value == FSavedItemHeight)
        return;
    FSavedItemHeight = Value;
    if (Value >= 1 && FDropDownOwnerDraw && FHandle)
        SendMessageA(FHandle, CB_SETITEMHEIGHT, 0, Value);
}

void TAdvComboBox::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    // FInResize is set during the resize and afterwards restored to its previous value, even when
    // the base throws, so nested calls keep it set. ComboWndProc drops text and selection messages
    // while it is set.
    bool was = FInResize;
    FInResize = true;
    try {
        TComboBox::SetBounds(ALeft, ATop, AWidth, AHeight);
    } catch (...) {
        FInResize = was;
        throw;
    }
    FInResize = was;
}

void TAdvComboBox::CreateParams(TCreateParams &Params) {
    TComboBox::CreateParams(Params);
    // Owner drawing applies only to the csDropDown style.
    if (FStyle == csDropDown && FDropDownOwnerDraw)
        Params.Style |= CBS_OWNERDRAWFIXED;
}

void TAdvComboBox::CreateWnd() {
    TComboBox::CreateWnd();
    // A new window gets the stored item height.
    if (FDropDownOwnerDraw && FSavedItemHeight >= 1)
        SendMessageA(FHandle, CB_SETITEMHEIGHT, 0, FSavedItemHeight);
}

LRESULT TAdvComboBox::SendToEdit(UINT Msg) {
    // Without an edit field, nothing is sent and the reply is 0, so CanUndo then reports false.
    return FEditHandle ? SendMessageA(FEditHandle, Msg, 0, 0) : 0;
}

void TAdvComboBox::Undo() {
    SendToEdit(EM_UNDO);
}

bool TAdvComboBox::CanUndo() {
    return SendToEdit(EM_CANUNDO) != 0;
}

void TAdvComboBox::CutToClipboard() {
    SendToEdit(WM_CUT);
}

void TAdvComboBox::CopyToClipboard() {
    SendToEdit(WM_COPY);
}

void TAdvComboBox::PasteFromClipboard() {
    SendToEdit(WM_PASTE);
}

void TAdvComboBox::ClearSelection() {
    SendToEdit(WM_CLEAR);
}

void TAdvComboBox::Change() {
    TComboBox::Change();
    InputChanged();
}

void TAdvComboBox::Click() {
    TComboBox::Click();
    // With a negative delay InputChanged never reports, so choosing an item reports here at once.
    if (Delay() < 0)
        DoInput();
}

void TAdvComboBox::CloseUp() {
    TComboBox::CloseUp();
    if (!OnClose.Assigned())
        return;
    // A list closed with nothing chosen leaves the text alone.
    int index = ItemIndex();
    // An index of -1 or past the end leaves the text unchanged; either way OnClose fires.
    if (index >= 0 && index < Items().Count())
        SetText(Items().Strings(index));
    OnClose(this);
}

void TAdvComboBox::DoExit() {
    Accept();
    TComboBox::DoExit();
}

// Handles messages sent to the combo's child windows. Messages it takes are marked Handled; all
// others go on to the base handler.
void TAdvComboBox::ComboWndProc(TMessage &Message, HWND ChildWindow, bool &Handled) {
    switch (Message.Msg) {
    case WM_SETTEXT:
    case EM_SETSEL:
        // Resizing must neither replace nor select the text of the edit field.
        if (FInResize) {
            Message.Result = 0;
            Handled = true;
            return;
        }
        break;
    case WM_COPY:
    case WM_CUT:
        // The child's own copy or cut runs first, then the copy is reported.
        Message.Result = DefSubclassProc(ChildWindow, Message.Msg, Message.WParam, Message.LParam);
        Handled = true;
        NotifyClipboardCopy(ckPlainText);
        return;
    case WM_KEYDOWN:
        // Enter in the edit field goes to the base first. If the base does not take it, the
        // default procedure runs, then the text is accepted and selected as in TAdvEdit.
        if (Message.WParam == VK_RETURN && ChildWindow == FEditHandle) {
            TComboBox::ComboWndProc(Message, ChildWindow, Handled);
            if (Handled)
                return;
            Message.Result = DefSubclassProc(ChildWindow, Message.Msg, Message.WParam, Message.LParam);
            Handled = true;
            Accept();
            SelectAll();
            return;
        }
        break;
    case WM_CHAR:
        if (Message.WParam == '\r' && ChildWindow == FEditHandle) {
            // The Enter character from the edit field is dropped after its key-down has been
            // handled.
            Handled = true;
            return;
        }
        break;
    case WM_CONTEXTMENU:
        if (!PopupMenu()) {
            // Result 1 marks the context request as taken.
            ShowAdvEditPopup(*this, Message.LParam);
            Message.Result = 1;
            Handled = true;
            return;
        }
        break;
    case WM_HELP:
        // OnHelp fires, and the message still reaches the base handler.
        FireHelp(OnHelp, this, Message.LParam);
        break;
    default:
        break;
    }
    TComboBox::ComboWndProc(Message, ChildWindow, Handled);
}

void TAdvComboBox::WndProc(TMessage &Message) {
    switch (Message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // OnDroppingDown fires before the base handles the press.
        OnDroppingDown(this);
        break;
    case CN_DRAWITEM: {
        auto *item = reinterpret_cast<DRAWITEMSTRUCT *>(Message.LParam);
        // FInList is true while an item of the dropped list is drawn, and false while the edit
        // area is drawn.
        FInList = !(item->itemState & ODS_COMBOBOXEDIT);
        break;
    }
    case CM_TEXTCHANGED:
        TDefaultColored<TComboBox>::WndProc(Message);
        TextChanged();
        return;
    case CM_FONTCHANGED: {
        // A font change resizes the control. FInResize keeps that resize from replacing or
        // selecting the edit text, and is restored even on an exception.
        bool was = FInResize;
        FInResize = true;
        try {
            TDefaultColored<TComboBox>::WndProc(Message);
        } catch (...) {
            FInResize = was;
            throw;
        }
        FInResize = was;
        return;
    }
    case WM_HELP:
        // OnHelp fires, and the message still reaches the base handler.
        FireHelp(OnHelp, this, Message.LParam);
        break;
    default:
        break;
    }
    TDefaultColored<TComboBox>::WndProc(Message);
}
