#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string_view>

// The one rule for what a run cannot have: a thread, a descriptor or memory
// that a helper cannot get means fewer helpers or none, and the run shows
// what it shows with them. Only where even the thread that shows cannot go
// on does the run end, by a TShortage that names what was missing, never
// with lines or counters that look complete.

// What could not be had.
enum TResource { rsMemory, rsDescriptors, rsStack };

// The text that names it, in the program's language.
std::string_view ShortageText(TResource what);

// The failure of a run that cannot go on for want of what.
class TShortage : public std::runtime_error {
public:
    explicit TShortage(TResource what)
        : std::runtime_error(std::string(ShortageText(what))), What(what) {}
    TResource What;
};

// The stack of every thread the program starts, whatever RLIMIT_STACK says:
// no large object lives on a stack, and a limit of a few KiB would crash
// a thread that follows it, one of 8 MiB reserve that much address space for
// each of a dozen readers.
inline constexpr std::size_t ThreadStack = 256 * 1024;
// The stack of the thread that runs the program's work (and shows a run).
inline constexpr std::size_t WorkStack = 1024 * 1024;

// Bounds what the process reserves, before any thread is started: one
// malloc arena (each extra one reserves 64 MiB of address space; the small
// blocks of every thread come from its own cache all the same), thread
// stacks of ThreadStack, and the soft stack limit raised to its hard limit.
// Nothing is changed where the system refuses.
void BoundReservations();

// Runs work on a thread with a stack of WorkStack and waits for it; when no
// such thread can be had, on the calling thread, if its stack may grow to
// WorkStack. False, without running it, when neither can be.
bool RunWithWorkStack(const std::function<void()>& work);

// Raises the process's soft limit of open descriptors to its hard limit.
// A walk holds two descriptors for every folder on its way down, and helpers
// hold more while they work ahead; the usual soft limit of 1,024 ends a walk
// about 500 folders deep. Nothing here or in the toolkit waits with select,
// which cannot take descriptors past 1,023, so a higher limit is safe.
// Nothing is changed when the system refuses. Called once at the start, on
// the main thread, before any other is started.
void RaiseDescriptorLimit();

// Descriptors the process may still open, at most limit (counted only up to
// it): a run bounds what its helpers hold ahead by them.
std::size_t FreeDescriptors(std::size_t limit);
