// The editor, browser, environment and folder pages of the options dialog.
#include <windows.h>

#include <algorithm>
#include <climits>

#include "AdvCtrls.h"
#include "AdvDlgs.h"
#include "FormMain.h"
#include "FormOptionsLayout.h"
#include "FormOptions.h"
#include "FracPreview.h"
#include "GenSetup.h"
#include "GenUtils.h"
#include "ShellUtils.h"
#include "SysUtils.h"

namespace {

using options_layout::AddGroup;
using options_layout::Place;

// Row captions of the preview list, indexed by preview kind; ShowPreviewParameters lowercases them
// into the input labels, so "Fractal formulas" gives "&Entry for fractal formulas:".
const char *const kPreviewTypes[kPreviewKindCount] = {"Transformations", "Fractal formulas",
                                                      "Coloring algorithms"};

// One caption per folder-list row, in the order of FValues.Folders; the same text also titles the
// Select Folder dialog and, with an ampersand and colon, the location label.
const char *const kFolderRows[kOptionsFolderCount] = {
    "Open files in",    "Fractal files",   "Exported images", "System folder",           "Parameter library",
    "Gradient library", "Formula library", "Public formulas", "Additional search paths", "Help on formulas"};

// Asked when Empty cache is pressed, through the installed Confirm hook or, without one, a Yes/No
// message box; the \r pairs break the text into paragraphs.
const char kEmptyCacheQuestion[] =
    "Emptying the preview cache will remove all images from the cache. The cache will be rebuilt "
    "automatically "
    "when looking at parameter sets in the browsers.\r\rDo you want to empty the cache?";

} // namespace

// =============================================================================================
// Editor page

