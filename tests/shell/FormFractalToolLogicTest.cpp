// What the fractal properties and statistics windows compute without a window: layer moves on a
// document of seven layers in three groups (blocks of a layer with its masks, a mask joining the
// end of another group, Ctrl copies, undo), the next free layer name, the image tab's unit
// conversions, memory estimate and input ranges, and the statistics texts and histogram geometry.
// The expected values were worked out by hand from the rules and checked with Python's decimal
// module (sizes, resolutions, memory) and math.log (logarithmic bars).
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/documents/DocumentTestSupport.h"

#include "FormFractalToolLogic.h"
#include "FormStatisticsLogic.h"
#include "FracInteractive.h"

namespace {

// Joins TEST_DATA_DIR with a backslash-separated relative path, so TEST_DATA_DIR must end in a
// separator. SetUpMandelbrot reads the formula from this file.
std::string FixturePath() {
    return std::string(TEST_DATA_DIR) + "shell\\data\\FracInteractive_fixtures.ofm";
}

// Every test gets its own History and Manager, because gtest builds a new fixture per test. Each
// document made within one test shares those two members, and they outlive the documents.
class FractalToolLogicTest : public testing::Test {
protected:
    // One configuration is created before the first test of the suite and deleted after the last
    // one. Every document in the suite therefore sees the same configuration object.
    static void SetUpTestSuite() { Configuration = new TDocumentConfiguration("Alice"); }
    static void TearDownTestSuite() {
        delete Configuration;
        Configuration = nullptr;
    }

    // Layers top to bottom; a name in lower case is a mask: "A B b1 b2 C c1 D" is A, then B with
    // the masks b1 and b2, then C with c1, then D.
    std::unique_ptr<TInteractiveFractal> NewDocument(const std::vector<std::string> &Names) {
        // The document keeps the addresses of the fixture's Manager and History, so it must not
        // outlive the fixture.
        auto document = std::make_unique<TInteractiveFractal>(&Manager, &History);
        // The document is kept at 16 by 12 pixels, so each recalculation after a change is small.
        SetUpMandelbrot(*document, FixturePath(), 16, 12, "-0.5/0", "1", 4);
        // The duplicates and renames go inside one change, and ClearHistory runs after the
        // calculation finishes. A test therefore starts from a history without these setup steps,
        // and history counts are measured from there.
        document->BeginChange();
        // The document starts with one layer, so Names.size() - 1 duplicates give one layer per
        // name. For Groups that is 6 duplicates and 7 layers.
        for (std::size_t i = 1; i < Names.size(); ++i)
            document->DuplicateLayer("x");
        TLayerList &layers = document->GetLayers();
        // Layer i takes Names[i], so Names must hold at least as many entries as there are layers.
        for (int i = 0; i < layers.Count(); ++i) {
            const std::string &name = Names[static_cast<std::size_t>(i)];
            layers.Items(i).SetCaption(name);
            // Only the first character decides mask or layer. In the NextLayerName cases, "layer
            // 7" therefore becomes a mask and is still counted.
            layers.Items(i).SetMask(name[0] >= 'a' && name[0] <= 'z');
        }
        document->EndChangeCaption("Layers");
        WaitCalculated(*document);
        document->ClearHistory();
        return document;
    }

    // The captions top to bottom, masks in lower case as they were named.
    static std::string Order(const TCustomFractal &Document) {
        std::string order;
        TLayerList &layers = Document.GetLayers();
        for (int i = 0; i < layers.Count(); ++i) {
            const TLayer &layer = layers.Items(i);
            order += (i ? " " : "") + layer.GetCaption() + (layer.GetMask() ? "*" : "");
        }
        return order;
    }

