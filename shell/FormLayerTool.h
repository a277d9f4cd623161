// The "Layer Properties" tool window of the main window's dock bar. It always shows the active
// layer of the active fractal window and edits it in five tabs: the location, the mapping (the
// list of transformations and the active one's parameters), the fractal formula and the inside
// and outside colorings. Every edit goes into the layer's own objects, whose change batches make
// the undo steps and restart the calculation; what the window shows is read back from the layer
// whenever the active fractal or its content changes.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "AdvBars.h"
#include "AdvCtrls.h"
#include "ColorSelector.h"
#include "EditListBox.h"
#include "ExtCtrls.h"
#include "FormulaParamControls.h"
#include "PredefinedItems.h"
#include "ToolGlyphs.h"

class TLayer;
class TInteractiveFractal;
class TFormulaBase;
class TColoring;
class TTransform;

// The texts the inputs accept. A refused text never reaches the layer: the input puts its last
// accepted text back.
namespace layer_input {
bool FloatText(const std::string &Text);         // any number
bool PositiveText(const std::string &Text);      // magnification, stretch: a number > 0
bool AngleText(const std::string &Text);         // -360 .. 360
bool SkewText(const std::string &Text);          // strictly between -90 and 90
bool IntegerText(const std::string &Text);       // additional precision: any whole number
bool MaxIterationsText(const std::string &Text); // a whole number > 0
bool DensityText(const std::string &Text);       // a number >= 0
bool OffsetText(const std::string &Text);        // a whole number 0 .. 399
} // namespace layer_input

// What a drag from the browser carries, as this window takes it: entry names of the file FileName
// and their browser kind (4 transformations, 5 fractal formulas, 6 colorings, 7 or 8 one side's).
struct TLayerDrop {
    int Kind = 0;
    std::string FileName;
    std::vector<std::string> Entries;
};
// Reads a drag source into a drop; false for sources that are no drag of browser entries. The
// browser installs it; returns the reader set before.
using TLayerDropReader = std::function<bool(TObject *Source, TLayerDrop &Drop)>;
TLayerDropReader SetLayerDropReader(TLayerDropReader Reader);

class TLayerToolForm : public TToolForm {
public:
    DECLARE_CLASS_NAME(TLayerToolForm)
    explicit TLayerToolForm(TToolPanel *APanel);
    ~TLayerToolForm() override;

    static constexpr int tpLocation = 0, tpMapping = 1, tpFormula = 2, tpInside = 3, tpOutside = 4;

    // The active layer of the active fractal window; nullptr without one.
    TLayer *ActiveLayer() const;
    // The object of a formula tab (nullptr on the location tab or without a layer).
    TFormulaBase *TabObject(int Page) const;
    void FractalChanged(TObject *Sender);
    void RefreshPage();
    void UpdatePasteCommands(TObject *Sender = nullptr);
    void ApplyOptions(TObject *Sender = nullptr);
    TFormulaInterface &ParamInterface() const { return *FParams; }

    // Commands on the object of the shown tab.
    void CopyClick(TObject *Sender);
    void PasteClick(TObject *Sender);
    void ResetClick(TObject *Sender);
    void HelpClick(TObject *Sender);
    void ReloadClick(TObject *Sender);
    void EditClick(TObject *Sender);
    void ErrorClick(TObject *Sender);
    void LocCopyButtonClick(TObject *Sender);
    void LocPasteButtonClick(TObject *Sender);
    void LocResetButtonClick(TObject *Sender);
    // Lets the user pick another entry for the object of the shown tab.
    void BrowseClick(TObject *Sender);

