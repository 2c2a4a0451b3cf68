#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "HashReaders.h"

class TFarFolder;

// What THashReaders does for a folder on this machine, for one on the far
// machine: the far end hashes the files (several at a time, all of them
// asked for as they are added) and only their digests cross. Results come
// in the order the files were added, in THashReaders' terms.
class TFarHashReaders {
public:
    // root: the far folder the names lie below; rootText and rootBytes: how
    // it is shown and named ("host:/path"). stop is asked while an answer
    // is waited for: true gives up what is left (hsStopped).
    TFarHashReaders(std::shared_ptr<TFarFolder> root, std::string rootText, std::string rootBytes,
                    std::function<bool()> stop);

    void Add(THashJob job);
    void Close() {}
    std::size_t Ahead() const { return Jobs.size(); }
    // The next result in the order of Add, serve called about every 10 ms
    // while it is waited for; false when every file added has been taken.
    bool Next(THashJob& job, THashResult& result, const std::function<void()>& serve);

private:
    const std::shared_ptr<TFarFolder> Root;
    const std::string RootText;
    const std::string RootBytes;
    const std::function<bool()> StopAsked;
    std::deque<THashJob> Jobs;
};
