// The Layer Properties tool window over a stand-in fractal window, and the formula parameter
// controls it shows: the texts each input accepts, refused texts that leave the layer and its undo
// history alone, the location texts at every precision, the parameter groups past the limit of
// groups of their own, rebinding without new windows, and the hint popup's message filter.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "E2EDriver.h"
#include "FakeFractalHost.h"
#include "FormLayerTool.h"
#include "FormulaParamControls.h"
#include "FracReaders.h"
#include "PredefinedItemsForm.h"
#include "FracCalculate.h"
#include "GenSetup.h"
#include "GenUtils.h"

using window_test::PumpPending;
using window_test::PumpUntil;

namespace {

// ---------------------------------------------------------------------------------------------
// The texts the inputs accept

TEST(LayerInputTest, EachInputAcceptsExactlyItsRange) {
    using Check = bool (*)(const std::string &);
    // One row of the table: the input's name for the failure message, the check that input uses,
    // the text given to it and whether that text must be accepted.
    struct TCase {
        const char *Input;
        Check Accepts;
        const char *Text;
        bool Accepted;
    };
    // The rows sit on both sides of each bound. Offset takes whole numbers from 0 to 399. Skew
    // excludes both ±90 but takes 89.999. Angle includes both ±360. Magnification and stretch must
    // be above zero. Maximum iterations run from 1 to 2147483647, the largest 32-bit signed value,
    // so one more is refused. A centre may carry more digits than a double holds, but "1e" without
    // an exponent is refused.
    const TCase cases[] = {
        {"offset", layer_input::OffsetText, "0", true},
        {"offset", layer_input::OffsetText, "399", true},
        {"offset", layer_input::OffsetText, "-1", false},
        {"offset", layer_input::OffsetText, "400", false},
        {"offset", layer_input::OffsetText, "1.5", false},
        {"offset", layer_input::OffsetText, "abc", false},
        {"density", layer_input::DensityText, "0", true},
        {"density", layer_input::DensityText, "0.25", true},
        {"density", layer_input::DensityText, "-0.1", false},
        {"density", layer_input::DensityText, "", false},
        {"skew", layer_input::SkewText, "-90", false},
        {"skew", layer_input::SkewText, "90", false},
        {"skew", layer_input::SkewText, "89.999", true},
        {"skew", layer_input::SkewText, "-45", true},
        {"angle", layer_input::AngleText, "-360", true},
        {"angle", layer_input::AngleText, "360", true},
        {"angle", layer_input::AngleText, "360.0001", false},
        {"angle", layer_input::AngleText, "-360.5", false},
        {"magnification", layer_input::PositiveText, "0", false},
        {"magnification", layer_input::PositiveText, "-2", false},
        {"magnification", layer_input::PositiveText, "1e-300", true},
        {"stretch", layer_input::PositiveText, "0.666666666667", true},
        {"maximum iterations", layer_input::MaxIterationsText, "0", false},
        {"maximum iterations", layer_input::MaxIterationsText, "1", true},
        {"maximum iterations", layer_input::MaxIterationsText, "2147483647", true},
        {"maximum iterations", layer_input::MaxIterationsText, "2147483648", false},
        {"maximum iterations", layer_input::MaxIterationsText, "100x", false},
        {"precision", layer_input::IntegerText, "-5", true},
        {"precision", layer_input::IntegerText, "ten", false},
        {"centre", layer_input::FloatText, "-0.743643887037158704752191506114774", true},
        {"centre", layer_input::FloatText, "1e", false},
    };
    // Each row is checked on its own, so a failure names the input and the quoted text and the
    // remaining rows still run.
    for (const TCase &c : cases)
        EXPECT_EQ(c.Accepted, c.Accepts(c.Text)) << c.Input << " '" << c.Text << "'";
}

// LayoutSize asks the measuring function for the size a text takes at a width limit, and reshapes
// the box only when the text comes out tall. Going by the cases below, that limit is 250 and the
// rule is 4 × height > 3 × 250 = 750. Every returned size is 8 pixels larger than the measured one
// in both directions.
TEST(HelpFormLayoutTest, LongTextsGetABoxOfAboutFourToThree) {
    // Text sizes for a width limit, as a text of 100000 square pixels would wrap: the height is
    // the area over the width (rounded up), the width the limit.
    const auto wrap = [](int Width) { return SIZE{Width, (100000 + Width - 1) / Width}; };
    // 250 wide gives 400 high: 4 x 400 > 750, so the width becomes round(sqrt(400 * 250 / 0.75))
    // = round(365.148...) = 365, which wraps to 274 lines of pixels.
    const SIZE box = THelpForm::LayoutSize(wrap);
    // The reshaped width comes from width × (0.75 × width) = area. The box holds 365 × 274 text
    // pixels, and each side gains the 8-pixel margin.
    EXPECT_EQ(365 + 8, box.cx);
    EXPECT_EQ(274 + 8, box.cy);
    // A short text keeps its own size.
    const SIZE small = THelpForm::LayoutSize([](int) { return SIZE{120, 16}; });
    // 120 × 16 measured: 4 × 16 = 64 is far below 750, so the size stands and only the margin is
    // added, giving 128 × 24.
    EXPECT_EQ(128, small.cx);
    EXPECT_EQ(24, small.cy);
    // Wide but low: no reshaping.
    const SIZE low = THelpForm::LayoutSize([](int Width) { return SIZE{Width, 150}; });
    // 250 × 150 measured: 4 × 150 = 600 does not exceed 750, so the box keeps the full limit width
    // of 250, plus 8 gives 258, and 150 + 8 gives 158.
    EXPECT_EQ(258, low.cx);
    EXPECT_EQ(158, low.cy);
}

// ---------------------------------------------------------------------------------------------
// The window

// Counts the windows the thread makes while it is installed.
class TWindowCreationCounter {
public:
    // Only one counter should be alive at a time, because all instances share the static Count and
    // the constructor sets it back to zero.
    TWindowCreationCounter() {
        Count = 0;
        // A CBT hook limited to the current thread's id sees only the windows this test thread
        // creates. The null module handle is allowed because the hook is thread-local.
        FHook = SetWindowsHookExA(WH_CBT, &Hook, nullptr, GetCurrentThreadId());
    }
    // Unhooking on destruction confines the count to the counter's scope; windows made after the
    // block are not counted.
    ~TWindowCreationCounter() { UnhookWindowsHookEx(FHook); }
    // This is static because the hook procedure is a plain callback with no object to reach. The
    // test reads it after its edits.
    static inline int Count = 0;

private:
    // HCBT_CREATEWND arrives once before each window is created. The other CBT codes pass through
    // uncounted.
    static LRESULT CALLBACK Hook(int Code, WPARAM WParam, LPARAM LParam) {
        if (Code == HCBT_CREATEWND)
            ++Count;
        // Passing every code on keeps any other hooks on the chain working while the counter is
        // installed.
        return CallNextHookEx(nullptr, Code, WParam, LParam);
    }
    HHOOK FHook;
};

// GetTempPathA returns the temporary folder with a trailing backslash, so the name is appended
// directly.
std::string TempPath(const std::string &Name) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + Name;
}

// A formula file with an entry "Many" of Count float parameters p1 .. pCount (p1 defaults to 1,
// the others to their index), of which the first Hidden are invisible through a boolean switch,
// and an entry "Mixed" with one parameter of each kind.
std::string WriteFormulaFile(int Count) {
    // The formula "Many" iterates z = z² + pixel with a bailout of |z| < 4. Its default section is
    // filled in by the loop below. CRLF line ends are written literally because the file is opened
    // in binary mode.
    std::string text =
        "Many {\r\ninit:\r\n  z = 0\r\nloop:\r\n  z = sqr(z) + #pixel\r\nbailout:\r\n  |z| < 4\r\n"
        "default:\r\n";
    // Every parameter pi is a float with caption "Pi" and a default equal to its index i, so Count
    // = 3 gives p1, p2, p3 with defaults 1, 2, 3. The test for the group limit depends on those
    // captions.
    for (int i = 1; i <= Count; ++i)
        text += "  float param p" + std::to_string(i) + "\r\n    caption = \"P" + std::to_string(i) +
                "\"\r\n    default = " + std::to_string(i) + "\r\n  endparam\r\n";
    // "Mixed" starts with a heading and then holds one parameter of each kind. Its bailout reads
    // @bail, whose minimum is 1. Steps has a maximum of 10, seed defaults to (0.25, -0.5), the
    // flag is true, and the function defaults to cos. A hint is given on the bailout.
    text +=
        "}\r\n\r\nMixed {\r\ninit:\r\n  z = 0\r\nloop:\r\n  z = sqr(z) + #pixel\r\nbailout:\r\n"
        "  |z| < @bail\r\ndefault:\r\n"
        "  heading\r\n    caption = \"Shape\"\r\n  endheading\r\n"
        "  float param bail\r\n    caption = \"Bailout\"\r\n    default = 4\r\n    min = 1\r\n"
        "    hint = \"How far an orbit may go.\"\r\n  endparam\r\n"
        "  int param steps\r\n    caption = \"Steps\"\r\n    default = 3\r\n    max = 10\r\n  endparam\r\n"
        "  complex param seed\r\n    caption = \"Seed\"\r\n    default = (0.25, -0.5)\r\n  endparam\r\n"
        "  bool param flag\r\n    caption = \"Flag\"\r\n    default = true\r\n  endparam\r\n"
        "  func fn1\r\n    caption = \"Function\"\r\n    default = cos()\r\n  endfunc\r\n"
        "}\r\n";
    // The file name carries Count, so files written with different counts never overwrite each
    // other.
    const std::string file = TempPath("ov-layer-tool-" + std::to_string(Count) + ".ofm");
    FILE *out = std::fopen(file.c_str(), "wb");
    // When the file cannot be created the empty string is returned, and callers test for it with
    // file.empty().
    if (!out)
        return {};
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return file;
}

