/*
 * Builds the tree's layout and behaviour from folders, links and mount lines made in the fixture's
 * namespace, then checks nodes by their labels, NodeData and GetSelectedPath. Most tests make a
 * tree with MakeTree and never show it; Pick and ExpandPath show or open it only as far as a step
 * needs. Table tests run their rows in order on one tree, so each row starts from what the rows
 * before it left on the disk and in the tree. The cases cover the top node's order, a start with
 * nothing selected, the path of each kind of node, lazy reading and folders that fail to open,
 * display modes, folder options, non-UTF-8 names, lookup by path, activation, and a tree that gets
 * no change events.
 */
#include "FolderTree.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <exception>
#include <stdexcept>
#include <string>

#include "ShellFixture.h"
#include "TempTree.h"
#include "TreeInput.h"

#include <QApplication>
#include <QFocusEvent>
#include <QSignalSpy>
#include <QTest>

namespace {
// Fixture for the shape tests: each test gets its own temporary namespace and makes its trees
// itself.
class TreeShapeTest : public ::testing::Test {
protected:
    TShellFixture F;
    // Label expected for the fixture's drive: the last component of Root, then Root in
    // parentheses. For a Root of "/tmp/abc" this gives "abc (/tmp/abc)".
    QString DriveLabel() const {
        return QString::fromStdString(F.T.Root.substr(F.T.Root.rfind('/') + 1) + " (" + F.T.Root +
                                      ")");
    }
};

TEST_F(TreeShapeTest, TopNodeHoldsDrivesFoldersSortedAndNetworkLast) {
    for (const char* d :
         {"desktop/beta", "desktop/Alpha", "desktop/gamma", "desktop/.hidden", "desktop/Zulu"})
        F.T.dir(d);
    F.T.file("desktop/notes.txt");
    auto tree = F.MakeTree({foNetworkNeighborhood});

    QTreeWidgetItem* root = tree->RootNode();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->text(0), "Desktop");
    // The desktop is the only top-level item; drives, home and network all hang below it.
    EXPECT_EQ(tree->topLevelItemCount(), 1);
    // The home folder is one of the desktop's folders; a-z case does not count.
    EXPECT_EQ(ChildLabels(root), (QStringList{"Arbeitsplatz", ".hidden", "Alpha", "beta", "gamma",
                                              "home", "Zulu", "Netzwerkumgebung"}));
    EXPECT_TRUE(root->isExpanded());
    QTreeWidgetItem* drives = tree->MyComputerNode();
    ASSERT_TRUE(drives);
    EXPECT_TRUE(drives->isExpanded());
    // The drives keep the mount table's order; pseudo file systems are none.
    EXPECT_EQ(ChildLabels(drives), (QStringList{"Dateisystem (/)", DriveLabel()}));
    // The second drive is the one the fixture mounts at its root, so lookups below the fixture go
    // through it.
    EXPECT_EQ(TFolderTree::NodeData(drives->child(1))->Path, F.T.Root);
}

// Neither building the tree nor a FocusIn may pick a node or emit Change. The indentation value is
// pinned as it stands.
TEST_F(TreeShapeTest, NothingIsSelectedAtStartNotEvenWhenTheTreeGetsTheFocus) {
    auto tree = F.MakeTree();
    QSignalSpy changes(tree.get(), &TFolderTree::Change);
    EXPECT_EQ(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->indentation(), 19);
    tree->show();
    // Sent straight to the tree, so the check does not wait for the window system to activate the
    // window.
    QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(tree.get(), &focus);
    EXPECT_EQ(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->GetSelectedPath(), "");
    EXPECT_EQ(changes.count(), 0);
}

