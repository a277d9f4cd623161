/*
 * Shows and edits one value of a gradient's nodes as a curve over the gradient's positions: a
 * colour channel, hue, saturation, luminance or opacity. TCurvePixels is an off-screen 32-bit
 * pixel buffer with a clip rectangle. TGradientCurve::Render restores a cached sunken-frame
 * background into it, then paints the gradient strip, the value scales at both sides, the curve,
 * the node markers and the rubber band, and Paint copies the buffer to the canvas. TCurveGeometry
 * maps position 0 .. 399 and value 0 .. 255 to plot pixels and back. Mouse handling moves through
 * pressed, dragging or band, and idle, and brackets node edits in BeginUpdate/EndUpdate.
 * Subclasses supply GetNodeValue, SetNodeValue and ValueColor.
 */
#include "GradientCurves.h"

#include <algorithm>
#include <cstdlib>

#include "AdvCtrls.h"
#include "GenColor.h"

namespace {

// Pixel colours are 0x00RRGGBB; colour values (TColor, node colours) are 0x00BBGGRR.
std::uint32_t ToPixel(std::uint32_t Color) {
    // The top byte is masked off, so a pixel never carries stray bits above the colour.
    return SwapRedBlue(Color) & 0xFFFFFF;
}

std::uint32_t SystemPixel(int Index) {
    return ToPixel(GetSysColor(Index));
}

constexpr std::uint32_t WhitePixel = 0xFFFFFF;
constexpr std::uint32_t LightGreyPixel = 0xC0C0C0;
constexpr std::uint32_t BlackPixel = 0;

// Background + (colour - background) x opacity div 255 per channel; Entry is a table entry
// (bytes blue, green, red, opacity).
std::uint32_t BlendPixel(std::uint32_t Entry, std::uint32_t Background) {
    // Opacity 0 returns the background and 255 returns the colour. Example for one channel: colour
    // 200, background 255, opacity 128 gives 255 + (-55 * 128) / 255 = 255 - 27 = 228.
    const int opacity = static_cast<int>(Entry >> 24);
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int colour = static_cast<int>((Entry >> shift) & 0xFF);
        const int back = static_cast<int>((Background >> shift) & 0xFF);
        out |= static_cast<std::uint32_t>(back + (colour - back) * opacity / 255) << shift;
    }
    return out;
}

void SunkenBox(TCurvePixels &Pixels, int Left, int Top, int Right, int Bottom) {
    // The box is drawn as two nested frames with right and bottom exclusive. The outer frame is
    // shadow at the top left and highlight at the bottom right; the inner frame is dark and light.
    const std::uint32_t shadow = SystemPixel(COLOR_BTNSHADOW), highlight = SystemPixel(COLOR_BTNHIGHLIGHT);
    const std::uint32_t dark = SystemPixel(COLOR_3DDKSHADOW), light = SystemPixel(COLOR_3DLIGHT);
    auto frame = [&](int l, int t, int r, int b, std::uint32_t topLeft, std::uint32_t bottomRight) {
        Pixels.FillRect(l, t, r, t + 1, topLeft);
        Pixels.FillRect(l, t, l + 1, b, topLeft);
        Pixels.FillRect(l, b - 1, r, b, bottomRight);
        Pixels.FillRect(r - 1, t, r, b, bottomRight);
    };
    frame(Left, Top, Right, Bottom, shadow, highlight);
    frame(Left + 1, Top + 1, Right - 1, Bottom - 1, dark, light);
}

int Clamp(int V, int Low, int High) {
    return V < Low ? Low : V > High ? High : V;
}

// Truncating division of 64-bit values, as the handle and point formulas want it.
long long Div(long long A, long long B) {
    return A / B;
}

} // namespace

// =============================================================================================
// TCurvePixels

void TCurvePixels::SetSize(int AWidth, int AHeight) {
    // Negative sizes become an empty buffer. Every pixel is zeroed, and the clip is reset because
    // an old clip could reach past the new size.
    FWidth = std::max(AWidth, 0);
    FHeight = std::max(AHeight, 0);
    FPixels.assign(static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight), 0);
    ClearClip();
}

std::uint32_t TCurvePixels::Pixel(int X, int Y) const {
    // Reads outside the buffer return 0 and are not tested against the clip.
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight)
        return 0;
    return FPixels[static_cast<std::size_t>(Y) * FWidth + X];
}

void TCurvePixels::SetPixel(int X, int Y, std::uint32_t Color) {
    if (Inside(X, Y))
        FPixels[static_cast<std::size_t>(Y) * FWidth + X] = Color;
}

void TCurvePixels::SetClip(int Left, int Top, int Right, int Bottom) {
    // The clip is clamped to the buffer, with right and bottom exclusive. FillRect indexes FPixels
    // directly and relies on this clamping.
    FClipLeft = std::max(Left, 0);
    FClipTop = std::max(Top, 0);
    FClipRight = std::min(Right, FWidth);
    FClipBottom = std::min(Bottom, FHeight);
}

void TCurvePixels::FillRect(int Left, int Top, int Right, int Bottom, std::uint32_t Color) {
    // The rectangle is intersected with the clip, so an inverted or off-screen rectangle writes
    // nothing.
    for (int y = std::max(Top, FClipTop); y < std::min(Bottom, FClipBottom); ++y)
        for (int x = std::max(Left, FClipLeft); x < std::min(Right, FClipRight); ++x)
            FPixels[static_cast<std::size_t>(y) * FWidth + x] = Color;
}

void TCurvePixels::FrameRect(int Left, int Top, int Right, int Bottom, std::uint32_t Color) {
    // The four one-pixel edges lie inside the rectangle: a rectangle from p - 3 to p + 4 gives a 7
    // x 7 outline.
    FillRect(Left, Top, Right, Top + 1, Color);
    FillRect(Left, Bottom - 1, Right, Bottom, Color);
    FillRect(Left, Top, Left + 1, Bottom, Color);
    FillRect(Right - 1, Top, Right, Bottom, Color);
}