// Types Text into an input as a user does, over its whole text, and confirms it with Enter.
void TypeInto(TWinControl *Input, const std::string &Text) {
    // Focus comes first, so the keystrokes and the Enter are handled the way a user's typing would
    // be.
    Input->SetFocus();
    // A combo box takes typing through its inner edit control, not its own handle, so the
    // characters go to EditHandle() when the input is a combo.
    auto *combo = dynamic_cast<TAdvComboBox *>(Input);
    HWND edit = combo ? combo->EditHandle() : Input->Handle();
    // EM_SETSEL with 0 and -1 selects the entire text, and the backspace that follows deletes it.
    // The new text therefore replaces the old rather than being appended.
    SendMessageA(edit, EM_SETSEL, 0, -1);
    SendMessageA(edit, WM_CHAR, VK_BACK, 0);
    for (char ch : Text)
        SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(ch), 0);
    // Enter is what confirms the value. Without it the typed text would sit in the input without
    // reaching the layer.
    SendMessageA(edit, WM_KEYDOWN, VK_RETURN, 0);
    // Pumping delivers whatever the Enter posted, so the layer and the history are up to date when
    // TypeInto returns.
    PumpPending();
}

// Exceptions the window shows are recorded, not put up in a message box.
struct TExceptionRecorder {
    // This is checked in TearDown: any exception that would have shown a message box fails the
    // test.
    int Count = 0;
    void Record(TObject *, std::exception_ptr) { ++Count; }
};

class LayerToolTest : public ShellWindowTest {
protected:
    // The application's exception handler is swapped for the recorder, so an exception raised
    // inside a window handler is counted instead of blocking the test with a dialog.
    void SetUp() override {
        SavedException = Application->OnException;
        Application->OnException = MakeEvent<&TExceptionRecorder::Record>(&Exceptions);
    }
    // The handler is restored before the count is checked, so a failed expectation here does not
    // leave the recorder installed for later tests.
    void TearDown() override {
        Application->OnException = SavedException;
        EXPECT_EQ(0, Exceptions.Count) << "exceptions shown to the user";
        // The group limit is shared between tests, and only some tests set it (one sets 40).
        // Putting it back to 0 keeps later tests on the normal layout.
        TFormulaInterface::SetOwnGroupLimit(0);
        // The tool window goes before the fractal hosts, so it never refreshes against a host that
        // is already gone.
        ToolHost.reset();
        Tool = nullptr;
        // The active window is cleared before each remaining host is destroyed, so no host is left
        // active while it is being freed.
        for (auto &host : Hosts)
            if (host) {
                FractalManager()->SetActiveFractal(nullptr);
                host.reset();
            }
        PumpPending();
    }

    // The tool window in a dock bar of its own, as the main window holds it.
    TLayerToolForm &OpenTool() {
        // The tool is placed in a form of its own with a dock bar filling the client area, the
        // same way the main window holds it. The bounds keep it to the right of the fractal
        // windows.
        ToolHost = std::make_unique<TForm>(nullptr);
        ToolHost->SetBounds(600, 20, 320, 560);
        ToolHost->SetCaption("Dock");
        auto *bar = new TAdvDockBar(ToolHost.get());
        bar->SetParent(ToolHost.get());
        bar->SetAlign(alClient);
        ToolHost->Show();
        // AddTool creates the tool form from its class, and ShowTool makes it visible. The pump
        // lets it lay out and bind to the active fractal before it is used.
        TToolPanel *panel = bar->AddTool(ToolFormClass<TLayerToolForm>());
        panel->ShowTool();
        PumpPending();
        // The form is found through the panel, so Tool points at the same instance the dock bar
        // owns and destroys with ToolHost.
        Tool = dynamic_cast<TLayerToolForm *>(panel->ToolForm());
        EXPECT_NE(Tool, nullptr);
        return *Tool;
    }

    // Each host's window is 160 × 120 and offset 200 pixels to the right per index, so index 0
    // sits at x = 40 and index 1 at x = 240. Opening a host also makes it the active one.
    TFakeFractalHost &OpenHost(int Index, const char *Title) {
        Hosts[Index] = std::make_unique<TFakeFractalHost>(Manager, History, 160, 120, 40 + 200 * Index, 40);
        Hosts[Index]->Fractal->SetTitle(Title);
        Activate(Index);
        return *Hosts[Index];
    }
    void Activate(int Index) {
        // The fake host is passed both as the form and as the host. The pump lets the tool react
        // to the change of active window before the test reads it.
        FractalManager()->SetActiveFractal(reinterpret_cast<TFractalForm *>(Hosts[Index].get()),
                                           Hosts[Index].get());
        PumpPending();
    }
    // These follow the host at Index, 0 by default, which is the one most tests use. The layer is
    // whichever one that fractal has active.
    TLayer &Layer(int Index = 0) { return *Hosts[Index]->Fractal->GetActiveLayer(); }
    THistoryList &HistoryOf(int Index = 0) { return Hosts[Index]->Fractal->GetHistory(); }
    // What the fractal window does after a change of its document.
    void Changed() {
        // The notification of a fractal change is what makes the tool refresh. Tests call this
        // after changing the document directly, without going through the tool.
        FractalManager()->Notify(fekFractal);
        PumpPending();
    }
    // Setting the page index does not refresh the page by itself, so RefreshPage is called
    // explicitly before the page's controls are read.
    void ShowPage(int Page) {
        Tool->PageControl->SetActivePageIndex(Page);
        Tool->RefreshPage();
        PumpPending();
    }
    void SelectFormula(const std::string &File, const std::string &Entry) {
        TInteractiveFractal &fractal = *Hosts[0]->Fractal;
        // The source change sits between BeginChange and EndChangeCaption, so it is one undo step
        // captioned "Select". Changed then lets the tool rebuild its parameter controls.
        fractal.BeginChange();
        Layer().GetFormula().SetSource(File, Entry);
        fractal.EndChangeCaption("Select");
        Changed();
    }

    // Hosts holds at most two fractal windows, index 0 and index 1. Tool is a pointer into the
    // form owned by ToolHost, so it becomes invalid when ToolHost is reset.
    TExceptionRecorder Exceptions;
    TExceptionEvent SavedException;
    std::unique_ptr<TFakeFractalHost> Hosts[2];
    std::unique_ptr<TForm> ToolHost;
    TLayerToolForm *Tool = nullptr;
};

// With no active fractal, every page reports no layer, the location and formula inputs are empty
// and disabled, and there are no parameter groups.
TEST_F(LayerToolTest, WithoutAFractalWindowEverythingIsEmptyAndDisabled) {
    FractalManager()->SetActiveFractal(nullptr);
    TLayerToolForm &tool = OpenTool();
    EXPECT_EQ("Layer Properties", tool.Caption());
    for (int page : {TLayerToolForm::tpLocation, TLayerToolForm::tpFormula, TLayerToolForm::tpInside}) {
        ShowPage(page);
        EXPECT_EQ(nullptr, tool.ActiveLayer());
    }
    ShowPage(TLayerToolForm::tpLocation);
    EXPECT_EQ("", tool.LocCenterRealInput->Text());
    EXPECT_FALSE(tool.LocMagnInput->Enabled());
    EXPECT_FALSE(tool.LocPasteButton->Enabled());
    ShowPage(TLayerToolForm::tpFormula);
    EXPECT_EQ("", tool.FormMaxIterInput->Text());
    EXPECT_FALSE(tool.FormMaxIterInput->Enabled());
    EXPECT_EQ(0, tool.ParamInterface().GroupCount());
    // Commands do nothing.
    tool.PasteClick(nullptr);
    // The paste, reset and location reset commands are called directly with no layer. The test
    // passes only if they raise nothing, which the exception count in TearDown confirms.
    tool.ResetClick(nullptr);
    tool.LocResetButtonClick(nullptr);
}

// Every command button shows a picture, never its letters, also while it is disabled.
TEST_F(LayerToolTest, CommandButtonsShowPicturesAndNoLetters) {
    // The check is made with no fractal open, so every button is disabled and still has to show a
    // 16 × 16 glyph with an empty caption.
    FractalManager()->SetActiveFractal(nullptr);
    TLayerToolForm &tool = OpenTool();
    std::vector<TAdvSpeedButton *> buttons = {tool.LocCopyButton, tool.LocPasteButton,  tool.LocResetButton,
                                              tool.MapAddButton,  tool.MapRemoveButton, tool.MapReloadButton,
                                              tool.MapEditButton, tool.MapMoreButton};
    // Each of the three tab headers contributes its five buttons, added to the eight buttons of
    // the location and mapping pages.
    for (TLayerToolForm::TTabHeader *header : {&tool.FormHeader, &tool.Inside.Header, &tool.Outside.Header})
        buttons.insert(buttons.end(), {header->ErrorButton, header->BrowseButton, header->ReloadButton,
                                       header->EditButton, header->MoreButton});
    for (TAdvSpeedButton *button : buttons) {
        // The hint names the button in the failure output.
        SCOPED_TRACE(button->Hint());
        EXPECT_EQ("", button->Caption());
        EXPECT_EQ(16, button->Glyph().Width());
        EXPECT_EQ(16, button->Glyph().Height());
    }
}

