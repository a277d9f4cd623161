// A colour-matched wallpaper: shades of the workspace colour at full value, from black to the
// tint itself. Expected values are worked by hand from the integer HSV definition (value = the
// largest channel, the others scaled with it, truncated) and round(tint x grey / 255).
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "FormMain.h"
#include "Graphics.h"

namespace {

TEST(WallpaperTint, WorkspaceColourAtFullValue) {
    struct TCase {
        std::uint32_t Workspace; // 0x00BBGGRR
        std::uint32_t Tint;
    };
    const TCase cases[] = {
        {0x808080, 0xFFFFFF}, // grey has no hue: white
        {0x000080, 0x0000FF}, // dark red: red
        {0x004020, 0x00FF80}, // red 32, green 64: hue 90, red = 255 - (30 x 255 / 60, cut to 127)
        {0x000000, 0xFFFFFF}, // black: no hue and no saturation
        {0x402000, 0xFF8000}, // green 32, blue 64: hue 210, green = 255 - 127
    };
    for (const TCase &c : cases)
        EXPECT_EQ(WallpaperTint(c.Workspace), c.Tint) << std::hex << c.Workspace;
}

TEST(WallpaperTint, PixelsBecomeShadesOfTheTint) {
    // Pixels blue, green, red: white, black, (200, 150, 100) with grey 150, (1, 1, 2) with grey 1.
    std::vector<std::uint8_t> pixels = {255, 255, 255, 0, 0, 0, 200, 150, 100, 1, 1, 2};
    const std::uint32_t tint = 0x00FF7F; // red 127, green 255, blue 0
    TintWallpaperPixels(pixels.data(), 4, tint);
    const std::vector<std::uint8_t> expected = {
        0, 255, 127, // white takes the full tint
        0, 0,   0,   // black stays black
        0, 150, 75,  // 127 x 150 / 255 = 74.7
        0, 1,   0,   // 127 / 255 = 0.498
    };
    EXPECT_EQ(pixels, expected);
}

TEST(WallpaperTint, LoadingWithColourMatchTintsTheFileAndWithoutLeavesIt) {
    // A 2 x 1 24-bit bottom-up bitmap: a white pixel and one of blue 200, green 150, red 100
    // (grey 150), padded to four bytes.
    const std::vector<std::uint8_t> file = {
        'B', 'M', 62,  0,   0,   0,   0, 0, 0, 0, 54, 0, 0, 0,                    // file header
        40,  0,   0,   0,   2,   0,   0, 0, 1, 0, 0,  0, 1, 0, 24, 0, 0, 0, 0, 0, // info header
        8,   0,   0,   0,   0,   0,   0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0,
        255, 255, 255, 200, 150, 100, 0, 0, // the row
    };
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string name =
        std::string(folder) + "ov_tint_" + std::to_string(GetCurrentProcessId()) + ".bmp";
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), file.size());

    const std::uint32_t tint = WallpaperTint(GetSysColor(COLOR_APPWORKSPACE));
    auto pixel = [](TBitmap &Bitmap, int X) {
        const auto *row = static_cast<const std::uint8_t *>(Bitmap.ScanLine(0)) + 3 * X;
        return std::uint32_t(row[2]) | std::uint32_t(row[1]) << 8 | std::uint32_t(row[0]) << 16;
    };
    std::unique_ptr<TBitmap> matched = LoadWallpaperBitmap(name, true);
    ASSERT_NE(matched, nullptr);
    ASSERT_EQ(matched->PixelFormat(), pf24bit);
    EXPECT_EQ(pixel(*matched, 0), tint);
    std::uint32_t shade = 0;
    for (int shift : {0, 8, 16})
        shade |= std::uint32_t(std::lround(((tint >> shift) & 0xFF) * 150 / 255.0)) << shift;
    EXPECT_EQ(pixel(*matched, 1), shade) << "grey 150 in the tint";
    std::unique_ptr<TBitmap> plain = LoadWallpaperBitmap(name, false);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(plain->PixelFormat(), pf24bit);
    EXPECT_EQ(pixel(*plain, 0), 0xFFFFFFu);
    EXPECT_EQ(pixel(*plain, 1), 0xC89664u) << "as the file has it";
    DeleteFileA(name.c_str());

    EXPECT_EQ(LoadWallpaperBitmap(name, true), nullptr) << "a missing file gives no bitmap";
}

} // namespace
