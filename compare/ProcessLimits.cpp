/*
 * Names each kind of shortage in the program's language and sets process-wide reservations before
 * any thread starts: one malloc arena, a default thread stack of ThreadStack and the soft stack
 * limit raised. It also runs the program's work on a thread with a WorkStack-sized stack and
 * raises the soft descriptor limit. FreeDescriptors counts open descriptors through /proc/self/fd
 * so that a run can bound how much its helpers hold ahead.
 */
#include "ProcessLimits.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>

std::string_view ShortageText(TResource what) {
    switch (what) {
        case rsMemory:
            return "Nicht genug Arbeitsspeicher für den Vergleich";
        case rsDescriptors:
            return "Zu wenige Dateideskriptoren für den Vergleich (Grenze RLIMIT_NOFILE)";
        case rsStack:
            return "Zu wenig Stapelspeicher (Grenze RLIMIT_STACK), und kein Thread mit eigenem "
                   "Stapel zu haben";
    }
    // A value outside the three enumerators gives an empty text.
    return {};
}

void BoundReservations() {
    ::mallopt(M_ARENA_MAX, 1);
    // ThreadSanitizer's runtime refuses threads of so small a default stack
    // (EINVAL); built with it, the threads keep the system's default.
#ifndef __SANITIZE_THREAD__
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) == 0) {
        // The default is changed only once the size is accepted, so threads created later without
        // attributes get ThreadStack.
        if (::pthread_attr_setstacksize(&attr, ThreadStack) == 0)
            ::pthread_setattr_default_np(&attr);
        ::pthread_attr_destroy(&attr);
    }
#endif
    rlimit limit{};
    // An unlimited soft limit and one already at the hard limit are left alone. For example, a
    // soft 8 MiB limit under an unlimited hard one becomes unlimited.
    if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_STACK, &limit);
    }
}

namespace {

void* RunWork(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

}  // namespace

bool RunWithWorkStack(const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_t thread;
    bool started = false;
    if (::pthread_attr_init(&attr) == 0) {
        // The thread gets the address of work, which stays valid because the join below waits
        // before returning.
        started = ::pthread_attr_setstacksize(&attr, WorkStack) == 0 &&
                  ::pthread_create(&thread, &attr, RunWork,
                                   const_cast<std::function<void()>*>(&work)) == 0;
        ::pthread_attr_destroy(&attr);
    }
    if (started) {
        ::pthread_join(thread, nullptr);
        return true;
    }
    rlimit limit{};
    // The calling-thread fallback requires a stack limit that is unlimited or at least WorkStack.
    // If the limit cannot be read, the work does not run.
    if (::getrlimit(RLIMIT_STACK, &limit) != 0 ||
        (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < WorkStack))
        return false;
    work();
    return true;
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t FreeDescriptors(std::size_t most) {
    rlimit limit{};
    // A limit far above most answers most without listing /proc. For example, most 64 under a
    // limit of 1,048,576 gives 64.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
    const std::size_t all = std::size_t(limit.rlim_cur);
    if (all > most + 4096) return most;
    // The descriptors open, the listing's own among them.
    DIR* dir = ::opendir("/proc/self/fd");
    // If the listing fails, the result is 0, so helpers hold nothing ahead.
    if (!dir) return 0;
    std::size_t open = 0;
    while (const dirent* d = ::readdir(dir))
        if (d->d_name[0] != '.') ++open;
    ::closedir(dir);
    // For example, a limit of 1024 with 1000 open and most 64 gives 24.
    return std::min(most, all > open ? all - open : 0);
}
