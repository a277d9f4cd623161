// The gradient editor as a user meets it: F4 in a fractal window opens the editor on the active
// layer's gradient; a command there (Invert) recolours the fractal window at once, to exactly the
// picture the same document gives headless with the gradient inverted before it is calculated, and
// the fractal window is still done when the user returns to it. A second start shows the editor
// following the layer chosen in the Fractal Properties list (a mask layer greys its colour curves)
// and its bars rolling out, with the colour box whole at the window's first size.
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

// The pixels of a window's client area that differ from Expected, and the first of them.
int DifferentPixels(HWND Window, const THeadlessPicture &Expected, std::string &First) {
    const TImage shown = CropImage(CaptureSettledScreen(), ClientScreenRect(Window));
    if (shown.Width != Expected.Width || shown.Height != Expected.Height) {
        First = "the sizes differ";
        return -1;
    }
    int different = 0;
    for (int y = 0; y < shown.Height; ++y)
        for (int x = 0; x < shown.Width; ++x)
            if (shown.Pixel(x, y) != Expected.Pixels[y * Expected.Width + x] && different++ == 0) {
                char text[80];
                std::snprintf(text, sizeof(text), "(%d, %d): %06X shown, %06X headless", x, y,
                              shown.Pixel(x, y), Expected.Pixels[y * Expected.Width + x]);
                First = text;
            }
    return different;
}

// How many pixels of a window's client area show Colour, and the rightmost column of them (-1
// without any).
struct TColourPixels {
    int Count = 0;
    int Right = -1;
};
TColourPixels ColourPixels(HWND Window, std::uint32_t Colour) {
    const TImage shown = CropImage(CaptureSettledScreen(), ClientScreenRect(Window));
    TColourPixels found;
    for (int y = 0; y < shown.Height; ++y)
        for (int x = 0; x < shown.Width; ++x)
            if (shown.Pixel(x, y) == Colour) {
                ++found.Count;
                found.Right = std::max(found.Right, x);
            }
    return found;
}

// Two layers with a gradient of one colour point each: "Mask" on top, a mask layer whose gradient
// is yellow at half opacity, and "Background", magenta and opaque, the active one.
std::string WriteTwoLayerFile() {
    const std::string location = "mapping:\r\n  center=-0.5/0\r\n  magn=1\r\nformula:\r\n  filename=\"" +
                                 ShippedFormulas() + "\"\r\n  entry=\"Mandelbrot\"\r\n  maxiter=40\r\n";
    const auto gradient = [](int Color, int Opacity) {
        return "gradient:\r\n  smooth=no index=100 color=" + std::to_string(Color) +
               "\r\nopacity:\r\n  smooth=no index=100 opacity=" + std::to_string(Opacity) + "\r\n";
    };
    const std::string text = "Layers {\r\nfractal:\r\n  title=\"Two Layers\"\r\n  width=120\r\n"
                             "  height=90\r\n  layers=2\r\n  active=1\r\nlayer:\r\n  caption=\"Mask\"\r\n"
                             "  opacity=100\r\n  mask=yes\r\n" +
                             location + gradient(0x00FFFF, 128) +
                             "layer:\r\n  caption=\"Background\"\r\n  opacity=100\r\n" + location +
                             gradient(0xFF00FF, 255) + "}\r\n";
    return WriteTempFile("ov-e2e-gradient-layers.opr", text);
}

