// The options dialog as a window: its pages follow their lists and switches, OK stores every page
// or none, Cancel stores nothing. The real dialogs it would open are answered through its seam.
#include "FormOptions.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AdvCtrls.h"
#include "GenSetup.h"
#include "OptionsTestSupport.h"
#include "tests/WindowTestSupport.h"

using window_test::PumpPending;

namespace {

// A fixture that opens a real options dialog over a fresh configuration and answers its message
// boxes itself, so every test can drive the controls as a user would and then check the
// configuration and the stored values.
class OptionsWindow : public OptionsRegistryTest {
protected:
    // Forms are set up only when no application object exists yet, and OwnsForms records that, so
    // the suite finalizes only what it created itself. The registry base is set up after the forms
    // and torn down before them.
    static void SetUpTestSuite() {
        OwnsForms = Application == nullptr;
        if (OwnsForms)
            InitializeForms();
        OptionsRegistryTest::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        OptionsRegistryTest::TearDownTestSuite();
        if (OwnsForms)
            FinalizeForms();
    }
    static inline bool OwnsForms = false;

    void SetUp() override {
        OptionsRegistryTest::SetUp();
        Config = std::make_unique<TConfigManager>();
        Config->LoadSettings();
        Config->Folder->Formula = "C:\\Lib\\";
        Config->Folder->FormulaPublic = "C:\\Lib\\Public\\";
        Config->General->Owner = "Stored Owner";
        TOptionsDialogs dialogs;
        // Errors shown by the dialog are collected in Errors, and every confirmation is answered
        // no, so no real message box opens.
        dialogs.ShowError = [this](const std::string &Message) { Errors.push_back(Message); };
        dialogs.Confirm = [](const std::string &) { return false; };
        // SetOptionsDialogs hands back the seam it replaces, and TearDown puts that one back.
        Previous = SetOptionsDialogs(dialogs);
        // The form is built only after the seam and the configuration are ready, so it opens on
        // those values. It is then shown and its pending messages are handled before any test
        // touches it.
        Form = std::make_unique<TOptionsForm>(nullptr, *Config);
        Form->Show();
        SetForegroundWindow(Form->Handle());
        PumpPending();
    }
    // TearDown runs in the reverse order of SetUp. The form and its queued messages go first, then
    // the seam, then the configuration the form was built over.
    void TearDown() override {
        Form.reset();
        PumpPending();
        SetOptionsDialogs(Previous);
        Config.reset();
        OptionsRegistryTest::TearDown();
    }
    void ShowPage(int Index) {
        Form->Pages->SetActivePageIndex(Index);
        PumpPending();
    }
    // Replaces the input's text as a user would: focused, everything selected, typed, and left
    // for the tab strip (which is when an input offers its text).
    void TypeInto(TWinControl *Input, const std::string &Text) {
        // Selecting everything and then sending one backspace empties the input first, so an empty
        // Text leaves it empty.
        Input->SetFocus();
        SendMessageA(Input->Handle(), EM_SETSEL, 0, -1);
        SendMessageA(Input->Handle(), WM_CHAR, VK_BACK, 1);
        // Each character is sent as unsigned char, so bytes above 127 do not become negative
        // message values.
        for (char c : Text)
            SendMessageA(Input->Handle(), WM_CHAR, static_cast<unsigned char>(c), 1);
        // Moving the focus to the tab strip is the step that makes the input offer its text.
        Form->Pages->SetFocus();
    }
    // A choice from a drop-down list, reported to the box as the list's selection would be.
    static void Choose(TComboBox *Box, int Index) {
        // CB_SETCURSEL changes the selection without notifying anyone, so the CBN_SELCHANGE a
        // user's pick would cause is sent to the parent by hand, with the box's control id and
        // handle.
        SendMessageA(Box->Handle(), CB_SETCURSEL, WPARAM(Index), 0);
        SendMessageA(GetParent(Box->Handle()), WM_COMMAND,
                     MAKEWPARAM(GetDlgCtrlID(Box->Handle()), CBN_SELCHANGE), LPARAM(Box->Handle()));
    }
    // Pumping lets the form handle the selection change before the caller reads the controls that
    // follow the row.
    static void SelectRow(TListView *List, int Row) {
        List->SetItemIndex(Row);
        PumpPending();
    }

