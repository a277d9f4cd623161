// The ZIP reader and the formula installer over archives written by Python's zipfile
// (data/zip/make_zip_fixtures.py, which also breaks a few of them in one known way each). The
// expected file dates are the DOS date-times that script printed for its two member dates.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/foundation/TempFolderTest.h"

#include "Forms.h"
#include "GenClasses.h"
#include "GenZip.h"

namespace {

// These are packed DOS date-times as FileAge returns them, so written files can be compared
// without conversion.
constexpr int32_t NewDosDate = 0x52e84946; // 2021-07-08 09:10:12
constexpr int32_t OldDosDate = 0x3c6428c4; // 2010-03-04 05:06:08

// TEST_DATA_DIR comes from the build; the fixtures lie under documents\data\zip.
std::string ZipPath(const std::string &Name) {
    return std::string(TEST_DATA_DIR) + "documents\\data\\zip\\" + Name;
}

// TStringList drops the line breaks, so the log is compared line by line.
std::vector<std::string> ReadLines(const std::string &FileName) {
    TStringList lines;
    lines.LoadFromFile(FileName);
    std::vector<std::string> result;
    for (int i = 0; i < lines.Count(); ++i)
        result.push_back(lines[i]);
    return result;
}

// The hook indexes Answers by the position of each message among all messages, confirmations and
// reports alike.
struct TAnsweredDialog {
    std::vector<int> Answers; // used in order; OK once they run out
    std::vector<std::string> Messages;
    std::vector<TMsgDlgType> Types;
};

class GenZipTest : public TTempFolderTest {
protected:
    GenZipTest() : TTempFolderTest("ovzip") {}

    void SetUp() override {
        TTempFolderTest::SetUp();
        Formula = Root + "Formulas\\";
        Public = Formula + "Public\\";
        // Public\sub holds a public file that is replaced in place. Own stands for a formula
        // folder outside the public one. Failing to create either ends the test.
        ASSERT_TRUE(ForceDirectories(Public + "sub"));
        ASSERT_TRUE(ForceDirectories(Formula + "Own"));
        SetInstallerMessageDialog([this](const std::string &Message, TMsgDlgType Type, TMsgDlgButtons) {
            Dialog.Messages.push_back(Message);
            Dialog.Types.push_back(Type);
            // asked is the zero-based number of this message: the third message takes Answers[2],
            // or OK if fewer answers were given.
            const size_t asked = Dialog.Messages.size() - 1;
            return asked < Dialog.Answers.size() ? Dialog.Answers[asked] : static_cast<int>(mrOk);
        });
    }
    void TearDown() override {
        SetInstallerMessageDialog(nullptr);
        TTempFolderTest::TearDown();
    }

    // A file under Root with a given date (packed DOS date-time, local time).
    void PutDated(const std::string &Name, const std::string &Content, int32_t DosDate) {
        Put(Name, Content);
        // Install compares dates, so local files get fixed ones; Put alone would date them today.
        ASSERT_TRUE(SetFileDate(Root + Name, FileDateToDateTime(DosDate)));
    }

    // Only confirmations are questions about replacing; the closing report is a different message
    // type and is filtered out.
    std::vector<std::string> Confirmations() const {
        std::vector<std::string> result;
        for (size_t i = 0; i < Dialog.Messages.size(); ++i)
            if (Dialog.Types[i] == mtConfirmation)
                result.push_back(Dialog.Messages[i]);
        return result;
    }

