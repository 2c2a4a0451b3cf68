// Folders read on helper threads: the lister alone on real folders, and the
// tree while a folder does not answer (a hook stands in for the kernel),
// fails, or is large; picking a folder by its path.
#include "FolderLister.h"
#include "FolderTree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "ContentCheck.h"
#include "FileSystemFolder.h"
#include "HangingFolders.h"
#include "ShellFixture.h"
#include "TreeInput.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

namespace {

// Builds a request for one folder: a fresh namespace from default sources, the folder bound
// through it, and an existing parent whose id list is the full path as one name.
TListingRequest RequestFor(const std::string& path) {
    TListingRequest request;
    request.Ns = shell::TShellNamespace::Create(TShellSources{});
    request.Folder = shell::BindPath(request.Ns, path, false);
    request.Parent.Exists = true;
    request.Parent.IdList = TItemIdList::FromName(path);
    request.Path = path;
    return request;
}

// Gives the in-folder names in listing order, so one expectation checks both content and order.
std::vector<std::string> Names(const TListing& listing) {
    std::vector<std::string> names;
    for (const TListedItem& item : listing.Items) names.push_back(item.Names.InFolderName);
    return names;
}

// The folder is hung before Start, and the callback only counts arrivals and records the job
// pointer. The test can then show that the callback ran exactly once, for this job, and only after
// the release.
TEST(ListerTest, AHangingFolderNeverHoldsUpTheCallerAndArrivesWhenItAnswers) {
    TempTree t;
    t.dir("langsam/beta");
    t.dir("langsam/Alpha/innen");
    t.dir("langsam/.versteckt");
    t.file("langsam/datei.txt");
    THangingFolders hang;
    hang.Hang(t.path("langsam"));

    TFolderLister lister;
    int arrived = 0;
    const TListingJob* arrivedJob = nullptr;
    // Returns while the folder hangs: a lister that waited would never get
    // the test past this line.
    std::shared_ptr<TListingJob> job =
        lister.Start(RequestFor(t.path("langsam")), [&](const TListingJob* j) {
            ++arrived;
            arrivedJob = j;
        });
    // Waiting() reaching one means a helper thread is blocked inside the read of the folder. Only
    // from then on does the absence of a result prove that the caller was not held up.
    ASSERT_TRUE(WaitFor([&] { return hang.Waiting() == 1; }));
    // Wait(50) gives false while the read still hangs. processEvents then runs anything already
    // posted to the event loop, so arrived staying zero shows that no callback was queued early.
    EXPECT_FALSE(job->Wait(50));
    QApplication::processEvents();
    EXPECT_EQ(arrived, 0);

    // Releasing lets the blocked read finish. The callback comes through the event loop, which
    // WaitFor keeps turning while it polls.
    hang.Release();
    ASSERT_TRUE(WaitFor([&] { return arrived == 1; }));
    EXPECT_EQ(arrivedJob, job.get());
    ASSERT_TRUE(job->Done());
    const TListing listing = job->Take();
    ASSERT_TRUE(listing.Ok);
    // Folders only, hidden ones too, by label without regard to case.
    EXPECT_EQ(Names(listing), (std::vector<std::string>{".versteckt", "Alpha", "beta"}));
    // Index 1 is Alpha by the sorted order just checked. Alpha holds innen, so it carries the
    // subfolder flag, and beta holds nothing, so it does not.
    const TListedItem& alpha = listing.Items[1];
    EXPECT_EQ(alpha.Names.ParsingName, t.path("langsam/Alpha"));
    EXPECT_TRUE(alpha.Attributes & shell::SFGAO_HASSUBFOLDER);
    EXPECT_FALSE(listing.Items[2].Attributes & shell::SFGAO_HASSUBFOLDER);
    ASSERT_TRUE(alpha.Folder);
    // The child's id list is the parent's single entry, which is the whole path as RequestFor
    // built it, followed by the child's own name.
    EXPECT_EQ(alpha.IdList.Names(), (std::vector<std::string>{t.path("langsam"), "Alpha"}));
}

// Each row gets its own hook and lister but shares the temp tree. The removal row must stay last
// because the folder is never made again. The request is built before the failure or removal, so
// the error shows up in the read itself.
TEST(ListerTest, FailuresAndEndsAreToldAsTheyHappen) {
    TempTree t;
    t.dir("da/eins");
    struct Row {
        const char* Name;
        int Fail;     // errno the stand-in gives; 0: none
        bool Remove;  // the folder is gone before it is read
        bool Ok;
        int Error;
    } rows[] = {
        {"a folder that reads", 0, false, true, 0},
        {"a kernel that reports an error", EIO, false, false, EIO},
        {"a folder gone before it is read", 0, true, false, ENOENT},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        THangingFolders hang;
        TListingRequest request = RequestFor(t.path("da"));
        // From here on, the hook answers reads of this path with the given errno.
        if (r.Fail) hang.Fail(t.path("da"), r.Fail);
        if (r.Remove) t.remove("da");
        TFolderLister lister;
        bool arrived = false;
        auto job = lister.Start(std::move(request), [&](const TListingJob*) { arrived = true; });
        ASSERT_TRUE(WaitFor([&] { return arrived; }));
        const TListing listing = job->Take();
        EXPECT_EQ(listing.Ok, r.Ok);
        EXPECT_EQ(listing.Error, r.Error);
        // A readable folder lists its one subfolder, eins, and a failed read gives no items.
        EXPECT_EQ(listing.Items.size(), r.Ok ? 1u : 0u);
    }
}

// The lister is destroyed while its job is blocked. The shared_ptr keeps the job alive so it can
// still finish, but its callback must never run.
TEST(ListerTest, AListingThatOutlivesItsListerIsDropped) {
    TempTree t;
    t.dir("spaet/x");
    THangingFolders hang;
    hang.Hang(t.path("spaet"));
    bool arrived = false;
    std::shared_ptr<TListingJob> job;
    {
        TFolderLister lister;
        job =
            lister.Start(RequestFor(t.path("spaet")), [&](const TListingJob*) { arrived = true; });
        ASSERT_TRUE(WaitFor([&] { return hang.Waiting() == 1; }));
    }
    hang.Release();
    // The long timeout only bounds the wait for the released read. The five event rounds give any
    // callback that was posted wrongly a chance to run before arrived is checked.
    ASSERT_TRUE(job->Wait(20000));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_FALSE(arrived);
}

// F owns the temp tree and the sources, Show builds and shows the tree and keeps it in Tree, and
// Home finds the node labeled home directly under the root.
class TreeListingTest : public ::testing::Test {
protected:
    TShellFixture F;
    std::unique_ptr<TFolderTree> Tree;

