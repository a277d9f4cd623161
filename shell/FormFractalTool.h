// The "Fractal Properties" tool window of the main window's dock bar. It shows the fractal of the
// active fractal window in four tabs: the layer list with merge mode, opacity, visibility,
// editability, transparency and masks; the image size, resolution and gamma with a memory
// estimate; the undo history with a thumbnail per step; and the credits and comments. Every
// command works on the active fractal's document, whose changes come back through the fractal
// manager and refill the shown tab.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "AdvBars.h"
#include "AdvCtrls.h"
#include "CreditsList.h"
#include "EditListBox.h"
#include "FormFractalToolLogic.h"
#include "TrackBar.h"

class TInteractiveFractal;
class TLayer;
class TLayerList;

// Predefined layers come from a module of their own. Until it sets these, the Add menus carry no
// predefined layers and their "Define..." item stays greyed.
struct TPredefinedLayerHooks {
    // Brings the predefined layers of Menu up to date. Menu holds its fixed items, a separator, the
    // predefined items, a second separator and "D&efine..."; Age is the file age the menu was last
    // filled from, which the hook updates. Each item runs Click with itself as the sender.
    void (*UpdateMenu)(TMenuItem &Menu, std::int64_t &Age, const TNotifyEvent &Click) = nullptr;
    // A new layer of Fractal read from the predefined item that the clicked menu item stands for,
    // its construction update still open; nullptr refuses.
    std::unique_ptr<TLayer> (*ReadLayer)(TInteractiveFractal &Fractal, TMenuItem &Item) = nullptr;
    // Opens the editor of the predefined layers.
    void (*Edit)() = nullptr;
};
TPredefinedLayerHooks &PredefinedLayerHooks();

class TFractalToolForm : public TToolForm {
public:
    DECLARE_CLASS_NAME(TFractalToolForm)
    explicit TFractalToolForm(TToolPanel *APanel);
    ~TFractalToolForm() override;

    static constexpr int tpLayers = 0, tpImage = 1, tpHistory = 2, tpComments = 3;

    // The active fractal window's document; nullptr without one.
    TInteractiveFractal *ActiveFractal() const;
    void FractalChanged(TObject *Sender = nullptr);
    void RefreshPage();
    void ApplyOptions(TObject *Sender = nullptr);

    // Layer commands (each does nothing without an active fractal window).
    void DuplicateLayerClick(TObject *Sender);
    void DuplicateAsMaskClick(TObject *Sender);
    void DeleteLayerClick(TObject *Sender);
    void MoveUpClick(TObject *Sender);
    void MoveDownClick(TObject *Sender);
    void VisibleClick(TObject *Sender);
    void EditableClick(TObject *Sender);
    void TransparentClick(TObject *Sender);
    void UseAsMaskClick(TObject *Sender);
    void MaskOnlyClick(TObject *Sender);
    void CopyLayerClick(TObject *Sender);
    void PasteLayerClick(TObject *Sender);
    void RenameClick(TObject *Sender);
    void LayerDefineItemClick(TObject *Sender);
    // The drop of row From on row To (see fractal_tool::MoveLayer); with Ctrl held the layer is
    // copied.
    bool MoveLayer(int From, int To, bool Apply);

    TAdvPageControl *PageControl = nullptr;
    TTabSheet *LayersTab = nullptr, *ImageTab = nullptr, *HistoryTab = nullptr, *CommentsTab = nullptr;

    // Layers tab.
    TAdvPanel *LayerTopPanel = nullptr;
    TAdvComboBox *LayerMergeInput = nullptr;
    TAdvTrackBar *LayerOpacityTrackBar = nullptr;
    TEditListBox *LayerList = nullptr;
    TAdvPanel *LayerButtonPanel = nullptr;
    TAdvSpeedButton *LayerAddButton = nullptr, *LayerRemoveButton = nullptr, *LayerMaskButton = nullptr,
                    *LayerMaskOnlyButton = nullptr;
    TPopupMenu *LayerMenu = nullptr, *LayerAddMenu = nullptr;
    TMenuItem *VisibleItem = nullptr, *EditableItem = nullptr, *TransparentItem = nullptr, *AddItem = nullptr,
              *DeleteItem = nullptr, *RenameItem = nullptr, *MoveUpItem = nullptr, *MoveDownItem = nullptr,
              *CopyItem = nullptr, *PasteItem = nullptr, *UseAsMaskItem = nullptr, *MaskOnlyItem = nullptr;

