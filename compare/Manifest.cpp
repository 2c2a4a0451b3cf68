#include "Manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "DisplayText.h"
#include "SystemText.h"
#include "WholeFile.h"

namespace {

constexpr std::size_t FlushAt = 64 * 1024;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The reasons of a line that is not one of the format; in the program's
// language, as its other texts.
constexpr char NoDigest[] = "keine Prüfsumme aus 64 oder 128 Hexziffern";
constexpr char NoSeparator[] = "nach der Prüfsumme fehlen Leerzeichen und Modus (\" \" oder \"*\")";
constexpr char NoName[] = "kein Dateiname";
constexpr char BadEscape[] = "ungültige Maskierung im Dateinamen (nur \\\\, \\n und \\r)";
constexpr char CutOff[] = "Datei endet mitten in der Zeile";
// A path cannot hold a NUL: taken as the end of the name, the line would
// stand for another, shorter name.
constexpr char HoldsNul[] = "NUL-Zeichen in der Zeile";

// Parses one line (without its newline) into entry; the reason otherwise.
const char* ParseLine(std::string_view line, TManifestEntry& entry) {
    std::size_t at = 0;
    // The standard tools allow blanks before the line.
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const bool escaped = at < line.size() && line[at] == '\\';
    if (escaped) ++at;
    std::size_t digits = 0;
    while (at + digits < line.size() && HexValue(line[at + digits]) >= 0) ++digits;
    TDigestKind kind = digits == 64 ? dkSha256 : digits == 128 ? dkBlake2b512 : dkNone;
    if (kind == dkNone) return NoDigest;
    entry.Expected.Kind = kind;
    for (std::size_t i = 0; i < digits / 2; ++i)
        entry.Expected.Bytes[i] =
            (unsigned char)(HexValue(line[at + 2 * i]) * 16 + HexValue(line[at + 2 * i + 1]));
    at += digits;
    // Hex digits, a blank, then the mode: ' ' text, '*' binary. A single
    // blank before a name is taken as text mode, as the standard tools take it.
    if (at >= line.size() || line[at] != ' ') return NoSeparator;
    ++at;
    if (at < line.size() && (line[at] == ' ' || line[at] == '*')) ++at;
    const std::string_view name = line.substr(at);
    if (name.empty()) return NoName;
    entry.Path.clear();
    if (!escaped) {
        entry.Path.assign(name);
        return nullptr;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            entry.Path += name[i];
            continue;
        }
        if (++i >= name.size()) return BadEscape;
        switch (name[i]) {
            case '\\':
                entry.Path += '\\';
                break;
            case 'n':
                entry.Path += '\n';
                break;
            case 'r':
                entry.Path += '\r';
                break;
            default:
                return BadEscape;
        }
    }
    return nullptr;
}

}  // namespace

std::string ManifestLine(std::string_view path, const TDigest& digest) {
    const bool escape = path.find_first_of("\\\n\r") != std::string_view::npos;
    std::string line;
    line.reserve(path.size() + 2 * DigestSize(digest.Kind) + 4);
    if (escape) line += '\\';
    line += digest.Hex();
    line += " *";
    if (!escape) {
        line += path;
    } else {
        for (const char c : path) {
            if (c == '\\')
                line += "\\\\";
            else if (c == '\n')
                line += "\\n";
            else if (c == '\r')
                line += "\\r";
            else
                line += c;
        }
    }
    line += '\n';
    return line;
}

TManifestError::TManifestError(const std::string& path, std::size_t line, const std::string& reason)
    : std::runtime_error("Manifest " + Quoted(path) +
                         (line ? ", Zeile " + std::to_string(line) : "") + ": " + reason),
      Path(path),
      Line(line),
      Reason(reason) {}

