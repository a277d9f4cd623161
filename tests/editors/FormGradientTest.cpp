// The gradient editor window over real controls: typed values as undo steps, drops of entries
// and palettes, saving into gradient files and reading the entries back, and the close question.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AdvCtrls.h"
#include "BrowseItems.h"
#include "CompEntries.h"
#include "ColorDialogs.h"
#include "CompPersistent.h"
#include "FormBrowse.h"
#include "FormColorPicker.h"
#include "FormGradient.h"
#include "Forms.h"
#include "AdvBars.h"
#include "FracReaders.h"
#include "GenSetup.h"
#include "GenUtils.h"
#include "HelpHandler.h"
#include "Menus.h"
#include "tests/foundation/TempFolderTest.h"
#include "tests/WindowTestSupport.h"
#include "tests/shell/EditorWindowTestSupport.h"
#include "tests/shell/HelpCommandRecorder.h"

namespace {

// Answers the window's questions as a test sets them and records what was asked.
class TScriptedGradientPrompts : public TGradientPrompts {
public:
    int SaveChangesAnswer = mrCancel;
    bool SaveDialogAnswer = false;
    TGradientSaveChoice SaveDialogChoice;
    std::vector<std::string> Asked;
    std::vector<std::string> Messages;

    int AskSaveChanges(const std::string &Caption) override {
        Asked.push_back("Save changes to '" + Caption + "'?");
        return SaveChangesAnswer;
    }
    bool AskSaveGradient(TGradientSaveChoice &Choice) override {
        Asked.push_back("save dialog");
        if (SaveDialogAnswer)
            Choice = SaveDialogChoice;
        return SaveDialogAnswer;
    }
    bool AskReplaceEntry(std::string &, std::string &) override { return false; }
    bool Confirm(const std::string &Text) override {
        Asked.push_back(Text);
        return false;
    }
    void Warn(const std::string &Text) override { Messages.push_back(Text); }
    void ShowError(const std::string &Text) override { Messages.push_back(Text); }
};

std::string GradientText(TGradient &Gradient, int Flags) {
    TParWriter writer;
    Gradient.WriteParameters(writer, Flags);
    writer.Finish();
    return writer.GetText();
}

// Colour points at the positions with the red values, all selected, and a fresh undo step after.
void SetRedPoints(TGradient &Gradient, const std::vector<std::pair<int, int>> &Points) {
    TGradientColorItems &colors = Gradient.ColorItems();
    Gradient.SetLinked(false);
    colors.SetActive(true);
    colors.Clear();
    for (const auto &[position, red] : Points)
        colors.GetColorNode(colors.InsertAt(position))->SetRed(red);
    colors.SelectAll();
    Gradient.StartNewUndoStep();
}

class FormGradientTest : public TEditorWindowTest<TTempFolderTest> {
protected:
    FormGradientTest() : TEditorWindowTest<TTempFolderTest>("FormGradientTest") {}
    void SetUp() override {
        TTempFolderTest::SetUp();
        SetGradientPrompts(&Prompts);
        Form = std::make_unique<TGradientForm>(nullptr, false);
        Form->Show();
    }
    void TearDown() override {
        Form.reset();
        SetGradientPrompts(nullptr);
        TTempFolderTest::TearDown();
    }
    TGradient &G() { return *Form->Gradient(); }
    // A gradient file with one entry holding a gradient of the given red points and title.
    void PutGradientFile(const std::string &Name, const std::string &Entry, const std::string &Title,
                         const std::vector<std::pair<int, int>> &Points) {
        TGradientTable table;
        TGradient gradient(table);
        SetRedPoints(gradient, Points);
        TParWriter writer;
        gradient.WriteParameters(writer, 24 + 3, Title);
        writer.Finish();
        TEntryWriter entries;
        entries.AppendEntry(writer.GetText(), Entry, "", false);
        Put(Name, entries.GetText());
    }
    // Reads entry Entry of file Name into a new gradient and returns its text.
    std::string ReadBack(const std::string &Name, const std::string &Entry) {
        TGradientTable table;
        TGradient gradient(table);
        auto reader = TCollectionParReader::CreateFromEntry(Root + Name, Entry);
        gradient.ReadParameters(*reader, 7);
        return GradientText(gradient, 11);
    }

