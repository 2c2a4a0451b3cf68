#pragma once

// Raises the process's soft limit of open descriptors to its hard limit.
// A walk holds two descriptors for every folder on its way down, and helpers
// hold more while they work ahead; the usual soft limit of 1,024 ends a walk
// about 500 folders deep. Nothing here or in the toolkit waits with select,
// which cannot take descriptors past 1,023, so a higher limit is safe.
// Nothing is changed when the system refuses. Called once at the start, on
// the main thread, before any other is started.
void RaiseDescriptorLimit();