TEST(E2EGradientEditorTest, EditingTheLayerGradientRecoloursTheFractalWindow) {
    const std::string file = WriteDefaultFile();
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(WriteProgramInteger("General", "StartupAction", 3));
    ASSERT_TRUE(WriteProgramString("Fractal", "DefaultFile", file));
    ASSERT_TRUE(WriteProgramString("Fractal", "DefaultEntry", "Small"));
    // The inverted gradient's picture: the active part of the layer's gradient inverted before the
    // calculation, as the editor's Invert does it afterwards.
    const THeadlessPicture inverted = RenderHeadless(file, "Small", [](TInteractiveFractal &Document) {
        TGradient &gradient = Document.GetActiveLayer()->GetGradient();
        if (gradient.ColorItems().Active())
            gradient.ColorItems().Invert();
        else
            gradient.OpacityItems().Invert();
    });
    if (!inverted.Direct)
        GTEST_SKIP() << "the screen is not a true-colour screen; the picture is dithered";

    TProgramProcess program;
    ASSERT_TRUE(program.Started());
    HWND main = program.WaitForWindow("TMainForm", "");
    ASSERT_NE(nullptr, main);
    HWND fractal = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (fractal = FindDescendant(main, "TFractalForm", "")) != nullptr; }));
    HWND statusBar = FindDescendant(main, "TTaskStatusBar", "");
    ASSERT_NE(nullptr, statusBar);
    ASSERT_TRUE(WaitForStatus(statusBar, " Completed", 300000));
    ASSERT_TRUE(program.WaitForIdle());
    HWND display = FindDescendant(fractal, "TFractalDisplay", "");
    ASSERT_NE(nullptr, display);
    std::string first;
    ASSERT_NE(0, DifferentPixels(display, inverted, first)) << "the fixture must change the picture";

    // F4 opens the editor on the layer's gradient, captioned with the fractal and the layer.
    HWND editor = nullptr;
    ASSERT_TRUE(InputUntil([&] { return PressKeys(main, {VK_F4}); },
                           [&] { return (editor = FindDescendant(main, "TGradientForm", "")) != nullptr; }));
    EXPECT_TRUE(WaitUntil([&] { return WindowText(editor) == "Gradient - Small Mandelbrot, Background"; }))
        << WindowText(editor);
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<std::string> texts = StatusBarTexts(statusBar);
        return !texts.empty() && texts[0].find("control point(s)") != std::string::npos;
    })) << testing::PrintToString(StatusBarTexts(statusBar));
    ASSERT_TRUE(program.WaitForIdle());
    EXPECT_TRUE(SaveScreenshot("gradient-editor").has_value());

    // Gradient > Invert: the fractal window shows the inverted gradient's picture.
    const std::optional<TMenuEntry> invert = program.FindMenuItem(main, {"Gradient", "Invert"});
    ASSERT_TRUE(invert.has_value());
    ASSERT_TRUE(invert->Enabled);
    ASSERT_TRUE(PostCommand(main, invert->Command));
    ASSERT_TRUE(program.WaitForIdle());
    // The Undo item names the step.
    const std::optional<TMenuEntry> undo = program.FindMenuItem(main, {"Edit", "Undo Invert"});
    EXPECT_TRUE(undo.has_value());

    // Back in the fractal window (Gradient > Fractal) it has not calculated again.
    const std::optional<TMenuEntry> back = program.FindMenuItem(main, {"Gradient", "Fractal"});
    ASSERT_TRUE(back.has_value());
    ASSERT_TRUE(PostCommand(main, back->Command));
    EXPECT_TRUE(WaitForStatus(statusBar, " Completed"));
    EXPECT_EQ(0, DifferentPixels(display, inverted, first)) << first;

    // The layer gradient belongs to the fractal: nothing asks to save it when the program closes,
    // and the changed fractal asks (answered No).
    ASSERT_TRUE(PostMessageA(main, WM_CLOSE, 0, 0));
    std::vector<std::string> asked;
    // The program's questions are its own message forms.
    while (HWND question = program.WaitForWindow("TMessageForm", "", 20000)) {
        const std::vector<std::string> texts = DialogTexts(question);
        asked.push_back(texts.empty() ? std::string() : texts.back());
        PressButton(question, "No");
        WaitUntil([&] { return !IsWindow(question) || !IsVisibleWindow(question); }, 20000);
        if (asked.size() > 3)
            break;
    }
    for (const std::string &text : asked)
        EXPECT_EQ(text.find("Gradient - "), std::string::npos) << text;
    EXPECT_TRUE(program.WaitForExit().has_value()) << testing::PrintToString(asked);
    EXPECT_TRUE(WriteProgramInteger("General", "StartupAction", 0));
    DeleteFileA(file.c_str());
}

