// The folder watcher on its own, without any widget: real folders, real
// inotify, the records it hands over. Every wait is for an end state.
#include "FolderWatcher.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "TempTree.h"

#include <QTest>

using namespace shell;

namespace {
// QTest::qWaitFor runs the event loop while it polls, so whatever the watcher hands over through
// that loop reaches Records during the wait. The limit is 15 seconds unless given.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 15000) {
    return QTest::qWaitFor(cond, timeoutMs);
}

// Pads the index to five digits, e.g. Name("t", 7) gives "t00007", so the names of a burst never
// collide.
std::string Name(const char* prefix, int i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%05d", prefix, i);
    return name;
}

class FolderWatcherTest : public ::testing::Test {
protected:
    TempTree T;
    std::vector<TChangeRecord> Records;
    int Batches = 0;
    // W is declared after Records and Batches, so it is built after them and destroyed before
    // them. Its callback therefore never sees those members dead.
    TFolderWatcher W{[this](TFolderWatcher::TBatch& batch) {
        ++Batches;
        // Each batch is counted once and its records appended, so Batches measures how far the
        // watcher gathers records before handing them over.
        Records.insert(Records.end(), batch.begin(), batch.end());
    }};

    // The paths of the records of one kind, as a set.
    std::set<std::string> Paths(uint32_t event) const {
        std::set<std::string> out;
        for (const TChangeRecord& r : Records)
            if (r.Event == event) out.insert(r.Path);
        return out;
    }
    bool Has(uint32_t event, const std::string& path) const {
        for (const TChangeRecord& r : Records)
            if (r.Event == event && r.Path == path) return true;
        return false;
    }
};

TEST_F(FolderWatcherTest, BurstsInNestedFoldersArriveAsOneRecordPerFolder) {
    T.dir("top/inner");
    ASSERT_TRUE(W.Watch(T.path("top")));
    ASSERT_TRUE(W.Watch(T.path("top/inner")));
    std::set<std::string> top, inner;
    for (int i = 0; i < 2000; ++i) {
        T.dir("top/" + Name("t", i));
        top.insert(T.path("top/" + Name("t", i)));
    }
    for (int i = 0; i < 1000; ++i) {
        T.dir("top/inner/" + Name("i", i));
        inner.insert(T.path("top/inner/" + Name("i", i)));
    }
    // Files are no folders: nothing for them.
    T.file("top/some-file");
    std::set<std::string> made = top;
    made.insert(inner.begin(), inner.end());
    ASSERT_TRUE(WaitFor([&] { return Paths(SHCNE_MKDIR) == made; }));
    // A record count equal to the set size means no duplicates and no record for the plain file.
    EXPECT_EQ(Records.size(), made.size());

    // Removed, and renamed within and out of the watched folders.
    Records.clear();
    // The first thousand folders are removed and expected as RMDIR.
    for (int i = 0; i < 1000; ++i) T.remove("top/" + Name("t", i));
    // The second thousand are renamed inside top. These are expected as RENAMEFOLDER under the old
    // path and as MKDIR under the new one.
    for (int i = 1000; i < 2000; ++i)
        ASSERT_EQ(std::rename(T.path("top/" + Name("t", i)).c_str(),
                              T.path("top/" + Name("r", i)).c_str()),
                  0);
    // "outside" sits in the unwatched root, so making it yields no record.
    T.dir("outside");
    // Moving out to an unwatched folder can only be seen from inner. It is expected as
    // RENAMEFOLDER under the old path, with no MKDIR.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(std::rename(T.path("top/inner/" + Name("i", i)).c_str(),
                              T.path("outside/" + Name("i", i)).c_str()),
                  0);
    std::set<std::string> removed, renamed, arrived;
    for (int i = 0; i < 1000; ++i) removed.insert(T.path("top/" + Name("t", i)));
    for (int i = 1000; i < 2000; ++i) {
        renamed.insert(T.path("top/" + Name("t", i)));
        arrived.insert(T.path("top/" + Name("r", i)));
    }
    for (int i = 0; i < 1000; ++i) renamed.insert(T.path("top/inner/" + Name("i", i)));
    ASSERT_TRUE(WaitFor([&] {
        return Paths(SHCNE_RMDIR) == removed && Paths(SHCNE_RENAMEFOLDER) == renamed &&
               Paths(SHCNE_MKDIR) == arrived;
    }));
    // Gathered, not handed over one by one.
    EXPECT_LT(Batches, 1000);
}

