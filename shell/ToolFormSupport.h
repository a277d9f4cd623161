// What the dock bar's tool windows share: the document of the active fractal window, a guard
// that marks controls being filled from the document, and the options every tool window applies.
#pragma once

#include <string>

#include "AdvCtrls.h"
#include "FracManager.h"
#include "FractalWindowHost.h"
#include "GenSetup.h"

// The active fractal window's document; nullptr without one.
inline TInteractiveFractal *ActiveHostFractal() {
    TFractalManager *manager = FractalManager();
    TFractalWindowHost *host = manager ? manager->ActiveHost() : nullptr;
    return host ? host->HostFractal() : nullptr;
}

// Sets a flag for the life of a scope: change events of controls being filled write nothing.
class TFillGuard {
public:
    explicit TFillGuard(bool &AFlag) : Flag(AFlag), Saved(AFlag) { Flag = true; }
    ~TFillGuard() { Flag = Saved; }
    TFillGuard(const TFillGuard &) = delete;
    TFillGuard &operator=(const TFillGuard &) = delete;

private:
    bool &Flag;
    bool Saved;
};

// Setting a control's text fires its change events: only a different text is set.
inline void SetTextWhenDifferent(TWinControl &Control, const std::string &Text) {
    if (Control.Text() != Text)
        Control.SetText(Text);
}

// The General options a tool window follows: a changed input delay goes to every delayed-input
// control the window owns (InputDelay remembers the last one given), and the window font.
inline void ApplyToolOptions(TCustomForm &Form, int &InputDelay) {
    TConfigManager *config = ConfigManager();
    if (!config)
        return;
    const int delay = GetInputDelayTime(config->General->ToolInputDelay);
    if (delay != InputDelay) {
        InputDelay = delay;
        for (int i = 0; i < Form.ComponentCount(); ++i)
            if (auto *input = dynamic_cast<TDelayedInput *>(Form.Components(i)))
                input->SetDelay(delay);
    }
    const TFontSetting &font = config->General->Font;
    if (!font.Name.empty())
        Form.Font().SetName(font.Name);
    Form.Font().SetSize(font.Size);
    Form.Font().SetStyle(static_cast<TFontStyles>(font.Style));
}

// A tool window's pages fill it; the page control's own border lies just outside the client area.
inline void FitToolPages(TCustomForm &Form, TPageControl *Pages) {
    if (Pages)
        Pages->SetBounds(-1, 0, Form.ClientWidth() + 3, Form.ClientHeight() + 2);
}

// The page a tool window showed last, kept with the window's settings.
inline void LoadToolPage(TConfigManager &Config, const std::string &FormName, TPageControl &Pages) {
    const int page = Config.ReadFormInteger(FormName, "ActivePage", 0);
    if (page >= 0 && page < Pages.PageCount())
        Pages.SetActivePageIndex(page);
}

inline void SaveToolPage(TConfigManager &Config, const std::string &FormName, TPageControl &Pages) {
    Config.WriteFormInteger(FormName, "ActivePage", Pages.ActivePageIndex());
}
