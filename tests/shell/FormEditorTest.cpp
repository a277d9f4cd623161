// The text editor window over the real rich edit control: positions with tabs, loading and
// saving, the close question, and the tab stops after the whole text is replaced.
#include <windows.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AdvCtrls.h"
#include "BrowserDrop.h"
#include "FormEditor.h"
#include "Forms.h"
#include "HelpCommandRecorder.h"
#include "HelpHandler.h"
#include "tests/ShellDropSupport.h"
#include "tests/foundation/TempFolderTest.h"

namespace {

// Answers the editor's questions as a test sets them and records what was asked.
class TScriptedPrompts : public TEditorPrompts {
public:
    int SaveChangesAnswer = mrCancel;
    bool SaveDialogAnswer = false;
    std::string SaveDialogName;
    std::vector<std::string> Asked;
    std::vector<std::string> Messages;

    int AskSaveChanges(const std::string &Caption) override {
        Asked.push_back("Save changes to '" + Caption + "'?");
        return SaveChangesAnswer;
    }
    bool AskSaveFileName(TEditorKind, std::string &FileName) override {
        Asked.push_back("save dialog");
        if (SaveDialogAnswer)
            FileName = SaveDialogName;
        return SaveDialogAnswer;
    }
    bool Confirm(const std::string &Text) override {
        Asked.push_back(Text);
        return false;
    }
    void Inform(const std::string &Text, bool) override { Messages.push_back(Text); }
};

class FormEditorTest : public TTempFolderTest {
protected:
    FormEditorTest() : TTempFolderTest("FormEditorTest") {}
    static void SetUpTestSuite() {
        FOwnsForms = Application == nullptr;
        if (FOwnsForms)
            InitializeForms();
    }
    static void TearDownTestSuite() {
        if (FOwnsForms)
            FinalizeForms();
    }
    void SetUp() override {
        TTempFolderTest::SetUp();
        SetEditorPrompts(&Prompts);
        Form = std::make_unique<TEditForm>(nullptr, false);
        Form->Show();
    }
    void TearDown() override {
        Form.reset();
        SetEditorPrompts(nullptr);
        TTempFolderTest::TearDown();
    }
    // Types text at the caret as the user would (through the control, undoable).
    void Type(const std::string &Text) { Form->Text().ReplaceSelection(Text); }

