// The options dialog's settings without a window: what OK writes to the registry, what a refused
// page leaves alone, the clamps applied on the way, and the texts and checks of single inputs.
#include "OptionsSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "GenSetup.h"
#include "OptionsTestSupport.h"

namespace {

// Counts notifications: each call to Changed adds one and ignores its argument. A test can then
// tell whether StoreOptions told the subscribers once, or not at all when a page is refused.
struct TChangeCounter {
    int Count = 0;
    void Changed(TObject *) { ++Count; }
};

// Each test starts from a configuration loaded after the base registry set-up has run, with Values
// filled from it by LoadOptions. A test changes Values, calls StoreOptions, and reads the registry
// back through the helpers, not through Config.
class OptionsSettings : public OptionsRegistryTest {
protected:
    void SetUp() override {
        OptionsRegistryTest::SetUp();
        // The configuration is made only after OptionsRegistryTest::SetUp, so LoadSettings reads
        // whatever registry state that set-up leaves.
        Config = std::make_unique<TConfigManager>();
        Config->LoadSettings();
        LoadOptions(*Config, Values);
        // A valid pair of formula folders, so that only what a test changes can refuse the pages.
        Values.Folder(TOptionsFolder::Formula) = "C:\\Lib\\Formulas\\";
        // Public lies strictly inside the formula folder, which is the rule IsFolderInside checks;
        // an equal pair is refused, as the test of a refused folder pair shows.
        Values.Folder(TOptionsFolder::FormulaPublic) = "C:\\Lib\\Formulas\\Public\\";
    }
    std::unique_ptr<TConfigManager> Config;
    TOptionsValues Values;
};

TEST_F(OptionsSettings, StoreWritesEveryPageToTheRegistryAndTellsTheSubscribers) {
    TChangeCounter counter;
    const TNotifyEvent changed = MakeNotifyEvent<&TChangeCounter::Changed>(&counter);
    // The handler is added just before the store and removed just after it, so the count covers
    // this one StoreOptions call only. A count of 1 means one notification for all pages together.
    Config->AddHandler(changed);

    Values.MouseLeft[2] = 7; // Ctrl + Left-drag: popup menu
    Values.MaxWidth = 2000;
    // SwitchOptions holds flags; each flag is stored as its own integer value, 1 when set and 0
    // when not, as the four Switch values read back below show.
    Values.SwitchOptions = soNewWindow | soOriginalGradient; // size and colouring off
    Values.RenderSoundEnabled = true;
    Values.RenderSoundFile = "C:\\sounds\\done.wav";
    Values.DefaultGamma = 1.75;
    Values.GradientFile = "C:\\g\\default.ogr";
    Values.TabSize = 4;
    Values.Templates->Clear();
    Values.Templates->Add("fn", "function", "func(|)");
    Values.PreviewFile[1] = "C:\\p\\formulas.opr";
    Values.PreviewCacheSize = 300;
    Values.Owner = "Ann";
    Values.WallpaperMode = 2;
    Values.Folder(TOptionsFolder::Parameter) = "C:\\Params";
    // The stored text shows the rule: each entry is trimmed, the empty entry between the
    // semicolons is dropped, each folder gains a trailing backslash, and the entries are joined by
    // "; ".
    Values.Folder(TOptionsFolder::SearchPaths) = " C:\\More ; ;D:\\Other\\";
    // Index 1 is stored as RememberFractalFolder and becomes 0; RememberOpenFolder keeps its 1.
    Values.Remember[1] = false;

    std::string error;
    // error is only read when the store fails; streaming it gives the reason in the failure
    // message.
    ASSERT_TRUE(StoreOptions(Values, *Config, &error)) << error;
    Config->RemoveHandler(changed);
    EXPECT_EQ(counter.Count, 1);

    EXPECT_EQ(StoredInteger("Fractal", "MouseLeftCtrlClick"), 7);
    EXPECT_EQ(StoredInteger("Fractal", "MaxWidth"), 2000);
    EXPECT_EQ(StoredInteger("Fractal", "SwitchNewWindow"), 1);
    EXPECT_EQ(StoredInteger("Fractal", "SwitchOriginalSize"), 0);
    EXPECT_EQ(StoredInteger("Fractal", "SwitchOriginalGradient"), 1);
    EXPECT_EQ(StoredInteger("Fractal", "SwitchOriginalColoring"), 0);
    EXPECT_EQ(StoredInteger("Render", "SoundEnabled"), 1);
    EXPECT_EQ(StoredString("Render", "SoundFile"), "C:\\sounds\\done.wav");
    // The real value is stored as text, "1.75", not as an integer.
    EXPECT_EQ(StoredString("Fractal", "DefaultGamma"), "1.75");
    EXPECT_EQ(StoredString("Gradient", "DefaultFile"), "C:\\g\\default.ogr");
    EXPECT_EQ(StoredInteger("Editor", "TabSize"), 4);
    EXPECT_EQ(StoredInteger("Editor", "TemplateCount"), 1);
    EXPECT_EQ(StoredString("Editor", "Pattern_0"), "fn");
    EXPECT_EQ(StoredString("Editor", "Template_0"), "func(|)");
    EXPECT_EQ(StoredString("Browser", "FormulaPreviewFileName"), "C:\\p\\formulas.opr");
    EXPECT_EQ(StoredInteger("Browser", "PreviewCacheSize"), 300);
    EXPECT_EQ(StoredString("General", "Owner"), "Ann");
    EXPECT_EQ(StoredInteger("General", "WallpaperMode"), 2);
    EXPECT_EQ(StoredString("Folder", "Parameter"), "C:\\Params\\") << "folders gain a trailing backslash";
    EXPECT_EQ(StoredString("Folder", "FormulaPublic"), "C:\\Lib\\Formulas\\Public\\");
    EXPECT_EQ(StoredString("Folder", "SearchPaths"), "C:\\More\\; D:\\Other\\");
    EXPECT_EQ(StoredInteger("Folder", "RememberFractalFolder"), 0);
    EXPECT_EQ(StoredInteger("Folder", "RememberOpenFolder"), 1);
}

TEST_F(OptionsSettings, ARefusedFolderPairStoresNoPageAtAll) {
    // The loaded values are taken before Values is changed, so the checks after the refused store
    // can prove that memory was not touched.
    const int maxWidth = Config->Fractal->MaxWidth;
    const int tabSize = Config->Editor->TabSize;
    const std::string owner = Config->General->Owner;
    Values.MaxWidth = maxWidth + 100;
    Values.TabSize = tabSize + 1;
    Values.Owner = owner + "x";
    // The same folder twice is not "inside" (see the case of the same folder below), so the folder
    // page refuses and StoreOptions returns false.
    Values.Folder(TOptionsFolder::Formula) = "C:\\F";
    Values.Folder(TOptionsFolder::FormulaPublic) = "C:\\F";
    TChangeCounter counter;
    const TNotifyEvent changed = MakeNotifyEvent<&TChangeCounter::Changed>(&counter);
    Config->AddHandler(changed);

    std::string error;
    EXPECT_FALSE(StoreOptions(Values, *Config, &error));
    Config->RemoveHandler(changed);
    EXPECT_EQ(error, "The Public formulas folder must be located in the main formula library");
    EXPECT_EQ(counter.Count, 0);
    // Pages before the folders are not stored either, in memory or in the registry.
    EXPECT_EQ(Config->Fractal->MaxWidth, maxWidth);
    EXPECT_EQ(Config->Editor->TabSize, tabSize);
    EXPECT_EQ(Config->General->Owner, owner);
    // StoredInteger gives nullopt only when no value of that name exists, so these checks prove
    // nothing was written, not merely that old values were written again.
    EXPECT_EQ(StoredInteger("Fractal", "MaxWidth"), std::nullopt);
    EXPECT_EQ(StoredInteger("Editor", "TabSize"), std::nullopt);
    EXPECT_EQ(StoredString("Folder", "Formula"), std::nullopt);
}

// The cases show the comparison ignores letter case, adds a trailing backslash to both paths, and
// needs a strict subfolder. "C:\Formulas2\" fails because "C:\Formulas\" is not its prefix,
// although the shorter name is.
TEST(OptionsFolders, PublicFormulasMustLieInsideTheFormulaLibrary) {
    struct TCase {
        const char *Public;
        const char *Formula;
        bool Inside;
    };
    const TCase cases[] = {
        {"C:\\F\\Public", "C:\\f\\", true},               // letter case ignored
        {"C:\\F\\Public\\", "C:\\F", true},               // backslashes added on both
        {"C:\\F\\A\\B", "C:\\F", true},                   // deeper still inside
        {"C:\\F", "C:\\F", false},                        // the same folder
        {"C:\\F\\", "c:\\f", false},                      // the same folder, other spelling
        {"C:\\Formulas2\\Public", "C:\\Formulas", false}, // a sibling with a longer name
        {"C:\\Other\\Public", "C:\\F", false},
        {"C:\\F", "C:\\F\\Public", false}, // the other way round
    };
    for (const TCase &c : cases)
        EXPECT_EQ(IsFolderInside(c.Public, c.Formula), c.Inside) << c.Public << " in " << c.Formula;
}

// Worked case: 512 x 511 x 4 x 3 = 3139584 bytes, under 3 x 1048576 = 3145728, so it gives 2. A
// megabyte here is 1048576 bytes, since 640 x 480 x 1024 x 3 = 943718400 is exactly 900 of them.
TEST(OptionsCache, NoteGivesTheCacheSizeInWholeMegabytes) {
    // width x height x images x 3 bytes in MB, cut down, at least 1: worked by hand.
    struct TCase {
        int Width, Height, Images, Megabytes;
    };
    const TCase cases[] = {
        {120, 90, 128, 3},     // 4147200 bytes
        {120, 90, 0, 1},       // empty, still 1
        {1, 1, 1, 1},          // 3 bytes
        {640, 480, 1024, 900}, // 943718400 bytes exactly 900 MB
        {512, 512, 4, 3},      // 3145728 bytes, exactly 3 MB
        {512, 511, 4, 2},      // one row less: just under
    };
    for (const TCase &c : cases)
        EXPECT_EQ(PreviewCacheMegabytes(c.Width, c.Height, c.Images), c.Megabytes)
            << c.Width << "x" << c.Height << "x" << c.Images;
    // The note quotes the same whole megabytes: 120 x 90 x 128 gives 3, as in the first case.
    EXPECT_EQ(
        PreviewCacheNote(120, 90, 128),
        "The maximum size of the preview cache is now 3 MB. The preview cache is stored in the system folder "
        "(see the Folders tab).");
}

// What is stored must be what the next start reads: each value is clamped on store to the range
// the configuration clamps it to when it loads it. The reference is the loader itself, given the
// raw value through the registry.
TEST_F(OptionsSettings, StoredValuesAreClampedAsTheNextLoadWouldClampThem) {
    // Field is a pointer to an int member of TOptionsValues, so one loop can both set the raw
    // value on a copy and read the loader's result.
    struct TCase {
        const char *Section;
        const char *Name;
        int TOptionsValues::*Field;
        int Raw;
    };
    const TCase cases[] = {
        {"Fractal", "MaxWidth", &TOptionsValues::MaxWidth, 100},
        {"Fractal", "MaxHeight", &TOptionsValues::MaxHeight, 50},
        {"Fractal", "AnimationMaxWidth", &TOptionsValues::AnimationMaxWidth, 10},
        {"Fractal", "AnimationMaxHeight", &TOptionsValues::AnimationMaxHeight, 1},
        {"Fractal", "AnimationDuration", &TOptionsValues::AnimationDuration, 20000},
        {"Fractal", "DefaultWidth", &TOptionsValues::DefaultWidth, 5},
        {"Fractal", "DefaultHeight", &TOptionsValues::DefaultHeight, 5},
        {"Fractal", "Processors", &TOptionsValues::Processors, 40},
        {"Fractal", "ForegroundPriority", &TOptionsValues::ForegroundPriority, 0},
        {"Fractal", "ArbitraryPrecision", &TOptionsValues::ArbitraryPrecision, 5},
        {"Fractal", "ZoomShiftFactor", &TOptionsValues::ZoomShiftFactor, 9},
        {"Editor", "TabSize", &TOptionsValues::TabSize, 40},
        {"General", "RunTimeMessageCount", &TOptionsValues::RunTimeMessageCount, 5},
        {"General", "FileHistorySize", &TOptionsValues::FileHistorySize, 12},
        {"General", "ToolInputDelay", &TOptionsValues::ToolInputDelay, 9},
        {"General", "WallpaperMode", &TOptionsValues::WallpaperMode, 3},
    };
    for (const TCase &c : cases) {
        // The loader's clamp of the raw value.
        {
            // The block ends the registry object's life before LoadSettings reads the raw value
            // back.
            TRegistry registry;
            ASSERT_TRUE(registry.OpenKey(RegistryBaseKey() + c.Section, true));
            registry.WriteInteger(c.Name, c.Raw);
        }
        TConfigManager loaded;
        loaded.LoadSettings();
        TOptionsValues fromLoad;
        LoadOptions(loaded, fromLoad);
        const int expected = fromLoad.*c.Field;
        // Without this guard, a raw value already in range would make expected equal to raw, and
        // the case would prove no clamp.
        ASSERT_NE(expected, c.Raw) << c.Name << ": the raw value must lie outside the range";

        // Each case copies the valid baseline, with its valid formula folders, and changes only
        // its own field, so no other page can refuse the store.
        TOptionsValues values = Values;
        values.*c.Field = c.Raw;
        ASSERT_TRUE(StoreOptions(values, *Config));
        EXPECT_EQ(StoredInteger(c.Section, c.Name), expected) << c.Name;
    }
}

// Worked values: gamma 20 is cut to 10, resolution 0.5 raised to 1, mouse action 9 cut to 7. The
// colour keeps only its low 24 bits, so 0x7F123456 becomes 0x123456.
TEST_F(OptionsSettings, RealValuesAndMouseActionsAreClampedOnStore) {
    Values.DefaultGamma = 20;
    Values.DefaultResolution = 0.5;
    Values.MouseRight[0] = 9;
    Values.BackgroundColor = 0x7F123456;
    ASSERT_TRUE(StoreOptions(Values, *Config));
    // Gamma and resolution are checked in memory, and the mouse action and colour in the registry,
    // so both places show the clamp.
    EXPECT_EQ(Config->Fractal->DefaultGamma, 10);
    EXPECT_EQ(Config->Fractal->DefaultResolution, 1);
    EXPECT_EQ(StoredInteger("Fractal", "MouseRightClick"), 7);
    EXPECT_EQ(StoredInteger("Fractal", "BackgroundColor"), 0x123456);
}

// Accepted texts run from 0.1 to 10 seconds inclusive, with a dot only. Seconds are turned into
// rounded milliseconds: 1.2345 becomes 1234.5 and then 1235. The output starts at -1 so a refusal
// can be seen to leave it alone.
TEST(OptionsInputs, AnimationDurationAcceptsTenthsToTenSeconds) {
    struct TCase {
        const char *Text;
        bool Accepted;
        int Milliseconds;
    };
    const TCase cases[] = {
        {"0.05", false, 0},  {"0.1", true, 100},  {"1", true, 1000},      {"10", true, 10000},
        {"10.01", false, 0}, {"2.5", true, 2500}, {"1.2345", true, 1235}, {"2,5", false, 0},
        {"", false, 0},      {"abc", false, 0},   {"-1", false, 0},
    };
    for (const TCase &c : cases) {
        int milliseconds = -1;
        EXPECT_EQ(ParseAnimationSeconds(c.Text, milliseconds), c.Accepted) << '"' << c.Text << '"';
        if (c.Accepted)
            EXPECT_EQ(milliseconds, c.Milliseconds) << c.Text;
        else
            EXPECT_EQ(milliseconds, -1) << "a refused text leaves the value alone: " << c.Text;
    }
    // The reverse direction writes no trailing zeros: 1000 gives "1" and 2500 gives "2.5".
    EXPECT_EQ(AnimationSecondsText(1000), "1");
    EXPECT_EQ(AnimationSecondsText(2500), "2.5");
}

TEST(OptionsInputs, NumberInputsAcceptTheirRangeOnly) {
    int value = -1;
    // The bounds are inclusive: 16 passes with a maximum of 16, while 17 and 0 fail.
    EXPECT_TRUE(ParseIntegerInRange("16", 1, 16, value));
    EXPECT_EQ(value, 16);
    EXPECT_FALSE(ParseIntegerInRange("17", 1, 16, value));
    EXPECT_FALSE(ParseIntegerInRange("0", 1, 16, value));
    // A fractional text is refused as an integer, and every refusal leaves value at the last
    // accepted 16.
    EXPECT_FALSE(ParseIntegerInRange("1.5", 1, 16, value));
    EXPECT_EQ(value, 16);
    double real = -1;
    EXPECT_TRUE(ParseRealInRange("0.1", 0.1, 10, real));
    EXPECT_EQ(real, 0.1);
    EXPECT_FALSE(ParseRealInRange("0.09", 0.1, 10, real));
    // 10000.5 lies above the maximum of 10000 and is refused, so real keeps the 0.1 accepted
    // before.
    EXPECT_FALSE(ParseRealInRange("10000.5", 1, 10000, real));
    EXPECT_EQ(real, 0.1);
}

} // namespace