    // The list of transformations.
    void MapEnabledItemClick(TObject *Sender);
    // Lets the user pick a transformation entry and adds it.
    void MapAddItemClick(TObject *Sender);
    void MapRemoveButtonClick(TObject *Sender);
    void MapRenameItemClick(TObject *Sender);
    void MapMoveUpItemClick(TObject *Sender);
    void MapMoveDownItemClick(TObject *Sender);
    // Moves the active transformation to another row, which becomes the active one.
    void MapMoveActiveTo(int Index);
    void MapListPanelResize(TObject *Sender);
    // A row dragged within the list moves there; dropped on the Delete button it is deleted.
    void MapTransformListDragOver(TObject *Sender, TObject *Source, int X, int Y, TDragState State,
                                  bool &Accept);
    void MapTransformListDragDrop(TObject *Sender, TObject *Source, int X, int Y);
    void MapRemoveButtonDragOver(TObject *Sender, TObject *Source, int X, int Y, TDragState State,
                                 bool &Accept);
    void MapRemoveButtonDragDrop(TObject *Sender, TObject *Source, int X, int Y);
    // Browser entries of a formula tab's kind dropped on its title or Browse button become the
    // tab's object (the first entry); transformation entries dropped on the list are added.
    void BrowseButtonDragOver(TObject *Sender, TObject *Source, int X, int Y, TDragState State, bool &Accept);
    void BrowseButtonDragDrop(TObject *Sender, TObject *Source, int X, int Y);

    // The predefined items of the menus: each menu is rebuilt when it opens and its file changed.
    void MapAddMenuPopup(TObject *Sender);
    void MapMenuPopup(TObject *Sender);
    void BrowseMenuPopup(TObject *Sender);
    // A predefined transformation added to the list, or a predefined object for its tab.
    void PredefinedTransformClick(TObject *Sender);
    void PredefinedObjectClick(TObject *Sender);
    // "D&efine...": the dialog of the menu's kind (its tag).
    void DefineItemClick(TObject *Sender);

    // The header of a formula tab: Trace Error, the object's title and the command buttons.
    struct TTabHeader {
        TAdvPanel *Panel = nullptr;
        TAdvSpeedButton *ErrorButton = nullptr;
        TAdvLabel *Title = nullptr;
        TAdvSpeedButton *BrowseButton = nullptr;
        TAdvSpeedButton *ReloadButton = nullptr;
        TAdvSpeedButton *EditButton = nullptr;
        TAdvSpeedButton *MoreButton = nullptr;
    };
    // The inputs of the inside or outside tab.
    struct TColoringTab {
        TTabHeader Header;
        TAdvPanel *Inputs = nullptr;
        TLabel *DirectNote = nullptr;
        TAdvLabel *DensityLabel = nullptr, *TransferLabel = nullptr, *SolidLabel = nullptr,
                  *OffsetLabel = nullptr;
        TAdvComboBox *DensityInput = nullptr;
        TAdvComboBox *TransferInput = nullptr;
        TColorSelector *SolidSelector = nullptr;
        TAdvComboBox *OffsetInput = nullptr;
        TAdvCheckBox *RepeatCheck = nullptr;
        TAdvGroup *ParamGroup = nullptr;
    };

    TAdvPageControl *PageControl = nullptr;
    TTabSheet *LocationTab = nullptr, *MappingTab = nullptr, *FormulaTab = nullptr, *InsideTab = nullptr,
              *OutsideTab = nullptr;

    // Location tab.
    TAdvGroup *LocGroup = nullptr;
    TAdvComplexEdit *LocCenterRealInput = nullptr, *LocCenterImagInput = nullptr;
    TAdvEdit *LocMagnInput = nullptr;
    TAdvComboBox *LocAngleInput = nullptr, *LocStretchInput = nullptr, *LocSkewInput = nullptr;
    TAdvComplexEdit *LocLTRealInput = nullptr, *LocLTImagInput = nullptr, *LocRTRealInput = nullptr,
                    *LocRTImagInput = nullptr, *LocRBRealInput = nullptr, *LocRBImagInput = nullptr;
    TAdvSpeedButton *LocCopyButton = nullptr, *LocPasteButton = nullptr, *LocResetButton = nullptr;

