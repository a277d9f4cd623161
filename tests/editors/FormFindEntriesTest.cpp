// The find-entries dialog over its search: the editor's Find Formulas reads the text as it is at
// each search and leads to the chosen entry; the dialog is unbound before its editor goes; the
// browser's layouts per kind; a close during a search ends the search first; the browser's Find
// Entries opens one dialog on its place and kind, shows the chosen entry and unbinds the dialog
// before it goes.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AdvCtrls.h"
#include "BrowseItems.h"
#include "BrowseTestSupport.h"
#include "FormBrowse.h"
#include "FormEditor.h"
#include "FormFindEntries.h"
#include "tests/WindowTestSupport.h"
#include "tests/shell/EditorWindowTestSupport.h"

namespace {

std::vector<std::string> Identifiers(const TFindEntriesForm &Form) {
    std::vector<std::string> names;
    for (const TFoundEntry &entry : Form.Found())
        names.push_back(entry.Identifier);
    return names;
}

std::vector<std::string> ColumnCaptions(TFindEntriesForm &Form) {
    std::vector<std::string> captions;
    for (int i = 0; i < Form.List->ColumnCount(); ++i)
        captions.push_back(Form.List->Columns(i).Caption);
    return captions;
}

// Whether a find-entries dialog is among the screen's forms.
bool DialogOpen() {
    for (int i = 0; i < Screen->FormCount(); ++i)
        if (dynamic_cast<TFindEntriesForm *>(Screen->Forms(i)))
            return true;
    return false;
}

class FormFindEntriesTest : public TEditorWindowTest<TBrowseFolderTest> {
protected:
    void SetUp() override {
        TBrowseFolderTest::SetUp();
        InitializeFormFindEntries();
    }
    void TearDown() override {
        Editor.reset();
        window_test::PumpUntil([] { return !DialogOpen(); });
        FinalizeFormFindEntries();
        TBrowseFolderTest::TearDown();
    }
    TEditForm &NewEditor(const std::string &Text) {
        Editor = std::make_unique<TEditForm>(nullptr, false);
        Editor->SetKind(TEditorKind::Formula);
        Editor->SetWholeText(Text);
        Editor->Show();
        return *Editor;
    }
    // The caret's line in the editor.
    int CaretLine() {
        int line = -1, column = -1;
        Editor->GetCaretPosition(line, column);
        return line;
    }
    std::unique_ptr<TEditForm> Editor;
};

TEST_F(FormFindEntriesTest, FindFormulasSearchesTheTextAsItIsAtEachSearch) {
    TEditForm &editor =
        NewEditor("comment {\rnot a formula\r}\rAlpha {\r; grows\rz = 0\r}\rBeta {\rz = 1\r}\r");
    editor.FindFormulas();
    auto *dialog = dynamic_cast<TFindEntriesForm *>(editor.FindEntriesForm());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Caption(), "Find Formulas");
    EXPECT_FALSE(dialog->LocationPanel->Visible());
    EXPECT_EQ(ColumnCaptions(*dialog), (std::vector<std::string>{"Title", "Identifier", "Comments"}));
    dialog->FindNow();
    EXPECT_EQ(Identifiers(*dialog), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(dialog->StatusBar->Panels(0).Text, " 2 formula(s) found");
    EXPECT_EQ(dialog->StatusBar->Panels(1).Text, " Finished");

    // A new entry typed after the first search is found by the next one, from the same dialog.
    editor.Edit->SetSelection(static_cast<int>(editor.Edit->PlainText().size()), 0);
    editor.Text().ReplaceSelection("Gamma {\rz = 2\r}\r");
    dialog->IdentifierInput->SetText("a");
    editor.FindFormulas();
    EXPECT_EQ(editor.FindEntriesForm(), dialog) << "one dialog per editor";
    dialog->FindNow();
    EXPECT_EQ(Identifiers(*dialog), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));

