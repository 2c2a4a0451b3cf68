#include <functional>
#include <string>
#include <vector>

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "ListBoxFixture.h"

namespace {

// Whether line `row` lies completely inside the visible part of the list.
bool LineVisible(TListBox* list, int row) {
    const QRect line = list->visualRect(list->model()->index(row, 0));
    return line.isValid() && line.top() >= 0 && line.bottom() < list->viewport()->height();
}

TEST(ListBox, FlushShowsTheNewLinesAndSelectsTheNewest) {
    TwoListsWindow window;
    TListBox* list = window.Find("ListBox1");
    QSignalSpy clicks(list, &TListBox::Click);

    for (int n = 0; n < 200; ++n) list->AddLine("line " + std::to_string(n));
    EXPECT_EQ(list->Count(), 200);
    EXPECT_EQ(list->model()->rowCount(), 0);
    EXPECT_EQ(list->ItemIndex(), -1);

    list->Flush();
    EXPECT_EQ(list->model()->rowCount(), 200);
    EXPECT_EQ(list->ItemIndex(), 199);
    EXPECT_TRUE(LineVisible(list, 199));
    EXPECT_FALSE(LineVisible(list, 0));

    list->AddLine("line 200");
    EXPECT_EQ(list->ItemIndex(), 199);  // not before the flush
    list->Flush();
    EXPECT_EQ(list->ItemIndex(), 200);
    EXPECT_TRUE(LineVisible(list, 200));

    EXPECT_EQ(clicks.count(), 0);
    // The other list is not moved by lines added to this one.
    EXPECT_EQ(window.Result->ItemIndex(), -1);
}

TEST(ListBox, SetItemIndexSelectsAndScrollsWithoutClick) {
    TwoListsWindow window;
    window.AddPairs(300);
    TListBox* list = window.Result;
    QSignalSpy clicks(list, &TListBox::Click);

    struct Case {
        const char* Name;
        int Index;
        int Expected;
    };
    const Case cases[] = {
        {"first line", 0, 0}, {"middle", 150, 150},      {"last line", 299, 299},
        {"none", -1, -1},     {"past the end", 300, -1}, {"back to a line", 42, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        list->SetItemIndex(c.Index);
        EXPECT_EQ(list->ItemIndex(), c.Expected);
        if (c.Expected >= 0) {
            EXPECT_TRUE(LineVisible(list, c.Expected));
        }
    }
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(window.Source->ItemIndex(), 299);  // untouched by the result list's changes
}

TEST(ListBox, SetItemIndexOnALineNotYetFlushedShowsIt) {
    TwoListsWindow window;
    window.AddPairs(10);
    window.Result->AddLine("pending");
    window.Result->SetItemIndex(10);
    EXPECT_EQ(window.Result->model()->rowCount(), 11);
    EXPECT_EQ(window.Result->ItemIndex(), 10);
}

TEST(ListBox, ASelectionMadeAfterAddLineIsNotUndoneByTheFlush) {
    TwoListsWindow window;
    window.AddPairs(50);
    TListBox* list = window.Source;

    list->AddLine("newest");
    list->SetItemIndex(7);  // the other list's click, served before the next flush
    list->Flush();
    EXPECT_EQ(list->ItemIndex(), 7);

    list->AddLine("newer still");
    list->Flush();
    EXPECT_EQ(list->ItemIndex(), 51);
}

struct UserCase {
    const char* Name;
    const char* Acting;  // object name of the list the user works in
    int Start;
    std::function<void(TListBox*)> Act;
    int Expected;  // -2: anywhere further down than Start
};

void ClickLine(TListBox* list, int row, Qt::KeyboardModifiers modifiers = {}) {
    const QRect line = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, line.center());
}

TEST(ListBox, UserSelectionMovesTheOtherListAlong) {
    const UserCase cases[] = {
        {"click a source line", "ListBox1", 99, [](TListBox* l) { ClickLine(l, 95); }, 95},
        {"click a result line", "ListBox2", 99, [](TListBox* l) { ClickLine(l, 90); }, 90},
        {"down in source", "ListBox1", 10, [](TListBox* l) { QTest::keyClick(l, Qt::Key_Down); },
         11},
        {"up in result", "ListBox2", 10, [](TListBox* l) { QTest::keyClick(l, Qt::Key_Up); }, 9},
        {"home in source", "ListBox1", 60, [](TListBox* l) { QTest::keyClick(l, Qt::Key_Home); },
         0},
        {"end in result", "ListBox2", 3, [](TListBox* l) { QTest::keyClick(l, Qt::Key_End); }, 99},
        {"page down in source", "ListBox1", 0,
         [](TListBox* l) { QTest::keyClick(l, Qt::Key_PageDown); }, -2},
    };
    for (const UserCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TwoListsWindow window;
        window.AddPairs(100);
        TListBox* acting = window.Find(c.Acting);
        TListBox* other = acting == window.Source ? window.Result : window.Source;
        acting->SetItemIndex(c.Start);
        other->SetItemIndex(c.Start);
        QSignalSpy actingClicks(acting, &TListBox::Click);
        QSignalSpy otherClicks(other, &TListBox::Click);

        c.Act(acting);

        const int index = acting->ItemIndex();
        if (c.Expected == -2)
            EXPECT_GT(index, c.Start);
        else
            EXPECT_EQ(index, c.Expected);
        EXPECT_EQ(other->ItemIndex(), index);
        EXPECT_TRUE(LineVisible(other, index));
        EXPECT_GE(actingClicks.count(), 1);
        EXPECT_EQ(otherClicks.count(), 0);
    }
}

TEST(ListBox, ArrowKeysThroughTheSourceListMoveTheResultListLineByLine) {
    TwoListsWindow window;
    window.AddPairs(40);
    ASSERT_TRUE(window.Focus(window.Source));
    window.Source->SetItemIndex(0);
    window.Result->SetItemIndex(0);

    for (int expected = 1; expected < 40; ++expected) {
        QTest::keyClick(window.Source, Qt::Key_Down);
        ASSERT_EQ(window.Source->ItemIndex(), expected);
        ASSERT_EQ(window.Result->ItemIndex(), expected);
        ASSERT_TRUE(LineVisible(window.Result, expected)) << expected;
    }
    QTest::keyClick(window.Source, Qt::Key_Down);  // at the end: stays
    EXPECT_EQ(window.Result->ItemIndex(), 39);
    for (int expected = 38; expected >= 30; --expected) {
        QTest::keyClick(window.Source, Qt::Key_Up);
        ASSERT_EQ(window.Result->ItemIndex(), expected);
    }
}

TEST(ListBox, TheUserCannotLeaveTheListWithoutASelectedLine) {
    struct Case {
        const char* Name;
        std::function<void(TListBox*)> Act;
    };
    const Case cases[] = {
        {"ctrl+click on the selected line",
         [](TListBox* l) { ClickLine(l, 5, Qt::ControlModifier); }},
        {"ctrl+space", [](TListBox* l) { QTest::keyClick(l, Qt::Key_Space, Qt::ControlModifier); }},
        {"click below the last line",
         [](TListBox* l) {
             QTest::mouseClick(l->viewport(), Qt::LeftButton, {},
                               QPoint(20, l->viewport()->height() - 3));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TwoListsWindow window;
        window.AddPairs(8);
        window.Source->SetItemIndex(5);
        window.Result->SetItemIndex(5);
        c.Act(window.Source);
        EXPECT_EQ(window.Source->ItemIndex(), 5);
        EXPECT_EQ(window.Result->ItemIndex(), 5);
    }
}

TEST(ListBox, ClearEmptiesWithoutClick) {
    TwoListsWindow window;
    window.AddPairs(1000);
    window.Source->AddLine("pending, never flushed");
    QSignalSpy clicks(window.Source, &TListBox::Click);
    const std::size_t full = window.Source->Items().MemoryUse();

    window.Source->Clear();
    EXPECT_EQ(window.Source->Count(), 0);
    EXPECT_EQ(window.Source->model()->rowCount(), 0);
    EXPECT_EQ(window.Source->ItemIndex(), -1);
    EXPECT_LT(window.Source->Items().MemoryUse(), full / 100);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(window.Result->ItemIndex(), 999);

    window.Source->Flush();  // the pending selection went with the lines
    EXPECT_EQ(window.Source->ItemIndex(), -1);
    window.Source->AddLine("first of the next run");
    window.Source->Flush();
    EXPECT_EQ(window.Source->ItemIndex(), 0);
}

TEST(ListBox, LongLinesCanBeScrolledIntoView) {
    TwoListsWindow window;
    TListBox* list = window.Source;
    window.AddPairs(20);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);

    struct Case {
        const char* Name;
        std::string Text;
    };
    const Case cases[] = {
        {"ascii", "/daten/" + std::string(40, 'W') + "/" + std::string(60, 'm') + ".txt"},
        {"umlauts", "/daten/" + std::string(30, 'x') + "/Größenänderungsübersicht/ÄÖÜ/" +
                        std::string(40, 'M')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        list->AddLine(c.Text);
        list->Flush();
        QCoreApplication::processEvents();
        const int needed =
            QFontMetrics(list->font()).horizontalAdvance(QString::fromStdString(c.Text)) + 2;
        EXPECT_GE(list->horizontalScrollBar()->maximum() + list->viewport()->width(), needed);
    }

    // A larger font (the window sets its own after the lists exist) widens
    // the lines already there.
    QFont large = list->font();
    large.setPixelSize(24);
    list->setFont(large);
    QCoreApplication::processEvents();
    const QString longest = QString::fromStdString(cases[1].Text);
    EXPECT_GE(list->horizontalScrollBar()->maximum() + list->viewport()->width(),
              QFontMetrics(large).horizontalAdvance(longest) + 2);
}

}  // namespace