void TOptionsForm::BuildEditorPage(TWinControl *Page) {
    // AddIntegerInput binds the tab size to FValues.TabSize and accepts only 1 to 16.
    TGroupBox *editing = AddGroup(Page, "Editing", 8, 4, 522, 104);
    TabSizeInput = AddIntegerInput(editing, 80, 18, 40, FValues.TabSize, 1, 16);
    AddLabel(editing, "Tab &size:", 10, 21, 68, TabSizeInput);
    AddCheck(editing, "&Use Tab characters", 140, 20, 150, FValues.TabCharacters,
             [this](bool On) { FValues.TabCharacters = On; });
    AddCheck(editing, "&Auto indent", 300, 20, 150, FValues.AutoIndent,
             [this](bool On) { FValues.AutoIndent = On; });
    // A read-only memo showing the editor font; with ParentFont off, the dialog's own font does
    // not replace the one set here.
    EditorFontSample = Place<TMemo>(editing, 80, 48, 346, 44);
    EditorFontSample->SetReadOnly(true);
    EditorFontSample->SetText("AaBbXxZz");
    EditorFontSample->SetParentFont(false);
    EditorFontSample->Font().SetName(FValues.EditorFont.Name);
    EditorFontSample->Font().SetSize(FValues.EditorFont.Size);
    EditorFontSample->Font().SetStyle(TFontStyles(FValues.EditorFont.Style));
    AddLabel(editing, "&Font:", 10, 51, 68, EditorFontSample);
    // After ChooseFontSetting has updated FValues.EditorFont and the sample, the code memo copies
    // the sample's font, so template code keeps being shown in the editor font.
    AddButton(editing, "Select Font...", 434, 47, 80, [this] {
        ChooseFontSetting(EditorFontSample, FValues.EditorFont);
        CodeInput->SetParentFont(false);
        CodeInput->Font().Assign(EditorFontSample->Font());
    });

    TGroupBox *templates = AddGroup(Page, "Templates", 8, 112, 522, 232);
    // Row i of the list is template i of FValues.Templates; every handler below uses the list's
    // selected row as the template index, and AddTemplate and DeleteTemplate change both together
    // to keep that match.
    TemplateList = AddList(templates, 10, 18, 260, 176, {{"Pattern", 80}, {"Description", 156}});
    for (int i = 0; i < FValues.Templates->GetCount(); ++i) {
        TListItem *item = TemplateList->AddItem();
        item->SetCaption(FValues.Templates->GetTemplate(i)->Pattern);
        item->SubItems().Add(FValues.Templates->GetTemplate(i)->Description);
    }
    // Refuses empty text and refuses anything while no row is selected; on refusal AddInput puts
    // back the last accepted text. Only with Store set are the template and the row's caption
    // changed.
    PatternInput = AddInput(templates, 362, 18, 150, "", [this](const std::string &Text, bool Store) {
        const int row = TemplateList->ItemIndex();
        if (Text.empty() || row < 0)
            return false;
        if (Store) {
            FValues.Templates->GetTemplate(row)->Pattern = Text;
            TemplateList->Items(row)->SetCaption(Text);
        }
        return true;
    });
    AddLabel(templates, "&Pattern:", 278, 21, 82, PatternInput);
    // Any text, the empty one included, becomes the selected template's description and its row's
    // second column; the row is redrawn so the new text shows at once.
    DescriptionInput = AddText(templates, 362, 44, 150, "", [this](const std::string &Text) {
        const int row = TemplateList->ItemIndex();
        if (row < 0)
            return;
        FValues.Templates->GetTemplate(row)->Description = Text;
        TemplateList->Items(row)->SubItems().SetStrings(0, Text);
        TemplateList->UpdateItems(row, row);
    });
    AddLabel(templates, "&Description:", 278, 47, 82, DescriptionInput);
    CodeInput = Place<TMemo>(templates, 278, 88, 234, 106);
    CodeInput->SetScrollBars(ssBoth);
    // Code is shown as the editor shows it.
    CodeInput->SetParentFont(false);
    CodeInput->Font().Assign(EditorFontSample->Font());
    // The code memo is wired by hand into FTexts and TextChange instead of through AddText; each
    // edit replaces the selected template's code, and edits with no row selected are dropped.
    FTexts[CodeInput] = [this](const std::string &Text) {
        const int row = TemplateList->ItemIndex();
        if (row >= 0)
            FValues.Templates->GetTemplate(row)->Template = Text;
    };
    CodeInput->OnChange = MakeNotifyEvent<&TOptionsForm::TextChange>(this);
    AddLabel(templates, "&Code:", 278, 71, 70, CodeInput);
    AddTemplateButton =
        AddButton(templates, "Add Template (Ctrl+A)", 10, 200, 150, [this] { AddTemplate(); });
    DeleteTemplateButton =
        AddButton(templates, "Delete Template (Ctrl+D)", 166, 200, 150, [this] { DeleteTemplate(); });
}

// A missing or out-of-range selection clears the three inputs, and the loop below disables them
// together with the Delete button.
void TOptionsForm::ShowTemplate() {
    const int row = TemplateList->ItemIndex();
    TEditorTemplate *item =
        row >= 0 && row < FValues.Templates->GetCount() ? FValues.Templates->GetTemplate(row) : nullptr;
    // Filling the inputs must not write back into the template being shown: the handlers look at
    // the selected row, which is this one, and store what they are given, which is its own text.
    PatternInput->SetText(item ? item->Pattern : "");
    DescriptionInput->SetText(item ? item->Description : "");
    CodeInput->SetText(item ? item->Template : "");
    for (TWinControl *control : std::initializer_list<TWinControl *>{PatternInput, DescriptionInput,
                                                                     CodeInput, DeleteTemplateButton})
        control->SetEnabled(item != nullptr);
}

// Appends a "(pattern)" placeholder to the templates and to the list, selects that last row and
// shows it.
void TOptionsForm::AddTemplate() {
    FValues.Templates->Add("(pattern)", "", "");
    TListItem *item = TemplateList->AddItem();
    item->SetCaption("(pattern)");
    item->SubItems().Add("");
    TemplateList->SetItemIndex(TemplateList->ItemCount() - 1);
    item->SetFocused(true);
    ShowTemplate();
    // Focus is moved only when the input can take it; selecting all the text lets the first
    // keystroke replace the placeholder.
    if (PatternInput->CanFocus()) {
        PatternInput->SetFocus();
        PatternInput->SelectAll();
    }
}

