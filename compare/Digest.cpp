/*
 * Files and byte pieces are hashed through OpenSSL's EVP interface. Each algorithm is fetched once
 * per process. THasher wraps one digest context and a Failed flag that turns later calls into
 * no-ops. HashFile reads a regular file block by block into a per-thread buffer, asks between
 * before every block but the first, and returns the digest with the size and times fstat gave.
 */
#include "Digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>

namespace {

// Bytes per read of a file that is hashed; one buffer of this size per thread.
constexpr std::size_t HashBlock = 256 * 1024;

// Fetched from the library once: a digest named at every start of a hash
// is looked up again each time, under a lock all reader threads queue for.
const EVP_MD* Algorithm(TDigestKind kind) {
    // Static initialisation runs once, even with several threads; when the fetch fails, the
    // built-in getter is used.
    static const EVP_MD* const sha256 = [] {
        const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
        return md ? md : EVP_sha256();
    }();
    static const EVP_MD* const blake2b = [] {
        const EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
        return md ? md : EVP_blake2b512();
    }();
    switch (kind) {
        case dkSha256:
            return sha256;
        case dkBlake2b512:
            return blake2b;
        case dkNone:
            break;
    }
    // dkNone gives null, which makes THasher fail.
    return nullptr;
}

}  // namespace

std::size_t DigestSize(TDigestKind kind) {
    switch (kind) {
        case dkSha256:
            return 32;
        case dkBlake2b512:
            return 64;
        case dkNone:
            break;
    }
    return 0;
}

std::string TDigest::Hex() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    const std::size_t size = DigestSize(Kind);
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        // The high nibble comes first; byte 0x3F gives "3f".
        text += digits[Bytes[i] >> 4];
        text += digits[Bytes[i] & 15];
    }
    return text;
}

bool TDigest::operator==(const TDigest& other) const {
    // All 64 bytes are compared. Those beyond the digest's size stay zero, because Finish writes
    // only size bytes into a zeroed array.
    return Kind == other.Kind && Bytes == other.Bytes;
}

THasher::THasher(TDigestKind kind) : Kind(kind) {
    const EVP_MD* md = Algorithm(kind);
    Context = md ? EVP_MD_CTX_new() : nullptr;
    // Failed is set for dkNone, for a missing context or for a failed init, and then Add and
    // Finish do nothing.
    Failed = !Context || EVP_DigestInit_ex2(Context, md, nullptr) != 1;
}

THasher::~THasher() { EVP_MD_CTX_free(Context); }

void THasher::Add(const char* data, std::size_t size) {
    if (!Failed && size > 0 && EVP_DigestUpdate(Context, data, size) != 1) Failed = true;
}

TDigest THasher::Finish() {
    TDigest digest;
    unsigned int size = 0;
    if (Failed || EVP_DigestFinal_ex(Context, digest.Bytes.data(), &size) != 1 ||
        size != DigestSize(Kind))
        return TDigest();
    // A second Finish returns an invalid digest rather than finalising the context again.
    Failed = true;  // a context is finished once
    digest.Kind = Kind;
    return digest;
}

THashedFile HashFile(const TFileRef& file, TDigestKind kind, const TBetweenBlocks& between) {
    // O_NONBLOCK keeps the open of a FIFO from blocking before the regular-file check below.
    const int fd = ::openat(file.DirFd, file.Name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw TFileError(file, SystemText(errno), errno);
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) throw TFileError(file, SystemText(errno), errno);
    if (!S_ISREG(st.st_mode)) throw TFileError(file, std::string(FailureReason::NotRegular));
    if (st.st_size > off_t(HashBlock)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // The buffer is allocated on a thread's first hash and kept for that thread's life.
    static thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) buffer = std::make_unique<char[]>(HashBlock);
    THasher hasher(kind);
    bool first = true;
    for (;;) {
        // A stop throws TCheckStopped, and closer still closes the descriptor.
        if (!first && between && between()) throw TCheckStopped(file);
        first = false;
        const ssize_t n = ::read(fd, buffer.get(), HashBlock);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw TFileError(file, SystemText(errno), errno);
        }
        if (n == 0) break;
        hasher.Add(buffer.get(), std::size_t(n));
    }
    THashedFile hashed;
    hashed.Digest = hasher.Finish();
    // The only way to an invalid digest here is the hasher failing, which is reported as no
    // memory.
    if (!hashed.Digest.Valid()) throw TFileError(file, SystemText(ENOMEM), ENOMEM);
    hashed.Size = st.st_size;
    hashed.MTime = st.st_mtim.tv_sec;
    hashed.MTimeNs = st.st_mtim.tv_nsec;
    return hashed;
}
