/*
 * Compiles formula entries read from entry files and keeps a locked process-wide list of compiled
 * objects. An object whose type, file, entry and file date match a listed one copies that one's
 * results instead of parsing again. Changes to a TLexical are graded by level and batched between
 * BeginUpdate and EndUpdateWithCaption; ApplyChanges then runs the highest pending level, firing
 * events around Compile or GenerateCode. A failed compile leaves an empty parameter list and a
 * recorded error, while a failed generation is recorded without setting HasError.
 * InitializeCompLexical creates the list and registers the helpers generated code uses to name its
 * formula.
 */
#include "CompLexical.h"

#include <typeinfo>

#include "CompEntries.h"
#include "CompFileManager.h"
#include "CompRoutines.h"
#include "GenClasses.h"
#include "GenSetup.h"

namespace {

// Created by InitializeCompLexical and deleted by FinalizeCompLexical; outside that span
// CompiledObjects() returns null, and each caller here checks for it.
TCompiledObjectList *CompiledObjectList = nullptr;

// Folder levels searched below each formula folder; deeper trees (or folder links that loop)
// are not followed further.
constexpr int MaxFolderDepth = 32;

bool WarningsEnabled() {
    TConfigManager *config = ConfigManager();
    // With no configuration manager, or one without general settings, warnings stay on.
    return !config || !config->General || config->General->GenerateWarnings;
}

// Whether FileName is an entry file holding EntryName. Files that cannot be read count as not
// holding it.
bool FileHoldsEntry(const std::string &FileName, const std::string &EntryName) {
    if (!FileManager() || !FileExists(FileName))
        return false;
    try {
        TEntryFile *file = FileManager()->OpenFile(FileName, false);
        // The reference and the collection lock last only until the lookup returns or throws.
        TEntryFileReference reference(file);
        TEntryCollectionLock lock(*file);
        return file->IndexOfName(EntryName) >= 0;
    } catch (const Exception &) {
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TCompiledObjectList

void TCompiledObjectList::Add(TLexical *Object) {
    TScopeLock<TCriticalSection> lock(FLock);
    // Duplicate adds are ignored, so an object is listed at most once and one Remove takes it out.
    for (TLexical *item : FItems)
        if (item == Object)
            return;
    FItems.push_back(Object);
}

void TCompiledObjectList::Remove(TLexical *Object) {
    TScopeLock<TCriticalSection> lock(FLock);
    for (auto it = FItems.begin(); it != FItems.end(); ++it)
        if (*it == Object) {
            FItems.erase(it);
            return;
        }
}

bool TCompiledObjectList::Contains(const TLexical *Object) {
    TScopeLock<TCriticalSection> lock(FLock);
    for (TLexical *item : FItems)
        if (item == Object)
            return true;
    return false;
}

int TCompiledObjectList::Count() {
    TScopeLock<TCriticalSection> lock(FLock);
    return static_cast<int>(FItems.size());
}

TLexical *TCompiledObjectList::FindTwin(const TLexical *Except) {
    TScopeLock<TCriticalSection> lock(FLock);
    // A twin has the same dynamic type, file, entry and file date; the date keeps an object
    // compiled before the file changed from serving the new text. Skipping Except lets a listed
    // object search for its own twin.
    for (TLexical *item : FItems)
        if (item != Except && typeid(*item) == typeid(*Except) &&
            item->GetFileName() == Except->GetFileName() && item->GetEntryName() == Except->GetEntryName() &&
            item->GetFileDate() == Except->GetFileDate())
            return item;
    return nullptr;
}

TCompiledObjectList *CompiledObjects() {
    return CompiledObjectList;
}

namespace {

// Generated code hands the print and run-time error helpers the address of the object it was
// compiled for; these read what the output needs from it.
std::string LexicalPrintString(const TObject *Formula, int Index) {
    const auto *lexical = dynamic_cast<const TLexical *>(Formula);
    // An index out of range, or an object that is not a TLexical, yields an empty string.
    if (!lexical || Index < 0 || Index >= lexical->GetSettings().Count())
        return std::string();
    return lexical->GetSettings().Strings(Index);
}

void LexicalNames(const TObject *Formula, std::string &EntryName, std::string &FileName) {
    // For another kind of object both strings are left as the caller passed them.
    if (const auto *lexical = dynamic_cast<const TLexical *>(Formula)) {
        EntryName = lexical->GetEntryName();
        FileName = lexical->GetFileName();
    }
}

} // namespace

void InitializeCompLexical() {
    // Calling this again keeps the list that already exists.
    if (!CompiledObjectList)
        CompiledObjectList = new TCompiledObjectList;
    TRoutineFormulaInfo info;
    info.GetPrintString = LexicalPrintString;
    info.GetNames = LexicalNames;
    SetRoutineFormulaInfo(info);
}

void FinalizeCompLexical() {
    // Empty helpers are registered before the list is freed.
    SetRoutineFormulaInfo(TRoutineFormulaInfo());
    delete CompiledObjectList;
    CompiledObjectList = nullptr;
}

// ---------------------------------------------------------------------------------------------
// TLexical

TLexical::TLexical()
    : Expressions(std::make_unique<TExpressionList>()), Storage(std::make_unique<TStorageList>()),
      Settings(std::make_unique<TStringList>()), Tokenizer(std::make_unique<TTokenizer>()) {
    // Every parameter list comes from NewParamList, so its changes reach ParamChanged.
    Params = NewParamList();
    Tokenizer->OnGetLoopSection = MakeEvent<&TLexical::TokenizerLoopSection>(this);
    Tokenizer->OnGetBailoutSection = MakeEvent<&TLexical::TokenizerBailoutSection>(this);
    Tokenizer->OnGetDefaultSection = MakeEvent<&TLexical::TokenizerDefaultSection>(this);
    Tokenizer->OnGetLeadingSection = MakeEvent<&TLexical::TokenizerLeadingSection>(this);
    Tokenizer->OnFindSymbol = MakeEvent<&TLexical::TokenizerFindSymbol>(this);
    Tokenizer->OnSectionFound = MakeEvent<&TLexical::TokenizerSectionFound>(this);
    Tokenizer->OnStatement = MakeEvent<&TLexical::TokenizerStatement>(this);
}

TLexical::~TLexical() {
    // Leaving the list first means FindTwin can no longer hand out this object once its
    // destruction has begun.
    if (TCompiledObjectList *list = CompiledObjects())
        list->Remove(this);
    // Whichever threads follow this object stop following it.
    if (TErrorManager *messages = ErrorManager())
        messages->Forget(this);
}

std::unique_ptr<TParamList> TLexical::NewParamList() {
    auto params = std::make_unique<TParamList>();
    params->OnChange = MakeEvent<&TLexical::ParamChanged>(this);
    return params;
}

bool TLexical::FileUnchanged(const std::string &AFileName) const {
    // An object with no file never counts as unchanged, and FileAge's -1 for a missing file never
    // counts as a match.
    if (AFileName.empty())
        return false;
    std::int32_t age = FileAge(AFileName);
    return age != -1 && age == FFileDate;
}

// --- Source selection ------------------------------------------------------------------------

void TLexical::SetSource(const std::string &AFileName, const std::string &AEntryName) {
    // Same file, same entry and an unchanged date: there is nothing to reload.
    if (AFileName == FFileName && AEntryName == FEntryName && FileUnchanged(AFileName))
        return;
    if (!FileManager())
        throw EEntryError("Could not open '%s' in '%s'", AEntryName, AFileName);
    std::int32_t date;
    try {
        TEntryFile *file = FileManager()->OpenFile(AFileName, false);
        TEntryFileReference reference(file);
        TEntryCollectionLock lock(*file);
        if (file->IndexOfName(AEntryName) < 0)
            throw EEntryError("Could not open '%s' in '%s'", AEntryName, AFileName);
        // The fields below are assigned only after every check passed, so a failure leaves the
        // previous source in place.
        date = FileAge(AFileName);
    } catch (const EEntryError &error) {
        // A missing or unreadable file is reported like a missing entry, naming both.
        throw EEntryError("Could not open '%s' in '%s'", AEntryName, AFileName);
    }
    FFileName = AFileName;
    FEntryName = AEntryName;
    FFileDate = date;
    // Queues a full compile, which runs at once unless an update bracket is open.
    SourceChanged("Select Formula");
}

void TLexical::FindSource(const TStrings &Folders, const std::string &AFileName,
                          const std::string &AEntryName) {
    // Names compare without regard to case, and the current file only by its name part, so the
    // same file name in another folder counts as the current source.
    if (SameText(AEntryName, FEntryName) && SameText(AFileName, ExtractFileName(FFileName)) &&
        FileUnchanged(FFileName))
        return;
    // Depth first through the folder and its subfolders; the first folder holding the entry wins.
    struct TSearch {
        TLexical &Self;
        const std::string &FileName;
        const std::string &EntryName;
        bool Run(const std::string &Folder, int Depth) {
            // Folder strings are joined directly to the file name, so each must end with a
            // separator; subfolders get one appended below.
            std::string path = Folder + FileName;
            if (FileHoldsEntry(path, EntryName)) {
                Self.SetSource(path, EntryName);
                return true;
            }
            // A folder at depth 32 is still checked for the entry, but its subfolders are not
            // entered.
            if (Depth >= MaxFolderDepth)
                return false;
            TFileEnumerator folders(Folder + "*.*", faDirectory);
            while (folders.Next()) {
                if (!folders.HasAttribute(faDirectory))
                    continue;
                std::string name = folders.GetName();
                if (name == "." || name == "..")
                    continue;
                if (Run(Folder + name + "\\", Depth + 1))
                    return true;
            }
            return false;
        }
    } search{*this, AFileName, AEntryName};
    // Folders are tried in list order; the first hit has already called SetSource, and the search
    // stops there.
    for (int i = 0; i < Folders.Count(); ++i)
        if (search.Run(Folders.Strings(i), 0))
            return;
    throw EEntryError("Could not open '%s' in '%s'", AEntryName, AFileName);
}

void TLexical::ReloadSource() {
    if (FFileName.empty())
        return;
    std::int32_t date = FFileDate;
    bool keep = FKeepValues;
    // Zeroing the stored date keeps SetSource from taking the file as unchanged. FKeepValues,
    // until the next Compile clears it, makes that compile carry over parameter values whose name
    // and type still match.
    FFileDate = 0;
    FKeepValues = true;
    try {
        SetSource(FFileName, FEntryName);
    } catch (const EEntryError &) {
        // The previous source stays as it was.
        FFileDate = date;
        FKeepValues = keep;
        throw;
    }
}

void TLexical::ClearSource() {
    // An object that has selected a file counts as having a source even before its first
    // compile: otherwise a selection followed by a clear in one bracket would leave the file
    // name behind, and selecting the same file again would then do nothing.
    if (!FNoSource || !FFileName.empty()) {
        FClearRequested = true;
        FPendingLevel = clCompile;
    } else
        FPendingLevel = clRegenerate;
    if (FUpdateCount == 0)
        ApplyChanges();
}

// --- Change batching -------------------------------------------------------------------------

void TLexical::ValueChanged() {
    // While batched, levels only rise (clNoChange < clValue < clProperty < clRegenerate <
    // clCompile), and ApplyChanges acts on the highest; e.g. a value change followed by a code
    // change in one bracket ends as one regeneration.
    if (FPendingLevel < clValue)
        FPendingLevel = clValue;
    if (FUpdateCount == 0)
        ApplyChanges();
}

void TLexical::PropertyChanged(const std::string &Caption) {
    // The caption is taken only when this change raises the level, so it belongs to the first
    // change at the winning level.
    if (FPendingLevel < clProperty) {
        FPendingLevel = clProperty;
        FUndoCaption = Caption;
    }
    if (FUpdateCount == 0)
        ApplyChanges();
}

void TLexical::CodeChanged(const std::string &Caption) {
    if (FPendingLevel < clRegenerate) {
        FPendingLevel = clRegenerate;
        FUndoCaption = Caption;
    }
    if (FUpdateCount == 0)
        ApplyChanges();
}

void TLexical::SourceChanged(const std::string &Caption) {
    // A source selection overrides a clear queued earlier in the same bracket.
    FClearRequested = false;
    FPendingLevel = clCompile;
    FUndoCaption = Caption;
    if (FUpdateCount == 0)
        ApplyChanges();
}

void TLexical::BeginUpdate() {
    ++FUpdateCount;
}

void TLexical::EndUpdateWithCaption(const std::string &Caption) {
    --FUpdateCount;
    // A non-empty caption replaces whatever the batched changes set.
    if (!Caption.empty())
        FUndoCaption = Caption;
    // Dropping below one also covers an unmatched call: the count goes back to zero and the
    // pending changes are applied.
    if (FUpdateCount < 1) {
        FUpdateCount = 0;
        ApplyChanges();
    }
}

void TLexical::ParamChanged(TObject *Sender, const std::string &Caption) {
    // Changes made while code is generated belong to that generation and are not queued.
    if (!IsGenerating())
        CodeChanged(Caption);
}

void TLexical::ResetParameters() {
    BeginUpdate();
    try {
        // The bracket turns the changes these resets report into one change captioned "Reset
        // Parameters".
        for (int i = 0; i < Params->GetCount(); ++i)
            Params->GetItem(i)->ResetToDefault();
    } catch (...) {
        // The count is restored without applying anything, so whatever was queued stays pending
        // for the next change.
        --FUpdateCount;
        throw;
    }
    EndUpdateWithCaption("Reset Parameters");
}

void TLexical::SetPrecision(std::uint8_t APrecision) {
    if (APrecision == FPrecision)
        return;
    FPrecision = APrecision;
    // The storage list keeps its own copy, which Assign preserves when copying a twin.
    Storage->Precision = APrecision;
    CodeChanged();
}

void TLexical::SetDigits(std::int32_t ADigits) {
    if (ADigits == FDigits)
        return;
    FDigits = ADigits;
    Storage->Digits = ADigits;
    // Digits matter only at arbitrary precision, so in the other modes they are stored without
    // regenerating.
    if (FPrecision == pmArbitrary)
        CodeChanged();
}

// --- Compiling -------------------------------------------------------------------------------

void TLexical::ApplyChanges() {
    // The pending state is taken and cleared before any handler runs, so a change a handler causes
    // is queued and applied on its own rather than mixed with this one.
    std::uint8_t level = FPendingLevel;
    std::string caption = FUndoCaption;
    FPendingLevel = clNoChange;
    FUndoCaption.clear();
    switch (level) {
    case clValue:
        OnChange(this);
        break;
    case clProperty:
        OnModify(this, caption);
        break;
    case clRegenerate:
    // A compile and a regeneration fire the same events; only the work between them differs.
    case clCompile:
        OnBeforeCompile(this);
        if (level == clCompile)
            Compile();
        else
            GenerateCode();
        OnModify(this, caption);
        OnCompiled(this);
        break;
    default:
        break;
    }
}

void TLexical::CompileFromSource() {
    TErrorManager *messages = ErrorManager();
    if (messages)
        messages->BeginCompile(this);
    // Emptied first so a parse that fails leaves none of the previous program behind.
    Expressions->Clear();
    Storage->Clear();
    Settings->Clear();
    std::unique_ptr<TEntryStream> stream = TEntryStream::CreateFromFile(FFileName, FEntryName);
    // Declared after the stream, this guard is destroyed first, so Stream is cleared before the
    // stream it points at is freed, on return or on throw.
    struct TStreamScope {
        TEntryStream *&Field;
        ~TStreamScope() { Field = nullptr; }
    } scope{Stream};
    Stream = stream.get();
    // Exactly TextLength characters are copied, so the text need not end with a null.
    FSourceText.assign(stream->Text(), static_cast<std::size_t>(stream->TextLength()));
    FEntryTitle = stream->Title();
    InitCompile();
    Tokenizer->Tokenize(*stream);
    // Recorded before Check, so EndParse and any later copy to a twin have the end position.
    FSourceEnd = {stream->Line(), stream->Column()};
    Check();
    EndParse(FSourceEnd);
    if (messages)
        messages->EndCompile(this);
}

void TLexical::RecordCompileError(const ECompileError &Error) {
    FHasError = true;
    FErrorLine = Error.Line;
    FErrorColumn = Error.Column;
    if (TErrorManager *messages = ErrorManager())
        messages->AddError(this, Error.Code, Error.Position(), Error.Message() + ".");
}

void TLexical::Compile() {
    // Reset first so the outcome reflects only this compile.
    FHasError = false;
    FHasWarnings = false;
    FErrorLine = 0;
    FErrorColumn = 0;
    TCompiledObjectList *list = CompiledObjects();
    if (FClearRequested) {
        // A queued clear wins: the object loses its names and is left with an empty parameter
        // list.
        FNoSource = true;
        FFileName.clear();
        FEntryName.clear();
        // An object without source was compiled from nothing; no other object may take it for
        // a twin.
        if (list)
            list->Remove(this);
        GenerateEmpty();
        FClearRequested = false;
        return;
    }

    // The old list is kept so FKeepValues can copy its values into the new one.
    std::unique_ptr<TParamList> oldParams = std::move(Params);
    FNoSource = false;
    Params = NewParamList();
    // Parameter changes made while the program is built are part of the compile, never a
    // request to generate code.
    ++FGenerateDepth;
    struct TCleanUp {
        TLexical &Self;
        // Runs on every exit, so FKeepValues lasts for one compile only and the depth is restored
        // even when an exception escapes.
        ~TCleanUp() {
            Self.FKeepValues = false;
            --Self.FGenerateDepth;
        }
    } cleanUp{*this};

    bool failed = false;
    try {
        bool reused = false;
        if (list) {
            // The lock spans the removal, the twin search and the copy; GenerateCode takes the
            // same lock, so a twin is never copied while it is being generated.
            TScopeLock<TCompiledObjectList> lock(*list);
            // The object returns to the list only after a compile without error, so an object
            // whose compile failed is never a twin.
            list->Remove(this);
            // An object whose messages a thread follows compiles for itself, so they exist.
            TErrorManager *messages = ErrorManager();
            if (!messages || !messages->IsFollowed(this))
                if (TLexical *twin = list->FindTwin(this)) {
                    InitCompile();
                    Assign(*twin);
                    EndParse(FSourceEnd);
                    reused = true;
                }
        }
        if (!reused)
            CompileFromSource();
    } catch (const ECompileError &error) {
        // A compile error leaves an empty parameter list and is recorded, not rethrown.
        GenerateEmpty();
        RecordCompileError(error);
        failed = true;
    } catch (...) {
        try {
            // Any other failure also leaves an empty parameter list before it propagates.
            GenerateEmpty();
        } catch (...) {
            // The original failure is the one to report.
        }
        throw;
    }
    if (failed)
        return;
    if (FKeepValues)
        AssignParamValues(*oldParams);
    GenerateCode();
    // Listed again so later objects with the same source can copy this one.
    if (list)
        list->Add(this);
}

void TLexical::GenerateCode() {
    // After a compile error there is no program to generate from; only a new compile clears the
    // flag.
    if (FHasError)
        return;
    TCompiledObjectList *list = CompiledObjects();
    // The list's lock is held for the whole generation, so Compile cannot copy this object while
    // it is half generated.
    if (list)
        list->Enter();
    ++FGenerateDepth;
    struct TRelease {
        TLexical &Self;
        TCompiledObjectList *List;
        ~TRelease() {
            --Self.FGenerateDepth;
            if (List)
                List->Leave();
        }
    } release{*this, list};
    // Cleared on each attempt, so it holds only the latest generation's failure.
    FGenerateError.clear();
    // A generation can fail on values the user just chose (a parameter that makes an array too
    // large, say). That must not escape into the caller's change handling nor leave half-built
    // routines behind, and the next change has to be able to generate again: so the failure is
    // recorded here and HasError, which blocks regeneration, stays clear.
    try {
        if (FNoSource)
            GenerateEmpty();
        else
            Generate();
    } catch (const ECompileError &error) {
        RecordGenerateError(error.Code, error.Position(), error.Message());
    } catch (const std::exception &error) {
        RecordGenerateError(ceUnknown, TCompilePosition{}, error.what());
    }
}

void TLexical::RecordGenerateError(std::uint8_t Code, const TCompilePosition &Position,
                                   const std::string &Text) {
    // An exception without text still yields a message.
    FGenerateError = Text.empty() ? std::string("Code generation failed") : Text;
    try {
        ResetCode();
    } catch (...) {
        // The failure being recorded is the one to report; the routines are emptied by the
        // next generation.
    }
    try {
        if (TErrorManager *messages = ErrorManager())
            messages->AddError(this, Code, Position, FGenerateError + ".");
    } catch (...) {
        // Without memory for the message the failure stays in GetGenerateError only.
    }
}

void TLexical::Assign(const TLexical &Source) {
    // The storage list keeps this object's own precision and digits.
    std::uint8_t precision = Storage->Precision;
    std::int32_t digits = Storage->Digits;
    Storage->Assign(*Source.Storage);
    Storage->Precision = precision;
    Storage->Digits = digits;
    Expressions->Assign(*Source.Expressions);
    // The copied expressions still point into the twin's storage; remapping points them at this
    // object's copy.
    Expressions->RemapStorage(*Source.Storage, *Storage);
    Params->Assign(*Source.Params);
    Settings->Assign(*Source.Settings);
    FSourceText = Source.FSourceText;
    FEntryTitle = Source.FEntryTitle;
    FSourceEnd = Source.FSourceEnd;
}

void TLexical::GenerateEmpty() {
    Params->Clear();
}

void TLexical::AssignParamValues(const TParamList &OldParams) {
    for (int i = 0; i < Params->GetCount(); ++i) {
        TParam *param = Params->GetItem(i);
        bool function = param->Type == vtFunction || param->Type == vtColorFunction;
        // Functions and ordinary parameters are looked up as separate kinds, so a function and an
        // ordinary parameter of the same name never share values.
        int index = OldParams.IndexOfName(param->GetName(), function ? pkFunction : pkOrdinary);
        if (index < 0)
            continue;
        const TParam *old = OldParams.GetItem(index);
        // A value carries over only when the type is unchanged: an old integer "x" no longer fills
        // a new float "x", which keeps what the compile gave it.
        if (old->Type == param->Type)
            param->AssignValue(*old);
    }
}

void TLexical::Warning(std::uint8_t Code, const TCompilePosition &Position) {
    if (!WarningsEnabled())
        return;
    // Set only for warnings that are actually reported.
    FHasWarnings = true;
    if (TErrorManager *messages = ErrorManager())
        messages->AddWarning(this, Code, GetWarningText(Code), Position);
}
