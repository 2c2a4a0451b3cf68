#include "TerminalView.h"

#include "DisplayText.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>

namespace {

constexpr auto ProgressInterval = std::chrono::milliseconds(100);
// The speed shown is the one of about the last second: steady enough to be
// read, recent enough to follow a change from small files to large ones.
constexpr auto SpeedSpan = std::chrono::seconds(1);

// The start of text that fits in columns terminal cells, counting a UTF-8
// character as one cell, with its leading part dropped when it is too long:
// the end of a folder path says more than its start.
std::string FitFromEnd(std::string_view text, std::size_t columns) {
    std::size_t characters = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    if (characters <= columns) return std::string(text);
    if (columns < 4) return std::string();
    std::size_t drop = characters - (columns - 3);
    std::size_t pos = 0;
    while (pos < text.size()) {
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
            if (drop == 0) break;
            --drop;
        }
        ++pos;
    }
    return "..." + std::string(text.substr(pos));
}

std::size_t TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

TTerminalView::TTerminalView(bool reportAll, bool reportProblems, bool progress,
                             const std::atomic<int>& signal)
    : ReportAll(reportAll),
      ReportProblems(reportProblems),
      Progress(progress),
      OutputIsTerminal(::isatty(STDOUT_FILENO)),
      Signal(signal) {}

void TTerminalView::AddListing(std::string_view line, std::string_view folder) {
    Listing.assign(line);
    Folder.assign(folder);
}

void TTerminalView::AddResult(std::string_view line, const TZeilenfarbe&, const TOutcome& outcome) {
    const bool problem = !outcome.Equal();
    // The engine logs both lines of the file right after this.
    if (LineEnds && (LogLines == LogAll || (LogLines == LogErrors && problem)))
        LineEnds->Add(Listing.size() + 2 + line.size() + 2);
    if (problem) ++Problems;
    const bool notListed = outcome.Has(ofFolderNotListed);
    if (notListed) ++FoldersNotListed;
    if (ReportAll || (problem && ReportProblems)) {
        if (LinesWritten) {
            std::string text;
            text.reserve(Listing.size() + line.size() + 2);
            text.append(Listing).append("\n").append(line).append("\n");
            Write(text);
        }
        if (outcome.Failed()) WriteReason(outcome);
    } else if (notListed) {
        WriteReason(outcome);
    }
}

void TTerminalView::WriteReason(const TOutcome& outcome) {
    // After the lines it explains, also when both streams go to one place.
    if (OutputErrno == 0 && std::fflush(stdout) != 0) OutputErrno = errno != 0 ? errno : EIO;
    ClearProgress();
    const std::string text = outcome.Has(ofFolderNotListed)
                                 ? FolderNotListedText(outcome.Path, outcome.Reason)
                                 : outcome.Path + ": " + outcome.Reason;
    std::fprintf(stderr, "vellum-check: %s\n", text.c_str());
}

void TLogLineEnds::Add(uint64_t length) {
    Written += length;
    const unsigned n = Count.load(std::memory_order_relaxed);
    Ends[n % Kept].store(Written, std::memory_order_relaxed);
    Count.store(n + 1, std::memory_order_release);
}

uint64_t TLogLineEnds::WholeUpTo(uint64_t size) const {
    const unsigned n = Count.load(std::memory_order_acquire);
    uint64_t best = 0;
    bool found = n == 0;
    for (unsigned i = 0; i < Kept && i < n; ++i) {
        const uint64_t end = Ends[(n - 1 - i) % Kept].load(std::memory_order_relaxed);
        if (end <= size) {
            best = end;
            found = true;
            break;
        }
    }
    return found ? best : size;
}

std::string FolderNotListedText(std::string_view folder, std::string_view reason) {
    return "Verzeichnis " + Quoted(folder) + " kann nicht gelesen werden: " + std::string(reason);
}

void TTerminalView::ShowCounter(TCounter which, int32_t value) { Counters[which] = value; }

void TTerminalView::ProcessMessages() {
    if (!Progress) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - LastDrawn < ProgressInterval) return;
    LastDrawn = now;
    DrawProgress();
}

std::string SpeedText(double bytesPerSecond) {
    static constexpr const char* Units[] = {"kB/s", "MB/s", "GB/s", "TB/s"};
    if (!(bytesPerSecond >= 999.5))
        return std::to_string(long(bytesPerSecond > 0 ? bytesPerSecond + 0.5 : 0)) + " B/s";
    double value = bytesPerSecond / 1000;
    std::size_t unit = 0;
    while (value >= 999.95 && unit + 1 < std::size(Units)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, Units[unit]);
    for (char& c : text)
        if (c == '.') c = ',';
    return text;
}

void TTerminalView::DrawProgress() {
    std::string line = "Dateien: " + std::to_string(Counters[ctFileCount]) + ", ";
    if (BytesCompared) {
        const auto now = LastDrawn;
        const uint64_t bytes = BytesCompared->load(std::memory_order_relaxed);
        SpeedSamples.emplace_back(now, bytes);
        while (SpeedSamples.size() > 2 && now - SpeedSamples[1].first >= SpeedSpan)
            SpeedSamples.pop_front();
        const auto& [since, before] = SpeedSamples.front();
        const double seconds = std::chrono::duration<double>(now - since).count();
        line += SpeedText(seconds > 0 ? double(bytes - before) / seconds : 0);
        line += ", ";
    }
    const std::size_t columns = TerminalColumns();
    // One cell short of the width, so that the terminal does not wrap.
    const std::size_t room = columns > line.size() + 1 ? columns - line.size() - 1 : 0;
    line = "\r\033[K" + line + FitFromEnd(Folder, room);
    // Progress is decoration: a failure to show it is no failure of the check.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    ProgressShown = true;
}

void TTerminalView::ClearProgress() {
    if (!ProgressShown) return;
    ProgressShown = false;
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, "\r\033[K", 4);
}

void TTerminalView::Write(std::string_view text) {
    if (OutputErrno != 0) return;
    // A line on the terminal that shows the progress would land in the middle of it.
    if (OutputIsTerminal) ClearProgress();
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout))
        OutputErrno = errno != 0 ? errno : EIO;
}

bool TTerminalView::Finish() {
    ClearProgress();
    errno = 0;
    if (OutputErrno == 0 && std::fflush(stdout) != 0) OutputErrno = errno != 0 ? errno : EIO;
    return OutputErrno == 0;
}