// The tool is opened between the two hosts, so it has to follow a later activation as well as the
// one that existed when it was created.
TEST_F(LayerToolTest, FollowsTheActiveWindowAndItsLayer) {
    OpenHost(0, "First");
    TLayerToolForm &tool = OpenTool();
    OpenHost(1, "Second");
    Layer(0).GetFormula().SetMaxIter(33);
    Layer(1).GetFormula().SetMaxIter(44);
    ShowPage(TLayerToolForm::tpFormula);
    // The caption is built as "Layer Properties - " followed by the window title, a comma and the
    // active layer's caption. The maximum iterations field shows the active host's value: 44 for
    // Second, 33 after switching to First.
    EXPECT_EQ("Layer Properties - Second, " + Layer(1).GetCaption(), tool.Caption());
    EXPECT_EQ("44", tool.FormMaxIterInput->Text());
    Activate(0);
    EXPECT_EQ("Layer Properties - First, " + Layer(0).GetCaption(), tool.Caption());
    EXPECT_EQ("33", tool.FormMaxIterInput->Text());
}

TEST_F(LayerToolTest, TypedValuesReachTheLayerAsOneUndoStepEach) {
    OpenHost(0, "First");
    TLayerToolForm &tool = OpenTool();
    ShowPage(TLayerToolForm::tpFormula);
    // ItemIndex is the history's current position, and each accepted value should move it forward
    // by exactly one.
    const int step = HistoryOf().ItemIndex();
    // Typing 77 creates one undo step captioned "Maximum Iterations".
    TypeInto(tool.FormMaxIterInput, "77");
    EXPECT_EQ(77, Layer().GetFormula().GetMaxIter());
    ASSERT_EQ(step + 1, HistoryOf().ItemIndex());
    EXPECT_EQ("Maximum Iterations", HistoryOf().GetCurrent()->Caption);

    ShowPage(TLayerToolForm::tpInside);
    // 399 is the highest offset accepted. Offset and density on the inside tab each leave one step
    // with their own caption.
    TypeInto(tool.Inside.OffsetInput, "399");
    EXPECT_EQ(399, Layer().GetInsideColoring().GetOffset());
    EXPECT_EQ("Offset", HistoryOf().GetCurrent()->Caption);
    TypeInto(tool.Inside.DensityInput, "0");
    EXPECT_EQ("0", Layer().GetInsideColoring().Density.GetText());
    EXPECT_EQ("Color Density", HistoryOf().GetCurrent()->Caption);
    // The outside coloring was not touched.
    EXPECT_EQ(0, Layer().GetOutsideColoring().GetOffset());
}

TEST_F(LayerToolTest, RefusedTextsChangeNothingAndAreReplacedByTheLastOne) {
    OpenHost(0, "First");
    TLayerToolForm &tool = OpenTool();
    struct TCase {
        int Page;
        TWinControl *TLayerToolForm::*Input;
        const char *Refused;
    };
    ShowPage(TLayerToolForm::tpInside);
    // The offset is set to 120 first, so the refused offset texts have a known value they must
    // fall back to.
    TypeInto(tool.Inside.OffsetInput, "120");
    ShowPage(TLayerToolForm::tpLocation);
    // The current mapping texts are captured before any refusal, so it can be shown afterwards
    // that refused texts left them untouched.
    const std::string magnification = Layer().GetMapping().Magnification.GetText();
    const std::string skew = Layer().GetMapping().SkewDegrees.GetText();
    const std::string angle = Layer().GetMapping().AngleDegrees.GetText();
    const std::string location = tool.LocCenterRealInput->Text();
    struct TRefusal {
        int Page;
        TWinControl *Input;
        const char *Text;
        std::string Kept;
    };
    // Each refusal lists its page, the input, the refused text and the text the input must show
    // afterwards. For density and maximum iterations, that is the layer's value read when the
    // table is built.
    const TRefusal refusals[] = {
        {TLayerToolForm::tpInside, tool.Inside.OffsetInput, "400", "120"},
        {TLayerToolForm::tpInside, tool.Inside.OffsetInput, "-1", "120"},
        {TLayerToolForm::tpInside, tool.Inside.DensityInput, "-0.1",
         Layer().GetInsideColoring().Density.GetText()},
        {TLayerToolForm::tpFormula, tool.FormMaxIterInput, "0", IntToStr(Layer().GetFormula().GetMaxIter())},
        {TLayerToolForm::tpLocation, tool.LocMagnInput, "0", magnification},
        {TLayerToolForm::tpLocation, tool.LocSkewInput, "90", skew},
        {TLayerToolForm::tpLocation, tool.LocSkewInput, "-90", skew},
        {TLayerToolForm::tpLocation, tool.LocCenterRealInput, "1e", location},
    };
    // For every refusal the input falls back to the kept text, and the history's position and
    // length stay the same, so a refused text neither reaches the layer nor adds an undo step.
    for (const TRefusal &refusal : refusals) {
        ShowPage(refusal.Page);
        const int step = HistoryOf().ItemIndex();
        const int count = HistoryOf().GetCount();
        TypeInto(refusal.Input, refusal.Text);
        EXPECT_EQ(refusal.Kept, refusal.Input->Text()) << refusal.Text;
        EXPECT_EQ(step, HistoryOf().ItemIndex()) << refusal.Text;
        EXPECT_EQ(count, HistoryOf().GetCount()) << refusal.Text;
    }
    EXPECT_EQ(120, Layer().GetInsideColoring().GetOffset());
    EXPECT_EQ(magnification, Layer().GetMapping().Magnification.GetText());
    EXPECT_EQ(skew, Layer().GetMapping().SkewDegrees.GetText());
    // Angles of a full turn either way are taken.
    ShowPage(TLayerToolForm::tpLocation);
    // Each of the angles ±360 is taken as typed and recorded as a "Rotation Angle" step. The angle
    // therefore ends different from the starting one.
    for (const char *text : {"-360", "360"}) {
        TypeInto(tool.LocAngleInput, text);
        EXPECT_EQ(text, Layer().GetMapping().AngleDegrees.GetText());
        EXPECT_EQ("Rotation Angle", HistoryOf().GetCurrent()->Caption);
    }
    EXPECT_NE(angle, Layer().GetMapping().AngleDegrees.GetText());
}

TEST_F(LayerToolTest, LocationTextsAreShownExactlyAtEveryPrecision) {
    OpenHost(0, "First");
    TLayerToolForm &tool = OpenTool();
    ShowPage(TLayerToolForm::tpLocation);
    struct TCase {
        const char *Re, *Im, *Magnification;
        // Going by the cases, the precision the layer chooses rises with the magnification: 2.5
        // gives 0, 3.5e8 gives 1 and 1.5e30 gives 2.
        std::uint8_t Precision; // 0 double, 1 extended, 2 arbitrary
    };
    const TCase cases[] = {
        {"-0.75", "0.1", "2.5", 0},
        {"-1.7497219817812", "0.00000000000000001", "3.5e8", 1},
        {"-0.743643887037158704752191506114774", "0.131825904205311970493132056385139", "1.5e30", 2},
    };
    for (const TCase &c : cases) {
        TInteractiveFractal &fractal = *Hosts[0]->Fractal;
        // All five mapping values change inside one BeginChange/EndChangeCaption pair, as one
        // step. Changed then makes the tool show them.
        fractal.BeginChange();
        Layer().GetMapping().Center.SetText(c.Re, c.Im);
        Layer().GetMapping().Magnification.SetText(c.Magnification);
        Layer().GetMapping().Stretch.SetText("1.33333333333");
        Layer().GetMapping().SkewDegrees.SetText("15");
        Layer().GetMapping().AngleDegrees.SetText("22.5");
        fractal.EndChangeCaption("Move");
        Changed();
        // The texts must come back exactly as they were set, whatever the precision. The corner
        // inputs must match the mapping's own corner texts, which are computed values, not ones
        // the test supplied.
        EXPECT_EQ(c.Precision, Layer().GetPrecision()) << c.Magnification;
        EXPECT_EQ(c.Re, tool.LocCenterRealInput->Text());
        EXPECT_EQ(c.Im, tool.LocCenterImagInput->Text());
        EXPECT_EQ(c.Magnification, tool.LocMagnInput->Text());
        EXPECT_EQ("1.33333333333", tool.LocStretchInput->Text());
        EXPECT_EQ("15", tool.LocSkewInput->Text());
        EXPECT_EQ("22.5", tool.LocAngleInput->Text());
        const TMapping &mapping = Layer().GetMapping();
        EXPECT_EQ(mapping.LeftTop.Re.GetText(), tool.LocLTRealInput->Text());
        EXPECT_EQ(mapping.RightTop.Im.GetText(), tool.LocRTImagInput->Text());
        EXPECT_EQ(mapping.RightBottom.Re.GetText(), tool.LocRBRealInput->Text());
    }
    // A typed centre keeps every digit.
    const char *typed = "-0.74364388703715870475219150611477400001";
    TypeInto(tool.LocCenterRealInput, typed);
    EXPECT_EQ(typed, Layer().GetMapping().Center.Re.GetText());
    EXPECT_EQ("Center", HistoryOf().GetCurrent()->Caption);
}

