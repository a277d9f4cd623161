// The colour dialogs as a user works them: the Randomize and Adjust dialogs live on a gradient
// with one undo step on OK and the gradient back on Cancel, and the Select Color dialog's inputs,
// clipboard and preview. The seam that shows a dialog modally hands the dialog to the test.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Clipbrd.h"
#include "ColorDialogs.h"
#include "ColorSelector.h"
#include "FormAdjustColors.h"
#include "FormColorPicker.h"
#include "FormRandomize.h"
#include "GenUtils.h"
#include "GradientColorsTestSupport.h"
#include "TrackBar.h"
#include "../WindowTestSupport.h"

using namespace window_test;

namespace {

class ColorDialogsEnvironment : public FormsEnvironment {
public:
    void TearDown() override {
        FinalizeAdvCtrls();
        FinalizeTrackBar();
        FinalizeColorSelector();
        FormsEnvironment::TearDown();
    }
};

const auto *const Environment = testing::AddGlobalTestEnvironment(new ColorDialogsEnvironment);

// Answers the dialogs with Answer, which works the dialog's controls and returns its result; the
// real ShowModal is back after the test.
class ColorDialogsTest : public testing::Test {
protected:
    ~ColorDialogsTest() override { SetColorDialogRunner(nullptr); }
    template <class TDialog> void Answer(std::function<TModalResult(TDialog &)> Work) {
        SetColorDialogRunner([Work](TForm &Form) {
            auto *dialog = dynamic_cast<TDialog *>(&Form);
            EXPECT_NE(dialog, nullptr);
            if (!dialog)
                return mrCancel;
            Form.Show();
            PumpPending();
            const TModalResult result = Work(*dialog);
            Form.Hide();
            return result;
        });
    }
    // Types Text into the input the way a user does: the focus in it, the text changed.
    static void Type(TAdvEdit &Input, const std::string &Text) {
        Input.SetFocus();
        Input.SetText(Text);
        PumpPending();
    }