    // Image tab.
    TAdvComboBox *ImgWidthInput = nullptr, *ImgHeightInput = nullptr, *ImgPixelUnitInput = nullptr,
                 *ImgResolutionInput = nullptr, *ImgResolutionUnitInput = nullptr, *ImgGammaInput = nullptr;
    TAdvCheckBox *ImgAspectCheck = nullptr;
    TAdvLabel *ImgMemoryLabel = nullptr, *ImgMemoryValue = nullptr;

    // History tab.
    TAdvListBox *HistoryList = nullptr;
    TPopupMenu *HistoryMenu = nullptr;
    TMenuItem *HistoryUndoItem = nullptr, *HistoryRedoItem = nullptr, *HistoryClearItem = nullptr;

    // Comments tab.
    TAdvPanel *ComCreditsPanel = nullptr;
    TCreditsList *ComCreditsList = nullptr;
    TAdvSpeedButton *ComResetCreditsButton = nullptr, *ComCopyrightButton = nullptr,
                    *ComResetCommentsButton = nullptr;
    TAdvSplitter *ComSplitter = nullptr;
    TAdvMemo *ComCommentsMemo = nullptr;

    TTimer *PreviewTimer = nullptr;

protected:
    void Resize() override;

private:
    TAdvLabel *MakeLabel(TWinControl *Parent, const char *Caption, int Left, int Top, int Width);
    TAdvComboBox *MakeCombo(TWinControl *Parent, int Left, int Top, int Width, bool List,
                            std::initializer_list<const char *> Rows);
    TAdvSpeedButton *MakeButton(TWinControl *Parent, const char *Caption, const char *Hint, int Left,
                                int Top);
    TMenuItem *MakeItem(TMenuItem &Parent, const char *Caption, const char *ShortCutText, const char *Hint,
                        TNotifyEvent Click);
    void BuildLayersTab();
    void BuildImageTab();
    void BuildHistoryTab();
    void BuildCommentsTab();

    void FillLayersTab();
    void FillImageTab();
    void FillHistoryTab();
    void FillCommentsTab();
    void PageControlChange(TObject *Sender);
    // The window's keys, offered by the main window while it holds the focus anywhere.
    void FormShortCut(WORD Key, TShiftState Shift, bool &Handled);
    void ClipboardChanged(TObject *Sender);
    void PreviewTimerTimer(TObject *Sender);
    // Runs Body inside a change bracket of the document with Caption as the undo caption.
    template <class Body> void InChange(TInteractiveFractal &Fractal, const std::string &Caption, Body body);