void TCurvePixels::DottedLine(int X1, int Y1, int X2, int Y2, std::uint32_t Color) {
    // Bresenham, the end point excluded as the platform's line drawing does.
    const int dx = std::abs(X2 - X1), dy = -std::abs(Y2 - Y1);
    const int sx = X1 < X2 ? 1 : -1, sy = Y1 < Y2 ? 1 : -1;
    int error = dx + dy;
    int x = X1, y = Y1;
    while (x != X2 || y != Y2) {
        // FDot is a member and is not reset between calls, so consecutive segments continue one
        // dot pattern. Example: from (0,0) to (4,0) with FDot even, the pixels 0 and 2 are set,
        // and the next line goes on from there.
        if ((FDot++ & 1) == 0)
            SetPixel(x, y, Color);
        const int e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            x += sx;
        }
        if (e2 <= dx) {
            error += dx;
            y += sy;
        }
    }
}

void TCurvePixels::XorDottedFrame(int Left, int Top, int Right, int Bottom) {
    auto invert = [this](int x, int y) {
        // Only pixels with an even x + y are inverted, which gives a dotted look. Inverting a
        // second time restores them.
        if (((x + y) & 1) == 0 && Inside(x, y))
            FPixels[static_cast<std::size_t>(y) * FWidth + x] ^= 0xFFFFFF;
    };
    if (Right <= Left || Bottom <= Top)
        return;
    for (int x = Left; x < Right; ++x) {
        invert(x, Top);
        // With a one-pixel-high frame the bottom row is the top row. Inverting it twice would
        // cancel out, so it is skipped.
        if (Bottom - 1 != Top)
            invert(x, Bottom - 1);
    }
    for (int y = Top + 1; y < Bottom - 1; ++y) {
        invert(Left, y);
        if (Right - 1 != Left)
            invert(Right - 1, y);
    }
}

// =============================================================================================
// Geometry and the smooth segments

TPoint TCurveGeometry::NodePoint(int Position, int Value) const {
    const int pw = PlotWidth(), ph = PlotHeight();
    // Example: with a plot 400 wide and 256 high, position 200 lands at PlotLeft + 200. Value 255
    // lands at PlotTop and value 0 at PlotTop + 255.
    return TPoint{PlotLeft + static_cast<int>(Div(static_cast<long long>(pw) * Position, 400)),
                  static_cast<int>(Div(static_cast<long long>(255 - Value) * ph, 256)) + PlotTop};
}

int TCurveGeometry::PositionAt(int X) const {
    const int pw = PlotWidth();
    // An empty plot would divide by zero.
    if (pw <= 0)
        return 0;
    // Example: with the plot 800 wide, X - PlotLeft = 401 gives 401 * 400 / 800 = 200.
    return Clamp(static_cast<int>(Div(static_cast<long long>(X - PlotLeft) * 400, pw)), 0, 399);
}

int TCurveGeometry::ValueAt(int Y) const {
    const int ph = PlotHeight();
    if (ph <= 0)
        return 0;
    // The top row, Y = PlotTop, gives 255; rows outside the plot are clamped to 0 .. 255.
    return 255 - Clamp(static_cast<int>(Div(static_cast<long long>(Y - PlotTop) * 256, ph)), 0, 255);
}

TCurvePointBuffer::TCurvePointBuffer(int PlotWidth)
    : FPoints(static_cast<std::size_t>(CapacityFor(PlotWidth))) {}

int TCurvePointBuffer::CapacityFor(int PlotWidth) {
    // One point per column of a segment spanning the plot and one more column, and its start.
    return std::max(PlotWidth, 0) + 2;
}

void TCurvePointBuffer::Append(int X, int Y) {
    // Points beyond the capacity are dropped silently.
    if (FCount < Capacity())
        FPoints[static_cast<std::size_t>(FCount++)] = TPoint{X, Y};
}

namespace {

// Halves the cubic (values in 16.16 fixed point) until a piece is straight in whole pixels or one
// column wide, appending each piece's end.
void Subdivide(long long A, long long B, long long C, long long D, int XStart, int XEnd,
               TCurvePointBuffer &Points) {
    // ia .. id are the whole-pixel parts of the four control values.
    const long long ia = A / 65536, ib = B / 65536, ic = C / 65536, id = D / 65536;
    // The piece counts as straight when B and C lie at one and two thirds of the line from A to D
    // in whole pixels, that is b = (2a + d) / 3 and c = (a + 2d) / 3.
    const bool flat = 2 * ia + id == 3 * ib && ia + 2 * id == 3 * ic;
    if (!flat && XStart + 1 < XEnd) {
        // The control values are halved by de Casteljau steps, while the columns are split at
        // their midpoint in step with them.
        const long long m1 = (A + B) / 2, m2 = (B + C) / 2, m3 = (C + D) / 2;
        const long long m12 = (m1 + m2) / 2, m23 = (m2 + m3) / 2, mid = (m12 + m23) / 2;
        const int xMid = (XStart + XEnd) / 2;
        Subdivide(A, m1, m12, mid, XStart, xMid, Points);
        Subdivide(mid, m23, m3, D, xMid, XEnd, Points);
        return;
    }
    // Rounds half away from zero: D of 1.5 in fixed point, 98304, gives 2, and -98304 gives -2.
    const long long rounded = D >= 0 ? (D + 32768) / 65536 : -((-D + 32768) / 65536);
    // Only the end of each piece is appended; the caller appends the segment's start.
    Points.Append(XEnd, static_cast<int>(rounded));
}

bool IsExtreme(int Y, int Before, int After) {
    // Ties count as extremes, so a node level with a neighbour gets a flat handle.
    return (Y >= Before && Y >= After) || (Y <= Before && Y <= After);
}

} // namespace

