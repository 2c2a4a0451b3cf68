/*
 * Tests TListBox through the real shown window built by TwoListsWindow. AddLine only buffers
 * lines, and Flush shows them and selects the newest. SetItemIndex selects and scrolls without
 * emitting Click, while user clicks and keys emit Click, so the fixture's connections move the
 * partner list. ScrollTogetherWith ties the vertical scrolling of two lists. The
 * anonymous-namespace helpers simulate clicks, wheel turns and scroll bar drags, and judge
 * visibility from visualRect. Many tests call processEvents after a flush or an action so that
 * layout and scroll bar ranges settle before they are checked.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "ListBoxFixture.h"

namespace {

// Whether line `row` lies completely inside the visible part of the list.
bool LineVisible(TListBox* list, int row) {
    // visualRect gives an invalid rect for a row the view does not hold, such as one not yet
    // flushed, so such a row counts as not visible.
    const QRect line = list->visualRect(list->model()->index(row, 0));
    // A line cut off at the top or bottom edge fails this test, so "visible" means wholly inside
    // the viewport.
    return line.isValid() && line.top() >= 0 && line.bottom() < list->viewport()->height();
}

// Covers the buffering contract: lines wait in the list until Flush, which then selects and
// scrolls to the newest line without emitting Click.
TEST(ListBox, FlushShowsTheNewLinesAndSelectsTheNewest) {
    TwoListsWindow window;
    TListBox* list = window.Find("ListBox1");
    QSignalSpy clicks(list, &TListBox::Click);

    // Count already reports the 200 buffered lines, but the view's model gets no rows and nothing
    // is selected until Flush.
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

    // Flush selects without a Click, so the fixture's Click handlers never run and the result list
    // stays unselected.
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
    // With 300 rows the valid indexes are 0 to 299, so 300 is expected to clear the selection just
    // as -1 does.
    const Case cases[] = {
        {"first line", 0, 0}, {"middle", 150, 150},      {"last line", 299, 299},
        {"none", -1, -1},     {"past the end", 300, -1}, {"back to a line", 42, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        list->SetItemIndex(c.Index);
        EXPECT_EQ(list->ItemIndex(), c.Expected);
        // Only a real line can be checked for visibility; -1 has no rect.
        if (c.Expected >= 0) {
            EXPECT_TRUE(LineVisible(list, c.Expected));
        }
    }
    EXPECT_EQ(clicks.count(), 0);
    // Source sits on 299 because its own flush in AddPairs selected its newest line, and the
    // result list's silent selections never reach it.
    EXPECT_EQ(window.Source->ItemIndex(), 299);  // untouched by the result list's changes
}

TEST(ListBox, SetItemIndexOnALineNotYetFlushedShowsIt) {
    TwoListsWindow window;
    window.AddPairs(10);
    window.Result->AddLine("pending");
    // Selecting a line still in the buffer must bring the pending lines into the view first, as
    // the row count of 11 shows.
    window.Result->SetItemIndex(10);
    EXPECT_EQ(window.Result->model()->rowCount(), 11);
    EXPECT_EQ(window.Result->ItemIndex(), 10);
}

// The selection chosen between AddLine and Flush must win over the flush's own choice of the
// newest line, but only for that one flush.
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
    // 50 pairs plus "newest" and "newer still" make 52 lines, so the new flush selects index 51
    // again.
    EXPECT_EQ(list->ItemIndex(), 51);
}

// One user action in one of the two lists, with the line both start on and the line expected
// afterwards.
struct UserCase {
    const char* Name;
    const char* Acting;  // object name of the list the user works in
    int Start;
    std::function<void(TListBox*)> Act;
    // -2 is for Page Down, whose exact step depends on how many lines fit, so only the direction
    // is checked.
    int Expected;  // -2: anywhere further down than Start
};

// Mouse events for an item view go to its viewport, at the centre of the line's rect; the row must
// already be flushed for the rect to be valid.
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
        // A fresh window for each case, so no selection, focus or scroll position carries over
        // from the case before.
        TwoListsWindow window;
        window.AddPairs(100);
        TListBox* acting = window.Find(c.Acting);
        TListBox* other = acting == window.Source ? window.Result : window.Source;
        // Both start positions are set with SetItemIndex, which emits no Click, so the spies
        // created after this see only what the action causes.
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
        // The acting list may emit Click more than once for one action, but the other list must
        // never emit it; its change comes through SetItemIndex, so there is no echo back.
        EXPECT_GE(actingClicks.count(), 1);
        EXPECT_EQ(otherClicks.count(), 0);
    }
}

// Steps the whole source list with Down and checks after every key that the result list followed
// and scrolled the line into view.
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
             // Three pixels above the viewport's bottom edge is empty space, since 8 lines fill
             // only part of the 217-pixel height.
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
    // Taken before Clear, including the pending line, to show that Clear really frees the storage.
    const std::size_t full = window.Source->Items().MemoryUse();

    window.Source->Clear();
    EXPECT_EQ(window.Source->Count(), 0);
    EXPECT_EQ(window.Source->model()->rowCount(), 0);
    EXPECT_EQ(window.Source->ItemIndex(), -1);
    // Clear must free more than 99 percent, e.g. from 100000 bytes down to below 1000.
    EXPECT_LT(window.Source->Items().MemoryUse(), full / 100);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(window.Result->ItemIndex(), 999);

    // The pending line was dropped by Clear, so this flush has nothing to add or select.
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
    // Twenty short lines fit in the width, so the horizontal scroll bar has no range.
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
        // Text width plus 2 pixels, the total the scroll range plus the visible width must reach
        // so that the whole line can be scrolled into view.
        const int needed =
            QFontMetrics(list->font()).horizontalAdvance(QString::fromStdString(c.Text)) + 2;
        EXPECT_GE(list->horizontalScrollBar()->maximum() + list->viewport()->width(), needed);
    }

    // A larger font (the window sets its own after the lists exist) widens
    // the lines already there.
    QFont large = list->font();
    // After the font change the scroll range must be recomputed for lines already shown, measured
    // here against the longer umlaut line.
    large.setPixelSize(24);
    list->setFont(large);
    QCoreApplication::processEvents();
    const QString longest = QString::fromStdString(cases[1].Text);
    EXPECT_GE(list->horizontalScrollBar()->maximum() + list->viewport()->width(),
              QFontMetrics(large).horizontalAdvance(longest) + 2);
}

}  // namespace

namespace {

// The line at the top of the list's viewport, as the user sees it.
int FirstVisibleRow(TListBox* list) { return list->indexAt(QPoint(5, 1)).row(); }

// Sends the wheel event straight to the viewport, so it is handled before sendEvent returns.
void TurnWheel(TListBox* list, int notches) {
    const QPoint at = list->viewport()->rect().center();
    // 120 units make one wheel notch; a negative y delta scrolls down, so positive notches move
    // down the list and negative ones move up.
    QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
}

// Drags the slider of the list's vertical scroll bar by dy pixels.
void DragScrollBar(TListBox* list, int dy) {
    // Asks the style where the slider handle lies, from an option filled with the bar's current
    // range, position and steps, then presses on its centre.
    QScrollBar* bar = list->verticalScrollBar();
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    const QPoint grip =
        bar->style()
            ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar)
            .center();
    QTest::mousePress(bar, Qt::LeftButton, {}, grip);
    // Moving in two steps gives the bar real motion while the button is held, so the drag is not
    // seen as a bare press and release.
    QTest::mouseMove(bar, grip + QPoint(0, dy / 2));
    QTest::mouseMove(bar, grip + QPoint(0, dy));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, grip + QPoint(0, dy));
}

}  // namespace

// Each action in either list must move both lists so that they show the same top line, even when
// the two lists show different numbers of lines.
TEST(ListBox, TheTwoListsScrollVerticallyTogether) {
    struct Case {
        const char* Name;
        const char* Acting;
        std::function<void(TListBox*)> Act;
    };
    const Case cases[] = {
        {"wheel on the source list", "ListBox1", [](TListBox* l) { TurnWheel(l, 3); }},
        {"wheel on the result list", "ListBox2", [](TListBox* l) { TurnWheel(l, 5); }},
        {"wheel back up", "ListBox1", [](TListBox* l) { TurnWheel(l, -2); }},
        {"drag of the source list's scroll bar", "ListBox1",
         [](TListBox* l) { DragScrollBar(l, 60); }},
        {"drag of the result list's scroll bar", "ListBox2",
         [](TListBox* l) { DragScrollBar(l, 90); }},
        {"page down in the result list", "ListBox2",
         [](TListBox* l) {
             l->setFocus();
             QTest::keyClick(l, Qt::Key_PageDown);
             QTest::keyClick(l, Qt::Key_PageDown);
         }},
        {"end in the source list", "ListBox1",
         [](TListBox* l) {
             l->setFocus();
             QTest::keyClick(l, Qt::Key_End);
         }},
        {"home in the result list", "ListBox2",
         [](TListBox* l) {
             l->setFocus();
             QTest::keyClick(l, Qt::Key_Home);
         }},
    };
    // All cases share this one window in order, so each starts where the last left off; "wheel
    // back up" relies on the two downward turns before it.
    TwoListsWindow window;
    window.AddPairs(300);
    // A long line gives the source list a horizontal scroll bar, and so one
    // line fewer than the result list.
    window.Source->AddLine("/daten/" + std::string(200, 'W'));
    // Both lists get a 301st line, keeping their line counts equal while only the source list
    // needs to scroll sideways.
    window.Result->AddLine("OK");
    window.Source->Flush();
    window.Result->Flush();
    QCoreApplication::processEvents();
    window.Source->SetItemIndex(40);
    window.Result->SetItemIndex(40);
    // These two checks confirm the setup the test depends on: a horizontal scroll bar in the
    // source list only, which costs it part of its height.
    ASSERT_TRUE(window.Source->horizontalScrollBar()->isVisible());
    ASSERT_FALSE(window.Result->horizontalScrollBar()->isVisible());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TListBox* acting = window.Find(c.Acting);
        TListBox* other = acting == window.Source ? window.Result : window.Source;
        const int before = FirstVisibleRow(acting);
        c.Act(acting);
        QCoreApplication::processEvents();
        // The action must actually scroll, or the equality checks below would hold trivially.
        EXPECT_NE(FirstVisibleRow(acting), before);
        EXPECT_EQ(FirstVisibleRow(other), FirstVisibleRow(acting));
        EXPECT_EQ(other->TopIndex(), acting->TopIndex());
    }
    // At the end both stand at the same line, though the source list shows
    // one line fewer, and its last line is wholly visible.
    window.Source->setFocus();
    QTest::keyClick(window.Source, Qt::Key_End);
    EXPECT_EQ(window.Result->TopIndex(), window.Source->TopIndex());
    EXPECT_TRUE(LineVisible(window.Source, 300));
    EXPECT_TRUE(LineVisible(window.Result, 300));
}

TEST(ListBox, EachListKeepsItsOwnHorizontalScrollBar) {
    TwoListsWindow window;
    window.AddPairs(50);
    window.Source->AddLine("/daten/" + std::string(200, 'W'));
    window.Result->AddLine("OK");
    window.Source->Flush();
    window.Result->Flush();
    QCoreApplication::processEvents();
    ASSERT_GT(window.Source->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(window.Result->horizontalScrollBar()->maximum(), 0);
    const int top = window.Result->TopIndex();
    // Horizontal scrolling must not be passed on: the result list neither scrolls sideways nor
    // changes its top line.
    window.Source->horizontalScrollBar()->setValue(100);
    EXPECT_EQ(window.Result->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(window.Result->TopIndex(), top);
}

TEST(ListBox, TheSelectedNewestLineIsShownWholeWhenAHorizontalScrollBarAppears) {
    struct Case {
        const char* Name;
        bool LongInSource;
        bool LongInResult;
    };
    const Case cases[] = {
        {"long line in the source list", true, false},
        {"long line in the result list", false, true},
        {"long lines in both", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TwoListsWindow window;
        window.AddPairs(100);
        QCoreApplication::processEvents();
        // As a run adds them: one line at a time, a flush after each.
        for (int n = 0; n < 3; ++n) {
            // Only the third new line gets the 300-character tail, so a horizontal scroll bar
            // appears on the last flush.
            const std::string tail = n == 2 ? std::string(300, 'M') : "";
            window.Source->AddLine("/daten/neu" + std::to_string(n) + (c.LongInSource ? tail : ""));
            window.Result->AddLine("OK: neu" + std::to_string(n) + (c.LongInResult ? tail : ""));
            window.Source->Flush();
            window.Result->Flush();
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(window.Source->horizontalScrollBar()->isVisible(), c.LongInSource);
        EXPECT_EQ(window.Result->horizontalScrollBar()->isVisible(), c.LongInResult);
        // 100 pairs plus 3 new lines put the newest line at index 102.
        EXPECT_TRUE(LineVisible(window.Source, 102));
        EXPECT_TRUE(LineVisible(window.Result, 102));
        EXPECT_EQ(window.Source->TopIndex(), window.Result->TopIndex());
    }
}

TEST(ListBox, ATieEndsWithEitherList) {
    TwoListsWindow window;
    window.AddPairs(100);
    // The unique_ptr owns the third list so that the test can destroy it while the window lives
    // on.
    auto third = std::make_unique<TListBox>(&window.Window);
    for (int n = 0; n < 100; ++n) third->AddLine("x" + std::to_string(n));
    third->Flush();
    // A new tie replaces the old one.
    window.Result->ScrollTogetherWith(third.get());
    const int sourceTop = window.Source->TopIndex();
    TurnWheel(window.Result, -4);
    EXPECT_EQ(third->TopIndex(), window.Result->TopIndex());
    EXPECT_EQ(window.Source->TopIndex(), sourceTop);
    third.reset();
    // Once the third list is destroyed, the wheel must reach no list but the result list, and the
    // source list stays put.
    TurnWheel(window.Result, 2);  // no partner left to reach
    EXPECT_EQ(window.Source->TopIndex(), sourceTop);
}

TEST(ListBox, AUserWhoScrolledBackDuringARunKeepsThePlaceUntilBackAtTheEnd) {
    // As in a terminal: lines that come while the user reads further up do
    // not pull the lists down; back at the end, by wheel, scroll bar or End,
    // they follow the newest line again.
    struct Case {
        const char* Name;
        std::function<void(TListBox*)> Away;
        std::function<void(TListBox*)> Back;
    };
    const Case cases[] = {
        {"wheel", [](TListBox* l) { TurnWheel(l, -4); },
         [](TListBox* l) {
             // One turn scrolls a page at most.
             for (int i = 0; i < 10; ++i) TurnWheel(l, 4);
         }},
        {"scroll bar", [](TListBox* l) { DragScrollBar(l, -60); },
         [](TListBox* l) { DragScrollBar(l, 400); }},
        {"keys",
         [](TListBox* l) {
             l->setFocus();
             QTest::keyClick(l, Qt::Key_PageUp);
             QTest::keyClick(l, Qt::Key_PageUp);
         },
         [](TListBox* l) {
             l->setFocus();
             QTest::keyClick(l, Qt::Key_End);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TwoListsWindow window;
        window.AddPairs(300);
        QCoreApplication::processEvents();
        TListBox* acting = window.Result;
        // After 300 pairs the newest line is shown, so the list starts at the end.
        ASSERT_TRUE(LineVisible(acting, 299));
        c.Away(acting);
        QCoreApplication::processEvents();
        const int top = acting->TopIndex();
        // Below the scroll bar's maximum means the user is no longer at the end.
        ASSERT_LT(top, acting->verticalScrollBar()->maximum());
        window.AddPairs(50, "mehr");
        QCoreApplication::processEvents();
        EXPECT_EQ(acting->TopIndex(), top);
        EXPECT_EQ(window.Source->TopIndex(), top);
        // The newest line is selected all the same, as every line of a run is.
        EXPECT_EQ(acting->ItemIndex(), 349);
        EXPECT_FALSE(LineVisible(acting, 349));

        c.Back(acting);
        QCoreApplication::processEvents();
        EXPECT_TRUE(LineVisible(acting, 349));
        window.AddPairs(50, "noch");
        QCoreApplication::processEvents();
        for (TListBox* list : {window.Source, window.Result}) {
            EXPECT_TRUE(LineVisible(list, 399)) << list->objectName().toStdString();
            EXPECT_EQ(list->ItemIndex(), 399);
        }
    }
}