    // An inline static member needs no definition outside the class.
    static inline TDocumentConfiguration *Configuration = nullptr;
    THistoryDataManager History{"", 1 << 26};
    TCalculateManager Manager{2};
};

const std::vector<std::string> Groups = {"A", "B", "b1", "b2", "C", "c1", "D"};
const char *const GroupsOrder = "A B b1* b2* C c1* D";

TEST_F(FractalToolLogicTest, DropsMoveGroupsAsBlocksMasksJoinGroupsAndUndoRestoresTheOrder) {
    // From and To are row indices in GroupsOrder, and a To of -1 means no row under the pointer.
    // Copy stands for Ctrl held during the drop. Accepted is what MoveLayer returns both when
    // asked and when performing.
    struct TCase {
        const char *What;
        int From, To;
        bool Copy;
        bool Accepted;
        const char *Order; // after the drop
        int Active;        // after the drop
    };
    // Worked example: dragging B (1) onto D (6) moves B, b1 and b2 as one block below D, and B,
    // now at index 4, stays active. A mask dropped on another group lands at that group's end: b1
    // from 2 onto C ends after c1, at index 5. The Ctrl copy is named "Layer 1" because no caption
    // holds a number after "Layer ". It lands above the target when the drop goes up and after the
    // target's group when it goes down.
    const TCase cases[] = {
        {"a layer with two masks below the last group", 1, 6, false, true, "A C c1* D B b1* b2*", 4},
        {"a layer with two masks onto the next group", 1, 4, false, true, "A C c1* B b1* b2* D", 3},
        {"a layer with one mask to the top", 4, 0, false, true, "C c1* A B b1* b2* D", 0},
        {"a layer with two masks onto the top layer", 1, 0, false, true, "B b1* b2* A C c1* D", 0},
        {"a mask onto another group's head", 2, 4, false, true, "A B b2* C c1* b1* D", 5},
        {"a mask onto another group's mask", 5, 3, false, true, "A B b1* b2* c1* C D", 4},
        {"a mask up onto a group without masks", 5, 0, false, true, "A c1* B b1* b2* C D", 1},
        {"a mask within its group", 3, 2, false, true, "A B b2* b1* C c1* D", 2},
        {"a mask onto its own group's head", 2, 1, false, false, GroupsOrder, 2},
        {"a head onto its own mask", 1, 3, false, false, GroupsOrder, 1},
        {"a layer onto its own row", 0, 0, false, false, GroupsOrder, 0},
        {"no row under the pointer", 0, -1, false, false, GroupsOrder, 0},
        {"Ctrl onto its own row copies", 0, 0, true, true, "Layer 1 A B b1* b2* C c1* D", 0},
        {"Ctrl onto another group moves the copy", 4, 0, true, true, "Layer 1 A B b1* b2* C c1* D", 0},
        {"Ctrl down moves the copy below the target", 0, 4, true, true, "A B b1* b2* C c1* Layer 1 D", 6},
    };
    // A fresh document per case keeps each drop and undo from affecting the next case.
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        std::unique_ptr<TInteractiveFractal> document = NewDocument(Groups);
        ASSERT_EQ(GroupsOrder, Order(*document));
        // The source row is made active first. A refused drop leaves it active, which is why each
        // refused case expects Active to equal From.
        document->SetActiveLayer(c.From);
        WaitCalculated(*document);
        // The fourth argument false only asks whether the drop would be accepted. The next line
        // checks that asking changed nothing, and the history count is read before the real drop.
        EXPECT_EQ(c.Accepted, fractal_tool::MoveLayer(*document, c.From, c.To, false, c.Copy));
        EXPECT_EQ(GroupsOrder, Order(*document)) << "asking moved something";
        const int steps = document->GetHistory().GetCount();
        // With true the same arguments perform the drop, and it must give the same answer as the
        // question.
        EXPECT_EQ(c.Accepted, fractal_tool::MoveLayer(*document, c.From, c.To, true, c.Copy));
        EXPECT_EQ(c.Order, Order(*document));
        EXPECT_EQ(c.Active, document->GetActiveIndex());
        // The moved layers recalculate before the undo and before the next case builds its
        // document.
        WaitCalculated(*document);
        if (!c.Accepted)
            continue;
        // The whole drop is one undo step.
        EXPECT_EQ(steps + 1, document->GetHistory().GetCount());
        document->GetHistory().Undo();
        WaitCalculated(*document);
        EXPECT_EQ(GroupsOrder, Order(*document)) << "after undo";
    }
}

// The number that follows the prefix is read from every caption, with the prefix matched
// regardless of letter case. Captions that match only another prefix, or have nothing or no digits
// after the prefix, add nothing. For example, "layer 7", "LAYER 2" and "Layer x" give 7 + 1 = 8,
// and "Layer " with "Layer 0" gives 1.
TEST_F(FractalToolLogicTest, NextLayerNameFollowsTheLargestNumberOfThePrefix) {
    struct TCase {
        std::vector<std::string> Captions;
        const char *Prefix;
        const char *Name;
    };
    const TCase cases[] = {
        {{"Layer 1", "Layer 2"}, "Layer ", "Layer 3"},
        {{"Background"}, "Layer ", "Layer 1"},
        {{"layer 7", "LAYER 2", "Layer x"}, "Layer ", "Layer 8"},
        {{"Layer 3", "Mask 4"}, "Mask ", "Mask 5"},
        {{"Layer ", "Layer 0"}, "Layer ", "Layer 1"},
    };
    for (const TCase &c : cases) {
        std::unique_ptr<TInteractiveFractal> document = NewDocument(c.Captions);
        EXPECT_EQ(c.Name, fractal_tool::NextLayerName(document->GetLayers(), c.Prefix))
            << testing::PrintToString(c.Captions);
    }
}