    TScriptedGradientPrompts Prompts;
    std::unique_ptr<TGradientForm> Form;
};

TEST_F(FormGradientTest, TypingAValueForTwoSelectedPointsIsOneAdjustNodeStep) {
    SetRedPoints(G(), {{50, 30}, {250, 200}});
    Form->UpdateControls();
    // The two reds differ: the input is empty but editable; Position needs exactly one point.
    EXPECT_EQ(Form->Input(TGradientForm::inRed)->Text(), "");
    EXPECT_TRUE(Form->Input(TGradientForm::inRed)->Enabled());
    EXPECT_FALSE(Form->Input(TGradientForm::inPosition)->Enabled());
    const int steps = G().History().GetCount();

    Form->Input(TGradientForm::inRed)->SetText("10");
    Form->ApplyInput(TGradientForm::inRed);
    EXPECT_EQ(G().ColorItems().GetColorNode(0)->Red(), 10);
    EXPECT_EQ(G().ColorItems().GetColorNode(1)->Red(), 10);
    EXPECT_EQ(G().History().GetCount(), steps + 1);
    EXPECT_EQ(G().History().GetCurrent()->Caption, "Adjust Node");
    EXPECT_EQ(Form->UndoItem->Caption(), "&Undo Adjust Node");
    EXPECT_EQ(Form->Input(TGradientForm::inRed)->Text(), "10");

    // Out of range or empty: nothing changes, and the input shows the value again.
    for (const char *text : {"256", "abc", ""}) {
        Form->Input(TGradientForm::inRed)->SetText(text);
        Form->ApplyInput(TGradientForm::inRed);
        EXPECT_EQ(G().ColorItems().GetColorNode(0)->Red(), 10) << text;
        EXPECT_EQ(G().History().GetCount(), steps + 1) << text;
    }

    // One Undo takes both back.
    Form->UndoItem->Click();
    EXPECT_EQ(G().ColorItems().GetColorNode(0)->Red(), 30);
    EXPECT_EQ(G().ColorItems().GetColorNode(1)->Red(), 200);
}

// Select Color opens the colour picker on the selected points' colour, without the opacity line
// while the opacity part is inactive. While preview is on each candidate shows in the gradient;
// switching preview off shows the old colours. OK keeps the colour as the one step "Select
// color"; Cancel puts the old colours back and records nothing.
TEST_F(FormGradientTest, SelectColorOpensThePickerWithLivePreview) {
    InitializeColorDialogs();
    constexpr TColor Start = 0x20406080, Picked = 0x00FF00FF;
    SetRedPoints(G(), {{50, 30}, {250, 200}});
    G().ColorItems().SetSelectedColor(Start & 0xFFFFFF);
    G().StartNewUndoStep();
    Form->UpdateControls();
    ASSERT_TRUE(Form->SelectColorButton->Enabled());
    const int steps = G().History().GetCount();
    auto colors = [&] {
        return std::vector<int>{static_cast<int>(G().ColorItems().GetColorNode(0)->GetColor()),
                                static_cast<int>(G().ColorItems().GetColorNode(1)->GetColor())};
    };
    const std::vector<int> before = colors(), picked = {Picked, Picked};

    struct TSeen {
        TColor Color = 0;
        bool OpacityShown = true;
        std::vector<int> Previewed, Withdrawn, PreviewedAgain;
    };
    auto answer = [&](TSeen &Seen, TModalResult Result) {
        return [&Seen, Result, &colors](TForm &Dialog) {
            auto *picker = dynamic_cast<TColorForm *>(&Dialog);
            EXPECT_NE(picker, nullptr);
            if (!picker)
                return mrCancel;
            Seen.Color = picker->Color();
            Seen.OpacityShown = picker->OpacityEnabled();
            picker->SetPreview(true);
            picker->SetColor(Picked);
            Seen.Previewed = colors();
            picker->PreviewItemClick(nullptr);
            Seen.Withdrawn = colors();
            picker->PreviewItemClick(nullptr);
            Seen.PreviewedAgain = colors();
            return Result;
        };
    };

    TSeen cancelled;
    SetColorDialogRunner(answer(cancelled, mrCancel));
    Form->SelectColor();
    EXPECT_EQ(cancelled.Color, Start & 0xFFFFFF);
    EXPECT_FALSE(cancelled.OpacityShown);
    EXPECT_EQ(cancelled.Previewed, picked);
    EXPECT_EQ(cancelled.Withdrawn, before);
    EXPECT_EQ(cancelled.PreviewedAgain, picked);
    EXPECT_EQ(colors(), before);
    EXPECT_EQ(G().History().GetCount(), steps);

    TSeen accepted;
    SetColorDialogRunner(answer(accepted, mrOk));
    Form->SelectColor();
    EXPECT_EQ(accepted.Previewed, picked);
    EXPECT_EQ(colors(), picked);
    EXPECT_EQ(G().History().GetCount(), steps + 1);
    EXPECT_EQ(G().History().GetCurrent()->Caption, "Select color");
    EXPECT_FALSE(G().IsAdjusting());

    SetColorDialogRunner(nullptr);
    FinalizeColorDialogs();
}

TEST_F(FormGradientTest, DropsOfEntriesAndPalettes) {
    PutGradientFile("drops.ogr", "Dropped", "Dropped Gradient", {{0, 11}, {200, 22}});
    std::string palette;
    for (int i = 0; i < 256; ++i)
        palette += std::to_string(i) + " 0 " + std::to_string(255 - i) + "\r\n";
    Put("ramp.map", palette);
    Put("notes.txt", "text");

    const TGradientDrop entry{3, true, Root + "drops.ogr", "", {"Dropped"}};
    const TGradientDrop map{3, false, "", Root, {"ramp.map"}};
    struct TAcceptCase {
        TGradientDrop Drop;
        bool Accepted;
    };
    const TAcceptCase accepts[] = {
        {entry, true},
        {map, true},
        {TGradientDrop{3, false, "", Root, {"notes.txt"}}, false},            // files other than palettes
        {TGradientDrop{2, true, Root + "drops.ogr", "", {"Dropped"}}, false}, // parameter entries
        {TGradientDrop{3, true, Root + "drops.ogr", "", {}}, false},
    };
    for (std::size_t i = 0; i < std::size(accepts); ++i)
        EXPECT_EQ(Form->AcceptsDrop(accepts[i].Drop), accepts[i].Accepted) << i;

    // An entry makes the window that entry's document.
    Form->DropGradient(entry);
    EXPECT_EQ(Form->FileName, Root + "drops.ogr");
    EXPECT_EQ(Form->EntryName, "Dropped");
    EXPECT_EQ(Form->Caption(), "Dropped Gradient");
    EXPECT_EQ(G().ColorItems().GetColorNode(1)->Red(), 22);
    EXPECT_EQ(G().History().GetCurrent()->Caption, "Replace");

    // A palette makes it untitled; its first colour is red 0, blue 255.
    const int steps = G().History().GetCount();
    Form->DropGradient(map);
    EXPECT_EQ(Form->FileName, "");
    EXPECT_EQ(Form->EntryName, "");
    EXPECT_EQ(G().ColorItems().GetColorNode(0)->Red(), 0);
    EXPECT_EQ(G().ColorItems().GetColorNode(0)->Blue(), 255);
    EXPECT_EQ(G().History().GetCount(), steps + 1);
    EXPECT_EQ(G().History().GetCurrent()->Caption, "Replace");

    // One Undo brings the dropped entry's gradient back.
    G().History().Undo();
    EXPECT_EQ(G().ColorItems().GetColorNode(1)->Red(), 22);
}

TEST_F(FormGradientTest, SaveWritesAnEntryTheReaderReadsBackAndReplacesTheSameTitle) {
    SetRedPoints(G(), {{10, 100}, {300, 50}});
    Prompts.SaveDialogAnswer = true;
    Prompts.SaveDialogChoice = {Root + "saved.ogr", "MyGradient", "My Gradient", true, true};
    ASSERT_TRUE(Form->SaveGradient(false, false));
    EXPECT_EQ(Prompts.Asked, std::vector<std::string>{"save dialog"}); // untitled: asks where
    EXPECT_EQ(Form->FileName, Root + "saved.ogr");
    EXPECT_EQ(Form->EntryName, "MyGradient");
    EXPECT_FALSE(G().Modified());
    EXPECT_EQ(ReadBack("saved.ogr", "MyGradient"), GradientText(G(), 11));

    // Saving again (no question now) replaces the entry of that title: one entry, new content.
    G().ColorItems().GetColorNode(0)->SetRed(7);
    ASSERT_TRUE(Form->SaveGradient(false, false));
    EXPECT_EQ(Prompts.Asked.size(), 1u);
    {
        auto file = TEntryReader::CreateFromFile(Root + "saved.ogr", false);
        ASSERT_EQ(file->GetCount(), 1);
        EXPECT_EQ(file->GetEntry(0)->Name(), "MyGradient");
    }
    EXPECT_EQ(ReadBack("saved.ogr", "MyGradient"), GradientText(G(), 11));

    // An entry of that name but another title stays; the new entry takes a numbered name, which
    // the window keeps as its document.
    PutGradientFile("other.ogr", "MyGradient", "Another Title", {{0, 1}});
    const std::string before = Get("other.ogr");
    Prompts.SaveDialogChoice = {Root + "other.ogr", "MyGradient", "My Gradient", true, true};
    ASSERT_TRUE(Form->SaveGradient(true, false));
    auto file = TEntryReader::CreateFromFile(Root + "other.ogr", false);
    ASSERT_EQ(file->GetCount(), 2);
    EXPECT_EQ(file->GetEntry(0)->Name(), "MyGradient");
    EXPECT_EQ(file->GetEntry(0)->GetTitle(), "Another Title");
    EXPECT_NE(file->GetEntry(1)->Name(), "MyGradient");
    EXPECT_EQ(Form->EntryName, file->GetEntry(1)->Name());
    EXPECT_EQ(ReadBack("other.ogr", Form->EntryName), GradientText(G(), 11));
}

// Save All from the gradient window's File menu saves the window itself, as its Save does.
TEST_F(FormGradientTest, SaveAllSavesTheGradientThroughItsOwnSave) {
    SetRedPoints(G(), {{10, 100}, {300, 50}});
    Prompts.SaveDialogAnswer = true;
    Prompts.SaveDialogChoice = {Root + "all.ogr", "AllGradient", "All Gradient", true, true};
    ASSERT_NE(nullptr, Form->SaveAllItem);
    Form->SaveAllItem->Click();
    EXPECT_EQ(Prompts.Asked, std::vector<std::string>{"save dialog"});
    EXPECT_FALSE(G().Modified());
    EXPECT_EQ(ReadBack("all.ogr", "AllGradient"), GradientText(G(), 11));
}

// The window takes the configured interface font, and takes it again when the options change it.
TEST_F(FormGradientTest, TheWindowFollowsTheInterfaceFont) {
    TFontSetting &font = ConfigManager()->General->Font;
    const TFontSetting saved = font;
    font.Size = saved.Size + 3;
    ConfigManager()->Changed();
    EXPECT_EQ(saved.Size + 3, Form->Font().Size());
    font = saved;
    ConfigManager()->Changed();
    EXPECT_EQ(saved.Size, Form->Font().Size());
}

// A palette query repaints the curves and answers that the window realized a palette.
TEST_F(FormGradientTest, APaletteQueryRepaintsTheCurves) {
    window_test::PumpPending();
    // The curves draw on their bar's window.
    HWND curve = Form->GetCurveControl(0)->Parent()->Handle();
    ValidateRect(curve, nullptr);
    RECT dirty = {};
    ASSERT_FALSE(GetUpdateRect(curve, &dirty, FALSE));
    EXPECT_EQ(1, SendMessageA(Form->Handle(), WM_QUERYNEWPALETTE, 0, 0));
    EXPECT_TRUE(GetUpdateRect(curve, &dirty, FALSE));
}

TEST_F(FormGradientTest, CloseWithYesKeepsTheWindowUntilTheSaveSucceeded) {
    SetRedPoints(G(), {{10, 100}});
    ASSERT_TRUE(G().Modified());
    Prompts.SaveChangesAnswer = mrYes;
    // Untitled: Yes opens the save dialog; cancelling it keeps the window.
    Prompts.SaveDialogAnswer = false;
    EXPECT_FALSE(Form->CloseQuery());
    EXPECT_TRUE(G().Modified());

    // A failed write (the file is held open by another program) keeps it too, and the file as it was.
    PutGradientFile("held.ogr", "Old", "Old", {{0, 1}});
    const std::string old = Get("held.ogr");
    HANDLE holder = CreateFileA((Root + "held.ogr").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    Prompts.SaveDialogAnswer = true;
    Prompts.SaveDialogChoice = {Root + "held.ogr", "New", "New", true, true};
    EXPECT_FALSE(Form->CloseQuery());
    CloseHandle(holder);
    EXPECT_TRUE(G().Modified());
    EXPECT_EQ(Prompts.Messages.size(), 1u);
    EXPECT_EQ(Get("held.ogr"), old);

    // Saving only the colours leaves the gradient modified: the window stays.
    Prompts.SaveDialogChoice = {Root + "held.ogr", "New", "New", true, false};
    EXPECT_FALSE(Form->CloseQuery());

    // Now the save goes through and the window may close.
    Prompts.SaveDialogChoice = {Root + "held.ogr", "New", "New", true, true};
    Form->FileName.clear();
    EXPECT_TRUE(Form->CloseQuery());
    EXPECT_FALSE(G().Modified());
    EXPECT_EQ(ReadBack("held.ogr", "New"), GradientText(G(), 11));

    // No and Cancel.
    G().ColorItems().GetColorNode(0)->SetRed(5);
    Prompts.SaveChangesAnswer = mrCancel;
    EXPECT_FALSE(Form->CloseQuery());
    Prompts.SaveChangesAnswer = mrNo;
    EXPECT_TRUE(Form->CloseQuery());
}

// The window's bars: a new window shows the RGB curves and the inputs, the other bars rolled up to
// their caption strips. The curve bars share the height the others leave, RGB and HSL three parts
// each and opacity one; unrolling a bar grows the window by the part kept for it, and with every
// curve bar rolled up the height is fixed. The inputs and the colour box fit the narrowest window.
TEST_F(FormGradientTest, RollUpBarsShareTheHeightAndResizeTheWindow) {
    const auto s = [](int Size) { return ScaleForScreenFont(Size); };
    TGradientConfiguration &settings = *ConfigManager()->Gradient;
    settings.RGBColorBar = true;
    settings.HSLColorBar = false;
    settings.OpacityBar = false;
    settings.ControlBar = true;
    settings.CommentsBar = false;
    settings.Width = s(446);
    settings.Height = s(307);
    Form = std::make_unique<TGradientForm>(nullptr, false);
    Form->Show();
    TGradientForm &form = *Form;
    const int rolled = form.HSLColorBar->Height();
    EXPECT_EQ(rolled, 9);
    EXPECT_EQ(form.GetBarFlags(), 2 | 4 | 16);
    ASSERT_EQ(form.ClientWidth(), s(446));
    ASSERT_EQ(form.ClientHeight(), s(307));
    const int control = form.ControlBar->Height(), comments = form.CommentsBar->Height();
    EXPECT_EQ(comments, rolled);

    // The bars stack from the top; the rotation track bar sits in a gap of s(39) above the inputs.
    const auto expectStacked = [&](int Rgb, int Hsl, int Opacity) {
        EXPECT_EQ(form.RGBColorBar->Top(), 0);
        EXPECT_EQ(form.RGBColorBar->Height(), Rgb);
        EXPECT_EQ(form.HSLColorBar->Top(), Rgb);
        EXPECT_EQ(form.HSLColorBar->Height(), Hsl);
        EXPECT_EQ(form.OpacityBar->Top(), Rgb + Hsl);
        EXPECT_EQ(form.OpacityBar->Height(), Opacity);
        EXPECT_EQ(form.ControlBar->Top(), Rgb + Hsl + Opacity + s(39));
        EXPECT_EQ(form.CommentsBar->Top(), form.ControlBar->Top() + control);
        EXPECT_EQ(form.ClientHeight(), form.CommentsBar->Top() + comments);
    };
    // Left for the curve bars: 307 - comments - controls - 39, less the two rolled-up strips.
    const int rgb = s(307) - comments - control - s(39) - 2 * rolled;
    {
        SCOPED_TRACE("new window");
        expectStacked(rgb, rolled, rolled);
    }
    // The red, green and blue curves share the RGB bar in thirds.
    EXPECT_EQ(form.GetCurveControl(0)->Height(), rgb / 3 - s(4));
    EXPECT_EQ(form.GetCurveControl(2)->Top() + form.GetCurveControl(2)->Height(), rgb - s(2));
    // Everything in the inputs bar lies inside it at the narrowest width.
    for (int i = 0; i < form.ControlBar->ControlCount(); ++i) {
        const TControl *child = form.ControlBar->Controls(i);
        if (child == &form.ControlBar->Grip())
            continue;
        EXPECT_LE(child->Left() + child->Width(), form.ControlBar->Width()) << child->ClassName();
        EXPECT_GE(child->Left(), form.ControlBar->Grip().Width()) << child->ClassName();
    }
    EXPECT_LE(form.SelectedBox->Left() + form.SelectedBox->Width(), form.ClientWidth());

    // Unrolling HSL: the window grows by the three parts kept for it.
    const int unit = rgb / 3;
    form.HSLColorBar->SetRolledUp(false);
    {
        SCOPED_TRACE("HSL unrolled");
        expectStacked(rgb, 3 * unit, rolled);
    }
    EXPECT_EQ(form.GetBarFlags(), 4 | 16);
    EXPECT_TRUE(settings.HSLColorBar);
    EXPECT_EQ(settings.Height, form.ClientHeight());
    // Hue takes half the HSL bar, saturation a quarter.
    EXPECT_EQ(form.GetCurveControl(3)->Height(), 3 * unit / 2 - s(4));
    EXPECT_EQ(form.GetCurveControl(4)->Height(), 3 * unit / 4 - s(4));

    // With all three curve bars rolled up, the height no longer changes, nor does the width fall
    // below s(446).
    form.RGBColorBar->SetRolledUp(true);
    form.HSLColorBar->SetRolledUp(true);
    {
        SCOPED_TRACE("all curve bars rolled up");
        expectStacked(rolled, rolled, rolled);
    }
    EXPECT_EQ(form.GetBarFlags(), 1 | 2 | 4 | 16);
    const int height = form.Height();
    form.SetBounds(form.Left(), form.Top(), form.Width() - 100, height + 120);
    EXPECT_EQ(form.Height(), height);
    EXPECT_EQ(form.ClientWidth(), s(446));

    // Unrolled again, RGB has the three parts kept for it while it was rolled up (the rest of the
    // division goes only to a bar that is shown).
    form.RGBColorBar->SetRolledUp(false);
    {
        SCOPED_TRACE("RGB unrolled again");
        expectStacked(3 * unit, rolled, rolled);
    }
}

// Help in the gradient editor and in the browser jumps to their pages.
TEST_F(FormGradientTest, HelpOfTheGradientEditorAndTheBrowserJumpsToTheirPages) {
    std::unique_ptr<TBrowseForm> browser = TBrowseForm::CreateSelect(nullptr, bkGradient, Root);
    THelpCommandRecorder recorder;
    Form->ShowHelp();
    browser->ShowHelp();
    ASSERT_EQ(recorder.Calls.size(), 2u);
    for (const THelpCommandRecorder::TCall &call : recorder.Calls)
        EXPECT_EQ(call.Command, HELP_COMMAND) << call.Text;
    EXPECT_EQ(recorder.Calls[0].Text, HelpJumpMacro("Html/gradients/gradients.html"));
    EXPECT_EQ(recorder.Calls[1].Text, HelpJumpMacro("Html/browsers/browsers.html"));
}

} // namespace
