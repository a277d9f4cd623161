// Where a paste or a browser drag may go in the list and the tree, and what a drop does to the
// files and entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrowseDrop.h"
#include "BrowseItems.h"
#include "BrowseTestSupport.h"
#include "CompEntries.h"
#include "CompFileManager.h"
#include "Forms.h"

namespace {

// A list row reduced to its caption and icon, since the drop checks here get no sub-items.
struct TRow {
    const char *Caption;
    int Icon;
};

// Index 0 is a folder, 1 a parameter file, 2 and 3 gradient files (c.map is a palette file with a
// gradient icon), 4 a fractal file and 5 a formula file. MouseRow values of the folder cases are
// indices into this order.
const std::vector<TRow> FolderRows = {{"Sub", biFolder},     {"a.opr", bkParameters}, {"b.ogr", bkGradient},
                                      {"c.map", bkGradient}, {"d.ofr", bkFractal},    {"e.ofm", bkFormula}};
// Used when the content is bcDrives. A drop on row 1 must target "C:\\", so the target drive comes
// from the letter inside the caption.
const std::vector<TRow> DriveRows = {{"Removable Disk (A:)", biRemovableDrive},
                                     {"Local Disk (C:)", biFixedDrive}};

// One paste or drop into the list: the source being pasted, the list's state with the row under
// the mouse, and the expected verdict, target path and row.
struct TListCase {
    const char *Name;
    // The source.
    const char *Folder;
    std::vector<std::string> Names;
    std::uint8_t EntryKind;
    bool Entries;
    bool CopyMode;
    // The list.
    std::uint8_t Content;
    const char *CurrentFile;
    // -1 means no row is under the mouse, as when pasting or dropping on empty space.
    int MouseRow;
    // Expected.
    bool Accepted;
    const char *Target;
    // The row the check reports. It is compared only for accepted cases, and it is -1 when the
    // target is the file or folder the list shows rather than a row.
    int Row;
};

// Paths are matched case-insensitively: the source "c:\\work\\" counts as the shown "C:\\Work",
// and the name "WORK" in "C:\\" counts as the shown folder itself.
TEST(BrowseDropChecks, WhereAPasteOrDropGoesInTheList) {
    const std::vector<std::string> set = {"Set"};
    // A copy is allowed where a move is refused. Moving a file into the folder it is already in,
    // or entries within their own file, changes nothing, so only the copy is accepted.
    const TListCase cases[] = {
        // Entries into an entry content: the file shown, whatever row is under the mouse.
        {"sets into a parameter file", "C:\\Other\\x.opr", set, bkParameters, true, false, bcParameters,
         "C:\\Work\\a.opr", 0, true, "C:\\Work\\a.opr", -1},
        {"gradients not into a parameter file", "C:\\Other\\x.ogr", set, bkGradient, true, true, bcParameters,
         "C:\\Work\\a.opr", -1, false, "", -1},
        {"nothing into a fractal file", "C:\\Other\\x.opr", set, bkParameters, true, true, bcParameters,
         "C:\\Work\\d.ofr", -1, false, "", -1},
        {"gradients into a gradient file", "C:\\Other\\x.ogr", set, bkGradient, true, false, bcGradients,
         "C:\\Work\\b.ogr", -1, true, "C:\\Work\\b.ogr", -1},
        {"nothing into a .map file", "C:\\Other\\x.ogr", set, bkGradient, true, true, bcGradients,
         "C:\\Work\\c.map", -1, false, "", -1},
        {"formulas into a formula file", "C:\\Other\\x.ofm", set, bkFormula, true, false, bcFormulas,
         "C:\\Work\\e.ofm", -1, true, "C:\\Work\\e.ofm", -1},
        {"colorings not into a formula file", "C:\\Other\\x.ocl", set, bkColoring, true, true, bcFormulas,
         "C:\\Work\\e.ofm", -1, false, "", -1},
        {"entries moved within their file", "C:\\Work\\a.opr", set, bkParameters, true, false, bcParameters,
         "C:\\Work\\a.opr", -1, false, "", -1},
        {"entries copied within their file", "C:\\Work\\a.opr", set, bkParameters, true, true, bcParameters,
         "C:\\Work\\a.opr", -1, true, "C:\\Work\\a.opr", -1},
        // Entries into a folder: only onto a file row of their kind.
        {"sets onto a parameter file row", "C:\\Other\\x.opr", set, bkParameters, true, false, bcFolder, "",
         1, true, "C:\\Work\\a.opr", 1},
        {"gradients onto a gradient file row", "C:\\Other\\x.ogr", set, bkGradient, true, false, bcFolder, "",
         2, true, "C:\\Work\\b.ogr", 2},
        {"gradients not onto a .map row", "C:\\Other\\x.ogr", set, bkGradient, true, true, bcFolder, "", 3,
         false, "", -1},
        {"sets not onto a gradient file row", "C:\\Other\\x.opr", set, bkParameters, true, true, bcFolder, "",
         2, false, "", -1},
        {"sets not onto a folder row", "C:\\Other\\x.opr", set, bkParameters, true, true, bcFolder, "", 0,
         false, "", -1},
        {"sets not into a folder without a row", "C:\\Other\\x.opr", set, bkParameters, true, true, bcFolder,
         "", -1, false, "", -1},
        {"entries not onto drives", "C:\\Other\\x.opr", set, bkParameters, true, true, bcDrives, "", 1, false,
         "", -1},
        // Files onto drives: only onto a drive row, into its top folder.
        {"files onto a drive row", "C:\\Work", {"a.opr"}, 0, false, false, bcDrives, "", 0, true, "A:\\", 0},
        {"files onto the drive they are on",
         "C:\\Work",
         {"a.opr"},
         0,
         false,
         false,
         bcDrives,
         "",
         1,
         true,
         "C:\\",
         1},
        {"files not beside the drives",
         "C:\\Work",
         {"a.opr"},
         0,
         false,
         false,
         bcDrives,
         "",
         -1,
         false,
         "",
         -1},
        // Files into a folder: the folder shown, or the folder row under the mouse.
        {"files into the folder shown",
         "C:\\Other",
         {"x.opr", "y"},
         0,
         false,
         false,
         bcFolder,
         "",
         -1,
         true,
         "C:\\Work",
         -1},
        {"a file row under the mouse is passed over",
         "C:\\Other",
         {"x.opr"},
         0,
         false,
         false,
         bcFolder,
         "",
         1,
         true,
         "C:\\Work",
         -1},
        {"files onto a folder row",
         "C:\\Other",
         {"x.opr"},
         0,
         false,
         false,
         bcFolder,
         "",
         0,
         true,
         "C:\\Work\\Sub",
         0},
        {"files not into an entry content",
         "C:\\Other",
         {"x.opr"},
         0,
         false,
         true,
         bcParameters,
         "C:\\Work\\a.opr",
         -1,
         false,
         "",
         -1},
        {"nothing into no content", "C:\\Other", {"x.opr"}, 0, false, true, bcNothing, "", -1, false, "", -1},
        {"no names go nowhere", "C:\\Other", {}, 0, false, true, bcFolder, "", -1, false, "", -1},
        // Nothing into itself; into its own folder only copied.
        {"a folder onto its own child", "C:\\", {"Work"}, 0, false, true, bcFolder, "", 0, false, "", -1},
        {"a folder onto its own row",
         "C:\\Work",
         {"a.opr", "Sub"},
         0,
         false,
         true,
         bcFolder,
         "",
         0,
         false,
         "",
         -1},
        {"the folder shown into itself", "C:\\", {"WORK"}, 0, false, true, bcFolder, "", -1, false, "", -1},
        {"a file moved into its own folder",
         "C:\\Work",
         {"a.opr"},
         0,
         false,
         false,
         bcFolder,
         "",
         -1,
         false,
         "",
         -1},
        {"a file copied into its own folder",
         "c:\\work\\",
         {"a.opr"},
         0,
         false,
         true,
         bcFolder,
         "",
         2,
         true,
         "C:\\Work",
         -1},
        {"a folder moved onto the drive it is on",
         "C:\\",
         {"Work"},
         0,
         false,
         false,
         bcDrives,
         "",
         1,
         false,
         "",
         -1},
    };
    // Each case builds its own list, so the rows and row indices of one case do not carry over to
    // the next.
    for (const TListCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TVirtualListItems items;
        // Drive contents list the drive rows and every other content lists the folder rows,
        // whatever the case's file.
        for (const TRow &listed : c.Content == bcDrives ? DriveRows : FolderRows) {
            TVirtualListItem &row = items.Add();
            row.Caption = listed.Caption;
            row.ImageIndex = listed.Icon;
        }
        TPasteSource source;
        source.Folder = c.Folder;
        source.Names = c.Names;
        source.EntryKind = c.EntryKind;
        source.Entries = c.Entries;
        source.CopyMode = c.CopyMode;
        TPasteList list;
        list.Content = c.Content;
        // Every folder row resolves under "C:\\Work", so row 0 "Sub" targets "C:\\Work\\Sub" and
        // row 1 targets "C:\\Work\\a.opr".
        list.Location = c.Content == bcDrives ? "My Computer" : "C:\\Work";
        list.CurrentFile = c.CurrentFile;
        list.Items = &items;
        // Refused cases expect an empty target, so a refusal must overwrite this marker. The row
        // is passed in as the mouse row and read back as the chosen row.
        std::string target = "stale";
        int row = c.MouseRow;
        EXPECT_EQ(c.Accepted, CanPasteToList(source, list, target, row));
        EXPECT_EQ(c.Target, target);
        // A refused case may leave the row at any value; only an accepted drop fixes it.
        if (c.Accepted) {
            EXPECT_EQ(c.Row, row);
        }
    }
}

// A drop on a tree node, which is identified by its path and icon. The paths vary in case and in
// trailing backslashes.
struct TNodeCase {
    const char *Name;
    const char *Folder;
    std::vector<std::string> Names;
    std::uint8_t EntryKind;
    bool Entries;
    bool CopyMode;
    const char *NodePath;
    int Icon;
    bool Accepted;
    const char *Target;
};

// Entries go only onto a file of their kind, and files only onto a folder or a drive. Entries of
// kind 0 are accepted by the formula file but refused by the parameter file.
TEST(BrowseDropChecks, WhereAPasteOrDropGoesInTheTree) {
    const std::vector<std::string> set = {"Set"};
    const TNodeCase cases[] = {
        {"sets onto a parameter file", "C:\\Other\\x.opr", set, bkParameters, true, false, "C:\\Work\\a.opr",
         bkParameters, true, "C:\\Work\\a.opr"},
        {"gradients not onto a parameter file", "C:\\Other\\x.ogr", set, bkGradient, true, true,
         "C:\\Work\\a.opr", bkParameters, false, ""},
        {"gradients not onto a .map file", "C:\\Other\\x.ogr", set, bkGradient, true, true, "C:\\Work\\c.map",
         bkGradient, false, ""},
        {"entries of no kind onto a formula file", "C:\\Other\\x.txt", set, 0, true, false, "C:\\Work\\e.ofm",
         bkFormula, true, "C:\\Work\\e.ofm"},
        {"entries of no kind not onto a parameter file", "C:\\Other\\x.txt", set, 0, true, true,
         "C:\\Work\\a.opr", bkParameters, false, ""},
        {"entries not onto a folder", "C:\\Other\\x.opr", set, bkParameters, true, true, "C:\\Work", biFolder,
         false, ""},
        {"entries moved onto their own file", "C:\\Work\\a.opr", set, bkParameters, true, false,
         "C:\\Work\\a.opr", bkParameters, false, ""},
        {"files onto a folder",
         "C:\\Other",
         {"x.opr"},
         0,
         false,
         false,
         "C:\\Work\\Sub",
         biFolder,
         true,
         "C:\\Work\\Sub"},
        {"files onto the selected folder",
         "C:\\Other",
         {"x.opr"},
         0,
         false,
         false,
         "C:\\Work\\Sub\\",
         biOpenFolder,
         true,
         "C:\\Work\\Sub"},
        {"files onto a drive", "C:\\Other", {"x.opr"}, 0, false, false, "D:\\", biCDROMDrive, true, "D:\\"},
        {"files not onto a file",
         "C:\\Other",
         {"x.opr"},
         0,
         false,
         true,
         "C:\\Work\\a.opr",
         bkParameters,
         false,
         ""},
        {"files not onto My Computer",
         "C:\\Other",
         {"x.opr"},
         0,
         false,
         true,
         "My Computer",
         biComputer,
         false,
         ""},
        {"a folder not onto its own sub-folder",
         "C:\\Work",
         {"Sub"},
         0,
         false,
         true,
         "c:\\work\\sub\\deep",
         biFolder,
         false,
         ""},
        {"a folder moved into the folder holding it",
         "C:\\Work",
         {"Sub"},
         0,
         false,
         false,
         "C:\\Work",
         biFolder,
         false,
         ""},
        {"a folder copied into the folder holding it",
         "C:\\Work",
         {"Sub"},
         0,
         false,
         true,
         "C:\\Work",
         biOpenFolder,
         true,
         "C:\\Work"},
    };
    // Unlike the list check, no row is passed back; only the verdict and the target path are
    // compared.
    for (const TNodeCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TPasteSource source;
        source.Folder = c.Folder;
        source.Names = c.Names;
        source.EntryKind = c.EntryKind;
        source.Entries = c.Entries;
        source.CopyMode = c.CopyMode;
        // The same marker as in the list cases: a refused node must clear the target to "".
        std::string target = "stale";
        EXPECT_EQ(c.Accepted, CanPasteToNode(source, c.NodePath, c.Icon, target));
        EXPECT_EQ(c.Target, target);
    }
}

// Drops through the shared file manager, as the browser makes them.
class BrowseDropTest : public TBrowseManagedFolderTest {
protected:
    // Lists a file's entries as "name=title;" in file order, so one string shows which entries a
    // file holds, their titles and their order.
    std::string Read(const std::string &Name) {
        auto file = TEntryReader::CreateFromFile(Root + Name, false);
        std::string names;
        for (int i = 0; i < file->GetCount(); ++i)
            names += file->GetEntry(i)->Name() + "=" + file->GetEntry(i)->GetTitle() + ";";
        return names;
    }
};

// Passed wherever no confirmation should be asked. Any question fails the test, and returning
// mrCancel keeps the drop from going further.
const TBrowseConfirm NoQuestion = [](const std::string &Message, bool) {
    ADD_FAILURE() << "unexpected question: " << Message;
    return int(mrCancel);
};

// Two fractal entries, One titled First and Two titled Second, in that order.
const char SetsText[] =
    "One {\r\nfractal:\r\n  title=\"First\"\r\n}\r\nTwo {\r\nfractal:\r\n  title=\"Second\"\r\n}\r\n";

// Moving a set takes it out of the source file, copying leaves it, and a copy within its own file
// gets a new name and title.
TEST_F(BrowseDropTest, EntriesAreMovedOrCopiedIntoAnotherFileOrCopiedWithinTheirOwn) {
    Put("a.opr", SetsText);
    Put("b.opr", "");
    TPasteSource source;
    source.Folder = Root + "a.opr";
    source.Names = {"Two"};
    source.Entries = true;
    source.EntryKind = bkParameters;
    // A move: a.opr loses Two and the empty b.opr gains it.
    ASSERT_TRUE(DropBrowseItems(source, Root + "b.opr", NoQuestion));
    EXPECT_EQ("One=First;", Read("a.opr"));
    EXPECT_EQ("Two=Second;", Read("b.opr"));

    source.Names = {"One"};
    source.CopyMode = true;
    ASSERT_TRUE(DropBrowseItems(source, Root + "b.opr", NoQuestion));
    EXPECT_EQ("One=First;", Read("a.opr"));
    // The copied entry is appended after the entries b.opr already holds.
    EXPECT_EQ("Two=Second;One=First;", Read("b.opr"));

    // Within its own file an entry is copied, even when dropped as a move.
    source.CopyMode = false;
    // The copy within its own file is named after the source's title, giving "First", and titled
    // "Copy of First", placed after the original.
    ASSERT_TRUE(DropBrowseItems(source, Root + "a.opr", NoQuestion));
    EXPECT_EQ("One=First;First=Copy of First;", Read("a.opr"));
}

// A moved file leaves its folder; a folder copied into the folder that holds it gets a copy name
// and keeps its contents.
TEST_F(BrowseDropTest, FilesAreMovedOrCopiedAndAFolderCopiedBesideItselfGetsACopyName) {
    Put("From\\x.opr", SetsText);
    Put("From\\Sub\\y.opr", SetsText);
    MakeFolder("To");
    TPasteSource source;
    source.Folder = Root + "From";
    source.Names = {"x.opr"};
    // A move with no CopyMode removes the file from From.
    ASSERT_TRUE(DropBrowseItems(source, Root + "To", NoQuestion));
    EXPECT_FALSE(Exists("From\\x.opr"));
    EXPECT_TRUE(Exists("To\\x.opr"));

    source.Names = {"Sub"};
    source.CopyMode = true;
    // Copying Sub into From, the folder it sits in, keeps the original and creates "Copy of Sub"
    // with y.opr inside, so the folder's contents are copied with it.
    ASSERT_TRUE(DropBrowseItems(source, Root + "From", NoQuestion));
    EXPECT_TRUE(Exists("From\\Sub\\y.opr"));
    EXPECT_TRUE(Exists("From\\Copy of Sub\\y.opr"));
}

} // namespace
