/*
 * Keeps the dock bar's eight tool windows in one fixed table and applies the General
 * configuration's interface font to a given font. Each table entry gives a tool's form class,
 * caption, menu caption, shortcut text and hint name, and callers fetch entries by their dock
 * index.
 */
#include "ShellToolForms.h"

#include <array>

#include "ColorCycling.h"
#include "FormMessages.h"
#include "FormModeTool.h"
#include "FormNetworkTool.h"
#include "GenSetup.h"

// Callers must pass an index from 0 to ShellToolCount - 1, which is 0 to 7.
const TShellTool &ShellTool(int Index) {
    // The static table is built once, on the first call, and every later call returns references
    // into that same storage.
    static const std::array<TShellTool, ShellToolCount> tools = {{
        {ToolFormClass<TLayerToolForm>(), "Layer Properties", "&Layer Properties", "Shift+F2",
         "Layer Properties"},
        {ToolFormClass<TFractalToolForm>(), "Fractal Properties", "&Fractal Properties", "Shift+F3",
         "Fractal Properties"},
        {ToolFormClass<TModeToolForm>(), "Fractal Mode", "Fractal &Mode", "Shift+F4", "Fractal Mode"},
        {ToolFormClass<TStatisticsToolForm>(), "Statistics", "&Statistics", "Shift+F5", "Statistics"},
        {ToolFormClass<TCyclingToolForm>(), "Color Cycling", "C&olor Cycling", "Shift+F6", "Color Cycling"},
        {ToolFormClass<TNetworkToolForm>(), "Network", "&Network", "Shift+F7", "Network"},
        {ToolFormClass<TRenderToolForm>(), "Render to Disk", "&Render to Disk", "Shift+F8", "Render to Disk"},
        {ToolFormClass<TMessagesToolForm>(), "Compiler Messages", "&Compiler Messages", "Shift+F9",
         "Messages"},
    }};
    // at() checks the index, so an index outside 0..7 throws std::out_of_range and never reads
    // past the table.
    return tools.at(Index);
}

// Changes nothing when there is no configuration manager or no General section.
void ApplyInterfaceFont(TFont &Font) {
    TConfigManager *config = ConfigManager();
    if (!config || !config->General)
        return;
    const TFontSetting &font = config->General->Font;
    // An empty stored name keeps the font's current name, but the size and style below are still
    // applied.
    if (!font.Name.empty())
        Font.SetName(font.Name);
    Font.SetSize(font.Size);
    Font.SetStyle(static_cast<TFontStyles>(font.Style));
}
