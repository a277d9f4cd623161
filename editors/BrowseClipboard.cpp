/*
 * Converts a set of cut or copied files between three forms: the struct, the "files" parameter
 * text written and read with the par writer and reader, and the dropped-files memory block.
 * CopyFilesToClipboard puts the text and the block on the clipboard inside a single Open/Close
 * bracket. It builds the block before opening the clipboard, so a failed allocation throws before
 * the clipboard is touched. The file also maps clipboard kinds to the browser kinds that entries
 * paste as, and file kinds back to the clipboard kind their entries are copied as.
 */
#include "BrowseClipboard.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>

#include "Clipbrd.h"
#include "CompPersistent.h"
#include "FracClipboard.h"
#include "GenUtils.h"
#include "SysUtils.h"
#include "BrowseItems.h"

// Writes the cut flag, the quoted container and one "item" key per name, in that order. The text
// is taken only after Finish.
std::string FilesClipboardText(const TClipboardFiles &Files) {
    TParWriter writer;
    writer.WriteSection("files");
    writer.WriteBoolean("cut", Files.Cut);
    writer.WriteQuoted("container", Files.Container);
    for (const std::string &item : Files.Items)
        writer.WriteQuoted("item", item);
    writer.Finish();
    std::string text;
    writer.GetEntryText("fileinfo", false, text);
    return text;
}

bool ReadFilesClipboardText(const std::string &Text, TClipboardFiles &Files) {
    // Files starts from its defaults. If a key is repeated, the last "cut" or "container" value
    // wins. Each "item" key appends a name, and unknown keys are skipped.
    Files = TClipboardFiles();
    try {
        auto reader = TEntryStream::CreateFromString<TParReader>(Text);
        if (!reader->Next().empty() || reader->GetSectionName() != "files")
            return false;
        for (std::string key = reader->NextKeyInSection(); !key.empty(); key = reader->NextKeyInSection()) {
            if (key == "cut")
                Files.Cut = reader->GetBoolean();
            else if (key == "container")
                Files.Container = RemoveTrailingBackslash(reader->GetValue());
            else if (key == "item")
                Files.Items.push_back(reader->GetValue());
        }
        return true;
    } catch (const Exception &) {
        // Cleared again so that values read before the throw never reach the caller.
        Files = TClipboardFiles();
        return false;
    }
}

std::vector<std::uint8_t> DropFilesBlock(const TClipboardFiles &Files) {
    DROPFILES header{};
    // pFiles is the offset of the first path, placed right after the header; fWide FALSE marks the
    // paths as single-byte characters.
    header.pFiles = sizeof(header);
    header.fWide = FALSE;
    std::vector<std::uint8_t> block(sizeof(header));
    std::memcpy(block.data(), &header, sizeof(header));
    const std::string folder = AddTrailingBackslash(Files.Container);
    for (const std::string &item : Files.Items) {
        const std::string path = folder + item;
        block.insert(block.end(), path.begin(), path.end());
        block.push_back(0);
    }
    // The list ends with an extra zero. For example, items "a" and "b" in "C:\x" give the header
    // followed by "C:\x\a", 0, "C:\x\b", 0, 0.
    block.push_back(0);
    // With no items only one zero follows the header, so a second zero keeps the list
    // double-terminated.
    if (Files.Items.empty())
        block.push_back(0);
    return block;
}

void CopyFilesToClipboard(const TClipboardFiles &Files) {
    const std::vector<std::uint8_t> drop = DropFilesBlock(Files);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, drop.size());
    if (!block)
        throw EOutOfMemory("Out of memory");
    std::memcpy(GlobalLock(block), drop.data(), drop.size());
    GlobalUnlock(block);
    // One open bracket: the text empties the clipboard, the file list joins it.
    Clipboard().Open();
    try {
        if (TClipboardManager *manager = ClipboardManager())
            manager->SetText(FilesClipboardText(Files), cbFiles);
        else
            Clipboard().SetAsText(FilesClipboardText(Files));
        // The handle is nulled before SetAsHandle, so the catch frees it only if the clipboard was
        // never offered it.
        HGLOBAL handed = block;
        block = nullptr;
        Clipboard().SetAsHandle(CF_HDROP, handed);
    } catch (...) {
        if (block)
            GlobalFree(block);
        Clipboard().Close();
        throw;
    }
    Clipboard().Close();
}

std::uint8_t PastedEntryKind(std::uint8_t ClipboardKind, std::uint8_t FilterKind) {
    switch (ClipboardKind) {
    case cbFractal:
        return bkParameters;
    case cbGradient:
        return bkGradient;
    case cbTransformEntries:
        return bkTransform;
    case cbFormulaEntries:
        return bkFormula;
    case cbColoringEntries:
        return bkColoring;
    case cbEntries:
        // For a cbEntries collection the filter's kind decides. Filters from bkTransform to
        // bkColoring pass through unchanged, outside and inside coloring filters paste as
        // bkColoring, and every other filter gives 0.
        if (FilterKind >= bkTransform && FilterKind <= bkColoring)
            return FilterKind;
        return FilterKind == bkOutsideColoring || FilterKind == bkInsideColoring ? bkColoring : 0;
    default:
        return 0;
    }
}

// The three coloring kinds share cbColoringEntries. Any other kind, bkParameters included, gives
// cbFractal.
std::uint8_t ClipboardKindOfEntries(std::uint8_t FileKind) {
    switch (FileKind) {
    case bkGradient:
        return cbGradient;
    case bkTransform:
        return cbTransformEntries;
    case bkFormula:
        return cbFormulaEntries;
    case bkColoring:
    case bkOutsideColoring:
    case bkInsideColoring:
        return cbColoringEntries;
    default:
        return cbFractal;
    }
}
