#include "RunSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <new>

#include "ProcessLimits.h"

TRunResult TRunSession::Run(TRunOptions options, const std::optional<std::string>& logPath,
                            const std::string& sourceRoot, const std::string& targetRoot,
                            const TRunStrategy& strategy) {
    TRunResult result;
    TLogFile log;
    options.LogFile = nullptr;
    if (logPath) {
        try {
            log.Create(*logPath);
        } catch (const TLogError& e) {
            result.LogFailure = e;
            return result;
        }
        options.LogFile = &log;
        // Shares the open file, so the log's lock stays the run's whatever
        // became of its path since.
        if (ForcedEndFd) ForcedEndFd->store(::fcntl(log.Descriptor(), F_DUPFD_CLOEXEC, 0));
    }

    result.Ran = true;
    try {
        Engine.SucheInVerzeichnis(options, sourceRoot, sourceRoot, targetRoot, strategy);
    } catch (const TLogError& e) {
        result.LogFailure = e;
    } catch (const std::bad_alloc&) {
        result.Failure = std::string(ShortageText(rsMemory));
    } catch (const std::exception& e) {
        result.Failure = e.what();
    }
    if (log.IsOpen()) {
        try {
            log.Close();
        } catch (const TLogError& e) {
            // What failed first is what the user must read; a close after a
            // failed write only repeats it.
            if (!result.Failed()) result.LogFailure = e;
        }
    }
    if (ForcedEndFd) {
        if (const int fd = ForcedEndFd->exchange(-1); fd >= 0) ::close(fd);
    }
    result.Stopped = View.StopRequested();
    return result;
}