std::vector<TManifestEntry> ParseManifest(std::string_view text, const std::string& displayPath) {
    std::vector<TManifestEntry> entries;
    std::size_t number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        ++number;
        const std::size_t end = text.find('\n', pos);
        // Every line the tools write ends with a newline: one without was cut
        // off, and its name may be a shorter name of some other file.
        if (end == std::string_view::npos) throw TManifestError(displayPath, number, CutOff);
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\0') != std::string_view::npos)
            throw TManifestError(displayPath, number, HoldsNul);
        if (line.empty() || line.front() == '#') continue;
        TManifestEntry entry;
        entry.Line = number;
        if (const char* reason = ParseLine(line, entry))
            throw TManifestError(displayPath, number, reason);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<TManifestEntry> ReadManifest(const std::string& path) {
    const std::string display = DisplayText(path);
    std::string text;
    if (const int err = ReadWholeFile(path, text); err != 0)
        throw TManifestError(display, 0, SystemText(err));
    return ParseManifest(text, display);
}

TManifestWriter::TManifestWriter(const std::string& path) : Path(path), Display(DisplayText(path)) {
    try {
        Open();
    } catch (...) {
        Discard();
        throw;
    }
}

void TManifestWriter::Open() {
    std::string path = Path;
    // A link to a manifest: the new one replaces the file the link names,
    // beside that file, and the link stays a link. A link that names
    // nothing would be replaced by a plain file; it is refused instead.
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        struct stat named;
        if (::stat(path.c_str(), &named) != 0) Fail(errno);
        if (S_ISREG(named.st_mode)) {
            char* real = ::realpath(path.c_str(), nullptr);
            if (!real) Fail(errno);
            path = real;
            std::free(real);
        }
    }
    const std::size_t slash = path.rfind('/');
    Folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string& folder = Folder;
    BaseName = slash == std::string::npos ? path : path.substr(slash + 1);
    if (BaseName.empty()) throw TManifestError(Display, 0, SystemText(EISDIR));
    DirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DirFd < 0) Fail(errno);
    struct stat st;
    if (::fstat(DirFd, &st) == 0) {
        DirDev = st.st_dev;
        DirIno = st.st_ino;
    }
    // A folder at the path would be replaced by nothing; say so now, not
    // after the whole check.
    if (::fstatat(DirFd, BaseName.c_str(), &st, 0) == 0) {
        if (S_ISDIR(st.st_mode)) Fail(EISDIR);
        // A device, a pipe or a terminal (/dev/stdout, /dev/null) takes the
        // lines as they come: it holds no old manifest to keep, and a rename
        // would put a plain file in its place, for every program.
        if (!S_ISREG(st.st_mode)) return OpenDevice();
    }
    // Beside the manifest, so that the rename stays in one file system.
    if (const int err = File.Create(DirFd, BaseName, 0666); err != 0) Fail(err);
    Fd = File.Fd();
    if (!File.TemporaryName().empty())
        TempPath = slash == std::string::npos ? File.TemporaryName()
                                              : path.substr(0, slash + 1) + File.TemporaryName();
}

void TManifestWriter::OpenDevice() {
    // Without waiting for a reader: a FIFO nobody reads fails at once.
    Fd = ::openat(DirFd, BaseName.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (Fd < 0) Fail(errno);
    if (const int flags = ::fcntl(Fd, F_GETFL); flags >= 0)
        ::fcntl(Fd, F_SETFL, flags & ~O_NONBLOCK);
    Direct = true;
}

TManifestWriter::~TManifestWriter() { Discard(); }

void TManifestWriter::Discard() {
    if (Direct && Fd >= 0) ::close(Fd);
    Fd = -1;
    File.Discard();
    if (DirFd >= 0) ::close(DirFd);
    DirFd = -1;
}

void TManifestWriter::Fail(int err) { throw TManifestError(Display, 0, SystemText(err)); }

void TManifestWriter::Add(std::string_view path, const TDigest& digest) {
    Buffer += ManifestLine(path, digest);
    ++Lines;
    if (Buffer.size() >= FlushAt) Flush();
}

void TManifestWriter::Flush() {
    std::size_t done = 0;
    while (WriteError == 0 && done < Buffer.size()) {
        const ssize_t n = ::write(Fd, Buffer.data() + done, Buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            WriteError = n < 0 ? errno : ENOSPC;
            break;
        }
        done += std::size_t(n);
    }
    Buffer.clear();
}

void TManifestWriter::Commit() {
    Flush();
    if (WriteError != 0) Fail(WriteError);
    if (Direct) {
        const int fd = Fd;
        Fd = -1;
        if (::close(fd) != 0 && errno != EINTR) Fail(errno);
        Committed = true;
        return;
    }
    Fd = -1;
    if (const int err = File.Commit(); err != 0) Fail(err);
    Committed = true;
}
