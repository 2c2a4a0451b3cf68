#pragma once

#include <sys/types.h>

#include <string>

// A new file that takes the place of a file in a folder whole, or not at
// all. It is made without a name (O_TMPFILE) where the file system allows,
// so that a process killed while writing it leaves nothing behind, and gets
// its name only at Commit; elsewhere it is a named file beside the place
// (".NAME.PID.N.tmp"), which Discard, a failed Commit and the destructor
// remove.
class TReplacingFile {
public:
    TReplacingFile() = default;
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;
    // Discards what was not committed.
    ~TReplacingFile();

    // Makes the new file, write-only with mode less the umask, in the open
    // folder dirFd, which the caller keeps open until Commit or Discard, to
    // replace name there. 0, or the errno that prevented it.
    int Create(int dirFd, const std::string& name, mode_t mode);
    int Fd() const { return FileFd; }
    // The new file's name in the folder while it is written; empty while it
    // has none.
    const std::string& TemporaryName() const { return TempName; }
    // Syncs and closes the new file and puts it in the place of name. 0, or
    // the errno of what failed; then the place is as it was and the new
    // file gone.
    int Commit();
    // Closes the new file and removes it unless it was committed.
    void Discard();

private:
    int DirFd = -1;
    int FileFd = -1;
    std::string Place;
    std::string TempName;
    // Made without a name; it gets TempName at Commit, for the rename.
    bool Unnamed = false;
    bool Committed = false;
};