void SmoothSegmentPoints(TPoint P0, TPoint P1, TPoint P2, TPoint P3, int Which, int PlotWidth,
                         TCurvePointBuffer &Points) {
    // Which is 1 or 2 only for the segment from the last node to the first. It is drawn twice:
    // once with P1 moved a plot width left, and once with P2 moved a plot width right, so it shows
    // at both edges. The clip hides the rest.
    if (P1.X >= P2.X) {
        if (Which == 1) {
            P1.X -= PlotWidth;
        } else if (Which == 2) {
            P2.X += PlotWidth;
        } else {
            // Two neighbouring points in one pixel column: a step, not a loop around the plot.
            Points.Append(P1.X, P1.Y);
            Points.Append(P2.X, P2.Y);
            return;
        }
    }
    // Neighbours across the plot edge are unwrapped, so the slopes use the curve's periodic
    // continuation.
    if (P0.X >= P1.X)
        P0.X -= PlotWidth;
    if (P3.X <= P2.X)
        P3.X += PlotWidth;
    // A neighbour in the point's own column (after unwrapping) gives no slope: the handle is flat,
    // as at an extreme.
    long long c1 = P1.Y, c2 = P2.Y;
    if (!IsExtreme(P1.Y, P0.Y, P2.Y) && P1.X - P0.X > 0) {
        // a is the rise before P1, scaled to this segment's width.
        const long long a = Div(static_cast<long long>(P1.Y - P0.Y) * (P2.X - P1.X), P1.X - P0.X);
        const long long b = P2.Y - P1.Y;
        // The handle is offset by a * b / (a + b), half the harmonic mean of the two rises.
        // Example: a = 10 and b = 30 give 300 / 40 = 7, so c1 = P1.Y + 7. A zero sum leaves the
        // handle flat and avoids dividing by zero.
        if (a + b != 0)
            c1 = P1.Y + Div(a * b, a + b);
    }
    if (!IsExtreme(P2.Y, P1.Y, P3.Y) && P3.X - P2.X > 0) {
        const long long a = P2.Y - P1.Y;
        // This mirrors the first handle: b is the rise after P2, scaled to this segment's width,
        // and the offset is taken off P2.Y.
        const long long b = Div(static_cast<long long>(P3.Y - P2.Y) * (P2.X - P1.X), P3.X - P2.X);
        if (a + b != 0)
            c2 = P2.Y - Div(a * b, b + a);
    }
    Points.Append(P1.X, P1.Y);
    Subdivide(static_cast<long long>(P1.Y) * 65536, c1 * 65536, c2 * 65536,
              static_cast<long long>(P2.Y) * 65536, P1.X, P2.X, Points);
}

// =============================================================================================
// TGradientCurve

TGradientCurve::TGradientCurve(TComponent *AOwner) : TGraphicControl(AOwner) {
    // Render writes every pixel of the control, which csOpaque requires. Capturing the mouse keeps
    // drags alive outside the control.
    SetControlStyle(ControlStyle() | csOpaque | csCaptureMouse);
}

TGradientCurve::~TGradientCurve() = default;

void TGradientCurve::SetGradient(TGradient *Value) {
    if (Value == FGradient)
        return;
    FGradient = Value;
    // Any drag in progress is dropped, because its saved node snapshots belong to the old
    // gradient.
    FItems = FGradient ? GetItems(*FGradient) : nullptr;
    FDragState = dsIdle;
    Invalidate();
}

void TGradientCurve::SetBackgroundMode(int Mode) {
    if (Mode == FBackgroundMode)
        return;
    FBackgroundMode = Mode;
    Invalidate();
}

void TGradientCurve::SetInsertMode(bool Value) {
    if (Value == FInsertMode)
        return;
    FInsertMode = Value;
    // The event fires only on a real change.
    OnInsertModeChange(this);
}

TColor TGradientCurve::ColorAt(TPoint Point) {
    if (!FGradient)
        return 0;
    // Each position covers GradientStepsPerPosition table entries; the first one is used. The red
    // and blue swap turns the entry into TColor order.
    const std::uint32_t entry = FGradient->Table()[Geometry().PositionAt(Point.X) * GradientStepsPerPosition];
    return static_cast<TColor>(SwapRedBlue(entry & 0xFFFFFF) & 0xFFFFFF);
}