TEST_F(FolderWatcherTest, AWatchLastsAsLongAsItsReferences) {
    T.dir("shared");
    const std::string dir = T.path("shared");
    ASSERT_TRUE(W.Watch(dir));
    ASSERT_TRUE(W.Watch(dir));
    W.Release(dir);
    // One reference is still held, so Sweep must keep the watch.
    W.Sweep();
    EXPECT_TRUE(W.IsWatched(dir));
    T.dir("shared/one");
    ASSERT_TRUE(WaitFor([&] { return Has(SHCNE_MKDIR, T.path("shared/one")); }));

    W.Release(dir);
    W.Sweep();
    EXPECT_FALSE(W.IsWatched(dir));
    EXPECT_EQ(W.WatchCount(), 0u);
    // Nothing more comes for it: a folder made now and one made in a watched
    // folder after it are reported in order, so the second one's record
    // says the first one's never came.
    T.dir("other");
    ASSERT_TRUE(W.Watch(T.path("other")));
    T.dir("shared/two");
    T.dir("other/marker");
    ASSERT_TRUE(WaitFor([&] { return Has(SHCNE_MKDIR, T.path("other/marker")); }));
    EXPECT_FALSE(Has(SHCNE_MKDIR, T.path("shared/two")));
}

TEST_F(FolderWatcherTest, AFolderReleasedAndWatchedAgainAtOnceMissesNothing) {
    // As when a folder is read again: its node lets go, the new node takes it.
    T.dir("again");
    const std::string dir = T.path("again");
    ASSERT_TRUE(W.Watch(dir));
    W.Release(dir);
    // The folder is made between Release and the new Watch, with no Sweep in between, and must
    // still be reported.
    T.dir("again/between");
    ASSERT_TRUE(W.Watch(dir));
    ASSERT_TRUE(WaitFor([&] { return Has(SHCNE_MKDIR, T.path("again/between")); }));
}

TEST_F(FolderWatcherTest, AFolderAndALinkToItGetRecordsUnderBothPaths) {
    T.dir("real");
    // The link names the same folder, so both paths point at one directory.
    T.symlink(T.path("real"), "link");
    ASSERT_TRUE(W.Watch(T.path("real")));
    ASSERT_TRUE(W.Watch(T.path("link")));
    T.dir("real/both");
    ASSERT_TRUE(WaitFor([&] {
        return Has(SHCNE_MKDIR, T.path("real/both")) && Has(SHCNE_MKDIR, T.path("link/both"));
    }));
    // Letting go of one path keeps the other.
    W.Release(T.path("link"));
    W.Sweep();
    Records.clear();
    T.dir("real/after");
    T.dir("real/after2");
    ASSERT_TRUE(WaitFor([&] { return Paths(SHCNE_MKDIR).size() == 2; }));
    // After the link path is released, each new folder comes once, under the real path only.
    EXPECT_EQ(Paths(SHCNE_MKDIR),
              (std::set<std::string>{T.path("real/after"), T.path("real/after2")}));
}

TEST_F(FolderWatcherTest, AWatchedFolderRemovedOrMovedIsReportedUnderItsOwnPath) {
    struct Row {
        const char* Name;
        std::function<void(TempTree&)> Act;
        uint32_t Event;
    } rows[] = {
        {"removed", [](TempTree& t) { t.remove("alone/gone"); }, SHCNE_RMDIR},
        {"moved away",
         [](TempTree& t) {
             ASSERT_EQ(std::rename(t.path("alone/gone").c_str(), t.path("moved").c_str()), 0);
         },
         SHCNE_RENAMEFOLDER},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        // Each row starts from a fresh folder, since the one before removed "alone".
        Records.clear();
        T.dir("alone/gone");
        const std::string dir = T.path("alone/gone");
        // Its parent is not watched: only the folder itself can tell.
        ASSERT_TRUE(W.Watch(dir));
        r.Act(T);
        ASSERT_TRUE(WaitFor([&] { return Has(r.Event, dir); }));
        // A folder made anew at the same place is followed again.
        T.remove("moved");
        T.dir("alone/gone");
        W.Release(dir);
        // Release and Watch again at the same path must attach to the new folder, not the one that
        // went.
        ASSERT_TRUE(W.Watch(dir));
        T.dir("alone/gone/inside");
        ASSERT_TRUE(WaitFor([&] { return Has(SHCNE_MKDIR, T.path("alone/gone/inside")); }));
        W.Release(dir);
        W.Sweep();
        // Removing "alone" leaves the next row a clean start.
        T.remove("alone");
    }
}

TEST_F(FolderWatcherTest, AWatchTheKernelEndsAsksForARereadAndIsMadeAgain) {
    T.dir("kept");
    const std::string dir = T.path("kept");
    ASSERT_TRUE(W.Watch(dir));
    // Ended from outside, as an unmount or the kernel would end it: the
    // same descriptor names the same watch.
    const int wd = inotify_add_watch(W.Descriptor(), dir.c_str(), IN_CREATE | IN_MASK_ADD);
    ASSERT_GE(wd, 0);
    // Removing the watch makes the kernel end it, which the watcher must see, report as a reread,
    // and follow by watching the folder again.
    ASSERT_EQ(inotify_rm_watch(W.Descriptor(), wd), 0);
    ASSERT_TRUE(WaitFor([&] { return Has(SHCNE_UPDATEDIR, dir); }));
    EXPECT_TRUE(W.IsWatched(dir));
    T.dir("kept/later");
    // A later folder is reported, which proves the watch was made again.
    ASSERT_TRUE(WaitFor([&] { return Has(SHCNE_MKDIR, T.path("kept/later")); }));
}

