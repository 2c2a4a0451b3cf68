#pragma once

#include <string>
#include <string_view>
#include <vector>

// Patterns of what a walk leaves out, written as rsync's and rclone's users
// write them, matched against the path of an entry below the root (bytes,
// components joined by "/", no leading "/"):
// - "*" matches any run of bytes within one component, "?" one byte,
//   "[...]" one byte of a set (ranges, "!" or "^" to negate, classes such as
//   "[[:digit:]]"), "\" takes the next byte as it stands: each component is
//   matched by fnmatch(3) with no flags, so "*" matches a leading "." too
//   (".*" is not needed for ".cache");
// - a pattern without "*", "?" or "[" is no wildcard pattern and matches
//   its own bytes, a backslash too, as rsync reads it: "back\slash" leaves
//   out the file of that name, not "backslash";
// - a component that is "**" matches any number of whole components (none,
//   too: "a/**/b" matches "a/b"), at the end of a pattern one or more, so
//   that "cache/**" leaves out what is below the folder, not the folder;
// - a leading "/" anchors the pattern at the root; without it the pattern
//   matches the last components of the path ("*.tmp" a name at any depth,
//   "build/obj" that pair of names at any depth);
// - a trailing "/" makes it match folders only.
// An excluded folder is not walked, so nothing below it is seen either.
class TExcludeList {
public:
    // Adds a pattern; false (and nothing added) for one that can match
    // nothing: empty, or only slashes.
    bool Add(std::string_view pattern);
    // Adds the one path below the root (bytes) as it stands, whatever
    // characters it holds.
    void AddExact(std::string_view path);
    // Adds the patterns of a file's text, one a line; empty lines and lines
    // beginning with "#" or ";" are comments, as in rsync's filter files. A
    // CR before the line end is dropped.
    void AddLines(std::string_view text);

    bool Empty() const { return Patterns.empty(); }
    // Whether the entry at path (below the root) is left out; folder says
    // whether it is a folder.
    bool Excludes(std::string_view path, bool folder) const;

private:
    struct TPattern {
        std::vector<std::string> Parts;  // components; "**" for any number of them
        bool Anchored = false;
        bool FoldersOnly = false;
        bool Literal = false;  // components compared as bytes
    };
    std::vector<TPattern> Patterns;
};
