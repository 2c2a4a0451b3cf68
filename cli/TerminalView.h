#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "RunCounters.h"
#include "RunView.h"
#include "Zeilenfarbe.h"

// The ends of the line pairs last written to the log, as byte offsets,
// readable in a signal handler: an end forced by a signal cuts the log back
// to the last whole pair of lines that reached the disk.
class TLogLineEnds {
public:
    // The lines of one more file, length bytes with their CR LF, are written.
    void Add(uint64_t length);
    // The largest end of a pair at or before size; size itself when none
    // is known (nothing to cut).
    uint64_t WholeUpTo(uint64_t size) const;

private:
    static constexpr unsigned Kept = 64;
    std::atomic<uint64_t> Ends[Kept] = {};
    std::atomic<unsigned> Count{0};
    uint64_t Written = 0;
};

// The run's view in a terminal: reported files go to standard output as
// their listing line and result line, the reason of a failure to standard
// error right after them, the progress to standard error when that is a
// terminal, and a signal takes the place of the abort button.
class TTerminalView : public TRunView {
public:
    // signal is set by the signal handler, 0 while none has come.
    TTerminalView(bool reportAll, bool reportProblems, bool progress,
                  const std::atomic<int>& signal);

    void AddListing(std::string_view line, std::string_view folder) override;
    // A folder that could not be listed is said on standard error whatever
    // is reported, since it makes the check's end trouble.
    void AddResult(std::string_view line, const TZeilenfarbe& colour,
                   const TOutcome& outcome) override;
    void ShowCounter(TCounter which, int32_t value) override;
    // Redraws the progress line at most ten times a second.
    void ProcessMessages() override;
    // After a signal, once standard output has failed, and once the flag
    // given to StopWhen is set.
    bool StopRequested() const override {
        return Signal.load() != 0 || OutputErrno != 0 || (StopFlag && StopFlag->load());
    }
    // The run also stops once flag is set (a far copy whose connection went
    // away: nothing more can be checked). flag must outlive the view's run.
    void StopWhen(const std::atomic<bool>* flag) { StopFlag = flag; }

    // Flushes standard output and removes the progress line. False when
    // standard output could not take everything; OutputError() says why.
    bool Finish();
    bool AnyProblem() const { return Problems > 0; }
    // Whether a folder of the source tree could not be listed.
    bool AnyFolderNotListed() const { return FoldersNotListed > 0; }
    // errno of the first failed write to standard output, 0 when none.
    int OutputError() const { return OutputErrno; }
    // Removes the progress line, so that a message can take its place.
    void ClearProgress();
    // Keeps the ends of the lines the run writes to its log with mode.
    void TrackLog(LogMode mode, TLogLineEnds* ends) {
        LogLines = mode;
        LineEnds = ends;
    }
    // Without, a reported file's two lines go to standard output no more;
    // a front end of another form writes its own by WriteOutput. The reason
    // of a failure still goes to standard error.
    void SetLinesWritten(bool written) { LinesWritten = written; }
    // The progress line shows, beside the files, how many bytes a second the
    // content check compares, from the run's count of them.
    void ShowSpeed(std::shared_ptr<const std::atomic<uint64_t>> bytesCompared) {
        BytesCompared = std::move(bytesCompared);
    }
    // Writes text to standard output as the lines of a reported file go.
    void WriteOutput(std::string_view text) { Write(text); }

private:
    void Write(std::string_view text);
    void WriteReason(const TOutcome& outcome);
    void DrawProgress();

    const bool ReportAll;
    const bool ReportProblems;
    const bool Progress;
    const bool OutputIsTerminal;
    const std::atomic<int>& Signal;
    const std::atomic<bool>* StopFlag = nullptr;

    std::string Listing;  // of the file whose result is still to come
    std::string Folder;   // the folder of that file
    std::array<int32_t, AllCounterCount> Counters{};
    int64_t Problems = 0;
    int64_t FoldersNotListed = 0;
    int OutputErrno = 0;
    LogMode LogLines = LogOff;
    TLogLineEnds* LineEnds = nullptr;
    bool ProgressShown = false;
    bool LinesWritten = true;
    std::chrono::steady_clock::time_point LastDrawn;
    std::shared_ptr<const std::atomic<uint64_t>> BytesCompared;
    // The count of bytes compared at the draws of about the last second.
    std::deque<std::pair<std::chrono::steady_clock::time_point, uint64_t>> SpeedSamples;
};

// A speed in bytes a second as the progress line shows it: "950 B/s",
// "12,3 MB/s" (decimal units, a decimal comma as the program's other texts).
std::string SpeedText(double bytesPerSecond);

// What the checker says of a folder (bytes or display text) that cannot be listed.
std::string FolderNotListedText(std::string_view folder, std::string_view reason);
