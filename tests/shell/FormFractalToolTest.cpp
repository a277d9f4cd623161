// The Fractal Properties and Statistics tool windows over a stand-in fractal window: everything
// empty and disabled without a fractal window; the layer list's commands and what they enable;
// typed image sizes with the aspect kept and the memory estimate; the history tab's rows and a
// click on one that undoes to it; the comments; and the statistics of a finished calculation.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeFractalHost.h"
#include "FormFractal.h"
#include "FormFractalTool.h"
#include "FormStatistics.h"
#include "FracClipboard.h"
#include "FracReaders.h"
#include "PredefinedItemsForm.h"
#include "GenSetup.h"
#include "GenUtils.h"

using window_test::PumpPending;

namespace {

// Types Text into a combo box's edit as a user does, over its whole text, and confirms it with Enter.
void TypeInto(TAdvComboBox *Input, const std::string &Text) {
    Input->SetFocus();
    HWND edit = Input->EditHandle();
    SendMessageA(edit, EM_SETSEL, 0, -1);
    SendMessageA(edit, WM_CHAR, VK_BACK, 0);
    for (char ch : Text)
        SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(ch), 0);
    SendMessageA(edit, WM_KEYDOWN, VK_RETURN, 0);
    PumpPending();
}

// Picks a row of a drop-down list the way a click on it does.
void Choose(TAdvComboBox *Input, int Row) {
    Input->SetItemIndex(Row);
    if (Input->OnClick)
        Input->OnClick(Input);
    PumpPending();
}

struct TExceptionRecorder {
    int Count = 0;
    void Record(TObject *, std::exception_ptr) { ++Count; }
};

class FractalToolTest : public ShellWindowTest {
protected:
    static void SetUpTestSuite() {
        ShellWindowTest::SetUpTestSuite();
        FOwnsClipboard = ClipboardManager() == nullptr;
        if (FOwnsClipboard)
            InitializeFracClipboard();
    }
    static void TearDownTestSuite() {
        if (FOwnsClipboard)
            FinalizeFracClipboard();
        ShellWindowTest::TearDownTestSuite();
    }
    static inline bool FOwnsClipboard = false;

    void SetUp() override {
        SavedException = Application->OnException;
        Application->OnException = MakeEvent<&TExceptionRecorder::Record>(&Exceptions);
        SetFractalMessageDialog([this](const std::string &Message, TMsgDlgType, TMsgDlgButtons) {
            Questions.push_back(Message);
            return Answer;
        });
    }
    void TearDown() override {
        Application->OnException = SavedException;
        SetFractalMessageDialog(nullptr);
        EXPECT_EQ(0, Exceptions.Count) << "exceptions shown to the user";
        ToolHost.reset();
        Tool = nullptr;
        Statistics = nullptr;
        if (Host) {
            FractalManager()->SetActiveFractal(nullptr);
            Host.reset();
        }
        PumpPending();
    }

    // The tool windows in a dock bar of their own, as the main window holds them.
    void OpenTools() {
        ToolHost = std::make_unique<TForm>(nullptr);
        ToolHost->SetBounds(600, 20, 320, 700);
        ToolHost->SetCaption("Dock");
        auto *bar = new TAdvDockBar(ToolHost.get());
        bar->SetParent(ToolHost.get());
        bar->SetAlign(alClient);
        ToolHost->Show();
        TToolPanel *panel = bar->AddTool(ToolFormClass<TFractalToolForm>());
        panel->ShowTool();
        TToolPanel *statistics = bar->AddTool(ToolFormClass<TStatisticsToolForm>());
        statistics->ShowTool();
        PumpPending();
        Tool = dynamic_cast<TFractalToolForm *>(panel->ToolForm());
        Statistics = dynamic_cast<TStatisticsToolForm *>(statistics->ToolForm());
        ASSERT_NE(nullptr, Tool);
        ASSERT_NE(nullptr, Statistics);
    }
    void OpenHost(const char *Title, int Width = 160, int Height = 120) {
        Host = std::make_unique<TFakeFractalHost>(Manager, History, Width, Height, 40, 40);
        Host->Fractal->SetTitle(Title);
        FractalManager()->SetActiveFractal(reinterpret_cast<TFractalForm *>(Host.get()), Host.get());
        PumpPending();
    }
    TInteractiveFractal &Fractal() { return *Host->Fractal; }
    void Changed() {
        WaitCalculated(Fractal());
        FractalManager()->Notify(fekFractal);
        PumpPending();
    }
    void ShowPage(int Page) {
        Tool->PageControl->SetActivePageIndex(Page);
        Tool->RefreshPage();
        PumpPending();
    }
    std::string Rows() {
        std::string rows;
        for (int i = 0; i < Tool->LayerList->Items().Count(); ++i)
            rows += (i ? "|" : "") + Tool->LayerList->Items().Strings(i);
        return rows;
    }

