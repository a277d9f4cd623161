// The configured interface font set for a window test and put back after it.
#pragma once

#include "GenProgram.h"
#include "GenRegistry.h"
#include "GenSetup.h"

// Sets the General option Font to Font for its lifetime; the configuration modules are started
// for it when no one else has started them, and stopped with it.
class TConfiguredInterfaceFont {
public:
    explicit TConfiguredInterfaceFont(const TFontSetting &Font) : FStarted(ConfigManager() == nullptr) {
        if (FStarted) {
            InitializeGenProgram();
            InitializeGenRegistry();
            InitializeGenSetup();
        }
        FSaved = ConfigManager()->General->Font;
        ConfigManager()->General->Font = Font;
    }
    ~TConfiguredInterfaceFont() {
        ConfigManager()->General->Font = FSaved;
        if (FStarted) {
            FinalizeGenSetup();
            FinalizeGenRegistry();
            FinalizeGenProgram();
        }
    }
    TConfiguredInterfaceFont(const TConfiguredInterfaceFont &) = delete;
    TConfiguredInterfaceFont &operator=(const TConfiguredInterfaceFont &) = delete;

private:
    bool FStarted;
    TFontSetting FSaved;
};