// A pixel count is shown in the unit at a resolution per inch, with at most three decimals and
// trailing zeros dropped. For example, 1000 / 254 inch × 2.54 = 10 cm, 640 / 300 = 2.1333 inch
// shows "2.133", and 1 / 72 × 2.54 = 0.0353 cm shows "0.035".
TEST(FractalToolImageTest, SizesAndResolutionsConvertExactly) {
    using fractal_tool::TResolutionUnit;
    using fractal_tool::TSizeUnit;
    struct TShown {
        std::int32_t Pixels;
        TSizeUnit Unit;
        long double Resolution;
        const char *Text;
    };
    const TShown shown[] = {
        {1000, TSizeUnit::Cm, 254, "10"},     {1000, TSizeUnit::Pixels, 254, "1000"},
        {640, TSizeUnit::Inch, 300, "2.133"}, {480, TSizeUnit::Cm, 300, "4.064"},
        {600, TSizeUnit::Inch, 300, "2"},     {1, TSizeUnit::Cm, 72, "0.035"},
    };
    for (const TShown &c : shown)
        EXPECT_EQ(c.Text, fractal_tool::SizeText(c.Pixels, c.Unit, c.Resolution)) << c.Pixels;

    struct TTyped {
        const char *Text;
        TSizeUnit Unit;
        long double Resolution;
        bool Valid;
        std::int32_t Pixels;
    };
    // Typed text goes back to pixels with surrounding spaces trimmed and the result rounded. For
    // example, 2.133 × 300 = 639.9 gives 640, and 10 / 2.54 × 254 = 1000. Pixels must be whole,
    // "1e30" is refused, and "-2" passes this conversion unchanged.
    const TTyped typed[] = {
        {"10", TSizeUnit::Cm, 254, true, 1000},       {"2.133", TSizeUnit::Inch, 300, true, 640},
        {" 640 ", TSizeUnit::Pixels, 300, true, 640}, {"640.5", TSizeUnit::Pixels, 300, false, 0},
        {"abc", TSizeUnit::Inch, 300, false, 0},      {"", TSizeUnit::Pixels, 300, false, 0},
        {"1e30", TSizeUnit::Inch, 300, false, 0},     {"-2", TSizeUnit::Pixels, 300, true, -2},
    };
    for (const TTyped &c : typed) {
        std::int32_t pixels = 0;
        EXPECT_EQ(c.Valid, fractal_tool::ToPixels(c.Text, c.Unit, c.Resolution, pixels)) << c.Text;
        if (c.Valid) {
            EXPECT_EQ(c.Pixels, pixels) << c.Text;
        }
    }

    // Unlike SizeText, the per-cm text keeps three decimals even with a trailing zero: 300 / 2.54
    // = 118.1102 shows "118.110".
    EXPECT_EQ("300", fractal_tool::ResolutionText("300", TResolutionUnit::PerInch));
    EXPECT_EQ("118.110", fractal_tool::ResolutionText("300", TResolutionUnit::PerCm));
    struct TResolution {
        const char *Text;
        TResolutionUnit Unit;
        bool Valid;
        const char *PerInch;
    };
    // A per-cm value is stored per inch by multiplying by 2.54 (118.110 × 2.54 = 299.9994, 3937 ×
    // 2.54 = 9999.98). The result must lie between 1 and 10000 per inch: 3937.01 gives 10000.0054
    // and 0.3 gives 0.762, and both are refused. A per-inch text is stored as typed, so "72.50"
    // keeps its zero.
    const TResolution resolutions[] = {
        {"118.110", TResolutionUnit::PerCm, true, "299.9994"},
        {"3937", TResolutionUnit::PerCm, true, "9999.98"},
        {"3937.01", TResolutionUnit::PerCm, false, ""},
        {"0.3", TResolutionUnit::PerCm, false, ""},
        {"10000", TResolutionUnit::PerInch, true, "10000"},
        {"10000.5", TResolutionUnit::PerInch, false, ""},
        {"1", TResolutionUnit::PerInch, true, "1"},
        {"0.99", TResolutionUnit::PerInch, false, ""},
        {"72.50", TResolutionUnit::PerInch, true, "72.50"},
        {"dpi", TResolutionUnit::PerInch, false, ""},
    };
    for (const TResolution &c : resolutions) {
        std::string perInch;
        EXPECT_EQ(c.Valid, fractal_tool::ResolutionInput(c.Text, c.Unit, perInch)) << c.Text;
        if (c.Valid) {
            EXPECT_EQ(c.PerInch, perInch) << c.Text;
        }
    }
}