TEST_F(LayerToolTest, ParametersPastTheLimitGoIntoOneMoreParametersList) {
    // A limit of 40 own groups lets the files of 41 and 42 parameters show what happens just past
    // the limit. TearDown sets it back to 0.
    TFormulaInterface::SetOwnGroupLimit(40);
    OpenHost(0, "First");
    TLayerToolForm &tool = OpenTool();
    ShowPage(TLayerToolForm::tpFormula);
    // Each count loads a fresh file into the same layer, so the 42-parameter layout replaces the
    // 41-parameter one.
    for (int count : {41, 42}) {
        const std::string file = WriteFormulaFile(count);
        ASSERT_FALSE(file.empty());
        SelectFormula(file, "Many");
        ASSERT_FALSE(Layer().GetFormula().GetHasError());
        ASSERT_EQ(count, Layer().GetFormula().GetParams().GetCount());
        TFormulaInterface &params = tool.ParamInterface();
        // With 41 parameters the 41st still gets an ordinary group. With 42, group index 40
        // becomes a select group whose list names P41 and P42 and which shows P41 first. In both
        // cases there are 41 groups.
        if (count == 41) {
            // A single parameter past the limit gets a group of its own.
            ASSERT_EQ(41, params.GroupCount());
            EXPECT_EQ(nullptr, dynamic_cast<TSelectInterface *>(params.Groups(40)));
            EXPECT_EQ("P41:", params.Groups(40)->Label()->Caption());
        } else {
            ASSERT_EQ(41, params.GroupCount());
            auto *select = dynamic_cast<TSelectInterface *>(params.Groups(40));
            ASSERT_NE(nullptr, select);
            ASSERT_EQ(2, select->List()->Items().Count());
            EXPECT_EQ("P41", select->List()->Items().Strings(0));
            EXPECT_EQ("P42", select->List()->Items().Strings(1));
            EXPECT_EQ("P41:", select->Shown()->Label()->Caption());
            // The choice stays by name across a relayout.
            select->List()->SetItemIndex(1);
            select->ShowChosen();
            Changed();
            ASSERT_EQ(select, params.Groups(40));
            EXPECT_EQ(1, select->List()->ItemIndex());
            EXPECT_EQ("P42", select->Shown()->Parameter()->GetCaption());
        }
        // The first 40 groups each show their own parameter, labelled "P1:" to "P40:".
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ("P" + std::to_string(i + 1) + ":", params.Groups(i)->Label()->Caption());
        DeleteFileA(file.c_str());
    }
    // Invisible parameters take no slot: hiding one brings the 42nd back to a group of its own.
    Layer().GetFormula().GetParams().GetItem(3)->SetVisible(false);
    Changed();
    ASSERT_EQ(41, tool.ParamInterface().GroupCount());
    EXPECT_EQ(nullptr, dynamic_cast<TSelectInterface *>(tool.ParamInterface().Groups(40)));
    EXPECT_EQ("P42:", tool.ParamInterface().Groups(40)->Label()->Caption());
}

TEST_F(LayerToolTest, EditingAParameterRebindsTheSameControlsWithoutNewWindows) {
    OpenHost(0, "First");
    TLayerToolForm &tool = OpenTool();
    ShowPage(TLayerToolForm::tpFormula);
    // Thirty parameters stay within any limit, so each has its own group. The main control of
    // every group is recorded before the edits.
    const std::string file = WriteFormulaFile(30);
    SelectFormula(file, "Many");
    TFormulaInterface &params = tool.ParamInterface();
    ASSERT_EQ(30, params.GroupCount());
    std::vector<TWinControl *> controls;
    for (int i = 0; i < params.GroupCount(); ++i)
        controls.push_back(params.Groups(i)->MainControl());
    const int step = HistoryOf().ItemIndex();
    {
        // Windows are counted only while the five edits and refreshes run, so the tool's existing
        // windows and those created by loading the formula are excluded.
        TWindowCreationCounter counter;
        for (int i = 0; i < 5; ++i) {
            // Group 7 holds p8. The texts "2.50" to "2.54" are all different, so each edit is a
            // real change and leaves a step.
            TypeInto(params.Groups(7)->MainControl(), "2.5" + std::to_string(i));
            Changed();
        }
        EXPECT_EQ(0, TWindowCreationCounter::Count) << "windows made while editing";
    }
    // The last value typed is the one that stays. Five steps captioned "P8" were added, and each
    // group still has the same control as before, so the refreshes rebound the existing controls
    // instead of rebuilding them.
    EXPECT_EQ("2.54",
              static_cast<TFloatParam *>(Layer().GetFormula().GetParams().GetItem(7))->Value.GetText());
    EXPECT_EQ(step + 5, HistoryOf().ItemIndex());
    EXPECT_EQ("P8", HistoryOf().GetCurrent()->Caption);
    for (int i = 0; i < params.GroupCount(); ++i)
        EXPECT_EQ(controls[i], params.Groups(i)->MainControl()) << i;
    DeleteFileA(file.c_str());
}

TEST_F(LayerToolTest, EachKindOfParameterGetsItsGroupAndWritesItsValue) {
    OpenHost(0, "First");
    TLayerToolForm &tool = OpenTool();
    ShowPage(TLayerToolForm::tpFormula);
    const std::string file = WriteFormulaFile(1);
    SelectFormula(file, "Mixed");
    ASSERT_FALSE(Layer().GetFormula().GetHasError());
    TFormulaInterface &params = tool.ParamInterface();
    // There are six groups: one for the heading, followed by the bailout, steps, seed, flag and
    // function groups, each of its own interface type.
    ASSERT_EQ(6, params.GroupCount());
    EXPECT_NE(nullptr, dynamic_cast<THeadingInterface *>(params.Groups(0)));
    auto *bailout = dynamic_cast<TFloatInterface *>(params.Groups(1));
    auto *steps = dynamic_cast<TIntInterface *>(params.Groups(2));
    auto *seed = dynamic_cast<TComplexInterface *>(params.Groups(3));
    auto *flag = dynamic_cast<TBoolInterface *>(params.Groups(4));
    auto *function = dynamic_cast<TFuncInterface *>(params.Groups(5));
    ASSERT_TRUE(bailout && steps && seed && flag && function);
    // The complex parameter's label names the real part. Its imaginary edit sits 24 pixels below
    // the real edit, scaled to the screen font.
    EXPECT_EQ("Seed (Re):", seed->Label()->Caption());
    EXPECT_EQ("0.25", seed->RealEdit()->Text());
    EXPECT_EQ("-0.5", seed->ImagEdit()->Text());
    // The function's default is written cos() in the file, but it is shown without the
    // parentheses.
    EXPECT_EQ("cos", function->MainControl()->Text());
    // The groups stand one below the other.
    EXPECT_LT(bailout->MainControl()->Top(), steps->MainControl()->Top());
    EXPECT_EQ(seed->RealEdit()->Top() + ScaleForScreenFont(24), seed->ImagEdit()->Top());

    // The window as a user sees it, kept for a look.
    PumpPending();
    // Only the dock form's frame is cut from a screenshot taken once the screen has settled, and
    // the image is saved as a PNG in the artifacts folder. The test expects only that the file was
    // written.
    const RECT frame = e2e::WindowRect(ToolHost->Handle());
    const e2e::TImage shown = e2e::CropImage(e2e::CaptureSettledScreen(), frame);
    EXPECT_TRUE(e2e::WritePng(e2e::ArtifactsFolder() + "\\layer-window.png", shown));

    // The parameter list counts the heading as item 0, so bail is item 1, steps item 2, seed item
    // 3 and the flag item 4.
    TParamList &list = Layer().GetFormula().GetParams();
    // 0.5 is below the declared minimum of 1, so both the parameter and the input keep 4.
    TypeInto(bailout->MainControl(), "0.5"); // below the minimum of 1: refused
    EXPECT_EQ("4", static_cast<TFloatParam *>(list.GetItem(1))->Value.GetText());
    EXPECT_EQ("4", bailout->MainControl()->Text());
    // 11 is above the maximum and is refused. 10 is then accepted, so the maximum itself is
    // allowed.
    TypeInto(steps->MainControl(), "11"); // above the maximum of 10: refused
    EXPECT_EQ(3, static_cast<TIntParam *>(list.GetItem(2))->GetValue());
    TypeInto(steps->MainControl(), "10");
    EXPECT_EQ(10, static_cast<TIntParam *>(list.GetItem(2))->GetValue());
    // Typing into the imaginary edit changes only Im; Re keeps 0.25.
    TypeInto(seed->ImagEdit(), "0.125");
    EXPECT_EQ("0.25", static_cast<TComplexParam *>(list.GetItem(3))->Value.Re.GetText());
    EXPECT_EQ("0.125", static_cast<TComplexParam *>(list.GetItem(3))->Value.Im.GetText());
    // A click on the check box.
    SendMessageA(flag->MainControl()->Handle(), BM_CLICK, 0, 0);
    PumpPending();
    EXPECT_FALSE(static_cast<TBoolParam *>(list.GetItem(4))->GetValue());
    DeleteFileA(file.c_str());
}

