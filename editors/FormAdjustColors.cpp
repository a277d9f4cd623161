/*
 * Builds and runs the gradient colour-adjustment dialog: nine channels on three pages, each with a
 * track bar, an input and, except for gamma, an up-down. The track bars hold the state. Inputs and
 * arrows move a bar and then call TrackBarChange, which refreshes every input and applies the
 * whole adjustment to the target gradient. The constructor opens an adjust session on the
 * gradient, and Finish closes it once: with 0 and the caption "Adjust colors" when accepted, with
 * 1 otherwise. The destructor cancels a session nothing finished and saves the page, the check
 * boxes and the window placement.
 */
#include "FormAdjustColors.h"

#include <algorithm>
#include <memory>

#include "ColorDialogs.h"
#include "FracGradient.h"
#include "GenSetup.h"
#include "SysUtils.h"

using namespace colordialogs;

namespace {

constexpr const char *FormName = "GradientAdjustForm";

// Where a channel sits (its page and row) and its bar range. Channels is indexed by the ac
// constants, which Adjustment and the gamma checks also use, so its order has to match them.
struct TChannelControl {
    const char *Caption;
    int Page, Row, Min, Max;
};
// Row r gets a top of 6 + 28r, so row 2 sits at 62 unscaled pixels. Gamma alone runs 0..100 as a
// bar position, not as a gamma value.
const TChannelControl Channels[TGradientAdjustForm::ChannelCount] = {
    {"&Red:", 0, 0, -100, 100},      {"&Green:", 0, 1, -100, 100},      {"&Blue:", 0, 2, -100, 100},
    {"&Hue:", 1, 0, -180, 180},      {"&Saturation:", 1, 1, -100, 100}, {"&Luminance:", 1, 2, -100, 100},
    {"&Contrast:", 2, 0, -100, 100}, {"&Brightness:", 2, 1, -100, 100}, {"&Gamma:", 2, 2, 0, 100},
};
const char *const PageCaptions[3] = {"RGB", "HSL", "Contrast / Brightness"};

} // namespace

TGradientAdjustForm *TGradientAdjustForm::CreateForGradient(TComponent *AOwner, TGradient &ATarget) {
    return new TGradientAdjustForm(AOwner, ATarget);
}

