/*
 * Creates a uniquely named folder in the system temp folder and offers helpers that make, change,
 * read and delete files, folders and symlinks under it, by path relative to it. The destructor
 * removes the whole tree. The free functions tell whether the process runs as root and build paths
 * beside the running test program.
 */
#include "TempTree.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempTree::TempTree() {
    std::string base = fs::temp_directory_path().string() + "/vellum-test-XXXXXX";
    // mkdtemp replaces XXXXXX in place, so base then holds the real folder name.
    if (!mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
    Root = base;
}

TempTree::~TempTree() {
    std::error_code ec;
    // Tests may leave folders without rights; give them back first.
    for (auto it = fs::recursive_directory_iterator(
             Root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinks are skipped because chmod follows them and would change their target instead.
        if (!it->is_symlink()) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(Root.c_str(), 0755);
    fs::remove_all(Root, ec);
}

std::string TempTree::path(std::string_view rel) const {
    // An empty rel means the root folder itself.
    if (rel.empty()) return Root;
    return Root + "/" + std::string(rel);
}

void TempTree::dir(std::string_view rel) const { fs::create_directories(path(rel)); }

void TempTree::file(std::string_view rel, std::string_view data, time_t mtime) const {
    const std::string p = path(rel);
    fs::create_directories(fs::path(p).parent_path());
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + p);
        out.write(data.data(), std::streamsize(data.size()));
    }
    // An mtime of 0 keeps the time the write gave the file.
    if (mtime) setTime(rel, mtime);
}

void TempTree::symlink(std::string_view target, std::string_view rel) const {
    const std::string p = path(rel);
    fs::create_directories(fs::path(p).parent_path());
    if (::symlink(std::string(target).c_str(), p.c_str()) != 0)
        throw std::runtime_error("cannot link " + p);
}

void TempTree::setTime(std::string_view rel, time_t mtime) const {
    // Sets access and change time alike; lutimes changes a symlink itself rather than its target.
    timeval tv[2] = {{mtime, 0}, {mtime, 0}};
    if (::lutimes(path(rel).c_str(), tv) != 0) throw std::runtime_error("cannot set time");
}

void TempTree::chmod(std::string_view rel, unsigned mode) const {
    ::chmod(path(rel).c_str(), mode);
}

void TempTree::remove(std::string_view rel) const { fs::remove_all(path(rel)); }

std::string TempTree::read(std::string_view rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TempTree::exists(std::string_view rel) const {
    struct stat st;
    // lstat, so a dangling symlink still counts as existing.
    return ::lstat(path(rel).c_str(), &st) == 0;
}

bool RunningAsRoot() { return geteuid() == 0; }

std::string BesideTestProgram(std::string_view rel) {
    std::error_code ec;
    // On Linux, /proc/self/exe links to the running program's file.
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("cannot find the test program: " + ec.message());
    // lexically_normal resolves ".." by text alone. For example, "/x/bin" with "../data" gives
    // "/x/data".
    return (program.parent_path() / rel).lexically_normal().string();
}