int TGradientCurve::NodeAt(int X, int Y) const {
    if (!FItems)
        return -1;
    const TCurveGeometry geometry{Width(), Height()};
    int best = -1;
    long long bestDistance = 0;
    // The nearest node wins by squared distance. Only a strictly closer node replaces the best, so
    // on a tie the lower index is kept.
    for (int i = 0; i < FItems->GetCount(); ++i) {
        TGradientNode &node = *FItems->GetNode(i);
        const TPoint p = geometry.NodePoint(node.Position(), GetNodeValue(node));
        const long long dx = p.X - X, dy = p.Y - Y, distance = dx * dx + dy * dy;
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    // A squared distance under 49 means the pointer is within 7 pixels of the node.
    return best >= 0 && bestDistance < 49 ? best : -1;
}

void TGradientCurve::SelectInRect(const RECT &R) {
    if (!FItems)
        return;
    const TCurveGeometry geometry{Width(), Height()};
    auto axisDistance = [](int v, int low, int high) {
        // The distance is 0 inside [low, high); outside, it is measured to the nearest edge pixel.
        // Together with the test "< 9" below, nodes within 3 pixels of the rectangle are selected.
        return v < low ? low - v : v >= high ? v + 1 - high : 0;
    };
    FGradient->BeginUpdate();
    try {
        for (int i = 0; i < FItems->GetCount(); ++i) {
            TGradientNode &node = *FItems->GetNode(i);
            const TPoint p = geometry.NodePoint(node.Position(), GetNodeValue(node));
            const long long dx = axisDistance(p.X, R.left, R.right), dy = axisDistance(p.Y, R.top, R.bottom);
            // The selection of every node is set, so nodes outside the rectangle are deselected.
            node.SetSelected(dx * dx + dy * dy < 9);
        }
    } catch (...) {
        // The update bracket is closed before rethrowing, so the gradient is not left in an
        // update.
        FGradient->EndUpdate();
        throw;
    }
    FGradient->EndUpdate();
}

// ---------------------------------------------------------------------------------------------
// Painting

void TGradientCurve::RebuildBackground() {
    const int w = Width(), h = Height();
    FPicture.SetSize(w, h);
    FPicture.FillRect(0, 0, w, h, SystemPixel(COLOR_BTNFACE));
    // There are three boxes: the left value scale at columns 0 .. 9, the plot from 11 to w - 11,
    // and the right scale from w - 10.
    SunkenBox(FPicture, 0, 0, 10, h);
    SunkenBox(FPicture, 11, 0, w - 11, h);
    SunkenBox(FPicture, w - 10, 0, w, h);
    FBackground = FPicture.Pixels();
    FBackgroundWidth = w;
    FBackgroundHeight = h;
    // The size and enabled state are cached so that Render can tell when the cache is stale.
    FBackgroundEnabled = Enabled();
}

void TGradientCurve::FillStripRows(std::vector<std::uint32_t> &First,
                                   std::vector<std::uint32_t> &Second) const {
    const int pw = Geometry().PlotWidth();
    First.assign(static_cast<std::size_t>(std::max(pw, 0)), 0);
    Second = First;
    const TGradientTable &table = FGradient->Table();
    for (int i = 0; i < pw; ++i) {
        // Plot column i samples table entry i * GradientCodeCount / pw, so the whole table is
        // spread over the plot width.
        const std::uint32_t entry =
            table[static_cast<int>(Div(static_cast<long long>(i) * GradientCodeCount, pw))];
        const std::size_t at = static_cast<std::size_t>(i);
        switch (FBackgroundMode) {
        case 0: {
            // Mode 0 blends the colour over 8-pixel checks. Second holds the same checks swapped,
            // for the alternate 8-row bands.
            const bool even = (i / 8) % 2 == 0;
            First[at] = BlendPixel(entry, even ? WhitePixel : LightGreyPixel);
            Second[at] = BlendPixel(entry, even ? LightGreyPixel : WhitePixel);
            break;
        }
        case 1:
            // Mode 1 shows the colour alone, without its opacity.
            First[at] = entry & 0xFFFFFF;
            break;
        default: {
            // Other modes show the opacity byte as a grey.
            const std::uint32_t v = entry >> 24;
            First[at] = v | (v << 8) | (v << 16);
            break;
        }
        }
    }
}

void TGradientCurve::PaintValueScale() {
    UpdateReferenceColor();
    const int w = Width();
    // Rows 2 .. h - 3 fill the inside of the scale boxes, at columns 2 .. 7 on the left and w - 8
    // .. w - 3 on the right.
    for (int y = 2; y <= Height() - 3; ++y) {
        const std::uint32_t colour = ValueColor(y);
        FPicture.FillRect(2, y, 8, y + 1, colour);
        FPicture.FillRect(w - 8, y, w - 2, y + 1, colour);
    }
}

void TGradientCurve::Render() {
    const int w = Width(), h = Height();
    // The background is rebuilt when its size or enabled state changed, and on every render while
    // the control is disabled.
    if (w != FBackgroundWidth || h != FBackgroundHeight || !Enabled() || Enabled() != FBackgroundEnabled)
        RebuildBackground();
    FPicture.Restore(FBackground);
    // A disabled control or one without a gradient shows only the empty frames.
    if (!FGradient || !FItems || !Enabled())
        return;
    std::vector<std::uint32_t> first, second;
    FillStripRows(first, second);
    for (int y = 2; y <= h - 3; ++y) {
        const std::vector<std::uint32_t> &row =
            FBackgroundMode == 0 && ((y - 2) / 8) % 2 == 1 ? second : first;
        for (std::size_t i = 0; i < row.size(); ++i)
            FPicture.SetPixel(TCurveGeometry::PlotLeft + static_cast<int>(i), y, row[i]);
    }
    PaintValueScale();
    // Curve parts pushed past the plot edges by the wrapping are clipped away.
    FPicture.SetClip(13, 2, w - 13, h - 2);
    if (FItems->Smooth())
        DrawSmoothCurve();
    else
        DrawLinearCurve();
    if (FItems->Active())
        DrawNodes();
    if (FBandShown)
        DrawRubberBand();
    FPicture.ClearClip();
}

void TGradientCurve::Paint() {
    Render();
    if (FPicture.Width() <= 0 || FPicture.Height() <= 0)
        return;
    // A 32-bit BI_RGB pixel is stored as blue, green, red, unused. This is the 0x00RRGGBB layout
    // of the buffer, so its rows are copied as they are.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = FPicture.Width();
    info.bmiHeader.biHeight = -FPicture.Height(); // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(Canvas().Handle(), 0, 0, DWORD(FPicture.Width()), DWORD(FPicture.Height()), 0, 0, 0,
                      UINT(FPicture.Height()), FPicture.Pixels().data(), &info, DIB_RGB_COLORS);
}

