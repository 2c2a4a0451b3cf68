// What the machine can do for a check, as a yardstick beside the engine: a
// plain reader that lists the source tree, looks up each file and its
// counterpart and, with --contents, reads both once and compares their
// bytes. Its folders are spread over N threads, which take them from one
// queue; it shows nothing, logs nothing and keeps no order.
//
//   vellum_bench_plain SOURCE TARGET [--contents] [--threads N]
//
// Prints what it found (files, missing, different) so that a run can be
// told from one that failed. bench/run/bench.sh runs it beside the engine.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t BlockSize = 256 * 1024;

struct TQueue {
    std::mutex Lock;
    std::condition_variable Wake;
    std::deque<std::string> Folders;  // relative to both roots, "" the roots
    int Busy = 0;                     // threads working on a folder
};

struct TFound {
    std::atomic<long> Files{0}, Missing{0}, Different{0}, Failed{0};
};

// Reads both files in full, block by block; true when their bytes agree.
bool SameBytes(int dirA, int dirB, const char* name, off_t size, char* a, char* b) {
    const int fa = ::openat(dirA, name, O_RDONLY | O_CLOEXEC);
    if (fa < 0) return false;
    const int fb = ::openat(dirB, name, O_RDONLY | O_CLOEXEC);
    if (fb < 0) {
        ::close(fa);
        return false;
    }
    bool same = true;
    for (off_t done = 0; same && done < size;) {
        const ssize_t na = ::read(fa, a, BlockSize);
        const ssize_t nb = ::read(fb, b, BlockSize);
        if (na <= 0 || na != nb || std::memcmp(a, b, std::size_t(na)) != 0) same = false;
        done += na > 0 ? na : 0;
    }
    ::close(fa);
    ::close(fb);
    return same;
}

void CheckFolder(const std::string& source, const std::string& target, const std::string& rel,
                 bool contents, TQueue& queue, TFound& found, char* a, char* b) {
    const std::string sourcePath = rel.empty() ? source : source + "/" + rel;
    const std::string targetPath = rel.empty() ? target : target + "/" + rel;
    const int dirA = ::open(sourcePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirA < 0) {
        ++found.Failed;
        return;
    }
    const int dirB = ::open(targetPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = ::fdopendir(dirA);
    if (!listing) {
        ::close(dirA);
        if (dirB >= 0) ::close(dirB);
        ++found.Failed;
        return;
    }
    while (const dirent* e = ::readdir(listing)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        struct stat sa;
        if (::fstatat(dirA, e->d_name, &sa, 0) != 0) {
            ++found.Failed;
            continue;
        }
        if (S_ISDIR(sa.st_mode)) {
            // Folders whose names begin with "." are not walked, as by the engine.
            if (e->d_name[0] == '.') continue;
            const std::lock_guard<std::mutex> guard(queue.Lock);
            queue.Folders.push_back(rel.empty() ? e->d_name : rel + "/" + e->d_name);
            queue.Wake.notify_one();
            continue;
        }
        ++found.Files;
        struct stat sb;
        if (dirB < 0 || ::fstatat(dirB, e->d_name, &sb, 0) != 0) {
            ++found.Missing;
            continue;
        }
        bool same = sa.st_size == sb.st_size && sa.st_mtim.tv_sec == sb.st_mtim.tv_sec;
        if (same && contents && S_ISREG(sa.st_mode))
            same = SameBytes(dirA, dirB, e->d_name, sa.st_size, a, b);
        if (!same) ++found.Different;
    }
    ::closedir(listing);
    if (dirB >= 0) ::close(dirB);
}

void Work(const std::string& source, const std::string& target, bool contents, TQueue& queue,
          TFound& found) {
    const auto a = std::make_unique<char[]>(BlockSize);
    const auto b = std::make_unique<char[]>(BlockSize);
    std::unique_lock<std::mutex> guard(queue.Lock);
    for (;;) {
        queue.Wake.wait(guard, [&] { return !queue.Folders.empty() || queue.Busy == 0; });
        if (queue.Folders.empty()) return;
        const std::string rel = std::move(queue.Folders.front());
        queue.Folders.pop_front();
        ++queue.Busy;
        guard.unlock();
        CheckFolder(source, target, rel, contents, queue, found, a.get(), b.get());
        guard.lock();
        --queue.Busy;
        // The last folder done with none left: every thread may end.
        if (queue.Busy == 0 && queue.Folders.empty()) queue.Wake.notify_all();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOURCE TARGET [--contents] [--threads N]\n", argv[0]);
        return 2;
    }
    bool contents = false;
    int threads = 1;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--contents")) contents = true;
        if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) threads = std::atoi(argv[++i]);
    }
    if (threads < 1) threads = 1;
    const std::string source = argv[1], target = argv[2];
    TQueue queue;
    TFound found;
    queue.Folders.emplace_back();
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i)
        pool.emplace_back(Work, std::cref(source), std::cref(target), contents, std::ref(queue),
                          std::ref(found));
    Work(source, target, contents, queue, found);
    for (std::thread& t : pool) t.join();
    std::printf("files=%ld missing=%ld different=%ld failed=%ld threads=%d\n", found.Files.load(),
                found.Missing.load(), found.Different.load(), found.Failed.load(), threads);
    return found.Missing || found.Different || found.Failed ? 1 : 0;
}