// Counts the messages a filter of its own sees.
struct TFilterProbe {
    int Seen = 0;
    // Only WM_APP + 7 is counted. Every other message passes through unmarked.
    void Filter(MSG &Msg, bool &Handled) {
        if (Msg.message == WM_APP + 7)
            ++Seen;
    }
};

TEST_F(LayerToolTest, TheHelpPopupTakesAwayOnlyItsOwnMessageFilter) {
    TFilterProbe probe;
    // The probe's filter is installed before the popup adds its own, so the test can show that
    // closing the popup does not remove this one.
    Application->AddMessageFilter(MakeEvent<&TFilterProbe::Filter>(&probe));
    ShowParameterHelp(200, 200, "How far an orbit may go before it counts as escaped.");
    ASSERT_NE(nullptr, ParameterHelpForm());
    EXPECT_TRUE(ParameterHelpForm()->Visible());
    // Another text goes to the open popup.
    ShowParameterHelp(220, 220, "Another hint.");
    EXPECT_EQ("Another hint.", ParameterHelpForm()->Text());
    // A key closes it.
    PostMessageA(Application->Handle(), WM_KEYDOWN, VK_SHIFT, 0);
    PumpPending();
    EXPECT_EQ(nullptr, ParameterHelpForm());
    // After the popup has removed its filter, a message posted to the application still reaches
    // the probe exactly once.
    PostMessageA(Application->Handle(), WM_APP + 7, 0, 0);
    PumpPending();
    EXPECT_EQ(1, probe.Seen);
    // An empty hint opens nothing.
    ShowParameterHelp(200, 200, "");
    EXPECT_EQ(nullptr, ParameterHelpForm());
    // The filter is removed through an event built the same way as the one that was added.
    Application->RemoveMessageFilter(MakeEvent<&TFilterProbe::Filter>(&probe));
}

// ---------------------------------------------------------------------------------------------
// The list of transformations, the Browse buttons and the predefined items

// Answers the readers' questions: a picked entry as the test sets it, and the warnings counted.
struct TPickingDialogs : public TParReaderDialogs {
    // File and Entry are what PickEntry returns. Pick set to false makes it act as a cancelled
    // browser.
    std::string File, Entry;
    bool Pick = true;
    // Stays at -1 until the browser is asked for, and then holds the kind the last caller passed.
    int AskedKind = -1;
    int Warnings = 0;
    // Missing formulas are answered with a default-constructed answer, and downloads do nothing,
    // so neither can block a test.
    TMissingFormulaAnswer AskMissingFormula(const std::string &, const std::string &) override { return {}; }
    bool PickEntry(int BrowserKind, std::string &FileName, std::string &EntryName) override {
        AskedKind = BrowserKind;
        if (!Pick)
            return false;
        FileName = File;
        EntryName = Entry;
        return true;
    }
    void DownloadFormulaFile(const std::string &) override {}
    // Only the number of warnings is recorded, and one test expects none.
    void ShowLoadWarnings(const std::vector<std::string> &, const std::vector<std::string> &) override {
        ++Warnings;
    }
};

std::string ShippedFormulas(const std::string &Name) {
    // Resources are reached relative to TEST_DATA_DIR, one folder up.
    return std::string(TEST_DATA_DIR) + "..\\resources\\formulas\\" + Name;
}

void WriteText(const std::string &File, const std::string &Text) {
    FILE *out = std::fopen(File.c_str(), "wb");
    // An ASSERT inside this helper returns only from WriteText, not from the calling test, so the
    // test carries on after a failed open.
    ASSERT_NE(nullptr, out) << File;
    std::fwrite(Text.data(), 1, Text.size(), out);
    std::fclose(out);
}

std::string ReadText(const std::string &File) {
    std::string text;
    // An unreadable or missing file gives an empty string, which tests compare against the
    // expected content.
    if (FILE *in = std::fopen(File.c_str(), "rb")) {
        char buffer[4096];
        std::size_t read;
        // Reading continues in 4096-byte blocks until fread returns 0, so files of any length are
        // read whole.
        while ((read = std::fread(buffer, 1, sizeof buffer, in)) > 0)
            text.append(buffer, read);
        std::fclose(in);
    }
    return text;
}

// Answers the colour dialog that a selector opens, as a user does: it tries the colours of Tries
// one after the other (each shown at once where the selector previews), then ends with OK, or with
// Cancel, which puts the first colour back.
struct TScriptedColorDialog {
    // Each try is a colour with its opacity from 0 to 255. With Ok false the dialog cancels.
    std::vector<std::pair<TColor, int>> Tries;
    bool Ok = true;
    // Counts every time the dialog is run. Tests compare it before and after a click to know the
    // dialog opened.
    int Opened = 0;
    // The selector it was last opened on.
    TColorSelector *OpenedOn = nullptr;
    // Called after each colour tried.
    std::function<void()> OnTry;
    // The starting colour and opacity are read before any try, because Cancel sets them back. Each
    // try goes through SetSelection, as the real dialog's preview would.
    bool Run(TColorSelector &Selector) {
        ++Opened;
        OpenedOn = &Selector;
        const TColor color = Selector.SelectedColor();
        const int opacity = Selector.SelectedOpacity();
        for (const auto &[tryColor, tryOpacity] : Tries) {
            Selector.SetSelection(tryColor, tryOpacity);
            if (OnTry)
                OnTry();
        }
        if (!Ok)
            Selector.SetSelection(color, opacity);
        return Ok;
    }
};

class LayerToolColorTest : public LayerToolTest {
protected:
    void SetUp() override {
        LayerToolTest::SetUp();
        // Every colour selector opened during a test runs the scripted dialog instead of a real
        // one.
        SetColorSelectorDialog([this](TColorSelector &Selector) { return Dialog.Run(Selector); });
    }
    void TearDown() override {
        // The dialog hook is removed before the base TearDown destroys the windows, so nothing is
        // left calling into the fixture's Dialog.
        SetColorSelectorDialog(nullptr);
        LayerToolTest::TearDown();
    }
    // Picks through the selector as a click on it does; the number of undo steps it added.
    int Pick(TColorSelector &Selector, std::vector<std::pair<TColor, int>> Tries, bool Ok) {
        // Returns the change in the number of history items: 0 after a cancel, 1 after an OK that
        // changed the colour. The click goes to the selector directly and then the document change
        // is signalled.
        Dialog.Tries = std::move(Tries);
        Dialog.Ok = Ok;
        const int opened = Dialog.Opened;
        const int steps = HistoryOf().GetCount();
        Selector.Click();
        PumpPending();
        Changed();
        EXPECT_EQ(opened + 1, Dialog.Opened) << "the colour dialog did not open";
        return HistoryOf().GetCount() - steps;
    }
    std::string LastStep() { return HistoryOf().GetCurrent()->Caption; }

    // The three solid colours of the active layer (a transformation is added for the mapping's):
    // the tab, its selector, the undo caption of a change and the colour in the document.
    struct TSolidCase {
        int Page;
        TColorSelector *Selector;
        const char *Caption;
        std::function<std::uint32_t()> Solid;
    };
    std::vector<TSolidCase> SolidCases(TLayerToolForm &Tool) {
        // The mapping needs a transformation before its solid colour can be read, so SkewStretch
        // is added first. Each call adds another one, so a test should call this once.
        Layer().GetMapping().AddTransformationEntry(ShippedFormulas("Fractint.oxf"), "SkewStretch");
        Changed();
        return {
            {TLayerToolForm::tpInside, Tool.Inside.SolidSelector, "Inside Solid Color",
             [this] { return Layer().GetInsideColoring().GetSolidColor(); }},
            {TLayerToolForm::tpOutside, Tool.Outside.SolidSelector, "Outside Solid Color",
             [this] { return Layer().GetOutsideColoring().GetSolidColor(); }},
            {TLayerToolForm::tpMapping, Tool.MapSolidSelector, "Transformation Solid Color",
             [this] { return Layer().GetMapping().GetTransformations().GetItem(0).GetSolidColor(); }},
        };
    }

    TScriptedColorDialog Dialog;
};

// Blue at half opacity as a selector holds it (0x00BBGGRR) and as a pixel (0xAARRGGBB).
constexpr TColor HalfBlue = 0x00FF0000;
constexpr std::uint32_t HalfBluePixel = 0x800000FFu;

