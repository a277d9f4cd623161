// What the options tests share: the program information and the registry key the configuration
// needs, the key emptied around every test, and registry values read straight back (not through
// the configuration under test).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "GenProgram.h"
#include "GenRegistry.h"
#include "Registry.h"

class OptionsRegistryTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (ProgramInformation())
            return;
        InitializeGenProgram();
        InitializeGenRegistry();
        OwnsRegistry = true;
    }
    static void TearDownTestSuite() {
        if (!OwnsRegistry)
            return;
        FinalizeGenRegistry();
        FinalizeGenProgram();
        OwnsRegistry = false;
    }
    static inline bool OwnsRegistry = false;

    static void ClearBaseKey() {
        TRegistry registry;
        registry.DeleteKey(RegistryBaseKey());
    }
    static bool StoredValueExists(const std::string &Section, const std::string &Name) {
        TRegistry registry;
        return registry.OpenKeyReadOnly(RegistryBaseKey() + Section) && registry.ValueExists(Name);
    }
    static std::optional<int> StoredInteger(const std::string &Section, const std::string &Name) {
        if (!StoredValueExists(Section, Name))
            return std::nullopt;
        TRegistry registry;
        registry.OpenKeyReadOnly(RegistryBaseKey() + Section);
        return registry.ReadInteger(Name);
    }
    static std::optional<std::string> StoredString(const std::string &Section, const std::string &Name) {
        if (!StoredValueExists(Section, Name))
            return std::nullopt;
        TRegistry registry;
        registry.OpenKeyReadOnly(RegistryBaseKey() + Section);
        return registry.ReadString(Name);
    }
};
