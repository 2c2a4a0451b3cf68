#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Comparison.h"
#include "Outcome.h"
#include "RunView.h"

// A view that records what the engine shows, in the order it shows it, and
// can ask the run to stop from inside the message processing.
class TRecordingView : public TRunView {
public:
    struct TResult {
        std::string Line;
        const TZeilenfarbe* Colour;
        TOutcome Outcome;
    };
    struct TShown {
        TCounter Which;
        int32_t Value;
    };

    void AddListing(std::string_view line, std::string_view folder) override;
    void AddResult(std::string_view line, const TZeilenfarbe& colour,
                   const TOutcome& outcome) override;
    void ShowCounter(TCounter which, int32_t value) override;
    void ProcessMessages() override;
    bool StopRequested() const override { return Stop; }
    // Not one of the run's calls: counted, not recorded.
    void ServeWhileWaiting() override { ++WaitCalls; }

    // Asks to stop in the given call of ProcessMessages (1 for the first); 0 never.
    void AbortAt(int call) { AbortCall = call; }

    // Called with each listing line before it is recorded.
    std::function<void(std::string_view)> OnListing;

    std::vector<std::string> Listings;
    std::vector<std::string> Folders;  // the folder given with each listing line
    std::vector<TResult> Results;
    std::vector<TShown> Shown;
    // Everything in one sequence: "L <line>", "R <line>", "C <counter>=<value>",
    // "P" for a message processing.
    std::vector<std::string> Events;
    int ProcessCalls = 0;
    int WaitCalls = 0;

private:
    int AbortCall = 0;
    bool Stop = false;
};

// Red and green line colours for the tests.
extern const TZeilenfarbe TestRed;
extern const TZeilenfarbe TestGreen;