void TGradientCurve::DrawLinearCurve() {
    const int n = FItems->GetCount();
    if (n == 0)
        return;
    const TCurveGeometry geometry = Geometry();
    const int pw = geometry.PlotWidth();
    const std::uint32_t colour = ToPixel(static_cast<std::uint32_t>(FCurveColor));
    auto point = [&](int i) {
        TGradientNode &node = *FItems->GetNode(i);
        return geometry.NodePoint(node.Position(), GetNodeValue(node));
    };
    // The line starts at the last node moved one plot width left and ends at the first node moved
    // right. This way the curve wraps across both edges and the clip hides the overhang.
    TPoint from = point(n - 1);
    from.X -= pw;
    for (int i = 0; i < n; ++i) {
        const TPoint to = point(i);
        FPicture.DottedLine(from.X, from.Y, to.X, to.Y, colour);
        from = to;
    }
    TPoint last = point(0);
    last.X += pw;
    FPicture.DottedLine(from.X, from.Y, last.X, last.Y, colour);
}

void TGradientCurve::DrawSmoothCurve() {
    const int n = FItems->GetCount();
    if (n == 0)
        return;
    const TCurveGeometry geometry = Geometry();
    const int pw = geometry.PlotWidth();
    const std::uint32_t colour = ToPixel(static_cast<std::uint32_t>(FCurveColor));
    std::vector<TPoint> points;
    for (int i = 0; i < n; ++i) {
        TGradientNode &node = *FItems->GetNode(i);
        points.push_back(geometry.NodePoint(node.Position(), GetNodeValue(node)));
    }
    // The index is taken modulo n, also for negative i, so at(-1) is the last node and at(n) the
    // first.
    auto at = [&](int i) { return points[static_cast<std::size_t>(((i % n) + n) % n)]; };
    TCurvePointBuffer buffer(pw);
    auto draw = [&]() {
        // The buffered points are joined and the buffer is cleared, so each segment starts empty.
        for (int i = 1; i < buffer.Count(); ++i)
            FPicture.DottedLine(buffer[i - 1].X, buffer[i - 1].Y, buffer[i].X, buffer[i].Y, colour);
        buffer.Clear();
    };
    // With one node, all four points of the wrapping segment are that node.
    const TPoint before = n == 1 ? at(0) : at(n - 2), after = n == 1 ? at(0) : at(1);
    for (int which = 1; which <= 2; ++which) {
        SmoothSegmentPoints(before, at(n - 1), at(0), after, which, pw, buffer);
        draw();
    }
    // Each interior segment runs from node i to i + 1, with nodes i - 1 and i + 2 shaping its
    // handles.
    for (int i = 0; i + 1 < n; ++i) {
        SmoothSegmentPoints(at(i - 1), at(i), at(i + 1), at(i + 2), 0, pw, buffer);
        draw();
    }
}

void TGradientCurve::DrawNodes() {
    const TCurveGeometry geometry = Geometry();
    const int n = FItems->GetCount();
    const int h = Height();
    for (int i = 0; i < n; ++i) {
        TGradientNode &node = *FItems->GetNode(i);
        if (node.Selected()) {
            const TPoint p = geometry.NodePoint(node.Position(), GetNodeValue(node));
            // Each selected node first gets an inverted dotted column over the full plot height.
            FPicture.XorDottedFrame(p.X - 1, 2, p.X + 2, h - 2);
        }
    }
    const std::uint32_t marker = ToPixel(static_cast<std::uint32_t>(FMarkerColor));
    // Unselected markers are drawn in pass 0 and selected ones in pass 1, so white selected
    // markers lie on top. Each marker is a 7 x 7 black frame around a 5 x 5 fill.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < n; ++i) {
            TGradientNode &node = *FItems->GetNode(i);
            if (node.Selected() != (pass == 1))
                continue;
            const TPoint p = geometry.NodePoint(node.Position(), GetNodeValue(node));
            FPicture.FrameRect(p.X - 3, p.Y - 3, p.X + 4, p.Y + 4, BlackPixel);
            FPicture.FillRect(p.X - 2, p.Y - 2, p.X + 3, p.Y + 3, pass == 1 ? WhitePixel : marker);
        }
    }
}

void TGradientCurve::DrawRubberBand() {
    FPicture.XorDottedFrame(FBand.left, FBand.top, FBand.right, FBand.bottom);
}

// ---------------------------------------------------------------------------------------------
// The mouse

void TGradientCurve::RememberNodes() {
    // The snapshot is indexed by node index. DragTo and CancelDrag restore from it, so the node
    // count and order must not change during a drag.
    FSavedPositions.clear();
    FSavedValues.clear();
    for (int i = 0; i < FItems->GetCount(); ++i) {
        TGradientNode &node = *FItems->GetNode(i);
        FSavedPositions.push_back(node.Position());
        FSavedValues.push_back(GetNodeValue(node));
    }
}

