// The formula download: the index rules and status texts, and downloads against a formula server
// of Python's http.server on 127.0.0.1 (formula_server.py, which runs this program with
// OV_FORMULA_SERVER and OV_FORMULA_FILES set; without them the server tests are skipped). The
// expected remaining-time texts are the examples the download dialog is made to show.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/foundation/TempFolderTest.h"

#include "GenProgram.h"
#include "GenRegistry.h"
#include "GenSetup.h"
#include "GenUpdateFormulas.h"
#include "ProgressBars.h"
#include "GenZip.h"

namespace {

// The cases fix how the remaining time is estimated and rounded. With half done after 47000 ms, as
// much again remains, 47 seconds, shown as 45. 10999 and 14999 ms both show 10, 7000 shows 7 and
// 999 shows 0. So the cases expect whole seconds below ten and steps of five from ten on. Minutes
// are cut down: 119000 ms gives 1 minute, and 0.1 done after 100000 ms leaves 900000 ms, which is
// 15 minutes.
TEST(GenUpdateFormulasTest, StatusTextsRoundTheRemainingTime) {
    struct TCase {
        int State;
        double Progress;
        std::uint32_t Elapsed;
        const char *Text;
    };
    const TCase cases[] = {
        {0, 0, 0, "Connecting..."},
        {1, 0, 5000, "Downloading formulas..."},
        {1, 0.5, 47000, "Downloading formulas (45 seconds remaining)..."},
        {1, 0.5, 7000, "Downloading formulas (7 seconds remaining)..."},
        {1, 0.5, 10999, "Downloading formulas (10 seconds remaining)..."},
        {1, 0.5, 14999, "Downloading formulas (10 seconds remaining)..."},
        {1, 0.5, 1500, "Downloading formulas (1 second remaining)..."},
        {1, 0.5, 999, "Downloading formulas (0 seconds remaining)..."},
        {1, 0.25, 1000, "Downloading formulas (3 seconds remaining)..."},
        {1, 0.5, 60000, "Downloading formulas (1 minute remaining)..."},
        {1, 0.5, 119000, "Downloading formulas (1 minute remaining)..."},
        {1, 0.5, 125000, "Downloading formulas (2 minutes remaining)..."},
        {1, 0.1, 100000, "Downloading formulas (15 minutes remaining)..."},
        {2, 1, 1000, ""},
    };
    // State 0 expects the connecting text whatever the numbers. State 1 with no progress yet has
    // nothing to estimate from and shows no time. State 2 expects an empty text. The streamed
    // values name the failing case.
    for (const TCase &c : cases)
        EXPECT_EQ(c.Text, DownloadStatusText(c.State, c.Progress, c.Elapsed))
            << c.State << " " << c.Progress << " " << c.Elapsed;
}

// The index holds one URL per line. Blank lines, surrounding blanks and tabs, and both CRLF and LF
// endings are dropped before lines are counted, so the fourth non-blank line is index 3.
TEST(GenUpdateFormulasTest, IndexLinesAreTrimmedAndCounted) {
    const std::string index =
        "\r\n  http://h/full.zip \r\n\r\n\thttp://h/monthly.zip\nhttp://h/weekly.zip\n\n"
        "http://h/one/%s/%S.txt\r\n\r\n";
    EXPECT_EQ("http://h/full.zip", ReadDatabaseList(index, 0, "x.ufm"));
    EXPECT_EQ("http://h/monthly.zip", ReadDatabaseList(index, 1, "x.ufm"));
    EXPECT_EQ("http://h/weekly.zip", ReadDatabaseList(index, 2, "x.ufm"));
    // Both %s and %S in the single-file line are replaced by the file name, which gives x.ufm
    // twice here.
    EXPECT_EQ("http://h/one/x.ufm/x.ufm.txt", ReadDatabaseList(index, 3, "x.ufm"));
    // Each of these lists has at most three non-blank lines, and even index 0 is expected to be
    // refused. A list shorter than four usable lines therefore fails as a whole, not per index.
    for (const char *shortIndex : {"", "a\nb\nc", "\r\n\r\na\r\n\r\n\r\nb\r\n  \r\nc\r\n\r\n\r\n"}) {
        try {
            ReadDatabaseList(shortIndex, 0, "");
            ADD_FAILURE() << "accepted: " << shortIndex;
        } catch (const EDownloadFormulasError &error) {
            EXPECT_EQ("Formula database URL not found", error.Message());
        }
    }
}

// The configuration for the dialog's tests, with the folders and the last update date of the test;
// what it changed is put back at the end.
class TUpdateConfiguration {
public:
    // FStarted records whether this object brought the configuration up itself. When it was
    // already running, the existing instance is only changed here and restored in the destructor.
    TUpdateConfiguration(const std::string &Root) {
        FStarted = ConfigManager() == nullptr;
        if (FStarted) {
            InitializeGenProgram();
            InitializeGenRegistry();
            InitializeGenSetup();
        }
        TFolderConfiguration &folder = *ConfigManager()->Folder;
        // FSaved keeps the three folders in the order the destructor reads them back: Formula,
        // FormulaPublic, System.
        FSaved = {folder.Formula, folder.FormulaPublic, folder.System};
        FLastUpdate = ConfigManager()->General->LastFormulaUpdate;
        folder.Formula = Root + "Formulas\\";
        folder.FormulaPublic = Root + "Formulas\\Public\\";
        folder.System = Root + "System\\";
        // The folders must exist before the dialog uses them: its temporary file lies in System
        // and installed files go to Formulas\Public.
        ForceDirectories(Root + "Formulas\\Public");
        ForceDirectories(Root + "System");
    }
    // Folders and date are restored before anything is finalized. Finalizing runs in the reverse
    // order of initialization, and only when the constructor did the initializing.
    ~TUpdateConfiguration() {
        TFolderConfiguration &folder = *ConfigManager()->Folder;
        folder.Formula = FSaved[0];
        folder.FormulaPublic = FSaved[1];
        folder.System = FSaved[2];
        ConfigManager()->General->LastFormulaUpdate = FLastUpdate;
        if (FStarted) {
            FinalizeGenSetup();
            FinalizeGenRegistry();
            FinalizeGenProgram();
        }
    }

private:
    bool FStarted;
    std::vector<std::string> FSaved;
    double FLastUpdate;
};

class UpdateFormulasFormTest : public TTempFolderTest {
protected:
    UpdateFormulasFormTest() : TTempFolderTest("ovupd") {}
    void SetUp() override {
        TTempFolderTest::SetUp();
        Config = std::make_unique<TUpdateConfiguration>(Root);
        // Replaces the installer's message box so no window waits for a user. Each text is
        // recorded and answered with OK, and the server tests wait on this list to know the dialog
        // has finished.
        SetInstallerMessageDialog([this](const std::string &Message, TMsgDlgType, TMsgDlgButtons) {
            Messages.push_back(Message);
            return static_cast<int>(mrOk);
        });
    }
    // Undoes SetUp in reverse: the dialog hook goes first, then the configuration is put back,
    // then the temporary folder goes.
    void TearDown() override {
        SetInstallerMessageDialog(nullptr);
        Config.reset();
        TTempFolderTest::TearDown();
    }
    std::unique_ptr<TUpdateConfiguration> Config;
    std::vector<std::string> Messages;
};

TEST_F(UpdateFormulasFormTest, LastUpdatePicksTheOption) {
    struct TCase {
        double DaysAgo; // < 0: never
        const char *Text;
        const char *Selected;
    };
    const TCase cases[] = {
        {-1, "You've never updated your formulas before.", "Full"},
        {1, "You've last updated your formulas 1 day ago.", "Weekly"},
        {3, "You've last updated your formulas 3 days ago.", "Weekly"},
        {7, "You've last updated your formulas 7 days ago.", "Weekly"},
        {8, "You've last updated your formulas 8 days ago.", "Monthly"},
        {30, "You've last updated your formulas 30 days ago.", "Monthly"},
        {31, "You've last updated your formulas 31 days ago.", "Full"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Text);
        // A zero date stands for never updated; the other cases set the last update that many days
        // before today. The boundaries are 7 days, still Weekly, then 8 to 30 days Monthly, and
        // from 31 days or never Full.
        ConfigManager()->General->LastFormulaUpdate = c.DaysAgo < 0 ? 0 : Date() - c.DaysAgo;
        // The form reads the date when it is built, so each case needs a fresh one.
        TUpdateFormulasForm form(nullptr);
        EXPECT_EQ(c.Text, form.LastUpdateLabel->Caption());
        const std::string selected = form.FullRadio->Checked()      ? "Full"
                                     : form.MonthlyRadio->Checked() ? "Monthly"
                                     : form.WeeklyRadio->Checked()  ? "Weekly"
                                                                    : "none";
        EXPECT_EQ(c.Selected, selected);
        // Without SetSingleFile the single-file option stays hidden. The temporary download goes
        // to Obdb.tmp in the configured System folder.
        EXPECT_FALSE(form.SingleRadio->Visible());
        EXPECT_EQ(Root + "System\\Obdb.tmp", form.TempFileName);
    }
    TUpdateFormulasForm form(nullptr);
    // SetSingleFile shows and selects the single option, names the file in its caption and places
    // it above Weekly. The file does not have to exist.
    form.SetSingleFile("missing.ufm");
    EXPECT_TRUE(form.SingleRadio->Visible());
    EXPECT_TRUE(form.SingleRadio->Checked());
    EXPECT_EQ("&Only the file 'missing.ufm'", form.SingleRadio->Caption());
    EXPECT_LT(form.SingleRadio->Top(), form.WeeklyRadio->Top());
}

// --- Against the formula server ----------------------------------------------------------------

std::string ServerBase() {
    // An empty result means the server is not running, which FormulaServerTest uses to skip.
    const char *base = std::getenv("OV_FORMULA_SERVER");
    return base ? base : "";
}

// Reads the expected copy of a served file from the expected folder under OV_FORMULA_FILES. A
// missing file reads as an empty string, which then fails the comparison.
std::string ServedFile(const std::string &Name) {
    const char *folder = std::getenv("OV_FORMULA_FILES");
    std::ifstream in(std::string(folder ? folder : "") + "expected\\" + Name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Handles the thread's messages until Condition holds or a minute passed.
bool PumpUntil(const std::function<bool()> &Condition, DWORD TimeoutMs = 60000) {
    const DWORD start = GetTickCount();
    while (!Condition()) {
        // GetTickCount is unsigned, so this difference stays right across its wraparound.
        if (GetTickCount() - start > TimeoutMs)
            return false;
        MSG msg;
        // Dispatching lets the thread's notices to the dialog reach it on this test thread;
        // without the pump the dialog would never see the download end.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // Sleeps up to 20 ms but wakes at once on new input, so the loop neither spins nor delays
        // messages.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

class FormulaServerTest : public UpdateFormulasFormTest {
protected:
    void SetUp() override {
        // The skip comes before the base SetUp, which is why TearDown has to check again and not
        // undo what was never set up.
        if (ServerBase().empty())
            GTEST_SKIP() << "needs the formula server: run through tests/documents/formula_server.py";
        UpdateFormulasFormTest::SetUp();
        // The global database address is saved because the tests change it with
        // SetFormulaDatabaseAddress.
        FSavedAddress = GetFormulaDatabaseAddress();
    }
    void TearDown() override {
        if (ServerBase().empty())
            return;
        SetFormulaDatabaseAddress(FSavedAddress);
        UpdateFormulasFormTest::TearDown();
    }

    // Runs a download of Kind from the server's Route to its end; the thread is returned ended.
    std::unique_ptr<TDownloadFormulasThreadObject> Download(const std::string &Route, int Kind,
                                                            const std::string &Single = "",
                                                            std::uint32_t Timeout = 30000) {
        // Drives the thread directly, without the dialog. The ArchiveCap of 1000000 bytes is the
        // limit the /huge case is expected to exceed, and Timeout becomes the receive timeout.
        auto thread = std::make_unique<TDownloadFormulasThreadObject>();
        thread->ServerAddress = ServerBase() + Route;
        thread->Kind = static_cast<std::uint8_t>(Kind);
        thread->SingleFile = Single;
        thread->TempFileName = Root + "download.tmp";
        thread->ArchiveCap = 1000000;
        thread->ReceiveTimeout = Timeout;
        thread->Start();
        // The wait caps a hung download at a minute. The thread is returned even if the wait
        // failed, so the caller still checks its state.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread->Handle(), 60000));
        return thread;
    }

    std::string FSavedAddress;
};

// Each case starts 100 days after the last update and picks its option explicitly. Full and Weekly
// are expected to store today's date, while the single-file download leaves the old date.
TEST_F(FormulaServerTest, DialogInstallsWhatTheServerServes) {
    struct TCase {
        const char *Option;
        std::vector<std::string> Files;
        bool DateStored;
    };
    const TCase cases[] = {
        {"Full", {"full-a.ufm", "full-b.ucl"}, true},
        {"Weekly", {"weekly-a.ufm", "weekly-b.ufm"}, true},
        {"Single", {"one.ufm"}, false},
    };
    SetFormulaDatabaseAddress(ServerBase() + "/ok");
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Option);
        Messages.clear();
        const double before = Date() - 100;
        ConfigManager()->General->LastFormulaUpdate = before;
        TUpdateFormulasForm form(nullptr);
        form.Show();
        if (std::string(c.Option) == "Single")
            form.SetSingleFile("one.ufm");
        else
            (std::string(c.Option) == "Full" ? form.FullRadio : form.WeeklyRadio)->SetChecked(true);
        // Clicking OK starts the download: the OK button hides and the progress bar shows at once,
        // before any message is pumped.
        form.OkButtonClick(&form);
        EXPECT_FALSE(form.OkButton->Visible());
        EXPECT_TRUE(form.ProgressBar->Visible());
        // The first recorded message is the dialog's closing report. By then the dialog has
        // released its thread and hidden itself.
        ASSERT_TRUE(PumpUntil([&] { return !Messages.empty(); })) << form.StatusLabel->Caption();
        EXPECT_EQ(nullptr, form.Thread());
        EXPECT_FALSE(form.Visible());
        EXPECT_EQ(std::string::npos, Messages[0].find("error")) << Messages[0];
        for (const std::string &name : c.Files)
            EXPECT_EQ(ServedFile(name), Get("Formulas\\Public\\" + name)) << name;
        // The temporary download file is expected to be gone after installation.
        EXPECT_FALSE(FileExists(form.TempFileName));
        if (c.DateStored)
            EXPECT_EQ(Date(), ConfigManager()->General->LastFormulaUpdate);
        else
            EXPECT_EQ(before, ConfigManager()->General->LastFormulaUpdate);
    }
}

TEST_F(FormulaServerTest, DialogWarnsWhenTheDownloadFails) {
    // /short serves an index too short to hold the URL. Three days back makes Weekly the
    // preselected option, which OK uses unchanged.
    SetFormulaDatabaseAddress(ServerBase() + "/short");
    const double before = Date() - 3;
    ConfigManager()->General->LastFormulaUpdate = before;
    TUpdateFormulasForm form(nullptr);
    form.Show();
    form.OkButtonClick(&form);
    ASSERT_TRUE(PumpUntil([&] { return !Messages.empty(); }));
    // The warning joins its lines with \r and ends with the thread's own message. The stored date
    // stays as it was.
    EXPECT_EQ(
        "An error occurred while updating the formulas.\rPlease try again later.\r\rFormula database URL not "
        "found",
        Messages[0]);
    EXPECT_FALSE(form.Visible());
    EXPECT_EQ(before, ConfigManager()->General->LastFormulaUpdate);
}

TEST_F(FormulaServerTest, FailuresEndInTheFailedState) {
    struct TCase {
        const char *Route;
        int Kind;
        const char *Single;
        std::uint32_t Timeout;
        const char *Message;
    };
    // The stall case gets a 1500 ms receive timeout so it ends quickly. The others separate a
    // missing file, a body shorter than announced, one over the limit and one without a length.
    const TCase cases[] = {
        {"/short", 2, "", 30000, "Formula database URL not found"},
        {"/missing", 0, "", 30000, "The formula server answered \"404 Not Found\"."},
        {"/huge", 2, "", 30000, "The download is larger than expected."},
        {"/err", 3, "nothere.zip", 30000, "The formula server answered \"404 Not Found\"."},
        {"/err", 3, "truncated.zip", 30000, "The download ended before it was complete."},
        {"/err", 3, "big.zip", 30000, "The download is larger than expected."},
        {"/err", 3, "nolength.zip", 30000, "The download is larger than expected."},
        {"/err", 3, "stall.zip", 1500, "The formula server did not answer in time."},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::string(c.Route) + " " + c.Single);
        auto thread = Download(c.Route, c.Kind, c.Single, c.Timeout);
        EXPECT_EQ(TDownloadFormulasThread::dsFailed, thread->GetState());
        EXPECT_EQ(c.Message, thread->GetMessage());
    }
    // /ok and /edge must succeed, ending in dsDone with progress at exactly 1.0.
    for (const char *route : {"/ok", "/edge"}) {
        SCOPED_TRACE(route);
        auto done = Download(route, 2);
        EXPECT_EQ(TDownloadFormulasThread::dsDone, done->GetState()) << done->GetMessage();
        EXPECT_EQ(1.0, done->GetProgress());
    }
}

TEST_F(FormulaServerTest, TricklingTransferEndsSoonAfterCancel) {
    // No ReceiveTimeout is set here, so the cancel, not a timeout, has to end the transfer.
    auto thread = std::make_unique<TDownloadFormulasThreadObject>();
    thread->ServerAddress = ServerBase() + "/err";
    thread->Kind = 3;
    thread->SingleFile = "trickle.zip";
    thread->TempFileName = Root + "download.tmp";
    thread->Start();
    // Under way: some bytes of the 100000 announced have come.
    ASSERT_TRUE(PumpUntil([&] { return thread->GetProgress() > 0; }, 30000));
    EXPECT_EQ(TDownloadFormulasThread::dsDownloading, thread->GetState());
    // "Downloading formulas (" is 22 characters. Only the start of the text is compared, which
    // checks that an estimate is shown without fixing its changing number.
    EXPECT_EQ(
        "Downloading formulas (",
        DownloadStatusText(thread->GetState(), thread->GetProgress(), thread->GetElapsed()).substr(0, 22));
    const DWORD start = GetTickCount();
    thread->Terminate();
    // The server would trickle for a minute more; the thread ends at its next network step.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread->Handle(), 20000));
    const DWORD elapsed = GetTickCount() - start;
    // The measured time is printed for the log even when the test passes.
    std::printf("cancel ended the download after %lu ms\n", elapsed);
    EXPECT_LE(elapsed, 1000u) << "the thread must end within a second of the cancel";
    // A cancelled download ends in dsFailed, the same state as the failures above.
    EXPECT_EQ(TDownloadFormulasThread::dsFailed, thread->GetState());
}

} // namespace
