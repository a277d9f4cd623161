// Files of the editor's end-to-end tests: formula and parameter files written to the temporary
// folder byte for byte (CR LF as given) and read back the same way.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace e2e_files {

inline std::string TempPath(const std::string &Name) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + Name;
}

inline bool WriteText(const std::string &File, const std::string &Text) {
    FILE *out = std::fopen(File.c_str(), "wb");
    if (!out)
        return false;
    std::fwrite(Text.data(), 1, Text.size(), out);
    return std::fclose(out) == 0;
}

inline std::string ReadText(const std::string &File) {
    std::string text;
    if (FILE *in = std::fopen(File.c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            text.append(buffer, n);
        std::fclose(in);
    }
    return text;
}

// The default fractal of the editor tests: a small parameter set "Small" whose one layer uses the
// entry of the formula file.
inline bool WriteSmallParameterFile(const std::string &File, const std::string &FormulaFile,
                                    const std::string &Entry) {
    return WriteText(File, "Small {\r\nfractal:\r\n  title=\"Small\"\r\n  width=120\r\n  height=90\r\n"
                           "  layers=1\r\nlayer:\r\n  caption=\"Background\"\r\n  opacity=100\r\n"
                           "mapping:\r\n  center=-0.5/0\r\n  magn=1\r\nformula:\r\n  filename=\"" +
                               FormulaFile + "\"\r\n  entry=\"" + Entry + "\"\r\n  maxiter=40\r\n}\r\n");
}

} // namespace e2e_files
