/*
 * Keeps a disk cache of preview images for parameter sets, and runs a worker thread that shows the
 * preview of the entry or text assigned last. TPreviewManager keeps, under its lock, a table in
 * most-recently-used order; each entry holds a checksum of the parameter text, a slot offset and
 * an image size. The file holds a header, the whole table, then one image of 3 bytes per pixel in
 * each slot. TPreviewThread takes requests through setters that store the request under its lock,
 * set FChanged and signal its event. DoExecute takes the latest request, answers a parameter set
 * from the cache or reads it into a fractal, and stores that fractal's picture through
 * StoreFinishedPreview once it stops calculating. The process-wide manager lives from
 * InitializeFracPreview to FinalizeFracPreview and follows configuration changes through a
 * handler.
 */
#include "FracPreview.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "FracMain.h"
#include "FracMergeEngine.h"
#include "FracReaders.h"
#include "GenSetup.h"
#include "GenUtils.h"
#include "SysUtils.h"

namespace {

// Compared and written over MagicLength bytes only, so the string's closing null never reaches the
// file.
constexpr char Magic[] = "OB_PREVCACHE";
constexpr int MagicLength = 12;

// The manager PreviewManager() returns; null until InitializeFracPreview makes one and again after
// FinalizeFracPreview.
std::unique_ptr<TPreviewManager> &GlobalManager() {
    static std::unique_ptr<TPreviewManager> manager;
    return manager;
}

// The preview read flags: the parameter set's aspect ratio fitted into the preview size.
constexpr std::uint32_t PreviewReadFlags = TCustomFractal::rfFitAspect;

} // namespace

// =============================================================================================
// TPreviewManager

TPreviewManager::TPreviewManager(const std::string &AFolder, std::int32_t AWidth, std::int32_t AHeight,
                                 int ACacheSize)
    : FHeight(std::max(AHeight, 1)), FCacheSize(Clamp(ACacheSize, 0, MaxEntries)),
      FFolder(AFolder.empty() ? AFolder : AddTrailingBackslash(AFolder)), FWidth(std::max(AWidth, 1)) {
    // A missing, foreign or mismatched file leaves the cache empty rather than raising.
    OpenCache();
}

// CRC-32 of the whole parameter text, starting from 0; LoadPreview finds entries by this value
// alone.
std::uint32_t TPreviewManager::EntryChecksum(const std::string &Text) {
    // Parameter texts stay far below 2 GiB.
    return UpdateCrc32(0, Text.data(), static_cast<int>(Text.size()));
}

int TPreviewManager::GetCount() {
    TScopeLock<TCriticalSection> lock(FLock);
    return FCount;
}

int TPreviewManager::GetCacheSize() {
    TScopeLock<TCriticalSection> lock(FLock);
    return FCacheSize;
}

std::int32_t TPreviewManager::GetWidth() {
    TScopeLock<TCriticalSection> lock(FLock);
    return FWidth;
}

std::int32_t TPreviewManager::GetHeight() {
    TScopeLock<TCriticalSection> lock(FLock);
    return FHeight;
}

// Returns a copy, and an empty entry for an index outside 0..FCount-1, so callers never see table
// rows past the count.
TPreviewManager::TEntry TPreviewManager::GetEntry(int I) {
    TScopeLock<TCriticalSection> lock(FLock);
    return I >= 0 && I < FCount ? FTable[I] : TEntry{};
}

