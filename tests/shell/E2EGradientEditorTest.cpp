// The gradient editor as a user meets it: F4 in a fractal window opens the editor on the active
// layer's gradient; a command there (Invert) recolours the fractal window at once, to exactly the
// picture the same document gives headless with the gradient inverted before it is calculated, and
// the fractal window is still done when the user returns to it. One start shows all of it.
#include <windows.h>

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

} // namespace
