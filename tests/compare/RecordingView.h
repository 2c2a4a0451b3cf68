#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Comparison.h"
#include "RunView.h"

// A view that records what the engine shows, in the order it shows it, and
// can raise the abort flag from inside the message processing.
class TRecordingView : public TRunView {
public:
    struct TResult {
        std::string Line;
        const TZeilenfarbe* Colour;
    };
    struct TShown {
        TCounter Which;
        int32_t Value;
    };

    void AddListing(std::string_view line) override;
    void AddResult(std::string_view line, const TZeilenfarbe& colour) override;
    void ShowCounter(TCounter which, int32_t value) override;
    void ProcessMessages() override;
    bool SubfoldersChecked() const override { return Subfolders; }

    // Sets Engine->AbortRequested in the given call of ProcessMessages
    // (1 for the first); 0 never.
    void AbortAt(TComparison& engine, int call);

    bool Subfolders = true;
    // Called with each listing line before it is recorded.
    std::function<void(std::string_view)> OnListing;

    std::vector<std::string> Listings;
    std::vector<TResult> Results;
    std::vector<TShown> Shown;
    // Everything in one sequence: "L <line>", "R <line>", "C <counter>=<value>",
    // "P" for a message processing.
    std::vector<std::string> Events;
    int ProcessCalls = 0;

private:
    TComparison* Engine = nullptr;
    int AbortCall = 0;
};

// Red and green line colours for the tests.
extern const TZeilenfarbe TestRed;
extern const TZeilenfarbe TestGreen;