TEST_F(LayerToolColorTest, AColourParameterTakesThePickedColourAsOneUndoStep) {
    OpenHost(0, "First");
    TLayerToolForm &tool = OpenTool();
    TInteractiveFractal &fractal = *Hosts[0]->Fractal;
    fractal.BeginChange();
    // The coloring comes from the compiler's test data, and its OrbitPalette entry has a colour
    // parameter captioned "Inside colour". The first colour group on the inside tab is the one
    // used.
    Layer().GetInsideColoring().SetSource(
        std::string(TEST_DATA_DIR) + "compiler\\data\\CompFrontEnd_colorings.ocl", "OrbitPalette");
    fractal.EndChangeCaption("Select");
    Changed();
    ShowPage(TLayerToolForm::tpInside);
    PumpPending();
    TColorInterface *group = nullptr;
    for (int i = 0; i < tool.ParamInterface().GroupCount() && !group; ++i)
        group = dynamic_cast<TColorInterface *>(tool.ParamInterface().Groups(i));
    ASSERT_NE(nullptr, group);
    auto *parameter = static_cast<TColorParam *>(group->Parameter());
    ASSERT_EQ("Inside colour", parameter->GetCaption());
    const std::uint32_t before = parameter->GetValue();

    // Cancel: the parameter and the history stay as they were.
    EXPECT_EQ(0, Pick(*group->Selector(), {{0x00123456, 255}}, false));
    EXPECT_EQ(before, parameter->GetValue());

    // OK after trying two colours: the last one, as one step with the parameter's caption.
    EXPECT_EQ(1, Pick(*group->Selector(), {{0x00345678, 255}, {HalfBlue, 128}}, true));
    EXPECT_EQ(HalfBluePixel, parameter->GetValue());
    EXPECT_EQ("Inside colour", LastStep());
}

TEST_F(LayerToolColorTest, SolidColoursFollowTheDialogLiveAndKeepOneUndoStep) {
    OpenHost(0, "First");
    TLayerToolForm &tool = OpenTool();
    for (const TSolidCase &c : SolidCases(tool)) {
        SCOPED_TRACE(c.Caption);
        ShowPage(c.Page);
        const std::uint32_t before = c.Solid();
        // While the dialog is open the layer shows each colour tried; Cancel puts the old one back
        // and leaves no step.
        std::vector<std::uint32_t> shown;
        // The document is sampled after each try, so it can be shown that the layer follows the
        // dialog while it is still open.
        Dialog.OnTry = [&] { shown.push_back(c.Solid()); };
        EXPECT_EQ(0, Pick(*c.Selector, {{0x00345678, 255}, {0x00ABCDEF, 255}}, false));
        // Opacity 255 becomes alpha FF and the byte order turns around: 0x00345678 is shown as
        // 0xFF785634 and 0x00ABCDEF as 0xFFEFCDAB.
        EXPECT_EQ((std::vector<std::uint32_t>{0xFF785634u, 0xFFEFCDABu}), shown);
        Dialog.OnTry = nullptr;
        EXPECT_EQ(before, c.Solid());
        // OK after three tries: the last one, one step.
        EXPECT_EQ(1, Pick(*c.Selector, {{0x00345678, 255}, {0x00ABCDEF, 40}, {HalfBlue, 128}}, true));
        EXPECT_EQ(HalfBluePixel, c.Solid());
        EXPECT_EQ(c.Caption, LastStep());
    }
}

TEST_F(LayerToolColorTest, TheSolidColorLabelsAcceleratorPicksTheColourOfItsTab) {
    OpenHost(0, "First");
    TLayerToolForm &tool = OpenTool();
    for (const TSolidCase &c : SolidCases(tool)) {
        SCOPED_TRACE(c.Caption);
        ShowPage(c.Page);
        // Alt+S typed into the window goes through the message loop to the shown tab's label.
        Dialog.Tries = {{HalfBlue, 128}};
        Dialog.Ok = true;
        // OpenedOn is cleared, so a leftover value from the previous case cannot satisfy the check
        // below.
        Dialog.OpenedOn = nullptr;
        const int opened = Dialog.Opened;
        const int steps = HistoryOf().GetCount();
        // WM_SYSCHAR with bit 29 of lParam set is Alt held with S. It is posted to the page
        // control, so it goes through the message loop like a key a user pressed.
        PostMessageA(tool.PageControl->Handle(), WM_SYSCHAR, 's', LPARAM(1) << 29);
        PumpPending();
        Changed();
        ASSERT_EQ(opened + 1, Dialog.Opened) << "Alt+S did not open the colour dialog";
        // The dialog has to open on the shown tab's own selector, not on the selector of another
        // tab.
        EXPECT_EQ(c.Selector, Dialog.OpenedOn);
        EXPECT_EQ(HalfBluePixel, c.Solid());
        EXPECT_EQ(steps + 1, HistoryOf().GetCount());
        EXPECT_EQ(c.Caption, LastStep());
    }
}

class LayerToolMappingTest : public LayerToolTest {
protected:
    void SetUp() override {
        LayerToolTest::SetUp();
        // The reader dialogs are redirected to the scripted ones, and predefined items use a fresh
        // folder under temp. The editor records the kind it is opened for. The previous dialogs,
        // folder and editor are saved so TearDown can put them back.
        SavedDialogs = SetParReaderDialogs(&Dialogs);
        SavedFolder = PredefinedFolder();
        Folder = TempPath("ov-layer-predefined");
        CreateDirectoryA(Folder.c_str(), nullptr);
        SetPredefinedFolder(Folder);
        SavedEditor = SetPredefinedEditor([this](TPredefinedKind Kind) { Defined.push_back(Kind); });
    }
    void TearDown() override {
        SetPredefinedEditor(SavedEditor);
        // Every predefined file the test may have written is deleted before the folder is removed,
        // since only an empty folder can be removed.
        for (int kind = 0; kind < PredefinedKindCount; ++kind)
            DeleteFileA(PredefinedFileName(static_cast<TPredefinedKind>(kind)).c_str());
        SetPredefinedFolder(SavedFolder);
        RemoveDirectoryA(Folder.c_str());
        SetParReaderDialogs(SavedDialogs);
        LayerToolTest::TearDown();
    }
    // The transformations of the active layer by caption, and whether each is enabled.
    std::vector<std::string> Transformations() {
        std::vector<std::string> captions;
        TTransformList &list = Layer().GetMapping().GetTransformations();
        for (int i = 0; i < list.GetCount(); ++i)
            captions.push_back(list.GetItem(i).GetCaption() + (list.GetItem(i).GetEnabled() ? "" : " (off)"));
        return captions;
    }
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int i = 0; i < Tool->MapTransformList->Items().Count(); ++i)
            rows.push_back(Tool->MapTransformList->Items().Strings(i));
        return rows;
    }
    void ClickItemButton(int Row) {
        TEditListBox &list = *Tool->MapTransformList;
        const RECT r = list.ItemRect(Row);
        // The point is horizontally 3 pixels in plus half the button size, which places it on the
        // item's button, and vertically in the middle of the row. Down and up are sent directly,
        // as one click.
        const LPARAM at = MAKELPARAM(3 + TEditListBox::ButtonSize / 2, (r.top + r.bottom) / 2);
        SendMessageA(list.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageA(list.Handle(), WM_LBUTTONUP, 0, at);
        PumpPending();
    }
    // Adds the transformations through the Add button, each picked in the (scripted) browser.
    void AddThroughBrowser(std::initializer_list<const char *> Entries) {
        // File and entry are set before each click, since the Add button picks through the
        // scripted browser every time.
        for (const char *entry : Entries) {
            Dialogs.File = ShippedFormulas("Fractint.oxf");
            Dialogs.Entry = entry;
            Tool->MapAddItemClick(nullptr);
            Changed();
        }
    }
    std::string LastStep() { return HistoryOf().GetCurrent()->Caption; }

    TPickingDialogs Dialogs;
    TParReaderDialogs *SavedDialogs = nullptr;
    std::string Folder, SavedFolder;
    TPredefinedEditor SavedEditor;
    std::vector<TPredefinedKind> Defined;
};

