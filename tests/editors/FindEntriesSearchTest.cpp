// The entry search: criteria, the status text, and folders that are links are not walked into.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BrowseItems.h"
#include "BrowseTestSupport.h"
#include "FindEntriesSearch.h"

namespace {

using FindEntriesSearchTest = TBrowseFolderTest;

// Builds one entry block with CRLF line ends: a header line, a comment line, and a fractal section
// holding the title and author attributes that the search criteria read.
std::string Entry(const std::string &Name, const std::string &Title, const std::string &Author) {
    return Name + " {\r\n; about " + Title + "\r\nfractal:\r\n  title=\"" + Title + "\" author=\"" + Author +
           "\"\r\n}\r\n";
}

TEST_F(FindEntriesSearchTest, AnAuthorSearchListsTheirEntries) {
    Put("a.opr", Entry("One", "First", "Ann Smith") + Entry("Two", "Second", "Bob"));
    Put("Sub\\b.par", Entry("Three", "Third", "ann smith"));
    Put("Sub\\c.ogr", Entry("Four", "Fourth", "Ann Smith"));
    TFindEntriesSearch search(bkParameters);
    // The author criterion matches ignoring letter case: "ANN" matches "Ann Smith" and "ann smith"
    // but not "Bob". Four in c.ogr also matches, yet it is not expected, because that file is not
    // searched for parameter sets.
    search.Author = "ANN";
    std::vector<std::string> found;
    search.OnFound = [&](const TFoundEntry &Entry) {
        found.push_back(Entry.Identifier + "@" + ExtractFileName(Entry.Location));
    };
    search.SearchFolder(Root);
    // Sorted because the order in which the walk meets files is not fixed.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"One@a.opr", "Three@b.par"}));
    EXPECT_EQ(search.StatusText(), " 2 parameter set(s) found");

    TFindEntriesSearch flat(bkParameters);
    // With sub-folders off, only a.opr is read. Of its titles, only "First" contains "ir", so one
    // set is counted.
    flat.SubFolders = false;
    flat.Title = "ir";
    flat.SearchFolder(Root);
    EXPECT_EQ(flat.StatusText(), " 1 parameter set(s) found");
}

TEST(FindEntriesSort, ColumnsSortWithoutLetterCaseAndDatesByDay) {
    auto row = [](const char *Title, const char *Identifier, const char *Date, double Day) {
        TFoundEntry entry;
        entry.Title = Title;
        entry.Identifier = Identifier;
        entry.Date = Date;
        entry.Day = Day;
        return entry;
    };
    // Day numbers counted from 30 December 1899 (Python's datetime: 2020-06-18 is day 44000).
    const std::vector<TFoundEntry> rows = {row("beta", "B2", "March 15, 2023", 45000),
                                           row("Alpha", "b1", "June 18, 2020", 44000),
                                           row("ALPHA", "a", "December 9, 2025", 46000)};
    struct TCase {
        TFoundColumn Column;
        bool Ascending;
        std::vector<std::string> Identifiers;
    };
    // Dates ascend by Day, not by their text. As text, "December 9, 2025" would sort first.
    const TCase cases[] = {
        // Equal titles keep their order in both directions.
        {TFoundColumn::Title, true, {"b1", "a", "B2"}},      {TFoundColumn::Title, false, {"B2", "b1", "a"}},
        {TFoundColumn::Identifier, true, {"a", "b1", "B2"}}, {TFoundColumn::Date, true, {"b1", "B2", "a"}},
        {TFoundColumn::Date, false, {"a", "B2", "b1"}},
    };
    for (const TCase &c : cases) {
        // Each case sorts a fresh copy, so every sort starts from the same row order.
        std::vector<TFoundEntry> sorted = rows;
        SortFoundEntries(sorted, c.Column, c.Ascending);
        std::vector<std::string> identifiers;
        for (const TFoundEntry &entry : sorted)
            identifiers.push_back(entry.Identifier);
        // Prints the column number and the direction, so a failing case can be told apart.
        EXPECT_EQ(identifiers, c.Identifiers) << static_cast<int>(c.Column) << " " << c.Ascending;
    }
}

TEST(FindEntriesLinks, LinkedFoldersAreNotSearched) {
    // data/links/Here/Link is a symbolic link to data/links/Real, made on the host: under Wine
    // a host link looks like a plain folder.
    const std::string links = std::string(TEST_DATA_DIR) + "editors\\data\\links\\";
    TFindEntriesSearch direct(bkParameters);
    direct.SearchFolder(links + "Here\\Link");
    // If searching the link itself does not reach the one entry in Real, this host has no working
    // link. The test is then skipped rather than failed.
    if (direct.FoundCount() != 1)
        GTEST_SKIP() << "the link does not lead anywhere here";
    TFindEntriesSearch search(bkParameters);
    search.SearchFolder(links + "Here");
    // Zero shows that the walk from Here did not follow Link into Real.
    EXPECT_EQ(search.FoundCount(), 0);
    // The real folder is searched as any other.
    TFindEntriesSearch real(bkParameters);
    // Real is reachable here directly and through Here. A count of one shows its entry is found
    // once, through Real only.
    real.SearchFolder(links);
    EXPECT_EQ(real.FoundCount(), 1);
}

} // namespace
