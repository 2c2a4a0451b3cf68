#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

// The one stop of a run. Whoever owns the run's helpers owns it; every
// helper, every wait and every content check of the run is handed it (or
// its token), so that one request ends them all: a wait wakes at once, a
// content check gives up between two blocks, and no thread of the run makes
// a new file-system call after it. Requested by the thread that shows the
// run when its view asks to stop, and when the run ends.
class TRunStop {
public:
    void Request() { Source.request_stop(); }
    bool Requested() const { return Source.stop_requested(); }
    std::stop_token Token() const { return Source.get_token(); }

private:
    std::stop_source Source;
};

// The helper threads of one run that have not ended yet. Shared by the
// helpers and whoever wants to know when they have all ended: a helper
// blocked in the kernel (a mount that stopped answering) is let go when its
// run ends and ends on its own, later.
class TRunHelpers {
public:
    void Started() {
        const std::lock_guard<std::mutex> guard(Lock);
        ++Running;
    }
    void Ended() {
        const std::lock_guard<std::mutex> guard(Lock);
        --Running;
        Changed.notify_all();
    }
    // Waits until none runs, at most limit; whether none runs.
    bool WaitEnded(std::chrono::milliseconds limit) const {
        std::unique_lock<std::mutex> guard(Lock);
        return Changed.wait_for(guard, limit, [this] { return Running == 0; });
    }

private:
    mutable std::mutex Lock;
    mutable std::condition_variable Changed;
    int Running = 0;
};
