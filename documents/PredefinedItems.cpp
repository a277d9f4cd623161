/*
 * Keeps favourite layers, transformations, formulas and colorings as entries of parameter text,
 * one file per kind, in a folder set once at start. A menu reads the captions of a file's entries
 * and rebuilds its items only when the file's last-write time differs from the one its caller
 * remembers. A chosen item is read back by its index. TPredefinedList loads one file into an entry
 * reader and changes entries in memory, setting a modified flag. Save writes the whole text over
 * the file and then reports the change to the file manager.
 */
#include "PredefinedItems.h"

#include <windows.h>

#include "CompEntries.h"
#include "CompFileManager.h"
#include "CompPersistent.h"
#include "FracFormulaBase.h"
#include "FracLayer.h"
#include "FracReaders.h"
#include "GenClasses.h"
#include "GenSetup.h"
#include "Menus.h"

namespace {

// Indexed by the TPredefinedKind value, so the rows must stay in enum order; both transformation
// kinds share the .pxf file.
constexpr TPredefinedKindInfo KindInfos[PredefinedKindCount] = {
    {".pla", "Add %s", "Inserts the pre-defined layer '%s' into the layers list.", "Edit Predefined Layers"},
    {".pxf", "Add %s", "Inserts the pre-defined transformation '%s' into the list of transformations.",
     "Edit Predefined Transformations"},
    {".pxf", "Select %s", "Selects the pre-defined transformation '%s'.", "Edit Predefined Transformations"},
    {".pfm", "Select %s", "Selects the pre-defined fractal formula '%s'.",
     "Edit Predefined Fractal Formulas"},
    {".pci", "Select %s", "Selects the pre-defined coloring algorithm '%s'.",
     "Edit Predefined Inside Coloring Algorithms"},
    {".pco", "Select %s", "Selects the pre-defined coloring algorithm '%s'.",
     "Edit Predefined Outside Coloring Algorithms"},
};

// Empty until InitializePredefinedItems or SetPredefinedFolder runs, and cleared again by
// FinalizePredefinedItems.
std::string &Folder() {
    static std::string folder;
    return folder;
}

// Pattern with its one %s replaced by Text.
std::string FillIn(const char *Pattern, const std::string &Text) {
    std::string result = Pattern;
    const std::size_t at = result.find("%s");
    // Only the first %s is replaced; a pattern without one is returned unchanged.
    if (at != std::string::npos)
        result.replace(at, 2, Text);
    return result;
}

// A caption as a menu shows it literally: an ampersand would mark an access key.
std::string MenuText(const std::string &Caption) {
    std::string text;
    for (char c : Caption) {
        // Each ampersand is doubled, so "Red & Blue" becomes "Red && Blue" and shows as written
        // instead of underlining a letter.
        if (c == '&')
            text += '&';
        text += c;
    }
    return text;
}

} // namespace

const TPredefinedKindInfo &PredefinedKindInfo(TPredefinedKind Kind) {
    // No range check: Kind must be one of the six enum values.
    return KindInfos[static_cast<int>(Kind)];
}

const std::string &PredefinedFolder() {
    return Folder();
}

void SetPredefinedFolder(const std::string &AFolder) {
    Folder() = AFolder;
    // A folder ending in either slash is kept; "C:\Sys" becomes "C:\Sys\", and an empty folder
    // stays empty.
    if (!Folder().empty() && Folder().back() != '\\' && Folder().back() != '/')
        Folder() += '\\';
}

void InitializePredefinedItems() {
    // The folder is taken once: a System folder changed in the options applies from the next start,
    // as the other files of that folder do.
    const TConfigManager *config = ConfigManager();
    // Without a configuration or its folder options, the folder is empty.
    SetPredefinedFolder(config && config->Folder ? config->Folder->System : std::string());
}

void FinalizePredefinedItems() {
    Folder().clear();
}

std::string PredefinedFileName(TPredefinedKind Kind) {
    // With folder "C:\Sys\" and the layers kind this gives "C:\Sys\Ob3.pla".
    return PredefinedFolder() + "Ob3" + PredefinedKindInfo(Kind).Extension;
}