// An nfs4 mount at share adds a host node "nas" under the network node, with the export shown
// below it as "/export (path)". Virtual containers, that host included, give an empty path; every
// node backed by a folder gives that folder's path.
TEST_F(TreeShapeTest, SelectedPathIsEmptyForVirtualNodesAndThePathOtherwise) {
    F.T.dir("desktop/projekt");
    F.T.dir("share/data");
    std::vector<std::string> mounts = F.BaseMounts();
    // The mount id is arbitrary; the source "nas:/export" supplies both the host label and the
    // export label.
    mounts.push_back(TShellFixture::MountLine(40, F.T.path("share"), "nfs4", "nas:/export"));
    F.WriteMounts(mounts);
    auto tree = F.MakeTree({foNetworkNeighborhood, foRecycleBin});
    QTreeWidgetItem* root = tree->RootNode();
    QTreeWidgetItem* host = ExpandPath(tree->NetworkNode(), {"nas"});
    ASSERT_TRUE(host);
    QTreeWidgetItem* share =
        ChildByLabel(host, QString::fromStdString("/export (" + F.T.path("share") + ")"));
    ASSERT_TRUE(share);

    struct Row {
        const char* Name;
        QTreeWidgetItem* Node;
        std::string Path;
    } rows[] = {
        {"top node", root, F.Sources.DesktopDir},
        {"drives container", tree->MyComputerNode(), ""},
        {"root drive", tree->MyComputerNode()->child(0), "/"},
        {"fixture drive", tree->MyComputerNode()->child(1), F.T.Root},
        {"desktop folder", ChildByLabel(root, "projekt"), F.T.path("desktop/projekt")},
        {"home folder", ChildByLabel(root, "home"), F.Sources.HomeDir},
        {"network", tree->NetworkNode(), ""},
        {"host", host, ""},
        {"share", share, F.T.path("share")},
        {"recycle bin", tree->RecycleBinNode(), ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        ASSERT_TRUE(r.Node);
        // Pick opens the folders above the node and clicks it, so the path comes from a real
        // selection and not from setCurrentItem.
        Pick(*tree, r.Node);
        EXPECT_EQ(tree->GetSelectedPath(), r.Path);
    }
}

TEST_F(TreeShapeTest, ClickingANodeSelectsItAndSignalsTheChange) {
    F.T.dir("desktop/projekt");
    auto tree = F.MakeTree();
    tree->resize(300, 400);
    tree->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tree.get()));
    QSignalSpy changes(tree.get(), &TFolderTree::Change);
    QTreeWidgetItem* node = ChildByLabel(tree->RootNode(), "projekt");
    ASSERT_TRUE(node);
    ClickNode(*tree, node);
    EXPECT_EQ(tree->currentItem(), node);
    EXPECT_GE(changes.count(), 1);
    EXPECT_EQ(tree->GetSelectedPath(), F.T.path("desktop/projekt"));

    // Ctrl+click takes the selection away: nothing is picked any more.
    const int before = changes.count();
    // A Ctrl+click on the node that is already selected leaves it unselected; the tree then
    // reports an empty path and emits at least one more Change.
    ClickNode(*tree, node, Qt::ControlModifier);
    ASSERT_FALSE(node->isSelected());
    EXPECT_EQ(tree->GetSelectedPath(), "");
    EXPECT_GT(changes.count(), before);
}