    void Show() { Tree = F.ShowTree(); }
    QTreeWidgetItem* Home() { return ChildByLabel(Tree->RootNode(), "home"); }
};

// home is expanded before the hang is set, so Netz is already a node and only Netz's own read is
// held.
TEST_F(TreeListingTest, AFolderThatDoesNotAnswerShowsAsBeingReadAndFillsInLater) {
    F.T.dir("home/Netz/eins");
    F.T.dir("home/Netz/zwei/tief");
    F.T.dir("home/Nachbar");
    Show();
    QTreeWidgetItem* home = Home();
    ASSERT_TRUE(home);
    ClickExpander(*Tree, home);
    QTreeWidgetItem* netz = ChildByLabel(home, "Netz");
    ASSERT_TRUE(netz);

    THangingFolders hang;
    hang.Hang(F.T.path("home/Netz"));
    ClickExpander(*Tree, netz);
    // Open, with one row that says so; the folder counts as being read.
    EXPECT_TRUE(netz->isExpanded());
    // The single child is the status row with its fixed label, standing in until the listing
    // arrives.
    EXPECT_EQ(ChildLabels(netz), QStringList{"Wird gelesen …"});
    EXPECT_TRUE(Tree->IsBeingRead(netz));
    ASSERT_TRUE(WaitFor([&] { return hang.Waiting() == 1; }));
    // The row is no folder: the keys pass it by, and a click on it picks
    // nothing.
    QTreeWidgetItem* status = TFolderTree::StatusRow(netz);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->flags() & Qt::ItemIsSelectable);