    std::unique_ptr<TConfigManager> Config;
    std::unique_ptr<TOptionsForm> Form;
    std::vector<std::string> Errors;
    TOptionsDialogs Previous;
};

// The chosen action is kept per row: after the selection moves away and comes back, row 2 still
// shows action 5, and Values() holds it before Accept.
TEST_F(OptionsWindow, MouseActionsFollowTheSelectedRowAndOffDisablesTheAnimationInputs) {
    ShowPage(0);
    ASSERT_EQ(Form->MouseList->ItemCount(), 12);
    EXPECT_EQ(Form->MouseList->Items(2)->Caption(), "Ctrl + Left-drag");
    EXPECT_EQ(Form->MouseList->Items(11)->Caption(), "Ctrl + Alt + Right-drag");
    EXPECT_EQ(Form->MouseList->Items(6)->SubItems().Strings(0), "Popup menu");

    SelectRow(Form->MouseList, 2);
    EXPECT_EQ(Form->MouseActionLabel->Caption(), "Ctrl + Left-drag &action:");
    EXPECT_EQ(Form->MouseActionBox->ItemIndex(), 2) << "Drag";
    Choose(Form->MouseActionBox, 5);
    EXPECT_EQ(Form->MouseList->Items(2)->SubItems().Strings(0), "Stretch");
    SelectRow(Form->MouseList, 0);
    EXPECT_EQ(Form->MouseActionBox->ItemIndex(), 1) << "Select";
    SelectRow(Form->MouseList, 2);
    EXPECT_EQ(Form->MouseActionBox->ItemIndex(), 5) << "the changed action comes back with its row";
    EXPECT_EQ(Form->Values().MouseLeft[2], 5);

    // Animation radio 0 turns animation off, so the size limit and all three inputs are disabled.
    // Radio 2 enables them again, and clearing the limit disables only the width and height
    // inputs.
    Form->AnimationRadios[0]->SetChecked(true);
    for (TWinControl *control :
         std::initializer_list<TWinControl *>{Form->AnimationLimitCheck, Form->AnimationWidthInput,
                                              Form->AnimationHeightInput, Form->AnimationDurationInput})
        EXPECT_FALSE(control->Enabled()) << control->ClassName();
    Form->AnimationRadios[2]->SetChecked(true);
    EXPECT_TRUE(Form->AnimationDurationInput->Enabled());
    EXPECT_TRUE(Form->AnimationWidthInput->Enabled());
    Form->AnimationLimitCheck->SetChecked(false);
    EXPECT_FALSE(Form->AnimationWidthInput->Enabled()) << "no size limit, no size";
    EXPECT_TRUE(Form->AnimationDurationInput->Enabled());

    // 0.05 seconds is refused and put back on leaving; 10 is stored as 10000 ms.
    TypeInto(Form->AnimationDurationInput, "0.05");
    // Taking the focus away is what checks the input. The refused 0.05 is replaced by 1, which is
    // 1000 ms; the accepted 10 seconds becomes 10 × 1000 = 10000 ms.
    Form->MouseList->SetFocus();
    EXPECT_EQ(Form->AnimationDurationInput->Text(), "1");
    EXPECT_EQ(Form->Values().AnimationDuration, 1000);
    TypeInto(Form->AnimationDurationInput, "10");
    Form->MouseList->SetFocus();
    EXPECT_EQ(Form->Values().AnimationDuration, 10000);

    // Only Accept writes the page values into the configuration.
    ASSERT_TRUE(Form->Accept());
    EXPECT_EQ(Config->Fractal->GetMouseLeft(2), 5);
    EXPECT_EQ(Config->Fractal->Animation, 2);
    EXPECT_FALSE(Config->Fractal->AnimationLimitSize);
    EXPECT_EQ(Config->Fractal->AnimationDuration, 10000);
}

// New rows are added with the caption "(pattern)", and the newest row becomes the selected one.
TEST_F(OptionsWindow, TemplatesAreAddedRenamedAndDeletedByRow) {
    ShowPage(4);
    const int before = Form->TemplateList->ItemCount();
    Form->AddTemplate();
    Form->AddTemplate();
    ASSERT_EQ(Form->TemplateList->ItemCount(), before + 2);
    EXPECT_EQ(Form->TemplateList->Items(before)->Caption(), "(pattern)");
    EXPECT_EQ(Form->TemplateList->Items(before + 1)->Caption(), "(pattern)");
    EXPECT_EQ(Form->TemplateList->ItemIndex(), before + 1);
    EXPECT_TRUE(Form->PatternInput->Focused());
    // "(pattern)" has 9 characters, so a selection length of 9 means the whole text is selected.
    EXPECT_EQ(Form->PatternInput->SelLength(), 9) << "the new pattern selected, ready to be typed over";
    TypeInto(Form->PatternInput, "ifx");
    TypeInto(Form->DescriptionInput, "if block");
    EXPECT_EQ(Form->TemplateList->Items(before + 1)->Caption(), "ifx");
    EXPECT_EQ(Form->TemplateList->Items(before + 1)->SubItems().Strings(0), "if block");
    EXPECT_EQ(Form->TemplateList->Items(before)->Caption(), "(pattern)")
        << "only the selected row is renamed";

    // An empty pattern is refused.
    TypeInto(Form->PatternInput, "");
    // Leaving the emptied pattern input refuses the change and puts back the last accepted
    // pattern, "ifx".
    Form->TemplateList->SetFocus();
    EXPECT_EQ(Form->PatternInput->Text(), "ifx");

    SelectRow(Form->TemplateList, before);
    EXPECT_EQ(Form->PatternInput->Text(), "(pattern)");
    // Deleting the selected row at index before moves the "ifx" row down to that index.
    Form->DeleteTemplate();
    EXPECT_EQ(Form->TemplateList->ItemCount(), before + 1);
    EXPECT_EQ(Form->TemplateList->Items(before)->Caption(), "ifx");

    // Ctrl+A and Ctrl+D work on this page only, and with Ctrl alone.
    EXPECT_TRUE(Form->IsShortCut('A', ssCtrl));
    // Ctrl+A added a row just as AddTemplate does, and the Ctrl+D below removes one again.
    EXPECT_EQ(Form->TemplateList->ItemCount(), before + 2);
    EXPECT_TRUE(Form->IsShortCut('D', ssCtrl));
    EXPECT_EQ(Form->TemplateList->ItemCount(), before + 1);
    EXPECT_FALSE(Form->IsShortCut('A', ssCtrl | ssShift));
    // On page 3 the shortcut is not handled and the template count stays the same.
    ShowPage(3);
    EXPECT_FALSE(Form->IsShortCut('A', ssCtrl));
    EXPECT_EQ(Form->TemplateList->ItemCount(), before + 1);

    ASSERT_TRUE(Form->Accept());
    const TEditorTemplateList &stored = *Config->Editor->Templates;
    ASSERT_EQ(stored.GetCount(), before + 1);
    EXPECT_EQ(stored.GetTemplate(before)->Pattern, "ifx");
    EXPECT_EQ(stored.GetTemplate(before)->Description, "if block");
}

// The cache note is rebuilt from the cache size and the preview size inputs. Typing 0 gives a note
// that starts with 1 MB.
TEST_F(OptionsWindow, CacheNoteFollowsThePreviewInputs) {
    ShowPage(5);
    EXPECT_EQ(Form->CacheNote->Caption(),
              "The maximum size of the preview cache is now 3 MB. The preview cache is stored in the system "
              "folder (see the Folders tab).");
    TypeInto(Form->CacheSizeInput, "0");
    EXPECT_EQ(Form->CacheNote->Caption().substr(0, 48), "The maximum size of the preview cache is now 1 M");
    TypeInto(Form->CacheSizeInput, "1024");
    TypeInto(Form->PreviewWidthInput, "640");
    TypeInto(Form->PreviewHeightInput, "480");
    EXPECT_EQ(Form->CacheNote->Caption().substr(0, 50), "The maximum size of the preview cache is now 900 M");
    TypeInto(Form->PreviewWidthInput, "641");
    // 641 is refused, and the input goes back to 640.
    EXPECT_EQ(Form->PreviewWidthInput->Text(), "640") << "beyond 640 is refused";

    SelectRow(Form->PreviewList, 1);
    EXPECT_EQ(Form->PreviewFileLabel->Caption(), "&File name for fractal formulas:");
    TypeInto(Form->PreviewFileInput, "C:\\p.opr");
    EXPECT_EQ(Form->PreviewList->Items(1)->SubItems().Strings(0), "C:\\p.opr");
}

TEST_F(OptionsWindow, CopyrightSampleUsesTheOwnerStoredBeforeTheDialogOpened) {
    ShowPage(6);
    TypeInto(Form->OwnerInput, "New Name");
    ShowPage(2);
    TypeInto(Form->CopyrightInput, "(c)");
    const std::string sample = Form->CopyrightSample->Caption();
    EXPECT_EQ(sample.substr(0, 4), "(c) ");
    EXPECT_NE(sample.find(" by Stored Owner."), std::string::npos) << sample;
}

TEST_F(OptionsWindow, FolderRowsAndARefusedPublicFolderKeepEveryPage) {
    ShowPage(7);
    SelectRow(Form->FolderList, 2);
    EXPECT_EQ(Form->FolderLabel->Caption(), "&Exported images:");
    EXPECT_TRUE(Form->RememberCheck->Enabled());
    // Row 8 holds the search paths. There the remember switch is both disabled and unchecked, and
    // the note explains the semicolon syntax.
    SelectRow(Form->FolderList, 8);
    EXPECT_FALSE(Form->RememberCheck->Enabled());
    EXPECT_FALSE(Form->RememberCheck->Checked());
    EXPECT_EQ(Form->FolderNote->Caption(),
              "The search paths apply to all formula types. Specify multiple paths by "
              "separating them with semicolons (;).");

    const int tabSize = Config->Editor->TabSize;
    ShowPage(4);
    TypeInto(Form->TabSizeInput, "7");
    ShowPage(7);
    // "C:\Lib" is the library itself and not a folder inside it, so Accept fails with one error
    // shown through the seam. The tab size changed on page 4 is not stored either: either every
    // page is stored or none is.
    SelectRow(Form->FolderList, 7); // Public formulas: the formula library itself
    TypeInto(Form->FolderInput, "C:\\Lib");
    Form->FolderList->SetFocus();
    EXPECT_FALSE(Form->Accept());
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "The Public formulas folder must be located in the main formula library");
    EXPECT_EQ(Config->Editor->TabSize, tabSize) << "no page is stored";
    EXPECT_FALSE(StoredValueExists("Editor", "TabSize"));

