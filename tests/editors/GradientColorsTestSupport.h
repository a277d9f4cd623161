// A gradient over a colour table of its own, and its nodes as plain values, for the tests of the
// gradient colour dialogs and their rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CompPersistent.h"
#include "FracGradient.h"

struct TGradientUnderTest {
    std::unique_ptr<TGradientTable> Table = std::make_unique<TGradientTable>();
    std::unique_ptr<TGradient> Gradient = std::make_unique<TGradient>(*Table);

    TGradient &operator*() { return *Gradient; }
    TGradient *operator->() { return Gradient.get(); }

    // Replaces the colour part by linear nodes (position, 0x00BBGGRR colour) and the opacity part
    // by one opaque node, as a file would.
    void SetColors(const std::vector<std::pair<int, std::uint32_t>> &Nodes) {
        std::string text = "gradient:\r\n  smooth=no\r\n";
        for (const auto &[position, color] : Nodes)
            text += "  index=" + std::to_string(position) + " color=" + std::to_string(color) + "\r\n";
        text += "opacity:\r\n  smooth=no index=0 opacity=255\r\n";
        TParReader reader(text.data(), text.size());
        Gradient->ReadParameters(reader, 2);
    }
    std::string Text() {
        TParWriter writer;
        Gradient->WriteParameters(writer, 71);
        writer.Finish();
        return writer.GetText();
    }
    std::vector<int> Positions() const {
        std::vector<int> positions;
        const TGradientColorItems &colors = Gradient->ColorItems();
        for (int i = 0; i < colors.GetCount(); ++i)
            positions.push_back(colors.GetNode(i)->Position());
        return positions;
    }
    std::vector<std::uint32_t> Colors() const {
        std::vector<std::uint32_t> colors;
        const TGradientColorItems &items = Gradient->ColorItems();
        for (int i = 0; i < items.GetCount(); ++i)
            colors.push_back(items.GetColorNode(i)->GetColor());
        return colors;
    }
};

inline std::uint32_t Rgb(int Red, int Green, int Blue) {
    return static_cast<std::uint32_t>(Red | (Green << 8) | (Blue << 16));
}
