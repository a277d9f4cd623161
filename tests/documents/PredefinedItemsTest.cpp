// Predefined items: the names new items get, moving and renaming items in the private copy, a
// saved copy that replaces the file (never writes into it) and is reported to the file manager,
// a copy dropped unsaved that leaves the file alone, and the menus that list the items.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CompFileManager.h"
#include "DocumentTestSupport.h"
#include "Menus.h"
#include "PredefinedItems.h"

namespace {

std::string ReadText(const std::string &Name) {
    std::string text;
    HANDLE file =
        CreateFileA(Name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return text;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        text.append(buffer, read);
    CloseHandle(file);
    return text;
}

void WriteText(const std::string &Name, const std::string &Text) {
    HANDLE file = CreateFileA(Name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << Name;
    DWORD written = 0;
    ::WriteFile(file, Text.data(), static_cast<DWORD>(Text.size()), &written, nullptr);
    CloseHandle(file);
}

// Moves a file's last-write time a second on, as a later save would.
void TouchLater(const std::string &Name) {
    HANDLE file =
        CreateFileA(Name.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    FILETIME written;
    GetFileTime(file, nullptr, nullptr, &written);
    ULARGE_INTEGER time{{written.dwLowDateTime, written.dwHighDateTime}};
    time.QuadPart += 10000000;
    written = {time.LowPart, time.HighPart};
    SetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);
}

// Three transformation items in the form the program writes them.
const std::string ThreeItems =
    "Swirl {\r\ntransform:\r\n  caption=\"Swirl\" entry=\"Swirl\" p_turns=2\r\n}\r\n"
    "\r\n"
    "Mirror (Left to right) {\r\ntransform:\r\n  caption=\"Mirror\" entry=\"Mirror\"\r\n}\r\n"
    "\r\n"
    "Tile {\r\ntransform:\r\n  caption=\"Tile\" entry=\"Tile\" p_size=0.5\r\n}\r\n";

// The order of the entries by their headers in a file's text.
std::vector<std::string> Headers(const std::string &Text) {
    std::vector<std::string> names;
    for (const char *name : {"Swirl {", "Mirror (Left to right) {", "Tile {"})
        names.push_back(name);
    std::sort(names.begin(), names.end(),
              [&](const std::string &A, const std::string &B) { return Text.find(A) < Text.find(B); });
    return names;
}

class PredefinedItemsTest : public testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        Folder = std::string(temp) + "ov-predefined-test";
        CreateDirectoryA(Folder.c_str(), nullptr);
        SavedFolder = PredefinedFolder();
        SetPredefinedFolder(Folder);
        for (int kind = 0; kind < PredefinedKindCount; ++kind)
            DeleteFileA(PredefinedFileName(static_cast<TPredefinedKind>(kind)).c_str());
    }
    void TearDown() override {
        for (int kind = 0; kind < PredefinedKindCount; ++kind)
            DeleteFileA(PredefinedFileName(static_cast<TPredefinedKind>(kind)).c_str());
        SetPredefinedFolder(SavedFolder);
        RemoveDirectoryA(Folder.c_str());
    }
    std::string File(TPredefinedKind Kind) const { return PredefinedFileName(Kind); }

    TDocumentConfiguration Configuration{"Predefined Items Test"};
    std::string Folder, SavedFolder;
};

TEST_F(PredefinedItemsTest, FilesLieInTheFolderUnderTheKindsNames) {
    const std::string folder = Folder + "\\";
    EXPECT_EQ(folder + "Ob3.pla", File(TPredefinedKind::Layers));
    EXPECT_EQ(folder + "Ob3.pxf", File(TPredefinedKind::AddTransformations));
    EXPECT_EQ(folder + "Ob3.pxf", File(TPredefinedKind::Transformations));
    EXPECT_EQ(folder + "Ob3.pfm", File(TPredefinedKind::FractalFormulas));
    EXPECT_EQ(folder + "Ob3.pci", File(TPredefinedKind::InsideColorings));
    EXPECT_EQ(folder + "Ob3.pco", File(TPredefinedKind::OutsideColorings));
    // Without a System folder the names are relative to the working folder.
    SetPredefinedFolder("");
    EXPECT_EQ("Ob3.pfm", PredefinedFileName(TPredefinedKind::FractalFormulas));
}

TEST_F(PredefinedItemsTest, TwoItemsCaptionedJuliaAreNamedJuliaAndJulia1) {
    {
        TPredefinedList list(TPredefinedKind::FractalFormulas);
        EXPECT_EQ(0, list.Count());
        const std::string body = "formula:\r\n  caption=\"Julia\" entry=\"Julia\"\r\n";
        EXPECT_EQ(0, list.Add(body, "Julia"));
        EXPECT_EQ(1, list.Add(body, "Julia"));
        EXPECT_EQ("Julia", list.EntryName(0));
        EXPECT_EQ("Julia1", list.EntryName(1));
        EXPECT_EQ("Julia", list.Caption(1));
        list.Save();
    }
    EXPECT_EQ("Julia {\r\nformula:\r\n  caption=\"Julia\" entry=\"Julia\"\r\n}\r\n\r\n"
              "Julia1 {\r\nformula:\r\n  caption=\"Julia\" entry=\"Julia\"\r\n}\r\n",
              ReadText(File(TPredefinedKind::FractalFormulas)));
    // A caption with blanks and brackets makes a name without them.
    TPredefinedList list(TPredefinedKind::FractalFormulas);
    EXPECT_EQ(2, list.Add("formula:\r\n  caption=\"z^2 (fast)\"\r\n", "z^2 (fast)"));
    EXPECT_EQ("z^2Fast", list.EntryName(2));
}

TEST_F(PredefinedItemsTest, MovingAnItemToTheTopAndBackGivesTheFileTextAgain) {
    const std::string file = File(TPredefinedKind::Transformations);
    struct TCase {
        int From, To;
        std::vector<std::string> Order;
    };
    const TCase cases[] = {
        {2, 0, {"Tile {", "Swirl {", "Mirror (Left to right) {"}},
        {0, 2, {"Mirror (Left to right) {", "Tile {", "Swirl {"}},
        {1, 0, {"Mirror (Left to right) {", "Swirl {", "Tile {"}},
        {1, 2, {"Swirl {", "Tile {", "Mirror (Left to right) {"}},
    };
    for (const TCase &c : cases) {
        WriteText(file, ThreeItems);
        {
            TPredefinedList list(TPredefinedKind::AddTransformations);
            ASSERT_EQ(3, list.Count());
            list.MoveEntry(c.From, c.To);
            list.Save();
        }
        const std::string moved = ReadText(file);
        EXPECT_EQ(c.Order, Headers(moved)) << c.From << " to " << c.To;
        EXPECT_NE(std::string::npos, moved.find("caption=\"Mirror\" entry=\"Mirror\"\r\n}"));
        {
            TPredefinedList list(TPredefinedKind::Transformations);
            list.MoveEntry(c.To, c.From);
            list.Save();
        }
        EXPECT_EQ(ThreeItems, ReadText(file)) << c.From << " to " << c.To << " and back";
    }
}

TEST_F(PredefinedItemsTest, AnUnsavedCopyLeavesTheFileAlone) {
    const std::string file = File(TPredefinedKind::InsideColorings);
    WriteText(file, ThreeItems);
    {
        TPredefinedList list(TPredefinedKind::InsideColorings);
        while (list.Count() > 0)
            list.Delete(0);
        list.Add("inside:\r\n  caption=\"New\"\r\n", "New");
        list.MoveEntry(0, 0);
        EXPECT_TRUE(list.Modified());
    }
    EXPECT_EQ(ThreeItems, ReadText(file));
    // A save without a change writes nothing, not even a missing file.
    TPredefinedList empty(TPredefinedKind::OutsideColorings);
    empty.Save();
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(File(TPredefinedKind::OutsideColorings).c_str()));
}

