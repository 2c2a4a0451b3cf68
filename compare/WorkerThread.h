#pragma once

// How much of the processors a thread that works ahead of a run may take
// from the thread that shows it.
enum TWorkerRank {
    wrWalk,    // as busy as the showing thread: a little below it
    wrReader,  // one of several readers: well below it
    wrSpare,   // an extra reader for a cold disk: only a processor nobody wants
};

// Lowers the calling thread's scheduling priority below the process's, so
// that drawing and input are served at once even when every processor is
// busy checking files. A thread that mostly waits for the disk keeps its
// speed whatever its rank, as it needs the processor only briefly each
// time it wakes. Nothing is changed when the system refuses.
void YieldToShowingThread(TWorkerRank rank);