// Removes the same row from the templates and the list, then ShowTemplate shows whatever row the
// list selects afterwards, or clears and disables the inputs when none is selected.
void TOptionsForm::DeleteTemplate() {
    const int row = TemplateList->ItemIndex();
    if (row < 0 || row >= FValues.Templates->GetCount())
        return;
    FValues.Templates->Delete(row);
    TemplateList->DeleteItem(row);
    ShowTemplate();
}

// =============================================================================================
// Browser page

void TOptionsForm::BuildBrowserPage(TWinControl *Page) {
    TGroupBox *previews = AddGroup(Page, "Parameter sets for previews", 8, 4, 522, 192);
    // One row per preview kind: the type caption, then the file name and entry columns that
    // previewText writes to.
    PreviewList = AddList(previews, 10, 18, 502, 84, {{"Type", 100}, {"File name", 220}, {"Entry", 129}});
    for (int i = 0; i < kPreviewKindCount; ++i) {
        TListItem *item = PreviewList->AddItem();
        item->SetCaption(kPreviewTypes[i]);
        item->SubItems().Add(FValues.PreviewFile[i]);
        item->SubItems().Add(FValues.PreviewEntry[i]);
    }
    // previewText(Column) builds a text handler for the selected row. Column 0 writes PreviewFile
    // and the first subitem; column 1 writes PreviewEntry and the second. Nothing is stored while
    // no row is selected.
    auto previewText = [this](int Column) {
        return [this, Column](const std::string &Text) {
            const int row = PreviewList->ItemIndex();
            if (row < 0)
                return;
            (Column == 0 ? FValues.PreviewFile : FValues.PreviewEntry)[row] = Text;
            PreviewList->Items(row)->SubItems().SetStrings(Column, Text);
            PreviewList->UpdateItems(row, row);
        };
    };
    PreviewFileInput = AddText(previews, 210, 108, 214, "", previewText(0));
    PreviewFileLabel = AddLabel(previews, "&File name:", 10, 111, 198, PreviewFileInput);
    PreviewEntryInput = AddText(previews, 210, 134, 214, "", previewText(1));
    PreviewEntryLabel = AddLabel(previews, "&Entry:", 10, 137, 198, PreviewEntryInput);
    // Does nothing without a selected row; otherwise it fills the file and entry inputs for that
    // row, with parameter files as the file kind.
    AddButton(previews, "Browse...", 434, 107, 78, [this] {
        if (PreviewList->ItemIndex() >= 0)
            SelectEntry(fkParameters, PreviewFileInput, PreviewEntryInput);
    })->SetEnabled(bool(OptionsDialogs().SelectEntry));
    auto *note = AddLabel(previews,
                          "If you leave these values blank, Orbisk Vantel will use its own internal default "
                          "parameter set.",
                          10, 162, 502);
    note->SetHeight(28);
    note->SetWordWrap(true);

    TGroupBox *list = AddGroup(Page, "Entry list", 8, 200, 522, 50);
    EntryFontSample = AddFontSample(list, 80, 17, 346, FValues.EntryFont);
    AddLabel(list, "F&ont:", 10, 21, 68, EntryFontSample);
    AddButton(list, "Select Font...", 434, 17, 80,
              [this] { ChooseFontSetting(EntryFontSample, FValues.EntryFont); });

    TGroupBox *cache = AddGroup(Page, "Preview images", 8, 254, 522, 92);
    // Preview images may be 1 to 640 by 1 to 480 pixels, and the cache may hold 0 to 1024 images;
    // CacheNote describes the combination.
    PreviewWidthInput = AddIntegerInput(cache, 60, 18, 44, FValues.PreviewWidth, 1, 640);
    AddLabel(cache, "&Width:", 10, 21, 48, PreviewWidthInput);
    PreviewHeightInput = AddIntegerInput(cache, 160, 18, 44, FValues.PreviewHeight, 1, 480);
    AddLabel(cache, "&Height:", 112, 21, 46, PreviewHeightInput);
    CacheSizeInput = AddIntegerInput(cache, 330, 18, 44, FValues.PreviewCacheSize, 0, 1024);
    AddLabel(cache, "&Images in cache:", 220, 21, 108, CacheSizeInput);
    CacheNote = AddLabel(cache, "", 10, 46, 404);
    CacheNote->SetHeight(40);
    CacheNote->SetWordWrap(true);
    // The answer comes from the Confirm hook when one is installed and from a Yes/No message box
    // otherwise; only Yes empties the cache.
    EmptyCacheButton = AddButton(cache, "E&mpty cache", 424, 50, 88, [] {
        const auto &confirm = OptionsDialogs().Confirm;
        const bool yes = confirm
                             ? confirm(kEmptyCacheQuestion)
                             : AdvMessageDlg(kEmptyCacheQuestion, mtConfirmation, {mbYes, mbNo}, 0) == mrYes;
        // At once, not on OK: the images are gone whatever the dialog ends with.
        if (yes)
            ClearPreviewCache();
    });
}