TGradientAdjustForm::TGradientAdjustForm(TComponent *AOwner, TGradient &ATarget)
    : TForm(AOwner), FTarget(ATarget) {
    SetName(FormName);
    SetCaption("Adjust");
    SetBorderStyle(bsSizeable);
    SetPosition(poScreenCenter);
    HandleNeeded();
    SetClientSize(ScaledSize(288), ScaledSize(188));
    // Only the width can change.
    Constraints().SetMinWidth(Width());
    Constraints().SetMinHeight(Height());
    Constraints().SetMaxHeight(Height());

    Pages = Place<TPageControl>(this, this, 4, 4, 280, 150);
    Pages->SetAnchors(akLeft | akTop | akRight | akBottom);
    TTabSheet *sheets[3];
    for (int i = 0; i < 3; ++i) {
        sheets[i] = new TTabSheet(this);
        sheets[i]->SetPageControl(Pages);
        sheets[i]->SetCaption(PageCaptions[i]);
    }
    // Page widths are known once the page control exists; controls keep their distance from the
    // right edge through their anchors.
    const int pageWidth = sheets[0]->ClientWidth();
    auto fromRight = [&](int Distance) { return pageWidth - ScaledSize(Distance); };
    for (int c = 0; c < ChannelCount; ++c) {
        const TChannelControl &channel = Channels[c];
        TTabSheet *sheet = sheets[channel.Page];
        const int top = ScaledSize(6 + channel.Row * 28);
        auto *bar = new TAdvTrackBar(this);
        bar->SetParent(sheet);
        // The bar runs from 70 to 70 short of the page's right edge, which ends it 1 pixel before
        // the input at 69 from the right; the arrows follow at 28.
        bar->SetBounds(ScaledSize(70), top, pageWidth - ScaledSize(140), ScaledSize(22));
        bar->SetAnchors(akLeft | akTop | akRight);
        bar->SetMin(channel.Min);
        bar->SetMax(channel.Max);
        // Every bar starts neutral: 0, or the neutral position for gamma.
        bar->SetPosition(c == acGamma ? NeutralGammaPosition : 0);
        bar->OnChange = MakeNotifyEvent<&TGradientAdjustForm::TrackBarChange>(this);
        TrackBars[c] = bar;
        auto *input = new TAdvEdit(this);
        input->SetParent(sheet);
        input->SetBounds(fromRight(69), top, ScaledSize(40), ScaledSize(21));
        input->SetAnchors(akRight | akTop);
        input->SetDelay(0);
        input->OnInput = MakeNotifyEvent<&TGradientAdjustForm::InputInput>(this);
        input->OnValidate = MakeEvent<&TGradientAdjustForm::InputValidate>(this);
        Inputs[c] = input;
        Arrows[c] = nullptr;
        // Gamma has no up-down, because its input shows a decimal gamma rather than the bar
        // position.
        if (c != acGamma) {
            auto *arrows = new TUpDown(this);
            arrows->SetParent(sheet);
            arrows->SetBounds(fromRight(28), top, ScaledSize(15), ScaledSize(21));
            arrows->SetAnchors(akRight | akTop);
            arrows->SetMin(channel.Min);
            arrows->SetMax(channel.Max);
            arrows->OnClick = MakeEvent<&TGradientAdjustForm::ArrowsClick>(this);
            Arrows[c] = arrows;
        }
        // The label sits 3 pixels below the row top, and its accelerator focuses the input.
        PlaceLabel(this, sheet, channel.Caption, 6, 9 + channel.Row * 28, input);
    }
    for (int i = 0; i < 3; ++i) {
        auto *reset = new TButton(this);
        reset->SetParent(sheets[i]);
        reset->SetBounds(fromRight(89), ScaledSize(92), ScaledSize(75), ScaledSize(23));
        reset->SetAnchors(akRight | akTop);
        reset->SetCaption("R&eset");
        reset->OnClick = MakeNotifyEvent<&TGradientAdjustForm::ResetClick>(this);
        ResetButtons[i] = reset;
    }
    // Preserve luminosity only affects the RGB page, so it lives there.
    PreserveLumCheck = Place<TCheckBox>(this, sheets[0], 6, 96, 150, 17);
    PreserveLumCheck->SetCaption("&Preserve luminosity");
    SelectionOnlyCheck = Place<TCheckBox>(this, this, 8, 162, 110, 17);
    SelectionOnlyCheck->SetCaption("Selection &Only");
    SelectionOnlyCheck->SetAnchors(akLeft | akBottom);
    PlaceDialogButtons(*this, 158, OKButton, CancelButton);

    bool preserve = true, selectionOnly = false;
    int page = 0;
    // Without a config manager the defaults stand: the first page, preserve on, selection-only
    // off.
    if (TConfigManager *config = ConfigManager()) {
        // Restored placement switches to poDesigned, so the screen-centre position does not
        // override it.
        if (config->LoadWindowPlacement(Handle(), FormName, true))
            SetPosition(poDesigned);
        // The clamp keeps a stored page out of range from picking a missing sheet: 5 becomes 2.
        page = std::clamp(config->ReadFormInteger(FormName, "ActivePage", 0), 0, 2);
        preserve = config->ReadFormBool(FormName, "PreserveLum", true);
        selectionOnly = config->ReadFormBool(FormName, "SelectionOnly", false);
    }
    Pages->SetActivePageIndex(page);
    PreserveLumCheck->SetChecked(preserve);
    SelectionOnlyCheck->SetChecked(selectionOnly);
    // The handlers are attached only after the stored states are set, so setting those states does
    // not reach CheckClick.
    PreserveLumCheck->OnClick = MakeNotifyEvent<&TGradientAdjustForm::CheckClick>(this);
    SelectionOnlyCheck->OnClick = MakeNotifyEvent<&TGradientAdjustForm::CheckClick>(this);
    // The session has to be open before the first TrackBarChange, because ApplyAdjustment does
    // nothing otherwise.
    FTarget.BeginAdjust();
    // From here bar and check events are handled; while FLoading is set they return at once.
    FLoading = false;
    TrackBarChange(nullptr); // shows the start values in the inputs
}

TGradientAdjustForm::~TGradientAdjustForm() {
    // A dialog destroyed without Finish, for example when RunColorDialog throws, cancels its
    // session.
    if (!FFinished)
        Finish(false);
    if (TConfigManager *config = ConfigManager()) {
        config->WriteFormBool(FormName, "PreserveLum", PreserveLumCheck->Checked());
        config->WriteFormBool(FormName, "SelectionOnly", SelectionOnlyCheck->Checked());
        config->WriteFormInteger(FormName, "ActivePage", Pages->ActivePageIndex());
        // The placement is saved only when a window handle exists.
        if (HandleAllocated())
            config->SaveWindowPlacement(Handle(), FormName, true);
    }
}

TColorAdjustment TGradientAdjustForm::Adjustment() const {
    TColorAdjustment a;
    a.Red = TrackBars[acRed]->Position();
    a.Green = TrackBars[acGreen]->Position();
    a.Blue = TrackBars[acBlue]->Position();
    a.PreserveLuminosity = PreserveLumCheck->Checked();
    a.Hue = TrackBars[acHue]->Position();
    a.Saturation = TrackBars[acSaturation]->Position();
    a.Luminance = TrackBars[acLuminance]->Position();
    a.Contrast = TrackBars[acContrast]->Position();
    a.Brightness = TrackBars[acBrightness]->Position();
    a.GammaPosition = TrackBars[acGamma]->Position();
    return a;
}