TEST(FractalToolImageTest, GammaMemoryAspectAndHistoryScroll) {
    // Gamma is accepted from 0.1 to 10, both ends included.
    for (const char *text : {"0.1", "10", "2.5", "1.0"})
        EXPECT_TRUE(fractal_tool::GammaInputValid(text)) << text;
    for (const char *text : {"0.09", "10.01", "", "x", "-1"})
        EXPECT_FALSE(fractal_tool::GammaInputValid(text)) << text;

    // The expected texts fit seven bytes per pixel for one layer plus two per further layer,
    // counted in units of 1,000,000 bytes. For example, 640 × 480 × 7 = 2,150,400 gives 2.15,
    // 307,200 × 11 gives 3.38, and 1,920,000 × 25 gives 48.00.
    EXPECT_EQ("2.15 MB", fractal_tool::MemoryText(640, 480, 1));
    EXPECT_EQ("3.38 MB", fractal_tool::MemoryText(640, 480, 3));
    EXPECT_EQ("48.00 MB", fractal_tool::MemoryText(1600, 1200, 10));
    EXPECT_EQ("0.00 MB", fractal_tool::MemoryText(1, 1, 1));

    // The other side keeps the 480 : 640 ratio: 320 × 480 / 640 = 240, 1280 gives 960, and 1 gives
    // 0.75, which is expected as 1.
    EXPECT_EQ(240, fractal_tool::AspectSide(480, 640, 320));
    EXPECT_EQ(1, fractal_tool::AspectSide(480, 640, 1));
    EXPECT_EQ(960, fractal_tool::AspectSide(480, 640, 1280));

    // 40 steps, the current at 30, a list of ten rows of 23 pixels: rows 25 to 34 show.
    EXPECT_EQ(25, fractal_tool::HistoryTopIndex(30, 230, 23));
    EXPECT_EQ(0, fractal_tool::HistoryTopIndex(2, 230, 23));
}

TEST(StatisticsViewTest, HistogramGeometryAndTicks) {
    using statistics_view::THistogramScale;
    // A total of zero gives "0%" without a decimal; every other total gives one decimal.
    EXPECT_EQ("0%", statistics_view::PercentText(0, 0));
    EXPECT_EQ("0.0%", statistics_view::PercentText(0, 100));
    EXPECT_EQ("33.3%", statistics_view::PercentText(1, 3));
    EXPECT_EQ("100.0%", statistics_view::PercentText(7, 7));

    // Linear ticks step by 4 up to 24 for a largest count of 25, and by 1 up to 10 for a largest
    // count of 10.
    const std::vector<std::uint32_t> linear25 = {0, 4, 8, 12, 16, 20, 24};
    EXPECT_EQ(linear25, statistics_view::TickValues(25, THistogramScale::Linear));
    const std::vector<std::uint32_t> linear10 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(linear10, statistics_view::TickValues(10, THistogramScale::Linear));
    std::vector<std::uint32_t> log1000 = {0};
    for (std::uint32_t decade : {1u, 10u, 100u})
        for (std::uint32_t digit = 1; digit <= 9; ++digit)
            log1000.push_back(digit * decade);
    log1000.push_back(1000);
    EXPECT_EQ(log1000, statistics_view::TickValues(1000, THistogramScale::Log));

    struct TBar {
        std::uint32_t Count, Largest;
        THistogramScale Scale;
        int Height;
    };
    // Linear bars are count × 100 / largest, so 4 of 25 gives 16. Log bars fit log10(count + 1) /
    // log10(largest + 1) × 100: 1 gives 0.301 / 3.0004 → 10, 9 gives 33, and 99 gives 67. A
    // largest count of 0 gives 0.
    const TBar bars[] = {
        {0, 25, THistogramScale::Linear, 0},     {4, 25, THistogramScale::Linear, 16},
        {24, 25, THistogramScale::Linear, 96},   {25, 25, THistogramScale::Linear, 100},
        {0, 1000, THistogramScale::Log, 0},      {1, 1000, THistogramScale::Log, 10},
        {9, 1000, THistogramScale::Log, 33},     {99, 1000, THistogramScale::Log, 67},
        {1000, 1000, THistogramScale::Log, 100}, {5, 0, THistogramScale::Linear, 0},
    };
    for (const TBar &c : bars)
        EXPECT_EQ(c.Height, statistics_view::BarHeight(c.Count, c.Largest, 100, c.Scale)) << c.Count;

    // Bin i ends at (i + 1) × width / bins, truncated, so 100 / 3 gives 33. BinAt inverts this as
    // x × bins / width (199 × 50 / 200 = 49.75, giving 49), clamped to the first and last bin.
    EXPECT_EQ(4, statistics_view::BarRight(0, 50, 200));
    EXPECT_EQ(200, statistics_view::BarRight(49, 50, 200));
    EXPECT_EQ(33, statistics_view::BarRight(0, 3, 100));
    EXPECT_EQ(0, statistics_view::BinAt(0, 50, 200));
    EXPECT_EQ(1, statistics_view::BinAt(4, 50, 200));
    EXPECT_EQ(49, statistics_view::BinAt(199, 50, 200));
    EXPECT_EQ(0, statistics_view::BinAt(-5, 50, 200));
    EXPECT_EQ(49, statistics_view::BinAt(500, 50, 200));
}

