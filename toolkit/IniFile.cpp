#include "IniFile.h"

#include "ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// What the platform's reader hands out at most; the rest of a longer value is cut.
constexpr std::size_t MaxValueLength = 2047;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Names match ignoring ASCII case only: the file's bytes are not text in
// any particular encoding, so no locale folding is attempted.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// One line of the file: its text without the line end, and the line end as
// it was ("\n", "\r\n" or nothing for a last line without one).
struct TLine {
    std::string_view Text;
    std::string_view End;
};

std::vector<TLine> SplitLines(std::string_view content) {
    std::vector<TLine> lines;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const std::size_t lf = content.find('\n', pos);
        if (lf == std::string_view::npos) {
            lines.push_back({content.substr(pos), {}});
            break;
        }
        std::size_t textEnd = lf;
        if (textEnd > pos && content[textEnd - 1] == '\r') --textEnd;
        lines.push_back(
            {content.substr(pos, textEnd - pos), content.substr(textEnd, lf + 1 - textEnd)});
        pos = lf + 1;
    }
    return lines;
}

// An editor may put a UTF-8 byte order mark before the first section; it
// must not hide that section. The mark itself is kept when rewriting.
std::string_view WithoutBom(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

// The section name of a "[Name]" line, or nothing for any other line.
std::optional<std::string_view> SectionName(std::string_view text) {
    text = Trim(text);
    if (text.empty() || text.front() != '[') return std::nullopt;
    text.remove_prefix(1);
    const std::size_t close = text.find(']');
    if (close != std::string_view::npos) text = text.substr(0, close);
    return Trim(text);
}

// The key name of a "Key=Value" line, and the offset of its value in the
// line; nothing for comments and lines without "=".
struct TKeyLine {
    std::string_view Key;
    std::size_t ValueStart;
};

std::optional<TKeyLine> KeyLine(std::string_view text) {
    const std::string_view trimmed = Trim(text);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return std::nullopt;
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = Trim(text.substr(0, eq));
    if (key.empty()) return std::nullopt;
    std::size_t valueStart = eq + 1;
    while (valueStart < text.size() && IsBlank(text[valueStart])) ++valueStart;
    return TKeyLine{key, valueStart};
}

// Where a section and a key are in the file's lines. Only the first section
// of that name counts, and in it only the first line of that key.
struct TPlace {
    std::optional<std::size_t> Section;  // index of the "[Section]" line
    std::size_t SectionEnd = 0;          // index after the section's last line
    std::optional<std::size_t> Key;      // index of the key's line
};

TPlace Find(const std::vector<TLine>& lines, std::string_view section, std::string_view key) {
    TPlace place;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view text = i == 0 ? WithoutBom(lines[i].Text) : lines[i].Text;
        if (const auto name = SectionName(text)) {
            if (place.Section) {
                place.SectionEnd = i;
                return place;
            }
            if (SameName(*name, section)) place.Section = i;
            continue;
        }
        if (!place.Section || place.Key) continue;
        if (const auto k = KeyLine(text); k && SameName(k->Key, key)) place.Key = i;
    }
    place.SectionEnd = lines.size();
    return place;
}

// The whole file, or nothing when it is missing, is not a regular file or
// cannot be read. Opened non-blocking so that a FIFO of that name cannot
// hang the program.
std::optional<std::string> ReadFile(const std::string& fileName, struct stat* info = nullptr) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        content.append(buffer, std::size_t(n));
    }
    ::close(fd);
    if (info) *info = st;
    return content;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