    std::string Formula, Public;
    TAnsweredDialog Dialog;
};

TEST_F(GenZipTest, InstallsAddsReplacesSkipsAndLogsEveryMember) {
    // own.ufm lies only in Own and replace.ufm only in Public\sub. newerlocal.ufm is dated today,
    // newer than its member, while samedate.ufm has the member's date. The one answer, No, goes to
    // the only question.
    PutDated("Formulas\\Own\\own.ufm", "the user's own copy", OldDosDate);
    PutDated("Formulas\\Public\\sub\\replace.ufm", "old public copy", OldDosDate);
    Put("Formulas\\Public\\newerlocal.ufm", "edited today");
    PutDated("Formulas\\Public\\samedate.ufm", "same date local", OldDosDate);
    Dialog.Answers = {mrNo};

    TFormulaInstaller installer(Formula, Public);
    installer.Install(ZipPath("install.zip"));

    // Added are added.ufm and stored.ucl, and replaced are replace.ufm and samedate.ufm, as the
    // log below lists them.
    EXPECT_EQ(2, installer.Added);
    EXPECT_EQ(2, installer.Replaced);
    EXPECT_EQ(2, installer.Skipped);
    // The member's folder is not used: a new file goes straight into the public folder, a known
    // one replaces the file where it lies.
    std::string added;
    // 40 lines of 15 bytes give the 600 bytes the reader test expects for this member.
    for (int i = 0; i < 40; ++i)
        added += "added formula\r\n";
    EXPECT_EQ(added, Get("Formulas\\Public\\added.ufm"));
    EXPECT_FALSE(DirectoryExists(Public + "fresh"));
    EXPECT_FALSE(DirectoryExists(Public + "folder"));
    std::string replaced;
    for (int i = 0; i < 30; ++i)
        replaced += "replacement\r\n";
    EXPECT_EQ(replaced, Get("Formulas\\Public\\sub\\replace.ufm"));
    EXPECT_FALSE(FileExists(Public + "replace.ufm"));
    EXPECT_EQ("stored, not deflated\r\n", Get("Formulas\\Public\\stored.ucl"));
    EXPECT_EQ("edited today", Get("Formulas\\Public\\newerlocal.ufm"));
    // A file with the same date as its member is replaced without a question and keeps that date.
    EXPECT_EQ("same date online\r\n", Get("Formulas\\Public\\samedate.ufm"));
    EXPECT_EQ("the user's own copy", Get("Formulas\\Own\\own.ufm"));
    EXPECT_FALSE(FileExists(Public + "own.ufm"));
    // Written files carry the member's date.
    EXPECT_EQ(NewDosDate, FileAge(Public + "added.ufm"));
    EXPECT_EQ(NewDosDate, FileAge(Public + "sub\\replace.ufm"));
    EXPECT_EQ(OldDosDate, FileAge(Public + "samedate.ufm"));

    // Only the newer local file was asked about, with both files described.
    const std::vector<std::string> asked = Confirmations();
    ASSERT_EQ(1u, asked.size());
    // 12 bytes is the length of "edited today"; the online side describes the member, with 19
    // bytes and the old date.
    EXPECT_NE(std::string::npos,
              asked[0].find("Do you want to replace your file\r\r" + Public + "newerlocal.ufm\r12 bytes\r"));
    EXPECT_NE(std::string::npos,
              asked[0].find("online formula library?\r\rnewerlocal.ufm\r19 bytes\r3/4/2010 05:06:08"))
        << asked[0];

    // Ten lines: the heading, a blank, five member lines, a blank, the heading of the not-updated
    // list, and own.ufm.
    const std::vector<std::string> log = ReadLines(Public + "Update.log");
    ASSERT_EQ(10u, log.size());
    EXPECT_EQ(0u, log[0].find("; Formula update log on "));
    EXPECT_EQ(':', log[0].back());
    const std::vector<std::string> rest(log.begin() + 1, log.end());
    EXPECT_EQ(
        (std::vector<std::string>{
            "", "added.ufm [added]", "replace.ufm [replaced]", "newerlocal.ufm [skipped]",
            "stored.ucl [added]", "samedate.ufm [replaced]", "",
            "; Files not updated because they are already installed, but not in the public formula folder:",
            "own.ufm"}),
        rest);

    // Two messages in all: the question, then the closing report with the counts and the log's
    // path.
    ASSERT_EQ(2u, Dialog.Messages.size());
    EXPECT_EQ("The formulas have been updated successfully.\r\rReplaced: 2 files\rAdded: 2 files\rSkipped: 2 "
              "files\r\rFor more information, see the log file:\r" +
                  Public + "Update.log",
              Dialog.Messages[1]);
}

// Every local file is written now, newer than the archive members, so each can raise a question
// until an answer for all stops the questions.
TEST_F(GenZipTest, AnswersToTheReplaceQuestionCarryOverToLaterFiles) {
    struct TCase {
        std::vector<int> Answers;
        size_t Asked;
        const char *Kept; // per file a, b, c: '1' kept local, '0' replaced
    };
    const TCase cases[] = {
        {{mrNoToAll}, 1, "111"},
        {{mrYesToAll}, 1, "000"},
        {{mrYes, mrNo, mrYes}, 3, "010"},
        {{mrNo, mrYesToAll}, 2, "100"},
    };
    // For example {mrNo, mrYesToAll}: a is kept, and Yes to All replaces b and c without a third
    // question. That gives "100" after 2 questions.
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Kept);
        for (const char *name : {"a.ufm", "b.ufm", "c.ufm"})
            Put(std::string("Formulas\\Public\\") + name, "local");
        // The dialog is reset and the files rewritten each case, so neither answers nor earlier
        // replacements carry over.
        Dialog = TAnsweredDialog{c.Answers, {}, {}};
        TFormulaInstaller installer(Formula, Public);
        installer.Install(ZipPath("newer.zip"));
        EXPECT_EQ(c.Asked, Confirmations().size());
        int i = 0;
        for (const char *name : {"a.ufm", "b.ufm", "c.ufm"}) {
            const std::string expected =
                c.Kept[i++] == '1' ? "local" : "online " + std::string(name) + "\r\n";
            EXPECT_EQ(expected, Get(std::string("Formulas\\Public\\") + name)) << name;
        }
    }
}

