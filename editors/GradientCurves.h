// The gradient curve controls: one channel of one part of a gradient plotted over its 400
// positions, above a strip of the rendered gradient, with value scales at both ends, point markers
// and mouse editing (select, drag, insert, rubber band). Painting goes into a pixel buffer of the
// control's size that is copied to the screen at the end, so what a paint produced can be read back.
#pragma once

#include <cstdint>
#include <vector>

#include "Controls.h"
#include "FracGradient.h"
#include "GenEyedrop.h"

// 32-bit pixels 0x00RRGGBB, rows from the top.
class TCurvePixels {
public:
    void SetSize(int AWidth, int AHeight);
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    std::uint32_t Pixel(int X, int Y) const;
    void SetPixel(int X, int Y, std::uint32_t Color);
    // Inside the clip rectangle only.
    void SetClip(int Left, int Top, int Right, int Bottom);
    void ClearClip() { SetClip(0, 0, FWidth, FHeight); }
    void FillRect(int Left, int Top, int Right, int Bottom, std::uint32_t Color);
    void FrameRect(int Left, int Top, int Right, int Bottom, std::uint32_t Color);
    // Every other pixel along the line, counting on from the previous dotted line, so that a
    // polyline keeps one dot pattern.
    void DottedLine(int X1, int Y1, int X2, int Y2, std::uint32_t Color);
    // A dotted frame inverted in place (drawing it twice restores the pixels).
    void XorDottedFrame(int Left, int Top, int Right, int Bottom);
    const std::vector<std::uint32_t> &Pixels() const { return FPixels; }
    // Pixels of the same size saved earlier.
    void Restore(const std::vector<std::uint32_t> &Pixels) {
        FPixels = Pixels;
        FDot = 0;
        ClearClip();
    }

private:
    bool Inside(int X, int Y) const {
        return X >= FClipLeft && X < FClipRight && Y >= FClipTop && Y < FClipBottom;
    }
    int FWidth = 0, FHeight = 0;
    int FClipLeft = 0, FClipTop = 0, FClipRight = 0, FClipBottom = 0;
    int FDot = 0;
    std::vector<std::uint32_t> FPixels;
};

// The plot of a control W x H pixels: plot from x 13 to W - 13 and from y 2 to H - 2.
struct TCurveGeometry {
    int Width = 0, Height = 0;
    static constexpr int PlotLeft = 13, PlotTop = 2;
    int PlotWidth() const { return Width - 26; }
    int PlotHeight() const { return Height - 4; }
    TPoint NodePoint(int Position, int Value) const;
    int PositionAt(int X) const;
    int ValueAt(int Y) const;
};

// The points of a polyline with a fixed room. A smooth segment yields at most one point per pixel
// column it spans plus its start, and a segment spans at most the plot width plus one column, so
// the room follows the plot width; points beyond the room are dropped, never written past it.
class TCurvePointBuffer {
public:
    explicit TCurvePointBuffer(int PlotWidth);
    static int CapacityFor(int PlotWidth);
    int Capacity() const { return static_cast<int>(FPoints.size()); }
    int Count() const { return FCount; }
    void Clear() { FCount = 0; }
    void Append(int X, int Y);
    const TPoint &operator[](int Index) const { return FPoints[static_cast<std::size_t>(Index)]; }

private:
    std::vector<TPoint> FPoints;
    int FCount = 0;
};

// The points of one smooth segment from P1 to P2 with the neighbours P0 before and P3 after, in
// pixels. Which is 0 for an inner segment, 1 for the first drawing of the wrapping segment (P1 is
// moved left when it does not lie left of P2) and 2 for its second drawing (P2 moved right).
// Handles at extremes are flat, and so are handles whose neighbour shares the point's pixel column.
void SmoothSegmentPoints(TPoint P0, TPoint P1, TPoint P2, TPoint P3, int Which, int PlotWidth,
                         TCurvePointBuffer &Points);

class TGradientCurve : public TGraphicControl, public TEyedropCurveTarget {
public:
    DECLARE_CLASS_NAME(TGradientCurve)
    explicit TGradientCurve(TComponent *AOwner);
    ~TGradientCurve() override;

    // Drag states.
    static constexpr int dsIdle = 0, dsPressed = 1, dsDragging = 2, dsPressedEmpty = 3, dsBand = 4;

    TGradient *Gradient() const { return FGradient; }
    void SetGradient(TGradient *Value);
    TGradientItems *Items() const { return FItems; }
    int BackgroundMode() const { return FBackgroundMode; }
    void SetBackgroundMode(int Mode);
    bool InsertMode() const { return FInsertMode; }
    void SetInsertMode(bool Value);
    int DragState() const { return FDragState; }
    TColor CurveColor() const { return FCurveColor; }
    TColor MarkerColor() const { return FMarkerColor; }
    std::uint32_t ReferenceColor() const { return FReferenceColor; }
    TCurveGeometry Geometry() const { return {Width(), Height()}; }

    TColor ColorAt(TPoint Point) override;
    int NodeAt(int X, int Y) const;
    void SelectInRect(const RECT &R);

    // Paints the whole picture into the buffer (what Paint copies to the screen).
    void Render();
    const TCurvePixels &Picture() const { return FPicture; }

    // The value of a point of the part 0 .. 255, and setting it through the node's setter.
    virtual int GetNodeValue(TGradientNode &Node) const = 0;
    virtual void SetNodeValue(TGradientNode &Node, int Value) = 0;