// Records the files the file manager reports changed.
struct TChangeRecorder {
    std::vector<std::string> Files;
    void Changed(TFileManager *, TStrings *ChangedFiles) {
        for (int i = 0; i < ChangedFiles->Count(); ++i)
            Files.push_back(ChangedFiles->Strings(i));
    }
};

TEST_F(PredefinedItemsTest, SavingReplacesTheFileAndTellsTheFileManager) {
    const std::string file = File(TPredefinedKind::Layers);
    WriteText(file, ThreeItems);
    // A second name of the old file keeps the old text: the new text went into a file of its own
    // that took the old one's place, rather than into the old file.
    const std::string link = Folder + "\\old-items.pla";
    DeleteFileA(link.c_str());
    ASSERT_TRUE(CreateHardLinkA(link.c_str(), file.c_str(), nullptr));
    TChangeRecorder recorder;
    ASSERT_NE(nullptr, FileManager());
    FileManager()->Subscribe(MakeEvent<&TChangeRecorder::Changed>(&recorder));
    {
        TPredefinedList list(TPredefinedKind::Layers);
        list.Delete(1);
        list.Save();
    }
    FileManager()->Unsubscribe(MakeEvent<&TChangeRecorder::Changed>(&recorder));
    EXPECT_EQ(ThreeItems, ReadText(link));
    DeleteFileA(link.c_str());
    const std::string saved = ReadText(file);
    EXPECT_EQ(std::string::npos, saved.find("Mirror"));
    EXPECT_NE(std::string::npos, saved.find("Tile {"));
    EXPECT_EQ(std::vector<std::string>{file}, recorder.Files);
    // No temporary copy is left beside it.
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((Folder + "\\Ob3.$*").c_str(), &found);
    EXPECT_EQ(INVALID_HANDLE_VALUE, search);
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
}

