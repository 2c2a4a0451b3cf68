#include "FormRunView.h"

#include "Application.h"
#include "EndSignals.h"
#include "ListBox.h"
#include "Texts.h"
#include "UiText.h"

#include <QLabel>

namespace {
constexpr int LabelHeight = 13;

void FitWidth(QLabel& label) { label.resize(label.sizeHint().width(), LabelHeight); }
}  // namespace

TFormRunView::TFormRunView(TListBox& listing, TListBox& results,
                           std::array<QLabel*, CounterCount> labels, const bool& abortRequested)
    : Listing(listing), Results(results), Labels(labels), AbortRequested(abortRequested) {}

void TFormRunView::AddListing(std::string_view line, std::string_view) { Listing.AddLine(line); }

void TFormRunView::AddResult(std::string_view line, const TZeilenfarbe& colour, const TOutcome&) {
    Results.AddLine(line, &colour);
}

void TFormRunView::ShowCounter(TCounter which, int32_t value) {
    Values[which] = value;
    Dirty[which] = true;
    // Files that could not be opened are rare and the user watches for them.
    if (which == ctOpenErrorCount) WriteCounter(which);
}

void TFormRunView::ProcessMessages() {
    // Called after every file. Asking the event loop each time whether
    // anything waits costs more than showing the file, so once it had
    // nothing it is asked again only a fraction of a millisecond later;
    // while it has work (input, timers) it is served after every file.
    if (TEndSignals::Arrived()) {
        // Only a poll of the loop reads the signal's pipe.
        QCoreApplication::processEvents();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (LoopIdle && now - LastAsked < AskIdleLoopEvery) return;
    LastAsked = now;
    TApplication* app = TApplication::Instance();
    LoopIdle = app && !app->ProcessMessages();
}

void TFormRunView::Flush() {
    Listing.Flush();
    Results.Flush();
    for (int i = 0; i < CounterCount; ++i)
        if (Dirty[i]) WriteCounter(TCounter(i));
}

void TFormRunView::ResetCounters() {
    for (int i = 0; i < CounterCount; ++i) {
        Values[i] = 0;
        Dirty[i] = false;
        SetCaption(*Labels[i], Text(Texts::CounterStart));
    }
}

void TFormRunView::TakeFinalCounters(const RunCounters& counters) {
    for (int i = 0; i < CounterCount; ++i) {
        Values[i] = counters.Get(TCounter(i));
        Dirty[i] = true;
    }
}

void TFormRunView::WriteCounter(TCounter which) {
    Dirty[which] = false;
    QLabel& label = *Labels[which];
    const QString text = QString::number(Values[which]);
    if (text == label.text()) return;
    // Digits share one width, so only a new digit count moves the edge.
    const bool widthChanges = text.size() != label.text().size();
    label.setText(text);
    if (widthChanges) FitWidth(label);
}

void TFormRunView::SetCaption(QLabel& label, const QString& text) {
    label.setText(text);
    FitWidth(label);
}
