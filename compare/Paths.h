#pragma once

#include <string>
#include <sys/stat.h>

// Path helpers of the folder picker, the settings and the run's start (bytes,
// "/" separated). The comparison's own paths are joined literally, a
// separator added with no look at the text before it, and do not use these.

// base + "/" + name, without doubling the slash of the root; name alone for
// an empty base.
std::string JoinPath(const std::string& base, const std::string& name);
// A path relative to the home folder: home itself for an empty rel, "/" +
// rel for the home "/".
std::string JoinHome(const std::string& home, const std::string& rel);
// Whether path lies strictly below prefix, at a separator ("/a/b" is below
// "/a" and "/a/", "/ab" is not). Never below an empty prefix.
bool IsBelowPath(const std::string& prefix, const std::string& path);
// path is prefix itself or lies below it.
bool IsAtOrBelowPath(const std::string& prefix, const std::string& path);
// path made absolute against the current folder and cleaned lexically, as
// the folder picker names its folders: no ".", "..", doubled or trailing
// "/" (".." takes the name before it away, links are not looked at).
std::string AbsolutePath(const std::string& path);
// Whether path names a folder, links followed; its stat goes to out when given.
bool IsFolder(const std::string& path, struct stat* out = nullptr);

// Whether a run from source to target would compare a folder with itself:
// the same text (two empty texts too), or two names of one folder however
// spelled ("tol/s" and "./tol/s/", a link and its target, a bind mount),
// which is the same device and inode with links followed. A name that
// cannot be examined is no second name of the other; the walk then reports
// it as it finds it.
bool AreSameRoots(const std::string& source, const std::string& target);
