// The options dialog: eight pages over a working copy of the program's settings. OK stores every
// page or, when a page refuses its values, none; Cancel drops every edit.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ComCtrls.h"
#include "Dialogs.h"
#include "Forms.h"
#include "OptionsSettings.h"
#include "StdCtrls.h"

class TAdvColorBox;
class TAdvEdit;
class TBitmap;
class TMemo;

// The dialogs the pages open, replaceable so that tests can answer them. Each member left empty
// runs the real dialog.
struct TOptionsDialogs {
    std::function<bool(TOpenDialog &Dialog)> OpenFile;
    std::function<bool(TColor &Color)> PickColor;
    std::function<bool(TFont &Font)> PickFont;
    // Title, starting folder; the chosen folder.
    std::function<bool(const std::string &Title, const std::string &Start, std::string &Folder)> BrowseFolder;
    // File kind (2 parameter sets, 3 gradients), the file and entry to start at and to fill. With
    // none installed the pages' Browse buttons are disabled.
    std::function<bool(int Kind, std::string &FileName, std::string &Entry)> SelectEntry;
    // A Yes/No question; true for Yes.
    std::function<bool(const std::string &Question)> Confirm;
    std::function<void(const std::string &Message)> ShowError;
};
// Installs the dialogs; the previous set is returned.
TOptionsDialogs SetOptionsDialogs(TOptionsDialogs Dialogs);
const TOptionsDialogs &OptionsDialogs();

// The picture of the environment page: the wallpaper scaled into the control, its shape kept.
class TWallpaperPicture : public TCustomControl {
public:
    DECLARE_CLASS_NAME(TWallpaperPicture)
    explicit TWallpaperPicture(TComponent *AOwner);
    ~TWallpaperPicture() override;
    void SetPicture(std::unique_ptr<TBitmap> Picture);
    TBitmap *Picture() const { return FPicture.get(); }

protected:
    void PaintWindow(HDC DC) override;

private:
    std::unique_ptr<TBitmap> FPicture;
};

class TOptionsForm : public TForm {
public:
    DECLARE_CLASS_NAME(TOptionsForm)
    // Fills every page from Config, which OK writes back to.
    TOptionsForm(TComponent *AOwner, TConfigManager &Config);
    ~TOptionsForm() override;

    // OK's work: false (the error shown, the dialog staying open) when a page refuses its values;
    // nothing is stored then.
    bool Accept();
    const TOptionsValues &Values() const { return FValues; }

    TPageControl *Pages = nullptr;

    // Mouse
    TListView *MouseList = nullptr;
    TLabel *MouseActionLabel = nullptr;
    TComboBox *MouseActionBox = nullptr;
    TRadioButton *AnimationRadios[3]{};
    TCheckBox *AnimationLimitCheck = nullptr;
    TAdvEdit *AnimationWidthInput = nullptr;
    TAdvEdit *AnimationHeightInput = nullptr;
    TAdvEdit *AnimationDurationInput = nullptr;
    TRadioButton *ZoomRadios[2]{};
    TComboBox *ZoomFactorBox = nullptr;
    TComboBox *ZoomShiftFactorBox = nullptr;
    TRadioButton *SwitchNewRadio = nullptr;
    TRadioButton *SwitchSameRadio = nullptr;
    TCheckBox *SwitchSizeCheck = nullptr;
    TCheckBox *SwitchGradientCheck = nullptr;
    TCheckBox *SwitchColoringCheck = nullptr;

    // Fractal
    TAdvEdit *MaxWidthInput = nullptr;
    TAdvEdit *MaxHeightInput = nullptr;
    TAdvColorBox *BackgroundBox = nullptr;
    TAdvEdit *ProcessorsInput = nullptr;
    TCheckBox *FractalSoundCheck = nullptr;
    TCheckBox *RenderSoundCheck = nullptr;
    TButton *SoundButtons[4]{}; // fractal test, fractal select, render test, render select

    // Defaults
    TAdvEdit *DefaultWidthInput = nullptr;
    TAdvEdit *DefaultHeightInput = nullptr;
    TCheckBox *SizeOverrideCheck = nullptr;
    TCheckBox *AspectCheck = nullptr;
    TAdvEdit *ResolutionInput = nullptr;
    TAdvEdit *GammaInput = nullptr;
    TEdit *CopyrightInput = nullptr;
    TLabel *CopyrightSample = nullptr;

    // Editor
    TAdvEdit *TabSizeInput = nullptr;
    TMemo *EditorFontSample = nullptr;
    TListView *TemplateList = nullptr;
    TAdvEdit *PatternInput = nullptr;
    TEdit *DescriptionInput = nullptr;
    TMemo *CodeInput = nullptr;
    TButton *AddTemplateButton = nullptr;
    TButton *DeleteTemplateButton = nullptr;

    // Browser
    TListView *PreviewList = nullptr;
    TLabel *PreviewFileLabel = nullptr;
    TLabel *PreviewEntryLabel = nullptr;
    TEdit *PreviewFileInput = nullptr;
    TEdit *PreviewEntryInput = nullptr;
    TEdit *EntryFontSample = nullptr;
    TAdvEdit *PreviewWidthInput = nullptr;
    TAdvEdit *PreviewHeightInput = nullptr;
    TAdvEdit *CacheSizeInput = nullptr;
    TLabel *CacheNote = nullptr;
    TButton *EmptyCacheButton = nullptr;

