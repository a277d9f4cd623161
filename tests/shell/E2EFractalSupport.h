// What the end-to-end tests of the fractal window share: a small default fractal for the program
// to open at start-up, the picture the same document gives when it is calculated headless, and a
// wait for a status text, and a new fractal window made through the menu.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "E2EDriver.h"
#include "tests/documents/DocumentTestSupport.h"

#include "CompPersistent.h"
#include "FracInteractive.h"

namespace e2e {

// The shipped formula file, so that the program and the test read the same formula.
inline std::string ShippedFormulas() {
    return std::string(TEST_DATA_DIR) + "..\\resources\\formulas\\Standard.ofm";
}

// Writes Text as the file Name in the temporary folder; its path, or empty when it cannot be written.
inline std::string WriteTempFile(const std::string &Name, const std::string &Text) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string file = std::string(folder) + Name;
    FILE *out = std::fopen(file.c_str(), "wb");
    if (!out)
        return {};
    const bool written = std::fwrite(Text.data(), 1, Text.size(), out) == Text.size();
    std::fclose(out);
    return written ? file : std::string();
}

// A small default fractal: under emulation a 640 x 480 image takes long.
inline std::string WriteDefaultFile() {
    const std::string text =
        "Small {\r\nfractal:\r\n  title=\"Small Mandelbrot\"\r\n  width=120\r\n  height=90\r\n"
        "  layers=1\r\nlayer:\r\n  caption=\"Background\"\r\n  opacity=100\r\nmapping:\r\n  center=-0.5/0\r\n"
        "  magn=1\r\nformula:\r\n  filename=\"" +
        ShippedFormulas() + "\"\r\n  entry=\"Mandelbrot\"\r\n  maxiter=40\r\n}\r\n";
    return WriteTempFile("ov-e2e-default.opr", text);
}

// Every pixel of the display bitmap after the headless calculation of the same entry, as 0xRRGGBB.
struct THeadlessPicture {
    int Width = 0, Height = 0;
    bool Direct = false; // 32-bit pixels, copied as they are merged
    std::vector<std::uint32_t> Pixels;
};

// Prepare, when given, changes the document once it is read and before it is calculated.
inline THeadlessPicture RenderHeadless(const std::string &File, const std::string &Entry,
                                       const std::function<void(TInteractiveFractal &)> &Prepare = {}) {
    TDocumentConfiguration configuration("Alice");
    THistoryDataManager history("", 1 << 28);
    TCalculateManager manager(2);
    TInteractiveFractal document(&manager, &history);
    TParReader reader;
    reader.LoadFileEntry(File, Entry);
    document.BeginChange();
    document.ReadParameters(reader, TPersistentFractal::NormalReadFlags, TFractalProgressEvent());
    if (Prepare)
        Prepare(document);
    document.EndChange();
    WaitCalculated(document);
    THeadlessPicture picture;
    picture.Width = document.GetWidth();
    picture.Height = document.GetHeight();
    document.GetUpdateManager().RefreshRect(RECT{0, 0, picture.Width, picture.Height});
    TBaseBitmap &bitmap = document.GetBitmap();
    picture.Direct = bitmap.Mode() == TBaseBitmap::bmRGB32;
    if (!picture.Direct)
        return picture;
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x) {
            const std::uint8_t *p = bitmap.Bits() + y * bitmap.RowBytes() + 4 * x;
            picture.Pixels.push_back(std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
        }
    return picture;
}

// The pixels of Shown that differ from the headless picture (of the same size), and the first of
// them described in First.
inline int DifferingPixels(const TImage &Shown, const THeadlessPicture &Expected, std::string &First) {
    int different = 0;
    for (int y = 0; y < Shown.Height; ++y)
        for (int x = 0; x < Shown.Width; ++x)
            if (Shown.Pixel(x, y) != Expected.Pixels[y * Expected.Width + x] && different++ == 0) {
                char text[80];
                std::snprintf(text, sizeof(text), "(%d, %d): %06X shown, %06X headless", x, y,
                              Shown.Pixel(x, y), Expected.Pixels[y * Expected.Width + x]);
                First = text;
            }
    return different;
}

// Waits until the first status panel reads Text.
inline testing::AssertionResult WaitForStatus(HWND StatusBar, const std::string &Text,
                                              DWORD TimeoutMs = DefaultTimeoutMs) {
    if (WaitUntil(
            [&] {
                const std::vector<std::string> texts = StatusBarTexts(StatusBar);
                return !texts.empty() && texts[0] == Text;
            },
            TimeoutMs))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "status panels: " << testing::PrintToString(StatusBarTexts(StatusBar));
}

// A file in the temporary folder.
inline std::string TempPath(const std::string &Name) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + Name;
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::string &Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An unsigned little-endian number of Bytes bytes at At.
inline std::uint32_t ReadLittle(const std::vector<std::uint8_t> &Data, std::size_t At, int Bytes) {
    std::uint32_t value = 0;
    for (int i = Bytes - 1; i >= 0; --i)
        value = value << 8 | Data.at(At + i);
    return value;
}

// The windows of a program started on the default fractal, once its calculation has completed.
struct TDefaultFractalWindows {
    HWND Main = nullptr;
    HWND Window = nullptr;
    HWND StatusBar = nullptr;
};

inline testing::AssertionResult WaitForDefaultFractal(TProgramProcess &Program,
                                                      TDefaultFractalWindows &Windows) {
    if (!Program.Started())
        return testing::AssertionFailure() << "the program did not start";
    Windows.Main = Program.WaitForWindow("TMainForm", "", 60000);
    if (!Windows.Main)
        return testing::AssertionFailure() << "no main window";
    if (!WaitUntil(
            [&] { return (Windows.Window = FindDescendant(Windows.Main, "TFractalForm", "")) != nullptr; }))
        return testing::AssertionFailure() << "no fractal window";
    Windows.StatusBar = FindDescendant(Windows.Main, "TTaskStatusBar", "");
    if (!Windows.StatusBar)
        return testing::AssertionFailure() << "no status bar";
    const testing::AssertionResult completed = WaitForStatus(Windows.StatusBar, " Completed", 300000);
    if (!completed)
        return completed;
    if (!Program.WaitForIdle())
        return testing::AssertionFailure() << "the program did not come to rest";
    return testing::AssertionSuccess();
}

// File > New > Fractal of the active window's menu: the new fractal window, once its calculation
// has completed and the program has come to rest; nullptr when any of that fails.
inline HWND NewFractalWindow(TProgramProcess &Program, HWND Main, HWND StatusBar) {
    HWND client = FindDescendant(Main, "MDIClient", "");
    const std::optional<TMenuEntry> item = Program.FindMenuItem(Main, {"File", "New", "Fractal"});
    if (!client || !item.has_value())
        return nullptr;
    const std::vector<HWND> before = ChildWindows(client, "TFractalForm");
    if (!PostCommand(Main, item->Command))
        return nullptr;
    HWND added = nullptr;
    const bool made = WaitUntil([&] {
        for (HWND window : ChildWindows(client, "TFractalForm"))
            if (std::find(before.begin(), before.end(), window) == before.end())
                added = window;
        return added != nullptr;
    });
    if (!made || !WaitForStatus(StatusBar, " Completed", 300000) || !Program.WaitForIdle())
        return nullptr;
    return added;
}

} // namespace e2e
