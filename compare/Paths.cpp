/*
 * Joins, compares and cleans paths purely as text, except IsFolder and AreSameRoots, which ask the
 * file system through stat with links followed. None of these functions keeps state or depends on
 * the others being called first.
 */
#include "Paths.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

std::string JoinPath(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    return base.back() == '/' ? base + name : base + "/" + name;
}

std::string JoinHome(const std::string& home, const std::string& rel) {
    if (rel.empty()) return home;
    // Without the "/" case a home of "/" would give "//rel". For example, home "/" with rel "x"
    // gives "/x", and home "/h" gives "/h/x".
    return home == "/" ? "/" + rel : home + "/" + rel;
}

bool IsBelowPath(const std::string& prefix, const std::string& path) {
    if (prefix.empty() || path.size() <= prefix.size() ||
        path.compare(0, prefix.size(), prefix) != 0)
        return false;
    // Because path is strictly longer than prefix, path[prefix.size()] exists. For prefix "/a",
    // the path "/a/b" passes at the '/' and "/ab" fails at the 'b'. A prefix that already ends in
    // '/' places the boundary inside itself.
    return prefix.back() == '/' || path[prefix.size()] == '/';
}

bool IsAtOrBelowPath(const std::string& prefix, const std::string& path) {
    return path == prefix || IsBelowPath(prefix, path);
}

bool IsFolder(const std::string& path, struct stat* out) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (out) *out = st;
    return true;
}

bool AreSameRoots(const std::string& source, const std::string& target) {
    // Equal texts count as the same root without a stat, so two empty texts do too.
    if (source == target) return true;
    struct stat a, b;
    if (source.empty() || target.empty() || ::stat(source.c_str(), &a) != 0 ||
        ::stat(target.c_str(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string AbsolutePath(const std::string& path) {
    std::string whole;
    if (path.empty() || path[0] != '/') {
        // The current folder as the kernel names it, of any length.
        std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), std::free);
        if (cwd) whole = cwd.get();
        whole += '/';
    }
    whole += path;
    std::vector<std::string> parts;
    std::size_t pos = 0;
    // Using <= also cuts the last part after the final '/'. For example, "/a/../b/." splits into
    // "", "a", "..", "b" and "." and leaves only "b", giving "/b".
    while (pos <= whole.size()) {
        std::size_t end = whole.find('/', pos);
        if (end == std::string::npos) end = whole.size();
        const std::string part = whole.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    std::string clean;
    for (const std::string& part : parts) clean += "/" + part;
    // Every part was dropped, as with "/.." or "/", so the result is the root.
    return clean.empty() ? "/" : clean;
}
