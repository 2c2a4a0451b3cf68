// The folder tree under a user's mouse and keyboard: what it reports when a
// folder is picked, deep folders, closing folders, long names, and the view
// while folders change outside.
#include "FolderTree.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ShellFixture.h"
#include "TreeInput.h"

#include <QApplication>
#include <QHelpEvent>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

namespace {
class TreeInputTest : public ::testing::Test {
public:
    TShellFixture F;
    std::unique_ptr<TFolderTree> Tree;
    // GetSelectedPath as it was each time the tree reported a change.
    std::vector<std::string> Reported;

    // A tree of the main window's size, shown, active and focused.
    void Show() {
        Tree = F.MakeTree();
        Tree->resize(369, 225);
        QObject::connect(Tree.get(), &TFolderTree::Change,
                         [this] { Reported.push_back(Tree->GetSelectedPath()); });
        Tree->show();
        QApplication::setActiveWindow(Tree.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(Tree.get()));
        Tree->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([this] { return Tree->hasFocus(); }));
    }

    QTreeWidgetItem* Node(const std::string& rel) {
        QTreeWidgetItem* node = Tree->FindNodeByPath(F.T.path(rel), true);
        if (!node) ADD_FAILURE() << "no node for " << rel;
        return node;
    }

    // The label of node is at least partly in sight.
    bool InSight(QTreeWidgetItem* node) const {
        const QRect row = Tree->visualItemRect(node);
        return row.isValid() && row.intersects(Tree->viewport()->rect()) &&
               row.left() < Tree->viewport()->width() - 10;
    }
};

