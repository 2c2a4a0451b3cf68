#include "JsonView.h"

#include <openssl/evp.h>

#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "DisplayText.h"

namespace {

// Every finding the engine tells, by its field name, in the order of the
// fields.
constexpr struct {
    TOutcomeFlag Flag;
    const char* Name;
} FindingNames[] = {
    {ofNotFound, "not_found"},   {ofTime, "time_differs"},
    {ofSize, "size_differs"},    {ofContents, "contents_differ"},
    {ofNotOpened, "not_opened"}, {ofFolderNotListed, "folder_not_listed"},
    {ofOtherKind, "other_kind"},
};

std::string Base64(std::string_view bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int length =
        ::EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    text.resize(std::size_t(length > 0 ? length : 0));
    return text;
}

// Printable ASCII but the quote and the backslash is its own JSON text,
// which is what nearly every name is; anything else is left to the library.
bool PlainText(std::string_view text) {
    for (const char c : text)
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    return true;
}

void PutTime(TJsonLine& line, std::string_view key, bool known, const TFileTime& time) {
    // Nanoseconds since 1970, or null for a time beyond what 64 bits hold in
    // nanoseconds (before 1678 or after 2262).
    const __int128 ns = __int128(time.Seconds) * 1'000'000'000 + time.Nanoseconds;
    if (!known || ns > std::numeric_limits<int64_t>::max() ||
        ns < std::numeric_limits<int64_t>::min())
        line.PutNull(key);
    else
        line.Put(key, int64_t(ns));
}

// The status is the field name of the outcome's weightiest finding, so that
// the status and the flags never disagree: the result line's beginning
// decides the order (a missing file has no other finding; an entry found by
// the walk rules is that first, even when it could not be examined), then
// a failure to read, then any difference.
constexpr struct {
    TOutcomeFlag Flag;
    const char* Status;
} StatusOrder[] = {
    {ofNotFound, "not_found"},
    {ofOnlyInTarget, "only_in_target"},
    {ofFolderNotFound, "folder_not_found"},
    {ofNameConflict, "name_conflict"},
    {ofFolderNotListed, "folder_not_listed"},
    {ofNotOpened, "not_opened"},
    {ofTime, "differs"},
    {ofSize, "differs"},
    {ofContents, "differs"},
};

const char* StatusOf(const TOutcome& outcome) {
    for (const auto& status : StatusOrder)
        if (outcome.Has(status.Flag)) return status.Status;
    return "agrees";
}

}  // namespace

void TJsonLine::Key(std::string_view key) {
    if (Text.size() > 1) Text += ',';
    Text += '"';
    Text += key;
    Text += "\":";
}

