#pragma once

#include <cstdint>
#include <string_view>

#include "RunCounters.h"
#include "Zeilenfarbe.h"

// What a comparison needs from whoever shows it: the window, a terminal
// front end or a test. Lines are UTF-8 display text.
class TRunView {
public:
    // Appends a line to the source list and makes it the selected line.
    virtual void AddListing(std::string_view line) = 0;
    // Appends a line to the result list with its colour (not owned) and
    // makes it the selected line.
    virtual void AddResult(std::string_view line, const TZeilenfarbe& colour) = 0;
    // Shows a counter's current value in its label.
    virtual void ShowCounter(TCounter which, int32_t value) = 0;
    // Serves pending user input and notifications (the abort button).
    virtual void ProcessMessages() = 0;
    // The current state of the subfolder option ("Suche in Subdirectorys").
    virtual bool SubfoldersChecked() const = 0;

    virtual ~TRunView() = default;
};
