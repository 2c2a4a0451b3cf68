#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ContentCheck.h"
#include "Digest.h"
#include "FarProtocol.h"

struct TFarLink;
struct TFarPending;

// The errno of what a far request could not get because the connection to
// the far end went away; its text is TFarFolder::ReasonOf's.
inline constexpr int FarConnectionLost = ECONNABORTED;

// An entry of a far folder's listing, sorted by name.
struct TFarEntry {
    std::string Name;
    unsigned char Type = 0;  // d_type as the far listing told it
    FarProtocol::TFarStat Stat;
};

// What the far end found hashing a file.
struct TFarDigest {
    int Error = 0;       // errno, or FarConnectionLost
    std::string Reason;  // the engine's own reason when Error is 0 and it failed
    int64_t Size = 0;
    int64_t MTime = 0;
    long MTimeNs = 0;
    TDigest Digest;
    bool Failed() const { return Error != 0 || !Reason.empty(); }
};

// A folder below the comparison root on the far machine, as the walk asks
// for it. Its listing is asked for when the folder is made, and every
// answer waits for it, so that many folders are on the way at a time. Safe
// on any thread. Every wait ends when the connection goes away, answering
// FarConnectionLost, and gives up between two short waits when between
// (when set) says so: then false, or a TCheckStopped.
class TFarFolder {
public:
    TFarFolder(std::shared_ptr<TFarLink> link, std::string path);
    ~TFarFolder();
    TFarFolder(const TFarFolder&) = delete;
    TFarFolder& operator=(const TFarFolder&) = delete;

    // Its path on the far machine, bytes.
    const std::string& Path() const { return FarPath; }
    // The subfolder name (its listing begun), or one begun ahead by Ahead.
    std::shared_ptr<TFarFolder> Child(const std::string& name);
    // Begins the listing of the subfolder name ahead of the walk.
    void Ahead(const std::string& name);
    // errno of opening it as a folder (ENOENT when it is missing), 0 when it
    // was opened; waits for its listing. With between asking to stop, ECANCELED.
    int OpenError(const TBetweenBlocks& between = nullptr);
    // errno of what stopped its listing, 0 when it was listed whole; waits.
    int ListError(const TBetweenBlocks& between = nullptr);
    // Looks name up as the walk does (links followed, a dangling link as
    // itself): 0 with st, or errno. From the listing when it was listed
    // whole, else by a request of its own.
    int LookUp(const std::string& name, struct stat& st, const TBetweenBlocks& between = nullptr);
    // Its listing, sorted by name bytes; valid after OpenError or ListError.
    const std::vector<TFarEntry>& Entries() const { return Listing; }
    // Asks the far end now for the digest of the file name (a path below
    // this folder), which Digest will want: of kind, or of the link's kind
    // (none: nothing asked).
    void Expect(const std::string& name, TDigestKind kind = dkNone);
    // The far end's digest of the file name, of kind or the link's kind.
    // Throws TCheckStopped for file when between asks to give up.
    TFarDigest Digest(const std::string& name, const TBetweenBlocks& between, const TFileRef& file,
                      TDigestKind kind = dkNone);
    // The reason shown for errno err of a far request.
    std::string ReasonOf(int err) const;
    // What its paths are shown after ("host:").
    const std::string& Label() const;
    // The kind of the digests Expect and Digest ask for; dkNone: none.
    TDigestKind DigestKind() const;

private:
    bool WaitListed(const TBetweenBlocks& between);
    std::shared_ptr<TFarPending> HashRequest(const std::string& name, TDigestKind kind);

    const std::shared_ptr<TFarLink> Link;
    const std::string FarPath;
    std::shared_ptr<TFarPending> Listed;
    bool Sorted = false;  // Listing is taken from Listed and sorted
    std::vector<TFarEntry> Listing;
    std::mutex Lock;  // Listing's taking, the maps below
    std::map<std::string, std::shared_ptr<TFarFolder>> Begun;
    std::map<std::string, std::shared_ptr<TFarPending>> Hashes;
};

// The connection to `vellum-check --serve` on the far machine over two
// descriptors (a pipe to ssh). Owns the threads that send requests and read
// answers; what the walk holds (folders) stays valid after it is gone,
// every request then answered with FarConnectionLost.
class TFarSide {
public:
    // replies: read end; requests: write end; both stay open until Close.
    // label: what the far paths are shown after ("host:").
    TFarSide(int replies, int requests, std::string label);
    ~TFarSide();
    TFarSide(const TFarSide&) = delete;
    TFarSide& operator=(const TFarSide&) = delete;

    enum THello {
        hlOk,
        hlEnded,         // the far end ended, or the pipe broke, before it said anything
        hlNotVellum,     // it said something, but not a vellum-check hello
        hlOtherVersion,  // a vellum-check of another protocol version
        hlStopped,       // stop asked while waiting
    };
    // Sends this end's hello and reads the far end's; stop is asked every
    // tenth of a second meanwhile. farVersion and farProgram: what it said.
    THello Greet(std::string_view programVersion, const std::function<bool()>& stop,
                 uint32_t& farVersion, std::string& farProgram);
    // After hlOk: begins reading answers.
    void Start();

    // The digests Expect and Digest ask for; dkNone: none.
    void SetDigests(TDigestKind kind);
    // The folder path on the far machine, its listing begun.
    std::shared_ptr<TFarFolder> Root(const std::string& path);
    const std::string& Label() const;
    // Whether the connection went away after Start, and why (errno, 0 at a
    // plain end of the far end's output).
    bool Lost() const;
    int LostError() const;
    // Whether the connection is lost, as the walk may ask it often.
    const std::atomic<bool>& LostFlag() const;
    // Bytes read and written so far.
    uint64_t BytesIn() const;
    uint64_t BytesOut() const;

    // Sends what is queued and closes the requests' pipe: the far end then
    // ends by itself. Waits only while the pipe takes no more.
    void EndRequests();
    // EndRequests, then reads the answers until their pipe ends, which the
    // caller makes sure of (ending ssh); every request left unanswered is
    // answered as lost.
    void Close();

private:
    void Receive();
    std::shared_ptr<TFarLink> Link;
    int Replies;
    int Requests;
    std::thread Receiver;
    bool Closed = false;
};