TJsonLine& TJsonLine::Put(std::string_view key, std::string_view text) {
    Key(key);
    if (PlainText(text)) {
        Text += '"';
        Text += text;
        Text += '"';
    } else {
        Text += nlohmann::json(std::string(text))
                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return *this;
}

TJsonLine& TJsonLine::Put(std::string_view key, int64_t number) {
    Key(key);
    char digits[24];
    Text.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
    return *this;
}

TJsonLine& TJsonLine::Put(std::string_view key, bool flag) {
    Key(key);
    Text += flag ? "true" : "false";
    return *this;
}

TJsonLine& TJsonLine::PutNull(std::string_view key) {
    Key(key);
    Text += "null";
    return *this;
}

TJsonLine& TJsonLine::PutPath(std::string_view bytes) {
    if (bytes.empty()) return Put("path", ".");
    return PutPath("path", bytes);
}

TJsonLine& TJsonLine::PutPath(std::string_view key, std::string_view bytes) {
    if (IsValidUtf8(bytes)) return Put(key, bytes);
    Put(key, DisplayText(bytes));
    std::string bytesKey(key);
    bytesKey += "_base64";
    return Put(bytesKey, Base64(bytes));
}

std::string TJsonLine::Finish() {
    Text += "}\n";
    return std::move(Text);
}

std::string ResultLine(const TResultFacts& facts, const TOutcome& outcome,
                       const TWalkRules& rules) {
    TJsonLine line;
    line.Put("type", facts.Kind == TResultFacts::rkFolder ? "folder" : "file");
    if (facts.Name.empty()) {
        line.PutPath(facts.Folder);
    } else if (facts.Folder.empty()) {
        line.PutPath(facts.Name);
    } else {
        std::string path;
        path.reserve(facts.Folder.size() + 1 + facts.Name.size());
        path.append(facts.Folder).append("/").append(facts.Name);
        line.PutPath(path);
    }
    line.Put("status", StatusOf(outcome));
    for (const auto& finding : FindingNames) line.Put(finding.Name, outcome.Has(finding.Flag));
    if (rules.BothWays) {
        line.Put("only_in_target", outcome.Has(ofOnlyInTarget));
        line.Put("folder_not_found", outcome.Has(ofFolderNotFound));
    }
    if (rules.MatchNames) line.Put("name_conflict", outcome.Has(ofNameConflict));
    if (facts.SourceKnown)
        line.Put("size", facts.SourceSize);
    else
        line.PutNull("size");
    PutTime(line, "mtime_ns", facts.SourceKnown, facts.SourceTime);
    if (facts.TargetKnown)
        line.Put("target_size", facts.TargetSize);
    else
        line.PutNull("target_size");
    PutTime(line, "target_mtime_ns", facts.TargetKnown, facts.TargetTime);
    if (outcome.Failed()) {
        // The bytes, when the engine had them, give back the exact path.
        if (outcome.PathBytes.empty())
            line.Put("failed_path", outcome.Path);
        else
            line.PutPath("failed_path", outcome.PathBytes);
        line.Put("reason", outcome.Reason);
    } else {
        line.PutNull("failed_path");
        line.PutNull("reason");
    }
    if (rules.MatchNames) {
        if (facts.TargetName.empty())
            line.PutNull("target_name");
        else
            line.PutPath("target_name", facts.TargetName);
    }
    return line.Finish();
}

std::string CountersLine(const RunCounters& counters, bool interrupted, const TWalkRules& rules) {
    TJsonLine line;
    line.Put("type", "summary")
        .Put("files", int64_t(counters.FileCount))
        .Put("folders", int64_t(counters.FolderCount))
        .Put("not_found", int64_t(counters.NotFoundCount))
        .Put("not_opened", int64_t(counters.OpenErrorCount))
        .Put("time_differs", int64_t(counters.DateDiffCount))
        .Put("size_differs", int64_t(counters.SizeDiffCount))
        .Put("contents_differ", int64_t(counters.CompareErrorCount));
    if (rules.BothWays)
        line.Put("only_in_target", int64_t(counters.OnlyInTargetCount))
            .Put("folders_not_found", int64_t(counters.FolderNotFoundCount));
    if (rules.MatchNames) line.Put("name_conflicts", int64_t(counters.NameConflictCount));
    return line.Put("interrupted", interrupted).Finish();
}

TJsonView::TJsonView(TTerminalView& terminal, bool reportAll, bool reportProblems,
                     const TWalkRules& rules)
    : Terminal(terminal), ReportAll(reportAll), ReportProblems(reportProblems), Rules(rules) {}

void TJsonView::AddListing(std::string_view line, std::string_view folder) {
    Terminal.AddListing(line, folder);
}

void TJsonView::DescribeResult(const TResultFacts& facts) { Facts = facts; }

void TJsonView::AddResult(std::string_view line, const TZeilenfarbe& colour,
                          const TOutcome& outcome) {
    if (ReportAll || (!outcome.Equal() && ReportProblems))
        Terminal.WriteOutput(ResultLine(Facts, outcome, Rules));
    // Its paths are gone with the result: a result the engine did not
    // describe must not be written with the last one's.
    Facts = TResultFacts();
    // Then the reason, on standard error after the line it explains.
    Terminal.AddResult(line, colour, outcome);
}

void TJsonView::ShowCounter(TCounter which, int32_t value) { Terminal.ShowCounter(which, value); }

void TJsonView::ProcessMessages() { Terminal.ProcessMessages(); }

bool TJsonView::StopRequested() const { return Terminal.StopRequested(); }

void TJsonView::ServeWhileWaiting() { Terminal.ServeWhileWaiting(); }

void TJsonView::WriteCounters(const RunCounters& counters, bool interrupted) {
    Terminal.WriteOutput(CountersLine(counters, interrupted, Rules));
}
