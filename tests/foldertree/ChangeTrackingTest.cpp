/*
 * Checks how a TFolderTree built by the shell fixture follows real folder changes and a rewritten
 * mount table, judged only by the tree's state once a change has settled. Each test builds its
 * folders first, makes the tree, opens nodes through the input helpers, then changes the disk and
 * polls with WaitFor until the expected labels show, since change events come in through the event
 * loop. Inside the waits, nodes are looked up again by label because a reread may replace them.
 * Where a test compares node pointers, it checks that a node was kept rather than rebuilt.
 */
#include "FolderTree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ShellFixture.h"
#include "TempTree.h"
#include "TreeInput.h"

#include <QSignalSpy>
#include <QTest>

// Change tracking with real inotify on the fixture's folders and a mount
// table file that the tests rewrite. Every wait is for an end state.
namespace {
class ChangeTrackingTest : public ::testing::Test {
protected:
    TShellFixture F;

    // Scans the drives container for the child whose node path equals F.T.Root. Returns nullptr
    // when the tree has no drives container or no child matches.
    QTreeWidgetItem* FixtureDrive(TFolderTree& tree) const {
        QTreeWidgetItem* drives = tree.MyComputerNode();
        for (int i = 0; drives && i < drives->childCount(); ++i)
            if (TFolderTree::NodeData(drives->child(i))->Path == F.T.Root) return drives->child(i);
        return nullptr;
    }
};

TEST_F(ChangeTrackingTest, FolderCreatedInAnOpenFolderAppearsAndTheFolderStaysOpen) {
    F.T.dir("home/proj/alt");
    auto tree = F.MakeTree();
    QTreeWidgetItem* proj = ExpandPath(tree->RootNode(), {"home", "proj"});
    ASSERT_TRUE(proj);
    // The labels must equal the list exactly, so the expected lists also fix the order of the
    // children.
    ASSERT_EQ(ChildLabels(proj), QStringList{"alt"});
    F.T.dir("home/proj/Neu");
    ASSERT_TRUE(WaitFor([&] {
        proj = ExpandPath(tree->RootNode(), {"home"});
        proj = ChildByLabel(proj, "proj");
        // The expected order "alt" before "Neu" is not plain byte order, where 'N' sorts before
        // 'a', so children are expected in case-insensitive order.
        return proj && ChildLabels(proj) == QStringList({"alt", "Neu"});
    }));
    EXPECT_TRUE(proj->isExpanded());
}

TEST_F(ChangeTrackingTest, FolderCreatedWhereTheLookupHasNotReadYetIsFoundThroughIt) {
    // home is open on the desktop; on the drive's side nothing is read yet.
    F.T.dir("home/old");
    auto tree = F.MakeTree();
    QTreeWidgetItem* home = ExpandPath(tree->RootNode(), {"home"});
    ASSERT_TRUE(home);
    QTreeWidgetItem* drive = FixtureDrive(*tree);
    ASSERT_TRUE(drive);
    // No children under the drive proves that nothing on the drive's side has been read yet.
    ASSERT_EQ(drive->childCount(), 0);

    F.T.dir("home/fresh");
    ASSERT_TRUE(
        WaitFor([&] { return tree->FindNodeByPath(F.T.path("home/fresh"), true) != nullptr; }));
    // The lookup read its way through the drive and read the new folder too.
    QTreeWidgetItem* fresh = tree->FindNodeByPath(F.T.path("home/fresh"), true);
    EXPECT_TRUE(TFolderTree::NodeData(fresh)->ChildrenRead);
    EXPECT_EQ(fresh->childCount(), 0);
    // The new folder has no subfolders, so its node must not offer an expand indicator.
    EXPECT_NE(fresh->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    // The home folder shown on the desktop follows as well.
    ASSERT_TRUE(WaitFor([&] {
        QTreeWidgetItem* h = ChildByLabel(tree->RootNode(), "home");
        return h && ChildLabels(h) == QStringList({"fresh", "old"});
    }));
}

TEST_F(ChangeTrackingTest, RemovingTheSelectedFolderRemovesItsNode) {
    F.T.dir("home/keep");
    F.T.dir("home/victim/inside");
    auto tree = F.MakeTree();
    QTreeWidgetItem* victim = ExpandPath(tree->RootNode(), {"home", "victim"});
    ASSERT_TRUE(victim);
    Pick(*tree, victim);
    ASSERT_EQ(tree->GetSelectedPath(), F.T.path("home/victim"));
    // The spy is made after Pick, so the pick's own signal is not counted.
    QSignalSpy changes(tree.get(), &TFolderTree::Change);
    F.T.remove("home/victim");
    ASSERT_TRUE(WaitFor([&] {
        QTreeWidgetItem* h = ChildByLabel(tree->RootNode(), "home");
        return h && ChildLabels(h) == QStringList{"keep"};
    }));
    EXPECT_NE(tree->GetSelectedPath(), F.T.path("home/victim"));
    // At least one Change must come, because the selection moved off the removed folder.
    EXPECT_GE(changes.count(), 1);
}

TEST_F(ChangeTrackingTest, RenamedFolderMovesItsNode) {
    F.T.dir("home/Aaa/sub");
    F.T.dir("home/mmm");
    auto tree = F.MakeTree();
    QTreeWidgetItem* home = ExpandPath(tree->RootNode(), {"home"});
    ASSERT_EQ(ChildLabels(home), (QStringList{"Aaa", "mmm"}));
    // Renaming in place leaves "mmm" first, so the node must move to the end of the sorted
    // children.
    ASSERT_EQ(std::rename(F.T.path("home/Aaa").c_str(), F.T.path("home/zzz").c_str()), 0);
    ASSERT_TRUE(WaitFor([&] {
        QTreeWidgetItem* h = ChildByLabel(tree->RootNode(), "home");
        return h && ChildLabels(h) == QStringList({"mmm", "zzz"});
    }));
    QTreeWidgetItem* moved = ChildByLabel(ChildByLabel(tree->RootNode(), "home"), "zzz");
    EXPECT_EQ(TFolderTree::NodeData(moved)->Path, F.T.path("home/zzz"));
    // The moved node still has "sub" beneath it, so it keeps its indicator.
    EXPECT_EQ(moved->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
}

TEST_F(ChangeTrackingTest, ASelectionThatStillExistsSurvivesTheRereadOfItsParent) {
    F.T.dir("home/chosen/deeper");
    auto tree = F.MakeTree();
    QTreeWidgetItem* deeper = ExpandPath(tree->RootNode(), {"home", "chosen", "deeper"});
    ASSERT_TRUE(deeper);
    Pick(*tree, deeper);
    // Making an unrelated sibling makes the tree read home again, which rebuilds the children
    // around the selected node.
    F.T.dir("home/unrelated");
    ASSERT_TRUE(WaitFor([&] {
        QTreeWidgetItem* h = ChildByLabel(tree->RootNode(), "home");
        return h && ChildLabels(h) == QStringList({"chosen", "unrelated"});
    }));
    EXPECT_EQ(tree->GetSelectedPath(), F.T.path("home/chosen/deeper"));
    EXPECT_TRUE(tree->currentItem()->isSelected());
    // The selection must be restored with its ancestors open, not just its path remembered.
    EXPECT_TRUE(tree->currentItem()->parent()->isExpanded());
}

TEST_F(ChangeTrackingTest, FolderMadeInTheDesktopFolderRereadsTheTopNode) {
    F.T.dir("desktop/beta");
    auto tree = F.MakeTree({foNetworkNeighborhood, foRecycleBin});
    QTreeWidgetItem* root = tree->RootNode();
    ASSERT_EQ(ChildLabels(root),
              (QStringList{"Arbeitsplatz", "beta", "home", "Papierkorb", "Netzwerkumgebung"}));
    QTreeWidgetItem* drives = tree->MyComputerNode();
    ASSERT_TRUE(drives->isExpanded());
    F.T.dir("desktop/Alpha");
    ASSERT_TRUE(WaitFor([&] { return ChildByLabel(tree->RootNode(), "Alpha") != nullptr; }));
    // The drives container and the network node stay (the network node now
    // right after the drives), the drives container open as it was; the
    // recycle bin goes until the options are set again.
    EXPECT_EQ(ChildLabels(root),
              (QStringList{"Arbeitsplatz", "Netzwerkumgebung", "Alpha", "beta", "home"}));
    // The pointer stays equal, so the drives container survives the reread as the same node rather
    // than a copy.
    EXPECT_EQ(tree->MyComputerNode(), drives);
    EXPECT_TRUE(drives->isExpanded());
    EXPECT_TRUE(root->isExpanded());
    EXPECT_EQ(tree->RecycleBinNode(), nullptr);
}

TEST_F(ChangeTrackingTest, DeletedFolderDoubleClickedRefreshesItsDrive) {
    F.T.dir("data/inside");
    auto tree = F.MakeTree();
    // The tree is shown and exposed so that the mouse events below land on a real viewport
    // position.
    tree->resize(400, 600);
    tree->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tree.get()));
    QTreeWidgetItem* drive = FixtureDrive(*tree);
    QTreeWidgetItem* data = ExpandPath(drive, {"data"});
    ASSERT_TRUE(data);
    // The node is collapsed and clicked first, so the double click acts on a current, closed node.
    data->setExpanded(false);
    ClickNode(*tree, data);
    // The point is taken while the node is still drawn, before its folder goes.
    const QPoint at = NodePoint(*tree, data);
    // Deleted and double-clicked before the event loop runs again, as when the
    // change event has not come through.
    F.T.remove("data");
    // The node is still present, which proves that no change event has been processed before the
    // double click.
    ASSERT_EQ(ChildByLabel(drive, "data"), data);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(drive->childCount(), 0);
    EXPECT_FALSE(drive->isExpanded());
    EXPECT_EQ(drive->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    // The drive's node is emptied and closed but keeps its path and indicator, ready to be read
    // again.
    EXPECT_EQ(TFolderTree::NodeData(drive)->Path, F.T.Root);
}

TEST_F(ChangeTrackingTest, BurstOfFoldersEndsInTheirFinalState) {
    F.T.dir("home/burst/seed");
    auto tree = F.MakeTree();
    ASSERT_TRUE(ExpandPath(tree->RootNode(), {"home", "burst"}));
    auto burst = [&] { return ChildByLabel(ChildByLabel(tree->RootNode(), "home"), "burst"); };
    ASSERT_TRUE(burst()->isExpanded());
    QStringList expected;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        // Names run n000 to n299, so zero padding keeps them in sorted order ahead of "seed".
        std::snprintf(name, sizeof name, "n%03d", i);
        F.T.dir(std::string("home/burst/") + name);
        expected << name;
    }
    expected << "seed";
    ASSERT_TRUE(WaitFor([&] { return burst() && ChildLabels(burst()) == expected; }));
    EXPECT_TRUE(burst()->isExpanded());
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "n%03d", i);
        F.T.remove(std::string("home/burst/") + name);
    }
    ASSERT_TRUE(WaitFor([&] { return burst() && ChildLabels(burst()) == QStringList{"seed"}; }));
    EXPECT_TRUE(burst()->isExpanded());
}