TEST_F(LayerToolMappingTest, TheListAddsSwitchesRenamesMovesAndDeletesTransformations) {
    OpenHost(0, "First");
    TLayerToolForm &tool = OpenTool();
    ShowPage(TLayerToolForm::tpMapping);
    // Remove is disabled while the list is empty and becomes enabled once there are
    // transformations.
    EXPECT_FALSE(tool.MapRemoveButton->Enabled());
    // Added at the active row: the newest stands first.
    AddThroughBrowser({"ViewWindow", "SkewStretch", "Inverse"});
    EXPECT_EQ(4, Dialogs.AskedKind);
    EXPECT_EQ((std::vector<std::string>{"Inverse", "SkewStretch", "ViewWindow"}), Transformations());
    EXPECT_EQ(Transformations(), Rows());
    EXPECT_EQ("Add Transformation", LastStep());
    EXPECT_TRUE(tool.MapRemoveButton->Enabled());
    EXPECT_TRUE(tool.MapReloadButton->Enabled());
    // Nothing picked: nothing added.
    Dialogs.Pick = false;
    // With Pick false the Add command finds nothing picked, and the history length stays the same.
    const int steps = HistoryOf().GetCount();
    tool.MapAddItemClick(nullptr);
    EXPECT_EQ(steps, HistoryOf().GetCount());

    // The item button switches its transformation off and on, one undo step each.
    ClickItemButton(1);
    Changed();
    EXPECT_EQ((std::vector<std::string>{"Inverse", "SkewStretch (off)", "ViewWindow"}), Transformations());
    EXPECT_EQ("Disable Transformation", LastStep());
    ClickItemButton(1);
    Changed();
    EXPECT_EQ("Enable Transformation", LastStep());
    EXPECT_EQ((std::vector<std::string>{"Inverse", "SkewStretch", "ViewWindow"}), Transformations());

    // Renaming: the edit starts with the caption; an empty text keeps it.
    Layer().GetMapping().SetActiveTransformation(2);
    Changed();
    tool.MapRenameItemClick(nullptr);
    ASSERT_TRUE(tool.MapTransformList->Editing());
    EXPECT_EQ("ViewWindow", tool.MapTransformList->Editor().Text());
    // Accepting an empty text keeps the old caption. A new name then appears both in the layer and
    // in the rows.
    tool.MapTransformList->Editor().SetText("");
    tool.MapTransformList->AcceptEdit();
    Changed();
    EXPECT_EQ("ViewWindow", Transformations()[2]);
    tool.MapRenameItemClick(nullptr);
    tool.MapTransformList->Editor().SetText("Wide view");
    tool.MapTransformList->AcceptEdit();
    Changed();
    EXPECT_EQ((std::vector<std::string>{"Inverse", "SkewStretch", "Wide view"}), Rows());

    // Moving: the active transformation goes and stays active; its own row takes nothing.
    struct TMove {
        void (TLayerToolForm::*Command)(TObject *);
        int Active;
        std::vector<std::string> Order;
    };
    // Starting from Inverse, SkewStretch, Wide view with Wide view active, two moves up bring it
    // to index 0. A third move up leaves the order and the active index as they were. A move down
    // takes it back to index 1.
    const TMove moves[] = {
        {&TLayerToolForm::MapMoveUpItemClick, 1, {"Inverse", "Wide view", "SkewStretch"}},
        {&TLayerToolForm::MapMoveUpItemClick, 0, {"Wide view", "Inverse", "SkewStretch"}},
        {&TLayerToolForm::MapMoveUpItemClick, 0, {"Wide view", "Inverse", "SkewStretch"}},
        {&TLayerToolForm::MapMoveDownItemClick, 1, {"Inverse", "Wide view", "SkewStretch"}},
    };
    for (const TMove &move : moves) {
        (tool.*move.Command)(nullptr);
        Changed();
        EXPECT_EQ(move.Order, Transformations());
        EXPECT_EQ(move.Active, Layer().GetMapping().GetActiveIndex());
        EXPECT_EQ(move.Active, tool.MapTransformList->ItemIndex());
        EXPECT_EQ("Move Transformation", LastStep());
    }
    // Dropping a dragged row: accepted on other rows only.
    const RECT own = tool.MapTransformList->ItemRect(1), last = tool.MapTransformList->ItemRect(2);
    bool accept = true;
    tool.MapTransformListDragOver(tool.MapTransformList, tool.MapTransformList, 40,
                                  (own.top + own.bottom) / 2, dsDragMove, accept);
    EXPECT_FALSE(accept);
    tool.MapTransformListDragOver(tool.MapTransformList, tool.MapTransformList, 40,
                                  (last.top + last.bottom) / 2, dsDragMove, accept);
    EXPECT_TRUE(accept);
    const int before = HistoryOf().GetCount();
    // Dropping on the last row moves Wide view to index 2. It stays active, and the move is one
    // step.
    tool.MapTransformListDragDrop(tool.MapTransformList, tool.MapTransformList, 40,
                                  (last.top + last.bottom) / 2);
    Changed();
    EXPECT_EQ((std::vector<std::string>{"Inverse", "SkewStretch", "Wide view"}), Transformations());
    EXPECT_EQ(2, Layer().GetMapping().GetActiveIndex());
    EXPECT_EQ(before + 1, HistoryOf().GetCount());
    // Undo brings the order back.
    HistoryOf().Undo();
    Changed();
    EXPECT_EQ((std::vector<std::string>{"Inverse", "Wide view", "SkewStretch"}), Transformations());

    // Dropped on the Delete button, the active transformation goes.
    Layer().GetMapping().SetActiveTransformation(0);
    Changed();
    tool.MapRemoveButtonDragOver(tool.MapRemoveButton, tool.MapTransformList, 2, 2, dsDragMove, accept);
    EXPECT_TRUE(accept);
    tool.MapRemoveButtonDragDrop(tool.MapRemoveButton, tool.MapTransformList, 2, 2);
    Changed();
    EXPECT_EQ((std::vector<std::string>{"Wide view", "SkewStretch"}), Transformations());
    EXPECT_EQ("Remove Transformation", LastStep());
    EXPECT_EQ(Transformations(), Rows());
}

TEST_F(LayerToolMappingTest, TheListPanelShowsTheButtonsThatFitItsHeight) {
    OpenHost(0, "First");
    TLayerToolForm &tool = OpenTool();
    ShowPage(TLayerToolForm::tpMapping);
    struct TCase {
        int Height;
        bool Reload, Edit;
        int MoreTop;
    };
    // The pixel heights are given before scaling to the screen font. Up to 100 only the fixed
    // buttons show, with More at 52. From 101 Reload fits and More moves down to 76. At 125 and
    // above Edit fits as well and More sits at 100. Each added button moves More down by 24.
    const TCase cases[] = {
        {77, false, false, 52}, {100, false, false, 52}, {101, true, false, 76},
        {125, true, true, 100}, {300, true, true, 100},
    };
    for (const TCase &c : cases) {
        tool.MapListPanel->SetHeight(ScaleForScreenFont(c.Height));
        // The resize handler is called by hand, since a height set in code is not assumed to fire
        // it.
        tool.MapListPanelResize(nullptr);
        EXPECT_EQ(c.Reload, tool.MapReloadButton->Visible()) << c.Height;
        EXPECT_EQ(c.Edit, tool.MapEditButton->Visible()) << c.Height;
        EXPECT_EQ(ScaleForScreenFont(c.MoreTop), tool.MapMoreButton->Top()) << c.Height;
    }
    // The splitter under the list moves up and down, and its cursor says so.
    EXPECT_EQ(crVSplit, tool.MapSplitter->Cursor());
}

TEST_F(LayerToolMappingTest, BrowseSelectsAnotherEntryForTheTabsObject) {
    OpenHost(0, "First");
    TLayerToolForm &tool = OpenTool();
    // The browser kind depends on the tab. From the formula tab it is 5 and from the outside tab
    // it is 7. Browse replaces the entry as one "Select Fractal Formula" step.
    ShowPage(TLayerToolForm::tpFormula);
    EXPECT_TRUE(tool.FormHeader.BrowseButton->Enabled());
    Dialogs.File = ShippedFormulas("Standard.ofm");
    Dialogs.Entry = "Julia";
    tool.BrowseClick(nullptr);
    Changed();
    EXPECT_EQ(5, Dialogs.AskedKind);
    EXPECT_EQ("Julia", Layer().GetFormula().GetEntryName());
    EXPECT_EQ("Select Fractal Formula", LastStep());
    // A cancelled browser changes nothing.
    Dialogs.Pick = false;
    const int steps = HistoryOf().GetCount();
    ShowPage(TLayerToolForm::tpOutside);
    tool.BrowseClick(nullptr);
    EXPECT_EQ(7, Dialogs.AskedKind);
    EXPECT_EQ(steps, HistoryOf().GetCount());
}

// Entries dragged from the browser: transformations onto the list, formulas and colorings onto
// a tab's title or Browse button. The reader stands in for the browser's.
TEST_F(LayerToolMappingTest, BrowserEntriesDroppedOnTheListAndTheTabsAreTaken) {
    OpenHost(0, "First");
    TLayerToolForm &tool = OpenTool();
    TObject dragged, other;
    TLayerDrop carried;
    // The reader recognises only the dragged object and returns the current contents of carried,
    // so the test can change what the drag holds between checks. The previous reader is put back
    // at the end.
    const TLayerDropReader saved = SetLayerDropReader([&](TObject *Source, TLayerDrop &Drop) {
        if (Source != &dragged)
            return false;
        Drop = carried;
        return true;
    });
    // These ask whether the list or the Browse button would accept a source, without dropping
    // anything.
    auto acceptedByList = [&](TObject *Source) {
        bool accept = false;
        tool.MapTransformListDragOver(tool.MapTransformList, Source, 4, 4, dsDragMove, accept);
        return accept;
    };
    auto acceptedByBrowse = [&](TObject *Source) {
        bool accept = false;
        tool.BrowseButtonDragOver(nullptr, Source, 4, 4, dsDragMove, accept);
        return accept;
    };

    ShowPage(TLayerToolForm::tpMapping);
    // Two entries stand in their dragged order, added as one step.
    carried = {4, ShippedFormulas("Fractint.oxf"), {"ViewWindow", "SkewStretch"}};
    EXPECT_TRUE(acceptedByList(&dragged));
    EXPECT_FALSE(acceptedByList(&other));
    tool.MapTransformListDragDrop(tool.MapTransformList, &dragged, 4, 4);
    Changed();
    EXPECT_EQ((std::vector<std::string>{"ViewWindow", "SkewStretch"}), Transformations());
    EXPECT_EQ("Add Transformations", LastStep());
    // One entry is added as the Add button adds it, at the active row.
    carried.Entries = {"Inverse"};
    tool.MapTransformListDragDrop(tool.MapTransformList, &dragged, 4, 4);
    Changed();
    EXPECT_EQ((std::vector<std::string>{"Inverse", "ViewWindow", "SkewStretch"}), Transformations());
    EXPECT_EQ("Add Transformation", LastStep());
    // Formulas are no transformations.
    carried = {5, ShippedFormulas("Standard.ofm"), {"Julia"}};
    EXPECT_FALSE(acceptedByList(&dragged));

    ShowPage(TLayerToolForm::tpFormula);
    EXPECT_TRUE(acceptedByBrowse(&dragged));
    tool.BrowseButtonDragDrop(nullptr, &dragged, 4, 4);
    Changed();
    EXPECT_EQ("Julia", Layer().GetFormula().GetEntryName());
    EXPECT_EQ("Select Fractal Formula", LastStep());
    carried = {4, ShippedFormulas("Fractint.oxf"), {"Inverse"}};
    EXPECT_FALSE(acceptedByBrowse(&dragged));

    // Colorings: a general one fits either side, a side's own only that side.
    ShowPage(TLayerToolForm::tpOutside);
    const struct {
        int Kind;
        bool Accepted;
    } colorings[] = {{6, true}, {7, true}, {8, false}, {5, false}};
    for (const auto &c : colorings) {
        carried = {c.Kind, ShippedFormulas("Fractint.ocl"), {"Any"}};
        EXPECT_EQ(c.Accepted, acceptedByBrowse(&dragged)) << c.Kind;
    }
    // Nothing dragged carries nothing.
    carried = {6, ShippedFormulas("Fractint.ocl"), {}};
    EXPECT_FALSE(acceptedByBrowse(&dragged));
    SetLayerDropReader(saved);
}

