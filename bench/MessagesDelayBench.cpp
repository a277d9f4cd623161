// How long output printed on a calculation thread takes to reach the compiler messages window:
// a thread of its own adds one print line the way a running formula's print does, and the
// interface thread pumps messages until the row is listed; the delay runs from the print to the
// row. The first line after a quiet spell is listed at once; lines that follow within 250 ms of a
// refresh wait for the window's timer until 250 ms have passed since that refresh began, so the
// delay stays at or below about 250 ms plus one refresh, never growing with the amount printed.
// A second run prints without pause for a while and reports the gaps between refreshes of the
// list (each refresh there writes about a hundred rows).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AdvBars.h"
#include "ComCtrls.h"
#include "CompMessages.h"
#include "FormMessages.h"
#include "Forms.h"
#include "bench/BenchEmulation.h"

namespace {

double ClockSeconds() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void Pump() {
    Application->ProcessMessages();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
}

void PrintStats(const char *Name, std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    std::printf("%-34s n=%3zu  min %7.1f ms  median %7.1f ms  max %7.1f ms   reference (timer) 250.0 ms\n",
                Name, Values.size(), Values.front() * 1e3, Values[Values.size() / 2] * 1e3,
                Values.back() * 1e3);
}

} // namespace

int main() {
    InitializeForms();
    InitializeCompMessages();
    TObject formula; // the manager only compares formula objects
    ErrorManager()->SetFormula(&formula);
    auto host = std::make_unique<TForm>(nullptr);
    host->SetBounds(0, 0, 400, 300);
    auto *bar = new TAdvDockBar(host.get());
    bar->SetParent(host.get());
    bar->SetAlign(alClient);
    TToolPanel *panel = bar->AddTool(
        {[](TToolPanel *Panel) -> TToolForm * { return new TMessagesToolForm(Panel); },
         [](const TToolForm *Form) { return dynamic_cast<const TMessagesToolForm *>(Form) != nullptr; }});
    host->Show();
    auto *tool = dynamic_cast<TMessagesToolForm *>(panel->ToolForm());
    auto print = [&](int Line) {
        ErrorManager()->AddOutput(&formula, {Line, 0}, okPrint, "line " + std::to_string(Line), "Bench",
                                  "bench.ofm");
    };
    PrintEmulationNotice();
    std::printf("Compiler messages window: delay from a print on another thread to its row\n");

    // Single lines: the delay of one refresh. Back to back, a line comes within the timer's
    // interval of the last refresh and waits for the timer; after a quiet spell longer than the
    // interval it shows at once.
    auto oneLine = [&](int Round, double Quiet) {
        ErrorManager()->ClearOutput();
        const double quietEnd = ClockSeconds() + Quiet;
        do
            Pump();
        while (ClockSeconds() < quietEnd);
        const int before = tool->List->ItemCount();
        // Timed from the print itself: starting the thread is no part of the delay.
        double start = 0;
        std::thread([&] {
            start = ClockSeconds();
            print(Round);
        }).join();
        while (tool->List->ItemCount() == before && ClockSeconds() - start < 30)
            Pump();
        return ClockSeconds() - start;
    };
    std::vector<double> delays, quietDelays;
    for (int round = 0; round < 20; ++round)
        delays.push_back(oneLine(round, 0));
    PrintStats("one line, back to back", delays);
    for (int round = 0; round < 20; ++round)
        quietDelays.push_back(oneLine(round, 0.3));
    PrintStats("one line after 300 ms quiet", quietDelays);

    // A steady stream for two seconds (the list keeps at most RunTimeMessageCount lines, so it is
    // cleared whenever it is nearly full): the gaps between refreshes of the list.
    std::atomic<bool> stop{false};
    std::atomic<int> printed{0};
    std::thread printer([&] {
        while (!stop) {
            print(printed++);
            Sleep(0);
        }
    });
    std::vector<double> gaps;
    double last = ClockSeconds();
    const double end = last + 2.0;
    int shown = tool->List->ItemCount();
    while (ClockSeconds() < end) {
        Pump();
        if (tool->List->ItemCount() != shown) {
            shown = tool->List->ItemCount();
            const double now = ClockSeconds();
            gaps.push_back(now - last);
            last = now;
            if (shown > 80) {
                ErrorManager()->ClearOutput();
                shown = tool->List->ItemCount();
            }
        }
    }
    stop = true;
    printer.join();
    if (gaps.empty())
        std::printf("steady stream: the list never refreshed in 2 s (%d lines printed)\n", printed.load());
    else
        PrintStats("steady stream, gap between refreshes", gaps);
    std::printf("lines printed during the stream: %d\n", printed.load());
    host.reset();
    ErrorManager()->ClearFormula();
    FinalizeCompMessages();
    FinalizeForms();
    return 0;
}
