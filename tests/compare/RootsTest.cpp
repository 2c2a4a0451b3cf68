/*
 * Checks AreSameRoots against a table of path pairs in a temporary tree. Links, link chains,
 * trailing separators and dot segments that lead to one existing entry count as the same root.
 * Different or nested folders, names that differ only in case, missing paths and one empty path do
 * not.
 */
#include "Paths.h"

#include <gtest/gtest.h>

#include <string>

#include "TempTree.h"

namespace {

TEST(RootsTest, OneFolderUnderTwoNamesIsTheSameRoot) {
    TempTree tree;
    tree.dir("tol/s");
    tree.dir("tol/t");
    tree.dir("Daten");
    tree.dir("daten");
    // An absolute link, a relative one and a link to a link give three ways to reach tol/s.
    tree.symlink(tree.path("tol/s"), "link");
    // A relative link's text is resolved from the folder holding the link, here the tree root.
    tree.symlink("tol/s", "relative-link");
    tree.symlink(tree.path("link"), "link-to-link");
    tree.file("tol/s/a.txt");
    tree.symlink(tree.path("tol/s/a.txt"), "file-link");
    const std::string s = tree.path("tol/s");
    const struct {
        const char* Name;
        std::string Source;
        std::string Target;
        bool Same;
    } rows[] = {
        {"the same text", s, s, true},
        {"two empty texts", "", "", true},
        {"a separator at the end", s, s + "/", true},
        {"dot and dot-dot on the way", s, tree.path("tol/./t/../s/"), true},
        {"a link and its target", tree.path("link"), s, true},
        {"a relative link and its target", s, tree.path("relative-link"), true},
        {"a link to a link", tree.path("link-to-link"), s, true},
        {"a file and a link to it", tree.path("tol/s/a.txt"), tree.path("file-link"), true},
        {"two folders", s, tree.path("tol/t"), false},
        {"a folder and its parent", s, tree.path("tol"), false},
        {"names that differ in case", tree.path("Daten"), tree.path("daten"), false},
        {"a missing folder", s, tree.path("none"), false},
        {"two missing folders", tree.path("none"), tree.path("none/"), false},
        {"one root empty", s, "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each pair is checked in both orders, so AreSameRoots must give one answer whichever side
        // a path is on.
        EXPECT_EQ(AreSameRoots(row.Source, row.Target), row.Same);
        EXPECT_EQ(AreSameRoots(row.Target, row.Source), row.Same);
    }
}

}  // namespace