mode_t NewFileMode() {
    // Reading the umask from the kernel's status leaves it alone; setting it
    // to read it would race with files other threads (Qt's) create meanwhile.
    if (const std::optional<std::string> status = ReadFile("/proc/self/status")) {
        const std::size_t at = status->find("\nUmask:");
        if (at != std::string::npos) {
            const mode_t mask = mode_t(std::strtoul(status->c_str() + at + 7, nullptr, 8));
            return 0666 & ~mask;
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::optional<int32_t> ParseDecimal(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    int64_t value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > int64_t(INT32_MAX) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return int32_t(value);
}

std::optional<int32_t> ParseHex(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t value = 0;
    int significant = 0;
    for (const char c : s) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        if (significant > 0 || digit != 0) ++significant;
        if (significant > 8) return std::nullopt;
        value = value << 4 | uint64_t(digit);
    }
    // From 80000000 on the number is read as the two's complement.
    return int32_t(uint32_t(value));
}

// The whole value must be a number: "12abc" is no number, not 12.
std::optional<int32_t> ParseInteger(std::string_view s) {
    s = Trim(s);
    for (const std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (s.substr(0, prefix.size()) == prefix) return ParseHex(s.substr(prefix.size()));
    }
    return ParseDecimal(s);
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    const std::optional<std::string> content = ReadFile(FFileName);
    if (!content) return def;
    const std::vector<TLine> lines = SplitLines(*content);
    const TPlace place = Find(lines, section, key);
    if (!place.Key) return def;
    const std::string_view text = lines[*place.Key].Text;
    const std::string_view value = Trim(text.substr(KeyLine(text)->ValueStart));
    return std::string(value.substr(0, MaxValueLength));
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int32_t def) const {
    return ParseInteger(ReadString(section, key, std::string())).value_or(def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

namespace {
// Overwrites the file's bytes from the start and cuts it to the new length.
// Used only where a new file cannot take its place.
bool RewriteInPlace(const std::string& target, const std::string& content) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && WriteAll(fd, content) &&
              ::ftruncate(fd, off_t(content.size())) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}
}  // namespace

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
    const TIniWriteError failure("In " + FFileName + " kann nicht geschrieben werden");

    // Names the reader could not find again are refused rather than written.
    auto unusable = [](std::string_view name, std::string_view forbidden) {
        return Trim(name).empty() || Trim(name) != name ||
               name.find_first_of(forbidden) != std::string_view::npos;
    };
    if (unusable(section, "]\r\n") || unusable(key, "=\r\n") || key.front() == ';' ||
        key.front() == '[')
        throw failure;
    // A line break would end the value early and turn the rest into a line
    // of its own; the value is stored up to its first line break.
    const std::string_view newValue =
        std::string_view(value).substr(0, std::string_view(value).find_first_of("\r\n"));

    // A link is followed, so that the link stays and its file changes.
    std::string target = FFileName;
    struct stat linkInfo;
    if (::lstat(FFileName.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) {
        if (char* resolved = ::realpath(FFileName.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }

    struct stat old;
    std::optional<std::string> content = ReadFile(target, &old);
    const bool exists = content.has_value();
    if (!exists) {
        // Only a file that is not there may be started anew; one that is
        // there but cannot be read would lose its other content.
        struct stat st;
        if (::stat(target.c_str(), &st) == 0 || errno != ENOENT) throw failure;
        content.emplace();
    }

    const std::vector<TLine> lines = SplitLines(*content);
    // New lines get the line end the file already uses; a new file gets LF.
    std::string_view eol = "\n";
    for (const TLine& line : lines) {
        if (!line.End.empty()) {
            eol = line.End;
            break;
        }
    }

    const TPlace place = Find(lines, section, key);
    std::string result;
    result.reserve(content->size() + section.size() + key.size() + newValue.size() + 8);
    auto append = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            result += lines[i].Text;
            result += lines[i].End;
        }
    };
    auto endLine = [&] {
        if (!result.empty() && result.back() != '\n') result += eol;
    };

    if (place.Key) {
        const std::size_t i = *place.Key;
        append(0, i);
        const std::string_view text = lines[i].Text;
        result += text.substr(0, KeyLine(text)->ValueStart);
        result += newValue;
        result += lines[i].End;
        append(i + 1, lines.size());
    } else if (place.Section) {
        // The new key goes after the section's last line that is not blank,
        // so that blank lines keep separating it from the next section.
        std::size_t insertAt = place.SectionEnd;
        while (insertAt > *place.Section + 1 && Trim(lines[insertAt - 1].Text).empty()) --insertAt;
        append(0, insertAt);
        endLine();
        result += key + "=" + std::string(newValue);
        result += eol;
        append(insertAt, lines.size());
    } else {
        append(0, lines.size());
        endLine();
        result += "[" + section + "]";
        result += eol;
        result += key + "=" + std::string(newValue);
        result += eol;
    }

    // Whether a value can be written is the file's own right, as for any
    // editor: a settings file made read-only stays as it is.
    if (exists && ::access(target.c_str(), W_OK) != 0) throw failure;
    // A file with other names (hard links) keeps them only when rewritten
    // where it is.
    if (exists && old.st_nlink > 1) {
        if (!RewriteInPlace(target, result)) throw failure;
        return;
    }

    // The new file is written beside the old one and replaces it whole; it
    // has no name until then where the file system allows, so that a
    // window killed while writing leaves nothing behind.
    const std::size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : target.substr(0, slash ? slash : 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    TReplacingFile file;
    const int err = dirFd < 0 ? errno : file.Create(dirFd, name, 0600);
    if (err != 0) {
        if (dirFd >= 0) ::close(dirFd);
        // A writable file in a folder that takes no new files (a shared
        // program folder) can still be written, only not atomically.
        if (exists && (err == EACCES || err == EPERM || err == EROFS) &&
            RewriteInPlace(target, result))
            return;
        throw failure;
    }
    const int fd = file.Fd();
    const mode_t mode = exists ? (old.st_mode & 07777) : NewFileMode();
    bool ok = WriteAll(fd, result) && ::fchmod(fd, mode) == 0;
    // Keep the owner when we may (a root process rewriting a user's file).
    if (ok && exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not allowed for an ordinary user; the file is then simply ours.
        }
    }
    // Synced, named and renamed over the old file, whose folder is synced.
    ok = ok && file.Commit() == 0;
    file.Discard();
    ::close(dirFd);
    if (!ok) throw failure;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}
