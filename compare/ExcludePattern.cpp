#include "ExcludePattern.h"

#include <fnmatch.h>

namespace {

using TParts = std::vector<std::string_view>;

TParts Split(std::string_view path) {
    TParts parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool PartMatches(const std::string& pattern, std::string_view name, bool literal) {
    if (literal) return pattern == name;
    // fnmatch needs terminated strings; a name is short.
    const std::string text(name);
    return ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

// Whether pattern parts [p, end) match path parts [n, end) exactly.
bool MatchFrom(const std::vector<std::string>& pattern, bool literal, std::size_t p,
               const TParts& path, std::size_t n) {
    while (p < pattern.size()) {
        if (!literal && pattern[p] == "**") {
            // At the end: one component at least, whatever lies below it.
            if (p + 1 == pattern.size()) return n < path.size();
            for (std::size_t skip = n; skip <= path.size(); ++skip)
                if (MatchFrom(pattern, literal, p + 1, path, skip)) return true;
            return false;
        }
        if (n >= path.size() || !PartMatches(pattern[p], path[n], literal)) return false;
        ++p;
        ++n;
    }
    return n == path.size();
}

}  // namespace

bool TExcludeList::Add(std::string_view pattern) {
    TPattern entry;
    if (!pattern.empty() && pattern.front() == '/') entry.Anchored = true;
    if (!pattern.empty() && pattern.back() == '/') entry.FoldersOnly = true;
    for (const std::string_view part : Split(pattern)) entry.Parts.emplace_back(part);
    if (entry.Parts.empty()) return false;
    // rsync takes a backslash as an escape only where a wildcard makes the
    // pattern one; elsewhere every byte is itself.
    entry.Literal = pattern.find_first_of("*?[") == std::string_view::npos;
    // "**/name" is "name" at any depth, which an unanchored pattern is anyway.
    Patterns.push_back(std::move(entry));
    return true;
}

void TExcludeList::AddExact(std::string_view path) {
    TPattern entry;
    entry.Anchored = true;
    entry.Literal = true;
    for (const std::string_view part : Split(path)) entry.Parts.emplace_back(part);
    if (!entry.Parts.empty()) Patterns.push_back(std::move(entry));
}

void TExcludeList::AddLines(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line.front() != '#' && line.front() != ';') Add(line);
        start = end + 1;
    }
}

bool TExcludeList::Excludes(std::string_view path, bool folder) const {
    if (Patterns.empty()) return false;
    const TParts parts = Split(path);
    for (const TPattern& pattern : Patterns) {
        if (pattern.FoldersOnly && !folder) continue;
        if (pattern.Anchored) {
            if (MatchFrom(pattern.Parts, pattern.Literal, 0, parts, 0)) return true;
            continue;
        }
        // The last components: every start from which the rest can match.
        for (std::size_t start = 0; start < parts.size(); ++start)
            if (MatchFrom(pattern.Parts, pattern.Literal, 0, parts, start)) return true;
    }
    return false;
}