    // Mapping tab.
    TAdvPanel *MapListPanel = nullptr;
    TEditListBox *MapTransformList = nullptr;
    TSplitter *MapSplitter = nullptr;
    TAdvSpeedButton *MapAddButton = nullptr, *MapRemoveButton = nullptr, *MapReloadButton = nullptr,
                    *MapEditButton = nullptr, *MapMoreButton = nullptr;
    // The list's context menu and the Add button's menu.
    TPopupMenu *MapMenu = nullptr, *MapAddMenu = nullptr;
    TMenuItem *MapEnabledItem = nullptr, *MapAddSubmenu = nullptr, *MapRemoveItem = nullptr,
              *MapRenameItem = nullptr, *MapMoveUpItem = nullptr, *MapMoveDownItem = nullptr,
              *MapReloadItem = nullptr, *MapEditItem = nullptr, *MapCopyItem = nullptr,
              *MapPasteItem = nullptr;
    TAdvLabel *MapSolidLabel = nullptr;
    TColorSelector *MapSolidSelector = nullptr;
    TAdvGroup *MapParamGroup = nullptr;

    // Formula tab.
    TTabHeader FormHeader;
    TAdvPanel *FormInputs = nullptr;
    TAdvComboBox *FormMethodInput = nullptr, *FormPerCheckInput = nullptr, *FormPrecisionInput = nullptr,
                 *FormMaxIterInput = nullptr;
    TAdvCheckBox *FormAdjustCheck = nullptr;
    TAdvGroup *FormParamGroup = nullptr;

    TColoringTab Inside, Outside;
    // The Browse buttons' menus of the formula, inside and outside tabs.
    TPopupMenu *FormBrowseMenu = nullptr, *InBrowseMenu = nullptr, *OutBrowseMenu = nullptr;
    TPopupMenu *TabMenu = nullptr;
    TMenuItem *CopyItem = nullptr, *PasteItem = nullptr, *ResetItem = nullptr, *HelpItem = nullptr;

protected:
    void Resize() override;
    void KeyDown(WORD &Key, TShiftState Shift) override;

private:
    TAdvComboBox *MakeCombo(TWinControl *Parent, int Left, int Top, int Width, bool List,
                            std::initializer_list<const char *> Rows);
    TAdvLabel *MakeLabel(TWinControl *Parent, const char *Caption, int Left, int Top, int Width);
    TAdvSpeedButton *MakeButton(TWinControl *Parent, const char *Caption, const char *Hint, int Left, int Top,
                                const TToolPicture &Picture);
    void BuildHeader(TTabSheet *Tab, TTabHeader &Header);
    // The shown tab's object takes the entry as its source, as one undo step.
    void SelectSource(int Page, TFormulaBase *Object, const std::string &FileName,
                      const std::string &EntryName);
    // A browser drag of entries the shown formula tab takes; false for others.
    bool ReadTabDrop(TObject *Source, TLayerDrop &Drop) const;
    void BuildLocationTab();
    void BuildMappingTab();
    void BuildFormulaTab();
    void BuildColoringTab(TTabSheet *Tab, TColoringTab &Controls);

    void FillLocationTab();
    void FillMappingTab();
    void FillFormulaTab();
    void FillColoringTab(TColoringTab &Controls, TColoring *Coloring);
    void FillHeader(TTabHeader &Header, TTabSheet *Tab, TFormulaBase *Object);
    TColoring *ColoringOf(TObject *Sender) const;
    TColoringTab &ColoringTabOf(TObject *Sender);

    void PageControlChange(TObject *Sender);
    void TabMenuPopup(TObject *Sender);
    void ControlHelp(TObject *Sender, int X, int Y);

    // Location inputs.
    void LocInput(TObject *Sender);
    void LocValidate(TObject *Sender, bool &Valid);
    void LocComplexCopy(TObject *Sender, std::string &Re, std::string &Im);
    void LocComplexPaste(TObject *Sender, const std::string &Re, const std::string &Im);
    void LocEyedropper(TObject *Sender);
    void LocEyedropperPick(uint8_t Action, const TComplexValue *Value);
    // The location value an input pair edits and its two edits.
    TComplexValue *LocPairOf(TObject *Sender, TAdvComplexEdit *&Re, TAdvComplexEdit *&Im) const;

