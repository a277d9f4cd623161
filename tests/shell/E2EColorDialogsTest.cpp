// The gradient colour dialogs of the fractal window as a user meets them, in one start of the
// program: Ctrl+Q opens Adjust, where a typed red amount recolours the fractal at once, to exactly
// the picture of the same document with the adjusted gradient, without a new calculation; Enter
// keeps it as the Undo step "Adjust colors". Ctrl+4 opens Randomize, which shows its result at
// once; Cancel puts the adjusted picture back exactly, and OK leaves "Undo Randomize".
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "E2EDriver.h"
#include "FracGradient.h"
#include "FracLayer.h"
#include "tests/shell/E2EFractalSupport.h"

namespace {

using namespace e2e;

TImage Shown(HWND Window) {
    return CropImage(CaptureSettledScreen(), ClientScreenRect(Window));
}

// Whether Window shows exactly Expected; the first differing pixel in Difference otherwise.
bool ShowsPicture(HWND Window, const THeadlessPicture &Expected, std::string &Difference) {
    const TImage shown = Shown(Window);
    if (shown.Width != Expected.Width || shown.Height != Expected.Height) {
        Difference = "the sizes differ";
        return false;
    }
    return DifferingPixels(shown, Expected, Difference) == 0;
}

// The Undo item of the Edit menu reads Caption and is enabled; the Edit menu's captions otherwise.
testing::AssertionResult HasUndoItem(TProgramProcess &Program, HWND Main, const std::string &Caption) {
    const auto item = Program.FindMenuItem(Main, {"Edit", Caption});
    if (item.has_value() && item->Enabled)
        return testing::AssertionSuccess();
    std::string captions;
    for (const TMenuEntry &entry : Program.ReadMenuBar(Main))
        if (StripAccessMark(entry.Caption) == "Edit")
            for (const TMenuEntry &sub : entry.Items)
                captions += " \"" + sub.Caption + (sub.Enabled ? "\"" : "\" (greyed)");
    return testing::AssertionFailure() << "no enabled \"" << Caption << "\"; Edit holds" << captions;
}

// Moves the fractal window (an MDI child) to the right of the MDI client, clear of the dialogs,
// which open centred over the small fractal window; the fractal's display can then be read off
// the screen while a dialog is open.
bool MoveToTheRight(HWND Window) {
    const RECT start = WindowRect(Window);
    const int left = 540, top = 380;
    if (!SetWindowPos(Window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
        return false;
    return WaitUntil([&] { return WindowRect(Window).left != start.left; });
}

// Whether Dialog leaves Window uncovered.
testing::AssertionResult Uncovered(HWND Window, HWND Dialog) {
    const RECT window = WindowRect(Window), dialog = WindowRect(Dialog);
    RECT overlap;
    if (!IntersectRect(&overlap, &window, &dialog))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "the dialog (" << dialog.left << ", " << dialog.top << ", " << dialog.right << ", "
           << dialog.bottom << ") covers the window (" << window.left << ", " << window.top << ", "
           << window.right << ", " << window.bottom << ")";
}

struct TInputSearch {
    HWND Found = nullptr;
    RECT Rect = {};
};

BOOL CALLBACK NoteTopLeftInput(HWND Child, LPARAM Data) {
    auto &search = *reinterpret_cast<TInputSearch *>(Data);
    if (WindowClassName(Child) != "TAdvEdit" || !IsWindowVisible(Child) || !IsWindowEnabled(Child))
        return TRUE;
    const RECT rect = WindowRect(Child);
    if (!search.Found || rect.top < search.Rect.top ||
        (rect.top == search.Rect.top && rect.left < search.Rect.left)) {
        search.Found = Child;
        search.Rect = rect;
    }
    return TRUE;
}

// The enabled, visible input of a window highest on the screen, the leftmost of a row: in the
// Adjust dialog's colour balance page the red one (the inputs of the hidden pages say "0" too).
HWND TopLeftInput(HWND Root) {
    TInputSearch search;
    EnumChildWindows(Root, NoteTopLeftInput, reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

// Colour balance with Preserve luminosity of red +30: red +20, green and blue -10 each, a channel
// moving by Amount percent towards 255 (up) or towards 0 (down).
int Toward(int Channel, int Amount) {
    return Amount > 0 ? 255 - (100 - Amount) * (255 - Channel) / 100 : (Amount + 100) * Channel / 100;
}
std::uint32_t RedPlus30PreservingLuminosity(std::uint32_t Color) {
    const int red = Toward(Color & 0xFF, 20), green = Toward(Color >> 8 & 0xFF, -10),
              blue = Toward(Color >> 16 & 0xFF, -10);
    return static_cast<std::uint32_t>(red | green << 8 | blue << 16);
}

TEST(E2EColorDialogsTest, AdjustAndRandomizeWorkLiveAndLeaveOneUndoStep) {
    const std::string file = WriteDefaultFile();
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(WriteProgramInteger("General", "StartupAction", 3));
    ASSERT_TRUE(WriteProgramString("Fractal", "DefaultFile", file));
    ASSERT_TRUE(WriteProgramString("Fractal", "DefaultEntry", "Small"));
    ASSERT_TRUE(WriteProgramInteger("Forms\\GradientAdjustForm", "ActivePage", 0));
    ASSERT_TRUE(WriteProgramInteger("Forms\\GradientAdjustForm", "PreserveLum", 1));
    ASSERT_TRUE(WriteProgramInteger("Forms\\GradientAdjustForm", "SelectionOnly", 0));
    // The picture of the same document whose gradient colours were adjusted before the
    // calculation, each colour node by the formula above.
    const THeadlessPicture adjusted = RenderHeadless(file, "Small", [](TInteractiveFractal &Document) {
        TGradientColorItems &colors = Document.GetActiveLayer()->GetGradient().ColorItems();
        for (int i = 0; i < colors.GetCount(); ++i) {
            TGradientColorNode &node = *colors.GetColorNode(i);
            node.SetColor(RedPlus30PreservingLuminosity(node.GetColor()));
        }
    });
    if (!adjusted.Direct)
        GTEST_SKIP() << "the screen is not a true-colour screen; the picture is dithered";

    TProgramProcess program;
    TDefaultFractalWindows windows;
    ASSERT_TRUE(WaitForDefaultFractal(program, windows));
    HWND main = windows.Main;
    HWND display = FindDescendant(windows.Window, "TFractalDisplay", "");
    ASSERT_NE(nullptr, display);
    std::string difference;
    ASSERT_FALSE(ShowsPicture(display, adjusted, difference)) << "the fixture must change the picture";
    ASSERT_TRUE(MoveToTheRight(windows.Window));
    ASSERT_TRUE(program.WaitForIdle());

    // Adjust: red +30 shows at once, exactly as calculated with the adjusted gradient.
    HWND adjust = nullptr;
    ASSERT_TRUE(InputUntil(
        [&] {
            return PressKeys(main, {VK_CONTROL, 'Q'});
        },
        [&] { return (adjust = program.FindWindow("TGradientAdjustForm", "Adjust")) != nullptr; }));
    ASSERT_NE(nullptr, adjust);
    ASSERT_TRUE(program.WaitForIdle());
    ASSERT_TRUE(Uncovered(windows.Window, adjust));
    // The dialog opens on the colour balance page.
    HWND red = TopLeftInput(adjust);
    ASSERT_NE(nullptr, red);
    const bool typed = TypeOver(adjust, red, "30");
    if (!typed)
        SaveScreenshot("adjust-colors-typing");
    ASSERT_TRUE(typed) << "the input shows \"" << WindowText(red) << "\", the focus is on a "
                       << WindowClassName(FocusedWindow(adjust));
    EXPECT_TRUE(WaitUntil([&] { return ShowsPicture(display, adjusted, difference); })) << difference;
    EXPECT_TRUE(SaveScreenshot("adjust-colors").has_value());
    // Enter in the input takes the typed amount and presses OK.
    ASSERT_TRUE(PressKeys(adjust, {VK_RETURN}));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(adjust) || !IsVisibleWindow(adjust); }));
    ASSERT_TRUE(program.WaitForIdle());
    EXPECT_TRUE(HasUndoItem(program, main, "Undo Adjust colors"));
    EXPECT_TRUE(WaitForStatus(windows.StatusBar, " Completed"));
    EXPECT_TRUE(WaitUntil([&] { return ShowsPicture(display, adjusted, difference); }))
        << "the adjusted colours did not stay: " << difference;

    // Randomize: a new gradient at once; Cancel brings the adjusted picture back exactly.
    HWND randomize = nullptr;
    const auto randomizeShown = [&] {
        return (randomize = program.FindWindow("TRandomizeForm", "Randomize")) != nullptr;
    };
    ASSERT_TRUE(InputUntil([&] { return PressKeys(main, {VK_CONTROL, '4'}); }, randomizeShown));
    ASSERT_NE(nullptr, randomize);
    ASSERT_TRUE(program.WaitForIdle());
    ASSERT_TRUE(Uncovered(windows.Window, randomize));
    EXPECT_TRUE(WaitUntil([&] { return !ShowsPicture(display, adjusted, difference); }))
        << "the fractal did not show the random gradient";
    EXPECT_TRUE(SaveScreenshot("randomize").has_value());
    ASSERT_TRUE(PressButton(randomize, "Cancel"));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(randomize) || !IsVisibleWindow(randomize); }));
    ASSERT_TRUE(program.WaitForIdle());
    EXPECT_TRUE(WaitUntil([&] { return ShowsPicture(display, adjusted, difference); }))
        << "Cancel did not put the gradient back: " << difference;
    EXPECT_TRUE(HasUndoItem(program, main, "Undo Adjust colors"));

    ASSERT_TRUE(InputUntil([&] { return PressKeys(main, {VK_CONTROL, '4'}); }, randomizeShown));
    ASSERT_NE(nullptr, randomize);
    ASSERT_TRUE(program.WaitForIdle());
    ASSERT_TRUE(PressButton(randomize, "OK"));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(randomize) || !IsVisibleWindow(randomize); }));
    ASSERT_TRUE(program.WaitForIdle());
    EXPECT_TRUE(HasUndoItem(program, main, "Undo Randomize"));
    EXPECT_TRUE(WaitForStatus(windows.StatusBar, " Completed"));

    // The gradient editor (F4) on the layer's gradient opens the colour picker.
    HWND editor = nullptr;
    ASSERT_TRUE(InputUntil([&] { return PressKeys(main, {VK_F4}); },
                           [&] { return (editor = FindDescendant(main, "TGradientForm", "")) != nullptr; }));
    ASSERT_TRUE(program.WaitForIdle());
    // The keys go to the editor once one of its fields holds the focus.
    HWND field = TopLeftInput(editor);
    ASSERT_NE(nullptr, field);
    ASSERT_TRUE(InputUntil(
        [&] {
            return ClickAt(field, POINT{4, 4});
        },
        [&] { return FocusedWindow(field) == field; }));
    // Ctrl+Right selects the next point, so that a colour point is selected (a random gradient may
    // have none), and Ctrl+Enter is Select Color.
    ASSERT_TRUE(PressKeys(main, {VK_CONTROL, VK_RIGHT}));
    ASSERT_TRUE(program.WaitForIdle());
    ASSERT_TRUE(PressKeys(main, {VK_CONTROL, VK_RETURN}));
    HWND picker = program.WaitForWindow("TColorForm", "Select Color");
    ASSERT_NE(nullptr, picker) << "the focus is on a " << WindowClassName(FocusedWindow(main));
    ASSERT_TRUE(program.WaitForIdle());
    EXPECT_TRUE(SaveScreenshot("color-picker").has_value());
    ASSERT_TRUE(PressButton(picker, "Cancel"));
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(picker) || !IsVisibleWindow(picker); }));

    program.Terminate();
    EXPECT_TRUE(WriteProgramInteger("General", "StartupAction", 0));
    DeleteFileA(file.c_str());
}

} // namespace