    // Layers tab handlers.
    void LayerMergeInputClick(TObject *Sender);
    void LayerOpacityTrackBarChange(TObject *Sender);
    void LayerOpacityTrackBarPaintInterior(TObject *Sender, TCanvas &Canvas, const RECT &Rect);
    void LayerListClick(TObject *Sender);
    void LayerListButtonGet(TObject *Sender, int Index, int Button, int &ImageIndex, bool &Down);
    void LayerListButtonSet(TObject *Sender, int Index, int Button, bool Down);
    void LayerListButtonDraw(TObject *Sender, int Index, int Button, TCanvas &Canvas, const RECT &ItemRect,
                             const RECT &ButtonRect, bool &DefaultDraw);
    void LayerListButtonBeginUpdate(TObject *Sender);
    void LayerListButtonEndUpdate(TObject *Sender);
    void LayerListDrawMargin(TObject *Sender, int Index, const RECT &Rect, TOwnerDrawState State);
    void LayerListDrawSeparator(TObject *Sender, int Index, bool &Separator);
    void LayerListDrawText(TObject *Sender, int Index, const RECT &Rect, TOwnerDrawState State,
                           bool &DefaultDraw);
    void LayerListEditing(TObject *Sender, std::string &Text, bool &Allow);
    void LayerListEdited(TObject *Sender, std::string &Text);
    void LayerListDragOver(TObject *Sender, TObject *Source, int X, int Y, TDragState State, bool &Accept);
    void LayerListDragDrop(TObject *Sender, TObject *Source, int X, int Y);
    void LayerRemoveButtonDragOver(TObject *Sender, TObject *Source, int X, int Y, TDragState State,
                                   bool &Accept);
    void LayerRemoveButtonDragDrop(TObject *Sender, TObject *Source, int X, int Y);
    void LayerMenuPopup(TObject *Sender);
    void LayerAddMenuPopup(TObject *Sender);
    void PredefinedLayerClick(TObject *Sender);
    // Adds the separators and "D&efine..." that follow the fixed items of an Add menu.
    void AddPredefinedLayout(TMenuItem &Menu);
    void UpdatePredefinedItems(TMenuItem &Menu, std::int64_t &Age);
    void SetOpacity(int Value);

    // Image tab handlers.
    void ImgUnitInputChange(TObject *Sender);
    void ImgWidthInputValidate(TObject *Sender, bool &Valid);
    void ImgWidthInputInput(TObject *Sender);
    void ImgHeightInputValidate(TObject *Sender, bool &Valid);
    void ImgHeightInputInput(TObject *Sender);
    void ImgResolutionInputValidate(TObject *Sender, bool &Valid);
    void ImgResolutionInputInput(TObject *Sender);
    void ImgGammaInputValidate(TObject *Sender, bool &Valid);
    void ImgGammaInputInput(TObject *Sender);
    void ImgAspectCheckClick(TObject *Sender);
    fractal_tool::TSizeUnit SizeUnit();
    fractal_tool::TResolutionUnit ResolutionUnit();
    bool SizeInputValid(TAdvComboBox &Input, bool Width);

    // History tab handlers.
    void HistoryListClick(TObject *Sender);
    void HistoryListMouseUp(TObject *Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void HistoryListDrawItem(TWinControl *Control, int Index, RECT Rect, TOwnerDrawState State);
    void HistoryUndoItemClick(TObject *Sender);
    void HistoryRedoItemClick(TObject *Sender);
    void HistoryClearItemClick(TObject *Sender);
    void DrawHistoryThumbnail(TCanvas &Canvas, int Index, const RECT &Row);

    // Comments tab handlers.
    void ComResetCreditsButtonClick(TObject *Sender);
    void ComCopyrightButtonClick(TObject *Sender);
    void ComResetCommentsButtonClick(TObject *Sender);
    void ComCommentsMemoChange(TObject *Sender);
    void ComSplitterCanResize(TObject *Sender, int &NewSize, bool &Accept);
    // The credits panel takes the chosen height as far as the tab leaves the comments their room.
    void FitCredits(TObject *Sender = nullptr);
    void ComMemoPanelResize(TObject *Sender);

    int FThumbWidth = 0, FThumbHeight = 0;
    int FInputDelay = -2;
    int FDesignWidth = 0;
    // The credits height last chosen (kept in the settings); a window too low for it shows the
    // credits lower until it grows again.
    int FCreditsHeight = 0;
    // Whether the opacity bar was last painted with an active fractal.
    bool FOpacityPaintedActive = false;
    // Set while controls are filled from the document: their change events write nothing.
    bool FFilling = false;
    // The layer-list buttons set within one gesture form one change of the document.
    TInteractiveFractal *FButtonFractal = nullptr;
    // The pictures of the layer list's row buttons: visible, editable, transparent.
    std::unique_ptr<TImageList> FLayerButtonImages;
    // The predefined layers' file ages the Add button's menu and the list menu's Add submenu were
    // last filled from.
    std::int64_t FAddMenuAge = 0, FListAddMenuAge = 0;
};
