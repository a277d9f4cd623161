/*
 * Moves the options dialog's values between the configuration's sections and one TOptionsValues,
 * and holds the small helpers its inputs use. LoadOptions copies every section field into the
 * working copy, unclamped. StoreOptions validates first, then clamps a copy through the
 * kIntegerLimits and kRealLimits tables of member pointers plus a few fixed rules, writes it back
 * field by field, saves each section and calls Config.Changed. Folder rows are mapped to section
 * members by FolderMember. The search paths row has no member and goes through the section's
 * joined text instead.
 */
#include "OptionsSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "GenUtils.h"
#include "SysUtils.h"

namespace {

// Upper bound for values that only have a minimum: std::clamp with Hi at the int maximum leaves
// any large value as it is.
constexpr int kNoLimit = std::numeric_limits<int>::max();

// The integer values and the range the configuration clamps each to when it loads it (the
// browser's preview values are not clamped at load; their inputs' ranges serve).
struct TIntegerLimit {
    // Member of the working copy that this entry bounds, so a single loop in ClampOptions can
    // reach every field in the table.
    int TOptionsValues::*Field;
    int Lo, Hi;
};

// Each entry is clamped on its own, so the order of entries does not matter. The SwitchOptions
// bound is the number with all four flags set, used as a plain numeric range.
constexpr TIntegerLimit kIntegerLimits[] = {
    {&TOptionsValues::Animation, 0, 2},
    {&TOptionsValues::AnimationMaxWidth, 160, kNoLimit},
    {&TOptionsValues::AnimationMaxHeight, 120, kNoLimit},
    {&TOptionsValues::AnimationDuration, 100, 10000},
    {&TOptionsValues::ZoomDestination, 0, 1},
    {&TOptionsValues::ZoomFactor, 0, 4},
    {&TOptionsValues::ZoomShiftFactor, 0, 4},
    {&TOptionsValues::SwitchOptions, 0,
     soNewWindow | soOriginalSize | soOriginalColoring | soOriginalGradient},
    {&TOptionsValues::MaxWidth, 160, kNoLimit},
    {&TOptionsValues::MaxHeight, 120, kNoLimit},
    {&TOptionsValues::Processors, 1, 16},
    {&TOptionsValues::ForegroundPriority, 1, 3},
    {&TOptionsValues::BackgroundPriority, 1, 3},
    {&TOptionsValues::ArbitraryPrecision, 0, 2},
    {&TOptionsValues::NewAction, 0, 1},
    {&TOptionsValues::DefaultWidth, 40, kNoLimit},
    {&TOptionsValues::DefaultHeight, 30, kNoLimit},
    {&TOptionsValues::TabSize, 1, 16},
    {&TOptionsValues::PreviewWidth, 1, 640},
    {&TOptionsValues::PreviewHeight, 1, 480},
    {&TOptionsValues::PreviewCacheSize, 0, 1024},
    {&TOptionsValues::RunTimeMessageCount, 10, 10000},
    {&TOptionsValues::StartupAction, 0, 4},
    {&TOptionsValues::WallpaperMode, 0, 2},
    {&TOptionsValues::WallpaperColors, 0, 1},
    {&TOptionsValues::ToolInputDelay, 0, 6},
    {&TOptionsValues::FileHistorySize, 0, 9},
};

struct TRealLimit {
    // Same as TIntegerLimit for double fields. NaN needs its own case in ClampOptions, since
    // std::clamp gives no defined answer for it.
    double TOptionsValues::*Field;
    double Lo, Hi;
};

// The real-valued fields ClampOptions bounds. Each is also handled by the NaN rule there.
constexpr TRealLimit kRealLimits[] = {
    {&TOptionsValues::DefaultResolution, 1, 10000},
    {&TOptionsValues::DefaultGamma, 0.1, 10},
};

// The folder section's member of each folder row (the search paths row has none: it is a list).
std::string TFolderConfiguration::*FolderMember(TOptionsFolder Row) {
    // Gives a pointer to member, or nullptr for the search paths row so that both folder loops
    // skip it. A value outside the enum also falls through to nullptr.
    switch (Row) {
    case TOptionsFolder::Open:
        return &TFolderConfiguration::Open;
    case TOptionsFolder::Fractal:
        return &TFolderConfiguration::Fractal;
    case TOptionsFolder::Export:
        return &TFolderConfiguration::Export;
    case TOptionsFolder::System:
        return &TFolderConfiguration::System;
    case TOptionsFolder::Parameter:
        return &TFolderConfiguration::Parameter;
    case TOptionsFolder::Gradient:
        return &TFolderConfiguration::Gradient;
    case TOptionsFolder::Formula:
        return &TFolderConfiguration::Formula;
    case TOptionsFolder::FormulaPublic:
        return &TFolderConfiguration::FormulaPublic;
    case TOptionsFolder::FormulaHelp:
        return &TFolderConfiguration::FormulaHelp;
    case TOptionsFolder::SearchPaths:
        break;
    }
    // Callers test the result before using it: a null member pointer must never be dereferenced
    // with .*.
    return nullptr;
}

// Row must be 0 .. kRememberFolderCount - 1, because the array is indexed without a check. Index
// order follows the first enum rows: Open, Fractal, Export.
bool TFolderConfiguration::*RememberMember(int Row) {
    static constexpr bool TFolderConfiguration::*members[kRememberFolderCount] = {
        &TFolderConfiguration::RememberOpenFolder, &TFolderConfiguration::RememberFractalFolder,
        &TFolderConfiguration::RememberExportFolder};
    return members[Row];
}

} // namespace

