/*
 * Talks to the far end over a pair of pipes: requests leave through a TFrameOutput, and one
 * receiver thread reads the answers and matches them by number to waiting requests. TFarLink holds
 * what is shared: the table of waiting requests, the lock and condition every answer is signalled
 * on, and the state once the link has gone. A TFarFolder asks for its own listing when created,
 * and can ask ahead for its children's listings and its files' digests, so many requests are in
 * flight at once. Callers wait with a callback that is polled every 10 ms. Greet runs before
 * Start; Close ends the requests, joins the receiver and answers whatever is left as lost.
 */
#include "FarSide.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <utility>

using namespace FarProtocol;

namespace {

// How long a wait for an answer goes before it asks whether to give up.
constexpr auto AskEvery = std::chrono::milliseconds(10);
// A hello is small; anything longer is not one.
constexpr uint32_t MostHello = 4096;

}  // namespace

// A request on its way and, once Done, its answer.
struct TFarPending {
    // Set under the link's lock; the other fields are final only once Done is true.
    bool Done = false;
    // mtList
    int OpenError = 0;
    int ListError = 0;
    // A listing sent in pieces has each piece's entries appended here until the last piece
    // arrives.
    std::vector<TFarEntry> Entries;
    // mtStat
    TFarStat Stat;
    // mtHash
    TFarDigest Hashed;

    // Every kind of answer carries the loss, so whichever field a waiter reads reports
    // FarConnectionLost.
    void Lose() {
        Done = true;
        OpenError = FarConnectionLost;
        Stat.Error = FarConnectionLost;
        Hashed.Error = FarConnectionLost;
    }
};

// What the far side's folders and its threads share.
struct TFarLink {
    std::string Label;
    std::atomic<TDigestKind> Kind{dkNone};
    std::mutex Lock;
    std::condition_variable Answered;
    std::map<uint64_t, std::shared_ptr<TFarPending>> Waiting;
    uint64_t NextId = 1;
    bool Gone = false;     // no more answers come
    bool Closing = false;  // Close was called: an end now is no loss
    // The error that ended the link, as LostError reports it.
    int GoneError = 0;
    // Raised only for a loss Close did not cause; readable without the lock.
    std::atomic<bool> LostFlag{false};
    std::atomic<uint64_t> BytesIn{0};
    std::atomic<uint64_t> BytesOut{0};
    // Null before Start and after EndRequests, and Ask then answers as lost at once.
    std::unique_ptr<TFrameOutput> Output;

    // Sends a request of type; fields adds what follows its number.
    template <class TFields>
    std::shared_ptr<TFarPending> Ask(TMessage type, TFields fields) {
        auto pending = std::make_shared<TFarPending>();
        const std::lock_guard<std::mutex> guard(Lock);
        // Once the link has gone, a request gets its answer at once instead of waiting for one
        // that never comes.
        if (Gone || !Output) {
            pending->Lose();
            return pending;
        }
        const uint64_t id = NextId++;
        TWriter frame(type);
        frame.U64(id);
        fields(frame);
        // Registered under the same lock Receive takes to look answers up, so no answer can arrive
        // for a number not yet known.
        Waiting.emplace(id, pending);
        const std::string& bytes = frame.Frame();
        // Counts the whole frame, length bytes included.
        BytesOut += bytes.size();
        Output->Send(bytes);
        return pending;
    }

    // Waits until pending is answered; false when between asks to give up.
    bool Wait(const TFarPending& pending, const TBetweenBlocks& between) {
        std::unique_lock<std::mutex> guard(Lock);
        while (!pending.Done) {
            // Wakes at least every 10 ms, so between is asked even when no answers come.
            Answered.wait_for(guard, AskEvery, [&pending] { return pending.Done; });
            if (pending.Done) break;
            if (between) {
                // between runs without the lock. An answer that arrives meanwhile wins over a
                // stop.
                guard.unlock();
                const bool stop = between();
                guard.lock();
                if (stop && !pending.Done) return false;
            }
        }
        return true;
    }

