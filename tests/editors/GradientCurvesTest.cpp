// The gradient curve controls: the painted picture read back pixel by pixel (strip, scales and
// markers at the pixels the plot geometry gives), and the smooth segments' points on wide plots and
// where neighbouring points share a pixel column.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FracGradient.h"
#include "GradientCurves.h"

namespace {

// A gradient with two colour points of red 128 (positions 100 and 300, the second selected) over
// one opacity of 128, so that every strip entry is (128, 0, 0) at opacity 128.
struct TTwoPointGradient {
    std::unique_ptr<TGradientTable> Table = std::make_unique<TGradientTable>();
    std::unique_ptr<TGradient> Gradient = std::make_unique<TGradient>(*Table);

    TTwoPointGradient() {
        TGradientColorItems &colors = Gradient->ColorItems();
        TGradientOpacityItems &opacity = Gradient->OpacityItems();
        Gradient->SetLinked(false);
        colors.Clear();
        colors.InsertAt(100);
        colors.InsertAt(300);
        colors.SelectAll();
        colors.SetSelectedColor(0x000080);
        colors.SetSmooth(false);
        opacity.Clear();
        opacity.InsertAt(0);
        opacity.SelectAll();
        opacity.SetSelectedOpacity(128);
        colors.SetActive(true);
        colors.SelectNone();
        colors.GetNode(1)->SetSelected(true);
    }
};

TEST(GradientCurvesTest, PaintedPictureShowsStripScalesAndMarkers) {
    TTwoPointGradient g;
    ASSERT_EQ(g.Gradient->ColorItems().GetCount(), 2);
    TGradientRedCurve curve(nullptr);
    // 426 x 68: a plot of 400 x 64 pixels, so position p lies at x = 13 + p and value v at
    // y = (255 - v) * 64 div 256 + 2.
    curve.SetBounds(0, 0, 426, 68);
    curve.SetGradient(g.Gradient.get());

    // Strip pixels (clear of the curve at y 33 and the markers): entry (128, 0, 0) at opacity 128
    // over white gives (192, 127, 127), over light grey (192, 192, 192) gives (160, 96, 96), in
    // 8 x 8 squares starting white at the plot's top left. Plain colours show the entry itself, and
    // the opacity mode its opacity as grey.
    struct TStripCase {
        int Mode;
        std::uint32_t TopLeft, NextColumn, NextRow, Diagonal;
    };
    const TStripCase strips[] = {
        {0, 0xC07F7F, 0xA06060, 0xA06060, 0xC07F7F},
        {1, 0x800000, 0x800000, 0x800000, 0x800000},
        {2, 0x808080, 0x808080, 0x808080, 0x808080},
    };
    for (const TStripCase &c : strips) {
        SCOPED_TRACE(c.Mode);
        curve.SetBackgroundMode(c.Mode);
        curve.Render();
        const TCurvePixels &picture = curve.Picture();
        EXPECT_EQ(picture.Pixel(15, 4), c.TopLeft);
        EXPECT_EQ(picture.Pixel(23, 4), c.NextColumn);
        EXPECT_EQ(picture.Pixel(15, 12), c.NextRow);
        EXPECT_EQ(picture.Pixel(23, 12), c.Diagonal);
    }
    curve.SetBackgroundMode(0);
    curve.Render();
    const TCurvePixels &picture = curve.Picture();

    // Value scales at x 2..7 and W - 8..W - 3: the selected colour (128, 0, 0) with red set to the
    // value of the row: 255 at y 2, 127 at y 34, 3 at y 65.
    struct TScaleCase {
        int Y;
        std::uint32_t Color;
    };
    for (const TScaleCase &c :
         {TScaleCase{2, 0xFF0000}, TScaleCase{34, 0x7F0000}, TScaleCase{65, 0x030000}}) {
        for (int x : {2, 7, 418, 423})
            EXPECT_EQ(picture.Pixel(x, c.Y), c.Color) << "x " << x << " y " << c.Y;
        EXPECT_NE(picture.Pixel(8, c.Y), c.Color);
    }

    // Markers: red 128 lies at y 33; the unselected point at x 113 is filled with the curve's red,
    // the selected one at x 313 white, both in a black 7 x 7 frame.
    EXPECT_EQ(picture.Pixel(113, 33), 0xFF0000u);
    EXPECT_EQ(picture.Pixel(111, 31), 0xFF0000u);
    EXPECT_EQ(picture.Pixel(313, 33), 0xFFFFFFu);
    EXPECT_EQ(picture.Pixel(315, 35), 0xFFFFFFu);
    for (int x : {110, 116, 310, 316})
        EXPECT_EQ(picture.Pixel(x, 33), 0u) << x;
    for (int y : {30, 36})
        EXPECT_EQ(picture.Pixel(313, y), 0u) << y;

    // A disabled curve shows only its empty boxes: no strip.
    curve.SetEnabled(false);
    curve.Render();
    EXPECT_NE(curve.Picture().Pixel(15, 4), 0xC07F7Fu);
}

TEST(GradientCurvesTest, ColorAtReadsTheTableUnderThePointer) {
    TTwoPointGradient g;
    TGradientRedCurve curve(nullptr);
    curve.SetBounds(0, 0, 426, 68);
    EXPECT_EQ(curve.ColorAt(TPoint{200, 10}), 0); // no gradient yet
    curve.SetGradient(g.Gradient.get());
    EXPECT_EQ(curve.ColorAt(TPoint{200, 10}), 0x000080); // red 128 as a colour value
}

// A wide plot: one steep S-shaped segment over 1000 columns gives more points than a 400-point buffer
// holds; the buffer sized from the plot width still ends at the segment's end.
TEST(GradientCurvesTest, SmoothSegmentOnAWidePlotReachesItsEnd) {
    const int plotWidth = 2000;
    const TPoint p1{13, 20000}, p2{1013, 2};
    // Two points only: each is the other's neighbour, so both handles are flat (an S-curve).
    TCurvePointBuffer roomy(100000);
    SmoothSegmentPoints(p2, p1, p2, p1, 0, plotWidth, roomy);
    ASSERT_GT(roomy.Count(), 402) << "the fixture must need more than 400 points";

    TCurvePointBuffer points(plotWidth);
    SmoothSegmentPoints(p2, p1, p2, p1, 0, plotWidth, points);
    ASSERT_EQ(points.Count(), roomy.Count());
    EXPECT_EQ(points[points.Count() - 1].X, p2.X);
    EXPECT_EQ(points[points.Count() - 1].Y, p2.Y);
    for (int i = 1; i < points.Count(); ++i)
        ASSERT_GT(points[i].X, points[i - 1].X) << i;
}

// Neighbours in one pixel column (plots narrower than 400 pixels): the handle whose slope would
// divide by a zero width is flat, and an inner segment whose ends share a column is a step. The
// points stay between the segment's end heights and within its columns.
TEST(GradientCurvesTest, NeighboursInOneColumnGiveFlatHandlesAndSteps) {
    struct TCase {
        const char *Name;
        TPoint P0, P1, P2, P3;
        int Which;
        int FirstX, LastX, LowY, HighY;
    };
    const TCase cases[] = {
        // Wrapping segment, first drawing: the point before the last shares the last's column.
        {"before shares", {113, 10}, {113, 40}, {13, 60}, {213, 80}, 1, -287, 13, 40, 60},
        // Wrapping segment, second drawing: point 1 shares point 0's column.
        {"after shares", {200, 20}, {313, 40}, {13, 60}, {13, 80}, 2, 313, 413, 40, 60},
        // Inner segment with both ends in one column.
        {"ends share", {20, 50}, {50, 10}, {50, 90}, {80, 50}, 0, 50, 50, 10, 90},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TCurvePointBuffer points(400);
        SmoothSegmentPoints(c.P0, c.P1, c.P2, c.P3, c.Which, 400, points);
        ASSERT_GE(points.Count(), 2);
        EXPECT_EQ(points[0].X, c.FirstX);
        EXPECT_EQ(points[points.Count() - 1].X, c.LastX);
        for (int i = 0; i < points.Count(); ++i) {
            EXPECT_GE(points[i].X, c.FirstX);
            EXPECT_LE(points[i].X, c.LastX);
            EXPECT_GE(points[i].Y, c.LowY);
            EXPECT_LE(points[i].Y, c.HighY);
        }
    }
}

// The plot geometry on a plot of 200 x 100 pixels: positions and values to pixels and back,
// clamped at the ends.
TEST(GradientCurvesTest, PlotGeometry) {
    const TCurveGeometry geometry{226, 104};
    struct TCase {
        int Position, Value, X, Y;
    };
    // x = 13 + 200 p div 400, y = (255 - v) 100 div 256 + 2 (worked by hand).
    for (const TCase &c : {TCase{0, 255, 13, 2}, TCase{399, 0, 212, 101}, TCase{200, 128, 113, 51}}) {
        const TPoint p = geometry.NodePoint(c.Position, c.Value);
        EXPECT_EQ(p.X, c.X);
        EXPECT_EQ(p.Y, c.Y);
    }
    EXPECT_EQ(geometry.PositionAt(0), 0);
    EXPECT_EQ(geometry.PositionAt(113), 200);
    EXPECT_EQ(geometry.PositionAt(500), 399);
    EXPECT_EQ(geometry.ValueAt(0), 255);
    EXPECT_EQ(geometry.ValueAt(52), 127); // (50 * 256) div 100 = 128
    EXPECT_EQ(geometry.ValueAt(300), 0);
}

} // namespace