    // Choosing a row puts the editor's caret on the entry's header.
    dialog->List->SetItemIndex(2);
    window_test::PumpPending();
    EXPECT_EQ(dialog->SelectedEntry(), "Gamma");
    EXPECT_EQ(CaretLine(), 10);
    dialog->List->SetItemIndex(0);
    window_test::PumpPending();
    EXPECT_EQ(CaretLine(), 3);
}

TEST_F(FormFindEntriesTest, AnEditorThatGoesUnbindsItsDialogBeforeClosingIt) {
    TEditForm &editor = NewEditor("Alpha {\r}\rBeta {\r}\r");
    editor.FindFormulas();
    auto *dialog = dynamic_cast<TFindEntriesForm *>(editor.FindEntriesForm());
    ASSERT_NE(dialog, nullptr);
    dialog->FindNow();
    ASSERT_EQ(dialog->Found().size(), 2u);
    bool destroyed = false;
    Editor.reset();
    // The dialog is freed once the queued messages are handled; until then a selection must not
    // reach the editor that is gone.
    ASSERT_TRUE(DialogOpen());
    EXPECT_FALSE(dialog->OnEntrySelected);
    EXPECT_FALSE(dialog->TextSource);
    dialog->List->SetItemIndex(1);
    dialog->OnDestroyed = [&] { destroyed = true; };
    EXPECT_TRUE(window_test::PumpUntil([&] { return destroyed; }));

    // A dialog the user closes first tells its editor, which then makes a new one.
    TEditForm &second = NewEditor("Gamma {\r}\r");
    second.FindFormulas();
    ASSERT_NE(second.FindEntriesForm(), nullptr);
    second.FindEntriesForm()->Close();
    EXPECT_TRUE(window_test::PumpUntil([&] { return second.FindEntriesForm() == nullptr; }));
    second.FindFormulas();
    EXPECT_NE(second.FindEntriesForm(), nullptr);
}

TEST_F(FormFindEntriesTest, BrowserLayoutFollowsTheKind) {
    struct TCase {
        std::uint8_t Kind;
        const char *Caption;
        std::vector<std::string> Columns;
        bool Author;
        int TypeIndex;
    };
    const std::vector<std::string> plain = {"Title", "Identifier", "Comments", "Location"};
    const TCase cases[] = {
        {bkParameters,
         "Find Parameter Sets",
         {"Title", "Identifier", "Comments", "Author", "Date", "Location"},
         true,
         0},
        {bkGradient, "Find Gradients", plain, false, 1},
        {bkTransform, "Find Transformations", plain, false, 2},
        {bkFormula, "Find Fractal Formulas", plain, false, 3},
        {bkColoring, "Find Coloring Algorithms", plain, false, 4},
        {bkInsideColoring, "Find Coloring Algorithms", plain, false, 4},
        {1,
         "Find Parameter Sets",
         {"Title", "Identifier", "Comments", "Author", "Date", "Location"},
         true,
         0},
    };
    auto *dialog = new TFindEntriesForm(nullptr);
    dialog->SetBrowserMode(true);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Caption);
        dialog->SetKind(c.Kind);
        EXPECT_EQ(dialog->Caption(), c.Caption);
        EXPECT_EQ(ColumnCaptions(*dialog), c.Columns);
        EXPECT_EQ(dialog->AuthorInput->Enabled(), c.Author);
        EXPECT_EQ(dialog->FormulaFileInput->Enabled(), c.Author);
        EXPECT_EQ(dialog->TypeInput->ItemIndex(), c.TypeIndex);
    }
    dialog->SetKindFixed(true);
    EXPECT_FALSE(dialog->TypeInput->Enabled());
    // The type list chooses the kind.
    dialog->SetKindFixed(false);
    dialog->TypeInput->SetItemIndex(2);
    dialog->TypeInput->OnSelect(dialog->TypeInput);
    EXPECT_EQ(dialog->Kind(), bkTransform);
    EXPECT_EQ(dialog->Caption(), "Find Transformations");
    delete dialog;
}

