/*
 * Records each call the engine makes on the view in its own list and also as one text in Events,
 * so tests can check both what was shown and in what order, and can stop a run at a chosen
 * ProcessMessages call.
 */
#include "RecordingView.h"

const TZeilenfarbe TestRed = TZeilenfarbe::FromRgb(255, 0, 0);
const TZeilenfarbe TestGreen = TZeilenfarbe::FromRgb(0, 128, 0);

void TRecordingView::AddListing(std::string_view line, std::string_view folder) {
    // The callback runs before anything is recorded, so if it throws, the line is missing from
    // Listings, Folders and Events alike.
    if (OnListing) OnListing(line);
    Listings.emplace_back(line);
    Folders.emplace_back(folder);
    Events.push_back("L " + std::string(line));
}

void TRecordingView::AddResult(std::string_view line, const TZeilenfarbe& colour,
                               const TOutcome& outcome) {
    // Only the colour's address is kept, so tests compare it with &TestRed or &TestGreen, and the
    // colour must outlive the record.
    Results.push_back({std::string(line), &colour, outcome});
    Events.push_back("R " + std::string(line));
}

void TRecordingView::ShowCounter(TCounter which, int32_t value) {
    Shown.push_back({which, value});
    Events.push_back("C " + std::to_string(int(which)) + "=" + std::to_string(value));
}

void TRecordingView::ProcessMessages() {
    ++ProcessCalls;
    Events.push_back("P");
    // ProcessCalls is at least 1 here, so an AbortCall of 0 never matches.
    if (ProcessCalls == AbortCall) Stop = true;
}