bool TPreviewManager::TableIsValid(std::int64_t FileSize) const {
    // Every entry must describe an image inside a slot of its own that the file holds whole, so
    // that no later read or write of one entry touches another's pixels.
    std::vector<bool> used(MaxEntries, false);
    for (int i = 0; i < FCount; ++i) {
        const TEntry &entry = FTable[i];
        if (entry.Width < 1 || entry.Height < 1 || entry.Width > std::uint32_t(FWidth) ||
            entry.Height > std::uint32_t(FHeight))
            return false;
        const std::int64_t offset = entry.Offset;
        // An offset must lie exactly on a slot boundary at or after FirstSlot: FirstSlot + 2 ×
        // SlotSize is slot 2, while one byte past it is rejected.
        if (offset < FirstSlot || (offset - FirstSlot) % SlotSize() != 0)
            return false;
        const std::int64_t slot = (offset - FirstSlot) / SlotSize();
        // If two entries claim one slot, one image would overwrite the other, so the second claim
        // fails the table.
        if (slot >= MaxEntries || used[std::size_t(slot)])
            return false;
        used[std::size_t(slot)] = true;
        // Width × Height × 3 bytes must end inside the file; 64-bit arithmetic keeps a large
        // product from wrapping.
        if (offset + std::int64_t(entry.Width) * entry.Height * 3 > FileSize)
            return false;
    }
    return true;
}

// Any failure ends with FCount 0: a missing file, a short read, other magic, another preview size
// or an invalid table. The file stays as it is until a later save rewrites its header and table.
void TPreviewManager::OpenCache() {
    TScopeLock<TCriticalSection> lock(FLock);
    FCount = 0;
    try {
        TFileStream stream(GetFileName(), fmOpenRead | fmShareDenyWrite);
        char magic[MagicLength];
        stream.ReadBuffer(magic, MagicLength);
        const std::int32_t count = stream.ReadInt32();
        const std::int32_t width = stream.ReadInt32();
        const std::int32_t height = stream.ReadInt32();
        if (std::memcmp(magic, Magic, MagicLength) != 0 || width != FWidth || height != FHeight)
            return;
        // All MaxEntries rows are read whatever the count, because the table has a fixed size on
        // disk; rows past the count are only carried along.
        for (TEntry &entry : FTable) {
            entry.Checksum = stream.ReadUInt32();
            entry.Offset = stream.ReadUInt32();
            entry.Width = stream.ReadUInt32();
            entry.Height = stream.ReadUInt32();
        }
        // A negative count becomes 0, and one above MaxEntries becomes MaxEntries.
        FCount = Clamp(count, 0, MaxEntries);
        if (!TableIsValid(stream.Size()))
            FCount = 0;
    } catch (const Exception &) {
        FCount = 0;
        return;
    }
    // A cache written with a larger size keeps only what the size allows now.
    if (FCount > FCacheSize) {
        try {
            // Compact relies on the lock held here; if it fails, the cache counts as empty.
            Compact();
        } catch (const Exception &) {
            FCount = 0;
        }
    }
}

// Writes FCount as it is now, so callers update the table before they write the header.
void TPreviewManager::WriteHeader(TStream &Stream) {
    Stream.SetPosition(0);
    Stream.WriteBuffer(Magic, MagicLength);
    Stream.WriteInt32(FCount);
    Stream.WriteInt32(FWidth);
    Stream.WriteInt32(FHeight);
}