std::int64_t PredefinedFileAge(const std::string &FileName) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A failed query, such as for a missing file, and a path naming a folder both give 0, which
    // callers treat as no file.
    if (!GetFileAttributesExA(FileName.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    // The two 32-bit halves of the write time are joined, the high half shifted up by 32.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                     data.ftLastWriteTime.dwLowDateTime);
}

std::string PredefinedCaption(const std::string &EntryName, const std::string &EntryText) {
    try {
        TParReader reader(EntryText.data(), EntryText.size());
        bool inSection = false;
        for (;;) {
            const std::string key = reader.Next();
            // An empty key marks a section boundary: the first enters the entry's first section
            // and the second ends it, so only keys before that end are searched; with no section
            // name the loop stops at once.
            if (key.empty()) {
                if (reader.GetSectionName().empty() || inSection)
                    break;
                inSection = true;
            } else if (key == "caption") {
                return reader.GetValue();
            }
        }
    } catch (const Exception &) {
        // A damaged entry is still listed, under its name.
    }
    // Reached when no caption key was found or the text failed to parse.
    return NameToTitle(EntryName);
}

void UpdatePredefinedMenu(TMenuItem &Menu, TPredefinedKind Kind, std::int64_t &Age,
                          const TNotifyEvent &Click) {
    // The first line item is the separator before the predefined items; with no line found, index
    // 1 is assumed.
    int separator = 1;
    for (int i = 0; i < Menu.Count(); ++i)
        if (Menu.Items(i)->IsLine()) {
            separator = i;
            break;
        }
    auto removeItems = [&] {
        // Deletes from the third-last item down to just after the separator, keeping the last two
        // items; with separator 2 and 8 items this removes items 5, 4 and 3.
        for (int i = Menu.Count() - 3; i > separator; --i) {
            TMenuItem *item = Menu.Items(i);
            Menu.Remove(item);
            delete item;
        }
    };
    auto showSeparator = [&](bool Visible) {
        // Guards the assumed index 1 in a menu too short to have it.
        if (separator < Menu.Count())
            Menu.Items(separator)->SetVisible(Visible);
    };
    const std::string fileName = PredefinedFileName(Kind);
    const std::int64_t age = PredefinedFileAge(fileName);
    // A missing file clears the items but leaves Age as it was, so the file's return triggers a
    // rebuild.
    if (age == 0) {
        removeItems();
        showSeparator(false);
        return;
    }
    // Same write time as remembered, so the items shown still match the file.
    if (age == Age)
        return;
    // Age is updated before reading, so a file that throws while being read is not read again
    // until its write time changes.
    Age = age;
    removeItems();

    // The captions first, so that a file that cannot be read leaves the menu without items.
    std::vector<std::string> captions;
    auto readCaptions = [&](TEntryCollection &Entries) {
        // The lock is held while the entries are counted and read.
        TEntryCollectionLock lock(Entries);
        for (int i = 0; i < Entries.GetCount(); ++i) {
            TEntryData *entry = Entries.GetEntry(i);
            captions.push_back(PredefinedCaption(entry->Name(), entry->GetText()));
        }
    };
    if (TFileManager *manager = FileManager()) {
        // Through the file manager the shared copy is opened with its texts and held by the
        // reference for the read; without one the file is read directly.
        TEntryFileReference file(manager->OpenFileWithTexts(fileName));
        readCaptions(*file);
    } else {
        readCaptions(*TEntryReader::CreateFromFile(fileName, true));
    }
    showSeparator(!captions.empty());
    const TPredefinedKindInfo &info = PredefinedKindInfo(Kind);
    // Inserting each item right after the separator, last to first, leaves them in file order; the
    // tag keeps the entry index for GetPredefinedReader.
    for (int i = static_cast<int>(captions.size()) - 1; i >= 0; --i) {
        auto *item = new TMenuItem(nullptr);
        // The menu text gets doubled ampersands, while the hint gets the caption as it is.
        item->SetCaption(FillIn(info.MenuText, MenuText(captions[i])));
        item->SetHint(FillIn(info.MenuHint, captions[i]));
        item->SetTag(i);
        item->OnClick = Click;
        Menu.Insert(separator + 1, item);
    }
}

std::unique_ptr<TInteractiveParReader> GetPredefinedReader(TPredefinedKind Kind, int Index) {
    return TCollectionParReader::CreateFromIndex<TInteractiveParReader>(PredefinedFileName(Kind), Index);
}

// =============================================================================================
// TPredefinedList

TPredefinedList::TPredefinedList(TPredefinedKind Kind)
    : FKind(Kind == TPredefinedKind::AddTransformations ? TPredefinedKind::Transformations : Kind),
      FFileName(PredefinedFileName(FKind)), FEntries(TEntryReader::CreateFromFile(FFileName, false)) {}

TPredefinedList::~TPredefinedList() = default;

int TPredefinedList::Count() const {
    return FEntries->GetCount();
}

void TPredefinedList::CheckIndex(int Index) const {
    FEntries->CheckIndex(Index);
}

std::string TPredefinedList::Caption(int Index) const {
    CheckIndex(Index);
    TEntryData *entry = FEntries->GetEntry(Index);
    return PredefinedCaption(entry->Name(), entry->GetText());
}

std::string TPredefinedList::EntryName(int Index) const {
    CheckIndex(Index);
    return FEntries->GetEntry(Index)->Name();
}

std::string TPredefinedList::Text() const {
    TStream &stream = FEntries->Stream();
    // The string is sized to the stream and filled from its start, so the result does not depend
    // on where the stream was left.
    std::string text(static_cast<std::size_t>(stream.Size()), '\0');
    stream.Seek(0, soFromBeginning);
    if (!text.empty())
        stream.ReadBuffer(&text[0], static_cast<int32_t>(text.size()));
    return text;
}

int TPredefinedList::Add(const std::string &Text, const std::string &Caption) {
    // The entry goes last, so its index is Count() - 1; a name already in use is made unique by
    // the reader.
    FEntries->AppendEntry(Text, FEntries->MakeUniqueName(TitleToName(Caption)), std::string(), false);
    FModified = true;
    return Count() - 1;
}

int TPredefinedList::AddLayer(TLayer &Layer) {
    TParWriter writer;
    Layer.WriteParameters(writer, TLayer::wpShortFileName);
    writer.Finish();
    return Add(writer.GetText(), Layer.GetCaption());
}

int TPredefinedList::AddObject(const TFormulaBase &Object) {
    TParWriter writer;
    Object.WriteParameters(writer, TFormulaBase::wpCaption | TFormulaBase::wpShortFileName);
    writer.Finish();
    return Add(writer.GetText(), Object.GetCaption());
}

void TPredefinedList::Delete(int Index) {
    CheckIndex(Index);
    FEntries->DeleteEntry(Index);
    FModified = true;
}

void TPredefinedList::InsertEntry(int Index, const std::string &Text, const std::string &Name,
                                  const std::string &Title, bool Compressed) {
    FEntries->AppendEntry(Text, Name, Title, Compressed);
    const int last = Count() - 1;
    // Each pass takes the entry at Index and re-appends it: inserting X at 1 into A,B,C gives
    // A,B,C,X, then A,C,X,B, then A,X,B,C.
    for (int i = Index; i < last; ++i) {
        TEntryData *entry = FEntries->GetEntry(Index);
        const std::string text = entry->GetText();
        const std::string name = entry->Name();
        const std::string title = entry->Title();
        const bool compressed = entry->Compressed();
        FEntries->DeleteEntry(Index);
        FEntries->AppendEntry(text, name, title, compressed);
    }
    FModified = true;
}

void TPredefinedList::MoveEntry(int From, int To) {
    CheckIndex(From);
    // To is checked against the full list before removal; moving 0 to 2 in A,B,C leaves B,C and
    // then appends A, giving B,C,A.
    CheckIndex(To);
    if (From == To)
        return;
    TEntryData *entry = FEntries->GetEntry(From);
    const std::string text = entry->GetText();
    const std::string name = entry->Name();
    const std::string title = entry->Title();
    const bool compressed = entry->Compressed();
    FEntries->DeleteEntry(From);
    InsertEntry(To, text, name, title, compressed);
}

void TPredefinedList::Rename(int Index, const std::string &Caption) {
    CheckIndex(Index);
    if (Caption.empty())
        return;
    TEntryData *entry = FEntries->GetEntry(Index);
    const std::string text = entry->GetText();
    const std::string title = entry->Title();
    const bool compressed = entry->Compressed();

    // The entry is copied item by item with the new caption. Quoted values stay as they were;
    // the others are written in lower case, as the objects themselves write them.
    TParReader reader(text.data(), text.size());
    TParWriter writer;
    // Counts the sections written so far; 1 means inside the first, the only section whose caption
    // is replaced or added.
    int section = 0;
    bool captionWritten = false;
    for (;;) {
        const std::string key = reader.Next();
        if (key.empty()) {
            const std::string name = reader.GetSectionName();
            // An item whose first section has no caption gets one at the end of that section.
            if (section == 1 && !captionWritten) {
                writer.WriteQuoted("caption", Caption);
                captionWritten = true;
            }
            if (name.empty())
                break;
            writer.WriteSection(name);
            ++section;
        } else if (key == "caption" && section <= 1) {
            writer.WriteQuoted("caption", Caption);
            captionWritten = true;
        } else if (reader.Quoted()) {
            writer.WriteQuoted(key, reader.GetValue());
        } else {
            writer.WriteString(key, reader.GetLowerValue());
        }
    }
    writer.Finish();
    // The old entry is deleted before the new name is made, so its own old name does not force a
    // different one.
    FEntries->DeleteEntry(Index);
    InsertEntry(Index, writer.GetText(), FEntries->MakeUniqueName(TitleToName(Caption)), title, compressed);
}

void TPredefinedList::Save() {
    if (!FModified)
        return;
    const std::string text = Text();
    {
        // Written beside the file and put in its place only when complete, so that a failed write
        // never leaves half a file.
        TSafeFileStream stream(FFileName, fmCreate);
        if (!text.empty())
            stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
        stream.Commit();
    }
    // Cleared only after the commit, so a write that throws leaves the list modified and another
    // Save writes it again.
    FModified = false;
    // Reported only after the new file is in place.
    if (TFileManager *manager = FileManager())
        manager->FileChanged(FFileName);
}