    TExceptionRecorder Exceptions;
    TExceptionEvent SavedException;
    std::vector<std::string> Questions;
    int Answer = mrNo;
    std::unique_ptr<TFakeFractalHost> Host;
    std::unique_ptr<TForm> ToolHost;
    TFractalToolForm *Tool = nullptr;
    TStatisticsToolForm *Statistics = nullptr;
};

TEST_F(FractalToolTest, WithoutAFractalWindowEverythingIsEmptyAndDisabled) {
    FractalManager()->SetActiveFractal(nullptr);
    OpenTools();
    EXPECT_EQ("Fractal Properties", Tool->Caption());
    ShowPage(TFractalToolForm::tpLayers);
    EXPECT_EQ(0, Tool->LayerList->Items().Count());
    EXPECT_FALSE(Tool->LayerMergeInput->Enabled());
    EXPECT_EQ(-1, Tool->LayerMergeInput->ItemIndex());
    EXPECT_FALSE(Tool->LayerOpacityTrackBar->Enabled());
    EXPECT_EQ(100, Tool->LayerOpacityTrackBar->Position());
    EXPECT_FALSE(Tool->LayerRemoveButton->Enabled());
    EXPECT_FALSE(Tool->LayerAddButton->Enabled());
    ShowPage(TFractalToolForm::tpImage);
    EXPECT_EQ("", Tool->ImgWidthInput->Text());
    EXPECT_EQ("", Tool->ImgMemoryValue->Caption());
    EXPECT_FALSE(Tool->ImgGammaInput->Enabled());
    ShowPage(TFractalToolForm::tpHistory);
    EXPECT_FALSE(Tool->HistoryList->Enabled());
    EXPECT_FALSE(Tool->HistoryUndoItem->Enabled());
    ShowPage(TFractalToolForm::tpComments);
    EXPECT_FALSE(Tool->ComCommentsMemo->Enabled());
    EXPECT_EQ(0, Tool->ComCreditsList->Count());
    // Commands do nothing.
    Tool->DuplicateLayerClick(nullptr);
    Tool->DeleteLayerClick(nullptr);
    Tool->ComResetCreditsButton->Click();
    EXPECT_TRUE(Questions.empty());

    EXPECT_EQ("Statistics", Statistics->Caption());
    for (TAdvLabel *value : Statistics->Values)
        EXPECT_EQ("", value->Caption());
    EXPECT_FALSE(Statistics->Labels[0]->Enabled());
}

