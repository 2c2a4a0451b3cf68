// A tree reached by Tab before anything is picked in it shows that it has
// the focus, without picking anything.
#include "FolderTree.h"

#include <gtest/gtest.h>

#include <memory>

#include "ShellFixture.h"
#include "TreeInput.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

namespace {
// The pixels of the tree's view inside rect as drawn now.
QImage Drawn(TFolderTree& tree, const QRect& rect) { return tree.viewport()->grab(rect).toImage(); }

TEST(FocusTest, TabIntoATreeWithoutACurrentNodeShowsTheFocusAndPicksNothing) {
    TShellFixture f;
    f.T.dir("desktop/Quelle");
    QWidget host;
    auto* before = new QPushButton("vorher", &host);
    auto* layout = new QVBoxLayout(&host);
    layout->addWidget(before);
    auto* tree = new TFolderTree(&host, f.Sources);
    layout->addWidget(tree);
    tree->SetActive(true);
    tree->SetFolderOptions({foNetworkNeighborhood});
    host.resize(369, 300);
    host.show();
    QApplication::setActiveWindow(&host);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    before->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return before->hasFocus(); }));
    ASSERT_EQ(tree->currentItem(), nullptr);
    QSignalSpy picks(tree, &TFolderTree::Change);

    const QRect top = tree->visualItemRect(tree->RootNode());
    const QImage unfocused = Drawn(*tree, top);
    EXPECT_TRUE(tree->FocusRect().isNull());

    PressKey(Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->hasFocus(); }));
    // Drawn around the top node's icon and name, the node the first key
    // reaches; nothing picked.
    const QRect focus = tree->FocusRect();
    EXPECT_TRUE(focus.intersects(top));
    const int label = tree->style()->pixelMetric(QStyle::PM_SmallIconSize) +
                      tree->fontMetrics().horizontalAdvance(tree->RootNode()->text(0));
    EXPECT_GE(focus.width(), label);
    EXPECT_EQ(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->GetSelectedPath(), "");
    EXPECT_EQ(picks.count(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Drawn(*tree, top) != unfocused; }));

    // Back out: the mark goes with the focus.
    PressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return before->hasFocus(); }));
    EXPECT_TRUE(tree->FocusRect().isNull());
    EXPECT_TRUE(QTest::qWaitFor([&] { return Drawn(*tree, top) == unfocused; }));

    // In again, and the first key lands where the mark was.
    PressKey(Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->hasFocus(); }));
    PressKey(Qt::Key_Down);
    EXPECT_EQ(tree->currentItem(), tree->RootNode());
    EXPECT_EQ(tree->GetSelectedPath(), f.T.path("desktop"));
    EXPECT_TRUE(tree->FocusRect().isNull());  // the current node shows it now
}
}  // namespace
