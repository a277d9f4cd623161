// Rendering to disk as a user meets it, in one start of the program: Ctrl+R in a fractal window
// opens the render dialog with the stored size kept to the fractal's aspect ratio and the
// destination in the Export folder; OK adds the job to the queue, whose tool window shows it
// running; the job finishes and leaves the queue, and the bitmap it wrote (read here by a small
// reader of the file format) holds the same pixels as the same job rendered headless in the test.
// Then job files are opened: a damaged one gives its message and changes nothing, a good one's
// job joins the queue and renders; and a parameter file dropped on the queue window opens the
// render dialog, whose export options show the quality slider's ticks.
#include <windows.h>

#include <commctrl.h>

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
#include "SysUtils.h"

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
// The job restored from a backup: small, it only shows that the restored job renders.
constexpr int RestoredWidth = 160, RestoredHeight = 120;

// The job the dialog makes of its stored values, of the given size.
void FillJob(TRenderJob &Job, const std::string &File, const std::string &Destination, int Width,
             int Height) {
    // The file holds just the one entry.
    const std::vector<std::uint8_t> text = ReadFileBytes(File);
    Job.Name = ChangeFileExt(ExtractFileName(Destination), "");
    Job.ParameterText.assign(text.begin(), text.end());
    Job.Destination = Destination;
    Job.Source = "test";
    Job.Format = 0;
    Job.RequestedWidth = Width;
    Job.RequestedHeight = Height;
    Job.KeepAspectRatio = true;
    Job.Portion = TRenderRect{0, 0, Width, Height};
    Job.AntiAliasing->Depth = 1;
    Job.AntiAliasing->Split3x3 = true;
    Job.AntiAliasing->Threshold = 0.1;
    Job.GenerateLog = false;
}

