/*
 * Installs a stall hook in the folder lister for the object's lifetime. Paths given to Fail return
 * their error at once. Paths given to Hang block until Release and are counted in Waiting. The
 * destructor restores the earlier wait budget.
 */
#include "HangingFolders.h"

#include "FolderLister.h"
#include "FolderListerHooks.h"

#include <chrono>

THangingFolders::THangingFolders() : PreviousWait(TFolderLister::WaitBudgetMs()) {
    listerhooks::SetWaitBudget(-1);
    // Shared with the helpers, which may still be inside when this object
    // goes.
    std::shared_ptr<TState> state = State;
    // Failing is checked before Hanging, so a path in both fails at once.
    listerhooks::SetStall([state](const std::string& path) {
        std::unique_lock lock(state->Lock);
        if (const auto it = state->Failing.find(path); it != state->Failing.end())
            return it->second;
        const auto it = state->Hanging.find(path);
        if (it == state->Hanging.end()) return 0;
        const int failWith = it->second;
        ++state->Waiting;
        // Bounded, so that a test that fails to release ends all the same.
        state->Released.wait_for(lock, std::chrono::seconds(120),
                                 [&] { return !state->Hanging.count(path); });
        --state->Waiting;
        return failWith;
    });
}

THangingFolders::~THangingFolders() {
    // Releases before removing the hook, so blocked readers wake up. They keep the state alive
    // through their own shared_ptr copy.
    Release();
    listerhooks::SetStall({});
    listerhooks::SetWaitBudget(PreviousWait);
}

void THangingFolders::Hang(const std::string& path, int failWith) {
    const std::lock_guard lock(State->Lock);
    State->Hanging[path] = failWith;
}

void THangingFolders::Fail(const std::string& path, int err) {
    const std::lock_guard lock(State->Lock);
    State->Failing[path] = err;
}

void THangingFolders::Release() {
    {
        const std::lock_guard lock(State->Lock);
        State->Hanging.clear();
        State->Failing.clear();
    }
    // Notified after the lock is dropped, so woken readers can take it straight away.
    State->Released.notify_all();
}

int THangingFolders::Waiting() const {
    const std::lock_guard lock(State->Lock);
    return State->Waiting;
}