TEST_F(FractalToolTest, LayerCommandsFollowTheListAndItsGroups) {
    OpenHost("First");
    OpenTools();
    EXPECT_EQ("Fractal Properties - First", Tool->Caption());
    ShowPage(TFractalToolForm::tpLayers);
    const std::string background = Fractal().GetActiveLayer()->GetCaption();
    EXPECT_EQ(background, Rows());
    // One layer: no Delete, and a layer dragged over the Delete button is refused.
    EXPECT_FALSE(Tool->LayerRemoveButton->Enabled());
    EXPECT_FALSE(Tool->DeleteItem->Enabled());
    bool accept = true;
    Tool->LayerRemoveButton->OnDragOver(Tool->LayerRemoveButton, Tool->LayerList, 2, 2, dsDragMove, accept);
    EXPECT_FALSE(accept);
    EXPECT_FALSE(Tool->UseAsMaskItem->Enabled());

    // Duplicate, then a mask of the copy below it.
    Tool->DuplicateLayerClick(nullptr);
    Changed();
    EXPECT_EQ("Layer 1|" + background, Rows());
    EXPECT_EQ("Duplicate Layer", Fractal().GetHistory().GetCurrent()->Caption);
    EXPECT_TRUE(Tool->LayerRemoveButton->Enabled());
    Tool->LayerRemoveButton->OnDragOver(Tool->LayerRemoveButton, Tool->LayerList, 2, 2, dsDragMove, accept);
    EXPECT_TRUE(accept);
    Tool->DuplicateAsMaskClick(nullptr);
    Changed();
    EXPECT_EQ("Layer 1|Mask 1|" + background, Rows());
    EXPECT_EQ("Duplicate as Mask", Fractal().GetHistory().GetCurrent()->Caption);
    EXPECT_TRUE(Fractal().GetLayers().Items(1).GetMask());

    // The mask selected: merge mode and opacity belong to its layer and are disabled.
    Tool->LayerList->SetItemIndex(1);
    Tool->LayerList->OnClick(Tool->LayerList);
    Changed();
    EXPECT_EQ(1, Fractal().GetActiveIndex());
    EXPECT_FALSE(Tool->LayerMergeInput->Enabled());
    EXPECT_EQ(-1, Tool->LayerMergeInput->ItemIndex());
    EXPECT_EQ(100, Tool->LayerOpacityTrackBar->Position());
    EXPECT_TRUE(Tool->MaskOnlyItem->Enabled());
    EXPECT_TRUE(Tool->LayerMaskButton->Down());
    // A mask at index 1 cannot move up.
    EXPECT_TRUE(Tool->MoveUpItem->Enabled());
    Tool->MoveUpClick(nullptr);
    Changed();
    EXPECT_EQ("Layer 1|Mask 1|" + background, Rows());

    // The top layer: a merge mode from the list is one undo step.
    Tool->LayerList->SetItemIndex(0);
    Tool->LayerList->OnClick(Tool->LayerList);
    Changed();
    ASSERT_TRUE(Tool->LayerMergeInput->Enabled());
    Choose(Tool->LayerMergeInput, 8);
    Changed();
    EXPECT_EQ(8, Fractal().GetLayers().Items(0).GetMergeMode());
    EXPECT_EQ("Merge Mode", Fractal().GetHistory().GetCurrent()->Caption);
    EXPECT_EQ(8, Tool->LayerMergeInput->ItemIndex());

    // Deleting the top layer makes the mask under it a normal layer.
    Tool->DeleteLayerClick(nullptr);
    Changed();
    EXPECT_EQ("Mask 1|" + background, Rows());
    EXPECT_FALSE(Fractal().GetLayers().Items(0).GetMask());

    // Copy and paste: a pasted layer arrives above the active one, never as a mask.
    Fractal().GetLayers().Items(1).SetCaption("Bottom");
    Fractal().SetActiveLayer(1);
    Fractal().GetActiveLayer()->SetMask(true);
    Changed();
    Tool->CopyLayerClick(nullptr);
    PumpPending();
    ASSERT_EQ(cbLayer, ClipboardManager()->GetKind());
    Changed();
    EXPECT_TRUE(Tool->PasteItem->Enabled());
    Tool->PasteLayerClick(nullptr);
    Changed();
    EXPECT_EQ("Mask 1|Bottom|Bottom", Rows());
    EXPECT_FALSE(Fractal().GetLayers().Items(1).GetMask());
    EXPECT_TRUE(Fractal().GetLayers().Items(2).GetMask());
    EXPECT_EQ("Paste Layer", Fractal().GetHistory().GetCurrent()->Caption);
}