    TGradientUnderTest G;
    const std::vector<std::pair<int, std::uint32_t>> Nodes = {
        {0, Rgb(100, 100, 100)}, {150, Rgb(0, 128, 255)}, {300, Rgb(1, 2, 3)}};
};

// -----------------------------------------------------------------------------------------------
// Randomize

TEST_F(ColorDialogsTest, RandomizeCancelPutsTheGradientAndItsHistoryBack) {
    G.SetColors(Nodes);
    G->ColorItems().Invert(); // a step of its own before the dialog
    const std::string before = G.Text();
    const int steps = G->History().GetCount(), index = G->History().ItemIndex();
    bool live = false;
    Answer<TRandomizeForm>([&](TRandomizeForm &Form) {
        live = G.Text() != before;
        Form.GenerateButton->Click();
        Form.SpaceEvenlyRadio->SetChecked(true);
        Form.GenerateButton->Click();
        return mrCancel;
    });
    EXPECT_FALSE(RandomizeGradientDialog(nullptr, *G));
    EXPECT_TRUE(live) << "the dialog shows its first result on the gradient at once";
    EXPECT_EQ(G.Text(), before);
    EXPECT_EQ(G->History().GetCount(), steps);
    EXPECT_EQ(G->History().ItemIndex(), index);
    EXPECT_FALSE(G->IsAdjusting());
}

// Even spacing with a typed count of 4 gives nodes at 0, 100, 200 and 300, kept by OK as the one
// step "Randomize".
TEST_F(ColorDialogsTest, RandomizeOKKeepsTheTypedSettingsResultAsOneStep) {
    G.SetColors(Nodes);
    const int steps = G->History().GetCount();
    std::vector<int> shown;
    bool countEnabled = false, hueLineEnabled = true;
    Answer<TRandomizeForm>([&](TRandomizeForm &Form) {
        Form.PositionCheck->SetChecked(true);
        Form.ColorCheck->SetChecked(true);
        for (TCheckBox *box : {Form.HueCheck, Form.SaturationCheck, Form.LuminanceCheck, Form.OpacityCheck})
            box->SetChecked(true);
        Form.SpaceEvenlyRadio->SetChecked(true);
        Type(*Form.Lines[0].MaxInput, "4");
        Type(*Form.Lines[0].MinInput, "4");
        shown = G.Positions();
        countEnabled = Form.Lines[0].MinInput->Enabled();
        // Without hue the count is the source's: the number inputs and the hue line are disabled.
        Form.HueCheck->SetChecked(false);
        hueLineEnabled = Form.Lines[1].MinInput->Enabled();
        countEnabled = countEnabled && !Form.Lines[0].MinInput->Enabled();
        Form.HueCheck->SetChecked(true);
        return mrOk;
    });
    EXPECT_TRUE(RandomizeGradientDialog(nullptr, *G));
    EXPECT_EQ(shown, (std::vector<int>{0, 100, 200, 300}));
    EXPECT_TRUE(countEnabled);
    EXPECT_FALSE(hueLineEnabled);
    EXPECT_EQ(G.Positions(), (std::vector<int>{0, 100, 200, 300}));
    EXPECT_EQ(G->History().GetCount(), steps + 1);
    EXPECT_EQ(G->History().GetCurrent()->Caption, "Randomize");
    EXPECT_FALSE(G->IsAdjusting());
}

// -----------------------------------------------------------------------------------------------
// Adjust

TEST_F(ColorDialogsTest, AdjustWorksLiveAndCancelBringsTheColorsBack) {
    G.SetColors(Nodes);
    const std::vector<std::uint32_t> before = G.Colors();
    const int steps = G->History().GetCount();
    std::vector<std::uint32_t> shown;
    int gammaPosition = -1;
    std::string gammaText;
    Answer<TGradientAdjustForm>([&](TGradientAdjustForm &Form) {
        Form.PreserveLumCheck->SetChecked(true);
        Form.SelectionOnlyCheck->SetChecked(false);
        Form.Pages->SetActivePageIndex(0);
        Type(*Form.Inputs[TGradientAdjustForm::acRed], "30");
        shown = G.Colors();
        Form.Pages->SetActivePageIndex(2);
        Type(*Form.Inputs[TGradientAdjustForm::acGamma], "10");
        gammaPosition = Form.TrackBars[TGradientAdjustForm::acGamma]->Position();
        Form.ResetButtons[2]->Click();
        gammaText = Form.Inputs[TGradientAdjustForm::acGamma]->Text();
        return mrCancel;
    });
    EXPECT_FALSE(AdjustGradientDialog(nullptr, *G));
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], Rgb(131, 90, 90));
    EXPECT_EQ(shown[1], Rgb(51, 115, 229));
    EXPECT_EQ(gammaPosition, 100);
    EXPECT_EQ(gammaText, "1.00");
    EXPECT_EQ(G.Colors(), before);
    EXPECT_EQ(G->History().GetCount(), steps);
    EXPECT_FALSE(G->IsAdjusting());
}

TEST_F(ColorDialogsTest, AdjustOKKeepsTheTypedAdjustment) {
    G.SetColors(Nodes);
    Answer<TGradientAdjustForm>([&](TGradientAdjustForm &Form) {
        Form.PreserveLumCheck->SetChecked(true);
        Form.SelectionOnlyCheck->SetChecked(false);
        Form.Pages->SetActivePageIndex(0);
        Type(*Form.Inputs[TGradientAdjustForm::acRed], "30");
        return mrOk;
    });
    EXPECT_TRUE(AdjustGradientDialog(nullptr, *G));
    const std::vector<std::uint32_t> kept = G.Colors();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], Rgb(131, 90, 90));
    EXPECT_EQ(kept[1], Rgb(51, 115, 229));
    EXPECT_EQ(G->History().GetCurrent()->Caption, "Adjust colors");
}

