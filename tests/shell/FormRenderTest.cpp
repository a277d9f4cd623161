// The render dialog's arithmetic and checks, the export-options dialog's control states, the
// render dialog's inputs and OK checks, and the queue window's status texts. Reference numbers
// were worked out by hand and with Python (unit conversions, 64-bit byte counts).
#include <windows.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EditorWindowTestSupport.h"
#include "FormExportOptions.h"
#include "FormRender.h"
#include "FormRenderTool.h"
#include "FormRenderValues.h"
#include "FracCalculate.h"
#include "FracExport.h"
#include "GenSetup.h"
#include "RenderQueue.h"
#include "tests/ShellDropSupport.h"
#include "tests/WindowTestSupport.h"
#include "tests/render_network/RenderTestSupport.h"

namespace {

// GetTempPathA returns the folder with a trailing backslash, so callers append file names to it
// directly.
std::string TempFolder() {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return folder;
}

// Units become pixels at the given dpi. For example, 10 cm at 300 dpi is 10 / 2.54 * 300 = 1181.1,
// kept as 1181, and 33.87 cm gives 4000.3, kept as 4000. Likewise 0.004 in gives 1.2, kept as 1,
// while 0.001 in gives 0.3 and is refused. More than 100000 pixels, such as 334 in at 300 dpi
// (100200), is refused, as are huge and negative values.
TEST(FormRenderValuesTest, SizesTypedInUnitsBecomePixelsWithinTheLimits) {
    struct {
        double Value;
        TRenderSizeUnit Unit;
        double Dpi;
        bool Accepted;
        std::int32_t Pixels;
    } const cases[] = {
        {10, TRenderSizeUnit::Centimetres, 300, true, 1181},
        {33.87, TRenderSizeUnit::Centimetres, 300, true, 4000},
        {2, TRenderSizeUnit::Inches, 300, true, 600},
        {0.004, TRenderSizeUnit::Inches, 300, true, 1},
        {0.001, TRenderSizeUnit::Inches, 300, false, 0},
        {100000, TRenderSizeUnit::Pixels, 300, true, 100000},
        {100001, TRenderSizeUnit::Pixels, 300, false, 0},
        {334, TRenderSizeUnit::Inches, 300, false, 0}, // 100200 pixels
        {1e30, TRenderSizeUnit::Pixels, 300, false, 0},
        {-5, TRenderSizeUnit::Pixels, 300, false, 0},
    };
    for (const auto &c : cases) {
        // Starting at -1 shows whether a refused conversion wrote to the output.
        std::int32_t pixels = -1;
        EXPECT_EQ(c.Accepted, RenderUnitToPixels(c.Value, c.Unit, c.Dpi, pixels)) << c.Value;
        if (c.Accepted) {
            EXPECT_EQ(c.Pixels, pixels) << c.Value;
        } else {
            EXPECT_EQ(-1, pixels) << c.Value << ": a refused value leaves the size alone";
        }
    }
    // The way back does not recover the typed 10: 1181 / 300 * 2.54 is 9.99913..., shown as
    // 9.9991. An exact 2 shows without decimals.
    EXPECT_EQ("9.9991", RenderNumberText(RenderPixelsToUnit(1181, TRenderSizeUnit::Centimetres, 300)));
    EXPECT_EQ("2", RenderNumberText(RenderPixelsToUnit(600, TRenderSizeUnit::Inches, 300)));
}

// Per-centimetre values are multiplied by 2.54 and held as dpi. So 12 gives 30.48 and 3937 gives
// 9999.98, while 3938 gives 10002.52, above the 10000 that per-inch input still accepts. At the
// low end, 0.5 per inch is refused.
TEST(FormRenderValuesTest, ResolutionPerCentimetreIsHeldInDotsPerInch) {
    struct {
        double Value;
        TRenderResolutionUnit Unit;
        bool Accepted;
        double Dpi;
    } const cases[] = {
        {12, TRenderResolutionUnit::PerCentimetre, true, 30.48},
        {3937, TRenderResolutionUnit::PerCentimetre, true, 9999.98},
        {3938, TRenderResolutionUnit::PerCentimetre, false, 0}, // 10002.52 dpi
        {10000, TRenderResolutionUnit::PerInch, true, 10000},
        {0.5, TRenderResolutionUnit::PerInch, false, 0},
    };
    for (const auto &c : cases) {
        double dpi = -1;
        EXPECT_EQ(c.Accepted, RenderUnitToDpi(c.Value, c.Unit, dpi)) << c.Value;
        if (c.Accepted) {
            EXPECT_NEAR(c.Dpi, dpi, 1e-9) << c.Value;
        }
    }
    double dpi = 0;
    // Converting 12 per cm to dpi and back shows 12 again, while the same dpi shown per inch reads
    // 30.48.
    ASSERT_TRUE(RenderUnitToDpi(12, TRenderResolutionUnit::PerCentimetre, dpi));
    EXPECT_EQ("12", RenderNumberText(RenderDpiToUnit(dpi, TRenderResolutionUnit::PerCentimetre)));
    EXPECT_EQ("30.48", RenderNumberText(RenderDpiToUnit(dpi, TRenderResolutionUnit::PerInch)));
}

TEST(FormRenderValuesTest, DiskSpaceIsCountedIn64Bits) {
    // ExportFormatOptions maps a format's index to the option bits it offers. RenderBytesPerPixel
    // weighs those bits against the asked-for transparency, layers and layer count.
    const std::uint8_t psd = ExportFormatOptions[static_cast<int>(TExportFormat::Photoshop)];
    const std::uint8_t bmp = ExportFormatOptions[static_cast<int>(TExportFormat::Bitmap)];
    struct {
        std::uint8_t Options;
        bool Transparency, Layers;
        std::int32_t LayerCount;
        std::int32_t Width, Height;
        bool PortionOn;
        TRenderRect Portion;
        std::int64_t Bytes;
    } const cases[] = {
        // 20 bytes a pixel: far beyond 32 bits.
        {psd, true, true, 4, 100000, 100000, false, {}, 200000000000LL},
        // Options a format does not offer count nothing.
        {bmp, true, true, 4, 640, 480, false, {}, 921600},
        {psd, false, false, 4, 640, 480, false, {}, 921600},
        // A portion counts its own size, each side limited to 100000 and to nothing below 0.
        {bmp, false, false, 4, 640, 480, true, {0, 0, 150000, 10}, 3000000},
        {bmp, false, false, 4, 640, 480, true, {50, 0, 10, 10}, 0},
    };
    for (const auto &c : cases) {
        // A bitmap ignores the asked-for transparency and layers and counts 3 bytes a pixel, so
        // 640 * 480 gives 921600. The 150000-wide portion is cut to 100000, giving 100000 * 10 * 3
        // = 3000000. A portion whose right edge lies left of its left edge counts 0.
        const std::int32_t bpp = RenderBytesPerPixel(c.Options, c.Transparency, c.Layers, c.LayerCount);
        EXPECT_EQ(c.Bytes, RenderRequiredBytes(bpp, c.Width, c.Height, c.PortionOn, c.Portion)) << c.Width;
    }
    // Megabytes divide by 1048576: 200000000000 / 1048576 = 190734.86328125, shown with one
    // decimal.
    EXPECT_DOUBLE_EQ(190734.86328125, RenderMegabytes(200000000000LL));
    EXPECT_EQ("190734.9 MB", RenderMegabytesText(RenderMegabytes(200000000000LL)));
    // Free space shared by the destination and the System folder counts half for each.
    EXPECT_DOUBLE_EQ(512.0, RenderAvailableMegabytes(1LL << 30, true));
    // 1 << 30 bytes is 1024 MB, halved to 512 when shared. 6 << 30 bytes, not shared, stays 6144
    // MB.
    EXPECT_DOUBLE_EQ(6144.0, RenderAvailableMegabytes(6LL << 30, false));
    // An unknown free space, -1, passes through as -1, and its text is empty.
    EXPECT_EQ(-1, RenderAvailableMegabytes(-1, false));
    EXPECT_EQ("", RenderMegabytesText(-1));
}

// A warning comes when the required space exceeds a free space. If either free space is unknown
// (-1), no warning is given even when the other is too small, as {200, -1, 100} shows.
TEST(FormRenderValuesTest, TheWarningNeedsAKnownDestination) {
    struct {
        double Required, Destination, System;
        bool Warning;
    } const cases[] = {
        {10, 100, 100, false}, {200, 100, 1000, true}, {200, 1000, 100, true},
        {200, -1, 100, false}, {200, 1000, -1, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Warning, RenderSpaceWarning(c.Required, c.Destination, c.System))
            << c.Required << " " << c.Destination << " " << c.System;
}

// The rows show the messages in turn. A width of 100001 fails on the width, and equal left and
// right edges or reversed top and bottom get the edge messages. The span from -100000 to 1 is
// 100001 high and fails on the height, while a 100000-square portion at negative edges passes with
// an empty text.
TEST(FormRenderValuesTest, PortionsAndDestinationsAreChecked) {
    struct {
        TRenderRect Portion;
        const char *Error;
    } const portions[] = {
        {{0, 0, 100001, 10}, "The width of the portion to be rendered must not exceed 100000 pixels."},
        {{5, 0, 5, 10}, "The left edge of the portion to be rendered must be smaller than the right edge."},
        {{0, 10, 10, 3}, "The top edge of the portion to be rendered must be smaller than the bottom edge."},
        {{0, -100000, 10, 1}, "The height of the portion to be rendered must not exceed 100000 pixels."},
        {{-50, -50, 99950, 99950}, ""},
        // The difference of two extreme edges must not wrap around.
        {{-2147483647, 0, 2147483647, 10},
         "The width of the portion to be rendered must not exceed 100000 pixels."},
    };
    for (const auto &c : portions)
        EXPECT_EQ(c.Error, RenderPortionError(c.Portion)) << c.Portion.Left << " " << c.Portion.Right;

    // Drive paths, paths from the root and UNC paths count as absolute. Bare names, relative
    // folders and the empty name do not.
    struct {
        const char *Name;
        bool Absolute;
    } const names[] = {{"C:\\images\\a.bmp", true},        {"\\images\\a.bmp", true},
                       {"\\\\server\\share\\a.bmp", true}, {"a.bmp", false},
                       {"images\\a.bmp", false},           {"", false}};
    for (const auto &c : names)
        EXPECT_EQ(c.Absolute, RenderIsAbsoluteFileName(c.Name)) << c.Name;

    // "comment" in any case is not an image entry, and neither is a file-qualified name such as
    // Standard.ofm:Mandelbrot.
    for (const char *name : {"Mandel", "Two_Layers"})
        EXPECT_TRUE(RenderIsImageEntry(name)) << name;
    for (const char *name : {"comment", "Comment", "Standard.ofm:Mandelbrot"})
        EXPECT_FALSE(RenderIsImageEntry(name)) << name;

    // The extension picks the format index regardless of case, and .jpeg and .jpg both give 3. An
    // unknown or missing extension gives -1.
    struct {
        const char *Name;
        int Format;
    } const formats[] = {{"a.BMP", 0}, {"a.psd", 1},  {"a.png", 2},  {"a.jpeg", 3}, {"a.jpg", 3},
                         {"a.tga", 4}, {"a.tiff", 5}, {"a.txt", -1}, {"a", -1}};
    for (const auto &c : formats)
        EXPECT_EQ(c.Format, RenderFormatOfFileName(c.Name)) << c.Name;
}

TEST(FormRenderValuesTest, SizesAFormatCannotHoldGetTheExportsMessage) {
    // Limits of the file formats: Targa's 16-bit sides, the JPEG coder's 65500, Photoshop's
    // 30000, a bitmap's 32-bit file size.
    struct {
        TExportFormat Format;
        std::int32_t Width, Height;
        const char *Error;
    } const cases[] = {
        {TExportFormat::Targa, 65536, 10, "The image is too large for the Targa format."},
        {TExportFormat::Targa, 65535, 65535, ""},
        {TExportFormat::JPEG, 65501, 10, "The image is too large for the JPEG format."},
        {TExportFormat::Photoshop, 10, 30001, "The image is too large for the Photoshop format."},
        {TExportFormat::Bitmap, 100000, 100000, "The image is too large for the bitmap format."},
        {TExportFormat::Bitmap, 1000, 1000, ""},
        {TExportFormat::PNG, 100000, 100000, ""},
    };
    // A 100000 x 100000 bitmap at the 3 bytes a pixel counted above is 3e10 bytes, beyond a 32-bit
    // file size, while 1000 x 1000 fits. PNG is refused at neither size.
    for (const auto &c : cases)
        EXPECT_EQ(c.Error, RenderFormatSizeError(static_cast<int>(c.Format), c.Width, c.Height, false, false))
            << static_cast<int>(c.Format) << " " << c.Width << " x " << c.Height;
}

// The custom values come back whole only for Custom. The other choices give fixed depths and
// thresholds.
TEST(FormRenderValuesTest, AntiAliasingChoicesAndLayerCounts) {
    const TRenderAntiAliasingValues custom{3, false, 0.7};
    struct {
        TRenderAntiAliasing Choice;
        std::int32_t Depth;
        bool Split;
        double Threshold;
    } const cases[] = {
        {TRenderAntiAliasing::Off, 0, false, 0},      {TRenderAntiAliasing::Quick, 1, false, 0.3},
        {TRenderAntiAliasing::Normal, 1, true, 0.1},  {TRenderAntiAliasing::NonAdaptive, 1, false, 0},
        {TRenderAntiAliasing::Custom, 3, false, 0.7},
    };
    for (const auto &c : cases) {
        const TRenderAntiAliasingValues values = RenderAntiAliasingOf(c.Choice, custom);
        EXPECT_EQ(c.Depth, values.Depth) << static_cast<int>(c.Choice);
        EXPECT_EQ(c.Split, values.Subdivide3x3) << static_cast<int>(c.Choice);
        EXPECT_DOUBLE_EQ(c.Threshold, values.Threshold) << static_cast<int>(c.Choice);
    }
    // NonAdaptive takes its 3x3 split from the custom values: false with the first custom set,
    // true with {2, true, 0.5}.
    EXPECT_TRUE(RenderAntiAliasingOf(TRenderAntiAliasing::NonAdaptive, {2, true, 0.5}).Subdivide3x3);

    // The layer count comes from a "layers" or "numlayers" key in the fractal section. A key under
    // another section, or empty text, gives RenderDefaultLayerCount.
    struct {
        const char *Text;
        std::int32_t Layers;
    } const entries[] = {
        {"A {\r\nfractal:\r\n  title=\"A\"\r\n  layers=3\r\nlayer:\r\n  caption=\"x\"\r\n}\r\n", 3},
        {"A {\r\nfractal:\r\n  numlayers=2\r\n}\r\n", 2},
        // A "layers" key of another section is not the fractal's.
        {"A {\r\nfractal:\r\n  title=\"A\"\r\nlayer:\r\n  layers=7\r\n}\r\n", RenderDefaultLayerCount},
        {"", RenderDefaultLayerCount},
    };
    for (const auto &c : entries)
        EXPECT_EQ(c.Layers, RenderLayerCountOfEntry(c.Text)) << c.Text;
}

// The index counts from zero, so 2 of 5 shows as "3 of 5", and progress 0.421 shows as 42.10%. The
// "n of m" part appears only when the third value is true. A paused waiting job shows "Paused"
// with its progress, and an unpaused one plain "Waiting".
TEST(FormRenderStatusTest, StatusTextsOfTheJobStates) {
    struct {
        TRenderJobStatus Status;
        const char *Text;
    } const cases[] = {
        {{TRenderState::Calculating, false, true, 2, 5, 0.421}, "Calculating 3 of 5 (42.10%)"},
        {{TRenderState::Calculating, false, false, 0, 0, 0.5}, "Calculating (50.00%)"},
        {{TRenderState::Waiting, true, false, 0, 0, 0.125}, "Paused (12.50%)"},
        {{TRenderState::Waiting, true, true, 1, 4, 0.5}, "Paused 2 of 4 (50.00%)"},
        {{TRenderState::Waiting, false, false, 0, 0, 0}, "Waiting"},
        {{TRenderState::Loading, false, true, 0, 2, 0}, "Loading 1 of 2..."},
        {{TRenderState::Saving, false, false, 0, 0, 1}, "Saving..."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Text, RenderJobStatusText(c.Status));
}

// --- Dialogs ------------------------------------------------------------------------------------

class FormRenderDialogTest : public TEditorWindowTest<> {
protected:
    // Every message the dialogs raise is recorded. A question offering Yes gets Answer, and
    // anything else gets mrOk.
    void SetUp() override {
        SetRenderMessageDialog([this](const std::string &Message, TMsgDlgType, TMsgDlgButtons Buttons) {
            Messages.push_back(Message);
            return Buttons.Contains(mbYes) ? Answer : mrOk;
        });
    }
    void TearDown() override { SetRenderMessageDialog(nullptr); }
    // Puts every input the tests rely on into a known state: the first format, pixels, 300 per
    // inch, aspect kept, no portion and the temp destination. Aspect is width over height, so 2
    // turns a width of 1000 into a height of 500.
    std::unique_ptr<TRenderForm> MakeForm(double Aspect = 2) {
        auto form = TRenderForm::CreateForFractal(nullptr, Aspect, "Window 1", "Spiral", Text);
        form->SetFormatIndex(0);
        form->SizeUnitInput->SetItemIndex(0);
        form->SetSizeUnit(TRenderSizeUnit::Pixels);
        form->SetResolutionUnit(TRenderResolutionUnit::PerInch);
        form->ResolutionInput->SetText("300");
        form->AspectCheck->SetChecked(true);
        form->PortionCheck->SetChecked(false);
        form->DestinationInput->SetText(Destination);
        return form;
    }
    std::vector<std::string> Messages;
    int Answer = mrYes;
    // A bitmap name in the temp folder, whose extension the format tests expect to change with the
    // format.
    const std::string Destination = TempFolder() + "ov-render-dialog-test.bmp";
    // A single image entry that declares two layers.
    const std::string Text = "Spiral {\r\nfractal:\r\n  title=\"Spiral\"\r\n  layers=2\r\n}\r\n";
};

TEST_F(FormRenderDialogTest, ExportOptionsFollowWhatTheFormatOffers) {
    TExportForm form(nullptr);
    // Photoshop: layers one by one carry their transparency, so the choice is forced on.
    form.SetOptions(ExportOptionTransparency | ExportOptionLayers);
    // The choice asks for 80. With no quality offered, the bar is off, no percentage shows and
    // Choice reports 100, while transparency is ticked and locked.
    form.SetChoice({80, false, true});
    EXPECT_FALSE(form.QualityBar->Enabled());
    EXPECT_EQ("", form.QualityValue->Caption());
    EXPECT_TRUE(form.TransparencyCheck->Checked());
    EXPECT_FALSE(form.TransparencyCheck->Enabled());
    EXPECT_EQ(100, form.Choice().Quality);
    EXPECT_TRUE(form.Choice().Transparency);
    // Without layers the user's own transparency choice (off) comes back.
    form.LayersCheck->SetChecked(false);
    // Click may toggle the box, so it is set back to clear before UpdateControls recomputes the
    // transparency control.
    form.LayersCheck->Click();
    if (form.LayersCheck->Checked())
        form.LayersCheck->SetChecked(false);
    form.UpdateControls();
    EXPECT_TRUE(form.TransparencyCheck->Enabled());

    // JPEG: quality only.
    form.SetOptions(ExportOptionQuality);
    // Options the format does not offer come back false in Choice, whatever SetChoice asked for.
    form.SetChoice({55, true, true});
    EXPECT_TRUE(form.QualityBar->Enabled());
    EXPECT_EQ("55%", form.QualityValue->Caption());
    EXPECT_FALSE(form.TransparencyCheck->Enabled());
    EXPECT_FALSE(form.LayersCheck->Enabled());
    const TExportChoice choice = form.Choice();
    EXPECT_EQ(55, choice.Quality);
    EXPECT_FALSE(choice.Transparency);
    EXPECT_FALSE(choice.Layers);
}

TEST_F(FormRenderDialogTest, QualitySliderRunsFromOneToAHundredWithATickEveryFive) {
    TExportForm form(nullptr);
    form.SetOptions(ExportOptionQuality);
    form.SetChoice({55, false, false});
    EXPECT_EQ(1, form.QualityBar->Min());
    EXPECT_EQ(100, form.QualityBar->Max());
    EXPECT_EQ(55, form.QualityBar->Position());
    // Both ends, and every fifth position from the first on.
    const std::vector<int> ticks{1,  6,  11, 16, 21, 26, 31, 36, 41, 46, 51,
                                 56, 61, 66, 71, 76, 81, 86, 91, 96, 100};
    EXPECT_EQ(ticks, form.QualityBar->TickPositions());

    // The keys move the thumb as the user does; the percentage shown and the choice follow.
    form.QualityBar->Perform(WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(56, form.QualityBar->Position());
    EXPECT_EQ("56%", form.QualityValue->Caption());
    EXPECT_EQ(56, form.Choice().Quality);
    form.QualityBar->Perform(WM_KEYDOWN, VK_END, 0);
    EXPECT_EQ("100%", form.QualityValue->Caption());
    form.QualityBar->Perform(WM_KEYDOWN, VK_HOME, 0);
    EXPECT_EQ(1, form.Choice().Quality);
}

// With aspect 2, a width of 1000 sets the height to 500, and a height of 100 sets the width back
// to 200. After the size change the portion covers the whole image.
TEST_F(FormRenderDialogTest, SizeInputsKeepTheAspectAndResetThePortion) {
    std::unique_ptr<TRenderForm> form = MakeForm(2);
    form->WidthInput->SetText("1000");
    EXPECT_EQ(1000, form->ImageWidth());
    EXPECT_EQ(500, form->ImageHeight());
    EXPECT_EQ("500", form->HeightInput->Text());
    form->HeightInput->SetText("100");
    EXPECT_EQ(200, form->ImageWidth());
    const TRenderRect whole = form->Portion();
    EXPECT_EQ(0, whole.Left);
    EXPECT_EQ(0, whole.Top);
    EXPECT_EQ(200, whole.Right);
    EXPECT_EQ(100, whole.Bottom);
    // A refused value leaves the size as it was.
    form->WidthInput->SetText("100001");
    EXPECT_EQ(200, form->ImageWidth());
    form->WidthInput->SetText("abc");
    EXPECT_EQ(200, form->ImageWidth());

    // Centimetres at 300 dpi; 12 pixels / cm is 30.48 dpi and shows as 12 again.
    form->AspectCheck->SetChecked(false);
    // Both the unit list's index and the form's unit are set. As in the arithmetic test, 10 cm at
    // 300 dpi is 1181 pixels.
    form->SizeUnitInput->SetItemIndex(2);
    form->SetSizeUnit(TRenderSizeUnit::Centimetres);
    form->WidthInput->SetText("10");
    EXPECT_EQ(1181, form->ImageWidth());
    // Switching the resolution unit rewrites the shown text from the held dpi: 12 per cm shows as
    // 30.48 per inch, and back as 12.
    form->SetResolutionUnit(TRenderResolutionUnit::PerCentimetre);
    form->ResolutionInput->SetText("12");
    EXPECT_NEAR(30.48, form->Resolution(), 1e-9);
    form->SetResolutionUnit(TRenderResolutionUnit::PerInch);
    EXPECT_EQ("30.48", form->ResolutionInput->Text());
    form->SetResolutionUnit(TRenderResolutionUnit::PerCentimetre);
    EXPECT_EQ("12", form->ResolutionInput->Text());
}

TEST_F(FormRenderDialogTest, FormatsAndDestinationFollowEachOther) {
    std::unique_ptr<TRenderForm> form = MakeForm();
    // Bitmaps offer no options; Photoshop offers layers and transparency.
    EXPECT_FALSE(form->OptionsButton->Enabled());
    form->SetFormatIndex(static_cast<int>(TExportFormat::Photoshop));
    EXPECT_TRUE(form->OptionsButton->Enabled());
    // Choosing Photoshop rewrites the destination's extension. Typing a .tga destination then
    // moves both the format index and the list's selection to Targa.
    EXPECT_EQ(TempFolder() + "ov-render-dialog-test.psd", form->DestinationInput->Text());
    form->DestinationInput->SetText(TempFolder() + "x.tga");
    EXPECT_EQ(static_cast<int>(TExportFormat::Targa), form->FormatIndex());
    EXPECT_EQ(static_cast<int>(TExportFormat::Targa), form->FormatInput->ItemIndex());
}

TEST_F(FormRenderDialogTest, OkRefusesBadPortionsSizesAndDestinations) {
    // The destination must not exist at the start, so the later Accept passes without the replace
    // question.
    DeleteFileA(Destination.c_str());
    std::unique_ptr<TRenderForm> form = MakeForm();
    form->WidthInput->SetText("200");

    // A portion 100001 pixels wide is refused, and its message is the first one recorded.
    form->PortionCheck->SetChecked(true);
    form->LeftInput->SetText("0");
    form->RightInput->SetText("100001");
    Messages.clear();
    EXPECT_FALSE(form->Accept());
    ASSERT_FALSE(Messages.empty());
    EXPECT_EQ("The width of the portion to be rendered must not exceed 100000 pixels.", Messages.front());
    form->PortionCheck->SetChecked(false);

    // Targa cannot hold 70000 pixels in a row: refused before a job is made.
    form->SetFormatIndex(static_cast<int>(TExportFormat::Targa));
    // Aspect is turned off so the height stays 10 instead of following the width.
    form->AspectCheck->SetChecked(false);
    form->WidthInput->SetText("70000");
    form->HeightInput->SetText("10");
    Messages.clear();
    EXPECT_FALSE(form->Accept());
    ASSERT_FALSE(Messages.empty());
    EXPECT_EQ("The image is too large for the Targa format.", Messages.front());
    // Back to a bitmap at width 200, so the next check fails only on the destination.
    form->SetFormatIndex(0);
    form->WidthInput->SetText("200");

    // A bare file name is not absolute and is refused.
    form->DestinationInput->SetText("relative.bmp");
    Messages.clear();
    EXPECT_FALSE(form->Accept());
    ASSERT_FALSE(Messages.empty());
    EXPECT_EQ("You must enter a valid destination file first.", Messages.front());

    // A creatable file passes and is not left behind; an existing one is asked about.
    form->DestinationInput->SetText(Destination);
    Messages.clear();
    EXPECT_TRUE(form->Accept());
    // Accept tried the destination and left no file behind, so no attributes can be read.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(Destination.c_str()));
    HANDLE file = CreateFileA(Destination.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    CloseHandle(file);
    // With the file present, Accept asks about replacing it, and the No answer makes it refuse.
    Answer = mrNo;
    Messages.clear();
    EXPECT_FALSE(form->Accept());
    ASSERT_FALSE(Messages.empty());
    EXPECT_EQ("The destination file already exists.\rDo you want to replace it?", Messages.front());
    DeleteFileA(Destination.c_str());
}

TEST_F(FormRenderDialogTest, TheJobCarriesTheDialogsValues) {
    std::unique_ptr<TRenderForm> form = MakeForm(2);
    form->SetFormatIndex(static_cast<int>(TExportFormat::PNG));
    // Width 400 at aspect 2 gives 200 as the height. Quick maps to depth 1, no 3x3 split and
    // threshold 0.3, and the portion is 100 x 100.
    form->WidthInput->SetText("400");
    form->SetAntiAliasing(TRenderAntiAliasing::Quick);
    form->PortionCheck->SetChecked(true);
    form->LeftInput->SetText("10");
    form->TopInput->SetText("20");
    form->RightInput->SetText("110");
    form->BottomInput->SetText("120");
    TRenderJob job(nullptr, TempFolder());
    form->FillJob(job);
    EXPECT_FALSE(job.ParameterFileMode);
    EXPECT_EQ(static_cast<int>(TExportFormat::PNG), job.Format);
    EXPECT_EQ(400, job.RequestedWidth);
    EXPECT_EQ(200, job.RequestedHeight);
    EXPECT_EQ(1, job.AntiAliasing->Depth);
    EXPECT_FALSE(job.AntiAliasing->Split3x3);
    EXPECT_DOUBLE_EQ(0.3, job.AntiAliasing->Threshold);
    EXPECT_TRUE(job.KeepAspectRatio);
    EXPECT_EQ(10, job.Portion.Left);
    EXPECT_EQ(20, job.Portion.Top);
    EXPECT_EQ(110, job.Portion.Right);
    EXPECT_EQ(120, job.Portion.Bottom);
    EXPECT_FALSE(job.ExportLayers); // PNG offers none
    EXPECT_EQ(Text, job.ParameterText);
    EXPECT_EQ(TempFolder() + "ov-render-dialog-test.png", job.Destination);
    EXPECT_EQ("Window 1", job.Source);
    // The job's name is the destination's file name without its extension.
    EXPECT_EQ("ov-render-dialog-test", job.Name);
    // 3 bytes a pixel (PNG without transparency) over the 100 x 100 portion.
    EXPECT_NEAR(30000.0 / 1048576, form->RequiredMegabytes(), 1e-12);
}

// The file holds a comment entry, two image entries and a formula entry. An empty out\First.bmp is
// made beforehand so that skipping existing images leaves First out.
TEST_F(FormRenderDialogTest, AParameterFileRendersItsTickedImagesWithTheFormulasStoredInIt) {
    const std::string folder = TempFolder() + "ov-render-file-test\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string file = folder + "Set.opr";
    const std::string formula = "Standard.ofm:Thing {\r\n  z = 0:\r\n  z = z*z + #pixel\r\n}\r\n";
    {
        const std::string text = "comment {\r\n  a note\r\n}\r\nFirst {\r\nfractal:\r\n  title=\"First\"\r\n"
                                 "  layers=2\r\n}\r\nSecond {\r\nfractal:\r\n  title=\"Second\"\r\n}\r\n" +
                                 formula;
        FILE *out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(nullptr, out);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    const std::string existing = folder + "out\\First.bmp";
    CreateDirectoryA((folder + "out").c_str(), nullptr);
    FILE *image = std::fopen(existing.c_str(), "wb");
    ASSERT_NE(nullptr, image);
    std::fclose(image);

    std::unique_ptr<TRenderForm> form = TRenderForm::CreateForFile(nullptr, file);
    form->FolderInput->SetText(folder + "out");
    form->SetFormatIndex(static_cast<int>(TExportFormat::Bitmap));
    // Only image entries are listed. The comment and the formula entry are not.
    EXPECT_EQ((std::vector<std::string>{"First", "Second"}), form->ImageNames());

    // All images: 3 bytes a pixel each.
    form->AllRadio->SetChecked(true);
    EXPECT_TRUE(form->ImageList->Checked(0));
    EXPECT_TRUE(form->ImageList->Checked(1));
    // Each ticked image counts 3 bytes a pixel as a bitmap, summed over both: 6.
    EXPECT_EQ(6, form->BytesPerPixel());
    // Skipping existing images leaves out First, whose bitmap is there.
    form->SkipRadio->SetChecked(true);
    EXPECT_FALSE(form->ImageList->Checked(0));
    EXPECT_TRUE(form->ImageList->Checked(1));
    EXPECT_EQ(3, form->BytesPerPixel());
    // In skip mode the ticks follow the files on disk, and the list cannot be edited.
    EXPECT_FALSE(form->ImageList->Enabled());

    TRenderJob job(nullptr, TempFolder());
    // The job's text keeps the ticked Second and the formula entry, and drops the unticked First
    // and the comment.
    form->FillJob(job);
    EXPECT_TRUE(job.ParameterFileMode);
    EXPECT_EQ(std::string::npos, job.ParameterText.find("First {"));
    EXPECT_NE(std::string::npos, job.ParameterText.find("Second {"));
    EXPECT_NE(std::string::npos, job.ParameterText.find("Standard.ofm:Thing {"));
    EXPECT_EQ(std::string::npos, job.ParameterText.find("comment"));
    // In file mode, the destination is the output folder, the source the parameter file and the
    // name that file's name.
    EXPECT_EQ(folder + "out", job.Destination);
    EXPECT_EQ(file, job.Source);
    EXPECT_EQ("Set.opr", job.Name);

    // Nothing ticked: refused.
    form->SelectRadio->SetChecked(true);
    // Select mode keeps the ticks from skip mode, so unticking Second leaves none. UpdateSpace
    // recounts before Accept.
    EXPECT_TRUE(form->ImageList->Enabled());
    form->ImageList->SetChecked(1, false);
    form->UpdateSpace();
    Messages.clear();
    EXPECT_FALSE(form->Accept());
    ASSERT_FALSE(Messages.empty());
    EXPECT_EQ("You must select at least one parameter set to render.", Messages.front());
    // The form is destroyed before the folder it read from is deleted.
    form.reset();
    DeleteFileOrFolder(RemoveTrailingBackslash(folder));
}

// The queue window over a queue of its own in a scratch folder, docked in a bar as in the program.
class FormRenderToolTest : public TEditorWindowTest<> {
protected:
    void SetUp() override {
        // The stored job count and load attempts are reset and saved before the manager is made
        // over the scratch folder.
        ConfigManager()->Render->SetJobCount(0);
        ConfigManager()->Render->Save();
        ConfigManager()->WriteInteger("Render", "LoadAttempts", 0);
        Queue = std::make_unique<TRenderManager>(&Calculation, Folder.Path);
        // As in the network test, the captureless factory reaches the queue through the static
        // ToolQueue.
        ToolQueue = Queue.get();
        Host = std::make_unique<TForm>(nullptr);
        Host->SetBounds(0, 0, 300, 500);
        auto *bar = new TAdvDockBar(Host.get());
        bar->SetParent(Host.get());
        bar->SetAlign(alClient);
        TToolPanel *panel = bar->AddTool(
            {[](TToolPanel *Panel) -> TToolForm * { return new TRenderToolForm(Panel, ToolQueue); },
             [](const TToolForm *Form) { return dynamic_cast<const TRenderToolForm *>(Form) != nullptr; }});
        Host->Show();
        window_test::PumpPending();
        Tool = dynamic_cast<TRenderToolForm *>(panel->ToolForm());
        TRenderToolDialogs dialogs;
        // Confirmations are recorded and answered with Answer, which starts as No.
        dialogs.Confirm = [this](const std::string &Message) {
            Questions.push_back(Message);
            return Answer;
        };
        SetRenderToolDialogs(dialogs);
    }
    void TearDown() override {
        // Every hook is cleared before the windows and the queue go. The host goes before the
        // queue its window was given.
        SetRenderToolDialogs({});
        SetRenderMessageDialog(nullptr);
        SetRenderDialogRunner(nullptr);
        SetRenderDropReader(nullptr);
        Host.reset();
        Queue.reset();
        ToolQueue = nullptr;
        window_test::PumpPending();
        // The stored job count is reset again once the queue is gone.
        ConfigManager()->Render->SetJobCount(0);
        ConfigManager()->Render->Save();
    }
    void AddJob(const std::string &Name) {
        // A whole-image job at 1600 x 1200 with no anti-aliasing and no log, written into the
        // scratch folder.
        std::unique_ptr<TRenderJob> job = Queue->CreateJob();
        job->Name = Name;
        job->ParameterText = FractalEntryText("Big", 1600, 1200, {TTestLayer()});
        job->Destination = Folder.Path + Name + ".bmp";
        job->Source = "test";
        job->RequestedWidth = 1600;
        job->RequestedHeight = 1200;
        job->Portion = TRenderRect{0, 0, 1600, 1200};
        job->AntiAliasing->Depth = 0;
        job->GenerateLog = false;
        Queue->AddJob(std::move(job));
    }
    // A backup of a job that never ran, as the Backup command writes one; the job's own files are
    // gone again. Restored, it runs until the test ends.
    std::string WriteBackup(const std::string &Name) {
        std::unique_ptr<TRenderJob> job = Queue->CreateJob();
        job->Name = "Restored";
        job->ParameterText = FractalEntryText("Big", 1600, 1200, {TTestLayer()});
        job->Destination = Folder.Path + "restored.bmp";
        job->Source = "backup";
        job->RequestedWidth = 1600;
        job->RequestedHeight = 1200;
        job->Portion = TRenderRect{0, 0, 1600, 1200};
        job->GenerateLog = false;
        // A fresh id is given before the bundle is written. DeleteFiles then removes the job's own
        // files, so only the bundle remains.
        job->SetId(Queue->NewJobId());
        const std::string bundle = Folder.Path + Name;
        WriteRenderBundle(*job, bundle);
        job->DeleteFiles();
        return bundle;
    }
    // The job files (*.odr) in the queue's folder.
    std::vector<std::string> JobFiles() {
        std::vector<std::string> names;
        TFileEnumerator files(Folder.Path + "*.odr", faAnyFile);
        while (files.Next())
            names.push_back(files.GetName());
        return names;
    }
    // The render dialogs the window opened (caption, and the parameter file in that mode); each
    // is cancelled. Messages of the dialogs and the window go to Messages.
    void RecordDialogs() {
        SetRenderDialogRunner([this](TRenderForm &Form) {
            Dialogs.push_back(Form.Caption() +
                              (Form.ParameterFileMode() ? " | " + Form.ParameterFileInput->Text() : ""));
            return mrCancel;
        });
        SetRenderMessageDialog([this](const std::string &Message, TMsgDlgType, TMsgDlgButtons) {
            Messages.push_back(Message);
            return mrOk;
        });
    }
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int i = 0; i < Tool->List->Items().Count(); ++i)
            rows.push_back(Tool->List->Items().Strings(i));
        return rows;
    }

    // Being static inline lets the captureless factory lambda read it without a fixture instance.
    static inline TRenderManager *ToolQueue = nullptr;
    TCalculateManager Calculation{1};
    TScratchFolder Folder{"queue-window"};
    std::unique_ptr<TRenderManager> Queue;
    std::unique_ptr<TForm> Host;
    TRenderToolForm *Tool = nullptr;
    std::vector<std::string> Questions;
    int Answer = mrNo;
    std::vector<std::string> Dialogs, Messages;
};

// With no job, nothing is selected, every job command is off, Start shows instead of Pause and the
// status is empty.
TEST_F(FormRenderToolTest, AnEmptyQueueDisablesEveryJobCommand) {
    ASSERT_NE(Tool, nullptr);
    Tool->RefreshList();
    EXPECT_EQ(-1, Tool->SelectedIndex());
    for (TMenuItem *item : {Tool->PauseItem, Tool->StartItem, Tool->DeleteItem, Tool->BackupItem,
                            Tool->MoveUpItem, Tool->MoveDownItem})
        EXPECT_FALSE(item->Enabled()) << item->Caption();
    EXPECT_FALSE(Tool->DeleteButton->Enabled());
    EXPECT_TRUE(Tool->StartButton->Visible());
    EXPECT_FALSE(Tool->PauseButton->Visible());
    EXPECT_EQ("", Tool->StatusValue->Text());
    EXPECT_FALSE(Tool->StatusLabel->Enabled());
}

TEST_F(FormRenderToolTest, RowsStatusAndDeletingFollowTheQueue) {
    ASSERT_NE(Tool, nullptr);
    // Each change reaches the window as a posted message, as from the render threads.
    AddJob("First");
    window_test::PumpPending();
    AddJob("Second");
    window_test::PumpPending();
    EXPECT_EQ((std::vector<std::string>{"First", "Second"}), Rows());
    // The first job runs at once and is selected; the second waits behind it.
    EXPECT_EQ(0, Tool->SelectedIndex());
    EXPECT_TRUE(Tool->PauseButton->Visible());
    EXPECT_FALSE(Tool->MoveUpItem->Enabled());
    EXPECT_TRUE(Tool->MoveDownItem->Enabled());
    EXPECT_EQ("test", Tool->SourceValue->Text());
    // Commands and status are recomputed for row 1 by calling them directly after the selection
    // changes.
    Tool->List->SetItemIndex(1);
    Tool->UpdateCommands();
    Tool->UpdateStatus();
    EXPECT_EQ("Waiting", Tool->StatusValue->Text());
    EXPECT_EQ(Folder.Path + "Second.bmp", Tool->DestinationValue->Text());
    EXPECT_TRUE(Tool->StartButton->Visible());
    EXPECT_TRUE(Tool->MoveUpItem->Enabled());
    EXPECT_FALSE(Tool->MoveDownItem->Enabled());

    // Deleting asks first; No keeps the job.
    Tool->DeleteClick(nullptr);
    ASSERT_EQ(1u, Questions.size());
    EXPECT_EQ("Are you sure you want to delete the job 'Second'?", Questions[0]);
    EXPECT_EQ(2, Queue->GetCount());
    // With Yes, the selected Second goes, and after a refresh the selection rests on the remaining
    // First.
    Answer = mrYes;
    Tool->DeleteClick(nullptr);
    EXPECT_EQ(1, Queue->GetCount());
    Tool->RefreshList();
    EXPECT_EQ((std::vector<std::string>{"First"}), Rows());
    EXPECT_EQ(0, Tool->SelectedIndex());

    // A paused job shows how far it came.
    Tool->PauseClick(nullptr);
    Tool->RefreshList();
    const std::string status = Tool->StatusValue->Text();
    EXPECT_TRUE(status == "Waiting" || status.rfind("Paused (", 0) == 0) << status;
    EXPECT_TRUE(Tool->StartButton->Visible());
}

// The backup is cut by 7 bytes. The queue, the folder's job files and the damaged file itself must
// all stay as they were.
TEST_F(FormRenderToolTest, OpeningAJobFileRestoresTheJobAndADamagedOneChangesNothing) {
    ASSERT_NE(Tool, nullptr);
    const std::string backup = WriteBackup("Backup.orj");
    const std::string bytes = FileBytes(backup);
    ASSERT_GT(bytes.size(), 100u);
    // The last file's length promises more than the file holds.
    const std::string damaged = Folder.Path + "Damaged.orj";
    {
        std::ofstream out(damaged, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size() - 7));
    }
    try {
        // A damaged file must throw ERenderError, so reaching the next line counts as a failure.
        OpenRenderJobFile(damaged, Queue.get());
        ADD_FAILURE() << "a damaged job file was restored";
    } catch (const ERenderError &error) {
        EXPECT_STREQ("Could not read backup job", error.what());
    }
    EXPECT_EQ(0, Queue->GetCount());
    EXPECT_TRUE(JobFiles().empty()) << testing::PrintToString(JobFiles());
    EXPECT_EQ(bytes.substr(0, bytes.size() - 7), FileBytes(damaged)) << "the damaged file was changed";

    OpenRenderJobFile(backup, Queue.get());
    ASSERT_EQ(1, Queue->GetCount());
    {
        // The queue is locked while its job is read, since render threads change it.
        TScopeLock<TNotificationManager> lock(*Queue);
        EXPECT_EQ("Restored", Queue->GetJob(0)->Name);
        EXPECT_EQ(Folder.Path + "restored.bmp", Queue->GetJob(0)->Destination);
        EXPECT_EQ("backup", Queue->GetJob(0)->Source);
    }
    // The new row arrives by posted message, so the pump comes before Rows is read.
    window_test::PumpPending();
    EXPECT_EQ((std::vector<std::string>{"Restored"}), Rows());
    EXPECT_EQ(bytes, FileBytes(backup)) << "opening a backup keeps it";
}

TEST_F(FormRenderToolTest, FilesDroppedFromTheShellOpenTheRenderDialogOrRestoreTheirJob) {
    ASSERT_NE(Tool, nullptr);
    RecordDialogs();
    const std::string broken = Folder.Path + "Broken.ofr";
    const std::string set = Folder.Path + "Set.opr";
    const std::string notes = Folder.Path + "notes.txt";
    {
        std::ofstream(broken, std::ios::binary) << "no fractal";
        // Four files to drop: a broken fractal file, a parameter file with one image, a text file
        // and, below, a backup.
        std::ofstream(set, std::ios::binary) << FractalEntryText("First", 80, 60, {TTestLayer()}, "First");
        std::ofstream(notes, std::ios::binary) << "First {\r\n}\r\n";
    }
    const std::string backup = WriteBackup("Backup.orj");
    // The window takes drops itself: the main window behind it would open the files instead.
    EXPECT_NE(0, GetWindowLongA(Tool->Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    // The files are handled in turn. The broken fractal file gives one message and the text file
    // nothing. The parameter file opens one dialog in file mode, and the backup restores its job.
    window_test::DropShellFiles(Tool->Handle(), {broken, notes, set, backup});
    // The fractal file went to the render dialog, which could not read it.
    EXPECT_EQ((std::vector<std::string>{"Could not read '" + broken + "'. The file is corrupted."}),
              Messages);
    EXPECT_EQ((std::vector<std::string>{"Render Parameter File to Disk | " + set}), Dialogs);
    EXPECT_EQ(1, Queue->GetCount()) << "the job of the backup";
}

TEST_F(FormRenderToolTest, BrowserDragsOfEntriesAndFilesAddJobsThroughTheRenderDialog) {
    ASSERT_NE(Tool, nullptr);
    RecordDialogs();
    // Reading an entry for the dialog checks its formulas with the program's calculation manager.
    const bool calculation = CalculateManager() == nullptr;
    if (calculation)
        InitializeFracCalculate();
    const std::string set = Folder.Path + "Set.opr";
    const std::string broken = Folder.Path + "Broken.ofr";
    {
        std::ofstream out(set, std::ios::binary);
        out << FractalEntryText("First", 80, 60, {TTestLayer()}, "First title")
            << FractalEntryText("Second", 80, 40, {TTestLayer()}, "Second title");
        std::ofstream(broken, std::ios::binary) << "no fractal";
    }
    // What the browser's reader gives for its drag object; other sources are no browser drags.
    TObject browserDrag, otherDrag;
    TRenderDrop offered;
    // The reader hands over the offered drop only for the browser's object. For any other source
    // it reports that there is no browser drag.
    SetRenderDropReader([&](TObject *Source, TRenderDrop &Drop) {
        if (Source != &browserDrag)
            return false;
        Drop = offered;
        return true;
    });
    // Asks the list whether it accepts a drag from Source at a fixed point.
    auto dragOver = [&](TObject *Source) {
        bool accept = false;
        Tool->List->OnDragOver(Tool->List, Source, 10, 10, dsDragMove, accept);
        return accept;
    };
    // An entry that is gone is passed over, and dialogs open in the order the names come. A
    // fractal file's entry opens the file itself. Of a folder's files, only those the queue takes
    // open, and a drop with no such file or no names is refused.
    const struct {
        const char *What;
        TRenderDrop Drop;
        bool Accepted;
        std::vector<std::string> Dialogs, Messages;
    } cases[] = {
        {"entries of a parameter file, one of them gone",
         {true, set, {"Second", "Gone", "First"}},
         true,
         {"Render 'Second title' to Disk", "Render 'First title' to Disk"},
         {}},
        {"an entry of a fractal file: the file itself",
         {true, broken, {"Broken"}},
         true,
         {},
         {"Could not read '" + broken + "'. The file is corrupted."}},
        {"files of a folder: the parameter file in file mode, the text file passed over",
         {false, RemoveTrailingBackslash(Folder.Path), {"notes.txt", "Set.opr"}},
         true,
         {"Render Parameter File to Disk | " + set},
         {}},
        {"files of a folder of which the queue takes none",
         {false, Folder.Path, {"notes.txt", "a.ogr"}},
         false,
         {},
         {}},
        {"no names", {true, set, {}}, false, {}, {}},
    };
    for (const auto &c : cases) {
        offered = c.Drop;
        Dialogs.clear();
        Messages.clear();
        EXPECT_EQ(c.Accepted, dragOver(&browserDrag)) << c.What;
        // Only accepted drags are dropped. Each dialog is cancelled, so no job is added.
        if (c.Accepted)
            Tool->List->OnDragDrop(Tool->List, &browserDrag, 10, 10);
        EXPECT_EQ(c.Dialogs, Dialogs) << c.What;
        EXPECT_EQ(c.Messages, Messages) << c.What;
    }
    // A drag from any other object is refused.
    EXPECT_FALSE(dragOver(&otherDrag));
    // The list's own rows still move within the list.
    EXPECT_TRUE(dragOver(Tool->List));
    // Every dialog was cancelled, so the queue stays empty.
    EXPECT_EQ(0, Queue->GetCount());
    if (calculation)
        FinalizeFracCalculate();
}

} // namespace
