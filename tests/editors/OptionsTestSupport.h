// What the options tests share: the registry set-up of the configuration tests, and registry
// values read straight back (not through the configuration under test).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Registry.h"
#include "tests/foundation/RegistryTestSupport.h"

class OptionsRegistryTest : public RegistryTest {
protected:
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