// Each field is written as four bytes, least significant first, for all MaxEntries rows in one
// write; OpenCache reads the fields back in the same order.
void TPreviewManager::WriteTable(TStream &Stream) {
    Stream.SetPosition(HeaderSize);
    std::string table(std::size_t(TableSize), '\0');
    char *p = table.data();
    auto put = [&p](std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            *p++ = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    for (const TEntry &entry : FTable) {
        put(entry.Checksum);
        put(entry.Offset);
        put(entry.Width);
        put(entry.Height);
    }
    Stream.WriteBuffer(table.data(), static_cast<std::int32_t>(table.size()));
}

// On a hit, the image is read and each 3-byte pixel becomes a 32-bit value with alpha 0xFF. The
// entry then moves to the front of the table, which is written back; that is why the file is
// opened for writing. A read or write error returns null, the same as a miss.
std::unique_ptr<TPreviewBitmap> TPreviewManager::LoadPreview(const std::string &Text) {
    const std::uint32_t checksum = EntryChecksum(Text);
    TScopeLock<TCriticalSection> lock(FLock);
    for (int i = 0; i < FCount; ++i) {
        if (FTable[i].Checksum != checksum)
            continue;
        try {
            TFileStream stream(GetFileName(), fmOpenReadWrite | fmShareDenyWrite);
            const TEntry entry = FTable[i];
            auto bitmap = std::make_unique<TPreviewBitmap>();
            bitmap->Width = std::int32_t(entry.Width);
            bitmap->Height = std::int32_t(entry.Height);
            std::string rows(std::size_t(entry.Width) * entry.Height * 3, '\0');
            stream.SetPosition(entry.Offset);
            stream.ReadBuffer(rows.data(), static_cast<std::int32_t>(rows.size()));
            bitmap->Pixels.resize(std::size_t(entry.Width) * entry.Height);
            const auto *bytes = reinterpret_cast<const std::uint8_t *>(rows.data());
            for (std::uint32_t &pixel : bitmap->Pixels) {
                // Stored bytes 33 22 11 give 0xFF112233: they fill the low three bytes in the
                // order SavePreview wrote them.
                pixel = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                        std::uint32_t(bytes[2]) << 16 | 0xFF000000u;
                bytes += 3;
            }
            // Entries 0..i-1 move down one place and the hit goes to 0; with A B C D and a hit on
            // C (i = 2), the order becomes C A B D.
            std::move_backward(FTable, FTable + i, FTable + i + 1);
            FTable[0] = entry;
            WriteTable(stream);
            return bitmap;
        } catch (const Exception &) {
            return nullptr;
        }
    }
    return nullptr;
}

// Puts the image at the front of the table. A cache size of 0 stores nothing; a size outside
// 1..preview size, or too few pixels, raises.
void TPreviewManager::SavePreview(const std::string &Text, const TPreviewBitmap &Image) {
    TScopeLock<TCriticalSection> lock(FLock);
    if (FCacheSize == 0)
        return;
    if (Image.Width > FWidth || Image.Height > FHeight || Image.Width < 1 || Image.Height < 1 ||
        Image.Pixels.size() < std::size_t(Image.Width) * Image.Height)
        throw Exception("TPreviewManager.SavePreview: Incompatible fractal size");
    std::uint32_t offset;
    // The table is full, or over a lowered cache size: the last entry, the least recently used, is
    // dropped and its slot is reused. Entries past FCacheSize drop out of the count as well.
    if (FCount >= FCacheSize) {
        FCount = FCacheSize;
        offset = FTable[FCount - 1].Offset;
        std::move_backward(FTable, FTable + FCount - 1, FTable + FCount);
    } else {
        // There is room: every entry moves down one place, and the image takes the slot
        // ImageOffset gives for the old count.
        std::move_backward(FTable, FTable + FCount, FTable + FCount + 1);
        offset = static_cast<std::uint32_t>(ImageOffset(FCount));
        ++FCount;
    }
    FTable[0] = TEntry{EntryChecksum(Text), offset, std::uint32_t(Image.Width), std::uint32_t(Image.Height)};
    std::string rows(std::size_t(Image.Width) * Image.Height * 3, '\0');
    char *p = rows.data();
    // Only the low three bytes of each pixel are kept; alpha is dropped and comes back as 0xFF on
    // load.
    for (std::size_t i = 0; i < std::size_t(Image.Width) * Image.Height; ++i) {
        const std::uint32_t pixel = Image.Pixels[i];
        *p++ = static_cast<char>(pixel & 0xFF);
        *p++ = static_cast<char>((pixel >> 8) & 0xFF);
        *p++ = static_cast<char>((pixel >> 16) & 0xFF);
    }
    const std::string name = GetFileName();
    std::unique_ptr<TFileStream> stream;
    // An existing file is updated in place, and a new one is created only when opening fails;
    // header and table are rewritten in full on each save, so the file's count and order follow
    // FTable.
    try {
        stream = std::make_unique<TFileStream>(name, fmOpenReadWrite | fmShareDenyWrite);
    } catch (const EFOpenError &) {
        stream = std::make_unique<TFileStream>(name, fmCreate);
    }
    WriteHeader(*stream);
    WriteTable(*stream);
    stream->SetPosition(offset);
    stream->WriteBuffer(rows.data(), static_cast<std::int32_t>(rows.size()));
}

// Takes the fractal's merged picture over a checkerboard at the fractal's own size; a fractal with
// no pixels leaves the image empty, and the other overload then raises its size error.
void TPreviewManager::SavePreview(const std::string &Text, TFractal &Fractal) {
    TPreviewBitmap image;
    image.Width = Fractal.GetWidth();
    image.Height = Fractal.GetHeight();
    if (image.Width > 0 && image.Height > 0) {
        image.Pixels.resize(std::size_t(image.Width) * image.Height);
        for (std::int32_t y = 0; y < image.Height; ++y)
            Fractal.GetUpdateManager().GetMergedRowOver(y, &image.Pixels[std::size_t(y) * image.Width],
                                                        mbCheckerboard);
    }
    SavePreview(Text, image);
}

void TPreviewManager::Clear() {
    TScopeLock<TCriticalSection> lock(FLock);
    // The count is cleared whether or not the delete succeeds, so the table is empty either way.
    FCount = 0;
    DeleteFileA(GetFileName());
}

// Callers hold the lock. Keeps the first FCacheSize entries, the most recent ones, and moves the
// image of entry i into the slot ImageOffset(i). It then rewrites header and table and cuts the
// file at the end of the last kept slot; a size of 0 deletes the file instead.
void TPreviewManager::Compact() {
    FCount = FCacheSize;
    if (FCount == 0) {
        DeleteFileA(GetFileName());
        return;
    }
    TFileStream stream(GetFileName(), fmOpenReadWrite | fmShareDenyWrite);
    // Only an image's own bytes are moved: the file may end right after the last image, short of
    // its slot's end.
    auto imageSize = [](const TEntry &Entry) {
        return static_cast<std::int32_t>(std::int64_t(Entry.Width) * Entry.Height * 3);
    };
    std::string a;
    std::string b;
    for (int i = 0; i < FCount; ++i) {
        const std::uint32_t target = static_cast<std::uint32_t>(ImageOffset(i));
        if (FTable[i].Offset == target)
            continue;
        // The entry that occupies slot i, if a kept one does, takes entry i's old slot.
        int occupant = -1;
        for (int j = i + 1; j < FCount; ++j)
            if (FTable[j].Offset == target)
                occupant = j;
        a.resize(std::size_t(imageSize(FTable[i])));
        stream.SetPosition(FTable[i].Offset);
        stream.ReadBuffer(a.data(), imageSize(FTable[i]));
        // Example: entry 0 sits in slot 3 and entry 1 in slot 0. Entry 1's image moves to slot 3
        // and entry 0's to slot 0; entry 0's bytes are already held in a, so writing b over slot 3
        // loses nothing.
        if (occupant >= 0) {
            b.resize(std::size_t(imageSize(FTable[occupant])));
            stream.SetPosition(target);
            stream.ReadBuffer(b.data(), imageSize(FTable[occupant]));
            stream.SetPosition(FTable[i].Offset);
            stream.WriteBuffer(b.data(), imageSize(FTable[occupant]));
            FTable[occupant].Offset = FTable[i].Offset;
        }
        stream.SetPosition(target);
        stream.WriteBuffer(a.data(), imageSize(FTable[i]));
        FTable[i].Offset = target;
    }
    // Rows past the count are cleared, so the rewritten table holds no stale offsets.
    for (int i = FCount; i < MaxEntries; ++i)
        FTable[i] = TEntry{};
    WriteHeader(stream);
    WriteTable(stream);
    // The file ends where slot FCount would begin, dropping the images of entries no longer kept.
    stream.SetSize(ImageOffset(FCount));
}

// The cache size is set first, so Compact uses the new value. A new preview size makes every
// stored image unusable, so the file is deleted and the cache starts empty at that size; with the
// same size, only a lowered cache size needs work.
void TPreviewManager::OptionsChanged(std::int32_t AWidth, std::int32_t AHeight, int ACacheSize) {
    TScopeLock<TCriticalSection> lock(FLock);
    FCacheSize = Clamp(ACacheSize, 0, MaxEntries);
    AWidth = std::max(AWidth, 1);
    AHeight = std::max(AHeight, 1);
    if (AWidth != FWidth || AHeight != FHeight) {
        FCount = 0;
        DeleteFileA(GetFileName());
        FWidth = AWidth;
        FHeight = AHeight;
    } else if (FCount > FCacheSize) {
        try {
            Compact();
        } catch (const Exception &) {
            // A file that cannot be compacted is dropped rather than left unlike its table.
            FCount = 0;
            DeleteFileA(GetFileName());
        }
    }
}

// Registered by InitializeFracPreview; the sender is ignored, and nothing happens without browser
// settings.
void TPreviewManager::ConfigurationChanged(TObject *) {
    const TConfigManager *config = ConfigManager();
    if (config && config->Browser)
        OptionsChanged(config->Browser->PreviewWidth, config->Browser->PreviewHeight,
                       config->Browser->PreviewCacheSize);
}

TPreviewManager *PreviewManager() {
    return GlobalManager().get();
}

void InitializeFracPreview() {
    TConfigManager *config = ConfigManager();
    // Without the configuration's browser or folder settings no manager is made and
    // PreviewManager() stays null, which the functions below accept.
    if (!config || !config->Browser || !config->Folder)
        return;
    GlobalManager() =
        std::make_unique<TPreviewManager>(config->Folder->System, config->Browser->PreviewWidth,
                                          config->Browser->PreviewHeight, config->Browser->PreviewCacheSize);
    config->AddHandler(MakeEvent<&TPreviewManager::ConfigurationChanged>(GlobalManager().get()));
}

// The handler is removed before the manager is freed, so no configuration change reaches a freed
// object.
void FinalizeFracPreview() {
    if (!GlobalManager())
        return;
    if (TConfigManager *config = ConfigManager())
        config->RemoveHandler(MakeEvent<&TPreviewManager::ConfigurationChanged>(GlobalManager().get()));
    GlobalManager().reset();
}

void ClearPreviewCache() {
    if (TPreviewManager *manager = PreviewManager())
        manager->Clear();
}

// Returns whether the image was stored; a null manager or any exception gives false, and noexcept
// lets the worker call it without a guard.
bool StoreFinishedPreview(TPreviewManager *Manager, const std::string &Text,
                          const TPreviewBitmap &Image) noexcept {
    if (!Manager)
        return false;
    try {
        Manager->SavePreview(Text, Image);
        return true;
    } catch (...) {
        // Skipped: the next time the parameter set is shown it is calculated again.
        return false;
    }
}

bool StoreFinishedPreview(TPreviewManager *Manager, const std::string &Text, TFractal &Fractal) noexcept {
    if (!Manager)
        return false;
    try {
        Manager->SavePreview(Text, Fractal);
        return true;
    } catch (...) {
        return false;
    }
}

// =============================================================================================
// TPreviewThread

TPreviewThread::TPreviewThread(TPreviewTarget &ATarget, TPreviewManager *AManager, std::int32_t AWidth,
                               std::int32_t AHeight)
    : TGeneralThread(true), FTarget(ATarget), FManager(AManager), FWidth(std::max(AWidth, 1)),
      FHeight(std::max(AHeight, 1)), FEvent(std::make_unique<TEvent>(false, false)) {}

std::unique_ptr<TPreviewThread> TPreviewThread::Create(TPreviewTarget &ATarget, TPreviewManager *AManager,
                                                       std::int32_t AWidth, std::int32_t AHeight) {
    // The object is a TJoinedThread wrapper returned through its TPreviewThread base; it runs at
    // lower priority and is started before it is returned.
    auto thread = std::make_unique<TJoinedThread<TPreviewThread>>(ATarget, AManager, AWidth, AHeight);
    thread->SetPriority(tpLower);
    thread->Start();
    return thread;
}

// Setting FChanged and the event makes RequestPending true and wakes DoExecute from an untimed
// wait, so a read in progress aborts and the loop then sees Terminated.
void TPreviewThread::Terminate() {
    TGeneralThread::Terminate();
    {
        TScopeLock<TCriticalSection> lock(FLock);
        FChanged = true;
    }
    FEvent->SetEvent();
}

TPreviewThread::~TPreviewThread() {
    // The joined wrapper has stopped the thread before this runs.
    FFractal.reset();
}

// Only library entry kinds are accepted, and the text is cleared so the request names the file and
// entry alone. The event is set after the lock is released.
void TPreviewThread::AssignEntry(const std::string &FileName, const std::string &EntryName,
                                 std::uint8_t Kind) {
    if (Kind != pkGradient && Kind != pkTransform && Kind != pkFormula && Kind != pkOutsideColoring &&
        Kind != pkInsideColoring)
        throw Exception("TPreviewThread.Assign(1): Invalid entry type");
    {
        TScopeLock<TCriticalSection> lock(FLock);
        FFileName = FileName;
        FEntryName = EntryName;
        FText.clear();
        FKind = Kind;
        FChanged = true;
    }
    FEvent->SetEvent();
}

// Only parameter and gradient texts are accepted; the setters share this pattern of storing under
// the lock, then signalling.
void TPreviewThread::AssignText(const std::string &Text, std::uint8_t Kind) {
    if (Kind != pkParameters && Kind != pkGradient)
        throw Exception("TPreviewThread.Assign(2): Invalid entry type");
    {
        TScopeLock<TCriticalSection> lock(FLock);
        FText = Text;
        FKind = Kind;
        FChanged = true;
    }
    FEvent->SetEvent();
}

void TPreviewThread::ClearPreview() {
    {
        TScopeLock<TCriticalSection> lock(FLock);
        FKind = pkNone;
        FChanged = true;
    }
    FEvent->SetEvent();
}

// Wakes the worker like a new request, so the current request is processed again.
void TPreviewThread::OptionsChanged() {
    {
        TScopeLock<TCriticalSection> lock(FLock);
        FOptionsChanged = true;
        FChanged = true;
    }
    FEvent->SetEvent();
}

std::uint8_t TPreviewThread::GetShownKind() {
    TScopeLock<TCriticalSection> lock(FLock);
    return FShownKind;
}

// Runs under the lock, so the worker cannot swap or free the fractal meanwhile. A shown fractal is
// drawn fresh over a checkerboard, possibly only partly calculated; otherwise a cached bitmap is
// copied; false when neither exists.
bool TPreviewThread::GetPreviewPixels(TPreviewBitmap &Bitmap) {
    TScopeLock<TCriticalSection> lock(FLock);
    if (FShownKind != pkNone && FFractal) {
        Bitmap.Width = FFractal->GetWidth();
        Bitmap.Height = FFractal->GetHeight();
        Bitmap.Pixels.assign(std::size_t(Bitmap.Width) * Bitmap.Height, 0);
        for (std::int32_t y = 0; y < Bitmap.Height; ++y)
            FFractal->GetUpdateManager().GetMergedRowOver(y, &Bitmap.Pixels[std::size_t(y) * Bitmap.Width],
                                                          mbCheckerboard);
        return true;
    }
    if (FBitmap) {
        Bitmap = *FBitmap;
        return true;
    }
    return false;
}

// Also true after Terminate, so reads abort on shutdown too.
bool TPreviewThread::RequestPending() {
    TScopeLock<TCriticalSection> lock(FLock);
    return FChanged || Terminated();
}

namespace {

// Aborts reading as soon as a new request is pending; the abort carries no message, so that
// nobody reports it.
class TPreviewProgress : public TObject {
public:
    explicit TPreviewProgress(std::function<bool()> APending) : FPending(std::move(APending)) {}
    // Called as reading progresses; the EAbort leaves ReadParameters and is caught in
    // ShowParameterSet.
    void Changed(TObject *, int) {
        if (FPending())
            throw EAbort("");
    }

private:
    std::function<bool()> FPending;
};

} // namespace

// Returns true only when a fractal was read and installed, meaning its finished picture should be
// stored. A cache hit, an abort, an error, or a request that arrives after reading all return
// false.
bool TPreviewThread::ShowParameterSet(const std::string &Text) {
    if (FManager) {
        if (auto cached = FManager->LoadPreview(Text)) {
            const std::int32_t width = cached->Width;
            const std::int32_t height = cached->Height;
            {
                TScopeLock<TCriticalSection> lock(FLock);
                FBitmap = std::move(cached);
            }
            FTarget.PreviewSized(width, height);
            FTarget.PreviewRepaint();
            return false;
        }
    }
    // Before reading, the target is sized to the full preview area; the real size, after the
    // aspect fit, follows once reading succeeds.
    FTarget.PreviewSized(FWidth, FHeight);
    FTarget.PreviewRepaint();
    FTarget.PreviewCaption("Loading...");
    auto fractal = std::make_unique<TFractal>();
    try {
        fractal->SetImageSize(FWidth, FHeight);
        auto reader = TCollectionParReader::CreateFromString(Text);
        TPreviewProgress progress([this] { return RequestPending(); });
        fractal->ReadParameters(*reader, PreviewReadFlags, MakeEvent<&TPreviewProgress::Changed>(&progress));
    } catch (const EAbort &) {
        FTarget.PreviewCaption("");
        return false;
    } catch (const std::exception &error) {
        FTarget.PreviewCaption("Contains errors.");
        FTarget.PreviewHint(std::string(error.what()) + ".");
        return false;
    }
    FTarget.PreviewCaption("");
    // A request that came in during reading takes priority; the read fractal is freed here unused.
    if (RequestPending())
        return false;
    const std::int32_t width = fractal->GetWidth();
    const std::int32_t height = fractal->GetHeight();
    {
        TScopeLock<TCriticalSection> lock(FLock);
        FFractal = std::move(fractal);
        FShownKind = pkParameters;
    }
    FTarget.PreviewSized(width, height);
    FTarget.PreviewRepaint();
    return true;
}

void TPreviewThread::DoExecute() {
    bool saving = false;
    std::string savingText;
    while (!Terminated()) {
        // Waits 250 ms at a time while a read fractal may still be calculating, and without limit
        // otherwise.
        const std::uint32_t wait = FEvent->WaitFor(saving ? 250 : 0xFFFFFFFFu);
        if (Terminated())
            break;
        {
            TScopeLock<TCriticalSection> lock(FLock);
            // Cleared before the request fields are read, so a request that arrives later sets it
            // again and aborts the next read.
            FChanged = false;
        }
        // The fractal calculates on its own threads and nobody else tells the target: while it
        // does, the picture is repainted at each wake, and once more when it is done, or the
        // target would keep what it showed before the first pixels were calculated.
        if (saving && FFractal && !FFractal->IsCalculating()) {
            saving = false;
            StoreFinishedPreview(FManager, savingText, *FFractal);
            FTarget.PreviewRepaint();
            // When the wake came from a new request, control falls through to handle it.
            if (wait == TEvent::wrTimeout)
                continue;
        } else if (wait == TEvent::wrTimeout) {
            if (saving)
                FTarget.PreviewRepaint();
            continue;
        }
        // A fractal that is still calculating when a new request arrives is never stored.
        saving = false;
        FTarget.PreviewCaption("");
        std::uint8_t kind;
        std::string text;
        std::unique_ptr<TFractal> dropped;
        {
            TScopeLock<TCriticalSection> lock(FLock);
            FBitmap.reset();
            kind = FKind;
            text = FText;
            FShownKind = pkNone;
            FOptionsChanged = false;
            // For parameters or no request, the old fractal is taken out. Other kinds keep it, but
            // with FShownKind at pkNone, GetPreviewPixels no longer draws it.
            if (kind == pkNone || kind == pkParameters)
                dropped = std::move(FFractal);
        }
        // Freed outside the lock: stopping its calculation may take a while.
        dropped.reset();
        try {
            if (kind == pkParameters) {
                saving = ShowParameterSet(text);
                savingText = text;
                continue;
            }
        } catch (...) {
            // Errors from showing are swallowed so the thread keeps running; nothing is saved in
            // that case.
            saving = false;
        }
        // The other kinds' previews are built from configured parameter sets, which this
        // version does not have: the control is shown empty.
        FTarget.PreviewRepaint();
    }
}