// A missing or out-of-range selection leaves the labels and inputs as they were.
void TOptionsForm::ShowPreviewParameters() {
    const int row = PreviewList->ItemIndex();
    if (row < 0 || row >= kPreviewKindCount)
        return;
    // The labels name the selected type, and the inputs then show that row's stored file and
    // entry.
    const std::string type = LowerCase(kPreviewTypes[row]);
    PreviewFileLabel->SetCaption("&File name for " + type + ":");
    PreviewEntryLabel->SetCaption("&Entry for " + type + ":");
    // Copies first: setting the file input writes it (unchanged) back through its handler.
    const std::string file = FValues.PreviewFile[row], entry = FValues.PreviewEntry[row];
    PreviewFileInput->SetText(file);
    PreviewEntryInput->SetText(entry);
}

// CacheNote is null until the browser page has created it, so earlier calls do nothing.
void TOptionsForm::UpdateCacheSizeInfo() {
    if (CacheNote)
        CacheNote->SetCaption(
            PreviewCacheNote(FValues.PreviewWidth, FValues.PreviewHeight, FValues.PreviewCacheSize));
}

// =============================================================================================
// Environment page

void TOptionsForm::BuildEnvironmentPage(TWinControl *Page) {
    TGroupBox *compiler = AddGroup(Page, "Compiler", 8, 4, 260, 112);
    AddCheck(compiler, "&Generate warnings", 10, 18, 246, FValues.GenerateWarnings,
             [this](bool On) { FValues.GenerateWarnings = On; });
    AddCheck(compiler, "&Hide messages upon success", 10, 38, 246, FValues.HideMsgUponSuccess,
             [this](bool On) { FValues.HideMsgUponSuccess = On; });
    AddCheck(compiler, "C&ursor position in run-time messages", 10, 58, 246, FValues.RunTimeMessagePosition,
             [this](bool On) { FValues.RunTimeMessagePosition = On; });
    // The run-time message limit accepts 10 to 10000.
    MessageLimitInput = AddIntegerInput(compiler, 150, 82, 60, FValues.RunTimeMessageCount, 10, 10000);
    AddLabel(compiler, "&Run-time message limit:", 10, 85, 138, MessageLimitInput);

    TGroupBox *startup = AddGroup(Page, "Start-up", 8, 120, 260, 74);
    // The stored action is capped at 3, so a value above the last item selects "Load default
    // parameter set"; values below 0 are passed on unchanged.
    TComboBox *action =
        AddBox(startup, 64, 18, 186,
               {"Do nothing", "Select formula", "Select parameter set", "Load default parameter set"},
               std::min(FValues.StartupAction, 3), [this](int I) { FValues.StartupAction = I; });
    AddLabel(startup, "&Action:", 10, 21, 52, action);
    AddCheck(startup, "Chec&k file associations", 10, 48, 240, FValues.CheckAssocAtStartup,
             [this](bool On) { FValues.CheckAssocAtStartup = On; });

    TGroupBox *wallpaper = AddGroup(Page, "Wallpaper", 274, 4, 256, 190);
    const char *modes[] = {"&Off", "&Tile", "&Center"};
    // Radio i stands for WallpaperMode i (0 Off, 1 Tile, 2 Center); choosing one updates which
    // wallpaper controls are usable and reloads the picture.
    for (int i = 0; i < 3; ++i)
        WallpaperRadios[i] =
            AddRadio(wallpaper, modes[i], 10 + 70 * i, 18, 66, FValues.WallpaperMode == i, [this, i] {
                FValues.WallpaperMode = i;
                UpdateWallpaperControls();
                UpdateWallpaperPreview();
            });
    // WallpaperColors is kept as 1 or 0; the box starts checked only when the stored value is
    // exactly 1.
    WallpaperColorsCheck = AddCheck(wallpaper, "Match colors to &Windows scheme", 10, 40, 240,
                                    FValues.WallpaperColors == 1, [this](bool On) {
                                        FValues.WallpaperColors = On ? 1 : 0;
                                        UpdateWallpaperPreview();
                                    });
    WallpaperPicture = Place<TWallpaperPicture>(wallpaper, 10, 62, 130, 118);
    // Shared by the picture and the Select button. It is ignored while the wallpaper is off, and
    // the picture is reloaded only when the file dialog returns true.
    auto selectWallpaper = [this] {
        if (FValues.WallpaperMode == 0)
            return;
        if (OpenFileDialog("Select wallpaper image", "bmp", "Bitmap files (*.bmp)|*.bmp|All files (*.*)|*.*",
                           FValues.WallpaperFile))
            UpdateWallpaperPreview();
    };
    // The picture has no button wiring, so its click is registered in FClicks and dispatched
    // through ControlClick.
    FClicks[WallpaperPicture] = selectWallpaper;
    WallpaperPicture->OnClick = MakeNotifyEvent<&TOptionsForm::ControlClick>(this);
    WallpaperButton = AddButton(wallpaper, "Select...", 150, 62, 80, selectWallpaper);

    TGroupBox *interface = AddGroup(Page, "User interface", 8, 198, 522, 146);
    // The list index is stored as it is, so 0 means half a second and 6 means Off.
    TComboBox *delay =
        AddBox(interface, 130, 18, 100,
               {"0.5 seconds", "1 second", "2 seconds", "3 seconds", "4 seconds", "5 seconds", "Off"},
               FValues.ToolInputDelay, [this](int I) { FValues.ToolInputDelay = I; });
    AddLabel(interface, "&Input box delay:", 10, 21, 118, delay);
    // The history size accepts 0 to 9 entries.
    HistorySizeInput = AddIntegerInput(interface, 370, 18, 40, FValues.FileHistorySize, 0, 9);
    AddLabel(interface, "File &menu history size:", 240, 21, 128, HistorySizeInput);
    FontSample = AddFontSample(interface, 130, 46, 296, FValues.Font);
    AddLabel(interface, "User interface &font:", 10, 50, 118, FontSample);
    AddButton(interface, "Select Font...", 434, 46, 80,
              [this] { ChooseFontSetting(FontSample, FValues.Font); });
    // Each edit replaces FValues.Owner.
    OwnerInput =
        AddText(interface, 130, 80, 296, FValues.Owner, [this](const std::string &T) { FValues.Owner = T; });
    AddLabel(interface, "Your &name:", 10, 83, 118, OwnerInput);
    AddLabel(interface, "This is used to generate copyright information automatically.", 130, 106, 382);
}