    // No more answers come: every request waiting is answered as lost.
    void LoseAll(int err) {
        const std::lock_guard<std::mutex> guard(Lock);
        // Only the first call acts. Later calls, from Receive, the writer thread or Close, change
        // nothing.
        if (Gone) return;
        Gone = true;
        GoneError = err;
        if (!Closing) LostFlag = true;
        // Each waiter sees Done with the lost error. The map is emptied, so Receive skips any
        // answer that arrives later.
        for (auto& [id, pending] : Waiting) pending->Lose();
        Waiting.clear();
        Answered.notify_all();
    }
};

TFarFolder::TFarFolder(std::shared_ptr<TFarLink> link, std::string path)
    : Link(std::move(link)), FarPath(std::move(path)) {
    // The listing is asked for at once, so it is under way before anyone asks about the folder.
    Listed = Link->Ask(mtList, [this](TWriter& frame) { frame.Bytes(FarPath); });
}

TFarFolder::~TFarFolder() = default;

std::shared_ptr<TFarFolder> TFarFolder::Child(const std::string& name) {
    const std::lock_guard<std::mutex> guard(Lock);
    const auto begun = Begun.find(name);
    // A child begun by Ahead is handed out once and then removed. A second Child of the same name
    // builds a new folder, which asks for the listing again.
    if (begun != Begun.end()) {
        std::shared_ptr<TFarFolder> child = std::move(begun->second);
        Begun.erase(begun);
        return child;
    }
    // Joined as the walk joins its paths: one separator, as it stands.
    return std::make_shared<TFarFolder>(Link, FarPath + '/' + name);
}

void TFarFolder::Ahead(const std::string& name) {
    const std::lock_guard<std::mutex> guard(Lock);
    // Ahead called twice for one name asks for one listing only.
    if (Begun.count(name) == 0)
        Begun.emplace(name, std::make_shared<TFarFolder>(Link, FarPath + '/' + name));
}

bool TFarFolder::WaitListed(const TBetweenBlocks& between) {
    if (!Link->Wait(*Listed, between)) return false;
    const std::lock_guard<std::mutex> guard(Lock);
    // Done under the folder's lock, so concurrent waiters move and sort the entries just once.
    if (!Sorted) {
        {
            // The receiver has let go of the entries once Done was set.
            const std::lock_guard<std::mutex> link(Link->Lock);
            Listing = std::move(Listed->Entries);
        }
        // Sorted by the names' byte order, the order LookUp's binary search relies on.
        std::sort(Listing.begin(), Listing.end(),
                  [](const TFarEntry& a, const TFarEntry& b) { return a.Name < b.Name; });
        Sorted = true;
    }
    return true;
}

int TFarFolder::OpenError(const TBetweenBlocks& between) {
    // A stop while waiting reports ECANCELED, not an error of the folder.
    if (!WaitListed(between)) return ECANCELED;
    return Listed->OpenError;
}

int TFarFolder::ListError(const TBetweenBlocks& between) {
    if (!WaitListed(between)) return ECANCELED;
    // A folder that could not be opened was not read either, so its open error comes first.
    return Listed->OpenError != 0 ? Listed->OpenError : Listed->ListError;
}

