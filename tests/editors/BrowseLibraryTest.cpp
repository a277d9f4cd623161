// The browser's Library Only view: what lies inside the library, the kind the view takes when
// all kinds were shown, and where the browser goes back to after the kind or the view changed.
#include <gtest/gtest.h>

#include <string>

#include "BrowseItems.h"
#include "BrowseLibrary.h"
#include "BrowseTestSupport.h"

namespace {

TEST(BrowseLibraryTest, APlaceIsInsideTheLibraryOnlyBelowItsFolder) {
    const struct {
        const char *Location;
        const char *Library;
        bool Inside;
        const char *Relative;
    } cases[] = {
        {"C:\\Lib", "C:\\Lib\\", true, ""},
        {"c:\\lib\\", "C:\\Lib\\", true, ""},
        {"C:\\LIB\\Sub\\a.opr", "C:\\Lib\\", true, "Sub\\a.opr"},
        {"C:\\Lib\\Sub\\", "C:\\Lib", true, "Sub"},
        // A sibling whose name begins like the library is another folder.
        {"C:\\Lib2\\a.opr", "C:\\Lib\\", false, ""},
        {"C:\\Li", "C:\\Lib\\", false, ""},
        {"D:\\Lib\\a.opr", "C:\\Lib\\", false, ""},
        {"My Computer", "C:\\Lib\\", false, ""},
        // A library at a drive's top holds the whole drive.
        {"C:\\Any\\a.opr", "C:\\", true, "Any\\a.opr"},
        {"C:\\Lib", "", false, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(InsideLibrary(c.Location, c.Library), c.Inside) << c.Location << " in " << c.Library;
        if (c.Inside)
            EXPECT_EQ(LibraryRelativePath(c.Location, c.Library), c.Relative) << c.Location;
    }
}

TEST(BrowseLibraryTest, SwitchingOnWithAllKindsShownTakesTheKindOfTheShownFile) {
    const struct {
        std::uint8_t Kind;
        const char *Location;
        std::uint8_t Expected;
    } cases[] = {
        {bkAll, "C:\\Gradients\\sunset.ogr", bkGradient},
        {bkAll, "C:\\Formulas\\Standard.OFM", bkFormula},
        {bkAll, "C:\\Maps\\old.map", bkGradient},
        // A folder, a file of no kind and no place at all give parameter sets.
        {bkAll, "C:\\Gradients", bkParameters},
        {bkAll, "C:\\notes.txt", bkParameters},
        {bkAll, "My Computer", bkParameters},
        // A kind chosen stays.
        {bkTransform, "C:\\Gradients\\sunset.ogr", bkTransform},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LibraryOnlyKind(c.Kind, c.Location), c.Expected) << c.Location;
}

using BrowseLibraryFolderTest = TBrowseFolderTest;

TEST_F(BrowseLibraryFolderTest, AfterAChangeTheBrowserGoesBackToTheCurrentFolderOrTheLibrary) {
    Put("Lib\\Sub\\a.opr", "A");
    Put("Lib\\g.ogr", "G");
    Put("Other\\b.opr", "B");
    const std::string library = Root + "Lib\\";
    const struct {
        std::string Location;
        std::uint8_t Kind;
        bool LibraryOnly;
        std::string Expected;
    } cases[] = {
        // Inside the library everything stays where it is.
        {Root + "Lib\\Sub", bkParameters, true, Root + "Lib\\Sub"},
        {Root + "Lib\\Sub\\a.opr", bkParameters, true, Root + "Lib\\Sub\\a.opr"},
        // Outside the library, or nowhere yet, Library Only goes to the library.
        {Root + "Other", bkParameters, true, Root + "Lib"},
        {Root + "Other\\b.opr", bkParameters, true, Root + "Lib"},
        {":", bkParameters, true, Root + "Lib"},
        {"My Computer", bkParameters, true, Root + "Lib"},
        // Without Library Only the place stays, unless it is a file the kind does not show.
        {Root + "Other\\b.opr", bkParameters, false, Root + "Other\\b.opr"},
        {Root + "Other\\b.opr", bkGradient, false, Root + "Other"},
        {Root + "Lib\\Sub\\a.opr", bkGradient, true, Root + "Lib\\Sub"},
        {"My Computer", bkParameters, false, "My Computer"},
        // All kinds have no library.
        {Root + "Other", bkAll, true, Root + "Other"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CurrentBrowseFolder(c.Location, c.Kind, c.LibraryOnly, library), c.Expected)
            << c.Location << " kind " << int(c.Kind) << (c.LibraryOnly ? " library only" : "");
}

} // namespace