TEST_F(PredefinedItemsTest, RenamingRewritesTheItemWithItsNewCaption) {
    const std::string file = File(TPredefinedKind::Transformations);
    WriteText(file, ThreeItems);
    TPredefinedList list(TPredefinedKind::Transformations);
    // Unquoted values come back in lower case, quoted ones as they were; the entry keeps its place
    // and takes a name made from the new caption.
    list.Delete(0);
    list.Add("transform:\r\n  caption=\"Old\" entry=\"MixedCase\" p_Mode=ABC p_x=1E3\r\n", "Old");
    list.MoveEntry(2, 0);
    list.Rename(0, "My Spiral");
    EXPECT_EQ("My Spiral", list.Caption(0));
    EXPECT_EQ("MySpiral", list.EntryName(0));
    EXPECT_EQ("Mirror", list.Caption(1));
    const std::string text = list.Text();
    EXPECT_EQ(0u,
              text.find("MySpiral {\r\ntransform:\r\n  caption=\"My Spiral\" entry=\"MixedCase\" p_mode=abc "
                        "p_x=1e3\r\n}\r\n\r\nMirror (Left to right) {"))
        << text;
    // An empty caption changes nothing; a caption another item has gets a numbered name.
    list.Rename(1, "");
    EXPECT_EQ("Mirror", list.Caption(1));
    list.Rename(1, "Tile");
    EXPECT_EQ("Tile1", list.EntryName(1));
    EXPECT_EQ("Tile", list.Caption(1));
    // An item without a caption gets one.
    list.Add("transform:\r\n  entry=\"Bare\"\r\nmapping:\r\n  center=0/0\r\n", "Bare");
    list.Rename(3, "Dressed");
    EXPECT_NE(std::string::npos, list.Text().find("Dressed {\r\ntransform:\r\n  entry=\"Bare\" "
                                                  "caption=\"Dressed\"\r\nmapping:\r\n  center=0/0\r\n}"))
        << list.Text();
}

// A menu as the windows lay theirs out: a fixed item, a separator, the items, a second separator
// and "D&efine...".
struct TMenuFixture {
    TPopupMenu Menu{nullptr};
    std::int64_t Age = 0;
    std::vector<intptr_t> Clicked;
    TMenuFixture() {
        for (const char *caption : {"&Browse...", "-", "-", "D&efine..."}) {
            auto *item = new TMenuItem(nullptr);
            item->SetCaption(caption);
            Menu.Items().Add(item);
        }
    }
    void Click(TObject *Sender) { Clicked.push_back(static_cast<TMenuItem *>(Sender)->Tag()); }
    void Update(TPredefinedKind Kind) {
        UpdatePredefinedMenu(Menu.Items(), Kind, Age, MakeNotifyEvent<&TMenuFixture::Click>(this));
    }
    std::vector<std::string> Captions() {
        std::vector<std::string> captions;
        for (int i = 0; i < Menu.Items().Count(); ++i)
            captions.push_back(Menu.Items()[i]->Caption());
        return captions;
    }
};

TEST_F(PredefinedItemsTest, MenusListTheItemsOfTheFileAndFollowItsChanges) {
    const std::string file = File(TPredefinedKind::Transformations);
    TMenuFixture menu;
    // No file: no items, the first separator hidden.
    menu.Update(TPredefinedKind::AddTransformations);
    EXPECT_EQ((std::vector<std::string>{"&Browse...", "-", "-", "D&efine..."}), menu.Captions());
    EXPECT_FALSE(menu.Menu.Items()[1]->Visible());

    WriteText(file, ThreeItems);
    menu.Update(TPredefinedKind::AddTransformations);
    EXPECT_EQ((std::vector<std::string>{"&Browse...", "-", "Add Swirl", "Add Mirror", "Add Tile", "-",
                                        "D&efine..."}),
              menu.Captions());
    EXPECT_TRUE(menu.Menu.Items()[1]->Visible());
    EXPECT_EQ("Inserts the pre-defined transformation 'Mirror' into the list of transformations.",
              menu.Menu.Items()[3]->Hint());
    menu.Menu.Items()[4]->Click();
    menu.Menu.Items()[2]->Click();
    EXPECT_EQ((std::vector<intptr_t>{2, 0}), menu.Clicked);

    // An unchanged file is not read again: what the menu holds stays as it is.
    TMenuItem *extra = menu.Menu.Items()[3];
    menu.Menu.Items().Remove(extra);
    delete extra;
    menu.Update(TPredefinedKind::AddTransformations);
    EXPECT_EQ(6, menu.Menu.Items().Count());

    // A replaced file is read on the next update, with the selecting kind's texts here.
    WriteText(file, "Only {\r\ntransform:\r\n  caption=\"Only & One\"\r\n}\r\n");
    TouchLater(file);
    menu.Update(TPredefinedKind::Transformations);
    EXPECT_EQ((std::vector<std::string>{"&Browse...", "-", "Select Only && One", "-", "D&efine..."}),
              menu.Captions());
    EXPECT_EQ("Selects the pre-defined transformation 'Only & One'.", menu.Menu.Items()[2]->Hint());

    // A deleted file empties the menu again.
    DeleteFileA(file.c_str());
    menu.Update(TPredefinedKind::Transformations);
    EXPECT_EQ((std::vector<std::string>{"&Browse...", "-", "-", "D&efine..."}), menu.Captions());
    EXPECT_FALSE(menu.Menu.Items()[1]->Visible());
}

} // namespace