TEST_F(ColorDialogsTest, AdjustOKAddsOneStepEvenWithoutChanges) {
    G.SetColors(Nodes);
    const std::vector<std::uint32_t> before = G.Colors();
    const int steps = G->History().GetCount();
    Answer<TGradientAdjustForm>([&](TGradientAdjustForm &) { return mrOk; });
    EXPECT_TRUE(AdjustGradientDialog(nullptr, *G));
    EXPECT_EQ(G.Colors(), before);
    EXPECT_EQ(G->History().GetCount(), steps + 1);
    EXPECT_EQ(G->History().GetCurrent()->Caption, "Adjust colors");
}

// A dialog kept with OK leaves the gradient's parts active as they were, so the next Randomize
// offers the colour channels (and not the opacity of the inactive opacity part), and randomizes
// the colours again.
TEST_F(ColorDialogsTest, RandomizeAfterAnAcceptedDialogStillOffersTheColourChannels) {
    G.SetColors(Nodes);
    ASSERT_TRUE(G->ColorItems().Active());
    ASSERT_FALSE(G->OpacityItems().Active());
    Answer<TGradientAdjustForm>([&](TGradientAdjustForm &Form) {
        Type(*Form.Inputs[TGradientAdjustForm::acRed], "30");
        return mrOk;
    });
    ASSERT_TRUE(AdjustGradientDialog(nullptr, *G));
    EXPECT_TRUE(G->ColorItems().Active());
    EXPECT_FALSE(G->OpacityItems().Active());

    const std::vector<std::uint32_t> adjusted = G.Colors();
    bool hue = false, saturation = false, luminance = false, hueLine = false, opacity = true;
    std::vector<std::uint32_t> randomized;
    Answer<TRandomizeForm>([&](TRandomizeForm &Form) {
        hue = Form.HueCheck->Enabled();
        saturation = Form.SaturationCheck->Enabled();
        luminance = Form.LuminanceCheck->Enabled();
        hueLine = Form.Lines[1].MinInput->Enabled();
        opacity = Form.OpacityCheck->Enabled();
        randomized = G.Colors();
        return mrOk;
    });
    ASSERT_TRUE(RandomizeGradientDialog(nullptr, *G));
    EXPECT_TRUE(hue && saturation && luminance && hueLine);
    EXPECT_FALSE(opacity);
    EXPECT_NE(randomized, adjusted);
    EXPECT_TRUE(G->ColorItems().Active());
}

// -----------------------------------------------------------------------------------------------
// Select Color

TEST_F(ColorDialogsTest, ColorPickerPastesColorNumbersAndIgnoresOtherText) {
    TColorForm form(nullptr);
    form.SetColor(Rgb(10, 20, 30));
    form.SetOpacity(40);
    Clipboard().SetAsText("4278190335");
    form.PasteItemClick(nullptr);
    EXPECT_EQ(form.Color(), Rgb(255, 0, 0));
    EXPECT_EQ(form.Opacity(), 255);
    EXPECT_EQ(form.Inputs[TColorForm::ccRed]->Text(), "255");
    EXPECT_EQ(form.Inputs[TColorForm::ccHue]->Text(), "0");
    Clipboard().SetAsText("abc");
    form.PasteItemClick(nullptr);
    EXPECT_EQ(form.Color(), Rgb(255, 0, 0));
    EXPECT_EQ(form.Opacity(), 255);

    // Copy writes the same number back.
    form.SetColor(Rgb(1, 2, 3));
    form.SetOpacity(4);
    form.CopyItemClick(nullptr);
    EXPECT_EQ(Clipboard().AsText(), "67305985"); // 4 * 2^24 + 0x030201
}

