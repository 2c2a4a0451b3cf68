#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Digest.h"
#include "ReplacingFile.h"

// Checksum manifests in the format of GNU sha256sum and b2sum: one line a
// file, its digest in hex, a blank, the mode mark ('*' binary, ' ' text) and
// its path relative to the manifest's folder tree. A path with a backslash,
// a newline or a carriage return is escaped ("\\", "\n", "\r") and its line
// begins with a backslash. Paths are bytes.

// The line of one file, with its newline; always in binary mode, which is
// what the bytes were hashed as.
std::string ManifestLine(std::string_view path, const TDigest& digest);

// One file a manifest lists.
struct TManifestEntry {
    std::string Path;  // bytes, as listed
    TDigest Expected;
    std::size_t Line = 0;  // its line number, from 1
};

// A manifest that cannot be read or used. what() is the whole message.
class TManifestError : public std::runtime_error {
public:
    TManifestError(const std::string& path, std::size_t line, const std::string& reason);
    std::string Path;  // display text
    std::size_t Line;  // 0 when the file as a whole failed
    std::string Reason;
};

// Reads the manifest at path (bytes). Lines that are empty or begin with
// "#" hold no file and are passed over, as the standard tools do; a carriage
// return at the end of a line is dropped, so that a manifest saved with CR
// LF line ends reads the same. Anything else that is not a line of the
// format, a line holding a NUL, and a file whose last line has no newline
// (cut off), throws TManifestError with its line number; no line is ever
// passed over.
std::vector<TManifestEntry> ReadManifest(const std::string& path);
// The same, of a manifest's text; displayPath names it in errors.
std::vector<TManifestEntry> ParseManifest(std::string_view text, const std::string& displayPath);

// Writes a manifest so that the file at its path is either what it was or
// the whole new manifest, never part of it: the lines go to a new file in
// its folder, which is synced and renamed over the path by Commit. Until
// then, and when anything fails, the path is untouched. The new file has no
// name until Commit where the file system allows (TReplacingFile), so that
// a kill leaves nothing; elsewhere it is removed when the writer goes
// without Commit. A link at the path is
// followed: the file it names is replaced and the link stays (a link that
// names nothing fails). A device, pipe or terminal at the path is written
// straight, never replaced. Throws TManifestError.
class TManifestWriter {
public:
    explicit TManifestWriter(const std::string& path);
    TManifestWriter(const TManifestWriter&) = delete;
    TManifestWriter& operator=(const TManifestWriter&) = delete;
    ~TManifestWriter();

    // Adds the line of one file. A failure to write is kept and thrown by Commit.
    void Add(std::string_view path, const TDigest& digest);
    void Commit();
    // Lines added so far.
    std::size_t Count() const { return Lines; }
    // The device and inode of the new file and of the folder both lie in,
    // so that a walk that lists that folder can leave the manifest out.
    dev_t FolderDev() const { return DirDev; }
    ino_t FolderIno() const { return DirIno; }
    // The new file's name while it is written (bytes, in that folder), and
    // its whole path; empty while it has none.
    const std::string& TemporaryName() const { return File.TemporaryName(); }
    const std::string& TemporaryPath() const { return TempPath; }
    const std::string& FinalName() const { return BaseName; }  // bytes, in that folder
    const std::string& FolderPath() const { return Folder; }   // bytes, of that folder

private:
    void Open();
    // Writes straight to what is not a plain file at the path.
    void OpenDevice();
    // Closes what is open and removes the new file unless it was committed.
    void Discard();
    void Flush();
    [[noreturn]] void Fail(int err);

    std::string Path;
    std::string Display;
    TReplacingFile File;
    std::string TempPath;
    std::string BaseName;
    std::string Folder;
    int DirFd = -1;
    int Fd = -1;
    dev_t DirDev = 0;
    ino_t DirIno = 0;
    std::string Buffer;
    int WriteError = 0;
    std::size_t Lines = 0;
    bool Committed = false;
    bool Direct = false;  // no new file: the lines go straight to a device or pipe
};