TEST_F(FormFindEntriesTest, BrowserSearchListsLocationsAndSortsByDate) {
    auto entry = [](const std::string &Name, const std::string &Date) {
        return Name + " {\r\nfractal:\r\n  title=\"" + Name + " title\" created=\"" + Date + "\"\r\n}\r\n";
    };
    // The month names would sort "June" after "December": only the dates order them.
    Put("a.opr", entry("Mid", "March 15, 2023") + entry("Old", "June 18, 2020"));
    Put("Sub\\b.opr", entry("New", "December 9, 2025"));
    auto *dialog = new TFindEntriesForm(nullptr);
    dialog->SetBrowserMode(true);
    dialog->SetKind(bkParameters);
    dialog->LocationInput->SetText(Root);
    dialog->FindNow();
    ASSERT_EQ(dialog->Found().size(), 3u);
    EXPECT_EQ(dialog->StatusBar->Panels(0).Text, " 3 parameter set(s) found");
    const int date = 4;
    dialog->SortBy(date);
    EXPECT_EQ(Identifiers(*dialog), (std::vector<std::string>{"Old", "Mid", "New"}));
    dialog->SortBy(date);
    EXPECT_EQ(Identifiers(*dialog), (std::vector<std::string>{"New", "Mid", "Old"}));
    EXPECT_EQ(dialog->List->Items(0)->SubItems()[4], Root + "Sub\\b.opr");
    EXPECT_EQ(dialog->List->Items(0)->SubItems()[3], "December 9, 2025");
    delete dialog;
}

TEST_F(FormFindEntriesTest, CloseDuringASearchInterruptsItThenCloses) {
    Put("a.opr", "One {\r\n}\r\n");
    Put("b.opr", "Two {\r\n}\r\n");
    auto *dialog = new TFindEntriesForm(nullptr);
    dialog->SetBrowserMode(true);
    dialog->LocationInput->SetText(Root);
    dialog->Show();
    bool destroyed = false;
    dialog->OnDestroyed = [&] { destroyed = true; };
    // The close request waits in the queue and is handled inside the search.
    PostMessageA(dialog->Handle(), WM_CLOSE, 0, 0);
    dialog->FindNow();
    EXPECT_FALSE(destroyed) << "the search ended before the window was freed";
    EXPECT_EQ(dialog->StatusBar->Panels(1).Text, " Interrupted");
    EXPECT_LT(dialog->Found().size(), 2u);
    EXPECT_TRUE(window_test::PumpUntil([&] { return destroyed; }));
}

std::string AuthoredEntry(const std::string &Name, const std::string &Author) {
    return Name + " {\r\nfractal:\r\n  title=\"" + Name + " title\" author=\"" + Author + "\"\r\n}\r\n";
}

