#pragma once

#include <string>

// Holds a write lock of the kind a run takes on its log (an open file
// description lock on the whole file) for the life of the object, as another
// run writing that file would. The file is opened, not changed.
class THeldLock {
public:
    explicit THeldLock(const std::string& path);
    ~THeldLock();
    THeldLock(const THeldLock&) = delete;
    THeldLock& operator=(const THeldLock&) = delete;
    // Whether the lock could be taken.
    bool Held() const { return FHeld; }

private:
    int Fd = -1;
    bool FHeld = false;
};