void TGradientCurve::StartDrag(int X, int Y, TShiftState Shift) {
    if (!FItems)
        return;
    FDragStart = TPoint{X, Y};
    int hit = NodeAt(X, Y);
    const bool ctrl = (Shift & ssCtrl) != 0;
    // A plain click on empty space clears the selection, resets the anchor to 0 and prepares a
    // possible rubber band.
    if (!FInsertMode && !ctrl && hit < 0) {
        FItems->SelectNone();
        FAnchor = 0;
        FDragState = dsPressedEmpty;
        FBand = RECT{X, Y, X, Y};
        FBandShown = false;
        return;
    }
    FDragState = dsPressed;
    if (!FInsertMode && !ctrl) {
        // Here hit is never negative, because the empty-space case returned above. Shift-click
        // selects every node from the anchor to the hit; the anchor is clamped first because nodes
        // may have gone.
        if (Shift & ssShift) {
            FGradient->BeginUpdate();
            try {
                FItems->SelectNone();
                const int anchor = Clamp(FAnchor, 0, FItems->GetCount() - 1);
                for (int i = std::min(anchor, hit); i <= std::max(anchor, hit); ++i)
                    FItems->GetNode(i)->SetSelected(true);
            } catch (...) {
                FGradient->EndUpdate();
                throw;
            }
            FGradient->EndUpdate();
        } else if (!FItems->GetNode(hit)->Selected()) {
            FGradient->BeginUpdate();
            try {
                FItems->SelectNone();
                FItems->GetNode(hit)->SetSelected(true);
            } catch (...) {
                FGradient->EndUpdate();
                throw;
            }
            FGradient->EndUpdate();
        }
    } else if (FInsertMode || hit < 0) {
        const TCurveGeometry geometry = Geometry();
        FGradient->BeginUpdate();
        try {
            FItems->SelectNone();
            // In insert mode, or on a Ctrl-click in empty space, one node is inserted at the
            // pointer's position and value and selected alone. It is recorded under the caption
            // "Insert", and insert mode then ends.
            hit = FItems->InsertAt(geometry.PositionAt(X));
            SetNodeValue(*FItems->GetNode(hit), geometry.ValueAt(Y));
            FItems->GetNode(hit)->SetSelected(true);
        } catch (...) {
            FGradient->EndUpdateCaption("Insert");
            SetInsertMode(false);
            throw;
        }
        FGradient->EndUpdateCaption("Insert");
        SetInsertMode(false);
    } else {
        TGradientNode &node = *FItems->GetNode(hit);
        // A Ctrl-click on a node toggles only that node.
        node.SetSelected(!node.Selected());
    }
    FAnchor = hit;
    FPositionDelta = 0;
    // The snapshot is taken after any insert, so a new node can be dragged at once.
    RememberNodes();
}

void TGradientCurve::DragTo(int X, int Y, TShiftState Shift) {
    if (!FItems)
        return;
    if (FDragState == dsDragging) {
        const TCurveGeometry geometry = Geometry();
        // A plot of at least 1 pixel avoids dividing by zero.
        const int pw = std::max(geometry.PlotWidth(), 1), ph = std::max(geometry.PlotHeight(), 1);
        // Taking the smaller count keeps the snapshot indices in range.
        const int n = std::min(FItems->GetCount(), static_cast<int>(FSavedPositions.size()));
        std::string caption = "Adjust Node";
        FGradient->BeginUpdate();
        try {
            // Back to where the drag started, so that every step moves from the same points.
            if (FPositionDelta >= 0) {
                for (int i = 0; i < n; ++i)
                    if (FItems->GetNode(i)->Selected())
                        FItems->GetNode(i)->SetPosition(FSavedPositions[static_cast<std::size_t>(i)]);
            } else {
                for (int i = n - 1; i >= 0; --i)
                    if (FItems->GetNode(i)->Selected())
                        FItems->GetNode(i)->SetPosition(FSavedPositions[static_cast<std::size_t>(i)]);
            }
            const int dx = X - FDragStart.X, dy = Y - FDragStart.Y;
            // Example: with a plot 400 by 256, moving 50 pixels right and 32 up gives delta 50 and
            // dv 32. With Shift held, only the larger of the two pointer moves counts.
            int delta = static_cast<int>(Div(static_cast<long long>(dx) * 400, pw));
            if ((Shift & ssShift) && std::abs(dx) <= std::abs(dy))
                delta = 0;
            int dv = static_cast<int>(Div(static_cast<long long>(FDragStart.Y - Y) * 256, ph));
            if ((Shift & ssShift) && std::abs(dx) > std::abs(dy))
                dv = 0;
            FPositionDelta = delta;
            // The points are moved from the far end on, so that none overtakes another.
            std::vector<TGradientNode *> selected;
            std::vector<std::size_t> indices;
            for (int i = 0; i < n; ++i)
                if (FItems->GetNode(i)->Selected()) {
                    selected.push_back(FItems->GetNode(i));
                    indices.push_back(static_cast<std::size_t>(i));
                }
            auto move = [&](std::size_t k) {
                SetNodeValue(*selected[k], FSavedValues[indices[k]] + dv);
                selected[k]->SetPosition(FSavedPositions[indices[k]] + delta);
            };
            // A move to the right starts at the highest selected index, and a move to the left at
            // the lowest.
            if (delta >= 0)
                for (std::size_t k = selected.size(); k-- > 0;)
                    move(k);
            else
                for (std::size_t k = 0; k < selected.size(); ++k)
                    move(k);
            if (selected.size() > 1)
                caption = "Adjust Nodes";
        } catch (...) {
            FGradient->EndUpdateCaption(caption);
            throw;
        }
        FGradient->EndUpdateCaption(caption);
    } else if (FDragState == dsBand) {
        // X + 1 and Y + 1 make the band include the pixel under the pointer, since right and
        // bottom are exclusive. The selection follows the band live.
        FBand = RECT{std::min(FDragStart.X, X + 1), std::min(FDragStart.Y, Y + 1),
                     std::max(FDragStart.X, X + 1), std::max(FDragStart.Y, Y + 1)};
        FBandShown = true;
        SelectInRect(FBand);
        Invalidate();
    }
}

void TGradientCurve::FinishDrag(int X, int Y, TShiftState Shift) {
    if (FDragState == dsDragging) {
        // The release point is applied once more. StartNewUndoStep then makes the next edit start
        // its own step.
        DragTo(X, Y, Shift);
        if (FGradient)
            FGradient->StartNewUndoStep();
    } else if (FDragState == dsBand) {
        FBandShown = false;
        SelectInRect(FBand);
        Invalidate();
    }
    // A press that never passed the drag threshold also ends here, with no edit.
    FDragState = dsIdle;
}

