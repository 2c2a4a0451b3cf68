#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

// Turns SIGTERM and SIGHUP (a logout, a kill) into a call on the window's
// thread: the handler only writes a byte into a pipe, which a socket
// notifier reads, so the call comes from the event loop, also from inside a
// run's message processing. A signal that comes before the call is set up is
// kept in the pipe and handled then. A second signal ends the program at
// once, for a program that hangs. One object at a time; its end gives the
// signals their default action back.
class TEndSignals : public QObject {
public:
    TEndSignals();
    ~TEndSignals() override;
    TEndSignals(const TEndSignals&) = delete;
    TEndSignals& operator=(const TEndSignals&) = delete;

    // What to do when a signal has come; a signal that came before is
    // handled at the next turn of the event loop.
    void OnSignal(std::function<void()> handler);

    // Whether a signal has come that the event loop has not yet read. A
    // run that asks its event loop only now and then for what waits asks
    // this after every file, so that the signal is not left for the next
    // screen frame (only a poll of the loop sees the pipe).
    static bool Arrived();

private:
    void Drain();

    std::unique_ptr<QSocketNotifier> Notifier;
    std::function<void()> Handler;
    bool Pending = false;
};
