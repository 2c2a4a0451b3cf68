#pragma once

// Lowers the calling thread's scheduling priority a little below the
// process's: threads that work ahead of a run yield the processor to the
// thread that shows it, so that drawing and input are served at once even
// when every processor is busy checking files. Nothing is changed when the
// system refuses.
void YieldToShowingThread();
