// What a drag out of the browser's list carries, and how the render queue and the gradient
// editor read it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrowseDrag.h"
#include "BrowseItems.h"
#include "FormGradient.h"
#include "FormLayerTool.h"
#include "FormRenderTool.h"

namespace {

// One row as the browser's list would show it. A row with an EntryName stands for an entry inside
// a file; FillRows turns that name into the row's first sub-item.
struct TListedRow {
    const char *Caption;
    int Icon;
    const char *EntryName; // nullptr: a folder row without sub-items
};

// The inputs of ReadBrowseDrag (content kind, location, file shown, rows and selected row indices)
// and, after them, the fields the resulting drag object must hold.
struct TDragCase {
    const char *Name;
    std::uint8_t Content;
    const char *Location;
    const char *CurrentFile;
    std::vector<TListedRow> Rows;
    std::vector<int> Selected;
    // Expected; Taken false means nothing is dragged.
    bool Taken;
    const char *Folder;
    bool Entries;
    bool CopyOnly;
    int Kind;
    std::vector<std::string> Names;
};

// Builds the virtual list the drag reader walks. A row with an entry name gets the sub-items
// {name, "type"}, so the name is the first sub-item and the caption stays the title. A folder row
// gets no sub-items at all.
void FillRows(const std::vector<TListedRow> &Rows, TVirtualListItems &Items) {
    for (const TListedRow &listed : Rows) {
        TVirtualListItem &row = Items.Add();
        row.Caption = listed.Caption;
        row.ImageIndex = listed.Icon;
        if (listed.EntryName)
            row.SubItems = {listed.EntryName, "type"};
    }
}

// Each case fills a fresh list and drag object, so no case sees what an earlier one left behind.
TEST(BrowseDrag, WhatADragOfSelectedRowsCarries) {
    // Index 0 is a folder, 1 and 2 are parameter files, 3 is a gradient file and 4 is a fractal
    // file. The Selected lists of the folder cases are indices into this order.
    const std::vector<TListedRow> folderRows = {{"Sub", biFolder, nullptr},
                                              {"a.opr", bkParameters, nullptr},
                                              {"b.opr", bkParameters, nullptr},
                                              {"c.ogr", bkGradient, nullptr},
                                              {"d.ofr", bkFractal, nullptr}};
    // The captions differ from the entry names so that the cases show which one a drag of entries
    // reports. Selecting {0, 2} must yield {"Whole", "Right"}, not the captions.
    const std::vector<TListedRow> setRows = {{"Whole Set", bkParameters, "Whole"},
                                           {"Left Part", bkParameters, "Left"},
                                           {"Right Part", bkParameters, "Right"}};
    const std::vector<TListedRow> gradientRows = {{"Fire", bkGradient, "fire"}, {"Ice", bkGradient, "ice"}};
    const std::vector<TListedRow> formulaRows = {{"Mandelbrot", bkFormula, "Mandelbrot"},
                                               {"Julia", bkFormula, "Julia"}};
    // Location is given both with and without a trailing backslash, and the expected Folder never
    // keeps one. "C:\\Sets\\" becomes "C:\\Sets", and a drive's top folder "C:\\" becomes "C:".
    // For entry contents, Folder is the file shown rather than the location.
    const TDragCase cases[] = {
        // Files: names are captions in list order of the selection; the common kind of files
        // only, a folder or a second kind makes it mixed (0).
        {"two parameter files",
         bcFolder,
         "C:\\Sets\\",
         "",
         folderRows,
         {1, 2},
         true,
         "C:\\Sets",
         false,
         false,
         bkParameters,
         {"a.opr", "b.opr"}},
        {"one gradient file",
         bcFolder,
         "C:\\Sets",
         "",
         folderRows,
         {3},
         true,
         "C:\\Sets",
         false,
         false,
         bkGradient,
         {"c.ogr"}},
        {"files of two kinds",
         bcFolder,
         "C:\\Sets",
         "",
         folderRows,
         {2, 3},
         true,
         "C:\\Sets",
         false,
         false,
         0,
         {"b.opr", "c.ogr"}},
        {"a folder with a file",
         bcFolder,
         "C:\\Sets",
         "",
         folderRows,
         {0, 1},
         true,
         "C:\\Sets",
         false,
         false,
         0,
         {"Sub", "a.opr"}},
        {"a folder alone",
         bcFolder,
         "C:\\Sets",
         "",
         folderRows,
         {0},
         true,
         "C:\\Sets",
         false,
         false,
         0,
         {"Sub"}},
        {"a drive's top folder",
         bcFolder,
         "C:\\",
         "",
         folderRows,
         {4},
         true,
         "C:",
         false,
         false,
         bkFractal,
         {"d.ofr"}},
        // Entries: the entry names (not the titles) of the file; the file's kind.
        {"parameter sets",
         bcParameters,
         "C:\\Sets",
         "C:\\Sets\\a.opr",
         setRows,
         {0, 2},
         true,
         "C:\\Sets\\a.opr",
         true,
         false,
         bkParameters,
         {"Whole", "Right"}},
        {"a fractal file's set is copied, as a parameter set",
         bcParameters,
         "C:\\Sets",
         "C:\\Sets\\d.OFR",
         {{"Fractal", bkParameters, "Main"}},
         {0},
         true,
         "C:\\Sets\\d.OFR",
         true,
         true,
         bkParameters,
         {"Main"}},
        {"gradients",
         bcGradients,
         "C:\\G",
         "C:\\G\\all.ogr",
         gradientRows,
         {1},
         true,
         "C:\\G\\all.ogr",
         true,
         false,
         bkGradient,
         {"ice"}},
        {"a palette file is copied",
         bcGradients,
         "C:\\G",
         "C:\\G\\warm.map",
         {{"warm", bkGradient, "warm"}},
         {0},
         true,
         "C:\\G\\warm.map",
         true,
         true,
         bkGradient,
         {"warm"}},
        {"formulas",
         bcFormulas,
         "C:\\F",
         "C:\\F\\Standard.ofm",
         formulaRows,
         {0, 1},
         true,
         "C:\\F\\Standard.ofm",
         true,
         false,
         bkFormula,
         {"Mandelbrot", "Julia"}},
        {"colorings",
         bcFormulas,
         "C:\\F",
         "C:\\F\\Basic.ocl",
         {{"Smooth", bkOutsideColoring, "Smooth"}},
         {0},
         true,
         "C:\\F\\Basic.ocl",
         true,
         false,
         bkColoring,
         {"Smooth"}},
        // Nothing to drag.
        {"no selection", bcFolder, "C:\\Sets", "", folderRows, {}, false, "", false, false, 0, {}},
        {"rows that are gone",
         bcParameters,
         "C:\\Sets",
         "C:\\Sets\\a.opr",
         setRows,
         {7},
         false,
         "",
         false,
         false,
         0,
         {}},
        {"the drives",
         bcDrives,
         ":",
         "",
         {{"C:\\", biFixedDrive, "Fixed Disk"}},
         {0},
         false,
         "",
         false,
         false,
         0,
         {}},
        {"no content", bcNothing, ":", "", {}, {}, false, "", false, false, 0, {}},
    };
    // SCOPED_TRACE adds the case name to every failure reported inside this iteration.
    for (const TDragCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TVirtualListItems items;
        FillRows(c.Rows, items);
        TBrowseDragObject object;
        // A marker value. A refused drag must return false without writing to the object, which
        // the branch below checks by finding the marker still in place.
        object.Folder = "untouched";
        // ASSERT_EQ returns from the whole test on a wrong verdict, so the cases after a failing
        // one are not run.
        ASSERT_EQ(c.Taken, ReadBrowseDrag(c.Content, c.Location, c.CurrentFile, items, c.Selected, object));
        if (!c.Taken) {
            EXPECT_EQ("untouched", object.Folder);
            continue;
        }
        EXPECT_EQ(c.Folder, object.Folder);
        EXPECT_EQ(c.Entries, object.Entries);
        EXPECT_EQ(c.CopyOnly, object.CopyOnly);
        EXPECT_EQ(c.Kind, object.Kind);
        EXPECT_EQ(c.Names, object.Names);
    }
}

// Builds a drag object by hand, without a list, to feed the readers of the other windows. CopyOnly
// is left at whatever the object's default is.
TBrowseDragObject DragOf(bool Entries, std::uint8_t Kind, const std::string &Folder,
                         std::vector<std::string> Names) {
    TBrowseDragObject object;
    object.Entries = Entries;
    object.Kind = Kind;
    object.Folder = Folder;
    object.Names = std::move(Names);
    return object;
}

// The render queue takes a drag of parameter-set entries, and a drag of files whatever their kind.
TEST(BrowseDrag, RenderQueueTakesParameterSetsAndFiles) {
    TRenderDrop drop;
    TBrowseDragObject sets = DragOf(true, bkParameters, "C:\\a.opr", {"Whole", "Left"});
    ASSERT_TRUE(ReadBrowseRenderDrop(&sets, drop));
    EXPECT_TRUE(drop.Entries);
    EXPECT_EQ("C:\\a.opr", drop.Folder);
    EXPECT_EQ((std::vector<std::string>{"Whole", "Left"}), drop.Names);

    // Files of any kind reach the queue, which picks the fractal and parameter files itself.
    TBrowseDragObject files = DragOf(false, 0, "C:\\Sets", {"a.opr", "c.ogr"});
    ASSERT_TRUE(ReadBrowseRenderDrop(&files, drop));
    EXPECT_FALSE(drop.Entries);
    EXPECT_EQ("C:\\Sets", drop.Folder);
    EXPECT_EQ((std::vector<std::string>{"a.opr", "c.ogr"}), drop.Names);

    // Gradient or formula entries are no render jobs; other drag objects are no browser drags.
    TBrowseDragObject gradients = DragOf(true, bkGradient, "C:\\g.ogr", {"fire"});
    EXPECT_FALSE(ReadBrowseRenderDrop(&gradients, drop));
    TBrowseDragObject formulas = DragOf(true, bkFormula, "C:\\f.ofm", {"Mandelbrot"});
    EXPECT_FALSE(ReadBrowseRenderDrop(&formulas, drop));
    // A drag object of another class, built with no control. Each reader must tell it apart from a
    // browser drag and refuse it, and ReadBrowseRenderDrop must also refuse a null pointer.
    TDragControlObject other(nullptr);
    EXPECT_FALSE(ReadBrowseRenderDrop(&other, drop));
    EXPECT_FALSE(ReadBrowseRenderDrop(nullptr, drop));
}

// An entry drag fills FileName and leaves Folder empty; a file drag does the reverse. Items takes
// the names either way.
TEST(BrowseDrag, GradientEditorReadsEntriesOfAFileOrFilesOfAFolder) {
    TGradientDrop drop;
    TBrowseDragObject entries = DragOf(true, bkGradient, "C:\\G\\all.ogr", {"ice", "fire"});
    ASSERT_TRUE(ReadBrowseGradientDrop(&entries, drop));
    EXPECT_EQ(bkGradient, drop.Kind);
    EXPECT_TRUE(drop.Entries);
    EXPECT_EQ("C:\\G\\all.ogr", drop.FileName);
    EXPECT_EQ("", drop.Folder);
    EXPECT_EQ((std::vector<std::string>{"ice", "fire"}), drop.Items);

    // The same drop is read into a second time, so the expected empty FileName shows the reader
    // clears fields left over from the entries drag.
    TBrowseDragObject files = DragOf(false, bkGradient, "C:\\G", {"warm.map"});
    ASSERT_TRUE(ReadBrowseGradientDrop(&files, drop));
    EXPECT_FALSE(drop.Entries);
    EXPECT_EQ("", drop.FileName);
    EXPECT_EQ("C:\\G", drop.Folder);
    EXPECT_EQ((std::vector<std::string>{"warm.map"}), drop.Items);

    TDragControlObject other(nullptr);
    EXPECT_FALSE(ReadBrowseGradientDrop(&other, drop));
}

// The layer window takes entry drags only; a file drag is refused even when its kind is coloring.
TEST(BrowseDrag, LayerWindowReadsEntriesOnly) {
    TLayerDrop drop;
    TBrowseDragObject entries = DragOf(true, bkColoring, "C:\\F\\Basic.ocl", {"Smooth", "Stripes"});
    ASSERT_TRUE(ReadBrowseLayerDrop(&entries, drop));
    EXPECT_EQ(bkColoring, drop.Kind);
    EXPECT_EQ("C:\\F\\Basic.ocl", drop.FileName);
    EXPECT_EQ((std::vector<std::string>{"Smooth", "Stripes"}), drop.Entries);
    TBrowseDragObject files = DragOf(false, bkColoring, "C:\\F", {"Basic.ocl"});
    EXPECT_FALSE(ReadBrowseLayerDrop(&files, drop));
    TDragControlObject other(nullptr);
    EXPECT_FALSE(ReadBrowseLayerDrop(&other, drop));
}

// The first argument says whether the target accepts the drop. An accepted drop shows cursor 12, a
// refused one crNoDrop, and setting CopyOnly does not change the refused cursor.
TEST(BrowseDrag, CursorShowsNoDropOrCopyOutsideABrowser) {
    // No target control counts as outside a browser: there a drop only copies.
    TBrowseDragObject object = DragOf(true, bkParameters, "C:\\a.opr", {"Whole"});
    EXPECT_EQ(crNoDrop, object.GetDragCursor(false, 0, 0));
    EXPECT_EQ(TCursor(12), object.GetDragCursor(true, 0, 0));
    object.CopyOnly = true;
    EXPECT_EQ(crNoDrop, object.GetDragCursor(false, 0, 0));
}

} // namespace
