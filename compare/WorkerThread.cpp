#include "WorkerThread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

void YieldToShowingThread() {
    // A weight of about a third below the showing thread's: enough for it
    // to win the processor whenever it wants it, not so much that the
    // work ahead starves while the showing thread is busy.
    constexpr int Lower = 2;
    // The main thread's, not the caller's: a thread started by one that
    // has yielded already has its lower priority and would go lower still.
    errno = 0;
    const int process = ::getpriority(PRIO_PROCESS, id_t(::getpid()));
    if (process == -1 && errno != 0) return;
    // On Linux a thread id names the thread alone.
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), process + Lower);
}