TEST_F(TreeInputTest, APickIsReportedWithItsPathOnceItIsMade) {
    F.T.dir("desktop/Quelle");
    F.T.dir("desktop/Ziel/innen");
    struct Row {
        const char* Name;
        std::function<void(TreeInputTest&)> Act;
        std::string Path;  // relative to the fixture; "-" for the desktop
    } rows[] = {
        {"click", [](TreeInputTest& t) { ClickNode(*t.Tree, t.Node("desktop/Quelle")); },
         "desktop/Quelle"},
        {"double click", [](TreeInputTest& t) { DoubleClickNode(*t.Tree, t.Node("desktop/Ziel")); },
         "desktop/Ziel"},
        {"click on the desktop", [](TreeInputTest& t) { ClickNode(*t.Tree, t.Tree->RootNode()); },
         "desktop"},
        {"arrow key",
         [](TreeInputTest& t) {
             ClickNode(*t.Tree, t.Node("desktop/Quelle"));
             t.Reported.clear();
             PressKey(Qt::Key_Down);
         },
         "desktop/Ziel"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        Show();
        r.Act(*this);
        ASSERT_FALSE(Reported.empty());
        EXPECT_EQ(Reported.back(), F.T.path(r.Path));
        // Never a report of nothing picked on the way.
        for (const std::string& path : Reported) EXPECT_EQ(path, F.T.path(r.Path));
        Reported.clear();
    }
}

TEST_F(TreeInputTest, DeepFoldersAreReachedWithTheArrowKeys) {
    std::string rel = "desktop";
    for (int level = 1; level <= 26; ++level) rel += "/Ebene" + std::to_string(level);
    F.T.dir(rel);
    Show();
    ClickNode(*Tree, Node("desktop/Ebene1"));
    std::string expected = F.T.path("desktop/Ebene1");
    for (int level = 2; level <= 26; ++level) {
        SCOPED_TRACE(level);
        PressKey(Qt::Key_Right);  // opens the folder
        PressKey(Qt::Key_Down);   // to its only subfolder
        expected += "/Ebene" + std::to_string(level);
        ASSERT_EQ(Tree->GetSelectedPath(), expected);
        ASSERT_EQ(Reported.back(), expected);
        EXPECT_TRUE(InSight(Tree->currentItem()));
    }
    // And back up with the keyboard.
    PressKey(Qt::Key_Left);
    EXPECT_EQ(Tree->GetSelectedPath(), expected.substr(0, expected.rfind('/')));
}

TEST_F(TreeInputTest, ClosingAFolderAboveThePickMovesThePickToIt) {
    F.T.dir("desktop/Oben/Mitte/Unten");
    struct Row {
        const char* Name;
        std::string Closed;  // relative; "desktop" for the top node
    } rows[] = {
        {"parent", "desktop/Oben/Mitte"},
        {"grandparent", "desktop/Oben"},
        {"top node", "desktop"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        Show();
        QTreeWidgetItem* deep = Tree->FindNodeByPath(F.T.path("desktop/Oben/Mitte/Unten"), false);
        ASSERT_TRUE(deep);
        OpenAncestors(*Tree, deep);
        ClickNode(*Tree, deep);
        ASSERT_EQ(Tree->GetSelectedPath(), F.T.path("desktop/Oben/Mitte/Unten"));
        QTreeWidgetItem* closed = r.Closed == "desktop" ? Tree->RootNode() : Node(r.Closed);
        ClickExpander(*Tree, closed);
        ASSERT_FALSE(closed->isExpanded());
        EXPECT_EQ(Tree->currentItem(), closed);
        EXPECT_TRUE(closed->isSelected());
        EXPECT_EQ(Tree->GetSelectedPath(), F.T.path(r.Closed));
        EXPECT_EQ(Reported.back(), F.T.path(r.Closed));
        Reported.clear();
    }
}

TEST_F(TreeInputTest, LongNamesScrollSidewaysAndShowTheirFullNameAsATip) {
    const std::string longName =
        "Ein sehr langer Ordnername, der in keinen Baum von dreihundert Punkten passt";
    F.T.dir("desktop/" + longName);
    F.T.dir("desktop/kurz");
    Show();
    QTreeWidgetItem* wide = Node("desktop/" + longName);
    QTreeWidgetItem* narrow = Node("desktop/kurz");
    ASSERT_TRUE(wide && narrow);
    const int textWidth = Tree->fontMetrics().horizontalAdvance(wide->text(0));
    // The whole label is drawn: the column reaches past its end, and the
    // view scrolls sideways to it.
    EXPECT_GE(Tree->columnWidth(0), Tree->visualItemRect(wide).left() + textWidth);
    EXPECT_GT(Tree->horizontalScrollBar()->maximum(), 0);
    EXPECT_TRUE(Tree->horizontalScrollBar()->isVisible());

    struct Row {
        const char* Name;
        QTreeWidgetItem* Node;
        QString Tip;
    } rows[] = {
        // A tip once shown fades out slowly: the row without one goes first.
        {"fits", narrow, QString()},
        {"cut by the view's edge", wide, QString::fromStdString(longName)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        Tree->horizontalScrollBar()->setValue(0);
        const QPoint at = NodePoint(*Tree, r.Node);
        QHelpEvent help(QEvent::ToolTip, at, Tree->viewport()->mapToGlobal(at));
        QApplication::sendEvent(Tree->viewport(), &help);
        EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text() : QString(), r.Tip);
        QToolTip::hideText();
    }
}

TEST_F(TreeInputTest, AnOutsideChangeKeepsTheRowsInSightAndThePick) {
    for (int i = 0; i < 40; ++i) F.T.dir("home/Ordner" + std::to_string(100 + i));
    F.T.dir("desktop/zz-gewaehlt");
    Show();
    QTreeWidgetItem* home = ChildByLabel(Tree->RootNode(), "home");
    ASSERT_TRUE(home);
    ClickExpander(*Tree, home);
    ASSERT_EQ(home->childCount(), 40);
    QTreeWidgetItem* picked = Node("desktop/zz-gewaehlt");
    ClickNode(*Tree, picked);  // scrolled down to it first
    ASSERT_EQ(Tree->GetSelectedPath(), F.T.path("desktop/zz-gewaehlt"));
    const std::string top = Tree->itemAt(0, 0)->text(0).toStdString();
    const int pickedY = Tree->visualItemRect(picked).top();

    F.T.dir("home/Ordner200");  // sorts last among home's folders, above the pick
    ASSERT_TRUE(WaitFor([&] {
        QTreeWidgetItem* h = ChildByLabel(Tree->RootNode(), "home");
        return h && h->childCount() == 41;
    }));
    EXPECT_EQ(Tree->GetSelectedPath(), F.T.path("desktop/zz-gewaehlt"));
    picked = Node("desktop/zz-gewaehlt");
    EXPECT_TRUE(picked->isSelected());
    // The rows in sight stay: the same node at the top, the pick where it
    // was or one row lower for the row added above it.
    EXPECT_EQ(Tree->itemAt(0, 0)->text(0).toStdString(), top);
    const int rowHeight = Tree->visualItemRect(picked).height();
    EXPECT_GE(Tree->visualItemRect(picked).top(), pickedY);
    EXPECT_LE(Tree->visualItemRect(picked).top(), pickedY + rowHeight);
}
}  // namespace
