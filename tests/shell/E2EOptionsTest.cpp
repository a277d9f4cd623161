// The options dialog as a user meets it: opened from the Options menu, a choice made, OK writing
// the registry at once, and Cancel leaving it as it was. One start of the program shows all of it.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "E2EDriver.h"

namespace {

using namespace e2e;

// The tab sheet the dialog shows now.
HWND ActiveSheet(HWND Pages) {
    // Only the sheets: the tab strip's scroll arrows are children too.
    for (HWND sheet : ChildWindows(Pages, "TTabSheet"))
        if (IsVisibleWindow(sheet))
            return sheet;
    return nullptr;
}

HWND OpenOptions(TProgramProcess &Program, HWND Main) {
    // The menu bar is read again until the item is there: a fractal window opening at the start
    // merges its menus into the bar while it is read.
    std::optional<TMenuEntry> item;
    if (!WaitUntil([&] {
            item = Program.FindMenuItem(Main, {"Options", "Options..."});
            return item.has_value() && item->Enabled;
        }) ||
        !PostCommand(Main, item->Command))
        return nullptr;
    return Program.WaitForWindow("TOptionsForm", "Options");
}

// A click on a radio button or check box, as the button's own click would come (posted, so the
// test never waits for what the click starts).
bool ClickControl(HWND Control) {
    return PostMessageA(Control, BM_CLICK, 0, 0) != 0;
}

void SaveDialogPicture(HWND Dialog, const std::string &Name) {
    const TImage screen = CaptureSettledScreen();
    WritePng(ArtifactsFolder() + "\\" + Name + ".png", CropImage(screen, WindowRect(Dialog)));
}

TEST(E2EOptionsTest, OptionsMenuOpensTheDialogWhoseOkWritesTheRegistryAndCancelDoesNot) {
    WriteProgramInteger("Fractal", "Animation", 1);
    WriteProgramInteger("Forms\\OptionsForm", "ActivePage", 0);
    TProgramProcess program({"/nosplash"});
    ASSERT_TRUE(program.Started());
    HWND main = program.WaitForMainWindow(120000);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(program.WaitForIdle());

    HWND dialog = OpenOptions(program, main);
    ASSERT_NE(dialog, nullptr) << "no options dialog" << (program.Running() ? "" : "; the program ended");
    HWND pages = FindDescendant(dialog, "TPageControl");
    ASSERT_NE(pages, nullptr);
    HWND sheet = ActiveSheet(pages);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(WindowText(sheet), "Mouse");
    SaveDialogPicture(dialog, "options");

    // "Always" on the mouse page: animated zooms for every image.
    HWND always = FindDescendant(sheet, "", "Always");
    ASSERT_NE(always, nullptr);
    ASSERT_TRUE(ClickControl(always));
    ASSERT_TRUE(WaitUntil([&] { return SendMessageA(always, BM_GETCHECK, 0, 0) == BST_CHECKED; }));

    ASSERT_TRUE(PressButton(dialog, "OK"));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog) || !IsVisibleWindow(dialog); }));
    // Written at OK, while the program runs on.
    EXPECT_TRUE(WaitUntil([] {
        return ReadProgramInteger("Fractal", "Animation") == std::optional<DWORD>(2);
    })) << "Animation stored: "
        << ReadProgramInteger("Fractal", "Animation").value_or(99);
    EXPECT_TRUE(WaitUntil([] {
        return ReadProgramInteger("Forms\\OptionsForm", "ActivePage") == std::optional<DWORD>(0);
    })) << "the page the dialog closed on";

    // Opened again: "Off" chosen, then Cancel: nothing is written.
    dialog = OpenOptions(program, main);
    ASSERT_NE(dialog, nullptr);
    pages = FindDescendant(dialog, "TPageControl");
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(WindowText(ActiveSheet(pages)), "Mouse");
    HWND off = FindDescendant(ActiveSheet(pages), "", "Off");
    ASSERT_NE(off, nullptr);
    ASSERT_TRUE(ClickControl(off));
    ASSERT_TRUE(WaitUntil([&] { return SendMessageA(off, BM_GETCHECK, 0, 0) == BST_CHECKED; }));
    ASSERT_TRUE(PressButton(dialog, "Cancel"));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog) || !IsVisibleWindow(dialog); }));
    EXPECT_EQ(ReadProgramInteger("Fractal", "Animation"), std::optional<DWORD>(2));

    DWORD exitCode = 1;
    ASSERT_TRUE(program.Close(&exitCode, main));
    EXPECT_EQ(0u, exitCode);
    EXPECT_EQ(ReadProgramInteger("Fractal", "Animation"), std::optional<DWORD>(2));
}

} // namespace