TEST_F(FractalToolLogicTest, StatisticsReadZeroBeforeAnyPixelAndTheHistogramOfAFinishedLayer) {
    // The document gets no SetUpMandelbrot call before the first read, so nothing has been
    // calculated yet.
    auto document = std::make_unique<TInteractiveFractal>(&Manager, &History);
    // Before any calculation: no pixel counted.
    statistics_view::TStatisticsTexts texts = statistics_view::StatisticsTexts(*document);
    EXPECT_EQ("0%", texts.Calculated);
    EXPECT_EQ("0%", texts.Inside);

    // The image is 40 × 30 = 1200 pixels, which is the total passed to PercentText below.
    SetUpMandelbrot(*document, FixturePath(), 40, 30, "-0.5/0", "1", 30);
    const TLayerStatistics &statistics = document->GetActiveLayer()->GetStatistics();
    texts = statistics_view::StatisticsTexts(*document);
    EXPECT_EQ("100.0%", texts.Progress);
    EXPECT_EQ(100, texts.Percentage);
    EXPECT_EQ("Double", texts.Precision);
    // The expected text comes from the same PercentText, so the exact counts of this calculation
    // don't matter.
    EXPECT_EQ(statistics_view::PercentText(statistics.Calculated(), 1200), texts.Calculated);
    EXPECT_EQ(statistics_view::PercentText(statistics.Inside(), 1200), texts.Inside);
    EXPECT_EQ(std::to_string(statistics.MinIteration()), texts.MinIterations);
    EXPECT_EQ(std::to_string(statistics.MaxIteration()), texts.MaxIterations);

    // The bars are the layer's bins, first iterations 1, 2, 3 ... (one iteration per bin below
    // 256 iterations), and together they hold every calculated pixel outside the set.
    const statistics_view::THistogram histogram = statistics_view::ReadHistogram(statistics);
    ASSERT_EQ(29u, histogram.Counts.size());
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < histogram.Counts.size(); ++i) {
        EXPECT_EQ(statistics.GetBinCount(static_cast<int>(i)), histogram.Counts[i]);
        EXPECT_EQ(static_cast<std::int32_t>(i + 1), histogram.FirstIterations[i]);
        sum += histogram.Counts[i];
    }
    // Pixels inside the set fall in no bin, so the bins add up to Calculated minus Inside.
    EXPECT_EQ(statistics.Calculated() - statistics.Inside(), sum);
    EXPECT_GT(sum, 0u);
    // The lowest iteration count is the first iteration of the first bin that holds a pixel.
    std::size_t first = 0;
    // The check above that the sum is greater than zero guarantees that this scan stops inside
    // Counts.
    while (histogram.Counts[first] == 0)
        ++first;
    EXPECT_EQ(statistics.MinIteration(), histogram.FirstIterations[first]);
}

} // namespace
