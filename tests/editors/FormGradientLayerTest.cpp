// The gradient editor of a fractal window's layer inside a main window: it follows the window's
// active layer (its gradient, mask mode and caption) when another layer becomes active, when an
// undo puts new layers in place and when the active layer is deleted, and edits always reach the
// layer it shows.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/documents/DocumentTestSupport.h"
#include "tests/shell/EditorWindowTestSupport.h"
#include "tests/shell/FormMainTestSupport.h"

#include "AdvCtrls.h"
#include "FormFractal.h"
#include "FormGradient.h"
#include "FracHistory.h"
#include "FracInteractive.h"
#include "FracLayer.h"
#include "FracManager.h"

namespace {

std::string FormulaFile() {
    return std::string(TEST_DATA_DIR) + "shell\\data\\FracInteractive_fixtures.ofm";
}

// One colour point of the given red at position 100, selected.
void SetOneRedPoint(TGradient &Gradient, int Red) {
    TGradientColorItems &colors = Gradient.ColorItems();
    Gradient.SetLinked(false);
    colors.SetActive(true);
    colors.Clear();
    colors.GetColorNode(colors.InsertAt(100))->SetRed(Red);
    colors.SelectAll();
}

class GradientLayerWindowTest : public TEditorWindowTest<MainWindowTest> {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        FManagerStarted = FractalManager() == nullptr;
        if (FManagerStarted)
            InitializeFracManager();
        InitializeFormGradient();
    }
    void TearDown() override {
        // The fractal window closes its gradient window with it.
        delete Window;
        window_test::PumpPending();
        FinalizeFormGradient();
        if (FManagerStarted)
            FinalizeFracManager();
        MainWindowTest::TearDown();
    }

    // A shown fractal window of two layers: "Mask" on top, a mask layer and the active one, and
    // "Background" below; each gradient has one colour point, of red 10 and 200.
    void OpenTwoLayerWindow() {
        auto document = std::make_unique<TInteractiveFractal>(&Manager, &HistoryManager);
        SetUpMandelbrot(*document, FormulaFile(), 32, 24);
        document->BeginChange();
        TLayer &background = *document->GetActiveLayer();
        background.SetCaption("Background");
        SetOneRedPoint(background.GetGradient(), 200);
        TLayer &mask = *document->DuplicateLayer("Mask");
        mask.SetMask(true);
        SetOneRedPoint(mask.GetGradient(), 10);
        document->EndChangeCaption("Layers");
        WaitCalculated(*document);
        document->ClearHistory();
        Window = TFractalForm::CreateWithFractal(Application, std::move(document));
        Window->Show();
        window_test::PumpPending();
    }
    TInteractiveFractal &Fractal() { return Window->Fractal(); }
    TLayer &Active() { return *Fractal().GetActiveLayer(); }

    // The editor shows the active layer: its gradient, its mask mode (colour curves off, the
    // opacity curve in grey), and its caption.
    void ExpectShowsActiveLayer(TGradientForm &Editor) {
        EXPECT_EQ(Editor.Gradient(), &Active().GetGradient());
        EXPECT_EQ(Editor.Caption(), "Gradient - " + Fractal().GetTitle() + ", " + Active().GetCaption());
        const bool mask = Active().GetMask();
        EXPECT_EQ(Editor.MaskMode(), mask);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Editor.GetCurveControl(i)->Enabled(), !mask) << "curve " << i;
        EXPECT_EQ(Editor.GetCurveControl(6)->BackgroundMode(), mask ? 2 : 0);
        // Only a mask has its opacity part made active; the other layers keep their colour part.
        EXPECT_EQ(Active().GetGradient().OpacityItems().Active(), mask);
    }

    THistoryDataManager HistoryManager{"", 1 << 28};
    TCalculateManager Manager{2};
    TFractalForm *Window = nullptr;
    bool FManagerStarted = false;
};

TEST_F(GradientLayerWindowTest, TheEditorFollowsTheActiveLayer) {
    OpenTwoLayerWindow();
    ASSERT_EQ(Active().GetCaption(), "Mask");
    Window->ShowGradientEditor();
    auto *editor = dynamic_cast<TGradientForm *>(Window->GradientForm());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->LayerGradient);
    {
        SCOPED_TRACE("opened on the mask layer");
        ExpectShowsActiveLayer(*editor);
    }

    // Another layer becomes active (as a click in the fractal properties' list makes it).
    Fractal().SetActiveLayer(1);
    window_test::PumpPending();
    ASSERT_EQ(Active().GetCaption(), "Background");
    {
        SCOPED_TRACE("the background layer made active");
        ExpectShowsActiveLayer(*editor);
    }
    EXPECT_EQ(editor->Input(TGradientForm::inRed)->Text(), "200");
    // What is typed goes to the layer shown, the other layer keeps its gradient.
    editor->Input(TGradientForm::inRed)->SetText("77");
    editor->ApplyInput(TGradientForm::inRed);
    EXPECT_EQ(Active().GetGradient().ColorItems().GetSelectedRed(), 77);
    EXPECT_EQ(Fractal().GetLayers().Items(0).GetGradient().ColorItems().GetSelectedRed(), 10);

    // Undo puts new layers in place: the editor stays open on the new active layer.
    ASSERT_TRUE(Fractal().GetHistory().CanUndo());
    Fractal().GetHistory().Undo();
    window_test::PumpPending();
    ASSERT_EQ(Window->GradientForm(), editor) << "the editor closed";
    {
        SCOPED_TRACE("after the fractal's undo");
        ExpectShowsActiveLayer(*editor);
    }

    // The active layer is deleted (as the fractal properties' Delete does it): the editor shows
    // the layer that is active then.
    Fractal().SetActiveLayer(0);
    Fractal().BeginChange();
    Fractal().GetLayers().Delete(Fractal().GetActiveIndex());
    Fractal().GetLayers().Items(0).SetMask(false);
    Fractal().EndChange();
    window_test::PumpPending();
    ASSERT_EQ(Window->GradientForm(), editor) << "the editor closed";
    ASSERT_EQ(Fractal().GetLayers().Count(), 1);
    {
        SCOPED_TRACE("after the active layer was deleted");
        ExpectShowsActiveLayer(*editor);
    }
}

} // namespace