int TFarFolder::LookUp(const std::string& name, struct stat& st, const TBetweenBlocks& between) {
    if (!WaitListed(between)) return ECANCELED;
    if (Listed->OpenError != 0) return Listed->OpenError;
    const auto at = std::lower_bound(
        Listing.begin(), Listing.end(), name,
        [](const TFarEntry& entry, const std::string& n) { return entry.Name < n; });
    // Entries "a" and "c" with name "b": lower_bound stops at "c", which does not match, so the
    // search falls through.
    if (at != Listing.end() && at->Name == name) {
        // An entry whose far stat failed reports that error rather than a stat.
        if (at->Stat.Error != 0) return at->Stat.Error;
        st = at->Stat.AsStat();
        return 0;
    }
    // Not listed whole (a folder that may be searched but not read): only a
    // lookup of its own tells whether the name is there.
    if (Listed->ListError == 0) return ENOENT;
    const std::string path = FarPath + '/' + name;
    const auto stated = Link->Ask(mtStat, [&path](TWriter& frame) { frame.Bytes(path); });
    // Waited on like any other request; a stop gives ECANCELED.
    if (!Link->Wait(*stated, between)) return ECANCELED;
    if (stated->Stat.Error != 0) return stated->Stat.Error;
    st = stated->Stat.AsStat();
    return 0;
}

std::shared_ptr<TFarPending> TFarFolder::HashRequest(const std::string& name, TDigestKind kind) {
    const std::string path = FarPath + '/' + name;
    // dkNone stands for the kind set for the whole link by SetDigests.
    if (kind == dkNone) kind = Link->Kind.load();
    return Link->Ask(mtHash, [&path, kind](TWriter& frame) { frame.U8(kind).Bytes(path); });
}

void TFarFolder::Expect(const std::string& name, TDigestKind kind) {
    // With no kind given and none set for the link, nothing is asked yet; Digest asks later.
    if (kind == dkNone && Link->Kind.load() == dkNone) return;
    const std::lock_guard<std::mutex> guard(Lock);
    // A name already asked for is not asked for twice.
    if (Hashes.count(name) == 0) Hashes.emplace(name, HashRequest(name, kind));
}

TFarDigest TFarFolder::Digest(const std::string& name, const TBetweenBlocks& between,
                              const TFileRef& file, TDigestKind kind) {
    std::shared_ptr<TFarPending> pending;
    {
        const std::lock_guard<std::mutex> guard(Lock);
        const auto asked = Hashes.find(name);
        if (asked != Hashes.end()) {
            // Taken out of the map, so a later Digest of the same name asks afresh.
            pending = std::move(asked->second);
            Hashes.erase(asked);
        }
    }
    if (!pending) pending = HashRequest(name, kind);
    // A stop leaves the request waiting; its answer, when it comes, is read by nobody.
    if (!Link->Wait(*pending, between)) throw TCheckStopped(file);
    // Receive writes Hashed under the link's lock, so the copy is made while that lock is held.
    const std::lock_guard<std::mutex> guard(Link->Lock);
    return pending->Hashed;
}

std::string TFarFolder::ReasonOf(int err) const {
    if (err != FarConnectionLost) return SystemText(err);
    std::string host = Link->Label;
    // A label "host:" is shown as "host".
    if (!host.empty() && host.back() == ':') host.pop_back();
    return "Verbindung zu " + host + " abgebrochen";
}

const std::string& TFarFolder::Label() const { return Link->Label; }

TDigestKind TFarFolder::DigestKind() const { return Link->Kind.load(); }

TFarSide::TFarSide(int replies, int requests, std::string label)
    : Link(std::make_shared<TFarLink>()), Replies(replies), Requests(requests) {
    Link->Label = std::move(label);
}

TFarSide::~TFarSide() { Close(); }

namespace {

// Reads exactly n bytes, asking stop every tenth of a second; false at the
// end, an error or a stop (stopped set).
bool ReadGreeting(int fd, char* out, std::size_t n, const std::function<bool()>& stop,
                  bool& stopped) {
    while (n > 0) {
        pollfd p{fd, POLLIN, 0};
        // Each poll waits at most 100 ms, so stop is asked about ten times a second even while
        // nothing comes.
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) return false;
        // Stop is checked before reading, even when data is ready.
        if (stop && stop()) {
            stopped = true;
            return false;
        }
        // A timeout or an interrupted poll: wait again.
        if (ready <= 0) continue;
        const ssize_t got = ::read(fd, out, n);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the input ended before the greeting was whole.
        if (got <= 0) return false;
        out += got;
        n -= std::size_t(got);
    }
    return true;
}

}  // namespace