// Templates is always allocated, so the copy operations and LoadOptions can dereference it without
// a test.
TOptionsValues::TOptionsValues() : Templates(std::make_unique<TEditorTemplateList>()) {}

// The base copies every plain value. The list is then new and filled by Assign, so the copy and
// Other never share a template list.
TOptionsValues::TOptionsValues(const TOptionsValues &Other)
    : TOptionsPlainValues(Other), Templates(std::make_unique<TEditorTemplateList>()) {
    Templates->Assign(*Other.Templates);
}

// The existing list object is kept and only its contents are replaced, so pointers to it held
// elsewhere stay valid. The self-check skips the Assign of a list onto itself.
TOptionsValues &TOptionsValues::operator=(const TOptionsValues &Other) {
    if (this != &Other) {
        TOptionsPlainValues::operator=(Other);
        Templates->Assign(*Other.Templates);
    }
    return *this;
}

TOptionsValues::~TOptionsValues() = default;

// Values are taken exactly as stored. Clamping happens only in StoreOptions, so the pages show
// whatever the sections hold.
void LoadOptions(const TConfigManager &Config, TOptionsValues &Values) {
    const TFractalConfiguration &fractal = *Config.Fractal;
    // One left and one right action per mouse kind, read through the section's accessors rather
    // than fields.
    for (int kind = 0; kind < kMouseKindCount; ++kind) {
        Values.MouseLeft[kind] = fractal.GetMouseLeft(kind);
        Values.MouseRight[kind] = fractal.GetMouseRight(kind);
    }
    Values.Animation = fractal.Animation;
    Values.AnimationLimitSize = fractal.AnimationLimitSize;
    Values.AnimationMaxWidth = fractal.AnimationMaxWidth;
    Values.AnimationMaxHeight = fractal.AnimationMaxHeight;
    Values.AnimationDuration = fractal.AnimationDuration;
    Values.ZoomDestination = fractal.ZoomDestination;
    Values.ZoomFactor = fractal.ZoomFactor;
    Values.ZoomShiftFactor = fractal.ZoomShiftFactor;
    Values.SwitchOptions = fractal.SwitchOptions;
    Values.MaxWidth = fractal.MaxWidth;
    Values.MaxHeight = fractal.MaxHeight;
    Values.BackgroundColor = fractal.BackgroundColor;
    Values.CrosshairCursor = fractal.CrosshairCursor;
    Values.SaveWhenClosing = fractal.SaveWhenClosing;
    Values.CompressParameters = fractal.CompressParameters;
    Values.Processors = fractal.Processors;
    Values.ForegroundPriority = fractal.ForegroundPriority;
    Values.BackgroundPriority = fractal.BackgroundPriority;
    Values.FractalSoundEnabled = fractal.SoundEnabled;
    Values.FractalSoundFile = fractal.SoundFile;
    Values.RenderSoundEnabled = Config.Render->SoundEnabled;
    Values.RenderSoundFile = Config.Render->SoundFile;
    Values.ArbitraryPrecision = fractal.ArbitraryPrecision;
    Values.NewAction = fractal.NewAction;
    Values.DefaultWidth = fractal.DefaultWidth;
    Values.DefaultHeight = fractal.DefaultHeight;
    Values.UseParameterSize = fractal.UseParameterSize;
    Values.UseParameterAspect = fractal.UseParameterAspect;
    Values.DefaultResolution = fractal.DefaultResolution;
    Values.UseParameterResolution = fractal.UseParameterResolution;
    Values.DefaultGamma = fractal.DefaultGamma;
    Values.UseParameterGamma = fractal.UseParameterGamma;
    Values.DefaultFile = fractal.DefaultFile;
    Values.DefaultEntry = fractal.DefaultEntry;
    Values.DefaultComments = fractal.DefaultComments;
    Values.DefaultCopyright = fractal.DefaultCopyright;

    Values.GradientFile = Config.Gradient->DefaultFile;
    Values.GradientEntry = Config.Gradient->DefaultEntry;

    const TEditorConfiguration &editor = *Config.Editor;
    Values.TabSize = editor.TabSize;
    Values.TabCharacters = editor.TabCharacters;
    Values.AutoIndent = editor.AutoIndent;
    Values.EditorFont = editor.Font;
    Values.Templates->Assign(*editor.Templates);
    // Sorted so the editor page lists the templates in order; StoreOptions writes them back in
    // this sorted order.
    Values.Templates->Sort();

    const TBrowserConfiguration &browser = *Config.Browser;
    // Index i holds file kind fkTransform + i: with kPreviewKindCount 3, i = 2 reads kind
    // fkTransform + 2.
    for (int i = 0; i < kPreviewKindCount; ++i) {
        Values.PreviewFile[i] = browser.GetPreviewFileName(fkTransform + i);
        Values.PreviewEntry[i] = browser.GetPreviewEntry(fkTransform + i);
    }
    Values.EntryFont = browser.EntryFont;
    Values.PreviewWidth = browser.PreviewWidth;
    Values.PreviewHeight = browser.PreviewHeight;
    Values.PreviewCacheSize = browser.PreviewCacheSize;

    const TGeneralConfiguration &general = *Config.General;
    Values.GenerateWarnings = general.GenerateWarnings;
    Values.HideMsgUponSuccess = general.HideMsgUponSuccess;
    Values.RunTimeMessagePosition = general.RunTimeMessagePosition;
    Values.RunTimeMessageCount = general.RunTimeMessageCount;
    Values.StartupAction = general.StartupAction;
    Values.CheckAssocAtStartup = general.CheckAssocAtStartup;
    Values.WallpaperMode = general.WallpaperMode;
    Values.WallpaperColors = general.WallpaperColors;
    Values.WallpaperFile = general.WallpaperFile;
    Values.ToolInputDelay = general.ToolInputDelay;
    Values.FileHistorySize = general.FileHistorySize;
    Values.Font = general.Font;
    Values.Owner = general.Owner;

    const TFolderConfiguration &folder = *Config.Folder;
    // Covers all ten rows. The search paths row gets a null member, is skipped, and is filled just
    // below from the section's joined text.
    for (int row = 0; row < kOptionsFolderCount; ++row) {
        const auto which = static_cast<TOptionsFolder>(row);
        if (std::string TFolderConfiguration::*member = FolderMember(which))
            Values.Folders[row] = folder.*member;
    }
    Values.Folder(TOptionsFolder::SearchPaths) = folder.GetSearchPathsText();
    // The remember flags exist only for the first kRememberFolderCount rows, and RememberMember
    // maps each index to its field.
    for (int row = 0; row < kRememberFolderCount; ++row)
        Values.Remember[row] = folder.*RememberMember(row);
}

