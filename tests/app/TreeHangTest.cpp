// A folder in one tree that does not answer (a hook stands in for the
// kernel): the window goes on answering the user meanwhile.
#include "FormFixture.h"

#include "FolderTree.h"
#include "HangingFolders.h"
#include "ListBox.h"
#include "TreeInput.h"

#include <QCheckBox>
#include <QLabel>
#include <QTest>

namespace {
class TreeHangTest : public FormFixture {};

TEST_F(TreeHangTest, WhileAFolderHangsTheOtherTreeTheButtonsAndTheAbortAnswer) {
    for (int i = 0; i < 300; ++i) Data.file("Quelle/f" + std::to_string(i) + ".txt", "inhalt");
    Data.dir("Ziel");
    Data.dir("Haengt/innen");
    auto form = MakeForm();
    Select(*form->FolderTree1, Data.path("Quelle"));

    THangingFolders hang;
    hang.Hang(Data.path("Haengt"));
    TFolderTree& tree1 = *form->FolderTree1;
    QTreeWidgetItem* haengt = tree1.FindNodeByPath(Data.path("Haengt"), true);
    ASSERT_TRUE(haengt);
    ClickExpander(tree1, haengt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hang.Waiting() == 1; }));
    EXPECT_TRUE(tree1.IsBeingRead(haengt));
    ASSERT_TRUE(TFolderTree::StatusRow(haengt));
    EXPECT_EQ(TFolderTree::StatusRow(haengt)->text(0), "Wird gelesen …");

    // The other tree: a pick by the user, shown under it.
    Select(*form->FolderTree2, Data.path("Ziel"));
    EXPECT_EQ(PathOf(*form->Label8), Data.path("Ziel"));
    // The check boxes, and a run that is aborted by its button.
    Tick(*form->CheckBox2, true);
    bool aborted = false;
    TEventHook abort([&] {
        if (!form->Running() || form->ListBox1->Count() < 3) return false;
        QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
        aborted = true;
        return true;
    });
    Start(*form);
    ASSERT_TRUE(aborted);
    ASSERT_EQ(Boxes.Boxes.size(), 1);
    EXPECT_EQ(Boxes.Boxes[0].Text, "Abbruch durch Benutzer! Vergleich nicht beendet.");
    EXPECT_LT(form->ListBox1->Count(), 300);
    EXPECT_FALSE(form->Running());
    EXPECT_TRUE(form->BitBtn2->isEnabled());
    // The folder still hangs; the first tree's pick is as it was.
    EXPECT_TRUE(tree1.IsBeingRead(haengt));
    EXPECT_EQ(tree1.GetSelectedPath(), Data.path("Quelle"));

    hang.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tree1.IsBeingRead(haengt); }));
    ASSERT_EQ(haengt->childCount(), 1);
    EXPECT_EQ(haengt->child(0)->text(0), "innen");
}
}  // namespace
