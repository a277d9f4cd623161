// Records the help commands that reach the application (Application->OnHelp) while it lives,
// each with its text (a topic, keyword or macro) or "(none)" without one, and answers them itself
// so that no help viewer starts.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Forms.h"

class THelpCommandRecorder {
public:
    struct TCall {
        WORD Command;
        std::string Text;
    };
    THelpCommandRecorder() : FPrevious(Application->OnHelp) {
        Application->OnHelp = MakeEvent<&THelpCommandRecorder::Help>(this);
    }
    ~THelpCommandRecorder() { Application->OnHelp = FPrevious; }
    THelpCommandRecorder(const THelpCommandRecorder &) = delete;
    THelpCommandRecorder &operator=(const THelpCommandRecorder &) = delete;

    std::vector<TCall> Calls;

private:
    bool Help(WORD Command, intptr_t Data, bool &CallHelp) {
        Calls.push_back({Command, Data ? reinterpret_cast<const char *>(Data) : "(none)"});
        CallHelp = false;
        return true;
    }
    THelpEvent FPrevious;
};