TEST_F(LayerToolMappingTest, PredefinedItemsComeFromTheMenusAndDefineOpensTheirDialog) {
    OpenHost(0, "First");
    TLayerToolForm &tool = OpenTool();
    ShowPage(TLayerToolForm::tpMapping);
    const std::string oxf = ShippedFormulas("Fractint.oxf");
    // The predefined transformation file holds two items. Wide sets p_xmag to 2 and p_skew to 15
    // on SkewStretch, and Turned sets p_radius to 3 on Inverse.
    WriteText(PredefinedFileName(TPredefinedKind::Transformations),
              "Wide {\r\ntransform:\r\n  caption=\"Wide & flat\" filename=\"" + oxf +
                  "\" entry=\"SkewStretch\" p_xmag=2 p_skew=15\r\n}\r\n\r\n"
                  "Turned {\r\ntransform:\r\n  caption=\"Turned\" filename=\"" +
                  oxf + "\" entry=\"Inverse\" p_radius=3\r\n}\r\n");
    // The popup handler builds the menu from the predefined file, and the two items land at
    // indices 2 and 3 of six entries. The & in a caption is doubled so the menu shows it instead
    // of treating it as an accelerator. The undo caption keeps the single &.
    tool.MapAddMenuPopup(tool.MapAddMenu);
    TMenuItem &menu = tool.MapAddMenu->Items();
    ASSERT_EQ(6, menu.Count());
    EXPECT_EQ("Add Wide && flat", menu[2]->Caption());
    EXPECT_EQ("Add Turned", menu[3]->Caption());
    menu[2]->Click();
    Changed();
    ASSERT_EQ((std::vector<std::string>{"Wide & flat"}), Transformations());
    TTransform &added = Layer().GetMapping().GetTransformations().GetItem(0);
    EXPECT_EQ("SkewStretch", added.GetEntryName());
    // The item's stored values reach the new transformation's first two parameters, and nothing is
    // reported as a load warning.
    EXPECT_EQ("2", static_cast<TFloatParam *>(added.GetParams().GetItem(0))->Value.GetText());
    EXPECT_EQ("15", static_cast<TFloatParam *>(added.GetParams().GetItem(1))->Value.GetText());
    EXPECT_EQ("Add Wide & flat", LastStep());
    EXPECT_EQ(0, Dialogs.Warnings);
    // The list menu's Add submenu lists the same items.
    tool.MapMenuPopup(tool.MapMenu);
    ASSERT_EQ(6, tool.MapAddSubmenu->Count());
    (*tool.MapAddSubmenu)[3]->Click();
    Changed();
    EXPECT_EQ((std::vector<std::string>{"Turned", "Wide & flat"}), Transformations());
    EXPECT_EQ("Add Turned", LastStep());

    // A fractal formula item replaces the formula, with its settings.
    ShowPage(TLayerToolForm::tpFormula);
    // A predefined formula item carries its own maximum iterations. Choosing it sets the entry and
    // 321 together in one step captioned "Select Deep Julia", and the input shows 321.
    WriteText(PredefinedFileName(TPredefinedKind::FractalFormulas),
              "Deep {\r\nformula:\r\n  caption=\"Deep Julia\" maxiter=321 filename=\"" +
                  ShippedFormulas("Standard.ofm") + "\" entry=\"Julia\"\r\n}\r\n");
    tool.BrowseMenuPopup(tool.FormBrowseMenu);
    TMenuItem &browse = tool.FormBrowseMenu->Items();
    ASSERT_EQ(5, browse.Count());
    EXPECT_EQ("Select Deep Julia", browse[2]->Caption());
    browse[2]->Click();
    Changed();
    EXPECT_EQ("Julia", Layer().GetFormula().GetEntryName());
    EXPECT_EQ(321, Layer().GetFormula().GetMaxIter());
    EXPECT_EQ("Select Deep Julia", LastStep());
    EXPECT_EQ("321", tool.FormMaxIterInput->Text());

    // Define opens the dialog of the menu's kind; transformations are edited as selecting ones.
    tool.MapAddMenu->Items()[tool.MapAddMenu->Items().Count() - 1]->Click();
    browse[browse.Count() - 1]->Click();
    tool.BrowseMenuPopup(tool.OutBrowseMenu);
    tool.OutBrowseMenu->Items()[3]->Click();
    EXPECT_EQ(
        (std::vector<TPredefinedKind>{TPredefinedKind::Transformations, TPredefinedKind::FractalFormulas,
                                      TPredefinedKind::OutsideColorings}),
        Defined);
}

TEST_F(LayerToolMappingTest, TheDefineDialogWritesItsItemsOnOkOnly) {
    OpenHost(0, "First");
    const std::string file = PredefinedFileName(TPredefinedKind::FractalFormulas);
    const std::string original =
        "A {\r\nformula:\r\n  caption=\"A\"\r\n}\r\n\r\nB {\r\nformula:\r\n  caption=\"B\"\r\n}\r\n";
    WriteText(file, original);
    {
        // The form loads both items from the file and selects the first, so Move Up is disabled
        // and Move Down enabled.
        TPredefinedForm form(nullptr);
        form.SetKind(TPredefinedKind::FractalFormulas);
        EXPECT_EQ("Edit Predefined Fractal Formulas", form.Caption());
        ASSERT_EQ(2, form.ItemList->Items().Count());
        EXPECT_EQ(0, form.ItemList->ItemIndex());
        EXPECT_FALSE(form.MoveUpButton->Enabled());
        EXPECT_TRUE(form.MoveDownButton->Enabled());
        // Two deletions empty the list, after which Delete and Rename are disabled. The form then
        // goes out of scope without OK.
        form.DeleteButtonClick(nullptr);
        form.DeleteButtonClick(nullptr);
        EXPECT_EQ(0, form.ItemList->Items().Count());
        EXPECT_FALSE(form.DeleteButton->Enabled());
        EXPECT_FALSE(form.RenameButton->Enabled());
        EXPECT_EQ(mrCancel, form.CancelButton->ModalResult());
    }
    // Leaving without OK must leave the file byte for byte as it was written.
    EXPECT_EQ(original, ReadText(file));

    // Add Current takes the layer's formula twice, the second under a numbered name; moved to the
    // top and written by OK.
    {
        TPredefinedForm form(nullptr);
        form.SetKind(TPredefinedKind::FractalFormulas);
        // Each Add takes the layer's current formula and appends it at the end, selected, so the
        // second one ends up at index 3.
        form.AddButtonClick(nullptr);
        form.AddButtonClick(nullptr);
        const std::string caption = Layer().GetFormula().GetCaption();
        ASSERT_EQ(4, form.ItemList->Items().Count());
        EXPECT_EQ(caption, form.ItemList->Items().Strings(3));
        EXPECT_EQ(3, form.ItemList->ItemIndex());
        form.MoveEntry(3, 0);
        EXPECT_EQ(0, form.ItemList->ItemIndex());
        EXPECT_EQ(caption, form.ItemList->Items().Strings(0));
        // Moving the item to the top changes only the form, and the file is untouched until OK.
        EXPECT_EQ(original, ReadText(file));
        form.OkButtonClick(nullptr);
        EXPECT_EQ(mrOk, form.ModalResult());
        const std::string name = TitleToName(caption);
        const std::string saved = ReadText(file);
        // The second copy gets the plain name plus "1" and, having been moved, is written first. A
        // and B follow, and the copy with the plain name is written last.
        EXPECT_EQ(0u, saved.find(name + "1 {\r\nformula:\r\n  caption=\"" + caption + "\"")) << saved;
        EXPECT_NE(std::string::npos,
                  saved.find("\r\n}\r\n\r\nA {\r\nformula:\r\n  caption=\"A\"\r\n}\r\n\r\nB {"));
        EXPECT_NE(std::string::npos, saved.find("\r\n\r\n" + name + " {\r\nformula:\r\n")) << saved;
    }
}

} // namespace
