// What a folder read again keeps: the branches the user opened, the pick in
// sight; links to folders followed at once; which tree has the keys, told
// by the selection's colour.
#include "FolderTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ShellFixture.h"
#include "TreeInput.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

namespace fs = std::filesystem;

namespace {
class TreeKeepsTest : public ::testing::Test {
protected:
    TShellFixture F;
    std::unique_ptr<TFolderTree> Tree;

    void Show() { Tree = F.ShowTree(); }
    QTreeWidgetItem* Node(const std::string& rel) { return DesktopNode(*Tree, rel); }
    bool InSight(QTreeWidgetItem* node) const {
        const QRect row = Tree->visualItemRect(node);
        return row.isValid() && Tree->viewport()->rect().intersects(row);
    }
};

TEST_F(TreeKeepsTest, AFolderReadAgainKeepsEveryBranchThatIsStillThere) {
    F.T.dir("home/a/x/innen");
    F.T.dir("home/b/y/innen");
    F.T.dir("home/weg/z");
    Show();
    QTreeWidgetItem* home = ChildByLabel(Tree->RootNode(), "home");
    ClickExpander(*Tree, home);
    for (const char* rel : {"home/a", "home/a/x", "home/b", "home/b/y", "home/weg"})
        ClickExpander(*Tree, Node(rel));
    ClickNode(*Tree, Node("home/b/y/innen"));
    QTreeWidgetItem* x = Node("home/a/x");

    struct Row {
        const char* Name;
        std::function<void()> Change;
        QStringList Home;
    } rows[] = {
        {"a folder made beside them", [&] { F.T.dir("home/c"); }, {"a", "b", "c", "weg"}},
        {"an open folder removed", [&] { F.T.remove("home/weg"); }, {"a", "b", "c"}},
        {"a folder renamed",
         [&] { fs::rename(F.T.path("home/c"), F.T.path("home/d")); },
         {"a", "b", "d"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        r.Change();
        ASSERT_TRUE(WaitFor([&] { return ChildLabels(home) == r.Home; }))
            << ChildLabels(home).join(",").toStdString();
        for (const char* rel : {"home/a", "home/a/x", "home/b", "home/b/y"}) {
            ASSERT_TRUE(Node(rel)) << rel;
            EXPECT_TRUE(Node(rel)->isExpanded()) << rel;
        }
        // The same nodes, not new ones in their place.
        EXPECT_EQ(Node("home/a/x"), x);
        EXPECT_EQ(Tree->GetSelectedPath(), F.T.path("home/b/y/innen"));
        EXPECT_TRUE(home->isExpanded());
    }
}

TEST_F(TreeKeepsTest, ALinkToAFolderIsShownAsAFolderAtOnce) {
    F.T.dir("home/ziel/innen");
    F.T.dir("home/ordner");
    Show();
    QTreeWidgetItem* home = ChildByLabel(Tree->RootNode(), "home");
    ClickExpander(*Tree, home);
    ASSERT_EQ(ChildLabels(home), (QStringList{"ordner", "ziel"}));
    fs::create_directory_symlink(F.T.path("home/ziel"), F.T.path("home/verweis"));
    ASSERT_TRUE(WaitFor([&] {
        return ChildLabels(home) == QStringList({"ordner", "verweis", "ziel"});
    })) << ChildLabels(home).join(",").toStdString();
    QTreeWidgetItem* link = ChildByLabel(home, "verweis");
    ClickExpander(*Tree, link);
    EXPECT_EQ(ChildLabels(link), QStringList{"innen"});
    // A link to a file is no folder; a link removed goes at once too.
    F.T.file("home/datei.txt");
    fs::create_symlink(F.T.path("home/datei.txt"), F.T.path("home/dateiverweis"));
    fs::remove(F.T.path("home/verweis"));
    ASSERT_TRUE(WaitFor([&] {
        return ChildLabels(home) == QStringList({"ordner", "ziel"});
    })) << ChildLabels(home).join(",").toStdString();
}

TEST_F(TreeKeepsTest, ThePickStaysInSightWhenHundredsOfItsSubfoldersGo) {
    for (int i = 0; i < 500; ++i) F.T.dir("home/Viele/u" + std::to_string(1000 + i));
    for (int i = 0; i < 30; ++i) F.T.dir("home/Zz" + std::to_string(i));
    Show();
    QTreeWidgetItem* home = ChildByLabel(Tree->RootNode(), "home");
    ClickExpander(*Tree, home);
    QTreeWidgetItem* viele = Node("home/Viele");
    ClickNode(*Tree, viele);
    ClickExpander(*Tree, viele);
    ASSERT_EQ(viele->childCount(), 500);
    // Down to the end by the wheel, as the user reads the subfolders.
    QScrollBar& bar = *Tree->verticalScrollBar();
    for (int i = 0; i < 400 && bar.value() < bar.maximum(); ++i) {
        const QPoint at = Tree->viewport()->rect().center();
        QWheelEvent wheel(at, Tree->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Tree->viewport(), &wheel);
    }
    ASSERT_EQ(bar.value(), bar.maximum());
    ASSERT_FALSE(InSight(viele));
    for (int i = 0; i < 500; ++i) fs::remove(F.T.path("home/Viele/u" + std::to_string(1000 + i)));
    ASSERT_TRUE(
        WaitFor([&] { return Node("home/Viele") && Node("home/Viele")->childCount() == 0; }));
    viele = Node("home/Viele");
    EXPECT_EQ(Tree->GetSelectedPath(), F.T.path("home/Viele"));
    EXPECT_TRUE(InSight(viele));
}

// WCAG's relative luminance and contrast ratio.
double Luminance(QColor c) {
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double Contrast(QColor a, QColor b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(TreeKeepsTest, TheTreeWithTheKeysShowsItsSelectionInAColourOfItsOwn) {
    F.T.dir("home/eins");
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto left = F.MakeTree();
    auto right = F.MakeTree();
    layout->addWidget(left.get());
    layout->addWidget(right.get());
    window.resize(760, 260);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ClickNode(*right, right->RootNode());
    ClickNode(*left, left->RootNode());
    ASSERT_TRUE(left->hasFocus());
    // The bar's colour at the row's right end, where no text is drawn.
    auto bar = [](TFolderTree& tree) {
        const QRect row = tree.visualItemRect(tree.RootNode());
        const QImage image = tree.viewport()->grab().toImage();
        return image.pixelColor(tree.viewport()->width() - 4, row.center().y());
    };
    auto check = [&](TFolderTree& focused, TFolderTree& other) {
        const QColor strong = bar(focused), pale = bar(other);
        EXPECT_GE(Contrast(strong, pale), 2.0)
            << strong.name().toStdString() << " " << pale.name().toStdString();
        // Each label readable on its bar.
        EXPECT_GE(Contrast(strong, focused.palette().color(QPalette::HighlightedText)), 4.5);
        EXPECT_GE(Contrast(pale, other.palette().color(QPalette::HighlightedText)), 4.5);
        // The other tree's bar is not the background either.
        EXPECT_GE(Contrast(pale, other.palette().color(QPalette::Base)), 1.2);
    };
    check(*left, *right);
    PressKey(Qt::Key_Tab);
    ASSERT_TRUE(WaitFor([&] { return right->hasFocus(); }));
    check(*right, *left);
    layout->removeWidget(left.get());
    layout->removeWidget(right.get());
    left->setParent(nullptr);
    right->setParent(nullptr);
}
}  // namespace
