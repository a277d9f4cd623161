// What the browser puts on the clipboard for files, read back by other readers: the dropped-files
// block by the platform's own reader, the "fileinfo" text from a text written by hand; the kinds
// clipboard entries paste as; the status panels.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BrowseClipboard.h"
#include "BrowseItems.h"
#include "FracClipboard.h"

namespace {

// The names the platform's reader of dropped files finds in the block.
std::vector<std::string> NamesOfDropBlock(const std::vector<std::uint8_t> &Block) {
    std::vector<std::string> names;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, Block.size());
    if (!memory)
        return names;
    std::memcpy(GlobalLock(memory), Block.data(), Block.size());
    GlobalUnlock(memory);
    auto drop = static_cast<HDROP>(memory);
    const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        char name[MAX_PATH] = {};
        DragQueryFileA(drop, i, name, MAX_PATH);
        names.push_back(name);
    }
    GlobalFree(memory);
    return names;
}

TEST(BrowseClipboard, TheDroppedFilesBlockNamesEveryItemByItsFullPath) {
    TClipboardFiles files;
    files.Container = "C:\\Fractals\\My Sets";
    files.Items = {"a.opr", "Sub Folder", "b c.ogr"};
    EXPECT_EQ(NamesOfDropBlock(DropFilesBlock(files)),
              (std::vector<std::string>{"C:\\Fractals\\My Sets\\a.opr", "C:\\Fractals\\My Sets\\Sub Folder",
                                        "C:\\Fractals\\My Sets\\b c.ogr"}));
    // A drive's top folder as container: no doubled backslash.
    files.Container = "D:";
    files.Items = {"x.oxf"};
    EXPECT_EQ(NamesOfDropBlock(DropFilesBlock(files)), (std::vector<std::string>{"D:\\x.oxf"}));
}

TEST(BrowseClipboard, TheFileInfoTextReadsBackAndIsClassifiedAsFiles) {
    // Written by hand as the other windows of the program would find it.
    const std::string handWritten = "fileinfo {\r\nfiles:\r\n  cut=yes container=\"C:\\A Folder\" "
                                    "item=\"one.opr\" item=\"Two Words\"\r\n}\r\n";
    TClipboardFiles read;
    ASSERT_TRUE(ReadFilesClipboardText(handWritten, read));
    EXPECT_TRUE(read.Cut);
    EXPECT_EQ(read.Container, "C:\\A Folder");
    EXPECT_EQ(read.Items, (std::vector<std::string>{"one.opr", "Two Words"}));

    TClipboardFiles written;
    written.Cut = false;
    written.Container = "E:\\x y";
    written.Items = {"a.opr", "b b.ogr", "c"};
    const std::string text = FilesClipboardText(written);
    EXPECT_EQ(TClipboardManager::ClassifyText(text), cbFiles) << text;
    ASSERT_TRUE(ReadFilesClipboardText(text, read)) << text;
    EXPECT_FALSE(read.Cut);
    EXPECT_EQ(read.Container, written.Container);
    EXPECT_EQ(read.Items, written.Items);

    // Other parameter text is not a list of files.
    EXPECT_FALSE(ReadFilesClipboardText("x {\r\ngradient:\r\n  smooth=yes\r\n}\r\n", read));
    EXPECT_TRUE(read.Items.empty());
}

TEST(BrowseClipboard, ClipboardKindsPasteAsEntryKinds) {
    const struct {
        std::uint8_t Clipboard, Filter, Kind;
    } cases[] = {
        {cbFractal, 0, 2},         {cbGradient, 3, 3}, {cbTransformEntries, 0, 4}, {cbFormulaEntries, 2, 5},
        {cbColoringEntries, 0, 6}, {cbEntries, 4, 4},  {cbEntries, 6, 6},          {cbEntries, 7, 6},
        {cbEntries, 8, 6},         {cbEntries, 2, 0},  {cbEntries, 0, 0},          {cbLayer, 2, 0},
        {cbFiles, 0, 0},           {cbText, 5, 0},     {cbColoring, 6, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PastedEntryKind(c.Clipboard, c.Filter), c.Kind)
            << "clipboard kind " << int(c.Clipboard) << ", filter " << int(c.Filter);
}

TEST(BrowseStatus, PanelsCountRowsAndSizes) {
    const struct {
        int Rows, Selected;
        bool Folder;
        std::vector<std::int64_t> Sizes;
        std::int64_t Free;
        const char *Items, *Size;
    } cases[] = {
        {5, 0, true, {1536, 512, 0}, 80000000000LL, " 5 item(s)", " 2KB (Disk free space: 74.5GB)"},
        {5, 2, true, {1048576, 2097152}, 5, " 2 item(s) selected", " 3MB"},
        {0, 0, true, {}, -1, " 0 item(s)", " 0KB (Disk free space: 0KB)"},
        {3, 1, false, {}, 0, " 1 item(s) selected", ""},
        {3, 0, false, {}, 0, " 3 item(s)", ""},
    };
    for (const auto &c : cases) {
        const TBrowseStatus status = BrowseStatusTexts(c.Rows, c.Selected, c.Folder, c.Sizes, c.Free);
        EXPECT_EQ(status.Items, c.Items);
        EXPECT_EQ(status.Size, c.Size);
    }
}

} // namespace