TEST(E2EGradientEditorTest, TheEditorFollowsTheChosenLayerAndRollsOutItsBars) {
    const std::string file = WriteTwoLayerFile();
    ASSERT_FALSE(file.empty());
    // The editor's bars and window as a first start has them: no stored settings or history.
    DeleteRegistryTree(ProgramRegistryKey() + "\\Gradient");
    DeleteRegistryTree(ProgramRegistryKey() + "\\FileHistory");
    ASSERT_TRUE(WriteProgramInteger("General", "StartupAction", 3));
    ASSERT_TRUE(WriteProgramString("Fractal", "DefaultFile", file));
    ASSERT_TRUE(WriteProgramString("Fractal", "DefaultEntry", "Layers"));
    ASSERT_TRUE(WriteProgramInteger("Forms\\TFractalToolForm", "ActivePage", 0));
    constexpr std::uint32_t magenta = 0xFF00FF, yellow = 0xFFFF00, grey = 0x808080;
    if (!RenderHeadless(file, "Layers").Direct)
        GTEST_SKIP() << "the screen is not a true-colour screen; colours are dithered";

    TProgramProcess program;
    ASSERT_TRUE(program.Started());
    HWND main = program.WaitForWindow("TMainForm", "");
    ASSERT_NE(nullptr, main);
    ASSERT_TRUE(WaitUntil([&] { return FindDescendant(main, "TFractalForm", "") != nullptr; }));
    HWND statusBar = FindDescendant(main, "TTaskStatusBar", "");
    ASSERT_NE(nullptr, statusBar);
    ASSERT_TRUE(WaitForStatus(statusBar, " Completed", 300000));
    ASSERT_TRUE(program.WaitForIdle());

    HWND editor = nullptr;
    ASSERT_TRUE(InputUntil([&] { return PressKeys(main, {VK_F4}); },
                           [&] { return (editor = FindDescendant(main, "TGradientForm", "")) != nullptr; }));
    ASSERT_TRUE(WaitUntil([&] { return WindowText(editor) == "Gradient - Two Layers, Background"; }))
        << WindowText(editor);
    ASSERT_TRUE(program.WaitForIdle());
    HWND rgbBar = FindDescendant(editor, "TAdvBar", "RGB Color");
    HWND opacityBar = FindDescendant(editor, "TAdvBar", "Opacity");
    HWND controlBar = FindDescendant(editor, "TAdvBar", "Controls");
    ASSERT_NE(nullptr, rgbBar);
    ASSERT_NE(nullptr, opacityBar);
    ASSERT_NE(nullptr, controlBar);
    const auto height = [](HWND Window) {
        const RECT area = ClientScreenRect(Window);
        return static_cast<int>(area.bottom - area.top);
    };
    // A first window: the RGB curves and the inputs shown, the opacity curve rolled up.
    const int rolledHeight = height(opacityBar);
    EXPECT_LT(rolledHeight, 16);
    EXPECT_GT(height(rgbBar), 90);
    EXPECT_GT(ColourPixels(rgbBar, magenta).Count, 3000) << "the background layer's curves";
    // The colour box shows the selected (magenta) point whole, clear of the bar's right edge.
    const TColourPixels box = ColourPixels(controlBar, magenta);
    const RECT controlArea = ClientScreenRect(controlBar);
    EXPECT_GT(box.Count, 2500);
    EXPECT_LT(box.Right, controlArea.right - controlArea.left - 4) << "the colour box is cut off";

    // Choosing the mask layer in the Fractal Properties list: the editor shows its gradient, the
    // colour curves empty (a mask has only opacity) and the opacity part active.
    HWND tool = FindDescendant(main, "TFractalToolForm", "");
    ASSERT_NE(nullptr, tool);
    HWND list = FindDescendant(tool, "TEditListBox", "");
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(2, ListBoxCount(list));
    // A row is chosen with the right button, which makes its layer the active one before the
    // list's menu opens; Escape closes the menu. (A left click selects the row in the list
    // without making its layer active under Wine.)
    const auto chooseRow = [&](const std::string &Caption) -> testing::AssertionResult {
        int row = 0;
        while (row < ListBoxCount(list) && ListBoxRow(list, row) != Caption)
            ++row;
        const int rowHeight = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
        const int top = static_cast<int>(SendMessageA(list, LB_GETTOPINDEX, 0, 0));
        const RECT area = ClientScreenRect(list);
        const POINT onRow = {(area.right - area.left) * 3 / 4, rowHeight * (row - top) + rowHeight / 2};
        const std::string wanted = "Gradient - Two Layers, " + Caption;
        testing::AssertionResult chosen = InputUntil([&] { return ClickAt(list, onRow, true); },
                                                     [&] { return WindowText(editor) == wanted; });
        if (!chosen)
            return chosen << " (the editor shows \"" << WindowText(editor) << "\")";
        const auto menuShown = [&] { return program.FindWindow("#32768") != nullptr; };
        if (WaitUntil(menuShown, 20000) &&
            !InputUntil([&] { return PressKeys(main, {VK_ESCAPE}); }, [&] { return !menuShown(); }))
            return testing::AssertionFailure() << "the list's menu stays open";
        return testing::AssertionSuccess();
    };
    ASSERT_TRUE(ScrollIntoView(list));
    ASSERT_TRUE(chooseRow("Mask"));
    ASSERT_TRUE(program.WaitForIdle());
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<std::string> texts = StatusBarTexts(statusBar);
        return texts.size() > 2 && texts[2] == " Opacity";
    })) << testing::PrintToString(StatusBarTexts(statusBar));
    EXPECT_EQ(0, ColourPixels(rgbBar, yellow).Count) << "the colour curves of a mask show its colours";
    EXPECT_EQ(0, ColourPixels(rgbBar, magenta).Count) << "the editor still shows the background layer";

    // The opacity bar's grip rolls it out: the window grows by the bar's share, and the mask's
    // opacity shows as grey (128).
    const int editorHeight = height(editor);
    ASSERT_TRUE(InputUntil(
        [&] {
            return ClickAt(opacityBar, POINT{8, rolledHeight / 2});
        },
        [&] { return height(opacityBar) > 30; }));
    ASSERT_TRUE(program.WaitForIdle());
    EXPECT_GT(height(editor), editorHeight + 20);
    EXPECT_GT(ColourPixels(opacityBar, grey).Count, 2000) << "the mask's opacity in grey";

    // Back to the background layer: its colours in the RGB curves and over the opacity curve.
    ASSERT_TRUE(chooseRow("Background"));
    ASSERT_TRUE(program.WaitForIdle());
    EXPECT_GT(ColourPixels(rgbBar, magenta).Count, 3000);
    EXPECT_GT(ColourPixels(opacityBar, magenta).Count, 2000);
    EXPECT_TRUE(SaveScreenshot("gradient-editor").has_value());

    // The shown opacity bar is what the next window starts with.
    ASSERT_TRUE(PostMessageA(main, WM_CLOSE, 0, 0));
    for (int asked = 0; asked < 4; ++asked) {
        HWND question = program.WaitForWindow("TMessageForm", "", 20000);
        if (!question)
            break;
        PressButton(question, "No");
        WaitUntil([&] { return !IsWindow(question) || !IsVisibleWindow(question); }, 20000);
    }
    EXPECT_TRUE(program.WaitForExit().has_value());
    EXPECT_EQ(std::optional<DWORD>(1), ReadProgramInteger("Gradient", "OpacityBar"));
    EXPECT_EQ(std::optional<DWORD>(1), ReadProgramInteger("Gradient", "RGBColorBar"));
    EXPECT_EQ(std::optional<DWORD>(0), ReadProgramInteger("Gradient", "HSLColorBar"));

    DeleteRegistryTree(ProgramRegistryKey() + "\\Gradient");
    EXPECT_TRUE(WriteProgramInteger("General", "StartupAction", 0));
    DeleteFileA(file.c_str());
}

} // namespace