// Each member's path is dropped, whether it holds slashes, backslashes, a drive or deep nesting.
// All four land in Public under their bare names.
TEST_F(GenZipTest, MemberNamesNeverReachAnotherFolder) {
    TFormulaInstaller installer(Formula, Public);
    installer.Install(ZipPath("escape.zip"));
    EXPECT_EQ(4, installer.Added);
    EXPECT_EQ("slash\r\n", Get("Formulas\\Public\\evil.ofm"));
    EXPECT_EQ("backslash\r\n", Get("Formulas\\Public\\evil2.ofm"));
    EXPECT_EQ("drive\r\n", Get("Formulas\\Public\\evil3.ofm"));
    EXPECT_EQ("deep\r\n", Get("Formulas\\Public\\evil4.ofm"));
    for (const char *outside :
         {"Formulas\\evil.ofm", "Formulas\\evil2.ofm", "evil4.ofm", "Formulas\\Public\\..\\evil.ofm"})
        EXPECT_FALSE(FileExists(Root + outside)) << outside;
}

TEST_F(GenZipTest, RefusesNamesThatAreNoFileAndWritesNothing) {
    // Each archive holds a name that is refused for its own reason, and the whole archive is
    // refused with the same message.
    for (const char *archive : {"dotdot.zip", "device.zip", "control.zip", "noname.zip", "dot.zip"}) {
        SCOPED_TRACE(archive);
        TFormulaInstaller installer(Formula, Public);
        try {
            installer.Install(ZipPath(archive));
            ADD_FAILURE() << "installed";
        } catch (const EZipError &error) {
            EXPECT_EQ("Invalid file name in ZIP file", error.Message());
        }
        // The archive is read whole before anything is written.
        EXPECT_FALSE(FileExists(Public + "first.ufm"));
    }
}