TEST_F(FractalToolTest, ImageTabConvertsUnitsAndKeepsTheAspect) {
    OpenHost("First");
    OpenTools();
    Fractal().GetResolution().SetText("300");
    ShowPage(TFractalToolForm::tpImage);
    Choose(Tool->ImgPixelUnitInput, 0);
    Tool->ImgAspectCheck->SetChecked(true);
    EXPECT_EQ("160", Tool->ImgWidthInput->Text());
    EXPECT_EQ("120", Tool->ImgHeightInput->Text());

    // 640 wide with the aspect kept: 640 x 480, one layer, 2.15 MB.
    TypeInto(Tool->ImgWidthInput, "640");
    Changed();
    EXPECT_EQ(640, Fractal().GetWidth());
    EXPECT_EQ(480, Fractal().GetHeight());
    EXPECT_EQ("Image Size", Fractal().GetHistory().GetCurrent()->Caption);
    EXPECT_EQ("2.15 MB", Tool->ImgMemoryValue->Caption());

    // A resolution of 300 per inch reads 118.110 per cm; typed back it stores 299.9994.
    Choose(Tool->ImgResolutionUnitInput, 1);
    EXPECT_EQ("118.110", Tool->ImgResolutionInput->Text());
    TypeInto(Tool->ImgResolutionInput, "118.110");
    Changed();
    EXPECT_EQ("299.9994", Fractal().GetResolution().GetText());

    // In cm at 254 per inch, a height of 10 means 1000 pixels; back in pixels it reads 1000.
    Choose(Tool->ImgResolutionUnitInput, 0);
    TypeInto(Tool->ImgResolutionInput, "254");
    Changed();
    Tool->ImgAspectCheck->SetChecked(false);
    Choose(Tool->ImgPixelUnitInput, 2);
    EXPECT_EQ("6.4", Tool->ImgWidthInput->Text());
    TypeInto(Tool->ImgHeightInput, "10");
    Changed();
    EXPECT_EQ(640, Fractal().GetWidth());
    EXPECT_EQ(1000, Fractal().GetHeight());
    Choose(Tool->ImgPixelUnitInput, 0);
    EXPECT_EQ("1000", Tool->ImgHeightInput->Text());

    // Refused texts never reach the document.
    const std::string gamma = Fractal().GetGamma().GetText();
    TypeInto(Tool->ImgGammaInput, "0.09");
    TypeInto(Tool->ImgWidthInput, "99999");
    Changed();
    EXPECT_EQ(640, Fractal().GetWidth());
    EXPECT_EQ(gamma, Fractal().GetGamma().GetText());
    TypeInto(Tool->ImgGammaInput, "10");
    Changed();
    EXPECT_EQ("10", Fractal().GetGamma().GetText());
}