void TGradientCurve::CancelDrag() {
    if (FDragState == dsDragging && FItems) {
        // All nodes are restored, not only the selected ones, and both the value and the position
        // come from the snapshot.
        const int n = std::min(FItems->GetCount(), static_cast<int>(FSavedPositions.size()));
        FGradient->BeginUpdate();
        try {
            for (int i = 0; i < n; ++i) {
                SetNodeValue(*FItems->GetNode(i), FSavedValues[static_cast<std::size_t>(i)]);
                FItems->GetNode(i)->SetPosition(FSavedPositions[static_cast<std::size_t>(i)]);
            }
        } catch (...) {
            FGradient->EndUpdate();
            throw;
        }
        FGradient->EndUpdate();
    } else if (FDragState == dsBand) {
        FBandShown = false;
        Invalidate();
    }
    FDragState = dsIdle;
}

void TGradientCurve::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TGraphicControl::MouseDown(Button, Shift, X, Y);
    if (Button == mbRight) {
        // The right button cancels any drag. Whether it did is remembered so that WndProc can
        // withhold the popup menu.
        FRightCancelled = FDragState != dsIdle;
        CancelDrag();
        return;
    }
    if (Button != mbLeft || Eyedropper().IsActive() || !FItems)
        return;
    // A click on inactive items only activates them and starts nothing.
    if (!FItems->Active()) {
        FItems->SetActive(true);
        return;
    }
    StartDrag(X, Y, Shift);
}

void TGradientCurve::MouseMove(TShiftState Shift, int X, int Y) {
    TGraphicControl::MouseMove(Shift, X, Y);
    // While the eyedropper is active, moves pick colours instead of editing, unless the right
    // button is held.
    if (Eyedropper().IsActive() && !(Shift & ssRight)) {
        Eyedropper().PickAt(this, X, Y, false);
        return;
    }
    if (FDragState == dsPressed || FDragState == dsPressedEmpty) {
        const int threshold = Mouse.DragThreshold();
        // Past the system drag threshold, a press on a node becomes a drag and a press on empty
        // space becomes a rubber band.
        if (std::abs(X - FDragStart.X) > threshold || std::abs(Y - FDragStart.Y) > threshold)
            FDragState = FDragState == dsPressed ? dsDragging : dsBand;
    }
    if (Shift & ssLeft)
        DragTo(X, Y, Shift);
}

void TGradientCurve::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    // A left release while the eyedropper is active finishes the pick and skips the drag handling
    // and the base MouseUp.
    if (Button == mbLeft && Eyedropper().IsActive()) {
        Eyedropper().PickAt(this, X, Y, true);
        return;
    }
    if (Button == mbLeft)
        FinishDrag(X, Y, Shift);
    TGraphicControl::MouseUp(Button, Shift, X, Y);
}

void TGradientCurve::WndProc(TMessage &Message) {
    // The popup menu opens on the right release unless that press cancelled a drag.
    if ((Message.Msg == WM_RBUTTONUP || Message.Msg == WM_CONTEXTMENU) && FRightCancelled) {
        if (Message.Msg == WM_CONTEXTMENU)
            FRightCancelled = false;
        else
            MouseUp(mbRight, 0, static_cast<short>(LOWORD(Message.LParam)),
                    static_cast<short>(HIWORD(Message.LParam)));
        // The flagged message is handled here and not passed to the base WndProc.
        Message.Result = 0;
        return;
    }
    TGraphicControl::WndProc(Message);
}

// =============================================================================================
// The leaves

namespace {

int SelectedCommonColor(TGradientItems *Items) {
    auto *colors = dynamic_cast<TGradientColorItems *>(Items);
    // Non-colour items, or inactive ones, give -1 for no common colour.
    if (!colors || !colors->Active())
        return -1;
    return colors->GetSelectedColor();
}

std::uint32_t WithChannel(std::uint32_t Color, int Shift, int V) {
    // Only the byte at Shift is replaced, clamped to 0 .. 255. Example: Shift 8 and V 300 set the
    // green byte to 255.
    return (Color & ~(0xFFu << Shift)) | (static_cast<std::uint32_t>(Clamp(V, 0, 255)) << Shift);
}

} // namespace

void TGradientRGBCurve::UpdateReferenceColor() {
    const int common = SelectedCommonColor(Items());
    // With no common selected colour the scale is based on black, so only this curve's channel
    // varies along it.
    FReferenceColor = common >= 0 ? static_cast<std::uint32_t>(common) : 0;
}

TGradientRedCurve::TGradientRedCurve(TComponent *AOwner) : TGradientRGBCurve(AOwner) {
    // The values are in TColor order, so 0x0000FF is red; ToPixel swaps it for drawing.
    FCurveColor = 0x0000FF;
    FMarkerColor = 0x0000FF;
}

int TGradientRedCurve::GetNodeValue(TGradientNode &Node) const {
    return static_cast<TGradientColorNode &>(Node).Red();
}

void TGradientRedCurve::SetNodeValue(TGradientNode &Node, int Value) {
    static_cast<TGradientColorNode &>(Node).SetRed(Value);
}

std::uint32_t TGradientRedCurve::ValueColor(int Y) const {
    // In TColor order, shift 0 is red, 8 green and 16 blue.
    return ToPixel(WithChannel(FReferenceColor, 0, Geometry().ValueAt(Y)));
}

TGradientGreenCurve::TGradientGreenCurve(TComponent *AOwner) : TGradientRGBCurve(AOwner) {
    FCurveColor = 0x00FF00;
    FMarkerColor = 0x00FF00;
}

int TGradientGreenCurve::GetNodeValue(TGradientNode &Node) const {
    return static_cast<TGradientColorNode &>(Node).Green();
}