TFarSide::THello TFarSide::Greet(std::string_view programVersion, const std::function<bool()>& stop,
                                 uint32_t& farVersion, std::string& farProgram) {
    const std::string hello = HelloFrame(programVersion);
    // A far end that ended at once (no program there) leaves a broken pipe;
    // what it said is read below all the same.
    const bool sent = WriteAll(Requests, hello);
    bool stopped = false;
    unsigned char head[4];
    // The four length bytes come first, so a peer that is not vellum is judged by them before any
    // larger read.
    if (!ReadGreeting(Replies, reinterpret_cast<char*>(head), 4, stop, stopped))
        return stopped ? hlStopped : hlEnded;
    const uint32_t length = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 |
                            uint32_t(head[3]) << 24;
    // A hello holds at least the type, magic and version, 1 + 8 + 4 = 13 bytes; more than 4096 is
    // no hello.
    if (length < 1 + sizeof Magic + 4 || length > MostHello) return hlNotVellum;
    std::string body(length, '\0');
    // A peer that ends inside its hello is taken for something else, unlike one that ended before
    // saying anything.
    if (!ReadGreeting(Replies, body.data(), length, stop, stopped))
        return stopped ? hlStopped : hlNotVellum;
    if (uint8_t(body[0]) != mtHello || std::memcmp(body.data() + 1, Magic, sizeof Magic) != 0)
        return hlNotVellum;
    TReader in(std::string_view(body).substr(1 + sizeof Magic));
    farVersion = in.U32();
    farProgram = in.Bytes();
    if (in.Bad()) return hlNotVellum;
    // Checked before whether ours got out, so the user learns both versions.
    if (farVersion != Version) return hlOtherVersion;
    // The hello came in but ours was not written: the far end has already ended.
    return sent ? hlOk : hlEnded;
}

void TFarSide::Start() {
    const std::shared_ptr<TFarLink> link = Link;
    {
        const std::lock_guard<std::mutex> guard(link->Lock);
        // Created under the lock because Ask reads Output under it. The failure callback holds its
        // own reference to the link.
        link->Output =
            std::make_unique<TFrameOutput>(Requests, [link](int err) { link->LoseAll(err); });
    }
    // The thread uses this object; Close, which the destructor also runs, joins it.
    Receiver = std::thread([this] { Receive(); });
}