    TNotifyEvent OnInsertModeChange;

    // The mouse editing, also driven directly by tests.
    void StartDrag(int X, int Y, TShiftState Shift);
    void DragTo(int X, int Y, TShiftState Shift);
    void FinishDrag(int X, int Y, TShiftState Shift);
    void CancelDrag();

protected:
    void Paint() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void WndProc(TMessage &Message) override;

    virtual TGradientItems *GetItems(TGradient &AGradient) const { return &AGradient.ColorItems(); }
    // Sets the reference colour, then paints the scales.
    virtual void UpdateReferenceColor() = 0;
    virtual std::uint32_t ValueColor(int Y) const = 0;
    void PaintValueScale();

    TColor FCurveColor = 0;
    TColor FMarkerColor = 0x808080;
    std::uint32_t FReferenceColor = 0;

private:
    void RebuildBackground();
    void FillStripRows(std::vector<std::uint32_t> &First, std::vector<std::uint32_t> &Second) const;
    void DrawLinearCurve();
    void DrawSmoothCurve();
    void DrawNodes();
    void DrawRubberBand();
    void RememberNodes();

    TCurvePixels FPicture;
    int FBackgroundWidth = -1, FBackgroundHeight = -1;
    bool FBackgroundEnabled = true;
    std::vector<std::uint32_t> FBackground;
    int FDragState = dsIdle;
    int FBackgroundMode = 0;
    bool FRightCancelled = false;
    TGradient *FGradient = nullptr;
    bool FInsertMode = false;
    TGradientItems *FItems = nullptr;
    int FAnchor = 0;
    TPoint FDragStart{0, 0};
    int FPositionDelta = 0;
    RECT FBand{0, 0, 0, 0};
    bool FBandShown = false;
    std::vector<int> FSavedPositions, FSavedValues;
};

// The colour curves share the reference for their value scales: the common colour of the selected
// points, black when they differ or the part is not active.
class TGradientRGBCurve : public TGradientCurve {
public:
    DECLARE_CLASS_NAME(TGradientRGBCurve)
    using TGradientCurve::TGradientCurve;

protected:
    void UpdateReferenceColor() override;
};

class TGradientRedCurve : public TGradientRGBCurve {
public:
    DECLARE_CLASS_NAME(TGradientRedCurve)
    explicit TGradientRedCurve(TComponent *AOwner);
    int GetNodeValue(TGradientNode &Node) const override;
    void SetNodeValue(TGradientNode &Node, int Value) override;

protected:
    std::uint32_t ValueColor(int Y) const override;
};

class TGradientGreenCurve : public TGradientRGBCurve {
public:
    DECLARE_CLASS_NAME(TGradientGreenCurve)
    explicit TGradientGreenCurve(TComponent *AOwner);
    int GetNodeValue(TGradientNode &Node) const override;
    void SetNodeValue(TGradientNode &Node, int Value) override;

protected:
    std::uint32_t ValueColor(int Y) const override;
};

class TGradientBlueCurve : public TGradientRGBCurve {
public:
    DECLARE_CLASS_NAME(TGradientBlueCurve)
    explicit TGradientBlueCurve(TComponent *AOwner);
    int GetNodeValue(TGradientNode &Node) const override;
    void SetNodeValue(TGradientNode &Node, int Value) override;

protected:
    std::uint32_t ValueColor(int Y) const override;
};

// The HSL curves' reference is a packed HSL value: the selection's common hue, saturation and
// luminance, else hue 0, saturation 255, luminance 128.
class TGradientHSLCurve : public TGradientCurve {
public:
    DECLARE_CLASS_NAME(TGradientHSLCurve)
    using TGradientCurve::TGradientCurve;

protected:
    void UpdateReferenceColor() override;
};

class TGradientHueCurve : public TGradientHSLCurve {
public:
    DECLARE_CLASS_NAME(TGradientHueCurve)
    using TGradientHSLCurve::TGradientHSLCurve;
    int GetNodeValue(TGradientNode &Node) const override;
    void SetNodeValue(TGradientNode &Node, int Value) override;

protected:
    std::uint32_t ValueColor(int Y) const override;
};

class TGradientSaturationCurve : public TGradientHSLCurve {
public:
    DECLARE_CLASS_NAME(TGradientSaturationCurve)
    using TGradientHSLCurve::TGradientHSLCurve;
    int GetNodeValue(TGradientNode &Node) const override;
    void SetNodeValue(TGradientNode &Node, int Value) override;

protected:
    std::uint32_t ValueColor(int Y) const override;
};

class TGradientLuminanceCurve : public TGradientHSLCurve {
public:
    DECLARE_CLASS_NAME(TGradientLuminanceCurve)
    using TGradientHSLCurve::TGradientHSLCurve;
    int GetNodeValue(TGradientNode &Node) const override;
    void SetNodeValue(TGradientNode &Node, int Value) override;

protected:
    std::uint32_t ValueColor(int Y) const override;
};

class TGradientOpacityCurve : public TGradientCurve {
public:
    DECLARE_CLASS_NAME(TGradientOpacityCurve)
    using TGradientCurve::TGradientCurve;
    int GetNodeValue(TGradientNode &Node) const override;
    void SetNodeValue(TGradientNode &Node, int Value) override;

protected:
    TGradientItems *GetItems(TGradient &AGradient) const override { return &AGradient.OpacityItems(); }
    void UpdateReferenceColor() override;
    std::uint32_t ValueColor(int Y) const override;
};