// That job rendered here without the program.
TBitmapPixels RenderJobHeadless(const std::string &File, const std::string &Folder, int Width = RenderWidth,
                                int Height = RenderHeight) {
    TDocumentConfiguration configuration("Alice");
    TCalculateManager manager(2);
    TRenderJob job(&manager, Folder);
    FillJob(job, File, Folder + "headless.bmp", Width, Height);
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

// A backup (.orj) of that job before it ever ran, written to Bundle; the job's own files are
// gone again.
bool WriteJobBackup(const std::string &File, const std::string &Folder, const std::string &Destination,
                    const std::string &Bundle) {
    TDocumentConfiguration configuration("Alice");
    TRenderJob job(nullptr, Folder);
    FillJob(job, File, Destination, RestoredWidth, RestoredHeight);
    job.SetId(0x0E2F);
    WriteRenderBundle(job, Bundle);
    job.DeleteFiles();
    return GetFileAttributesA(Bundle.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The number of jobs the queue window lists.
int QueueCount(HWND Tool) {
    HWND list = FindDescendant(Tool, "TEditListBox");
    return list ? int(SendMessageA(list, LB_GETCOUNT, 0, 0)) : -1;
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
    const TBitmapPixels expectedRestored =
        RenderJobHeadless(file, headlessFolder, RestoredWidth, RestoredHeight);
    ASSERT_EQ(RestoredWidth, expectedRestored.Width) << "the small headless job did not finish";
    // A backup of a job, and a damaged copy whose last file is cut short.
    const std::string restored = exportFolder + "Restored.bmp";
    const std::string backup = exportFolder + "Restored.orj";
    const std::string damaged = exportFolder + "Damaged.orj";
    DeleteFileA(restored.c_str());
    ASSERT_TRUE(WriteJobBackup(file, headlessFolder, restored, backup));
    std::vector<std::uint8_t> damagedBytes = ReadFileBytes(backup);
    damagedBytes.resize(damagedBytes.size() - 5);
    {
        std::ofstream out(damaged, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(damagedBytes.data()), std::streamsize(damagedBytes.size()));
    }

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

    // Opening a damaged job file (here by a drop on the main window, as from the shell): its
    // message, and the queue stays empty.
    ASSERT_TRUE(program.DropFiles(main, {damaged}));
    HWND box = program.WaitForWindow("TMessageForm", "");
    ASSERT_NE(nullptr, box) << "no message for the damaged job file";
    std::string message;
    for (const std::string &line : DialogTexts(box))
        message += line;
    EXPECT_NE(std::string::npos, message.find("Could not read backup job")) << message;
    ASSERT_TRUE(PressButton(box, "OK"));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box) || !IsVisibleWindow(box); }));
    EXPECT_EQ(0, QueueCount(tool));
    EXPECT_EQ(damagedBytes, ReadFileBytes(damaged)) << "the damaged file was changed";

    // The good one: the job joins the queue, runs, and writes its image; the backup stays.
    ASSERT_TRUE(program.DropFiles(main, {backup}));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return (QueueCount(tool) == 0 &&
                    GetFileAttributesA(restored.c_str()) != INVALID_FILE_ATTRIBUTES) ||
                   program.FindWindow("TMessageForm");
        },
        600000, 50))
        << QueueCount(tool);
    if (HWND error = program.FindWindow("TMessageForm"))
        FAIL() << testing::PrintToString(DialogTexts(error));
    EXPECT_TRUE(SamePixels(expectedRestored, ReadBitmapFile(restored)));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(backup.c_str()));

    // A parameter file dropped on the queue window opens the render dialog for the whole file.
    ASSERT_TRUE(program.DropFiles(tool, {file}));
    HWND fileDialog = program.WaitForWindow("TRenderForm", "Render Parameter File to Disk");
    ASSERT_NE(nullptr, fileDialog);
    ASSERT_TRUE(program.WaitForIdle());
    EXPECT_NE(nullptr, FindDescendant(fileDialog, "TEdit", file));
    // JPEG chosen with the keys, then its options: the quality slider with its ticks.
    HWND formats = FindDescendant(fileDialog, "TComboBox");
    ASSERT_TRUE(InputUntil(
        [&] {
            return PressKeys(fileDialog, {VK_MENU, 'F'});
        },
        [&] { return FocusedWindow(fileDialog) == formats; }));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(PressKeys(fileDialog, {VK_DOWN}));
    ASSERT_TRUE(WaitUntil([&] { return WindowText(formats) == "JPEG image (*.jpg)"; }))
        << WindowText(formats);
    ASSERT_TRUE(PressKeys(fileDialog, {VK_CONTROL, 'O'}));
    HWND options = program.WaitForWindow("TExportForm", "Export Options");
    ASSERT_NE(nullptr, options);
    ASSERT_TRUE(program.WaitForIdle());
    HWND slider = FindDescendant(options, "TTrackBarControl");
    ASSERT_NE(nullptr, slider);
    EXPECT_EQ(21, SendMessageA(slider, TBM_GETNUMTICS, 0, 0)) << "both ends and every fifth percent";
    EXPECT_EQ(1, SendMessageA(slider, TBM_GETRANGEMIN, 0, 0));
    EXPECT_EQ(100, SendMessageA(slider, TBM_GETRANGEMAX, 0, 0));
    EXPECT_TRUE(SaveScreenshot("export-options").has_value());
    ASSERT_TRUE(PressButton(options, "Cancel"));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(options) || !IsVisibleWindow(options); }));
    ASSERT_TRUE(PressButton(fileDialog, "Cancel"));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(fileDialog) || !IsVisibleWindow(fileDialog); }));
    EXPECT_EQ(0, QueueCount(tool));

    DWORD exitCode = 1;
    EXPECT_TRUE(program.Close(&exitCode));
    EXPECT_EQ(0u, exitCode);
    DeleteFileA(destination.c_str());
    DeleteFileA(restored.c_str());
    DeleteFileA(backup.c_str());
    DeleteFileA(damaged.c_str());
}

} // namespace