    // The rest of the tree answers meanwhile.
    QTreeWidgetItem* nachbar = ChildByLabel(home, "Nachbar");
    // Nachbar sorts before Netz. Down from Nachbar reaches Netz, a second Down skips the status
    // row to the next top-level node, and Up comes back to Netz.
    ClickNode(*Tree, nachbar);
    EXPECT_EQ(Tree->GetSelectedPath(), F.T.path("home/Nachbar"));
    PressKey(Qt::Key_Down);
    EXPECT_EQ(Tree->GetSelectedPath(), F.T.path("home/Netz"));
    PressKey(Qt::Key_Down);
    EXPECT_EQ(Tree->currentItem()->text(0), "Netzwerkumgebung");
    PressKey(Qt::Key_Up);
    EXPECT_EQ(Tree->GetSelectedPath(), F.T.path("home/Netz"));

    hang.Release();
    // On arrival the status row is replaced by the sorted children, and the node stays open
    // without being expanded again.
    ASSERT_TRUE(WaitFor([&] { return !Tree->IsBeingRead(netz); }));
    EXPECT_EQ(ChildLabels(netz), (QStringList{"eins", "zwei"}));
    EXPECT_TRUE(netz->isExpanded());
    EXPECT_FALSE(TFolderTree::StatusRow(netz));
    // The new nodes are ordinary ones: opened as any other.
    QTreeWidgetItem* zwei = ChildByLabel(netz, "zwei");
    ClickExpander(*Tree, zwei);
    EXPECT_EQ(ChildLabels(zwei), QStringList{"tief"});
}

// Hang with EIO holds the read and then fails it once released. The failure row is the fixed
// prefix followed by the system text for EIO.
TEST_F(TreeListingTest, AFolderThatFailsLateSaysWhyAndIsTriedAgainWhenOpened) {
    F.T.dir("home/Defekt/innen");
    Show();
    QTreeWidgetItem* home = Home();
    ClickExpander(*Tree, home);
    QTreeWidgetItem* defekt = ChildByLabel(home, "Defekt");
    ASSERT_TRUE(defekt);
    {
        THangingFolders hang;
        // The kernel waits, then gives up on the folder.
        hang.Hang(F.T.path("home/Defekt"), EIO);
        ClickExpander(*Tree, defekt);
        ASSERT_TRUE(WaitFor([&] { return hang.Waiting() == 1; }));
        hang.Release();
        ASSERT_TRUE(WaitFor([&] { return !Tree->IsBeingRead(defekt); }));
        EXPECT_TRUE(defekt->isExpanded());
        const QString expected =
            QStringLiteral("Kann nicht gelesen werden: ") + QString::fromStdString(SystemText(EIO));
        EXPECT_EQ(ChildLabels(defekt), QStringList{expected});
    }
    // Closed and opened again, it is read again, and now it answers.
    ClickExpander(*Tree, defekt);
    EXPECT_FALSE(defekt->isExpanded());
    ClickExpander(*Tree, defekt);
    EXPECT_TRUE(defekt->isExpanded());
    EXPECT_EQ(ChildLabels(defekt), QStringList{"innen"});
}