TEST_F(FractalToolTest, HistoryTabListsTheStepsAndAClickUndoesToOne) {
    OpenHost("First");
    OpenTools();
    ShowPage(TFractalToolForm::tpHistory);
    EXPECT_FALSE(Tool->HistoryClearItem->Enabled()) << "one step only";
    TLayer &layer = *Fractal().GetActiveLayer();
    layer.SetOpacity(70);
    Changed();
    layer.SetMergeMode(2);
    Changed();
    Tool->DuplicateLayerClick(nullptr);
    Changed();
    THistoryList &history = Fractal().GetHistory();
    ASSERT_EQ(4, history.GetCount());
    EXPECT_EQ(4, Tool->HistoryList->Items().Count());
    EXPECT_EQ(3, Tool->HistoryList->ItemIndex());
    EXPECT_TRUE(Tool->HistoryUndoItem->Enabled());
    EXPECT_FALSE(Tool->HistoryRedoItem->Enabled());
    EXPECT_TRUE(Tool->HistoryClearItem->Enabled());
    // The steps left behind carry their thumbnails; rows are at least as high as the largest.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(history.GetItem(i)->Data);
        auto *picture = dynamic_cast<TBaseBitmap *>(history.GetItem(i)->Data->Bitmap.get());
        ASSERT_NE(nullptr, picture) << "step " << i;
        EXPECT_GE(Tool->HistoryList->ItemHeight(), picture->Height() + 5);
    }

    // A click on the second row: the document goes back to that step.
    Tool->HistoryList->SetItemIndex(1);
    Tool->HistoryList->OnClick(Tool->HistoryList);
    Changed();
    EXPECT_EQ(1, history.ItemIndex());
    EXPECT_EQ(70, Fractal().GetActiveLayer()->GetOpacity());
    EXPECT_EQ(0, Fractal().GetActiveLayer()->GetMergeMode());
    EXPECT_EQ(1, Fractal().GetLayers().Count());
    EXPECT_EQ(1, Tool->HistoryList->ItemIndex());
    EXPECT_TRUE(Tool->HistoryRedoItem->Enabled());
    Tool->HistoryRedoItem->Click();
    Changed();
    EXPECT_EQ(2, Fractal().GetActiveLayer()->GetMergeMode());
    EXPECT_EQ(1, Fractal().GetLayers().Count());
    Tool->HistoryClearItem->Click();
    Changed();
    EXPECT_EQ(1, Tool->HistoryList->Items().Count());
    EXPECT_FALSE(Tool->HistoryUndoItem->Enabled());
}

TEST_F(FractalToolTest, CommentsAndCreditsReachTheDocument) {
    OpenHost("First");
    OpenTools();
    Fractal().SetCreditsText("Bob;3/4/2005");
    ShowPage(TFractalToolForm::tpComments);
    ASSERT_EQ(1, Tool->ComCreditsList->Count());
    EXPECT_EQ("Bob", Tool->ComCreditsList->GetAuthor(0));
    EXPECT_EQ("March 4, 2005", Tool->ComCreditsList->GetDate(0));
    // Typed as a user types.
    Tool->ComCommentsMemo->SetFocus();
    for (char ch : std::string("Seen from afar"))
        SendMessageA(Tool->ComCommentsMemo->Handle(), WM_CHAR, static_cast<unsigned char>(ch), 0);
    PumpPending();
    EXPECT_EQ("Seen from afar", Fractal().GetComments());
    // Reset Credits asks first; No keeps them.
    Answer = mrNo;
    Tool->ComResetCreditsButton->Click();
    ASSERT_EQ(1u, Questions.size());
    EXPECT_EQ(0u, Questions[0].find("You are about to clear the credits list.\r\rIf you are modifying"));
    Changed();
    EXPECT_EQ("Bob", Tool->ComCreditsList->GetAuthor(0));
    Answer = mrYes;
    Tool->ComResetCreditsButton->Click();
    Changed();
    EXPECT_NE("Bob", Fractal().GetCredit(0).Name);
}

TEST_F(FractalToolTest, RowButtonsShowTheirPicturesInColourOnlyWhileOn) {
    OpenHost("First");
    OpenTools();
    ShowPage(TFractalToolForm::tpLayers);
    Tool->DuplicateLayerClick(nullptr);
    Changed();
    Fractal().BeginChange();
    Fractal().GetLayers().Items(1).SetVisible(false);
    Fractal().GetLayers().Items(0).SetTransparent(true);
    Fractal().EndChange();
    Changed();
    ASSERT_EQ(2, Tool->LayerList->Items().Count());
    TBitmap shown;
    window_test::PaintControl(*Tool->LayerList, shown);
    // Pixels of a colour within button Button of a row; the buttons stand 20 pixels apart from
    // x = 3.
    auto count = [&](int Row, int Button, COLORREF Color) {
        const RECT row = Tool->LayerList->ItemRect(Row);
        int found = 0;
        for (int y = row.top; y < row.bottom; ++y)
            for (int x = 3 + 20 * Button; x < 3 + 20 * Button + TEditListBox::ButtonSize; ++x)
                found += window_test::PixelAt(shown, x, y) == Color;
        return found;
    };
    const COLORREF iris = RGB(0x30, 0x78, 0xC0), pencil = RGB(0xFF, 0xC8, 0x00),
                   checks = RGB(0xC0, 0xC0, 0xC0);
    struct TCase {
        int Row, Button;
        COLORREF Color;
        bool On;
    };
    const TCase cases[] = {
        {0, 0, iris, true},   {1, 0, iris, false},  {0, 1, pencil, true},
        {1, 1, pencil, true}, {0, 2, checks, true}, {1, 2, checks, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.Row << ", button " << c.Button);
        if (c.On)
            EXPECT_GE(count(c.Row, c.Button, c.Color), 8);
        else
            EXPECT_EQ(0, count(c.Row, c.Button, c.Color));
    }
}