    TScriptedPrompts Prompts;
    std::unique_ptr<TEditForm> Form;
    static inline bool FOwnsForms = false;
};

TEST_F(FormEditorTest, PositionsCountTabsInTheControl) {
    Put("tabs.ofm", "first\r\n\tx\r\nlast");
    Form->LoadFromFile(Root + "tabs.ofm");
    Form->GoToPosition(1, 2);
    int start = 0, length = 0;
    Form->Edit->GetSelection(start, length);
    EXPECT_EQ(start, 7); // "first" CR tab: the caret stands before "x"
    int line = -1, column = -1;
    Form->GetCaretPosition(line, column);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(column, 2);
}

TEST_F(FormEditorTest, LoadNamesTheWindowAndTypingSetsModified) {
    Put("Sample.ofm", "Test {\r\n}\r\n");
    Form->LoadFromFile(Root + "Sample.ofm");
    EXPECT_EQ(Form->Caption(), "Sample.ofm");
    EXPECT_EQ(Form->Kind(), TEditorKind::Formula);
    EXPECT_FALSE(Form->Modified());
    EXPECT_EQ(Form->Edit->PlainText(), "Test {\r}\r");
    Type("x");
    EXPECT_TRUE(Form->Modified());
}

TEST_F(FormEditorTest, UntitledKindsTakeTheirCaptionAndSavingUnderAnotherExtensionChangesTheKind) {
    Form->SetKind(TEditorKind::Formula);
    EXPECT_EQ(Form->Caption().rfind("Formula", 0), 0u) << Form->Caption();
    Type("a\rb");
    Prompts.SaveDialogAnswer = true;
    Prompts.SaveDialogName = Root + "x.oxf";
    ASSERT_TRUE(Form->Save(""));
    EXPECT_EQ(Form->Kind(), TEditorKind::Transformation);
    EXPECT_EQ(Form->Caption(), "x.oxf");
    EXPECT_FALSE(Form->Modified());
    EXPECT_EQ(Get("x.oxf"), "a\r\nb");
}

TEST_F(FormEditorTest, CloseWithYesKeepsTheWindowUntilTheSaveSucceeded) {
    Type("unsaved text");
    Prompts.SaveChangesAnswer = mrYes;
    // Untitled: Yes opens the Save dialog; cancelling it keeps the window and its text.
    Prompts.SaveDialogAnswer = false;
    EXPECT_FALSE(Form->CloseQuery());
    EXPECT_TRUE(Form->Modified());
    EXPECT_EQ(Form->Edit->PlainText(), "unsaved text");

    // A failed write (the file is held open by another program) keeps it too, with the old file.
    Put("held.ofm", "old");
    HANDLE holder = CreateFileA((Root + "held.ofm").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    Prompts.SaveDialogAnswer = true;
    Prompts.SaveDialogName = Root + "held.ofm";
    EXPECT_FALSE(Form->CloseQuery());
    CloseHandle(holder);
    EXPECT_TRUE(Form->Modified());
    EXPECT_EQ(Prompts.Messages.size(), 1u);
    EXPECT_EQ(Get("held.ofm"), "old");

    // Now the save goes through and the window may close.
    EXPECT_TRUE(Form->CloseQuery());
    EXPECT_EQ(Get("held.ofm"), "unsaved text");
    EXPECT_FALSE(Form->Modified());
}

TEST_F(FormEditorTest, CloseWithNoOrCancel) {
    Type("x");
    Prompts.SaveChangesAnswer = mrCancel;
    EXPECT_FALSE(Form->CloseQuery());
    Prompts.SaveChangesAnswer = mrNo;
    EXPECT_TRUE(Form->CloseQuery());
    EXPECT_EQ(Prompts.Asked, (std::vector<std::string>{"Save changes to '" + Form->Caption() + "'?",
                                                       "Save changes to '" + Form->Caption() + "'?"}));
}

TEST_F(FormEditorTest, TabStopsAreSetAgainAfterTheWholeTextIsReplaced) {
    ASSERT_EQ(Form->Edit->TabStops().size(), 32u);
    Put("other.ofm", "a\tb\r\n");
    Form->LoadFromFile(Root + "other.ofm");
    const std::vector<int> stops = Form->Edit->TabStops();
    ASSERT_EQ(stops.size(), 32u);
    EXPECT_GT(stops[0], 0);
    EXPECT_EQ(stops[31] / 32, stops[0]) << "evenly spaced stops";
    EXPECT_FALSE(Form->Modified());
}

// A file dropped on a changed text: the close question comes first, and only an answer that
// keeps the old text safe (No, or Yes with the text saved) lets the dropped file in.
TEST_F(FormEditorTest, DropOnAChangedTextAsksTheCloseQuestionFirst) {
    Put("dropped.ofm", "Dropped {\r\n\tz = 0\r\n}\r\n");
    struct TCase {
        int Answer;
        bool SaveDialog;
        bool Replaced;
    };
    const TCase cases[] = {
        {mrCancel, false, false},
        {mrYes, false, false}, // untitled: the Save dialog is cancelled
        {mrYes, true, true},
        {mrNo, false, true},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "answer " << c.Answer << ", save dialog " << c.SaveDialog);
        Form = std::make_unique<TEditForm>(nullptr, false);
        Form->Show();
        Type("my own text");
        const std::string caption = Form->Caption();
        Prompts.Asked.clear();
        Prompts.SaveChangesAnswer = c.Answer;
        Prompts.SaveDialogAnswer = c.SaveDialog;
        Prompts.SaveDialogName = Root + "kept.ofm";
        window_test::DropShellFiles(Form->Edit->Handle(), {Root + "dropped.ofm", Root + "ignored.ofm"});
        ASSERT_FALSE(Prompts.Asked.empty());
        EXPECT_EQ(Prompts.Asked.front(), "Save changes to '" + caption + "'?");
        if (c.Replaced) {
            EXPECT_EQ(Form->Edit->PlainText(), "Dropped {\r\tz = 0\r}\r");
            EXPECT_EQ(Form->Caption(), "dropped.ofm");
            EXPECT_EQ(Form->FileName(), Root + "dropped.ofm");
            EXPECT_FALSE(Form->Modified());
            int start = -1, length = -1;
            Form->Edit->GetSelection(start, length);
            EXPECT_EQ(start, 0);
        } else {
            EXPECT_EQ(Form->Edit->PlainText(), "my own text");
            EXPECT_EQ(Form->Caption(), caption);
            EXPECT_TRUE(Form->Modified());
        }
        if (c.SaveDialog)
            EXPECT_EQ(Get("kept.ofm"), "my own text");
    }
}

TEST_F(FormEditorTest, DropOfAFileAnotherEditorHoldsOnlyWarns) {
    Put("held.ocl", "Held {\r\n}\r\n");
    Put("mine.ocl", "Mine {\r\n}\r\n");
    TEditForm other(nullptr, false);
    other.LoadFromFile(Root + "held.ocl");
    Form->LoadFromFile(Root + "mine.ocl");
    window_test::DropShellFiles(Form->Edit->Handle(), {Root + "held.ocl"});
    EXPECT_EQ(Prompts.Messages,
              (std::vector<std::string>{"This document is already open:\r" + Root + "held.ocl."}));
    EXPECT_EQ(Form->Caption(), "mine.ocl");
    EXPECT_TRUE(Prompts.Asked.empty());
    // Files the editor has no entries for, and folders, are not taken.
    Put("notes.txt", "notes");
    window_test::DropShellFiles(Form->Edit->Handle(), {Root + "notes.txt"});
    window_test::DropShellFiles(Form->Edit->Handle(), {RemoveTrailingBackslash(Root)});
    EXPECT_EQ(Form->Caption(), "mine.ocl");
}

// Browser drags on the text: parameter sets, gradients, transformations, formulas and colorings,
// as entries or files; a stand-in reader hands the window the drop each source carries.
TEST_F(FormEditorTest, BrowserDragsOpenTheirFileAtTheirEntry) {
    Put("two.ofm", "First {\r\n}\r\n\r\nSecond {\r\n}\r\n");
    std::vector<std::pair<TObject *, TBrowserDrop>> drops;
    std::vector<std::unique_ptr<TObject>> sources;
    auto source = [&](const TBrowserDrop &Drop) {
        sources.push_back(std::make_unique<TObject>());
        drops.emplace_back(sources.back().get(), Drop);
        return sources.back().get();
    };
    TBrowserDropReader old = SetBrowserDropReader([&](TObject *Source, TBrowserDrop &Drop) {
        for (const auto &[object, drop] : drops)
            if (object == Source) {
                Drop = drop;
                return true;
            }
        return false;
    });
    const std::string folder = RemoveTrailingBackslash(Root);
    struct TCase {
        TBrowserDrop Drop;
        bool Taken;
    };
    const TCase cases[] = {
        {{2, true, Root + "a.opr", {"Set"}}, true},      {{3, false, folder, {"g.ogr"}}, true},
        {{4, true, Root + "t.oxf", {"T"}}, true},        {{5, false, folder, {"two.ofm"}}, true},
        {{6, true, Root + "c.ocl", {"C"}}, true},        {{1, false, folder, {"f.ofr"}}, false},
        {{2, true, Root + "f.ofr", {"Fractal"}}, false}, {{0, false, folder, {"a.opr", "sub"}}, false},
        {{5, true, Root + "two.ofm", {}}, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Drop.FirstFile() + " kind " + std::to_string(c.Drop.Kind));
        bool accept = !c.Taken;
        Form->Edit->OnDragOver(Form->Edit, source(c.Drop), 2, 2, dsDragEnter, accept);
        EXPECT_EQ(accept, c.Taken);
    }

    // An entry goes to its line; the window already holding the file only moves there.
    Form->Edit->DragDrop(source({5, true, Root + "two.ofm", {"Second", "First"}}), 2, 2);
    EXPECT_EQ(Form->Caption(), "two.ofm");
    int line = -1, column = -1;
    Form->GetCaretPosition(line, column);
    EXPECT_EQ(line, 3);
    Form->Edit->DragDrop(source({5, true, Root + "two.ofm", {"First"}}), 2, 2);
    Form->GetCaretPosition(line, column);
    EXPECT_EQ(line, 0);
    EXPECT_TRUE(Prompts.Asked.empty());

    // A changed text asks first, as a shell drop does: Cancel keeps it.
    Type("more");
    Put("other.ocl", "Other {\r\n}\r\n");
    Prompts.SaveChangesAnswer = mrCancel;
    Form->Edit->DragDrop(source({6, false, folder, {"other.ocl"}}), 2, 2);
    EXPECT_EQ(Prompts.Asked, (std::vector<std::string>{"Save changes to 'two.ofm'?"}));
    EXPECT_EQ(Form->Caption(), "two.ofm");
    EXPECT_TRUE(Form->Modified());
    SetBrowserDropReader(std::move(old));
}

TEST_F(FormEditorTest, TabStopsAreSetAgainAfterADrop) {
    const std::vector<int> fresh = Form->Edit->TabStops();
    ASSERT_EQ(fresh.size(), 32u);
    Put("tabs.oxf", "T {\r\n\tx\r\n}\r\n");
    window_test::DropShellFiles(Form->Edit->Handle(), {Root + "tabs.oxf"});
    ASSERT_EQ(Form->Caption(), "tabs.oxf");
    EXPECT_EQ(Form->Edit->TabStops(), fresh);
}

TEST_F(FormEditorTest, BlockCommandAndSnippetGoThroughTheControl) {
    Type("a\rb\rc");
    Form->Edit->SetSelection(0, 3);
    Form->RunBlockCommand(TBlockCommand::Comment);
    EXPECT_EQ(Form->Edit->PlainText(), "; a\r; b\rc");
    Form->Edit->SetSelection(static_cast<int>(Form->Edit->PlainText().size()), 0);
    Form->InsertSnippet("sqrt(|)");
    EXPECT_EQ(Form->Edit->PlainText(), "; a\r; b\rcsqrt()");
    int start = 0, length = 0;
    Form->Edit->GetSelection(start, length);
    EXPECT_EQ(start, 14);
}

// Help opens the editor's page as a jump; Topic Search looks up the word at the caret in the index.
TEST_F(FormEditorTest, HelpJumpsToTheEditorsPageAndTopicSearchLooksUpTheWord) {
    Type("z = sqrt(c)");
    Form->Text().SetSelection(6, 0);
    THelpCommandRecorder recorder;
    Form->ShowHelp();
    Form->TopicSearch();
    ASSERT_EQ(recorder.Calls.size(), 2u);
    EXPECT_EQ(recorder.Calls[0].Command, HELP_COMMAND);
    EXPECT_EQ(recorder.Calls[0].Text, HelpJumpMacro("Html/editors/editors.html"));
    EXPECT_EQ(recorder.Calls[1].Command, HELP_KEY);
    EXPECT_EQ(recorder.Calls[1].Text, "sqrt");
}

} // namespace
