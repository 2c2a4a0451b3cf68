#include "WorkerThread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

void YieldToShowingThread(TWorkerRank rank) {
    // An idle thread runs only on a processor no other thread wants. A
    // batch thread never takes the processor from a running thread when it
    // wakes, as a reader does each time the disk has served it.
    sched_param param{};
    ::sched_setscheduler(0, rank == wrSpare ? SCHED_IDLE : SCHED_BATCH, &param);
    if (rank == wrSpare) return;
    // Nice steps below the process; each costs a thread about a fifth of
    // its weight against the showing thread. A dozen readers that wake at
    // every answer of the disk would otherwise keep the showing thread
    // from the processor for tens of milliseconds.
    const int lower = rank == wrWalk ? 2 : 4;
    // The main thread's, not the caller's: a thread started by one that
    // has yielded already has its lower priority and would go lower still.
    errno = 0;
    const int process = ::getpriority(PRIO_PROCESS, id_t(::getpid()));
    if (process == -1 && errno != 0) return;
    // On Linux a thread id names the thread alone.
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), process + lower);
}