TEST_F(GenZipTest, BrokenMembersKeepTheLocalFile) {
    struct TCase {
        const char *Archive;
        const char *Message;
    };
    const TCase cases[] = {
        {"badcrc.zip", "Checksum error in ZIP file"},
        {"shortsize.zip", "Error while decompressing ZIP file"},
        {"longsize.zip", "Error while decompressing ZIP file"},
        {"datadescriptor.zip", "Invalid file size in ZIP file"},
        {"nocompressedsize.zip", "Invalid file size in ZIP file"},
        {"hugecompressedsize.zip", "Invalid file size in ZIP file"},
        {"encrypted.zip", "Encryption in ZIP file not supported"},
        {"method12.zip", "Compression type in ZIP file not supported"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Archive);
        // The local file gets the old date again each case, so an intact member would replace it.
        PutDated("Formulas\\Public\\good.ufm", "the old good file", OldDosDate);
        TFormulaInstaller installer(Formula, Public);
        try {
            installer.Install(ZipPath(c.Archive));
            ADD_FAILURE() << "installed";
        } catch (const EZipError &error) {
            EXPECT_EQ(c.Message, error.Message());
        }
        EXPECT_EQ("the old good file", Get("Formulas\\Public\\good.ufm"));
        // No temporary file is left beside it.
        TFileEnumerator left(Public + "good.$*", faAnyFile);
        EXPECT_FALSE(left.Next()) << left.GetName();
    }
    // The intact archive replaces it (the cases above fail for their fault alone).
    TFormulaInstaller installer(Formula, Public);
    installer.Install(ZipPath("one.zip"));
    // The intact archive replaces the file, which shows the fixtures differ from it only by their
    // fault.
    EXPECT_EQ(1, installer.Replaced);
}

TEST_F(GenZipTest, ReaderListsFoldersAsNamelessMembers) {
    // The archive is opened for reading while denying writers. The reader lists folders as members
    // of their own.
    TFileStream archive(ZipPath("install.zip"), fmOpenRead | fmShareDenyWrite);
    TZipReader reader(archive);
    // Seven members, among them the nameless folder at index 4, with size 0.
    ASSERT_EQ(7, reader.Count());
    const TZipEntry &added = *reader.GetEntry(0);
    EXPECT_EQ("added.ufm", added.FileName);
    // The member's folder is kept apart from its name, with its forward slash.
    EXPECT_EQ("fresh/", added.Folder);
    EXPECT_TRUE(added.Compressed);
    EXPECT_EQ(600u, added.Size);
    EXPECT_EQ("", reader.GetEntry(4)->FileName);
    EXPECT_EQ(0u, reader.GetEntry(4)->Size);
    EXPECT_FALSE(reader.GetEntry(5)->Compressed);
    // The DOS date becomes a TDateTime counted in days, and 1e-9 days is well under a millisecond.
    EXPECT_NEAR(EncodeDate(2021, 7, 8) + EncodeTime(9, 10, 12, 0), reader.GetEntry(5)->Date, 1e-9);
}

TEST_F(GenZipTest, InstallsOneDownloadedFile) {
    Put("download.tmp", "downloaded");
    Put("Formulas\\Own\\mine.ufm", "own");
    Put("Formulas\\Public\\sub\\there.ufm", "old");
    TFormulaInstaller installer(Formula, Public);
    // A downloaded file installs like an archive member. One found in Public\sub is replaced
    // there, a new one goes to Public, and one found only in Own is left alone with a message.
    installer.InstallSingleFile(Root + "download.tmp", "there.ufm");
    installer.InstallSingleFile(Root + "download.tmp", "new.ufm");
    installer.InstallSingleFile(Root + "download.tmp", "mine.ufm");
    EXPECT_EQ("downloaded", Get("Formulas\\Public\\sub\\there.ufm"));
    EXPECT_EQ("downloaded", Get("Formulas\\Public\\new.ufm"));
    EXPECT_EQ("own", Get("Formulas\\Own\\mine.ufm"));
    EXPECT_FALSE(FileExists(Public + "mine.ufm"));
    EXPECT_EQ((std::vector<std::string>{
                  "The file 'there.ufm' has been installed successfully.",
                  "The file 'new.ufm' has been installed successfully.",
                  "The file 'mine.ufm' could not be updated because it is\ralready installed, but not in the "
                  "public formula folder."}),
              Dialog.Messages);
    // ".." is not accepted as a file name and raises EZipError.
    EXPECT_THROW(installer.InstallSingleFile(Root + "download.tmp", ".."), EZipError);
}

} // namespace
