// The tree against the disk: after any burst of folders made, removed or
// renamed outside the program, once the events are in, every folder the tree
// has read shows exactly the subfolders on the disk, and every folder it has
// not read shows a button exactly when it has a subfolder.
#include "FolderTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ShellFixture.h"
#include "TreeInput.h"

#include <QApplication>
#include <QTest>

namespace fs = std::filesystem;

namespace {
std::string Name(const char* prefix, int i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%04d", prefix, i);
    return name;
}

// What the user sees: a button beside the node.
bool HasButton(TFolderTree& tree, QTreeWidgetItem* node) {
    return tree.model()->hasChildren(tree.indexFromItem(node));
}

std::vector<std::string> DiskFolders(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(path, ec))
        if (e.is_directory(ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The first difference between the tree below node and the disk, or empty.
std::string DiskDifference(TFolderTree& tree, QTreeWidgetItem* node) {
    for (QTreeWidgetItem* n : AllNodes(node)) {
        const TFolderNode* d = TFolderTree::NodeData(n);
        if (!fs::is_directory(d->Path)) return d->Path + " is shown but gone";
        const std::vector<std::string> disk = DiskFolders(d->Path);
        if (d->ChildrenRead) {
            std::vector<std::string> shown;
            for (int i = 0; i < n->childCount(); ++i)
                shown.push_back(TFolderTree::NodeData(n->child(i))->Name);
            std::sort(shown.begin(), shown.end());
            if (shown != disk)
                return d->Path + " shows " + std::to_string(shown.size()) + " folders, has " +
                       std::to_string(disk.size());
        } else if (HasButton(tree, n) != !disk.empty()) {
            return d->Path + (disk.empty() ? " has a button but no subfolder"
                                           : " has subfolders but no button");
        }
    }
    return {};
}

class TreeFollowsDiskTest : public ::testing::Test {
protected:
    TShellFixture F;
    std::unique_ptr<TFolderTree> Tree;

    // A tree of the window's size, shown and focused.
    void Show() { Tree = F.ShowTree(); }
    QTreeWidgetItem* Node(const std::string& rel) { return DesktopNode(*Tree, rel); }
    // Waits until the tree below rel equals the disk; the difference left
    // when it does not.
    std::string AwaitDisk(const std::string& rel) {
        std::string diff;
        WaitFor(
            [&] {
                QTreeWidgetItem* n = Node(rel);
                diff = n ? DiskDifference(*Tree, n) : rel + " has no node";
                return diff.empty();
            },
            20000);
        return diff;
    }
};

TEST_F(TreeFollowsDiskTest, TheButtonFollowsTheFirstSubfolderAndTheLast) {
    struct Row {
        const char* Name;
        std::function<void(TempTree&)> Before;  // before the tree is built
        std::function<void(TempTree&)> Change;  // while it is shown
        std::string Folder;                     // whose button is looked at
        bool Button;                            // after the change
    } rows[] = {
        {"a folder made in a shown folder gains its first subfolder",
         [](TempTree& t) { t.dir("home/anderes"); },
         [this](TempTree& t) {
             t.dir("home/Leer");
             ASSERT_TRUE(WaitFor([&] { return Node("home/Leer") != nullptr; }));
             t.dir("home/Leer/Unterordner");
         },
         "home/Leer", true},
        {"a folder never opened gains its first subfolder", [](TempTree& t) { t.dir("home/Leer"); },
         [](TempTree& t) { t.dir("home/Leer/Unterordner"); }, "home/Leer", true},
        {"an empty home folder gains two folders", [](TempTree&) {},
         [](TempTree& t) {
             t.dir("home/eins");
             t.dir("home/zwei");
         },
         "home", true},
        {"an opened folder loses its last subfolder",
         [](TempTree& t) { t.dir("home/Voll/einzig"); },
         [this](TempTree& t) {
             QTreeWidgetItem* voll = Node("home/Voll");
             ASSERT_TRUE(voll);
             ClickExpander(*Tree, voll);
             ASSERT_EQ(voll->childCount(), 1);
             t.remove("home/Voll/einzig");
         },
         "home/Voll", false},
        {"a folder never opened loses its last subfolder",
         [](TempTree& t) { t.dir("home/Voll/einzig"); },
         [](TempTree& t) { t.remove("home/Voll/einzig"); }, "home/Voll", false},
        {"a folder never opened has its last subfolder moved out",
         [](TempTree& t) { t.dir("home/Voll/einzig"); },
         [](TempTree& t) {
             ASSERT_EQ(std::rename(t.path("home/Voll/einzig").c_str(), t.path("weg").c_str()), 0);
         },
         "home/Voll", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        F.T.remove("home");
        F.T.remove("weg");
        F.T.dir("home");
        r.Before(F.T);
        Show();
        QTreeWidgetItem* home = ChildByLabel(Tree->RootNode(), "home");
        ASSERT_TRUE(home) << ChildLabels(Tree->RootNode()).join(",").toStdString();
        if (r.Folder != "home") {
            ClickExpander(*Tree, home);
            ASSERT_TRUE(home->isExpanded());
        }
        r.Change(F.T);
        ASSERT_TRUE(WaitFor([&] {
            QTreeWidgetItem* n = Node(r.Folder);
            return n && HasButton(*Tree, n) == r.Button;
        }));
        EXPECT_EQ(AwaitDisk("home"), "");
        if (!r.Button) continue;
        // And it opens as the user asks it to: by the keyboard.
        QTreeWidgetItem* folder = Node(r.Folder);
        ClickNode(*Tree, folder);
        ASSERT_EQ(Tree->currentItem(), folder);
        PressKey(Qt::Key_Right);
        EXPECT_TRUE(folder->isExpanded());
        EXPECT_GT(folder->childCount(), 0);
    }
}

TEST_F(TreeFollowsDiskTest, BurstsLeaveTheTreeEqualToTheDisk) {
    // Each burst runs on another thread, so that its events arrive while the
    // tree is busy with the ones before, as with a shell loop beside the
    // program on a loaded machine.
    struct Row {
        const char* Name;
        std::function<void(TempTree&)> Burst;
    } rows[] = {
        {"1,000 folders made",
         [](TempTree& t) {
             for (int i = 0; i < 1000; ++i) t.dir("desktop/Zeta/" + Name("m", i));
         }},
        {"the same 1,000 removed right after",
         [](TempTree& t) {
             for (int i = 0; i < 1000; ++i) fs::remove(t.path("desktop/Zeta/" + Name("m", i)));
         }},
        {"1,000 made and removed at once, twice",
         [](TempTree& t) {
             for (int round = 0; round < 2; ++round) {
                 for (int i = 0; i < 1000; ++i) t.dir("desktop/Zeta/" + Name("m", i));
                 for (int i = 0; i < 1000; ++i) fs::remove(t.path("desktop/Zeta/" + Name("m", i)));
             }
         }},
        {"nested folders made",
         [](TempTree& t) {
             for (int i = 0; i < 40; ++i)
                 for (int j = 0; j < 25; ++j)
                     t.dir("desktop/Zeta/" + Name("n", i) + "/" + Name("s", j));
         }},
        {"nested folders renamed",
         [](TempTree& t) {
             for (int i = 0; i < 40; ++i)
                 fs::rename(t.path("desktop/Zeta/" + Name("n", i)),
                            t.path("desktop/Zeta/" + Name("r", i)));
             for (int i = 0; i < 40; ++i)
                 for (int j = 0; j < 25; j += 2)
                     fs::rename(t.path("desktop/Zeta/" + Name("r", i) + "/" + Name("s", j)),
                                t.path("desktop/Zeta/" + Name("r", i) + "/" + Name("t", j)));
         }},
        {"nested folders removed",
         [](TempTree& t) {
             for (int i = 0; i < 40; ++i) fs::remove_all(t.path("desktop/Zeta/" + Name("r", i)));
         }},
    };
    F.T.dir("desktop/Zeta/seed");
    Show();
    QTreeWidgetItem* zeta = ChildByLabel(Tree->RootNode(), "Zeta");
    ASSERT_TRUE(zeta);
    ClickExpander(*Tree, zeta);
    ASSERT_TRUE(zeta->isExpanded());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        std::thread burst([&] { r.Burst(F.T); });
        // Some of the new folders are opened while the burst runs, so that
        // there are read folders below the burst's folder too.
        WaitFor([&] { return zeta && zeta->childCount() > 5; }, 2000);
        burst.join();
        EXPECT_EQ(AwaitDisk("desktop/Zeta"), "");
        zeta = Node("desktop/Zeta");
        ASSERT_TRUE(zeta);
        EXPECT_TRUE(zeta->isExpanded());
        for (int i = 0; i < zeta->childCount() && i < 3; ++i) zeta->child(i)->setExpanded(true);
    }
}
}  // namespace