TEST_F(FormFindEntriesTest, BrowserFindEntriesOpensOneDialogAndShowsTheChosenEntry) {
    Put("a.opr", AuthoredEntry("One", "Ann Smith") + AuthoredEntry("Two", "Bob"));
    Put("Sub\\b.par", AuthoredEntry("Three", "ANN JONES") + AuthoredEntry("Four", "Ann"));
    Put("c.ogr", "Five {\r\ngradient:\r\n}\r\n");
    std::unique_ptr<TBrowseForm> browser = TBrowseForm::CreateSelect(nullptr, bkGradient, Root);
    ASSERT_EQ(browser->FileKind(), bkGradient);
    const std::string folder = browser->Location();
    ASSERT_TRUE(SameText(AddTrailingBackslash(folder), Root)) << folder;
    ASSERT_TRUE(browser->FindEntriesButton->Enabled());

    // The Edit menu's command (Ctrl+F in the modal window) makes the dialog; the button shows the
    // same one again.
    browser->FindEntriesItem->OnClick(browser->FindEntriesItem);
    TFindEntriesForm *dialog = browser->FindEntriesForm();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->Visible());
    EXPECT_TRUE(dialog->BrowserMode());
    EXPECT_EQ(dialog->Kind(), bkGradient);
    EXPECT_EQ(dialog->Caption(), "Find Gradients");
    EXPECT_EQ(dialog->LocationInput->Text(), folder);
    EXPECT_EQ(dialog->FilesInput->Text(), "");
    dialog->Hide();
    browser->FindEntriesButton->OnClick(browser->FindEntriesButton);
    EXPECT_EQ(browser->FindEntriesForm(), dialog) << "one dialog per browser";
    EXPECT_TRUE(dialog->Visible());

    // The user switches the dialog to parameter sets and looks for an author.
    dialog->TypeInput->SetItemIndex(0);
    dialog->TypeInput->OnSelect(dialog->TypeInput);
    dialog->AuthorInput->SetText("ann");
    dialog->FindNow();
    std::vector<std::string> found = Identifiers(*dialog);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"Four", "One", "Three"}));
    EXPECT_EQ(dialog->StatusBar->Panels(0).Text, " 3 parameter set(s) found");

    // Choosing a row: the browser takes the dialog's kind, goes to the file and selects the entry.
    const auto rowOf = [&](const std::string &Name) {
        for (std::size_t i = 0; i < dialog->Found().size(); ++i)
            if (dialog->Found()[i].Identifier == Name)
                return static_cast<int>(i);
        return -1;
    };
    struct TChoice {
        const char *Entry, *File;
    };
    for (const TChoice &choice : {TChoice{"Three", "Sub\\b.par"}, TChoice{"Four", "Sub\\b.par"},
                                  TChoice{"One", "a.opr"}}) {
        SCOPED_TRACE(choice.Entry);
        dialog->List->SetItemIndex(rowOf(choice.Entry));
        window_test::PumpPending();
        EXPECT_EQ(browser->FileKind(), bkParameters);
        EXPECT_TRUE(SameText(browser->Location(), Root + choice.File)) << browser->Location();
        EXPECT_EQ(browser->SelectedEntry(), choice.Entry);
        ASSERT_GE(browser->List->ItemIndex(), 0);
        EXPECT_EQ(browser->Items().Item(browser->List->ItemIndex()).SubItems.front(), choice.Entry);
    }

    // All kinds shown: the browser keeps showing them all.
    browser->SetFileKind(bkAll);
    dialog->List->SetItemIndex(rowOf("Three"));
    window_test::PumpPending();
    EXPECT_EQ(browser->FileKind(), bkAll);
    EXPECT_EQ(browser->SelectedEntry(), "Three");

    // A dialog the user closes is forgotten; the next use makes a new one.
    dialog->Close();
    EXPECT_TRUE(window_test::PumpUntil([&] { return browser->FindEntriesForm() == nullptr; }));
    browser->FindEntries();
    EXPECT_NE(browser->FindEntriesForm(), nullptr);
    EXPECT_EQ(browser->FindEntriesForm()->Kind(), bkParameters) << "all kinds search parameter sets";
}

TEST_F(FormFindEntriesTest, ABrowserThatGoesUnbindsItsDialogBeforeClosingIt) {
    Put("a.opr", AuthoredEntry("One", "Ann") + AuthoredEntry("Two", "Bob"));
    std::unique_ptr<TBrowseForm> browser = TBrowseForm::CreateSelect(nullptr, bkParameters, Root + "a.opr");
    ASSERT_TRUE(SameText(browser->Location(), Root + "a.opr")) << browser->Location();
    browser->FindEntries();
    TFindEntriesForm *dialog = browser->FindEntriesForm();
    ASSERT_NE(dialog, nullptr);
    // A file gives its folder and its name.
    EXPECT_EQ(dialog->LocationInput->Text(), RemoveTrailingBackslash(Root));
    EXPECT_EQ(dialog->FilesInput->Text(), "a.opr");
    dialog->FindNow();
    ASSERT_EQ(dialog->Found().size(), 2u);

    browser.reset();
    // The dialog is freed once the queued messages are handled; until then a selection must not
    // reach the browser that is gone.
    ASSERT_TRUE(DialogOpen());
    EXPECT_FALSE(dialog->OnEntrySelected);
    EXPECT_FALSE(dialog->OnDestroyed);
    dialog->List->SetItemIndex(1);
    bool destroyed = false;
    dialog->OnDestroyed = [&] { destroyed = true; };
    EXPECT_TRUE(window_test::PumpUntil([&] { return destroyed; }));
}

} // namespace
