// Rendering to disk as a user meets it, in one start of the program: Ctrl+R in a fractal window
// opens the render dialog with the stored size kept to the fractal's aspect ratio and the
// destination in the Export folder; OK adds the job to the queue, whose tool window shows it
// running; the job finishes and leaves the queue, and the bitmap it wrote (read here by a small
// reader of the file format) holds the same pixels as the same job rendered headless in the test.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "E2EDriver.h"
#include "tests/shell/E2EFractalSupport.h"

#include "FracRender.h"
#include "GenUtils.h"

namespace {

using namespace e2e;

// The pixels of an uncompressed 24-bit bitmap file, top row first, as 0xRRGGBB.
struct TBitmapPixels {
    int Width = 0, Height = 0;
    std::vector<std::uint32_t> Pixels;
};

TBitmapPixels ReadBitmapFile(const std::string &Path) {
    TBitmapPixels picture;
    const std::vector<std::uint8_t> data = ReadFileBytes(Path);
    if (data.size() < 54 || data[0] != 'B' || data[1] != 'M' || ReadLittle(data, 28, 2) != 24 ||
        ReadLittle(data, 30, 4) != 0)
        return picture;
    const std::size_t bits = ReadLittle(data, 10, 4);
    const int width = static_cast<std::int32_t>(ReadLittle(data, 18, 4));
    const int height = static_cast<std::int32_t>(ReadLittle(data, 22, 4));
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    if (width <= 0 || height <= 0 || data.size() < bits + stride * height)
        return picture;
    picture.Width = width;
    picture.Height = height;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *p = data.data() + bits + stride * (height - 1 - y);
        for (int x = 0; x < width; ++x, p += 3)
            picture.Pixels.push_back(std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
    }
    return picture;
}

testing::AssertionResult SamePixels(const TBitmapPixels &Expected, const TBitmapPixels &Read) {
    if (Expected.Width != Read.Width || Expected.Height != Read.Height)
        return testing::AssertionFailure() << Read.Width << " x " << Read.Height << " read, "
                                           << Expected.Width << " x " << Expected.Height << " expected";
    int differing = 0;
    std::string first;
    for (std::size_t i = 0; i < Expected.Pixels.size(); ++i)
        if (Expected.Pixels[i] != Read.Pixels[i] && differing++ == 0) {
            char text[96];
            std::snprintf(text, sizeof(text), "(%d, %d): %06X read, %06X expected", int(i % Expected.Width),
                          int(i / Expected.Width), Read.Pixels[i], Expected.Pixels[i]);
            first = text;
        }
    if (differing == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << differing << " pixels differ, first " << first;
}

// Large enough for the queue window to be seen working on it under emulation.
constexpr int RenderWidth = 720, RenderHeight = 540;

// The job the dialog makes of its stored values, rendered here without the program.
TBitmapPixels RenderJobHeadless(const std::string &File, const std::string &Folder) {
    TDocumentConfiguration configuration("Alice");
    TCalculateManager manager(2);
    // The file holds just the one entry.
    const std::vector<std::uint8_t> text = ReadFileBytes(File);
    TRenderJob job(&manager, Folder);
    job.Name = "Small Mandelbrot";
    job.ParameterText.assign(text.begin(), text.end());
    job.Destination = Folder + "headless.bmp";
    job.Source = "test";
    job.Format = 0;
    job.RequestedWidth = RenderWidth;
    job.RequestedHeight = RenderHeight;
    job.KeepAspectRatio = true;
    job.Portion = TRenderRect{0, 0, RenderWidth, RenderHeight};
    job.AntiAliasing->Depth = 1;
    job.AntiAliasing->Split3x3 = true;
    job.AntiAliasing->Threshold = 0.1;
    job.GenerateLog = false;
    TEvent finished(true, false);
    struct TWatch {
        TEvent *Event;
        void Finished(TObject *) { Event->SetEvent(); }
    } watch{&finished};
    job.OnFinished = MakeNotifyEvent<&TWatch::Finished>(&watch);
    job.SetId(0x0E2E);
    job.Start();
    if (finished.WaitFor(15 * 60 * 1000) != TEvent::wrSignaled)
        return {};
    return ReadBitmapFile(job.Destination);
}

BOOL CALLBACK CollectStaticTexts(HWND Window, LPARAM Param) {
    if (WindowClassName(Window) == "TStaticText")
        reinterpret_cast<std::vector<HWND> *>(Param)->push_back(Window);
    return TRUE;
}

// The value texts of the queue window (status, elapsed, remaining, rate, source, destination).
std::vector<std::string> QueueValues(HWND Tool) {
    std::vector<std::string> texts;
    // Depth-first in Z order: the values were made in that order inside their panel.
    std::vector<HWND> statics;
    EnumChildWindows(Tool, CollectStaticTexts, reinterpret_cast<LPARAM>(&statics));
    for (HWND window : statics)
        texts.push_back(WindowText(window));
    return texts;
}

TEST(E2ERenderTest, RenderToDiskAddsAJobThatWritesTheHeadlessImage) {
    const std::string file = WriteDefaultFile();
    ASSERT_FALSE(file.empty());
    const std::string exportFolder = TempPath("ov-e2e-render\\");
    const std::string headlessFolder = TempPath("ov-e2e-render-headless\\");
    CreateDirectoryA(exportFolder.c_str(), nullptr);
    CreateDirectoryA(headlessFolder.c_str(), nullptr);
    const std::string destination = exportFolder + "Small Mandelbrot.bmp";
    DeleteFileA(destination.c_str());
    DeleteFileA((headlessFolder + "headless.bmp").c_str());

    ASSERT_TRUE(WriteProgramInteger("General", "StartupAction", 3));
    ASSERT_TRUE(WriteProgramString("Fractal", "DefaultFile", file));
    ASSERT_TRUE(WriteProgramString("Fractal", "DefaultEntry", "Small"));
    ASSERT_TRUE(WriteProgramString("Folder", "Export", exportFolder));
    ASSERT_TRUE(WriteProgramInteger("Render", "JobCount", 0));
    ASSERT_TRUE(WriteProgramInteger("Render", "LoadAttempts", 0));
    // The dialog's stored values: a small image kept to the fractal's 4:3, normal anti-aliasing,
    // a bitmap file.
    const std::string form = "Forms\\RenderForm";
    ASSERT_TRUE(WriteProgramInteger(form, "ImageWidth", RenderWidth));
    ASSERT_TRUE(WriteProgramInteger(form, "ImageHeight", 50));
    ASSERT_TRUE(WriteProgramInteger(form, "ImageUnits", 0));
    ASSERT_TRUE(WriteProgramInteger(form, "FileFormat", 0));
    ASSERT_TRUE(WriteProgramInteger(form, "AntiAliasing", 2));
    ASSERT_TRUE(WriteProgramInteger(form, "OriginalAspect", 1));
    ASSERT_TRUE(WriteProgramInteger(form, "PortionEnabled", 0));
    ASSERT_TRUE(WriteProgramInteger(form, "GenerateLog", 1));
    ASSERT_TRUE(WriteProgramInteger(form, "OpenFinished", 0));

    const TBitmapPixels expected = RenderJobHeadless(file, headlessFolder);
    ASSERT_EQ(RenderWidth, expected.Width) << "the headless job did not finish";
    ASSERT_EQ(RenderHeight, expected.Height);

    TProgramProcess program;
    TDefaultFractalWindows windows;
    ASSERT_TRUE(WaitForDefaultFractal(program, windows));
    HWND main = windows.Main;

    const auto renderItem = program.FindMenuItem(main, {"Fractal", "Render to Disk..."});
    ASSERT_TRUE(renderItem.has_value());
    EXPECT_TRUE(renderItem->Enabled);
    EXPECT_EQ("Ctrl+R", renderItem->ShortCut);

    // Ctrl+R: the dialog for the window's fractal, the height following the 4:3 aspect.
    ASSERT_TRUE(PressKeys(main, {VK_CONTROL, 'R'}));
    HWND dialog = program.WaitForWindow("TRenderForm", "Render 'Small Mandelbrot' to Disk");
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(program.WaitForIdle());
    HWND destinationInput = FindDescendant(dialog, "TEdit", destination);
    EXPECT_NE(nullptr, destinationInput) << "the destination in the Export folder";
    EXPECT_NE(nullptr, FindDescendant(dialog, "TEdit", "720"));
    EXPECT_NE(nullptr, FindDescendant(dialog, "TEdit", "540"));
    EXPECT_NE(nullptr, FindDescendant(dialog, "TStaticText", "1.1 MB")) << "720 x 540 x 3 bytes";
    EXPECT_TRUE(SaveScreenshot("render-dialog").has_value());

    ASSERT_TRUE(PressButton(dialog, "OK"));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }));

    // The queue window shows the job while it runs, then the job leaves the queue.
    HWND tool = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (tool = FindDescendant(main, "TRenderToolForm", "")) != nullptr; }));
    std::vector<std::string> seen;
    bool screenshot = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::string> values = QueueValues(tool);
            if (values.size() == 6 && !values[0].empty()) {
                if (seen.empty() || seen.back() != values[0])
                    seen.push_back(values[0]);
                if (!screenshot && values[0].rfind("Calculating", 0) == 0) {
                    EXPECT_FALSE(values[4].empty()) << "the source: the window's caption";
                    EXPECT_EQ(destination, values[5]);
                    screenshot = SaveScreenshot("render-queue").has_value();
                }
            }
            return GetFileAttributesA(destination.c_str()) != INVALID_FILE_ATTRIBUTES && values.size() == 6 &&
                   values[0].empty();
        },
        600000, 50))
        << testing::PrintToString(seen);
    ASSERT_FALSE(seen.empty()) << "the queue window never showed the job";
    EXPECT_TRUE(seen.front().rfind("Loading", 0) == 0 || seen.front().rfind("Calculating", 0) == 0)
        << seen.front();
    EXPECT_TRUE(screenshot) << testing::PrintToString(seen);

    const TBitmapPixels written = ReadBitmapFile(destination);
    EXPECT_TRUE(SamePixels(expected, written));

    DWORD exitCode = 1;
    EXPECT_TRUE(program.Close(&exitCode));
    EXPECT_EQ(0u, exitCode);
    DeleteFileA(destination.c_str());
}

} // namespace