TEST_F(FractalToolTest, TheCommentsSplitterKeepsTheCreditsAndTheMemoInView) {
    OpenHost("First");
    OpenTools();
    ShowPage(TFractalToolForm::tpComments);
    TTabSheet &tab = *Tool->CommentsTab;
    TAdvSplitter &splitter = *Tool->ComSplitter;
    const int least = ScaleForScreenFont(55), most = tab.ClientHeight() - ScaleForScreenFont(80);
    ASSERT_GT(most, least + 60) << "the tool window is too low for the test";
    // Drags the splitter with the mouse so that the credits would become Height high; the height
    // they get.
    auto dragTo = [&](int Height) {
        const int x = splitter.Left() + 20, y = splitter.Top() + 1;
        const int to = y + Height - Tool->ComCreditsPanel->Height();
        HWND window = tab.Handle();
        SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        SendMessageA(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, static_cast<short>(to)));
        SendMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(x, static_cast<short>(to)));
        PumpPending();
        return Tool->ComCreditsPanel->Height();
    };
    struct TCase {
        int Wanted, Got;
    };
    const TCase cases[] = {
        {least + 40, least + 40}, {most, most}, {most + 1, most}, {most + 300, most}, {least + 1, least + 1},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Wanted);
        EXPECT_EQ(c.Got, dragTo(c.Wanted));
        // The memo's buttons stay inside its pane.
        TControl &reset = *Tool->ComResetCommentsButton;
        EXPECT_LE(reset.Top() + reset.Height(), reset.Parent()->ClientHeight());
    }
    // Above the least height the credits stop at it (the splitter keeps one pixel more).
    const int top = dragTo(least - 30);
    EXPECT_GE(top, least);
    EXPECT_LE(top, least + 1);
}

// Whatever credits height the settings hold, the window opens with both the credits and the
// comments in view, the credits no lower than their least height.
TEST_F(FractalToolTest, AStoredCreditsHeightNeverHidesTheCreditsOrTheComments) {
    const int least = ScaleForScreenFont(55);
    const int stored[] = {-100000, -1, 0, least - 1, ScaleForScreenFont(79), 400, 5000, 100000000};
    for (int height : stored) {
        SCOPED_TRACE(height);
        ConfigManager()->WriteFormInteger("TFractalToolForm", "CreditsHeight", height);
        OpenTools();
        ShowPage(TFractalToolForm::tpComments);
        TTabSheet &tab = *Tool->CommentsTab;
        const int credits = Tool->ComCreditsPanel->Height();
        EXPECT_GE(credits, least);
        EXPECT_LE(credits, std::max(least, tab.ClientHeight() - ScaleForScreenFont(80)));
        EXPECT_GT(Tool->ComCreditsList->Height(), 0);
        // The memo keeps a few lines beside its buttons.
        TAdvMemo &memo = *Tool->ComCommentsMemo;
        EXPECT_GE(memo.Height(), ScaleForScreenFont(40));
        EXPECT_LE(memo.Top() + memo.Height(), memo.Parent()->ClientHeight());
        EXPECT_LE(memo.Parent()->Top() + memo.Parent()->Height(), tab.ClientHeight());
        ToolHost.reset();
        PumpPending();
    }
    ConfigManager()->WriteFormInteger("TFractalToolForm", "CreditsHeight", ScaleForScreenFont(79));
}