TEST_F(ColorDialogsTest, ColorPickerInputsAndRevert) {
    TColorForm form(nullptr);
    form.SetColor(Rgb(0, 0, 255));
    form.Show();
    PumpPending();
    bool valid = true;
    form.Inputs[TColorForm::ccHue]->SetText("360");
    form.Inputs[TColorForm::ccHue]->OnValidate(form.Inputs[TColorForm::ccHue], valid);
    EXPECT_FALSE(valid) << "hue 360 is refused";
    // The inputs report after a pause in typing.
    Type(*form.Inputs[TColorForm::ccHue], "359");
    EXPECT_TRUE(PumpUntil([&] { return form.Hue() == 359; }));
    Type(*form.Inputs[TColorForm::ccLuminance], "127");
    EXPECT_TRUE(PumpUntil([&] { return form.Luminance() == 127; }));
    Type(*form.Inputs[TColorForm::ccSaturation], "255");
    EXPECT_TRUE(PumpUntil([&] { return form.Saturation() == 255; }));
    Type(*form.Inputs[TColorForm::ccHue], "120");
    EXPECT_TRUE(PumpUntil([&] { return form.Hue() == 120; }));
    EXPECT_EQ(form.Color(), Rgb(0, 254, 0));
    // The sliders follow once the redraw timer fired.
    EXPECT_TRUE(PumpUntil([&] { return form.TrackBars[TColorForm::ccGreen]->Position() == 254; }));
    // Revert goes back to the colour the dialog showed when it opened.
    form.RevertItemClick(nullptr);
    EXPECT_EQ(form.Color(), Rgb(0, 0, 255));
    form.Hide();
}

TEST_F(ColorDialogsTest, ColorPickerWithoutOpacityIsLowerAndKeepsTheOpacity) {
    TColorForm form(nullptr);
    form.SetOpacity(99);
    const int high = form.ClientHeight();
    form.SetOpacityEnabled(false);
    EXPECT_EQ(high, ScaleForScreenFont(220));
    EXPECT_EQ(form.ClientHeight(), ScaleForScreenFont(176));
    EXPECT_FALSE(form.TrackBars[TColorForm::ccOpacity]->Visible());
    for (int i = 0; i < 5; ++i)
        form.RandomizeItemClick(nullptr);
    EXPECT_EQ(form.Opacity(), 99);
}

// A selector previews the candidate while the dialog is open; Cancel brings its first colour back
// and OK keeps the dialog's colour.
TEST_F(ColorDialogsTest, EditColorSelectorPreviewsAndRestoresOnCancel) {
    TColorSelector selector(nullptr);
    selector.SetSelection(Rgb(1, 2, 3), 200);
    int changes = 0;
    TColor seen = 0;
    struct TCounter {
        int *Count;
        void Changed(TObject *) { ++*Count; }
    } counter{&changes};
    selector.OnChange = MakeNotifyEvent<&TCounter::Changed>(&counter);
    Answer<TColorForm>([&](TColorForm &Form) {
        Form.SetPreview(true);
        Form.SetColor(Rgb(9, 9, 9));
        Form.SetColor(Rgb(200, 100, 50));
        seen = selector.SelectedColor();
        return mrCancel;
    });
    EXPECT_FALSE(EditColorSelector(selector));
    EXPECT_EQ(seen, Rgb(200, 100, 50));
    EXPECT_EQ(selector.SelectedColor(), Rgb(1, 2, 3));
    EXPECT_EQ(selector.SelectedOpacity(), 200);
    EXPECT_GT(changes, 0);

    Answer<TColorForm>([&](TColorForm &Form) {
        Form.SetPreview(false);
        Form.SetColor(Rgb(5, 6, 7));
        Form.SetOpacity(8);
        seen = selector.SelectedColor();
        return mrOk;
    });
    EXPECT_TRUE(EditColorSelector(selector));
    EXPECT_EQ(seen, Rgb(1, 2, 3)) << "without preview the selector keeps its colour while the dialog is open";
    EXPECT_EQ(selector.SelectedColor(), Rgb(5, 6, 7));
    EXPECT_EQ(selector.SelectedOpacity(), 8);
}

} // namespace