    // Mapping inputs.
    void MapTransformListClick(TObject *Sender);
    void MapTransformListButtonGet(TObject *Sender, int Index, int Button, int &ImageIndex, bool &Down);
    void MapTransformListButtonSet(TObject *Sender, int Index, int Button, bool Down);
    void MapTransformListButtonClick(TObject *Sender, int Index, int Button, TShiftState Shift);
    void MapTransformListButtonDraw(TObject *Sender, int Index, int Button, TCanvas &Canvas,
                                    const RECT &ItemRect, const RECT &ButtonRect, bool &DefaultDraw);
    void MapTransformListButtonBeginUpdate(TObject *Sender);
    void MapTransformListButtonEndUpdate(TObject *Sender);
    void MapTransformListEditing(TObject *Sender, std::string &Text, bool &Allow);
    void MapTransformListEdited(TObject *Sender, std::string &Text);
    void MapSolidSelectorChange(TObject *Sender);
    // Transformation Index of the active layer; nullptr when there is none.
    TTransform *TransformAt(int Index) const;
    TMenuItem *MakeMenuItem(TMenuItem &Parent, const char *Caption, const char *ShortCut, const char *Hint,
                            TNotifyEvent Click);
    // A menu laid out for predefined items: Fixed (the default item), two separators, "D&efine...".
    TPopupMenu *MakePredefinedMenu(const char *Fixed, TNotifyEvent Click, TPredefinedKind DefineKind);
    void FillPredefinedMenu(TMenuItem &Menu, TPredefinedKind Kind, int AgeSlot, TNotifyEvent Click);

    // Formula inputs.
    void FormMethodInputClick(TObject *Sender);
    void FormPerCheckInputClick(TObject *Sender);
    void FormPrecisionInputInput(TObject *Sender);
    void IntValidate(TObject *Sender, bool &Valid);
    void FormMaxIterInputInput(TObject *Sender);
    void FormMaxIterInputValidate(TObject *Sender, bool &Valid);
    void FormAdjustCheckClick(TObject *Sender);

    // Coloring inputs (the inside and outside tabs share them; the sender tells the side).
    void DensityInputInput(TObject *Sender);
    void DensityInputValidate(TObject *Sender, bool &Valid);
    void TransferInputClick(TObject *Sender);
    void SolidSelectorChange(TObject *Sender);
    void SolidSelectorEyedropper(TObject *Sender);
    // The colour dialog on a solid colour selector: the layer shows each colour while the dialog
    // is open, and the result is one undo step.
    void SolidSelectorSelect(TObject *Sender);
    // The accelerator of a "Solid Color" label.
    void SolidLabelSetFocus(TObject *Sender);
    void SolidColorPick(uint8_t Action, TColor Color);
    void OffsetInputInput(TObject *Sender);
    void OffsetInputValidate(TObject *Sender, bool &Valid);
    void RepeatCheckClick(TObject *Sender);

    TFormulaInterface *FParams = nullptr;
    // The file ages the predefined menus were last filled from: the Add button's menu, the list
    // menu's Add submenu and the Browse menus of the formula, inside and outside tabs.
    std::int64_t FMenuAges[5] = {};
    // The layer whose mapping a sweep over the item buttons holds in one update.
    TLayer *FButtonUpdateLayer = nullptr;
    int FInputDelay = -2;
    int FDesignWidth = 0;
    // Set while controls are filled from the layer: their change events write nothing.
    bool FFilling = false;
    TAdvComplexEdit *FPickRe = nullptr, *FPickIm = nullptr;
    TComplexValue *FPickValue = nullptr;
    TColorSelector *FPickSelector = nullptr;
};