// Both paths get a trailing backslash before the prefix test, so whole folder names are compared.
// "c:\lib\public\" lies inside "c:\lib\", but "c:\library\" does not: it fails at 'r' against '\'.
// Equal folders have equal length and are refused by the size test.
bool IsFolderInside(const std::string &Public, const std::string &Formula) {
    const std::string inner = LowerCase(AddTrailingBackslash(Public));
    const std::string outer = LowerCase(AddTrailingBackslash(Formula));
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0;
}

// The public formula folder is the only cross-field rule; any other value is accepted and later
// clamped.
std::string ValidateOptions(const TOptionsValues &Values) {
    if (!IsFolderInside(Values.Folder(TOptionsFolder::FormulaPublic), Values.Folder(TOptionsFolder::Formula)))
        return "The Public formulas folder must be located in the main formula library";
    return {};
}

// Uses the same bounds the configuration applies on load, so a stored value reads back unchanged
// at the next start.
void ClampOptions(TOptionsValues &Values) {
    for (const TIntegerLimit &limit : kIntegerLimits)
        Values.*limit.Field = std::clamp(Values.*limit.Field, limit.Lo, limit.Hi);
    for (const TRealLimit &limit : kRealLimits) {
        double &value = Values.*limit.Field;
        // A value that is no number at all takes the lower end, as a clamp would take nothing else.
        value = std::isnan(value) ? limit.Lo : std::clamp(value, limit.Lo, limit.Hi);
    }
    // Mouse actions are bounded to 0..7 for both buttons.
    for (int &action : Values.MouseLeft)
        action = std::clamp(action, 0, 7);
    for (int &action : Values.MouseRight)
        action = std::clamp(action, 0, 7);
    // Keeps only the low 24 colour bits: -1 becomes 0xFFFFFF.
    Values.BackgroundColor &= 0xFFFFFF;
}

