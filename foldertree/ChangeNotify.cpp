#include "ChangeNotify.h"

#include <exception>

#include <QElapsedTimer>

namespace {
// Longest stretch spent on queued messages before the event loop gets a turn.
constexpr qint64 SliceMs = 40;
// How long the first message of a burst waits for the rest, so that a
// folder changed a thousand times in a row is read a few times, not a
// thousand. Short enough not to be seen.
constexpr int GatherMs = 50;
}  // namespace

TNotifyWindow::TNotifyWindow(TWndProc wndProc) : WndProc(std::move(wndProc)) {
    DispatchTimer.setSingleShot(true);
    connect(&DispatchTimer, &QTimer::timeout, this, &TNotifyWindow::Dispatch);
    connect(&PollTimer, &QTimer::timeout, this, [this] {
        if (OnPoll) OnPoll();
    });
}

TNotifyWindow::~TNotifyWindow() = default;

void TNotifyWindow::Listen(int fd, std::function<void()> onReadable) {
    StopListening();
    OnReadable = std::move(onReadable);
    Notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(Notifier.get(), &QSocketNotifier::activated, this, [this] {
        if (OnReadable) OnReadable();
    });
}

void TNotifyWindow::StopListening() {
    Notifier.reset();
    OnReadable = nullptr;
}

void TNotifyWindow::StartPolling(int intervalMs, std::function<void()> onPoll) {
    OnPoll = std::move(onPoll);
    PollTimer.start(intervalMs);
}

void TNotifyWindow::StopPolling() {
    PollTimer.stop();
    OnPoll = nullptr;
}

uint64_t TNotifyWindow::PostMessage(TShellNotifyMessage message) {
    message.Seq = NextSeq++;
    Queue.push_back(std::move(message));
    if (!DispatchTimer.isActive()) DispatchTimer.start(GatherMs);
    return Queue.back().Seq;
}

void TNotifyWindow::DiscardMessages() {
    Queue.clear();
    DispatchTimer.stop();
}

void TNotifyWindow::Dispatch() {
    QElapsedTimer slice;
    slice.start();
    while (!Queue.empty()) {
        TShellNotifyMessage message = std::move(Queue.front());
        Queue.pop_front();
        // A change event that cannot be followed is dropped; it must not
        // end the program or put up a box.
        try {
            WndProc(message);
        } catch (const std::exception&) {
        }
        if (slice.elapsed() >= SliceMs) break;
    }
    if (!Queue.empty()) DispatchTimer.start(0);
}
