// The export-options dialog: JPEG quality, transparency and layers, for the formats that offer
// them. The fractal window's image export and the render dialog use it.
#pragma once

#include <cstdint>
#include <string>

#include "Forms.h"
#include "StdCtrls.h"
#include "TrackBars.h"

// The export options a format offers (ExportOption* bits) and what the user chose.
struct TExportChoice {
    int Quality = 100;
    bool Transparency = false;
    bool Layers = false;
};

class TExportForm : public TForm {
public:
    DECLARE_CLASS_NAME(TExportForm)
    // Loads the stored values; every option is offered until SetOptions says otherwise.
    explicit TExportForm(TComponent *AOwner);
    // Writes the values back (those of options the format did not offer stay as stored).
    ~TExportForm() override;

    // ExportOption* bits of what the format offers.
    void SetOptions(std::uint8_t Options);
    std::uint8_t Options() const { return FOptions; }
    void SetChoice(const TExportChoice &Choice);
    // What the export takes: 100 without quality, no transparency or layers where not offered,
    // and transparency whenever layers are exported individually.
    TExportChoice Choice();
    void UpdateControls();

    TLabel *QualityLabel;
    TTrackBarControl *QualityBar;
    TLabel *QualityValue;
    TCheckBox *TransparencyCheck;
    TCheckBox *LayersCheck;
    TButton *OKButton;
    TButton *CancelButton;

private:
    void ControlChange(TObject *Sender);

    std::uint8_t FOptions = 7;
    TExportChoice FStored;
    bool FUpdating = false;
};

// The dialog for a format's options, modally. With UseChoice the dialog starts from Choice,
// else from the stored values. True on OK, with Choice set.
bool ExecuteExportOptions(std::uint8_t Options, TExportChoice &Choice, bool UseChoice);