bool StoreOptions(const TOptionsValues &Values, TConfigManager &Config, std::string *Error) {
    // Validation runs before any section is touched, so a refusal leaves the configuration exactly
    // as it was.
    const std::string message = ValidateOptions(Values);
    if (!message.empty()) {
        if (Error)
            *Error = message;
        return false;
    }
    // A clamped copy is stored, so the caller's values, and the dialog showing them, keep what was
    // typed.
    TOptionsValues v = Values;
    ClampOptions(v);

    TFractalConfiguration &fractal = *Config.Fractal;
    for (int kind = 0; kind < kMouseKindCount; ++kind) {
        fractal.SetMouseLeft(kind, v.MouseLeft[kind]);
        fractal.SetMouseRight(kind, v.MouseRight[kind]);
    }
    fractal.Animation = v.Animation;
    fractal.AnimationLimitSize = v.AnimationLimitSize;
    fractal.AnimationMaxWidth = v.AnimationMaxWidth;
    fractal.AnimationMaxHeight = v.AnimationMaxHeight;
    fractal.AnimationDuration = v.AnimationDuration;
    // These fields were clamped to small ranges (at most 0..4 here), so narrowing to a byte keeps
    // each value.
    fractal.ZoomDestination = std::uint8_t(v.ZoomDestination);
    fractal.ZoomFactor = std::uint8_t(v.ZoomFactor);
    fractal.ZoomShiftFactor = std::uint8_t(v.ZoomShiftFactor);
    fractal.SwitchOptions = v.SwitchOptions;
    fractal.MaxWidth = v.MaxWidth;
    fractal.MaxHeight = v.MaxHeight;
    fractal.BackgroundColor = v.BackgroundColor;
    fractal.CrosshairCursor = v.CrosshairCursor;
    fractal.SaveWhenClosing = v.SaveWhenClosing;
    fractal.CompressParameters = v.CompressParameters;
    fractal.Processors = v.Processors;
    fractal.ForegroundPriority = std::uint8_t(v.ForegroundPriority);
    fractal.BackgroundPriority = v.BackgroundPriority;
    fractal.SoundEnabled = v.FractalSoundEnabled;
    fractal.SoundFile = v.FractalSoundFile;
    Config.Render->SoundEnabled = v.RenderSoundEnabled;
    Config.Render->SoundFile = v.RenderSoundFile;
    fractal.ArbitraryPrecision = v.ArbitraryPrecision;
    fractal.NewAction = v.NewAction;
    fractal.DefaultWidth = v.DefaultWidth;
    fractal.DefaultHeight = v.DefaultHeight;
    fractal.UseParameterSize = v.UseParameterSize;
    fractal.UseParameterAspect = v.UseParameterAspect;
    fractal.DefaultResolution = v.DefaultResolution;
    fractal.UseParameterResolution = v.UseParameterResolution;
    fractal.DefaultGamma = v.DefaultGamma;
    fractal.UseParameterGamma = v.UseParameterGamma;
    fractal.DefaultFile = v.DefaultFile;
    fractal.DefaultEntry = v.DefaultEntry;
    fractal.DefaultComments = v.DefaultComments;
    fractal.DefaultCopyright = v.DefaultCopyright;

    Config.Gradient->DefaultFile = v.GradientFile;
    Config.Gradient->DefaultEntry = v.GradientEntry;

    TEditorConfiguration &editor = *Config.Editor;
    editor.TabSize = v.TabSize;
    editor.TabCharacters = v.TabCharacters;
    editor.AutoIndent = v.AutoIndent;
    editor.Font = v.EditorFont;
    editor.Templates->Assign(*v.Templates);

    TBrowserConfiguration &browser = *Config.Browser;
    for (int i = 0; i < kPreviewKindCount; ++i) {
        browser.SetPreviewFileName(fkTransform + i, v.PreviewFile[i]);
        browser.SetPreviewEntry(fkTransform + i, v.PreviewEntry[i]);
    }
    browser.EntryFont = v.EntryFont;
    browser.PreviewWidth = v.PreviewWidth;
    browser.PreviewHeight = v.PreviewHeight;
    browser.PreviewCacheSize = v.PreviewCacheSize;

    TGeneralConfiguration &general = *Config.General;
    general.GenerateWarnings = v.GenerateWarnings;
    general.HideMsgUponSuccess = v.HideMsgUponSuccess;
    general.RunTimeMessagePosition = v.RunTimeMessagePosition;
    general.RunTimeMessageCount = v.RunTimeMessageCount;
    // StartupAction (0..4), WallpaperMode (0..2), WallpaperColors (0..1) and ToolInputDelay (0..6)
    // were all clamped above, so the byte casts lose nothing.
    general.StartupAction = std::uint8_t(v.StartupAction);
    general.CheckAssocAtStartup = v.CheckAssocAtStartup;
    general.WallpaperMode = std::uint8_t(v.WallpaperMode);
    general.WallpaperColors = std::uint8_t(v.WallpaperColors);
    general.WallpaperFile = v.WallpaperFile;
    general.ToolInputDelay = std::uint8_t(v.ToolInputDelay);
    general.FileHistorySize = v.FileHistorySize;
    general.Font = v.Font;
    general.Owner = v.Owner;

    TFolderConfiguration &folder = *Config.Folder;
    // Every stored folder ends in a backslash, whatever was typed. The search paths row is again
    // skipped through the null member.
    for (int row = 0; row < kOptionsFolderCount; ++row) {
        const auto which = static_cast<TOptionsFolder>(row);
        if (std::string TFolderConfiguration::*member = FolderMember(which))
            folder.*member = AddTrailingBackslash(v.Folders[row]);
    }
    folder.SetSearchPathsText(v.Folder(TOptionsFolder::SearchPaths));
    for (int row = 0; row < kRememberFolderCount; ++row)
        folder.*RememberMember(row) = v.Remember[row];

    // Written now rather than at the end of the program: what the user confirmed survives a
    // crash, and other instances see it at their next start.
    for (TConfigSection *section : std::initializer_list<TConfigSection *>{
             Config.Fractal.get(), Config.Render.get(), Config.Gradient.get(), Config.Editor.get(),
             Config.Browser.get(), Config.General.get(), Config.Folder.get()})
        section->Save();
    // Runs only after every section has been saved, so anything reacting to the change reads the
    // new values.
    Config.Changed();
    return true;
}