// With mode 0 (Off) the picture is hidden and the Select button and the color check are disabled;
// Tile and Center enable all three.
void TOptionsForm::UpdateWallpaperControls() {
    const bool on = FValues.WallpaperMode != 0;
    WallpaperPicture->SetVisible(on);
    WallpaperButton->SetEnabled(on);
    WallpaperColorsCheck->SetEnabled(on);
}

// While the dialog is still being built, or while the wallpaper is off, no file is loaded.
void TOptionsForm::UpdateWallpaperPreview() {
    if (FBuilding || FValues.WallpaperMode == 0)
        return;
    BeginWaitCursor();
    // The bitmap is loaded with the scheme colors applied only when WallpaperColors is 1.
    std::unique_ptr<TBitmap> picture =
        LoadWallpaperBitmap(FValues.WallpaperFile, FValues.WallpaperColors == 1);
    EndWaitCursor();
    // A file that does not load leaves the picture as it was.
    if (picture)
        WallpaperPicture->SetPicture(std::move(picture));
}

// =============================================================================================
// Folders page

void TOptionsForm::BuildFoldersPage(TWinControl *Page) {
    // Row r of the list shows FValues.Folders[r]; the handlers below use the selected row as that
    // index.
    FolderList = AddList(Page, 8, 8, 522, 196, {{"Description", 150}, {"Location", 299}});
    for (int row = 0; row < kOptionsFolderCount; ++row) {
        TListItem *item = FolderList->AddItem();
        item->SetCaption(kFolderRows[row]);
        item->SubItems().Add(FValues.Folders[row]);
    }
    // Refuses input while no row is selected, and refuses empty text on every row except the
    // search-paths row, which may be left blank.
    FolderInput = AddInput(Page, 8, 230, 416, "", [this](const std::string &Text, bool Store) {
        const int row = FolderList->ItemIndex();
        if (row < 0 || (Text.empty() && row != int(TOptionsFolder::SearchPaths)))
            return false;
        if (Store) {
            FValues.Folders[row] = Text;
            FolderList->Items(row)->SubItems().SetStrings(0, Text);
            FolderList->UpdateItems(row, row);
        }
        return true;
    });
    FolderLabel = AddLabel(Page, "&Location:", 8, 212, 416, FolderInput);
    // Opens the installed BrowseFolder hook, or the shell folder dialog when none is installed,
    // starting at the row's current folder.
    FolderButton = AddButton(Page, "Select Folder...", 430, 229, 100, [this] {
        const int row = FolderList->ItemIndex();
        if (row < 0)
            return;
        const std::string start = FValues.Folders[row];
        const std::string title = std::string("Select ") + kFolderRows[row];
        std::string folder;
        const auto &browse = OptionsDialogs().BrowseFolder;
        // A cancelled dialog puts the starting folder back into folder, so the row, the list and
        // the input are rewritten with an unchanged value.
        if (!(browse ? browse(title, start, folder) : BrowseForFolder(Handle(), title, start, folder)))
            folder = start;
        FValues.Folders[row] = folder;
        FolderList->Items(row)->SubItems().SetStrings(0, folder);
        FolderList->UpdateItems(row, row);
        FolderInput->SetText(folder);
    });
    // Starts unchecked; ShowFolder sets it for each row. Only rows below kRememberFolderCount have
    // a remember flag, so changes on any other row are not stored.
    RememberCheck = AddCheck(Page, "&Remember last location", 8, 258, 300, false, [this](bool On) {
        const int row = FolderList->ItemIndex();
        if (row >= 0 && row < kRememberFolderCount)
            FValues.Remember[row] = On;
    });
    FolderNote = AddLabel(Page, "", 8, 284, 522);
    FolderNote->SetHeight(40);
    FolderNote->SetWordWrap(true);
}

// A missing or out-of-range selection leaves the label, input, check box and note unchanged.
void TOptionsForm::ShowFolder() {
    const int row = FolderList->ItemIndex();
    if (row < 0 || row >= kOptionsFolderCount)
        return;
    FolderLabel->SetCaption(std::string("&") + kFolderRows[row] + ":");
    FolderInput->SetText(FValues.Folders[row]);
    const bool remembered = row < kRememberFolderCount;
    // The flag is read before the box changes: checking it writes the box's state to the row.
    const bool flag = remembered && FValues.Remember[row];
    // Rows without a remember flag get a disabled, unchecked box.
    RememberCheck->SetEnabled(remembered);
    RememberCheck->SetChecked(flag);
    // The search-paths row explains the semicolon separator; every other row shows the
    // system-folder note.
    FolderNote->SetCaption(
        row == int(TOptionsFolder::SearchPaths)
            ? "The search paths apply to all formula types. Specify multiple paths by separating "
              "them with semicolons (;)."
            : "Changes to the system folder will take effect the next time you start Orbisk Vantel.");
}
