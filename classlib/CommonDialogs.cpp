#include "CommonDialogs.h"

#include <windows.h>

#include <commdlg.h>

#include <cstring>

namespace {

HWND DialogOwner() {
    // The active window of this thread, so that the dialog is modal to the form that asked.
    return GetActiveWindow();
}

} // namespace

bool ExecuteColorDialog(TColor &Color) {
    // The custom colours live as long as the program, as the dialog's user expects them to.
    static COLORREF custom[16] = {};
    CHOOSECOLORA choose{};
    choose.lStructSize = sizeof(choose);
    choose.hwndOwner = DialogOwner();
    choose.rgbResult = ColorToRGB(Color);
    choose.lpCustColors = custom;
    choose.Flags = CC_RGBINIT | CC_FULLOPEN;
    if (!ChooseColorA(&choose))
        return false;
    Color = static_cast<TColor>(choose.rgbResult & 0xFFFFFF);
    return true;
}

bool ExecuteFontDialog(TFont &Font) {
    LOGFONTA log{};
    log.lfHeight = Font.Height();
    log.lfWeight = (Font.Style() & fsBold) ? FW_BOLD : FW_NORMAL;
    log.lfItalic = (Font.Style() & fsItalic) ? TRUE : FALSE;
    log.lfUnderline = (Font.Style() & fsUnderline) ? TRUE : FALSE;
    log.lfStrikeOut = (Font.Style() & fsStrikeOut) ? TRUE : FALSE;
    log.lfCharSet = DEFAULT_CHARSET;
    std::strncpy(log.lfFaceName, Font.Name().c_str(), LF_FACESIZE - 1);
    CHOOSEFONTA choose{};
    choose.lStructSize = sizeof(choose);
    choose.hwndOwner = DialogOwner();
    choose.lpLogFont = &log;
    choose.rgbColors = ColorToRGB(Font.Color());
    choose.Flags = CF_SCREENFONTS | CF_EFFECTS | CF_FORCEFONTEXIST | CF_INITTOLOGFONTSTRUCT;
    if (!ChooseFontA(&choose))
        return false;
    Font.AssignLogFont(log);
    Font.SetColor(static_cast<TColor>(choose.rgbColors & 0xFFFFFF));
    return true;
}