int PreviewCacheMegabytes(int Width, int Height, int Images) {
    // Worked in 64 bits because width x height x images can pass the int range: 640 x 480 x 1000 x
    // 3 = 921,600,000 bytes, which is 878 MB after the integer division. Small caches that divide
    // to 0 are raised to 1.
    const std::int64_t bytes = std::int64_t(Width) * Height * Images * 3;
    return int(std::max<std::int64_t>(1, bytes / 1048576));
}

std::string PreviewCacheNote(int Width, int Height, int Images) {
    return "The maximum size of the preview cache is now " +
           std::to_string(PreviewCacheMegabytes(Width, Height, Images)) +
           " MB. The preview cache is stored in the system folder (see the Folders tab).";
}

bool ParseRealInRange(const std::string &Text, double Lo, double Hi, double &Value) {
    double value;
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. On any failure Value is left untouched.
    if (!TryStrToFloat(Trim(Text), value) || !(value >= Lo && value <= Hi))
        return false;
    Value = value;
    return true;
}

bool ParseIntegerInRange(const std::string &Text, int Lo, int Hi, int &Value) {
    std::int32_t value;
    // Value is written only when the text parses as a 32-bit integer inside Lo..Hi; otherwise it
    // keeps its old contents.
    if (!TryStrToInt(Trim(Text), value) || value < Lo || value > Hi)
        return false;
    Value = value;
    return true;
}

bool ParseAnimationSeconds(const std::string &Text, int &Milliseconds) {
    double seconds;
    // Bounds match the AnimationDuration clamp of 100..10000 ms: 0.1 s gives 100 and 10 s gives
    // 10000. "1.5" gives lround(1500.0) = 1500.
    if (!ParseRealInRange(Text, 0.1, 10, seconds))
        return false;
    Milliseconds = int(std::lround(seconds * 1000));
    return true;
}

std::string AnimationSecondsText(int Milliseconds) {
    // The reverse of ParseAnimationSeconds: 1500 milliseconds is shown as the value 1.5 seconds.
    return FloatToStr(static_cast<long double>(Milliseconds) / 1000);
}