    // Environment
    TAdvEdit *MessageLimitInput = nullptr;
    TRadioButton *WallpaperRadios[3]{};
    TCheckBox *WallpaperColorsCheck = nullptr;
    TButton *WallpaperButton = nullptr;
    TWallpaperPicture *WallpaperPicture = nullptr;
    TAdvEdit *HistorySizeInput = nullptr;
    TEdit *FontSample = nullptr;
    TEdit *OwnerInput = nullptr;

    // Folders
    TListView *FolderList = nullptr;
    TLabel *FolderLabel = nullptr;
    TAdvEdit *FolderInput = nullptr;
    TButton *FolderButton = nullptr;
    TCheckBox *RememberCheck = nullptr;
    TLabel *FolderNote = nullptr;

    // What the selection handlers show (public for the tests that drive the pages).
    void ShowMouseAction();
    void ShowTemplate();
    void ShowPreviewParameters();
    void ShowFolder();
    void UpdateCacheSizeInfo();
    void UpdateWallpaperControls();
    void UpdateWallpaperPreview();
    void AddTemplate();
    void DeleteTemplate();

private:
    using TInputHandler = std::function<bool(const std::string &Text, bool Store)>;

    void BuildMousePage(TWinControl *Page);
    void BuildFractalPage(TWinControl *Page);
    void BuildDefaultsPage(TWinControl *Page);
    void BuildGradientPage(TWinControl *Page);
    void BuildEditorPage(TWinControl *Page);
    void BuildBrowserPage(TWinControl *Page);
    void BuildEnvironmentPage(TWinControl *Page);
    void BuildFoldersPage(TWinControl *Page);

    // Controls bound to the working copy: each change runs its function, then UpdateControls.
    TCheckBox *AddCheck(TWinControl *Parent, const char *Caption, int Left, int Top, int Width, bool Checked,
                        std::function<void(bool)> Changed);
    TRadioButton *AddRadio(TWinControl *Parent, const char *Caption, int Left, int Top, int Width,
                           bool Checked, std::function<void()> Chosen);
    TComboBox *AddBox(TWinControl *Parent, int Left, int Top, int Width,
                      std::initializer_list<const char *> Items, int Index, std::function<void(int)> Chosen);
    TButton *AddButton(TWinControl *Parent, const char *Caption, int Left, int Top, int Width,
                       std::function<void()> Clicked);
    TEdit *AddText(TWinControl *Parent, int Left, int Top, int Width, const std::string &Text,
                   std::function<void(const std::string &)> Changed);
    // An input that accepts only what Handler accepts and restores its last accepted text
    // otherwise; Handler stores the value when told to.
    TAdvEdit *AddInput(TWinControl *Parent, int Left, int Top, int Width, const std::string &Text,
                       TInputHandler Handler);
    TAdvEdit *AddIntegerInput(TWinControl *Parent, int Left, int Top, int Width, int &Value, int Lo, int Hi);
    TAdvEdit *AddRealInput(TWinControl *Parent, int Left, int Top, int Width, double &Value, double Lo,
                           double Hi);
    TLabel *AddLabel(TWinControl *Parent, const std::string &Caption, int Left, int Top, int Width,
                     TWinControl *Focus = nullptr);
    TListView *AddList(TWinControl *Parent, int Left, int Top, int Width, int Height,
                       std::initializer_list<std::pair<const char *, int>> Columns);
    TEdit *AddFontSample(TWinControl *Parent, int Left, int Top, int Width, const TFontSetting &Font);
    void ChooseFontSetting(TWinControl *Sample, TFontSetting &Font);
    bool OpenFileDialog(const char *Title, const char *DefaultExt, const char *Filter, std::string &FileName);
    void SelectEntry(int Kind, TEdit *FileInput, TEdit *EntryInput);

    void UpdateControls();
    void ControlClick(TObject *Sender);
    void TextChange(TObject *Sender);
    void InputValidate(TObject *Sender, bool &Valid);
    void InputDone(TObject *Sender);
    void ListSelect(TObject *Sender, TListItem *Item, bool Selected);
    void PageChange(TObject *Sender);
    void FormShortCut(WORD Key, TShiftState Shift, bool &Handled);
    void FormCloseQuery(TObject *Sender, bool &CanClose);

    TConfigManager &FConfig;
    TOptionsValues FValues;
    std::string FStoredOwner; // the owner as stored before the dialog opened
    bool FBuilding = true;
    std::map<TObject *, std::function<void()>> FClicks;
    std::map<TObject *, std::function<void(const std::string &)>> FTexts;
    std::map<TObject *, TInputHandler> FInputs;
};

// Shows the dialog over the global configuration modally and frees it.
void ShowOptionsForm();

// The dialog's module: hands the main window's Options item its dialog.
void InitializeFormOptions();
void FinalizeFormOptions();