// The first tree reads the 1500 folders without a hang, giving the reference labels. d7 is given a
// child so the late read must also carry its subfolder flag.
TEST_F(TreeListingTest, ALargeFolderReadLateEndsAsOneReadAtOnce) {
    for (int i = 0; i < 1500; ++i) F.T.dir("home/Gross/d" + std::to_string(i));
    F.T.dir("home/Gross/d7/innen");
    Show();
    QTreeWidgetItem* home = Home();
    ClickExpander(*Tree, home);
    QTreeWidgetItem* gross = ChildByLabel(home, "Gross");
    ClickExpander(*Tree, gross);
    const QStringList atOnce = ChildLabels(gross);
    ASSERT_EQ(atOnce.size(), 1500);
    ClickExpander(*Tree, gross);

    // Again, read after the window's own wait: the nodes come a slice at a
    // time and end the same, in the same order.
    auto tree = F.MakeTree();
    tree->resize(369, 225);
    tree->show();
    THangingFolders hang;
    hang.Hang(F.T.path("home/Gross"));
    QTreeWidgetItem* late = ChildByLabel(tree->RootNode(), "home");
    ClickExpander(*tree, late);
    late = ChildByLabel(late, "Gross");
    ClickExpander(*tree, late);
    ASSERT_TRUE(WaitFor([&] { return hang.Waiting() == 1; }));
    hang.Release();
    ASSERT_TRUE(WaitFor([&] { return !tree->IsBeingRead(late); }));
    EXPECT_EQ(ChildLabels(late), atOnce);
    EXPECT_TRUE(late->isExpanded());
    QTreeWidgetItem* d7 = ChildByLabel(late, "d7");
    ASSERT_TRUE(d7);
    // The expander shown on d7 comes from the subfolder flag in the late listing.
    EXPECT_EQ(d7->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
}

// The rows run in order on one tree. A failed pick leaves the previous row's selection, which is
// why the last three expect home/x. Each successful pick emits exactly one Change, and a failed
// one emits none.
TEST_F(TreeListingTest, SelectPathPicksAFolderAsTheUserWould) {
    F.T.dir("home/a/b/c");
    F.T.dir("home/x");
    Show();
    QSignalSpy changes(Tree.get(), &TFolderTree::Change);
    struct Row {
        const char* Name;
        std::string Path;
        bool Picked;
        std::string Selected;  // what GetSelectedPath gives afterwards
    } rows[] = {
        {"a folder three levels down", F.T.path("home/a/b/c"), true, F.T.path("home/a/b/c")},
        {"a trailing slash", F.T.path("home/x") + "/", true, F.T.path("home/x")},
        {"a folder that is not there", F.T.path("home/a/fehlt"), false, F.T.path("home/x")},
        {"a path outside every drive", "relativ/pfad", false, F.T.path("home/x")},
        {"an empty path", "", false, F.T.path("home/x")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        changes.clear();
        EXPECT_EQ(Tree->SelectPath(r.Path), r.Picked);
        EXPECT_EQ(Tree->GetSelectedPath(), r.Selected);
        EXPECT_EQ(changes.size(), r.Picked ? 1 : 0);
        if (!r.Picked) continue;
        // A successful pick opens every ancestor of the node and scrolls it into the viewport.
        QTreeWidgetItem* node = Tree->currentItem();
        for (QTreeWidgetItem* up = node->parent(); up; up = up->parent())
            EXPECT_TRUE(up->isExpanded());
        EXPECT_TRUE(Tree->viewport()->rect().intersects(Tree->visualItemRect(node)));
    }
}

// The path runs through a hung folder. SelectPath accepts it at once but selects nothing yet. The
// pick lands, with one Change, when the listing arrives.
TEST_F(TreeListingTest, SelectPathThroughAFolderBeingReadPicksWhenItArrives) {
    F.T.dir("home/Netz/Projekt/Ziel");
    Show();
    THangingFolders hang;
    hang.Hang(F.T.path("home/Netz/Projekt"));
    QSignalSpy changes(Tree.get(), &TFolderTree::Change);
    EXPECT_TRUE(Tree->SelectPath(F.T.path("home/Netz/Projekt/Ziel")));
    EXPECT_EQ(Tree->GetSelectedPath(), "");
    ASSERT_TRUE(WaitFor([&] { return hang.Waiting() == 1; }));
    hang.Release();
    ASSERT_TRUE(WaitFor([&] { return changes.size() == 1; }));
    EXPECT_EQ(Tree->GetSelectedPath(), F.T.path("home/Netz/Projekt/Ziel"));

    // A pick of the user's meanwhile goes first.
    F.T.dir("home/Netz/Anderes/Ziel");
    hang.Hang(F.T.path("home/Netz/Anderes"));
    const std::string anderesPath = F.T.path("home/Netz/Anderes");
    // Anderes is made after Netz was listed, so the test waits until the tree has a node for it
    // before picking through it.
    ASSERT_TRUE(WaitFor([&] { return Tree->FindNodeByPath(anderesPath, true); }));
    EXPECT_TRUE(Tree->SelectPath(F.T.path("home/Netz/Anderes/Ziel")));
    ASSERT_TRUE(WaitFor([&] { return hang.Waiting() == 1; }));
    // The user's click on home comes while the read hangs. After the release, the pending pick
    // must not replace it, and the short qWait gives a late pick time to show.
    ClickNode(*Tree, Home());
    hang.Release();
    QTreeWidgetItem* anderes = Tree->FindNodeByPath(anderesPath, true);
    ASSERT_TRUE(WaitFor([&] { return !Tree->IsBeingRead(anderes); }));
    QTest::qWait(50);
    EXPECT_EQ(Tree->GetSelectedPath(), F.T.path("home"));
}

}  // namespace