TEST_F(FolderWatcherTest, AQueueOverflowAsksForARereadOfEveryWatchedFolder) {
    // More events than the kernel queues for one instance: file events count
    // as well, and nothing reads them until the burst is over.
    long limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    // The test is skipped when the limit can't be read or is too large to flood in reasonable
    // time.
    if (limit <= 0 || limit > 200000) GTEST_SKIP() << "queue limit " << limit;
    T.dir("flood");
    T.dir("quiet/deeper");
    for (const char* rel : {"flood", "quiet", "quiet/deeper"}) ASSERT_TRUE(W.Watch(T.path(rel)));
    // The loop makes limit + 1 files, one more than the queue holds, while nothing drains the
    // queue.
    for (long i = 0; i <= limit; ++i) {
        const std::string p = T.path("flood/" + Name("f", int(i)));
        // The temporary stream creates the file and closes it at the end of the statement.
        std::ofstream{p};
    }
    // After an overflow no single event can be trusted, so every watched folder is expected to be
    // asked for a reread, the untouched ones too.
    ASSERT_TRUE(WaitFor([&] { return Paths(SHCNE_UPDATEDIR).size() == 3; }));
    EXPECT_EQ(Paths(SHCNE_UPDATEDIR),
              (std::set<std::string>{T.path("flood"), T.path("quiet"), T.path("quiet/deeper")}));
}

TEST_F(FolderWatcherTest, RescanAllAsksForEveryFolderWithAReference) {
    T.dir("a/b");
    T.dir("c");
    for (const char* rel : {"a", "a/b", "c"}) ASSERT_TRUE(W.Watch(T.path(rel)));
    // "c" is released but not swept: it is still watched but holds no reference, so RescanAll must
    // skip it.
    W.Release(T.path("c"));
    W.RescanAll();
    // Deliver hands over what is gathered at once, so no wait is needed before checking.
    W.Deliver();
    EXPECT_EQ(Paths(SHCNE_UPDATEDIR), (std::set<std::string>{T.path("a"), T.path("a/b")}));
}

TEST_F(FolderWatcherTest, WhatCannotBeWatchedIsRefusedAndHoldsNothing) {
    T.file("plain");
    struct Row {
        const char* Name;
        std::string Path;
    } rows[] = {
        {"missing", T.path("missing")},
        {"a file", T.path("plain")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        EXPECT_FALSE(W.Watch(r.Path));
        EXPECT_FALSE(W.IsWatched(r.Path));
        // A refused path must leave no watch and no reference behind.
        EXPECT_EQ(W.WatchCount(), 0u);
    }
}

TEST_F(FolderWatcherTest, MountsComingGoingAndReplacedAreMediaRecords) {
    T.dir("usb");
    T.dir("disk");
    const std::string table = T.path("mountinfo");
    auto write = [&](const std::vector<std::string>& lines) {
        std::ofstream out(table + ".new", std::ios::trunc);
        for (const std::string& l : lines) out << l << "\n";
        out.close();
        // The table is written beside itself and renamed over the old one, so a reader never sees
        // half a table.
        ASSERT_EQ(std::rename((table + ".new").c_str(), table.c_str()), 0);
    };
    auto line = [](int id, const std::string& mp, const std::string& source) {
        // Builds a mountinfo line: mount id, parent id, major:minor, root, mount point, options,
        // one optional field, the "-" separator, file system type, source and super options.
        return std::to_string(id) + " 1 8:" + std::to_string(id) + " / " + mp +
               " rw,relatime shared:1 - ext4 " + source + " rw";
    };
    const std::string root = line(20, "/", "/dev/vda");
    write({root, line(30, T.path("disk"), "/dev/vdb1")});
    // The table is followed from its second version on, so the first two lines count as already
    // present.
    W.FollowMounts(table, "", 10);

    write({root, line(30, T.path("disk"), "/dev/vdb1"), line(31, T.path("usb"), "/dev/sdz1")});
    ASSERT_TRUE(WaitFor([&] { return Has(SHCNE_MEDIAINSERTED, T.path("usb")); }));
    // A mount point that was not there before is a plain insert, not forced.
    EXPECT_FALSE(Records.front().Forced);

    Records.clear();
    write({root, line(30, T.path("disk"), "/dev/vdb1"), line(32, T.path("usb"), "/dev/sdz2")});
    ASSERT_TRUE(WaitFor([&] { return Has(SHCNE_MEDIAINSERTED, T.path("usb")); }));
    // The same mount point with a new id and source is reported as a forced insert, meaning the
    // old medium's contents no longer apply.
    EXPECT_TRUE(Records.front().Forced);

    Records.clear();
    write({root, line(32, T.path("usb"), "/dev/sdz2")});
    ASSERT_TRUE(WaitFor([&] { return Has(SHCNE_MEDIAREMOVED, T.path("disk")); }));
    // Only the removed mount is reported; the unchanged root and usb lines yield nothing.
    EXPECT_EQ(Records.size(), 1u);
}
}  // namespace
