#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Outcome.h"
#include "ResultFacts.h"
#include "RunCounters.h"
#include "RunView.h"
#include "TerminalView.h"
#include "WalkRules.h"

// The checker's results as JSON lines: one object a line for every reported
// file or folder, and a last line with the counters. The fields and their
// names are documented in the manual page and stay as they are; new kinds of
// findings come as new fields, never as changed ones.

// One JSON object, written field by field in the order they are put, as one
// line. Text values are escaped by nlohmann-json (text that is not valid
// UTF-8 is written with U+FFFD, never refused). A line is made for each
// reported file, so nothing here builds a tree of values: it costs about
// what the line pair of the same file costs.
class TJsonLine {
public:
    TJsonLine() {
        // Enough for the line of nearly every file at once.
        Text.reserve(512);
        Text += '{';
    }

    // key is a plain name (letters, digits, '_'), written as it is.
    TJsonLine& Put(std::string_view key, std::string_view text);
    TJsonLine& Put(std::string_view key, const char* text) {
        return Put(key, std::string_view(text));
    }
    TJsonLine& Put(std::string_view key, int64_t number);
    TJsonLine& Put(std::string_view key, bool flag);
    TJsonLine& PutNull(std::string_view key);
    // "path" for a path of bytes: the bytes themselves when they are valid
    // UTF-8 (a newline or any other character then is escaped by the JSON
    // text, nothing is lost); otherwise its display text, in which each byte
    // that is not UTF-8 shows as U+FFFD and each control character as '?',
    // and after it "path_base64" with the bytes in base64 (RFC 4648, with
    // padding), from which they come back exactly. "path_base64" is there
    // only for such names. An empty path is ".", the source folder itself.
    TJsonLine& PutPath(std::string_view bytes);
    // Any other path or name by the same rule, under key and
    // "<key>_base64"; the empty one is "".
    TJsonLine& PutPath(std::string_view key, std::string_view bytes);

    // The object's text with its "\n"; the object is finished by it.
    std::string Finish();

private:
    void Key(std::string_view key);
    std::string Text;
};

// The line of one result as the engine described it (facts) and found it
// (outcome): "type", "path" (and "path_base64"), "status", a flag for each
// finding, both sizes and times in nanoseconds (null when unknown), and
// "failed_path" (and "failed_path_base64") and "reason" of a failure (null
// without one).
//
// The walk rules' fields come only with their options, so that a check
// without them writes what it always has: with --both the flags
// "only_in_target" and "folder_not_found" after the others, with
// --match-names the flag "name_conflict" and, last, "target_name" (the
// counterpart's own name when the name rules found it, else null; and
// "target_name_base64" by the rule of paths).
std::string ResultLine(const TResultFacts& facts, const TOutcome& outcome, const TWalkRules& rules);

// The last line: the counters by name (with --both also "only_in_target"
// and "folders_not_found", with --match-names "name_conflicts"), and whether
// the check was interrupted before its end.
std::string CountersLine(const RunCounters& counters, bool interrupted, const TWalkRules& rules);

// The run's view that writes reported results as JSON lines instead of line
// pairs. Everything else (progress, the reasons on standard error, the stop
// by a signal, how output failures count) is the terminal view's, which it
// passes each event on to; that view must not write lines itself.
class TJsonView : public TRunView {
public:
    TJsonView(TTerminalView& terminal, bool reportAll, bool reportProblems,
              const TWalkRules& rules);

    void AddListing(std::string_view line, std::string_view folder) override;
    void DescribeResult(const TResultFacts& facts) override;
    void AddResult(std::string_view line, const TZeilenfarbe& colour,
                   const TOutcome& outcome) override;
    void ShowCounter(TCounter which, int32_t value) override;
    void ProcessMessages() override;
    bool StopRequested() const override;
    void ServeWhileWaiting() override;

    // Writes the counters line; called once, after the run, before the
    // terminal view's Finish.
    void WriteCounters(const RunCounters& counters, bool interrupted);

private:
    TTerminalView& Terminal;
    const bool ReportAll;
    const bool ReportProblems;
    const TWalkRules Rules;
    // The last facts described; its paths stay valid until its result.
    TResultFacts Facts;
};
