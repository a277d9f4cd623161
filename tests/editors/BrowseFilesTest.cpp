// The browser's file work: copy names, where pastes may go, pasting with scripted answers, new
// names, the save-mode probe, entries pasted by title and typed locations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrowseFiles.h"
#include "BrowseTestSupport.h"
#include "CompEntries.h"
#include "CompFileManager.h"
#include "Forms.h"

namespace {

// Answers the questions in order and records them.
struct TScriptedAnswers {
    // Answers are handed out in the order the questions come; Questions records every message
    // asked, including any beyond the scripted ones.
    std::vector<int> Answers;
    std::vector<std::string> Questions;
    // The returned callback captures this, so the TScriptedAnswers object must outlive every paste
    // or rename that uses it; the callback's bool argument is ignored.
    TBrowseConfirm Confirm() {
        return [this](const std::string &Message, bool) {
            Questions.push_back(Message);
            // After the push the size is the question's 1-based number, so question n takes
            // Answers[n-1]; with {mrYesToAll} a second question makes the size 2 > 1, fails the
            // test and answers mrCancel.
            if (Questions.size() > Answers.size()) {
                ADD_FAILURE() << "unexpected question: " << Message;
                return int(mrCancel);
            }
            return Answers[Questions.size() - 1];
        };
    }
};

using BrowseFilesTest = TBrowseFolderTest;

// The none answerer has no answers, so any overwrite question would fail the test; copying into
// the own folder must never ask.
TEST_F(BrowseFilesTest, CopyingIntoTheOwnFolderMakesNumberedCopies) {
    Put("a.opr", "A");
    TScriptedAnswers none;
    ASSERT_TRUE(PasteFiles(Root, Root, pmCopy, {"a.opr"}, none.Confirm()));
    // The first paste made "Copy of a.opr", so the second finds that name taken and makes "Copy
    // (2) of a.opr"; the original stays as it was.
    ASSERT_TRUE(PasteFiles(Root, Root, pmCopy, {"a.opr"}, none.Confirm()));
    EXPECT_EQ(Get("Copy of a.opr"), "A");
    EXPECT_EQ(Get("Copy (2) of a.opr"), "A");
    EXPECT_EQ(Get("a.opr"), "A");
    // A folder copied into the folder that holds it.
    MakeFolder("F\\inner");
    // A drag into the folder that already holds F copies it too, and its inner folder comes along
    // while F stays.
    ASSERT_TRUE(PasteFiles(Root, Root, pmDrag, {"F"}, none.Confirm()));
    EXPECT_TRUE(Exists("Copy of F\\inner"));
    EXPECT_TRUE(Exists("F\\inner"));
}

TEST_F(BrowseFilesTest, NothingGoesIntoItself) {
    const struct {
        const char *Target;
        bool Copy;
        bool Allowed;
    } cases[] = {
        {"X:\\a\\F\\Child", false, false}, {"x:\\A\\f\\child\\deeper", true, false},
        {"X:\\a\\F", false, false},        {"X:\\a\\Fx", false, true},
        {"X:\\a\\G", false, true},         {"X:\\a", false, false},
        {"X:\\a\\", true, true},           {"X:\\b", false, true},
    };
    // A target equal to F or below it is refused in any letter case, while "Fx" is another folder
    // despite its prefix. The source folder itself is refused for a move and allowed for a copy.
    for (const auto &c : cases)
        EXPECT_EQ(NotIntoItself("X:\\a", {"F"}, c.Target, c.Copy), c.Allowed)
            << c.Target << " copy " << c.Copy;
    // With several items, one item that would go into itself is enough to refuse the whole paste.
    EXPECT_FALSE(NotIntoItself("X:\\a", {"G", "F"}, "X:\\a\\F\\Child", true));
}

TEST_F(BrowseFilesTest, NewFoldersAndFilesGetTheNextFreeNumber) {
    EXPECT_EQ(CreateNewFolder(Root), Root + "New Folder");
    // "New Folder" is taken after the first call, so the next free name gets " (2)"; for files the
    // number goes before the extension.
    EXPECT_EQ(CreateNewFolder(Root), Root + "New Folder (2)");
    EXPECT_TRUE(DirectoryExists(Root + "New Folder (2)"));
    EXPECT_EQ(CreateNewFile(Root, "New Parameter File.opr"), Root + "New Parameter File.opr");
    EXPECT_EQ(CreateNewFile(Root, "New Parameter File.opr"), Root + "New Parameter File (2).opr");
    EXPECT_TRUE(FileExists(Root + "New Parameter File (2).opr"));
}

TEST_F(BrowseFilesTest, ScriptedAnswersDecideWhatIsOverwritten) {
    const std::vector<std::string> names = {"1.opr", "2.opr", "3.opr"};
    for (const auto &name : names)
        Put("src\\" + name, "new " + name);
    // Only 1.opr and 3.opr clash, so 2.opr is pasted without a question.
    Put("dst\\1.opr", "old 1");
    Put("dst\\3.opr", "old 3");

    // Yes to All at the first clash: the second clash is overwritten without a question.
    TScriptedAnswers yesToAll{{mrYesToAll}};
    ASSERT_TRUE(PasteFiles(Root + "src", Root + "dst", pmCopy, names, yesToAll.Confirm()));
    ASSERT_EQ(yesToAll.Questions.size(), 1u);
    EXPECT_EQ(yesToAll.Questions[0],
              "The file '" + Root + "dst\\1.opr' already exists. Do you want to overwrite it?");
    EXPECT_EQ(Get("dst\\1.opr"), "new 1.opr");
    EXPECT_EQ(Get("dst\\2.opr"), "new 2.opr");
    EXPECT_EQ(Get("dst\\3.opr"), "new 3.opr");

    // Cancel at the first clash ends the paste: nothing from there on is pasted.
    Put("dst2\\2.opr", "old 2");
    TScriptedAnswers cancel{{mrCancel}};
    // 1.opr is pasted before the clash at 2.opr; the Cancel there makes PasteFiles return false,
    // keeps the old 2.opr and never reaches 3.opr.
    EXPECT_FALSE(PasteFiles(Root + "src", Root + "dst2", pmCopy, names, cancel.Confirm()));
    EXPECT_TRUE(Exists("dst2\\1.opr"));
    EXPECT_EQ(Get("dst2\\2.opr"), "old 2");
    EXPECT_FALSE(Exists("dst2\\3.opr"));
}

TEST_F(BrowseFilesTest, MovingWithNoSkipsTheClashingItemsWithoutAnError) {
    Put("src\\a.opr", "new a");
    Put("src\\b.opr", "new b");
    Put("src\\F\\x.opr", "new x");
    Put("src\\F\\y.opr", "new y");
    Put("dst\\a.opr", "old a");
    Put("dst\\F\\x.opr", "old x");
    // Only two questions come: dst\F already exists, so F is merged file by file and only a.opr
    // and F\x.opr clash.
    TScriptedAnswers no{{mrNo, mrNo}};
    ASSERT_NO_THROW(
        EXPECT_TRUE(PasteFiles(Root + "src", Root + "dst", pmCut, {"a.opr", "b.opr", "F"}, no.Confirm())));
    EXPECT_EQ(no.Questions.size(), 2u);
    EXPECT_EQ(Get("src\\a.opr"), "new a");
    EXPECT_EQ(Get("dst\\a.opr"), "old a");
    EXPECT_EQ(Get("dst\\b.opr"), "new b");
    EXPECT_FALSE(Exists("src\\b.opr"));
    // Inside the folder only the clashing file stays behind, with its folder.
    EXPECT_EQ(Get("dst\\F\\x.opr"), "old x");
    EXPECT_EQ(Get("dst\\F\\y.opr"), "new y");
    // src\F remains because x.opr was skipped, while y.opr moved out of it.
    EXPECT_EQ(Get("src\\F\\x.opr"), "new x");
    EXPECT_FALSE(Exists("src\\F\\y.opr"));
}

TEST_F(BrowseFilesTest, TheSaveProbeNeverDestroysAnExistingFile) {
    Put("locked.opr", "precious");
    // Held open without sharing: it cannot be opened for reading, yet it exists.
    HANDLE held =
        CreateFileA((Root + "locked.opr").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The locked file must be reported as Exists and not be replaced or emptied by the probe.
    EXPECT_EQ(ProbeSaveTarget(Root + "locked.opr"), TSaveTarget::Exists);
    // The handle is closed before Get, which has to read the file.
    CloseHandle(held);
    EXPECT_EQ(Get("locked.opr"), "precious");

    // A file that can be created is reported without being left on disk; a path through missing
    // folders and a folder are both Invalid.
    EXPECT_EQ(ProbeSaveTarget(Root + "fresh.opr"), TSaveTarget::Creatable);
    EXPECT_FALSE(Exists("fresh.opr"));
    EXPECT_EQ(ProbeSaveTarget(Root + "missing\\folder\\x.opr"), TSaveTarget::Invalid);
    MakeFolder("AFolder");
    EXPECT_EQ(ProbeSaveTarget(Root + "AFolder"), TSaveTarget::Invalid);
}

TEST_F(BrowseFilesTest, EntriesPastedByTitle) {
    auto source =
        TEntryReader::CreateFromString("One {\r\nfractal:\r\n  title=\"Shared\"\r\n  new=1\r\n}\r\n", false);
    Put("t.opr", "Old {\r\nfractal:\r\n  title=\"Shared\"\r\n  old=1\r\n}\r\nKeep {\r\nfractal:\r\n  "
                 "title=\"Keep\"\r\n}\r\n");
    {
        auto target = TEntryReader::CreateFromFile(Root + "t.opr", false);
        TScriptedAnswers no{{mrNo}};
        // "One" and "Old" share the title "Shared", so the clash is found by title, not by entry
        // name; answering No keeps the count at 2.
        ASSERT_TRUE(PasteEntries(*source, *target, false, true, {"One"}, "t.opr", no.Confirm()));
        EXPECT_EQ(no.Questions.at(0),
                  "The entry 'Shared' already exists in 't.opr'.\rDo you want to overwrite it?");
        EXPECT_EQ(target->GetCount(), 2);

        TScriptedAnswers yes{{mrYes}};
        // With Yes the clashing entry "Old" is replaced by "One", so the count stays 2 and "Keep"
        // is untouched.
        ASSERT_TRUE(PasteEntries(*source, *target, false, true, {"One"}, "t.opr", yes.Confirm()));
        ASSERT_EQ(target->GetCount(), 2);
        EXPECT_EQ(target->IndexOfName("Old"), -1);
        const int pasted = target->IndexOfName("One");
        ASSERT_GE(pasted, 0);
        EXPECT_NE(target->GetEntry(pasted)->GetText().find("new=1"), std::string::npos);
        EXPECT_GE(target->IndexOfName("Keep"), 0);

        // Within one file: copies titled "Copy of ..." under a name made from the title.
        TScriptedAnswers none;
        // Pasting "Keep" into its own file asks nothing; the first copy is titled "Copy of Keep"
        // and the second "Copy (2) of Keep", taking the count from 2 to 4.
        ASSERT_TRUE(PasteEntries(*target, *target, true, true, {"Keep"}, "t.opr", none.Confirm()));
        ASSERT_TRUE(PasteEntries(*target, *target, true, true, {"Keep"}, "t.opr", none.Confirm()));
        EXPECT_GE(target->IndexOfTitle("Copy of Keep"), 0);
        EXPECT_GE(target->IndexOfTitle("Copy (2) of Keep"), 0);
        EXPECT_EQ(target->GetCount(), 4);
    }
}

TEST_F(BrowseFilesTest, TypedLocations) {
    MakeFolder("Fractals\\Deep");
    Put("Fractals\\MyFile.opr", "");
    Put("Fractals\\text.txt", "");
    char missing = 0;
    // Looks from Q to Z for a letter whose bit in GetLogicalDrives is clear, bit 0 being A; for
    // example, R is bit 17.
    for (char letter = 'Q'; letter <= 'Z' && !missing; ++letter)
        if (!(GetLogicalDrives() & (1u << (letter - 'A'))))
            missing = letter;
    // If every drive from Q to Z is present, no missing drive can be typed and the test stops
    // here.
    ASSERT_NE(missing, 0);
    const std::vector<std::string> refused = {"C:", std::string(1, missing) + ":\\x", Root + "Nowhere",
                                              Root + "Fractals\\text.txt", Root + "Fractals\\MyFile.opr\\x"};
    for (const std::string &text : refused) {
        try {
            // Each refused text must throw EBrowseException with its own text in the message: a
            // bare "C:", a drive that is not there, a missing path, a file the parameter kind does
            // not show, and a path that goes through a file.
            ResolveLocation(text, bkParameters);
            ADD_FAILURE() << text << " was found";
        } catch (const EBrowseException &error) {
            EXPECT_EQ(std::string(error.what()),
                      "Cannot find the file or folder '" + text + "'.\rMake sure the path is correct.");
        }
    }
    // The letter case on disk is taken over.
    const std::string typed = LowerCase(Root) + "FRACTALS\\myfile.OPR";
    const std::string found = ResolveLocation(typed, bkParameters);
    // Only the part below Root is compared with exact case; the whole path is compared ignoring
    // case.
    EXPECT_EQ(found.substr(found.size() - std::string("Fractals\\MyFile.opr").size()),
              "Fractals\\MyFile.opr");
    EXPECT_TRUE(SameText(found, Root + "Fractals\\MyFile.opr"));
}

TEST(BrowseDelete, ALinkedFolderIsDeletedAsALinkOnly) {
    // data/links/Here/Link is a symbolic link to data/links/Real, made on the host.
    const std::string links = std::string(TEST_DATA_DIR) + "editors\\data\\links\\";
    // The link comes from the checked-in data, so the test is skipped where it does not lead to
    // a.opr.
    if (!FileExists(links + "Here\\Link\\a.opr"))
        GTEST_SKIP() << "the link does not lead anywhere here";
    std::vector<std::string> items;
    PlanDeletion(links + "Here", items);
    // The link is planned as one item and nothing inside it is listed, and it comes before the
    // folder that holds it.
    std::vector<std::string> expected = {links + "Here\\Link", links + "Here"};
    EXPECT_EQ(items, expected);
}

TEST_F(BrowseFilesTest, DeletingAFolderTakesItsContents) {
    Put("F\\a.opr", "a");
    Put("F\\G\\b.opr", "b");
    // The whole folder goes, including the subfolder and both files.
    DeleteBrowseItem(Root + "F");
    EXPECT_FALSE(Exists("F"));
    try {
        // Deleting the same folder again must throw Exception with the "Could not delete" message.
        DeleteBrowseItem(Root + "F");
        ADD_FAILURE() << "no error";
    } catch (const Exception &error) {
        EXPECT_EQ(std::string(error.what()), "Could not delete '" + Root + "F'.");
    }
}

} // namespace

TEST(BrowseRename, TypedNamesBecomeValidAndAskBeforeTheExtensionChanges) {
    const std::string question =
        "Changing the file extension can make a file unusable.\r\nAre you sure you want to change it?";
    struct TCase {
        const char *OldName;
        const char *Typed;
        bool Folder;
        std::vector<int> Answers;
        const char *Expected; // "" when nothing is renamed
    } cases[] = {
        {"a.opr", "b.opr", false, {}, "b.opr"},
        {"a.opr", "x*y?<z>|\"q.opr", false, {}, "x y  z   q.opr"},
        {"a.opr", "A.OPR", false, {}, "A.OPR"},
        {"x.ogr", "x.txt", false, {mrNo}, ""},
        {"x.ogr", "x.txt", false, {mrYes}, "x.txt"},
        {"x.ogr", "y.txt", false, {mrNo}, "y.ogr"},
        {"Dir", "Dir.new", true, {}, "Dir.new"},
        {"a.opr", "a.opr", false, {}, ""},
        {"a.opr", "  ", false, {}, ""},
    };
    for (const TCase &c : cases) {
        TScriptedAnswers answers{c.Answers};
        EXPECT_EQ(RenamedItemName(c.OldName, c.Typed, c.Folder, answers.Confirm()), c.Expected)
            << c.OldName << " -> " << c.Typed;
        // The number of questions must match the scripted answers, so no question is missing and
        // none comes extra.
        EXPECT_EQ(answers.Questions.size(), c.Answers.size()) << c.OldName << " -> " << c.Typed;
        for (const std::string &asked : answers.Questions)
            EXPECT_EQ(asked, question);
    }
    // Quotes and braces are dropped from entry titles: My "new" {title} becomes My new title.
    EXPECT_EQ(CleanEntryTitle("My \"new\" {title}"), "My new title");
}

TEST_F(BrowseFilesTest, RenamingKeepsWhatATakenNameHolds) {
    Put("a.opr", "A");
    Put("b.opr", "B");
    MakeFolder("Sub");
    // A rename onto a taken name returns false and leaves both files with their own contents.
    EXPECT_FALSE(RenameBrowseItem(Root, "a.opr", "b.opr"));
    EXPECT_EQ(Get("a.opr"), "A");
    EXPECT_EQ(Get("b.opr"), "B");
    EXPECT_TRUE(RenameBrowseItem(Root, "a.opr", "c.opr"));
    EXPECT_FALSE(Exists("a.opr"));
    EXPECT_EQ(Get("c.opr"), "A");
    EXPECT_TRUE(RenameBrowseItem(Root, "Sub", "Other"));
    EXPECT_TRUE(Exists("Other"));
    EXPECT_FALSE(Exists("Sub"));
}

TEST_F(BrowseFilesTest, ARenamedEntryKeepsItsNameAndTextUnderTheNewTitle) {
    Put("t.opr", "One {\r\nfractal:\r\n  title=\"First\"\r\n  a=1\r\n}\r\n"
                 "Two {\r\nfractal:\r\n  title=\"Second\"\r\n  b=2\r\n}\r\n");
    {
        // The block ends the TEntryFile before another reader opens the same file.
        TEntryFile file(nullptr, Root + "t.opr", false, false);
        // The name is matched ignoring case ("one" finds "One"), and only the title changes; a
        // name that is not there returns false.
        EXPECT_TRUE(RenameEntry(file, "one", "Renamed"));
        EXPECT_FALSE(RenameEntry(file, "Three", "Nothing"));
    }
    // Read back from disk by a reader of its own.
    auto reread = TEntryReader::CreateFromFile(Root + "t.opr", true);
    ASSERT_EQ(reread->GetCount(), 2);
    const int one = reread->IndexOfName("One");
    ASSERT_GE(one, 0);
    EXPECT_EQ(reread->IndexOfTitle("Renamed"), one);
    EXPECT_EQ(reread->IndexOfTitle("First"), -1);
    // The entry's text is loaded before GetText is searched for its content.
    reread->LoadEntryText(one);
    EXPECT_NE(reread->GetEntry(one)->GetText().find("a=1"), std::string::npos);
    const int two = reread->IndexOfName("Two");
    ASSERT_GE(two, 0);
    EXPECT_EQ(reread->IndexOfTitle("Second"), two);
    // The old title must be gone from the file's text as well, not only from the entry list.
    EXPECT_EQ(Get("t.opr").find("First"), std::string::npos);
}