void TFarSide::Receive() {
    ::pthread_setname_np(::pthread_self(), "vellum-far");
    TFrameInput input(Replies);
    uint8_t type = 0;
    std::string body;
    while (input.Next(type, body)) {
        // The four length bytes and the type byte come on top of the body.
        Link->BytesIn += 5 + body.size();
        TReader in(body);
        const uint64_t id = in.U64();
        std::unique_lock<std::mutex> guard(Link->Lock);
        const auto at = Link->Waiting.find(id);
        // An answer to a number no longer waited for, such as after LoseAll, is skipped.
        if (at == Link->Waiting.end()) continue;
        // Holding a reference keeps the pending request alive while the lock is released below.
        const std::shared_ptr<TFarPending> answered = at->second;
        TFarPending& pending = *answered;
        bool done = true;
        if (type == mtListed) {
            const bool last = in.U8() != 0;
            pending.OpenError = int(in.U32());
            pending.ListError = int(in.U32());
            const uint32_t count = in.U32();
            guard.unlock();
            // Read outside the lock: nobody looks at the entries before Done.
            std::vector<TFarEntry> entries;
            // The reservation is capped at ListChunk so that a wrong count allocates no more than
            // one piece, and the loop stops at the first overrun.
            entries.reserve(std::min<uint32_t>(count, ListChunk));
            for (uint32_t i = 0; i < count && !in.Bad(); ++i) {
                TFarEntry& entry = entries.emplace_back();
                entry.Name = in.Bytes();
                entry.Type = in.U8();
                entry.Stat = in.Stat();
            }
            guard.lock();
            // Answered as lost meanwhile: the entries are no longer wanted.
            if (pending.Done) continue;
            std::move(entries.begin(), entries.end(), std::back_inserter(pending.Entries));
            // Only the piece marked last completes the request.
            done = last;
        } else if (type == mtStated) {
            pending.Stat = in.Stat();
        } else if (type == mtHashed) {
            pending.Hashed.Error = int(in.U32());
            pending.Hashed.Reason = in.Bytes();
            pending.Hashed.Size = in.I64();
            pending.Hashed.MTime = in.I64();
            pending.Hashed.MTimeNs = long(in.U32());
            const auto kind = TDigestKind(in.U8());
            const std::string digest = in.Bytes();
            // The digest counts only for a success; with an error or a reason it is ignored.
            if (pending.Hashed.Error == 0 && pending.Hashed.Reason.empty()) {
                if ((kind == dkSha256 || kind == dkBlake2b512) &&
                    digest.size() == DigestSize(kind)) {
                    pending.Hashed.Digest.Kind = kind;
                    std::memcpy(pending.Hashed.Digest.Bytes.data(), digest.data(), digest.size());
                } else {
                    // A wrong kind or length makes this one answer a protocol error, not the whole
                    // link.
                    pending.Hashed.Error = EPROTO;
                }
            }
        }
        // An answer cut short is a fault of the far end: nothing of it is trusted.
        if (in.Bad()) {
            errno = EPROTO;
            // Leaving the loop ends the link, and every waiter, this one included, is answered as
            // lost with EPROTO.
            break;
        }
        if (done) {
            pending.Done = true;
            // Erased here, so a later frame with the same number is skipped.
            Link->Waiting.erase(id);
            Link->Answered.notify_all();
        }
    }
    const int err = errno;
    // A clean end of input leaves errno 0 and is reported as FarConnectionLost; otherwise the read
    // error itself is kept.
    Link->LoseAll(err == 0 ? FarConnectionLost : err);
}

// Affects only requests made after the call.
void TFarSide::SetDigests(TDigestKind kind) { Link->Kind = kind; }

std::shared_ptr<TFarFolder> TFarSide::Root(const std::string& path) {
    return std::make_shared<TFarFolder>(Link, path);
}

const std::string& TFarSide::Label() const { return Link->Label; }

bool TFarSide::Lost() const { return Link->LostFlag.load(); }

int TFarSide::LostError() const {
    const std::lock_guard<std::mutex> guard(Link->Lock);
    return Link->GoneError;
}

const std::atomic<bool>& TFarSide::LostFlag() const { return Link->LostFlag; }

uint64_t TFarSide::BytesIn() const { return Link->BytesIn.load(); }
uint64_t TFarSide::BytesOut() const { return Link->BytesOut.load(); }

void TFarSide::EndRequests() {
    // Moved out under the lock but destroyed outside it: the destructor waits for the writer
    // thread, whose failure callback takes the lock in LoseAll.
    std::unique_ptr<TFrameOutput> output;
    {
        const std::lock_guard<std::mutex> guard(Link->Lock);
        // Set first, so a write failing while the last frames leave does not raise LostFlag.
        Link->Closing = true;
        output = std::move(Link->Output);
    }
    output.reset();
    // Closing the request pipe ends the far end's input, which makes the far end stop.
    if (Requests >= 0) ::close(Requests);
    Requests = -1;
}

void TFarSide::Close() {
    // The destructor runs Close again; only the first call acts.
    if (Closed) return;
    Closed = true;
    EndRequests();
    // The receiver stops at the end of the replies, which come to an end once the far end has seen
    // its input end.
    if (Receiver.joinable()) Receiver.join();
    // Answers whatever still waits as lost; this does nothing if the receiver already did so.
    Link->LoseAll(FarConnectionLost);
    if (Replies >= 0) ::close(Replies);
    Replies = -1;
}
