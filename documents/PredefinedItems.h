// Predefined items: favourite layers, transformations, fractal formulas and coloring algorithms
// kept as entries of parameter text in small files of the System folder ("Ob3.pla", "Ob3.pxf",
// "Ob3.pfm", "Ob3.pci", "Ob3.pco"). Menus list them (rebuilt only when their file changed), a
// chosen item is read back through an interactive reader, and TPredefinedList edits a private
// copy of one file that replaces the file as a whole only when it is saved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Classes.h"

class TCollectionParReader;
class TEntryReader;
class TFormulaBase;
class TInteractiveParReader;
class TLayer;
class TMenuItem;

// The kinds of predefined items. Transformations have two: the same file, listed with "Add %s"
// where an item is added to the list of transformations and with "Select %s" where one is chosen.
enum class TPredefinedKind : std::uint8_t {
    Layers = 0,
    AddTransformations = 1,
    Transformations = 2,
    FractalFormulas = 3,
    InsideColorings = 4,
    OutsideColorings = 5,
};
constexpr int PredefinedKindCount = 6;

struct TPredefinedKindInfo {
    const char *Extension;
    const char *MenuText; // with %s for the item's caption
    const char *MenuHint; // with %s for the item's caption
    const char *DialogCaption;
};
const TPredefinedKindInfo &PredefinedKindInfo(TPredefinedKind Kind);

// The folder the files lie in: the System folder option as the program started, with a trailing
// backslash unless it is empty (then the names are relative to the working folder).
const std::string &PredefinedFolder();
// Sets the folder (the program's start does so from the options).
void SetPredefinedFolder(const std::string &Folder);
void InitializePredefinedItems();
void FinalizePredefinedItems();

// The folder + "Ob3" + the kind's extension.
std::string PredefinedFileName(TPredefinedKind Kind);

// The last-write time of a file in 100-ns units; 0 when it does not exist. Menus remember it to
// notice a changed file (a DOS time's two seconds would miss a quick rewrite).
std::int64_t PredefinedFileAge(const std::string &FileName);

// Rebuilds the items of Menu (a menu item with children: fixed items, a separator, the
// predefined items, a second separator and "D&efine...") when the kind's file changed since Age,
// which it then updates. Each item runs Click with itself as the sender; its tag is the entry's
// index in the file. A missing file leaves no items and hides the first separator.
void UpdatePredefinedMenu(TMenuItem &Menu, TPredefinedKind Kind, std::int64_t &Age,
                          const TNotifyEvent &Click);

// A reader over entry Index of the kind's file; the caller lets an object read itself from it
// and shows the reader's warnings.
std::unique_ptr<TInteractiveParReader> GetPredefinedReader(TPredefinedKind Kind, int Index);

// The caption of an item: the "caption" key of the entry's first section, or the entry's name
// written as a title when the section has none.
std::string PredefinedCaption(const std::string &EntryName, const std::string &EntryText);

// A private copy of one kind's file: items are added, deleted, moved and renamed in memory, and
// Save writes the whole copy over the file through a temporary file (the old file stays whole
// until the new one is complete) and tells the shared file manager. Nothing touches the file
// before Save.
class TPredefinedList {
public:
    // Loads the kind's file; a missing file gives an empty list. The adding kind of
    // transformations edits the same file as the selecting one.
    explicit TPredefinedList(TPredefinedKind Kind);
    ~TPredefinedList();
    TPredefinedList(const TPredefinedList &) = delete;
    TPredefinedList &operator=(const TPredefinedList &) = delete;

    TPredefinedKind Kind() const { return FKind; }
    const std::string &FileName() const { return FFileName; }
    int Count() const;
    std::string Caption(int Index) const;
    std::string EntryName(int Index) const;
    // The whole text the file would get.
    std::string Text() const;
    bool Modified() const { return FModified; }

    // Appends an item with the body Text (parameter text without the entry's braces) under an
    // entry name made unique from Caption; its index.
    int Add(const std::string &Text, const std::string &Caption);
    // The layer (file names without folders) or the object (with its caption, file name without
    // folder) as a new item.
    int AddLayer(TLayer &Layer);
    int AddObject(const TFormulaBase &Object);
    void Delete(int Index);
    // Moves an item; every other item keeps its order.
    void MoveEntry(int From, int To);
    // Gives an item a new caption (ignored when empty) and the entry name made from it.
    void Rename(int Index, const std::string &Caption);

    // Writes the list over the file (nothing when unchanged) and reports the change.
    void Save();

private:
    // Puts an entry at Index by appending it and moving every entry from Index on behind it, so
    // that the entries that stay keep their text and order.
    void InsertEntry(int Index, const std::string &Text, const std::string &Name, const std::string &Title,
                     bool Compressed);
    void CheckIndex(int Index) const;

    TPredefinedKind FKind;
    std::string FFileName;
    std::unique_ptr<TEntryReader> FEntries;
    bool FModified = false;
};
