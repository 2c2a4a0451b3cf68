/*
 * Carries SIGTERM and SIGHUP from a signal handler to the Qt event loop through a nonblocking
 * pipe: the handler sets an atomic flag and writes one byte, a socket notifier on the read end
 * calls Drain, and Drain empties the pipe and runs the handler given to OnSignal, or marks it
 * pending until one is given. The pipe and flag are shared by the whole file, so the constructor
 * refuses a second object.
 */
#include "EndSignals.h"

#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace {

int Pipe[2] = {-1, -1};
// Set by the handler, cleared before the pipe is read.
std::atomic<bool> SignalArrived{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

extern "C" void OnEndSignal(int) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    SignalArrived.store(true, std::memory_order_relaxed);
    const char byte = 1;
    // A full pipe already holds a signal that is still to be handled.
    [[maybe_unused]] const ssize_t written = ::write(Pipe[1], &byte, 1);
    errno = saved;
}

constexpr int Signals[] = {SIGTERM, SIGHUP};

}  // namespace

TEndSignals::TEndSignals() {
    if (Pipe[0] >= 0) throw std::logic_error("TEndSignals exists already");
    if (::pipe2(Pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe for the end signals");
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action once the handler has run, which is what makes the
    // second signal end the process.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signo : Signals) ::sigaction(signo, &action, nullptr);
    Notifier = std::make_unique<QSocketNotifier>(Pipe[0], QSocketNotifier::Read);
    connect(Notifier.get(), &QSocketNotifier::activated, this, &TEndSignals::Drain);
}

TEndSignals::~TEndSignals() {
    for (const int signo : Signals) std::signal(signo, SIG_DFL);
    // The notifier is destroyed before the descriptor it watches is closed.
    Notifier.reset();
    ::close(Pipe[0]);
    ::close(Pipe[1]);
    Pipe[0] = Pipe[1] = -1;
}

void TEndSignals::OnSignal(std::function<void()> handler) {
    Handler = std::move(handler);
    if (Pending) {
        Pending = false;
        // Deferred to the event loop, so the handler never runs inside the call that sets it.
        QTimer::singleShot(0, this, [this] {
            if (Handler) Handler();
        });
    }
}

bool TEndSignals::Arrived() { return SignalArrived.load(std::memory_order_relaxed); }

void TEndSignals::Drain() {
    // The loop below stops once the nonblocking pipe is empty, so several signals that arrived
    // together lead to a single handler call.
    SignalArrived.store(false, std::memory_order_relaxed);
    char bytes[16];
    while (::read(Pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (Handler)
        Handler();
    else
        Pending = true;
}