TEST_F(FractalToolTest, StatisticsOfAFinishedCalculation) {
    OpenHost("First");
    OpenTools();
    FractalManager()->Notify(fekCalculation);
    PumpPending();
    EXPECT_EQ("Statistics - First", Statistics->Caption());
    const TLayerStatistics &statistics = Fractal().GetActiveLayer()->GetStatistics();
    ASSERT_EQ(160u * 120u, statistics.Total());
    EXPECT_EQ("100.0%", Statistics->Values[0]->Caption());
    EXPECT_EQ(100, Statistics->ProgressBar->Position());
    EXPECT_EQ("Double", Statistics->Values[4]->Caption());
    EXPECT_EQ(statistics_view::PercentText(statistics.Calculated(), 160 * 120),
              Statistics->Values[6]->Caption());
    EXPECT_EQ(std::to_string(statistics.MaxIteration()), Statistics->Values[9]->Caption());
    EXPECT_TRUE(Statistics->Labels[0]->Enabled());
}

// Predefined layers in a file of a temporary folder, the dialog replaced by a recorder.
class FractalToolPredefinedTest : public FractalToolTest {
protected:
    void SetUp() override {
        FractalToolTest::SetUp();
        SavedFolder = PredefinedFolder();
        char folder[MAX_PATH];
        GetTempPathA(MAX_PATH, folder);
        Folder = std::string(folder) + "ov-fractal-predefined";
        CreateDirectoryA(Folder.c_str(), nullptr);
        SetPredefinedFolder(Folder);
        SavedEditor = SetPredefinedEditor([this](TPredefinedKind Kind) { Defined.push_back(Kind); });
    }
    void TearDown() override {
        FinalizePredefinedItemsForm();
        SetPredefinedEditor(SavedEditor);
        DeleteFileA(PredefinedFileName(TPredefinedKind::Layers).c_str());
        SetPredefinedFolder(SavedFolder);
        RemoveDirectoryA(Folder.c_str());
        FractalToolTest::TearDown();
    }
    void WriteLayers(const std::string &Text) {
        FILE *out = std::fopen(PredefinedFileName(TPredefinedKind::Layers).c_str(), "wb");
        ASSERT_NE(nullptr, out);
        std::fwrite(Text.data(), 1, Text.size(), out);
        std::fclose(out);
    }
    static std::vector<std::string> Captions(TMenuItem &Menu) {
        std::vector<std::string> captions;
        for (int i = 0; i < Menu.Count(); ++i)
            if (Menu[i]->Visible())
                captions.push_back(Menu[i]->Caption());
        return captions;
    }

    std::string Folder, SavedFolder;
    TPredefinedEditor SavedEditor;
    std::vector<TPredefinedKind> Defined;
};

