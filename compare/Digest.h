#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "ContentCheck.h"

// The checksums a manifest holds: those of GNU sha256sum and b2sum, told
// apart by their length.
enum TDigestKind : uint8_t {
    dkNone,
    dkSha256,      // 32 bytes, 64 hex digits
    dkBlake2b512,  // 64 bytes, 128 hex digits
};

// Bytes of a digest of kind, 0 for dkNone.
std::size_t DigestSize(TDigestKind kind);

struct TDigest {
    TDigestKind Kind = dkNone;
    std::array<unsigned char, 64> Bytes{};

    bool Valid() const { return Kind != dkNone; }
    // Lower-case hex digits, as the standard tools write them.
    std::string Hex() const;
    bool operator==(const TDigest& other) const;
};

// Hashes bytes handed in pieces. A hasher whose context could not be had
// (no memory) hashes nothing and finishes with an invalid digest.
class THasher {
public:
    explicit THasher(TDigestKind kind);
    THasher(const THasher&) = delete;
    THasher& operator=(const THasher&) = delete;
    ~THasher();

    void Add(const char* data, std::size_t size);
    TDigest Finish();

private:
    TDigestKind Kind;
    struct evp_md_ctx_st* Context = nullptr;
    bool Failed = false;
};

// A file hashed whole, with what its open descriptor said of it.
struct THashedFile {
    TDigest Digest;
    int64_t Size = 0;
    time_t MTime = 0;
    long MTimeNs = 0;
};

// Reads file (a regular file only: a FIFO or a device would block) from its
// start to its end and hashes its bytes; memory stays one block whatever the
// size. Throws TFileError when it cannot be opened or read, TCheckStopped
// when between (when set) asks to give up between two blocks.
THashedFile HashFile(const TFileRef& file, TDigestKind kind, const TBetweenBlocks& between);
