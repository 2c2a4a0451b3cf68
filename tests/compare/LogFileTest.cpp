/*
 * Checks the log writer and its error mapping. IoErrorCode and TLogError::FromErrno turn an errno,
 * together with whether a file was being created, into a code of a fixed table with German texts;
 * IoErrorText gives any other code a numbered generic text. The TLogFile tests follow a log
 * through its life. Create truncates and locks a regular file, and WriteLine appends CR LF and
 * flushes whole 128-byte blocks. Failures throw TLogError with path, step and system reason, and
 * Close or the destructor writes what is left.
 */
#include "LogFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "TempTree.h"

namespace {

off_t SizeOnDisk(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// ENOENT depends on Creating: 3 on create, 2 otherwise. An errno outside the table keeps its own
// number as code with the text "E/A-Fehler N". The last three rows use errnos whose numbers equal
// table codes, so the mapping must go by errno, not by number.
TEST(IoErrorTest, ErrnoGivesCodeAndTextByMeaning) {
    struct {
        const char* Name;
        int Err;
        bool Creating;
        int Code;
        const char* Text;
    } const rows[] = {
        {"missing folder on create", ENOENT, true, 3, "Ungültiger Dateiname"},
        {"missing file otherwise", ENOENT, false, 2, "Datei nicht gefunden"},
        {"not a folder", ENOTDIR, true, 3, "Ungültiger Dateiname"},
        {"name too long", ENAMETOOLONG, true, 3, "Ungültiger Dateiname"},
        {"invalid", EINVAL, false, 3, "Ungültiger Dateiname"},
        {"process file limit", EMFILE, true, 4, "Zu viele geöffnete Dateien"},
        {"system file limit", ENFILE, true, 4, "Zu viele geöffnete Dateien"},
        {"no access", EACCES, true, 5, "Dateizugriff verweigert"},
        {"not permitted", EPERM, false, 5, "Dateizugriff verweigert"},
        {"read-only file system", EROFS, true, 5, "Dateizugriff verweigert"},
        {"disk full", ENOSPC, false, 101, "Zu wenig Speicherplatz"},
        {"quota", EDQUOT, false, 101, "Zu wenig Speicherplatz"},
        {"busy", EBUSY, true, EBUSY, "E/A-Fehler 16"},
        {"file too big", EFBIG, false, EFBIG, "E/A-Fehler 27"},
        // Same numbers as rows of the table, other meanings.
        {"i/o error is not access denied", EIO, false, 5, "E/A-Fehler 5"},
        {"interrupted is not too many files", EINTR, false, 4, "E/A-Fehler 4"},
        {"network unreachable is not a full disk", ENETUNREACH, false, 101, "E/A-Fehler 101"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(IoErrorCode(row.Err, row.Creating), row.Code);
        const TLogError error = TLogError::FromErrno(row.Err, row.Creating);
        EXPECT_EQ(error.Code, row.Code);
        EXPECT_STREQ(error.what(), row.Text);
    }
}

// Codes of the table get their fixed text; any other, such as 32 or 112, gets the generic text
// with its number.
TEST(IoErrorTest, TextOfEveryCodeOfTheTable) {
    struct {
        int Code;
        const char* Text;
    } const rows[] = {
        {2, "Datei nicht gefunden"},
        {3, "Ungültiger Dateiname"},
        {4, "Zu viele geöffnete Dateien"},
        {5, "Dateizugriff verweigert"},
        {100, "Versuch hinter dem Dateiende zu lesen"},
        {101, "Zu wenig Speicherplatz"},
        {106, "Ungültige numerische Eingabe"},
        {32, "E/A-Fehler 32"},
        {112, "E/A-Fehler 112"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Code);
        EXPECT_EQ(IoErrorText(row.Code), row.Text);
    }
}

TEST(LogFileTest, CreateInMissingFolderIsAnInvalidName) {
    TempTree tree;
    TLogFile log;
    try {
        log.Create(tree.path("missing/run.log"));
        FAIL() << "created a file in a missing folder";
    } catch (const TLogError& e) {
        EXPECT_EQ(e.Code, 3);
        EXPECT_STREQ(e.what(), "Ungültiger Dateiname");
        // What a terminal adds: which file, at which step, and the system's reason.
        EXPECT_EQ(e.Path, tree.path("missing/run.log"));
        EXPECT_TRUE(e.Creating);
        EXPECT_EQ(e.Reason, std::strerror(ENOENT));
    }
    EXPECT_FALSE(log.IsOpen());
}

TEST(LogFileTest, ALogAnotherRunWritesIsLeftAsItIs) {
    TempTree tree;
    const std::string path = tree.path("run.log");
    const std::string first(200, 'a');
    TLogFile running;
    running.Create(path);
    // 200 bytes plus CR LF make 202; one full 128-byte block is flushed and 74 bytes stay
    // buffered.
    running.WriteLine(first);  // a buffer's worth is on disk
    const std::string onDisk = tree.read("run.log");
    ASSERT_EQ(onDisk.size(), 128u);

    // A second run, also one of this process: the lock belongs to the open
    // file, not to the process.
    TLogFile second;
    try {
        second.Create(path);
        FAIL() << "a second run took a log that is being written";
    } catch (const TLogError& e) {
        EXPECT_EQ(e.Code, 32);
        EXPECT_STREQ(e.what(), "E/A-Fehler 32");
        EXPECT_EQ(e.Path, path);
        EXPECT_TRUE(e.Creating);
        EXPECT_EQ(e.Reason, "von einem anderen Programm gesperrt");
    }
    EXPECT_FALSE(second.IsOpen());
    // The refused second Create must not have truncated the file, so the lock is checked before
    // any cut.
    EXPECT_EQ(tree.read("run.log"), onDisk) << "the running log was cut";

    running.Close();
    EXPECT_EQ(tree.read("run.log"), first + "\r\n");
    // Once the first run has closed its log, the file is free again.
    ASSERT_NO_THROW(second.Create(path));
    second.WriteLine("new");
    second.Close();
    EXPECT_EQ(tree.read("run.log"), "new\r\n");
}

TEST(LogFileTest, AFifoWithoutReaderFailsInsteadOfWaiting) {
    TempTree tree;
    const std::string path = tree.path("pipe.log");
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    TLogFile log;
    try {
        // Opening a FIFO for writing without blocking fails with ENXIO when no reader is there;
        // that errno is outside the table and stays the code.
        log.Create(path);
        FAIL() << "a FIFO nobody reads was taken as the log";
    } catch (const TLogError& e) {
        EXPECT_EQ(e.Code, ENXIO);
        EXPECT_EQ(e.Reason, std::strerror(ENXIO));
    }
    EXPECT_FALSE(log.IsOpen());

    // With a reader, the lines reach it.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    log.Create(path);
    log.WriteLine("through the pipe");
    log.Close();
    char buffer[64] = {};
    // 16 characters plus CR LF; the zeroed buffer makes the read bytes a C string.
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 18);
    EXPECT_STREQ(buffer, "through the pipe\r\n");
    ::close(reader);
}

TEST(LogFileTest, DevicesAreWrittenWithoutALock) {
    // Two runs may both log to /dev/null (or a terminal): nothing to tear.
    TLogFile a, b;
    ASSERT_NO_THROW(a.Create("/dev/null"));
    ASSERT_NO_THROW(b.Create("/dev/null"));
    a.WriteLine("x");
    b.WriteLine("y");
    EXPECT_NO_THROW(a.Close());
    EXPECT_NO_THROW(b.Close());
}

TEST(LogFileTest, LinesEndInCrLfAndCreateTruncates) {
    TempTree tree;
    tree.file("run.log", "an older and much longer log that must not survive the new run\n");
    {
        TLogFile log;
        log.Create(tree.path("run.log"));
        log.WriteLine("C:/Daten/brief.txt, 1024, 16.09.2004 07:19:10");
        log.WriteLine("");
        log.WriteLine("File Not Found:/x/brief.txt");
        log.Close();
        EXPECT_FALSE(log.IsOpen());
    }
    EXPECT_EQ(
        tree.read("run.log"),
        "C:/Daten/brief.txt, 1024, 16.09.2004 07:19:10\r\n\r\nFile Not Found:/x/brief.txt\r\n");
    // A new file gets 0666 less the umask.
    struct stat st;
    TLogFile fresh;
    // With umask 027, 0666 becomes 0640; the old mask is restored at once so later tests are
    // unaffected.
    const mode_t mask = ::umask(027);
    fresh.Create(tree.path("fresh.log"));
    ::umask(mask);
    fresh.Close();
    ASSERT_EQ(::stat(tree.path("fresh.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(LogFileTest, DiskLagsByLessThanOneBufferOfWholeBuffers) {
    TempTree tree;
    const std::string path = tree.path("run.log");
    const std::string line(98, 'a');  // 100 bytes with CR LF
    TLogFile log;
    log.Create(path);
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        log.WriteLine(line);
        expected += line + "\r\n";
        // Each line is 100 bytes, so after i+1 lines the disk holds the largest multiple of 128
        // not above 100(i+1): 200 gives 128, 300 gives 256.
        const off_t onDisk = SizeOnDisk(path);
        SCOPED_TRACE(i);
        EXPECT_EQ(onDisk % 128, 0);
        EXPECT_LT(off_t(expected.size()) - onDisk, 128);
        EXPECT_GE(off_t(expected.size()), onDisk);
    }
    log.Close();
    EXPECT_EQ(tree.read("run.log"), expected);
}

TEST(LogFileTest, FullDiskFailsAtTheFirstFlush) {
    TLogFile log;
    ASSERT_NO_THROW(log.Create("/dev/full"));
    // 62 bytes stay under 128, so nothing reaches /dev/full yet; the next 82 bytes make 144, and
    // the flush of the first block fails with ENOSPC.
    log.WriteLine(std::string(60, 'a'));  // 62 bytes, still buffered
    try {
        log.WriteLine(std::string(80, 'b'));
        FAIL() << "a full disk went unnoticed";
    } catch (const TLogError& e) {
        EXPECT_EQ(e.Code, 101);
        EXPECT_STREQ(e.what(), "Zu wenig Speicherplatz");
        EXPECT_EQ(e.Path, "/dev/full");
        EXPECT_FALSE(e.Creating);
        EXPECT_EQ(e.Reason, std::strerror(ENOSPC));
    }
    // The failed buffer is gone with the rest of its line: nothing is left
    // for the close to write.
    EXPECT_NO_THROW(log.Close());
    EXPECT_FALSE(log.IsOpen());
}

TEST(LogFileTest, CloseFailsOnAFullDiskAndStillCloses) {
    TLogFile log;
    log.Create("/dev/full");
    // 7 bytes are only buffered, so the failure shows first at Close, which must still close.
    log.WriteLine("short");
    try {
        log.Close();
        FAIL() << "the last buffer was lost silently";
    } catch (const TLogError& e) {
        EXPECT_EQ(e.Code, 101);
    }
    EXPECT_FALSE(log.IsOpen());
}

// Limits the size of files this process writes, for one test.
class TFileSizeLimit {
public:
    // SIGXFSZ is ignored so that a write past the limit fails with EFBIG instead of killing the
    // process. Only the soft limit is lowered, which lets the destructor raise it back.
    explicit TFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &Old);
        OldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = Old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &Old);
        std::signal(SIGXFSZ, OldHandler);
    }

private:
    rlimit Old;
    void (*OldHandler)(int);
};

// A line cut off by the failed write would read as a whole one (a name cut
// short is the name of another file): the log keeps its whole lines.
TEST(LogFileTest, AWriteErrorLeavesTheWholeLinesThatReachedTheDisk) {
    TempTree tree;
    const std::string path = tree.path("run.log");
    std::string written;
    TLogFile log;
    log.Create(path);
    {
        const TFileSizeLimit limit(256);
        try {
            // With a 256-byte limit and 128-byte flushes, the third line's flush reaches 256, and
            // the fourth line's flush fails with EFBIG. The file must end at 200 bytes, two whole
            // lines, with no part of the third line left.
            for (char c = 'a'; c < 'z'; ++c) {
                const std::string line(98, c);
                log.WriteLine(line);
                written += line + "\r\n";
            }
            FAIL() << "writing beyond the file size limit went unnoticed";
        } catch (const TLogError& e) {
            EXPECT_EQ(e.Code, EFBIG);
            EXPECT_EQ(std::string(e.what()), "E/A-Fehler " + std::to_string(EFBIG));
        }
        // Close runs while the limit still holds and is expected not to throw.
        log.Close();
    }
    EXPECT_FALSE(log.IsOpen());
    // Lines of 100 bytes: two reached the disk whole, the third in part.
    EXPECT_EQ(tree.read("run.log"), written.substr(0, 200));
}

TEST(LogFileTest, DestructorWritesWhatIsBuffered) {
    TempTree tree;
    {
        TLogFile log;
        log.Create(tree.path("run.log"));
        // Only 7 bytes are buffered; the destructor must flush them.
        log.WriteLine("short");
    }
    EXPECT_EQ(tree.read("run.log"), "short\r\n");
}

}  // namespace