TEST_F(FractalToolPredefinedTest, AddMenusInsertPredefinedLayersAndDefineOpensTheirDialog) {
    OpenHost("First");
    OpenTools();
    ShowPage(TFractalToolForm::tpLayers);
    const std::string formula = "formula:\r\n  filename=\"" +
                                ShellTestDataPath("FracInteractive_fixtures.ofm") +
                                "\"\r\n  entry=\"Mandel\"\r\n";
    WriteLayers(
        "GlowShine {\r\nlayer:\r\n  caption=\"Glow & Shine\"\r\n  opacity=40\r\n  mergemode=screen\r\n"
        "mapping:\r\n  center=0.25/0.5\r\n  magn=2\r\n" +
        formula + "  maxiter=77\r\n}\r\n\r\nEdge {\r\nlayer:\r\n  caption=\"Edge\"\r\n  mask=yes\r\n" +
        formula + "}\r\n");
    TMenuItem &addMenu = Tool->LayerAddMenu->Items();
    // Not connected yet: the fixed items only, and Define greyed.
    Tool->LayerAddMenu->OnPopup(Tool->LayerAddMenu);
    EXPECT_EQ((std::vector<std::string>{"&Duplicate Layer", "Duplicate as &Mask", "-", "D&efine..."}),
              Captions(addMenu));
    EXPECT_FALSE(addMenu[addMenu.Count() - 1]->Enabled());

    InitializePredefinedItemsForm();
    Tool->LayerAddMenu->OnPopup(Tool->LayerAddMenu);
    ASSERT_EQ((std::vector<std::string>{"&Duplicate Layer", "Duplicate as &Mask", "-", "Add Glow && Shine",
                                        "Add Edge", "-", "D&efine..."}),
              Captions(addMenu));
    EXPECT_EQ("Inserts the pre-defined layer 'Glow & Shine' into the layers list.", addMenu[3]->Hint());

    // The hook reads the file's layer, whatever the active layer was.
    {
        std::unique_ptr<TLayer> read = PredefinedLayerHooks().ReadLayer(Fractal(), *addMenu[3]);
        ASSERT_NE(nullptr, read);
        read->EndUpdate();
        EXPECT_EQ("Glow & Shine", read->GetCaption());
        EXPECT_EQ(40, read->GetOpacity());
        EXPECT_EQ(2, read->GetMergeMode());
        EXPECT_FALSE(read->GetMask());
        EXPECT_EQ("0.25", read->GetMapping().Center.Re.GetText());
        EXPECT_EQ("0.5", read->GetMapping().Center.Im.GetText());
        EXPECT_EQ("2", read->GetMapping().Magnification.GetText());
        EXPECT_EQ("Mandel", read->GetFormula().GetEntryName());
        EXPECT_EQ(77, read->GetFormula().GetMaxIter());
    }

    // Chosen from the Add button's menu: inserted above the active layer, one undo step captioned
    // with the item.
    const std::string background = Fractal().GetActiveLayer()->GetCaption();
    addMenu[3]->Click();
    Changed();
    EXPECT_EQ("Glow & Shine|" + background, Rows());
    EXPECT_EQ("Add Glow & Shine", Fractal().GetHistory().GetCurrent()->Caption);
    EXPECT_EQ(77, Fractal().GetLayers().Items(0).GetFormula().GetMaxIter());
    EXPECT_EQ(2, Fractal().GetLayers().Items(0).GetMergeMode());

    // The list menu's Add submenu lists the same items; a mask goes below the active layer.
    Tool->LayerList->SetItemIndex(0);
    Tool->LayerList->OnClick(Tool->LayerList);
    Changed();
    Tool->LayerMenu->OnPopup(Tool->LayerMenu);
    TMenuItem &submenu = *Tool->AddItem;
    ASSERT_EQ(7, submenu.Count());
    EXPECT_EQ("Add Edge", submenu[4]->Caption());
    submenu[4]->Click();
    Changed();
    EXPECT_EQ("Glow & Shine|Edge|" + background, Rows());
    EXPECT_TRUE(Fractal().GetLayers().Items(1).GetMask());
    EXPECT_EQ("Add Edge", Fractal().GetHistory().GetCurrent()->Caption);
    // Undo takes the layer out again.
    Fractal().GetHistory().Undo();
    Changed();
    EXPECT_EQ("Glow & Shine|" + background, Rows());

    // Define opens the dialog of the predefined layers from either menu.
    EXPECT_TRUE(addMenu[addMenu.Count() - 1]->Enabled());
    addMenu[addMenu.Count() - 1]->Click();
    submenu[submenu.Count() - 1]->Click();
    EXPECT_EQ((std::vector<TPredefinedKind>{TPredefinedKind::Layers, TPredefinedKind::Layers}), Defined);

    // Without its file the menu loses the items and the first separator.
    DeleteFileA(PredefinedFileName(TPredefinedKind::Layers).c_str());
    Tool->LayerAddMenu->OnPopup(Tool->LayerAddMenu);
    EXPECT_EQ((std::vector<std::string>{"&Duplicate Layer", "Duplicate as &Mask", "-", "D&efine..."}),
              Captions(addMenu));
}

} // namespace