TEST_F(ChangeTrackingTest, MountsComingAndGoingUpdateTheDrives) {
    F.T.dir("usb/stick-data");
    F.Label("MEINSTICK", "/dev/sdq1");
    F.Label("ANDERER", "/dev/sdq2");
    auto tree = F.MakeTree();
    QTreeWidgetItem* drives = tree->MyComputerNode();
    // The second drive's label is captured as shown, so the expected lists don't depend on how the
    // fixture's drive is named.
    const QString driveLabel = drives->child(1)->text(0);
    // A labelled mount is expected to show as "LABEL (mount point)", with the label registered for
    // its device.
    const QString stick = QString::fromStdString("MEINSTICK (" + F.T.path("usb") + ")");

    std::vector<std::string> mounts = F.BaseMounts();
    mounts.push_back(TShellFixture::MountLine(50, F.T.path("usb"), "vfat", "/dev/sdq1"));
    F.WriteMounts(mounts);
    ASSERT_TRUE(WaitFor([&] { return ChildLabels(drives).contains(stick); }));
    EXPECT_EQ(ChildLabels(drives), (QStringList{"Dateisystem (/)", driveLabel, stick}));

    // Another medium under the same mount point: the old children go.
    QTreeWidgetItem* usb = ExpandPath(ChildByLabel(drives, stick), {});
    ASSERT_EQ(ChildLabels(usb), QStringList{"stick-data"});
    // Same mount point, but a new mount id and device: this counts as a medium change, not a new
    // drive.
    mounts.back() = TShellFixture::MountLine(51, F.T.path("usb"), "vfat", "/dev/sdq2");
    F.WriteMounts(mounts);
    const QString other = QString::fromStdString("ANDERER (" + F.T.path("usb") + ")");
    ASSERT_TRUE(WaitFor([&] { return ChildLabels(drives).contains(other); }));
    // The node is kept as the same pointer but emptied and closed, so the old medium's folders do
    // not linger.
    EXPECT_EQ(ChildByLabel(drives, other), usb);
    EXPECT_EQ(usb->childCount(), 0);
    EXPECT_FALSE(usb->isExpanded());

    mounts.pop_back();
    F.WriteMounts(mounts);
    // Dropping the line from the table removes the drive, leaving the two drives there at the
    // start.
    ASSERT_TRUE(WaitFor([&] { return drives->childCount() == 2; }));
    EXPECT_EQ(ChildLabels(drives), (QStringList{"Dateisystem (/)", driveLabel}));
}

TEST_F(ChangeTrackingTest, MountPointsWithBlanksAreDecoded) {
    F.T.dir("mein stick");
    auto tree = F.MakeTree();
    std::vector<std::string> mounts = F.BaseMounts();
    // The mount point contains a blank.
    mounts.push_back(TShellFixture::MountLine(60, F.T.path("mein stick"), "exfat", "/dev/sdr1"));
    F.WriteMounts(mounts);
    // No label is registered for /dev/sdr1 here, and the expected label uses the folder's own
    // name.
    const QString label = QString::fromStdString("mein stick (" + F.T.path("mein stick") + ")");
    ASSERT_TRUE(WaitFor([&] { return ChildByLabel(tree->MyComputerNode(), label) != nullptr; }));
    Pick(*tree, ChildByLabel(tree->MyComputerNode(), label));
    // The picked path must carry the real blank, so the path the tree shows and hands back is the
    // folder's real path.
    EXPECT_EQ(tree->GetSelectedPath(), F.T.path("mein stick"));
}
}  // namespace