// Home is opened once. Each row then walks to its node and opens it with setExpanded, then checks
// three things: whether the node stayed open, which children it read, and whether a button is
// left.
TEST_F(TreeShapeTest, ExpandingReadsChildrenOnceAndHandlesBadFolders) {
    F.T.dir("home/plain/one");
    F.T.dir("home/plain/.two");  // hidden folders are shown
    // Three hundred files, more than the subfolder check reads, so the folder gets a button it
    // cannot keep.
    for (int i = 0; i < 300; ++i) F.T.file("home/manyfiles/f" + std::to_string(i));
    F.T.dir("home/vanishing/sub");
    F.T.dir("home/links/target");
    // The target "nowhere" is never created, so this link dangles.
    F.T.symlink(F.T.path("nowhere"), "home/links/dangling");
    F.T.symlink(F.T.path("home/links/target"), "home/links/good");
    F.T.dir("home/cycle/inner");
    // The link up points back at home, which closes a cycle of links.
    F.T.symlink(F.T.path("home"), "home/cycle/inner/up");

    auto tree = F.MakeTree();
    QTreeWidgetItem* home = ExpandPath(tree->RootNode(), {"home"});
    ASSERT_TRUE(home);

    struct Row {
        const char* Name;
        QStringList Path;  // labels below home
        std::function<void()> Before;
        bool Expanded;
        QStringList Children;
        bool ButtonAfter;
    } rows[] = {
        {"plain folder with a hidden one", {"plain"}, nullptr, true, {".two", "one"}, true},
        // More files than the subfolder check reads: a button first, gone on
        // the first attempt to open it.
        {"only files", {"manyfiles"}, nullptr, false, {}, false},
        {"removed after it was listed",
         {"vanishing"},
         [&] { F.T.remove("home/vanishing"); },
         false,
         {},
         true},
        {"dangling link is no folder", {"links"}, nullptr, true, {"good", "target"}, true},
        // The link back up to home is shown, but leads nowhere further.
        {"link cycle", {"cycle", "inner", "up"}, nullptr, false, {}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        QTreeWidgetItem* node = home;
        // Every label except the last is opened with ExpandPath. The last node is taken by its
        // label without opening it, so the row's setExpanded below is that node's first open. For
        // the link cycle, cycle and inner are opened and up is not.
        for (qsizetype i = 0; i + 1 < r.Path.size(); ++i) node = ExpandPath(node, {r.Path[i]});
        ASSERT_TRUE(node);
        node = ChildByLabel(node, r.Path.back());
        ASSERT_TRUE(node);
        // Only this row checks the button before the open, because its button comes from the check
        // and not from children already read.
        if (r.Name == std::string("only files")) {
            EXPECT_EQ(node->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
        }
        // For vanishing, the folder goes after its node was listed with a button. The open then
        // finds nothing: the node stays closed but keeps its button.
        if (r.Before) r.Before();
        node->setExpanded(true);
        EXPECT_EQ(node->isExpanded(), r.Expanded);
        EXPECT_EQ(ChildLabels(node), r.Children);
        // A button counts whether the indicator is forced on or real children are loaded.
        const bool button = node->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator ||
                            node->childCount() > 0;
        EXPECT_EQ(button, r.ButtonAfter);
        // Cursor and drawing are given back also when the folder failed.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(tree->updatesEnabled());
    }
}

// Mode 0 is set only after home has listed the folder, so the node already has its button when the
// open is refused.
TEST_F(TreeShapeTest, UnreadableFolderStaysClosedWithItsButton) {
    if (RunningAsRoot()) GTEST_SKIP() << "root reads every folder";
    F.T.dir("home/locked/sub");
    auto tree = F.MakeTree();
    QTreeWidgetItem* locked = ExpandPath(tree->RootNode(), {"home"});
    locked = ChildByLabel(locked, "locked");
    ASSERT_TRUE(locked);
    F.T.chmod("home/locked", 0);
    locked->setExpanded(true);
    EXPECT_FALSE(locked->isExpanded());
    EXPECT_EQ(locked->childCount(), 0);
    EXPECT_EQ(locked->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
}

// Qt's tree view opens every level below the current item on Asterisk. Here only home may open,
// and a must stay unread, with no children loaded.
TEST_F(TreeShapeTest, AsteriskOpensOneLevelInsteadOfReadingEverythingBelow) {
    F.T.dir("home/a/b/c/d");
    auto tree = F.MakeTree();
    QTreeWidgetItem* home = ChildByLabel(tree->RootNode(), "home");
    Pick(*tree, home);
    QTest::keyClick(tree.get(), Qt::Key_Asterisk);
    EXPECT_TRUE(home->isExpanded());
    QTreeWidgetItem* a = ChildByLabel(home, "a");
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->isExpanded());
    EXPECT_EQ(a->childCount(), 0);
}

// nfs is empty on the disk but has a network mount on it, so it gets a button without being looked
// into. local is empty and is not a mount, so it gets none.
TEST_F(TreeShapeTest, NetworkMountsAreNotLookedIntoForTheButton) {
    F.T.dir("data/nfs");  // empty, but a network file system is mounted on it
    F.T.dir("data/local");
    std::vector<std::string> mounts = F.BaseMounts();
    mounts.push_back(TShellFixture::MountLine(40, F.T.path("data/nfs"), "nfs4", "nas:/export"));
    F.WriteMounts(mounts);
    auto tree = F.MakeTree();
    // A lookup that is not exact reads each folder on its way down from the fixture drive, so data
    // exists without anything being opened by hand.
    QTreeWidgetItem* data = tree->FindNodeByPath(F.T.path("data"), false);
    ASSERT_TRUE(data);
    data->setExpanded(true);
    ASSERT_EQ(ChildLabels(data), (QStringList{"local", "nfs"}));
    EXPECT_EQ(ChildByLabel(data, "nfs")->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_NE(ChildByLabel(data, "local")->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
}

// The link's Path is the link's own path, not the target's. The icon check only requires that an
// icon is set.
TEST_F(TreeShapeTest, LinkedFoldersCarryTheLinkOverlay) {
    F.T.dir("home/real");
    F.T.symlink(F.T.path("home/real"), "home/linked");
    auto tree = F.MakeTree();
    QTreeWidgetItem* home = ExpandPath(tree->RootNode(), {"home"});
    ASSERT_TRUE(ChildByLabel(home, "linked"));
    ASSERT_TRUE(ChildByLabel(home, "real"));
    EXPECT_EQ(TFolderTree::NodeData(ChildByLabel(home, "linked"))->Path, F.T.path("home/linked"));
    EXPECT_FALSE(ChildByLabel(home, "linked")->icon(0).isNull());
}

// Each row switches the display mode on the same tree and checks the fixed nodes, a desktop folder
// and a node two levels down.
TEST_F(TreeShapeTest, DisplayModeRelabelsEveryLoadedNodeFromItsName) {
    F.T.dir("desktop/Straße-äÖ");
    F.T.dir("home/Unter/Tiefer");
    auto tree = F.MakeTree({foNetworkNeighborhood, foRecycleBin});
    QTreeWidgetItem* unter = ExpandPath(tree->RootNode(), {"home", "Unter"});
    ASSERT_TRUE(unter);
    QTreeWidgetItem* deep = ChildByLabel(unter, "Tiefer");
    ASSERT_TRUE(deep);
    struct Row {
        TDisplayMode Mode;
        const char* Desktop;
        const char* Drives;
        const char* Folder;
        const char* Deep;
    } rows[] = {
        {dmUppercase, "DESKTOP", "ARBEITSPLATZ", "STRAßE-äÖ", "TIEFER"},
        {dmLowercase, "desktop", "arbeitsplatz", "straße-äÖ", "tiefer"},
        {dmAsis, "Desktop", "Arbeitsplatz", "Straße-äÖ", "Tiefer"},
    };
    // Only the ASCII letters change case: "Straße-äÖ" becomes "STRAßE-äÖ" in upper case and
    // "straße-äÖ" in lower case.
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.Mode));
        tree->SetDisplayMode(r.Mode);
        QTreeWidgetItem* root = tree->RootNode();
        EXPECT_EQ(root->text(0), QString::fromUtf8(r.Desktop));
        EXPECT_EQ(tree->MyComputerNode()->text(0), QString::fromUtf8(r.Drives));
        EXPECT_TRUE(ChildByLabel(root, QString::fromUtf8(r.Folder)));
        EXPECT_EQ(deep->text(0), QString::fromUtf8(r.Deep));
        // Every loaded node follows its Name: the desktop, drives and network
        // nodes as well as the folders.
        for (QTreeWidgetItem* node : AllNodes(root)) {
            std::string name = TFolderTree::NodeData(node)->Name;
            // The expected label is derived byte by byte from Name. A shift of 32 maps 'a' (97) to
            // 'A' (65); bytes of multibyte characters lie outside both ranges and are kept.
            for (char& c : name) {
                if (r.Mode == dmUppercase && c >= 'a' && c <= 'z') c = char(c - 32);
                if (r.Mode == dmLowercase && c >= 'A' && c <= 'Z') c = char(c + 32);
            }
            EXPECT_EQ(node->text(0).toStdString(), name);
        }
    }
}

// Options are applied to one tree in sequence, so each row adds to or removes from the previous
// row's nodes. In the last row, with virtual nodes first, both nodes are added anew, and each goes
// to the front as it is added. The network node, added last, therefore ends up before the recycle
// bin node.
TEST_F(TreeShapeTest, FolderOptionsAddAndRemoveTheSpecialNodes) {
    F.T.dir("desktop/a");
    auto tree = F.MakeTree({});
    QTreeWidgetItem* root = tree->RootNode();
    struct Row {
        const char* Name;
        SFolderOption Options;
        QStringList Children;
    } rows[] = {
        {"none", {}, {"Arbeitsplatz", "a", "home"}},
        {"recycle bin", {foRecycleBin}, {"Arbeitsplatz", "a", "home", "Papierkorb"}},
        {"and network",
         {foRecycleBin, foNetworkNeighborhood},
         {"Arbeitsplatz", "a", "home", "Papierkorb", "Netzwerkumgebung"}},
        {"recycle bin taken away",
         {foNetworkNeighborhood},
         {"Arbeitsplatz", "a", "home", "Netzwerkumgebung"}},
        {"all taken away", {}, {"Arbeitsplatz", "a", "home"}},
        // Virtual nodes first: each goes to the front as it is added.
        {"virtual first",
         {foVirtualFirst, foRecycleBin, foNetworkNeighborhood},
         {"Netzwerkumgebung", "Papierkorb", "Arbeitsplatz", "a", "home"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        tree->SetFolderOptions(r.Options);
        EXPECT_EQ(tree->FolderOptions(), r.Options);
        EXPECT_EQ(ChildLabels(root), r.Children);
    }
    // The packed byte form is pinned for two sets of options.
    EXPECT_EQ(SFolderOption({foNetworkNeighborhood, foRecycleBin, foVirtualFirst}).Byte(), 7);
    EXPECT_EQ(SFolderOption({foRecycleBin}).Byte(), 2);
}

// Labels show the replacement character where a name's bytes are not valid UTF-8, while Path and
// GetSelectedPath keep the bytes exactly as on the disk.
TEST_F(TreeShapeTest, NamesThatAreNotUtf8KeepTheirBytes) {
    const std::string latin1 = "caf\xe9";
    F.T.dir("desktop/" + latin1);
    F.T.dir("home/\xff\xfe-x");
    auto tree = F.MakeTree();
    QTreeWidgetItem* root = tree->RootNode();
    QTreeWidgetItem* cafe = ChildByLabel(root, QStringLiteral("caf\uFFFD"));
    ASSERT_TRUE(cafe);
    Pick(*tree, cafe);
    EXPECT_EQ(tree->GetSelectedPath(), F.T.path("desktop/" + latin1));

    QTreeWidgetItem* home = ExpandPath(root, {"home"});
    ASSERT_EQ(home->childCount(), 1);
    EXPECT_TRUE(home->child(0)->text(0).contains(QChar(0xFFFD)));
    Pick(*tree, home->child(0));
    EXPECT_EQ(tree->GetSelectedPath(), F.T.path("home/\xff\xfe-x"));
    // The lookup by bytes finds it through the drive.
    QTreeWidgetItem* found = tree->FindNodeByPath(F.T.path("home/\xff\xfe-x"), false);
    ASSERT_TRUE(found);
    EXPECT_EQ(TFolderTree::NodeData(found)->Path, F.T.path("home/\xff\xfe-x"));
}

// An exact lookup never reads: with a/b unloaded it returns null and leaves the drive with no
// children. A lookup that is not exact reads along its way and accepts a trailing slash. After
// that, the exact lookup finds the same node.
TEST_F(TreeShapeTest, LookupReadsOnItsWayOnlyWhenNotExact) {
    F.T.dir("data/a/b");
    auto tree = F.MakeTree();
    QTreeWidgetItem* drive = tree->MyComputerNode()->child(1);
    EXPECT_EQ(drive->childCount(), 0);
    EXPECT_EQ(tree->FindNodeByPath(F.T.path("data/a/b"), true), nullptr);
    EXPECT_EQ(drive->childCount(), 0);
    QTreeWidgetItem* b = tree->FindNodeByPath(F.T.path("data/a/b/"), false);
    ASSERT_TRUE(b);
    EXPECT_EQ(TFolderTree::NodeData(b)->Path, F.T.path("data/a/b"));
    EXPECT_EQ(tree->FindNodeByPath(F.T.path("data/a/b"), true), b);
    // A missing tail gives the deepest node reached, or none when exact.
    EXPECT_EQ(tree->FindNodeByPath(F.T.path("data/a/zz/y"), false), b->parent());
    EXPECT_EQ(tree->FindNodeByPath(F.T.path("data/a/zz/y"), true), nullptr);
    // Below the desktop folder the top node is the first step.
    EXPECT_EQ(tree->FindNodeByPath(F.Sources.DesktopDir, true), tree->RootNode());
}

// The three paths are empty, relative, and backslash-separated, and none can be resolved. Each
// lookup returns null, drops the current pick, and emits Change at least once.
TEST_F(TreeShapeTest, UnresolvablePathClearsTheSelection) {
    F.T.dir("desktop/picked");
    auto tree = F.MakeTree();
    for (const char* path : {"", "relative/folder", "\\\\server\\share"}) {
        SCOPED_TRACE(path);
        Pick(*tree, ChildByLabel(tree->RootNode(), "picked"));
        ASSERT_EQ(tree->GetSelectedPath(), F.T.path("desktop/picked"));
        QSignalSpy changes(tree.get(), &TFolderTree::Change);
        EXPECT_EQ(tree->FindNodeByPath(path, false), nullptr);
        EXPECT_EQ(tree->currentItem(), nullptr);
        EXPECT_EQ(tree->GetSelectedPath(), "");
        EXPECT_GE(changes.count(), 1);
    }
}

// Turning the tree off drops every item and its change registration. Turning it on registers again
// and rebuilds the top node with the options the tree was made with.
TEST_F(TreeShapeTest, DeactivatingFreesEveryNodeAndActivatingBuildsThemAgain) {
    auto tree = F.MakeTree();
    ExpandPath(tree->RootNode(), {"home"});
    tree->SetActive(false);
    EXPECT_FALSE(tree->Active());
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    EXPECT_FALSE(tree->NotifyRegistered());
    tree->SetActive(true);
    EXPECT_TRUE(tree->NotifyRegistered());
    EXPECT_EQ(ChildLabels(tree->RootNode()),
              (QStringList{"Arbeitsplatz", "home", "Netzwerkumgebung"}));
}

TEST_F(TreeShapeTest, NoChangeEventsMeansAnErrorButAFilledActiveTree) {
    // With no descriptor left, inotify cannot be had.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // The tree is built before the limit is lowered, so only SetActive runs short of descriptors.
    auto tree = std::make_unique<TFolderTree>(nullptr, F.Sources);
    // dup returns the lowest free descriptor. With the soft limit set to that number, every new
    // descriptor fails. For example, if dup gives 7, then 0 to 6 stay valid and the next open
    // fails.
    const int next = dup(0);
    ASSERT_GE(next, 0);
    close(next);
    rlimit low = old;
    low.rlim_cur = rlim_t(next);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // The exception is only stored here, so the limit can be restored before anything else opens a
    // file.
    std::exception_ptr failure;
    try {
        tree->SetActive(true);
    } catch (...) {
        failure = std::current_exception();
    }
    setrlimit(RLIMIT_NOFILE, &old);
    std::string message;
    try {
        // Only a runtime_error's message is taken; an exception of any other type escapes and
        // fails the test.
        if (failure) std::rethrow_exception(failure);
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "Could not register SHChangeNotify");
    // The failure to register leaves the tree active and filled; only the change events are
    // missing.
    EXPECT_TRUE(tree->Active());
    EXPECT_FALSE(tree->NotifyRegistered());
    ASSERT_TRUE(tree->RootNode());
    EXPECT_TRUE(tree->MyComputerNode());
}
}  // namespace
