#pragma once

#include <ctime>
#include <string>
#include <string_view>

// A temporary folder tree for a test, removed with everything below it when
// the fixture goes. Relative paths use "/"; names are bytes.
struct TempTree {
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // Writes a file (making its folders); mtime 0 keeps the time of writing.
    void file(std::string_view rel, std::string_view data = "x", time_t mtime = 0) const;
    void dir(std::string_view rel) const;
    void symlink(std::string_view target, std::string_view rel) const;
    void setTime(std::string_view rel, time_t mtime) const;
    void chmod(std::string_view rel, unsigned mode) const;
    void remove(std::string_view rel) const;
    std::string read(std::string_view rel) const;
    bool exists(std::string_view rel) const;
    // The absolute path of rel; the root itself for an empty rel.
    std::string path(std::string_view rel = {}) const;

    std::string Root;
};

// Whether the test runs with root's rights (permission tests then cannot fail
// a file the way a user would).
bool RunningAsRoot();

// A file of the build tree, given relative to the running test program's own
// folder, so that a copy of the built tree (as the unprivileged test run
// makes) finds its own programs.
std::string BesideTestProgram(std::string_view rel);
