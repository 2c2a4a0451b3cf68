#include "FarServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ContentCheck.h"
#include "Digest.h"
#include "FarProtocol.h"

using namespace FarProtocol;

namespace {

// Threads that hash files at a time: a disk serves several requests at once,
// and the near end keeps many in flight, as many as its own readers hash.
constexpr int HashThreads = 8;
// Threads that list folders and look names up: a listing is one stat per
// entry, and the near end's walk, which asks for many folders ahead, looks
// at its own side with as many threads.
constexpr int ListThreads = 6;

struct TRequest {
    uint8_t Type = 0;
    std::string Body;
};

// Requests of one kind, taken by a few threads in the order they came.
class TQueue {
public:
    void Put(TRequest request) {
        const std::lock_guard<std::mutex> guard(Lock);
        Requests.push_back(std::move(request));
        Wake.notify_one();
    }
    TRequest Take() {
        std::unique_lock<std::mutex> guard(Lock);
        Wake.wait(guard, [this] { return !Requests.empty(); });
        TRequest request = std::move(Requests.front());
        Requests.pop_front();
        return request;
    }

private:
    std::mutex Lock;
    std::condition_variable Wake;
    std::deque<TRequest> Requests;
};

// As the walk looks names up: links followed, a link that leads nowhere as itself.
TFarStat StatAt(int dirFd, const char* name) {
    struct stat st;
    if (::fstatat(dirFd, name, &st, 0) == 0) return TFarStat::Of(st, false);
    const int err = errno;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return TFarStat::Of(st, S_ISLNK(st.st_mode));
    TFarStat missing;
    missing.Error = err;
    return missing;
}

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void List(TFrameOutput& output, uint64_t id, const std::string& path) {
    int openError = 0;
    int listError = 0;
    std::vector<std::pair<std::string, unsigned char>> names;
    const int at = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = nullptr;
    if (at < 0) {
        openError = errno;
    } else {
        const int fd = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || !(dir = ::fdopendir(fd))) {
            listError = errno;
            if (fd >= 0) ::close(fd);
        }
    }
    const auto send = [&](bool last, std::size_t from, std::size_t to) {
        TWriter frame(mtListed);
        frame.U64(id).U8(last ? 1 : 0).U32(uint32_t(openError)).U32(uint32_t(last ? listError : 0));
        frame.U32(uint32_t(to - from));
        for (std::size_t i = from; i < to; ++i) {
            frame.Bytes(names[i].first).U8(names[i].second);
            frame.Stat(StatAt(at, names[i].first.c_str()));
        }
        output.Send(frame.Frame());
    };
    if (dir) {
        for (;;) {
            errno = 0;
            const dirent* d = ::readdir(dir);
            if (!d) {
                listError = errno;
                break;
            }
            if (IsDotOrDotDot(d->d_name)) continue;
            names.emplace_back(d->d_name, d->d_type);
            // A big folder goes in pieces, so that no frame grows without bound.
            if (names.size() == ListChunk) {
                send(false, 0, names.size());
                names.clear();
            }
        }
        ::closedir(dir);
    }
    send(true, 0, names.size());
    if (at >= 0) ::close(at);
}

void Stat(TFrameOutput& output, uint64_t id, const std::string& path) {
    TWriter frame(mtStated);
    frame.U64(id).Stat(StatAt(AT_FDCWD, path.c_str()));
    output.Send(frame.Frame());
}

void Hash(TFrameOutput& output, uint64_t id, uint8_t kind, const std::string& path) {
    TWriter frame(mtHashed);
    frame.U64(id);
    if (kind != dkSha256 && kind != dkBlake2b512) {
        frame.U32(EINVAL).Bytes({}).I64(0).I64(0).U32(0).U8(dkNone).Bytes({});
        output.Send(frame.Frame());
        return;
    }
    try {
        const THashedFile hashed = HashFile(TFileRef{AT_FDCWD, path.c_str(), nullptr, nullptr},
                                            TDigestKind(kind), nullptr);
        frame.U32(0).Bytes({}).I64(hashed.Size).I64(hashed.MTime).U32(uint32_t(hashed.MTimeNs));
        frame.U8(kind);
        frame.Bytes(std::string_view(reinterpret_cast<const char*>(hashed.Digest.Bytes.data()),
                                     DigestSize(hashed.Digest.Kind)));
    } catch (const TFileError& e) {
        frame.U32(uint32_t(e.Error)).Bytes(e.Error == 0 ? e.Reason : std::string());
        frame.I64(0).I64(0).U32(0).U8(dkNone).Bytes({});
    }
    output.Send(frame.Frame());
}

void Work(TQueue& queue, TFrameOutput& output) {
    for (;;) {
        const TRequest request = queue.Take();
        TReader in(request.Body);
        const uint64_t id = in.U64();
        if (request.Type == mtHash) {
            const uint8_t kind = in.U8();
            const std::string path = in.Bytes();
            Hash(output, id, kind, path);
        } else {
            const std::string path = in.Bytes();
            if (request.Type == mtList)
                List(output, id, path);
            else
                Stat(output, id, path);
        }
    }
}

}  // namespace

int ServeFar(int in, int out, std::string_view programVersion) {
    if (!WriteAll(out, HelloFrame(programVersion))) return 0;
    TFrameInput input(in);
    uint8_t type = 0;
    std::string body;
    if (!input.Next(type, body)) return 0;
    TReader hello(body);
    char magic[sizeof Magic];
    for (char& c : magic) c = char(hello.U8());
    const uint32_t version = hello.U32();
    if (type != mtHello || hello.Bad() || std::memcmp(magic, Magic, sizeof Magic) != 0) {
        std::fputs("vellum-check --serve: die Gegenseite ist kein vellum-check\n", stderr);
        return 2;
    }
    // The near end names both versions to its user.
    if (version != Version) return 2;

    // Alive until the process ends, which happens at the end of the input;
    // their threads never return.
    // The near end has gone when its pipe takes no more: nothing is left to answer.
    auto* output = new TFrameOutput(out, [](int) { ::_exit(0); });
    auto* lists = new TQueue;
    auto* hashes = new TQueue;
    for (int i = 0; i < ListThreads; ++i)
        std::thread([lists, output] {
            ::pthread_setname_np(::pthread_self(), "vellum-list");
            Work(*lists, *output);
        }).detach();
    for (int i = 0; i < HashThreads; ++i)
        std::thread([hashes, output] {
            ::pthread_setname_np(::pthread_self(), "vellum-hash");
            Work(*hashes, *output);
        }).detach();
    while (input.Next(type, body)) {
        if (type == mtHash)
            hashes->Put(TRequest{type, std::move(body)});
        else if (type == mtList || type == mtStat)
            lists->Put(TRequest{type, std::move(body)});
        // Anything else is of a later version this one does not know; the
        // hello has ruled that out, so it is ignored rather than guessed at.
    }
    ::_exit(0);
}