void TGradientAdjustForm::ApplyAdjustment() {
    // Nothing is applied after Finish or while the gradient is not in an adjust session.
    if (!FFinished && FTarget.IsAdjusting())
        ApplyColorAdjustment(FTarget, Adjustment(), SelectionOnlyCheck->Checked());
}

void TGradientAdjustForm::Finish(bool Accepted) {
    if (FFinished)
        return;
    // The final values are applied before FFinished is set, since ApplyAdjustment refuses to run
    // once it is set.
    if (Accepted) {
        ApplyAdjustment();
        FFinished = true;
        FTarget.EndAdjust(0, "Adjust colors");
    } else {
        // FFinished is set first here, so nothing more is applied to the gradient that is being
        // restored.
        FFinished = true;
        FTarget.EndAdjust(1, std::string());
    }
}

// Gives -1 for a sender that belongs to no channel. Because gamma's Arrows entry is null, a null
// sender matches gamma.
int TGradientAdjustForm::ChannelOf(TObject *Control) const {
    for (int c = 0; c < ChannelCount; ++c)
        if (Control == TrackBars[c] || Control == Inputs[c] || Control == Arrows[c])
            return c;
    return -1;
}

void TGradientAdjustForm::TrackBarChange(TObject *) {
    if (FLoading)
        return;
    for (int c = 0; c < ChannelCount; ++c) {
        const int position = TrackBars[c]->Position();
        if (c == acGamma) {
            // Gamma shows the value behind the position with two decimals, not the position
            // itself.
            const std::string text = Format("%.2f", static_cast<double>(GammaOfPosition(position)));
            // A typed gamma that rounds to this position keeps its own text.
            int typed = 0;
            if (!ReadInput(c, typed) || typed != position)
                Inputs[c]->SetText(text);
        } else
            ShowInteger(*Inputs[c], Arrows[c], position);
    }
    ApplyAdjustment();
}

bool TGradientAdjustForm::ReadInput(int Channel, int &Position) const {
    const std::string text = Trim(Inputs[Channel]->Text());
    if (Channel == acGamma) {
        long double gamma = 0;
        // The negated test also rejects NaN, because every comparison with NaN is false.
        if (!TryStrToFloat(text, gamma) || !(gamma > 0))
            return false;
        Position = PositionOfGamma(gamma);
        return true;
    }
    return ReadIntegerIn(text, Channels[Channel].Min, Channels[Channel].Max, Position);
}

void TGradientAdjustForm::InputValidate(TObject *Sender, bool &Valid) {
    const int channel = ChannelOf(Sender);
    int position = 0;
    // An unknown sender or unreadable text marks the input invalid.
    Valid = channel >= 0 && ReadInput(channel, position);
}

void TGradientAdjustForm::InputInput(TObject *Sender) {
    const int channel = ChannelOf(Sender);
    int position = 0;
    if (channel < 0 || !ReadInput(channel, position))
        return;
    // Every input is then refreshed and the adjustment applied. A typed gamma such as "1.5" keeps
    // its text, because it reads back to the new position.
    TrackBars[channel]->SetPosition(position);
    TrackBarChange(Sender);
}

void TGradientAdjustForm::ArrowsClick(TObject *Sender, TUDBtnType) {
    const int channel = ChannelOf(Sender);
    if (channel < 0)
        return;
    // The up-down's own position becomes the bar's, and the bar stays the single source of the
    // value.
    TrackBars[channel]->SetPosition(Arrows[channel]->Position());
    TrackBarChange(Sender);
}

void TGradientAdjustForm::ResetClick(TObject *Sender) {
    // Only channels on the clicked button's page are reset: Reset on page 2 returns contrast and
    // brightness to 0 and gamma to its neutral position.
    for (int page = 0; page < 3; ++page) {
        if (Sender != ResetButtons[page])
            continue;
        for (int c = 0; c < ChannelCount; ++c)
            if (Channels[c].Page == page)
                TrackBars[c]->SetPosition(c == acGamma ? NeutralGammaPosition : 0);
    }
    TrackBarChange(Sender);
}

void TGradientAdjustForm::CheckClick(TObject *) {
    // A check box changes only how the current values are applied, so no input needs refreshing.
    if (!FLoading)
        ApplyAdjustment();
}

bool AdjustGradientDialog(TComponent *AOwner, TGradient &Gradient) {
    std::unique_ptr<TGradientAdjustForm> form(TGradientAdjustForm::CreateForGradient(AOwner, Gradient));
    const bool accepted = RunColorDialog(*form) == mrOk;
    // Finish runs with the result before the form is destroyed, so the destructor does not cancel
    // an accepted adjustment.
    form->Finish(accepted);
    return accepted;
}