void TGradientGreenCurve::SetNodeValue(TGradientNode &Node, int Value) {
    static_cast<TGradientColorNode &>(Node).SetGreen(Value);
}

std::uint32_t TGradientGreenCurve::ValueColor(int Y) const {
    return ToPixel(WithChannel(FReferenceColor, 8, Geometry().ValueAt(Y)));
}

TGradientBlueCurve::TGradientBlueCurve(TComponent *AOwner) : TGradientRGBCurve(AOwner) {
    FCurveColor = 0xFF0000;
    FMarkerColor = 0xFF0000;
}

int TGradientBlueCurve::GetNodeValue(TGradientNode &Node) const {
    return static_cast<TGradientColorNode &>(Node).Blue();
}

void TGradientBlueCurve::SetNodeValue(TGradientNode &Node, int Value) {
    static_cast<TGradientColorNode &>(Node).SetBlue(Value);
}

std::uint32_t TGradientBlueCurve::ValueColor(int Y) const {
    return ToPixel(WithChannel(FReferenceColor, 16, Geometry().ValueAt(Y)));
}

void TGradientHSLCurve::UpdateReferenceColor() {
    auto *colors = dynamic_cast<TGradientColorItems *>(Items());
    int hue = -1, saturation = -1, luminance = -1;
    if (colors && colors->Active()) {
        hue = colors->GetSelectedHue();
        saturation = colors->GetSelectedSaturation();
        luminance = colors->GetSelectedLuminance();
    }
    // When any part is unavailable, the scales use hue 0, saturation 255 and luminance 128.
    if (hue < 0 || saturation < 0 || luminance < 0)
        FReferenceColor = MakePackedHSL(0, 255, 128);
    else
        FReferenceColor = MakePackedHSL(hue, saturation, luminance);
}

namespace {
int HueOf(std::uint32_t HSL) {
    // These helpers read hue from the low 16 bits, saturation from bits 16 .. 23 and luminance
    // from the top byte.
    return static_cast<int>(HSL & 0xFFFF);
}
int SaturationOf(std::uint32_t HSL) {
    return static_cast<int>((HSL >> 16) & 0xFF);
}
int LuminanceOf(std::uint32_t HSL) {
    return static_cast<int>(HSL >> 24);
}
} // namespace

int TGradientHueCurve::GetNodeValue(TGradientNode &Node) const {
    // Hue 0 .. 359 is mapped to the value range 0 .. 255; example: 180 * 256 / 360 = 128.
    return static_cast<TGradientColorNode &>(Node).Hue() * 256 / 360;
}

void TGradientHueCurve::SetNodeValue(TGradientNode &Node, int Value) {
    // The inverse truncates: value 255 gives 358, and a round trip from 1 degree gives 0.
    static_cast<TGradientColorNode &>(Node).SetHue(Value * 360 / 256);
}

std::uint32_t TGradientHueCurve::ValueColor(int Y) const {
    const int hue = Geometry().ValueAt(Y) * 360 / 256;
    return ToPixel(HSLToRGB(MakePackedHSL(hue, SaturationOf(FReferenceColor), LuminanceOf(FReferenceColor))));
}

int TGradientSaturationCurve::GetNodeValue(TGradientNode &Node) const {
    return static_cast<TGradientColorNode &>(Node).Saturation();
}

void TGradientSaturationCurve::SetNodeValue(TGradientNode &Node, int Value) {
    static_cast<TGradientColorNode &>(Node).SetSaturation(Value);
}

std::uint32_t TGradientSaturationCurve::ValueColor(int Y) const {
    return ToPixel(
        HSLToRGB(MakePackedHSL(HueOf(FReferenceColor), Geometry().ValueAt(Y), LuminanceOf(FReferenceColor))));
}

int TGradientLuminanceCurve::GetNodeValue(TGradientNode &Node) const {
    return static_cast<TGradientColorNode &>(Node).Luminance();
}

void TGradientLuminanceCurve::SetNodeValue(TGradientNode &Node, int Value) {
    static_cast<TGradientColorNode &>(Node).SetLuminance(Value);
}

std::uint32_t TGradientLuminanceCurve::ValueColor(int Y) const {
    return ToPixel(HSLToRGB(
        MakePackedHSL(HueOf(FReferenceColor), SaturationOf(FReferenceColor), Geometry().ValueAt(Y))));
}

int TGradientOpacityCurve::GetNodeValue(TGradientNode &Node) const {
    return static_cast<TGradientOpacityNode &>(Node).Opacity();
}

void TGradientOpacityCurve::SetNodeValue(TGradientNode &Node, int Value) {
    static_cast<TGradientOpacityNode &>(Node).SetOpacity(Value);
}

void TGradientOpacityCurve::UpdateReferenceColor() {
    FReferenceColor = 0;
    TGradientItems *items = Items();
    // The reference is taken only when exactly one node of active items is selected; otherwise it
    // stays black.
    if (!items || !items->Active() || items->GetSelectedCount() != 1)
        return;
    const int position = items->GetSelectedPosition();
    if (position >= 0)
        FReferenceColor =
            SwapRedBlue(Gradient()->Table()[position * GradientStepsPerPosition] & 0xFFFFFF) & 0xFFFFFF;
}

std::uint32_t TGradientOpacityCurve::ValueColor(int Y) const {
    const int v = Geometry().ValueAt(Y);
    if (BackgroundMode() != 0)
        return static_cast<std::uint32_t>(v) * 0x010101u;
    // The white and light-grey 8-row bands alternate to match the strip's checks in mode 0.
    const TColor back = ((Y - 2) / 8) % 2 == 1 ? TColor(0xC0C0C0) : TColor(0xFFFFFF);
    return ToPixel(static_cast<std::uint32_t>(BlendColor(static_cast<TColor>(FReferenceColor), back, v)));
}
