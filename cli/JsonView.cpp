#include "JsonView.h"

#include <openssl/evp.h>

#include <limits>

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
};

std::string Base64(std::string_view bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int length =
        ::EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    text.resize(std::size_t(length > 0 ? length : 0));
    return text;
}

// Nanoseconds since 1970, or null for a time beyond what 64 bits hold in
// nanoseconds (before 1678 or after 2262).
TJson Nanoseconds(const TFileTime& time) {
    const __int128 ns = __int128(time.Seconds) * 1'000'000'000 + time.Nanoseconds;
    if (ns > std::numeric_limits<int64_t>::max() || ns < std::numeric_limits<int64_t>::min())
        return nullptr;
    return int64_t(ns);
}

const char* StatusOf(const TOutcome& outcome) {
    // As the result line's beginning says it.
    if (outcome.Has(ofNotFound)) return "not_found";
    if (outcome.Failed()) return "not_opened";
    if (!outcome.Equal()) return "differs";
    return "agrees";
}

}  // namespace

void PutPath(TJson& object, std::string_view bytes) {
    if (bytes.empty()) {
        object["path"] = ".";
    } else if (IsValidUtf8(bytes)) {
        object["path"] = std::string(bytes);
    } else {
        object["path"] = DisplayText(bytes);
        object["path_base64"] = Base64(bytes);
    }
}

TJson ResultObject(const TResultFacts& facts, const TOutcome& outcome) {
    TJson object;
    object["type"] = facts.Kind == TResultFacts::rkFolder ? "folder" : "file";
    std::string path(facts.Folder);
    if (!facts.Name.empty()) {
        if (!path.empty()) path += '/';
        path += facts.Name;
    }
    PutPath(object, path);
    object["status"] = StatusOf(outcome);
    for (const auto& finding : FindingNames) object[finding.Name] = outcome.Has(finding.Flag);
    object["size"] = facts.SourceKnown ? TJson(facts.SourceSize) : TJson(nullptr);
    object["mtime_ns"] = facts.SourceKnown ? Nanoseconds(facts.SourceTime) : TJson(nullptr);
    object["target_size"] = facts.TargetKnown ? TJson(facts.TargetSize) : TJson(nullptr);
    object["target_mtime_ns"] = facts.TargetKnown ? Nanoseconds(facts.TargetTime) : TJson(nullptr);
    object["failed_path"] = outcome.Failed() ? TJson(outcome.Path) : TJson(nullptr);
    object["reason"] = outcome.Failed() ? TJson(outcome.Reason) : TJson(nullptr);
    return object;
}

TJson CountersObject(const RunCounters& counters, bool interrupted) {
    TJson object;
    object["type"] = "summary";
    object["files"] = counters.FileCount;
    object["folders"] = counters.FolderCount;
    object["not_found"] = counters.NotFoundCount;
    object["not_opened"] = counters.OpenErrorCount;
    object["time_differs"] = counters.DateDiffCount;
    object["size_differs"] = counters.SizeDiffCount;
    object["contents_differ"] = counters.CompareErrorCount;
    object["interrupted"] = interrupted;
    return object;
}

std::string JsonLine(const TJson& object) {
    std::string line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line += '\n';
    return line;
}

TJsonView::TJsonView(TTerminalView& terminal, bool reportAll, bool reportProblems)
    : Terminal(terminal), ReportAll(reportAll), ReportProblems(reportProblems) {}

void TJsonView::AddListing(std::string_view line, std::string_view folder) {
    Terminal.AddListing(line, folder);
}

void TJsonView::DescribeResult(const TResultFacts& facts) {
    Folder.assign(facts.Folder);
    Name.assign(facts.Name);
    Facts = facts;
    Facts.Folder = Folder;
    Facts.Name = Name;
}

void TJsonView::AddResult(std::string_view line, const TZeilenfarbe& colour,
                          const TOutcome& outcome) {
    if (ReportAll || (!outcome.Equal() && ReportProblems))
        Terminal.WriteOutput(JsonLine(ResultObject(Facts, outcome)));
    // Then the reason, on standard error after the line it explains.
    Terminal.AddResult(line, colour, outcome);
}

void TJsonView::ShowCounter(TCounter which, int32_t value) { Terminal.ShowCounter(which, value); }

void TJsonView::ProcessMessages() { Terminal.ProcessMessages(); }

bool TJsonView::StopRequested() const { return Terminal.StopRequested(); }

void TJsonView::ServeWhileWaiting() { Terminal.ServeWhileWaiting(); }

void TJsonView::WriteCounters(const RunCounters& counters, bool interrupted) {
    Terminal.WriteOutput(JsonLine(CountersObject(counters, interrupted)));
}
