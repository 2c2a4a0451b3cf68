#pragma once

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Stands in for a kernel that does not answer: while installed, reading a
// folder given to Hang blocks its helper thread until Release (or the
// object's end); a folder given to Fail fails with that errno. Sets the
// window's own wait for listings while it lives.
class THangingFolders {
public:
    THangingFolders();
    ~THangingFolders();
    THangingFolders(const THangingFolders&) = delete;
    THangingFolders& operator=(const THangingFolders&) = delete;

    // Once released, the reader goes on to read the folder, or fails with
    // failWith when that is not 0 (a kernel that gives up at last).
    void Hang(const std::string& path, int failWith = 0);
    void Fail(const std::string& path, int err);
    // Lets every hanging reader go on; later reads of those folders go
    // through.
    void Release();
    // How many readers wait in a hanging folder now.
    int Waiting() const;

private:
    struct TState {
        mutable std::mutex Lock;
        std::condition_variable Released;
        std::map<std::string, int> Hanging;
        std::map<std::string, int> Failing;
        int Waiting = 0;
    };
    std::shared_ptr<TState> State = std::make_shared<TState>();
    int PreviousWait;
};
