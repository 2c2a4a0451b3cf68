#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A failure to create, write or close the log. Code is the platform's I/O
// error code (3 for a missing folder, 5 for no permission, 101 for a full
// disk, 32 for a log another program holds, the errno itself otherwise);
// what() is the text the window shows, without a final full stop.
class TLogError : public std::runtime_error {
public:
    TLogError(int code, const std::string& text) : std::runtime_error(text), Code(code) {}
    // The error for a failed create (creating == true), write or close with
    // errno err. Its text goes by the errno's meaning: an errno that merely
    // shares its number with a row of the table (EIO is 5) reads
    // "E/A-Fehler 5", not "Dateizugriff verweigert".
    static TLogError FromErrno(int err, bool creating);
    // The error for a log whose lock another run or program holds.
    static TLogError Held();
    int Code;
    // What a terminal says beside what(), which alone does not tell a
    // missing folder from /proc or a read-only file system: the log's path
    // (bytes; empty when no file was named), whether the failure came at its
    // creation, and the system's reason in the user's language.
    std::string Path;
    bool Creating = false;
    std::string Reason;
};

// The platform's text for an I/O error code ("Dateizugriff verweigert",
// "E/A-Fehler 32", ...).
std::string IoErrorText(int code);
// The I/O error code for an errno of a failed create (creating == true),
// write or close.
int IoErrorCode(int err, bool creating);

// Ignores SIGXFSZ for the process, so that a write past the file size limit
// (ulimit -f) fails with EFBIG, which the writer reports, instead of killing
// the program without a word and leaving its files cut off. Called at the
// start of each program.
void IgnoreFileSizeSignal();

// The run's text log: CR LF lines through a 128-byte write buffer, so the
// file on disk lags what was written by at most 127 bytes.
class TLogFile {
public:
    TLogFile() = default;
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;
    // Closes quietly if still open; what is buffered is written if it can be.
    ~TLogFile();

    // Creates or truncates the file, write-only, mode 0666 less the umask.
    // A regular file gets an advisory lock (an open file description lock,
    // which other runs, in this process or another, test) until it is
    // closed, so that two runs never write one file: a file whose lock
    // another holds is left as it is and gives code 32. Where the file
    // system keeps no locks the log is written without one. A FIFO that no
    // one reads fails at once (ENXIO) rather than waiting for a reader. A
    // file still open from before is closed quietly first. Throws TLogError.
    void Create(const std::string& path);
    // Appends line + CR LF. Throws TLogError when a buffer flush fails; the
    // bytes of that buffer are lost, and a regular file is cut back to the
    // whole lines that reached it, so that no line is left cut off (a name
    // cut short would read as the name of another file). A write past the
    // file size limit fails so (EFBIG) only with SIGXFSZ ignored, which
    // IgnoreFileSizeSignal does.
    void WriteLine(std::string_view line);
    // Flushes the buffer and closes. Throws TLogError; the file is closed
    // in every case.
    void Close();
    bool IsOpen() const { return Fd >= 0; }
    // The open file's descriptor, -1 when closed; still the log's.
    int Descriptor() const { return Fd; }

    static constexpr std::size_t BufferSize = 128;

private:
    void Append(std::string_view bytes);
    void Flush();
    TLogError Failure(int err, bool creating) const;
    // Cuts the file back to the end of the last whole line it holds, after
    // a write that reached it only in part.
    void CutToWholeLines(uint64_t onFile);

    int Fd = -1;
    bool Regular = false;  // a file with a length that can be cut
    uint64_t Flushed = 0;  // bytes written to the file
    // Where the lines appended so far end, counted as Flushed counts: those
    // still in the buffer, and the last one written before them.
    std::vector<uint64_t> LineEnds;
    std::string Path;
    char Buffer[BufferSize];
    std::size_t Used = 0;
};
