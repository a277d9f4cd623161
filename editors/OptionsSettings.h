// The options dialog's working copy of the settings it edits, without any window: filled from the
// configuration's sections, checked, clamped and written back in one step. The dialog's controls
// edit a TOptionsValues; OK hands it to StoreOptions.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "GenSetup.h"

// Rows of the folders page, in the order the page lists them.
enum class TOptionsFolder {
    Open,
    Fractal,
    Export,
    System,
    Parameter,
    Gradient,
    Formula,
    FormulaPublic,
    SearchPaths,
    FormulaHelp,
};
constexpr int kOptionsFolderCount = 10;
// The first rows (Open, Fractal, Export) carry a "remember last location" flag.
constexpr int kRememberFolderCount = 3;
// Preview parameter sets are kept for the file kinds 4 (transformations), 5 and 6.
constexpr int kPreviewKindCount = 3;

// Every value but the template list, which is owned and so copied apart.
struct TOptionsPlainValues {
    // Mouse page
    std::array<int, kMouseKindCount> MouseLeft{};
    std::array<int, kMouseKindCount> MouseRight{};
    int Animation = 1;
    bool AnimationLimitSize = true;
    int AnimationMaxWidth = 640;
    int AnimationMaxHeight = 480;
    int AnimationDuration = 1000; // milliseconds
    int ZoomDestination = 0;
    int ZoomFactor = 0;
    int ZoomShiftFactor = 2;
    int SwitchOptions = 0; // soNewWindow | soOriginalSize | soOriginalColoring | soOriginalGradient

    // Fractal page
    int MaxWidth = 1600;
    int MaxHeight = 1200;
    int BackgroundColor = 0;
    bool CrosshairCursor = false;
    bool SaveWhenClosing = true;
    bool CompressParameters = true;
    int Processors = 1;
    int ForegroundPriority = 2;
    int BackgroundPriority = 1;
    bool FractalSoundEnabled = false;
    std::string FractalSoundFile;
    bool RenderSoundEnabled = false;
    std::string RenderSoundFile;
    int ArbitraryPrecision = 1;
    int NewAction = 0;

    // Defaults page
    int DefaultWidth = 640;
    int DefaultHeight = 480;
    bool UseParameterSize = true;
    bool UseParameterAspect = true;
    double DefaultResolution = 300;
    bool UseParameterResolution = true;
    double DefaultGamma = 2.5;
    bool UseParameterGamma = true;
    std::string DefaultFile;
    std::string DefaultEntry;
    std::string DefaultComments;
    std::string DefaultCopyright;

    // Gradient page
    std::string GradientFile;
    std::string GradientEntry;

    // Editor page
    int TabSize = 2;
    bool TabCharacters = false;
    bool AutoIndent = true;
    TFontSetting EditorFont;

    // Browser page, kinds 4, 5, 6 at indices 0, 1, 2
    std::array<std::string, kPreviewKindCount> PreviewFile;
    std::array<std::string, kPreviewKindCount> PreviewEntry;
    TFontSetting EntryFont;
    int PreviewWidth = 120;
    int PreviewHeight = 90;
    int PreviewCacheSize = 128;

    // Environment page
    bool GenerateWarnings = true;
    bool HideMsgUponSuccess = true;
    bool RunTimeMessagePosition = true;
    int RunTimeMessageCount = 100;
    int StartupAction = 0;
    bool CheckAssocAtStartup = true;
    int WallpaperMode = 0;
    int WallpaperColors = 0;
    std::string WallpaperFile;
    int ToolInputDelay = 0;
    int FileHistorySize = 4;
    TFontSetting Font;
    std::string Owner;

    // Folders page; the search paths row holds the paths joined by "; ".
    std::array<std::string, kOptionsFolderCount> Folders;
    std::array<bool, kRememberFolderCount> Remember{};

    std::string &Folder(TOptionsFolder Row) { return Folders[static_cast<int>(Row)]; }
    const std::string &Folder(TOptionsFolder Row) const { return Folders[static_cast<int>(Row)]; }
};

struct TOptionsValues : TOptionsPlainValues {
    TOptionsValues();
    TOptionsValues(const TOptionsValues &Other);
    TOptionsValues &operator=(const TOptionsValues &Other);
    ~TOptionsValues();

    // Editor page
    std::unique_ptr<TEditorTemplateList> Templates;
};

// The section's values as the pages show them (templates sorted by pattern).
void LoadOptions(const TConfigManager &Config, TOptionsValues &Values);

// Empty when every page may be stored, else the message that refuses them.
std::string ValidateOptions(const TOptionsValues &Values);

// Brings every number into the range the configuration accepts when it loads it, so that what is
// stored now is what the next start reads.
void ClampOptions(TOptionsValues &Values);

// OK's work: validates every page first; on a failure nothing is stored and Error (when given)
// takes the message. Otherwise the clamped values go into the sections, the sections are written
// to the registry and the configuration's subscribers are told.
bool StoreOptions(const TOptionsValues &Values, TConfigManager &Config, std::string *Error = nullptr);

// Whether Public lies inside Formula (letter case ignored, trailing backslashes added): it must be
// longer and begin with it, so equal folders are refused.
bool IsFolderInside(const std::string &Public, const std::string &Formula);

// Megabytes the preview cache may take: width x height x images x 3 bytes, at least 1.
int PreviewCacheMegabytes(int Width, int Height, int Images);
std::string PreviewCacheNote(int Width, int Height, int Images);

// The animation duration input: seconds from 0.1 to 10, read with '.' whatever the locale; false
// for any other text. Milliseconds takes the seconds x 1000, rounded.
bool ParseAnimationSeconds(const std::string &Text, int &Milliseconds);
std::string AnimationSecondsText(int Milliseconds);

// A real input accepted in Lo..Hi ('.' as the decimal separator).
bool ParseRealInRange(const std::string &Text, double Lo, double Hi, double &Value);
// An integer input accepted in Lo..Hi.
bool ParseIntegerInRange(const std::string &Text, int Lo, int Hi, int &Value);
