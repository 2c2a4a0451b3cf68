/*
 * Checks that TManifestWriter writes through whatever already stands at the target path instead of
 * putting a new file in its place. A FIFO stays a FIFO and receives the manifest line, and a
 * symbolic link keeps pointing at its target, whose content becomes the new manifest. Both tests
 * also cover the failing side. A FIFO with no reader, or a link whose target folder does not
 * exist, makes the constructor throw TManifestError with the system's reason and leaves the path
 * unchanged.
 */
#include "Manifest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "TempTree.h"

namespace {

TDigest AbcDigest() {
    THasher hasher(dkSha256);
    hasher.Add("abc", 3);
    return hasher.Finish();
}

// The single line expected for an entry named "a" holding the digest of "abc": binary mode, so a
// blank and an asterisk come before the name.
const std::string AbcLine = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad *a\n";

bool IsLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(ManifestPlace, APipeAtThePathGetsTheLinesAndStaysAPipe) {
    TempTree tree;
    const std::string path = tree.path("pipe");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opened non-blocking, so opening the read end succeeds before any writer exists; with this
    // reader present, the writer's open of the pipe can succeed.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        TManifestWriter writer(path);
        writer.Add("a", AbcDigest());
        writer.Commit();
    }
    char buffer[256] = {};
    // One read gets the whole line because it is far smaller than a pipe buffer; reading at most
    // 255 bytes keeps the zeroed buffer NUL-terminated for the comparison below.
    EXPECT_EQ(::read(reader, buffer, sizeof buffer - 1), ssize_t(AbcLine.size()));
    EXPECT_EQ(buffer, AbcLine);
    ::close(reader);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    // A rename would have put a plain file there, as it would in place of
    // /dev/null or /dev/stdout.
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";

    // Nobody reading: it fails at once instead of waiting.
    try {
        // The reader was closed above, so the pipe has no reader now; ENXIO is what POSIX gives a
        // non-blocking open for writing of such a FIFO.
        TManifestWriter writer(path);
        ADD_FAILURE() << "opened a pipe nobody reads";
    } catch (const TManifestError& e) {
        EXPECT_EQ(e.Reason, std::strerror(ENXIO));
    }
}

TEST(ManifestPlace, ALinkToAManifestStaysALinkToTheNewOne) {
    TempTree tree;
    tree.file("kept/m.sha256", "old manifest\n");
    tree.symlink("kept/m.sha256", "link.sha256");
    {
        TManifestWriter writer(tree.path("link.sha256"));
        writer.Add("a", AbcDigest());
        writer.Commit();
    }
    EXPECT_TRUE(IsLink(tree.path("link.sha256")));
    // The new content went to the link's target and replaced the old text completely.
    EXPECT_EQ(tree.read("kept/m.sha256"), AbcLine);

    // A link that names nothing is not replaced by a plain file.
    tree.symlink("nowhere/m.sha256", "dangling.sha256");
    try {
        TManifestWriter writer(tree.path("dangling.sha256"));
        ADD_FAILURE() << "wrote through a link that names nothing";
    } catch (const TManifestError& e) {
        // ENOENT because the folder "nowhere" that the link names does not exist.
        EXPECT_EQ(e.Reason, std::strerror(ENOENT));
    }
    EXPECT_TRUE(IsLink(tree.path("dangling.sha256")));
}

}  // namespace