    // Inside the library, spelt in another letter case: accepted.
    TypeInto(Form->FolderInput, "c:\\LIB\\Public");
    Form->FolderList->SetFocus();
    // The letter case is ignored when the folder is checked, and the stored path gets a trailing
    // backslash.
    EXPECT_TRUE(Form->Accept());
    EXPECT_EQ(Config->Editor->TabSize, 7);
    EXPECT_EQ(Config->Folder->FormulaPublic, "c:\\LIB\\Public\\");
    EXPECT_TRUE(StoredValueExists("Editor", "TabSize"));
}

// Destroying the form without calling Accept is how Cancel behaves. Neither the configuration nor
// the stored values may change.
TEST_F(OptionsWindow, CancelLeavesEverySectionAsItWas) {
    const int maxWidth = Config->Fractal->MaxWidth;
    const int historySize = Config->General->FileHistorySize;
    ShowPage(1);
    TypeInto(Form->MaxWidthInput, "3000");
    ShowPage(6);
    TypeInto(Form->HistorySizeInput, "9");
    Form->WallpaperRadios[1]->SetChecked(true);
    EXPECT_EQ(Form->Values().MaxWidth, 3000);
    // Cancel: the dialog goes without Accept.
    Form.reset();
    PumpPending();
    EXPECT_EQ(Config->Fractal->MaxWidth, maxWidth);
    EXPECT_EQ(Config->General->FileHistorySize, historySize);
    EXPECT_EQ(Config->General->WallpaperMode, 0);
    EXPECT_FALSE(StoredValueExists("Fractal", "MaxWidth"));
    EXPECT_FALSE(StoredValueExists("General", "FileHistorySize"));
}

} // namespace
