#pragma once

#include <cstdint>
#include <string_view>

#include "Outcome.h"
#include "ResultFacts.h"
#include "RunCounters.h"
#include "Zeilenfarbe.h"

// What a comparison needs from whoever shows it: the window, a terminal
// front end or a test. Lines are UTF-8 display text. All calls come from the
// thread that started the run, in walk order, also while the walk itself
// goes on a thread of its own.
class TRunView {
public:
    // Appends a line to the source list and makes it the selected line.
    // folder is the display text of the folder the line's entry lies in; the
    // line begins with it.
    virtual void AddListing(std::string_view line, std::string_view folder) = 0;
    // Appends the result line of the last listed entry to the result list
    // with its colour (not owned) and makes it the selected line. outcome is
    // what the line says, for a front end that must not read it from the text.
    virtual void AddResult(std::string_view line, const TZeilenfarbe& colour,
                           const TOutcome& outcome) = 0;
    // Called right before AddResult with what its line stands for (valid
    // until AddResult has returned), for a front end that reports it as
    // data; the window has no use for it.
    virtual void DescribeResult(const TResultFacts&) {}
    // Shows a counter's current value in its label.
    virtual void ShowCounter(TCounter which, int32_t value) = 0;
    // Serves pending user input and notifications (the abort button).
    virtual void ProcessMessages() = 0;
    // Whether the run is to stop; asked before every entry of every level.
    virtual bool StopRequested() const = 0;
    // Called, about every millisecond, while a run that walks on a thread
    // of its own waits for that thread's next files: serves input as
    // ProcessMessages does, but is not one of the run's own calls.
    virtual void ServeWhileWaiting() { ProcessMessages(); }

    virtual ~TRunView() = default;
};
