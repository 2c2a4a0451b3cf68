// The window under a user's hands: folders picked with the mouse, the start
// and abort buttons by keyboard, the log choice with the arrow keys, Qt's own
// texts in German, message boxes, the title a task bar shows, and where the
// window opens.
#include "FormFixture.h"
#include "FolderTree.h"
#include "FormLayout.h"
#include "ListBox.h"
#include "TreeInput.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>
#include <QWindow>

#include <functional>

namespace {
// Turns the event loop until done returns true, for at most 15 s. Returns false on timeout.
bool WaitUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 15000); }

// A null widget reads as "(none)", so a lost focus still shows in failure messages.
std::string Name(const QWidget* w) { return w ? w->objectName().toStdString() : "(none)"; }
}  // namespace

class InputTest : public FormFixture {
protected:
    // A shown, active window on a source tree of many files (long enough a
    // run for a second key press) and an empty comparison folder.
    std::unique_ptr<TForm1> ActiveForm(int files = 200) {
        // Writes f0.txt to f199.txt by default. ExpectRunEnded counts on exactly 200 source lines.
        for (int i = 0; i < files; ++i) Data.file("Quelle/f" + std::to_string(i) + ".txt");
        Data.dir("Ziel");
        auto form = MakeForm();
        // Activates the window and waits, so that key presses reach it and not another top-level
        // window.
        QApplication::setActiveWindow(form.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        return form;
    }

    // What a run of ActiveForm's 200 files left: the abort box and part of
    // the files when it was aborted, all of them and no box otherwise.
    void ExpectRunEnded(TForm1& form, bool aborted) {
        if (aborted) {
            ASSERT_EQ(Boxes.Boxes.size(), 1);
            EXPECT_EQ(Boxes.Boxes[0].Text, "Abbruch durch Benutzer! Vergleich nicht beendet.");
            // Fewer than 200 listed lines shows that the run stopped part way.
            EXPECT_LT(form.ListBox1->Count(), 200);
        } else {
            EXPECT_TRUE(Boxes.Boxes.isEmpty());
            EXPECT_EQ(form.ListBox1->Count(), 200);
        }
    }
};

TEST_F(InputTest, ClickedFoldersAreShownUnderTheirTrees) {
    Data.dir("Quelle/innen");
    Data.dir("Ziel");
    auto form = MakeForm();
    struct Row {
        const char* Name;
        TFolderTree* Tree;
        QLabel* Label;
        std::string Path;
        bool Double;
    } rows[] = {
        {"click in the source tree", form->FolderTree1, form->Label7, Data.path("Quelle/innen"),
         false},
        {"click in the comparison tree", form->FolderTree2, form->Label8, Data.path("Ziel"), false},
        {"double click", form->FolderTree1, form->Label7, Data.path("Quelle"), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        QTreeWidgetItem* node = r.Tree->FindNodeByPath(r.Path, false);
        ASSERT_TRUE(node);
        // Opens the folders above the node by their buttons, so that the node is on screen to be
        // clicked.
        OpenAncestors(*r.Tree, node);
        // The label is read whenever the tree reports a change: never empty.
        std::vector<std::string> shown;
        const auto watch = QObject::connect(r.Tree, &TFolderTree::Change,
                                            [&] { shown.push_back(PathOf(*r.Label)); });
        if (r.Double)
            DoubleClickNode(*r.Tree, node);
        else
            ClickNode(*r.Tree, node);
        // Disconnects before the next row, because the lambda holds references to this row's
        // locals.
        QObject::disconnect(watch);
        EXPECT_EQ(PathOf(*r.Label), r.Path);
        ASSERT_FALSE(shown.empty());
        // Each label reading taken at a Change signal must already be the new path, never an old
        // or empty one.
        for (const std::string& path : shown) EXPECT_EQ(path, r.Path);
    }
}

TEST_F(InputTest, TheKeyThatStartsARunAbortsItWithTheSecondPress) {
    struct Row {
        const char* Name;
        Qt::Key Start;
        Qt::Key Abort;  // Qt::Key_unknown: the run goes to its end
    } rows[] = {
        {"Space twice", Qt::Key_Space, Qt::Key_Space},
        {"Enter twice", Qt::Key_Return, Qt::Key_Return},
        {"Enter on the keypad, then Space", Qt::Key_Enter, Qt::Key_Space},
        {"Space, run to its end", Qt::Key_Space, Qt::Key_unknown},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        // Boxes belongs to the fixture and outlives each window, so it is emptied for every row.
        Boxes.Boxes.clear();
        auto form = ActiveForm();
        Select(*form->FolderTree1, Data.path("Quelle"));
        Select(*form->FolderTree2, Data.path("Ziel"));
        // Ticked so that the check after the run can show that the abort key did not toggle it.
        Tick(*form->CheckBox2, true);
        // From the result list the tab order reaches the start button.
        QTest::mouseClick(form->ListBox2->viewport(), Qt::LeftButton);
        // One Tab from ListBox2 reaches BitBtn2.
        ASSERT_EQ(Name(Focused()), "ListBox2");
        PressKey(Qt::Key_Tab);
        ASSERT_EQ(Name(Focused()), "BitBtn2");

        std::string focusedWhileRunning;
        // Waits until the run has listed at least 2 source lines. It then notes the focus and,
        // inside the run's own event processing, presses the abort key. With Key_unknown it only
        // notes the focus, so the run finishes.
        TEventHook second([&] {
            if (!form->Running() || form->ListBox1->Count() < 2) return false;
            focusedWhileRunning = Name(Focused());
            if (r.Abort != Qt::Key_unknown) PressKey(r.Abort);
            return true;
        });
        PressKey(r.Start);
        // Both are needed: the hook has fired and the run is over.
        ASSERT_TRUE(WaitUntil([&] { return second.Done() && !form->Running(); }));
        EXPECT_EQ(focusedWhileRunning, "BitBtn3");
        ExpectRunEnded(*form, r.Abort != Qt::Key_unknown);
        // The second key reached no other control, and the window's focus is
        // back on the start button (the abort box, closed, had the active
        // window; a window manager gives it back).
        EXPECT_TRUE(form->CheckBox2->isChecked());
        EXPECT_EQ(Name(form->focusWidget()), "BitBtn2");
    }
}

TEST_F(InputTest, EnterPressesTheFocusedButton) {
    auto form = ActiveForm(0);
    // With no files, two Tabs from the result list reach BitBtn1, one past the start button.
    QTest::mouseClick(form->ListBox2->viewport(), Qt::LeftButton);
    PressKey(Qt::Key_Tab);
    PressKey(Qt::Key_Tab);
    ASSERT_EQ(Name(Focused()), "BitBtn1");
    PressKey(Qt::Key_Return);
    // Return on BitBtn1 closes the window.
    EXPECT_FALSE(form->isVisible());
}

TEST_F(InputTest, AccessKeysPressTheirButtons) {
    auto form = ActiveForm(0);
    QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton);
    ASSERT_EQ(Name(Focused()), "ListBox1");
    // Neither tree has a pick: the run is refused with the box.
    PressKey(Qt::Key_V, Qt::AltModifier);
    ASSERT_TRUE(WaitUntil([&] { return Boxes.Boxes.size() == 1; }));
    EXPECT_EQ(Boxes.Boxes[0].Text, "Quell- und Zielverzeichnis sind gleich!");
    // The box took the active window. Reactivating the form lets Alt+B reach it.
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    PressKey(Qt::Key_B, Qt::AltModifier);
    EXPECT_TRUE(WaitUntil([&] { return !form->isVisible(); }));
}

TEST_F(InputTest, ArrowKeysMoveTheLogChoiceAndTabVisitsEachButton) {
    auto form = ActiveForm(0);
    QTest::mouseClick(form->RadioButton1, Qt::LeftButton);
    ASSERT_EQ(Name(Focused()), "RadioButton1");
    struct Row {
        const char* Name;
        Qt::Key Key;
        const char* Checked;
    } rows[] = {
        {"right", Qt::Key_Right, "RadioButton2"},
        {"down", Qt::Key_Down, "RadioButton3"},
        {"right from the last wraps round", Qt::Key_Right, "RadioButton1"},
        {"left from the first wraps round", Qt::Key_Left, "RadioButton3"},
        {"up", Qt::Key_Up, "RadioButton2"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        PressKey(r.Key);
        EXPECT_EQ(Name(Focused()), r.Checked);
        for (QRadioButton* radio : {form->RadioButton1, form->RadioButton2, form->RadioButton3})
            EXPECT_EQ(radio->isChecked(), radio->objectName() == r.Checked) << Name(radio);
    }
    // Tab still goes through each button, leaving the choice alone.
    PressKey(Qt::Key_Tab);
    EXPECT_EQ(Name(Focused()), "RadioButton3");
    PressKey(Qt::Key_Tab);
    EXPECT_EQ(Name(Focused()), "CheckBox2");
    EXPECT_TRUE(form->RadioButton2->isChecked());
}

TEST_F(InputTest, QtsOwnTextsAreGerman) {
    Data.dir("Quelle");
    Data.dir("Ziel");
    auto form = MakeForm();
    Select(*form->FolderTree1, Data.path("Quelle"));
    Select(*form->FolderTree2, Data.path("Ziel"));
    // With the third log choice the run asks for a file, which opens exactly one save dialog.
    Tick(*form->RadioButton3, true);
    QString title, lookIn, fileName, cancel;
    // The driver acts inside the modal dialog's loop: it reads the texts, then cancels so that
    // Start can return.
    TDialogDriver dialogs([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        lookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"))->text();
        fileName = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text();
        auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        cancel = buttons->button(QDialogButtonBox::Cancel)->text();
        Cancel(dialog);
    });
    Start(*form);
    ASSERT_EQ(dialogs.Seen, 1);
    EXPECT_EQ(title.toStdString(), "Speichern unter");
    EXPECT_EQ(lookIn.toStdString(), "Suchen in:");
    // Strips the '&' that marks the access key in the label text.
    EXPECT_EQ(fileName.remove(u'&').toStdString(), "Dateiname:");
    EXPECT_EQ(cancel.toStdString(), "Abbrechen");
}

TEST_F(InputTest, AMessageBoxStaysAboveTheWindowWithoutBlockingIt) {
    auto form = ActiveForm(0);
    bool ownerless = false, aboveTheWindow = false, noMinMax = false, windowUsable = false;
    // Runs with each box while it is shown, so the state is read before the box closes.
    Boxes.OnBox = [&](QMessageBox* box) {
        ownerless = box->parentWidget() == nullptr;
        aboveTheWindow =
            box->windowHandle() && box->windowHandle()->transientParent() == form->windowHandle();
        const Qt::WindowFlags flags = box->windowFlags();
        noMinMax = !(flags & Qt::WindowMinimizeButtonHint) &&
                   !(flags & Qt::WindowMaximizeButtonHint) && (flags & Qt::WindowCloseButtonHint);
        // No modal widget and an enabled form mean the window still takes input while the box is
        // open.
        windowUsable = QApplication::activeModalWidget() == nullptr && form->isEnabled();
    };
    QTest::mouseClick(form->BitBtn2, Qt::LeftButton);  // no picks: refused
    ASSERT_EQ(Boxes.Boxes.size(), 1);
    EXPECT_TRUE(ownerless);
    EXPECT_TRUE(aboveTheWindow);
    EXPECT_TRUE(noMinMax);
    EXPECT_TRUE(windowUsable);
}

TEST_F(InputTest, WhatATaskBarShowsFollowsTheTitleAndTheCaptionStays) {
    auto form = ActiveForm(20);
    Select(*form->FolderTree1, Data.path("Quelle"));
    Select(*form->FolderTree2, Data.path("Ziel"));
    EXPECT_EQ(form->windowIconText().toStdString(), "Vellum");
    QString busyIconText, busyCaption;
    // Start only returns after the run, so the hook samples the icon text and caption at its first
    // turn while the run is going.
    TEventHook during([&] {
        if (!form->Running()) return false;
        busyIconText = form->windowIconText();
        busyCaption = form->windowTitle();
        return true;
    });
    Start(*form);
    ASSERT_TRUE(during.Done());
    EXPECT_EQ(busyIconText.toStdString(), "Vellum-läuft");
    EXPECT_EQ(busyCaption.toStdString(), "Vellum - Quorbels File Compare");
    EXPECT_EQ(form->windowIconText().toStdString(), "Vellum");
    EXPECT_EQ(form->windowTitle().toStdString(), "Vellum - Quorbels File Compare");
}

TEST(WindowPlace, TheLayoutsPlaceWhereTheWindowFitsElseMovedOrCutToTheScreen) {
    // The layout's right edge is 185+800=985 and its bottom is 127+600=727.
    const QRect layout(185, 127, 800, 600);
    struct Row {
        const char* Name;
        QRect Area;
        QRect Placed;
    } rows[] = {
        {"fits", {0, 0, 1280, 1024}, layout},
        {"fits exactly at the edge", {0, 0, 985, 727}, layout},
        {"too narrow for the place", {0, 0, 900, 1024}, {100, 127, 800, 600}},
        {"too low for the place", {0, 0, 1280, 700}, {185, 100, 800, 600}},
        {"below a top panel", {0, 150, 1280, 874}, {185, 150, 800, 600}},
        // QT_SCALE_FACTOR=2 on 1280 x 900 pixels: 640 x 450 points.
        {"larger than the screen", {0, 0, 640, 450}, {0, 0, 640, 450}},
        {"second screen to the right", {1280, 0, 1920, 1080}, {1280, 127, 800, 600}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        const QRect placed = PlaceOnScreen(layout, r.Area);
        EXPECT_EQ(placed, r.Placed)
            << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    }
}

namespace {
// The line at the top of a list's viewport, as the user sees it.
int FirstVisibleRow(TListBox* list) { return list->indexAt(QPoint(5, 1)).row(); }

bool LineVisible(TListBox* list, int row) {
    const QRect line = list->visualRect(list->model()->index(row, 0));
    // True only when the whole line lies inside the viewport. Lines that are out of range or
    // hidden give an invalid rect.
    return line.isValid() && line.top() >= 0 && line.bottom() < list->viewport()->height();
}

void TurnWheel(QWidget* target, int notches) {
    const QPoint at = target->rect().center();
    // Each notch is 120 units. Positive notches give a negative angle delta, which scrolls down.
    // For example, -10 notches give +1200, which scrolls up. sendEvent delivers the wheel at once.
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
}

// A click of the mouse at the middle of `widget` as the window system
// delivers it: queued for the window, so that a click that comes while the
// first one is still being handled reaches whatever is under the pointer
// then. `secondAfter` > 0 adds a second click that many milliseconds
// later, as the second half of a double click when within the interval.
void QueueClicks(QWidget* widget, int secondAfter) {
    QWidget* top = widget->window();
    QWindow* window = top->windowHandle();
    const QPointF local = QPointF(widget->mapTo(top, widget->rect().center()));
    const QPointF global = QPointF(widget->mapToGlobal(widget->rect().center()));
    // The first press comes 10 000 ms after QTest's last timestamp. QTest's counter then moves on
    // by 20 000, so later QTest clicks cannot pair with these into a double click.
    const ulong first = ulong(QTest::lastMouseTimestamp) + 10'000;
    QTest::lastMouseTimestamp += 20'000;
    auto post = [&](QEvent::Type type, ulong stamp, Qt::MouseButtons buttons) {
        auto* event =
            new QMouseEvent(type, local, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
        event->setTimestamp(stamp);
        // Posted to the QWindow and handled on a later turn of the event loop, as the window
        // system would deliver it. The queue takes ownership of the event.
        QCoreApplication::postEvent(window, event);
    };
    post(QEvent::MouseButtonPress, first, Qt::LeftButton);
    post(QEvent::MouseButtonRelease, first + 60, Qt::NoButton);
    if (secondAfter <= 0) return;
    // With secondAfter 80, the second press comes at first+140, 80 ms after the first release.
    const ulong second = first + 60 + ulong(secondAfter);
    post(QEvent::MouseButtonPress, second, Qt::LeftButton);
    // The double-click event follows the second press only when the gap is under the style's
    // interval.
    if (secondAfter < QGuiApplication::styleHints()->mouseDoubleClickInterval())
        post(QEvent::MouseButtonDblClick, second, Qt::LeftButton);
    post(QEvent::MouseButtonRelease, second + 60, Qt::NoButton);
}
}  // namespace

TEST_F(InputTest, ADoubleClickOnTheStartButtonStartsARunThatGoesOn) {
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    struct Row {
        const char* Name;
        int SecondAfter;
        bool Aborted;
    } rows[] = {
        {"quick double click", 80, false},
        {"slow double click, just within the interval", interval - 10, false},
        {"a second click after the interval aborts", interval + 200, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        Boxes.Boxes.clear();
        auto form = ActiveForm();
        Select(*form->FolderTree1, Data.path("Quelle"));
        Select(*form->FolderTree2, Data.path("Ziel"));
        bool started = false;
        // The assignment returns the running state, so the hook stops at the first turn that finds
        // the run going.
        TEventHook watch([&] { return started = form->Running(); });
        QueueClicks(form->BitBtn2, r.SecondAfter);
        ASSERT_TRUE(WaitUntil([&] { return started && !form->Running(); }));
        ExpectRunEnded(*form, r.Aborted);
        // The start button is shown again once the run is over.
        EXPECT_TRUE(form->BitBtn2->isVisible());
    }
}

TEST_F(InputTest, EscAbortsARunWhereverTheFocusIs) {
    struct Row {
        const char* Name;
        std::function<void(TForm1&)> Focus;  // before the start
        const char* Focused;                 // while running
    } rows[] = {
        {"focus in the source list",
         [](TForm1& f) { QTest::mouseClick(f.ListBox1->viewport(), Qt::LeftButton); }, "ListBox1"},
        {"focus in the source tree",
         [](TForm1& f) { ClickNode(*f.FolderTree1, f.FolderTree1->currentItem()); }, "FolderTree1"},
        {"focus on the abort button", [](TForm1&) {}, "BitBtn3"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        Boxes.Boxes.clear();
        auto form = ActiveForm();
        Select(*form->FolderTree1, Data.path("Quelle"));
        Select(*form->FolderTree2, Data.path("Ziel"));
        // Places the focus before the start. The third row does nothing here, because starting
        // from the keyboard places it.
        r.Focus(*form);
        std::string focused;
        // Esc is pressed from inside the run's event processing once two source lines are listed,
        // wherever the focus is.
        TEventHook esc([&] {
            if (!form->Running() || form->ListBox1->Count() < 2) return false;
            focused = Name(Focused());
            PressKey(Qt::Key_Escape);
            return true;
        });
        if (std::string(r.Focused) == "BitBtn3") {
            // Started from the keyboard, so the abort button has the focus.
            QTest::mouseClick(form->ListBox2->viewport(), Qt::LeftButton);
            PressKey(Qt::Key_Tab);
            ASSERT_EQ(Name(Focused()), "BitBtn2");
            PressKey(Qt::Key_Space);
        } else {
            // Alt+V starts the run without moving the focus from where the row put it.
            PressKey(Qt::Key_V, Qt::AltModifier);
        }
        ASSERT_TRUE(WaitUntil([&] { return esc.Done() && !form->Running(); }));
        EXPECT_EQ(focused, r.Focused);
        ExpectRunEnded(*form, true);
        EXPECT_TRUE(form->BitBtn2->isVisible());
    }
}

TEST_F(InputTest, EscAtRestChangesNothing) {
    auto form = ActiveForm(3);
    Select(*form->FolderTree1, Data.path("Quelle"));
    Select(*form->FolderTree2, Data.path("Ziel"));
    // A 3-file run to its end, so Esc below hits a window at rest.
    Start(*form);
    ASSERT_EQ(form->ListBox1->Count(), 3);
    QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton);
    PressKey(Qt::Key_Escape);
    EXPECT_TRUE(Boxes.Boxes.isEmpty());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->ListBox1->Count(), 3);
    EXPECT_EQ(Name(Focused()), "ListBox1");
}

TEST_F(InputTest, F8AndShiftF8GoToTheNextAndPreviousProblemLine) {
    // 300 files, three of them missing in the copy: three red lines
    // somewhere among green ones, in the order the folder lists them.
    constexpr time_t Stamp = 1095319150;
    auto form = ActiveForm(300);
    for (int i = 0; i < 300; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        Data.setTime("Quelle/" + name, Stamp);
        if (i != 50 && i != 120 && i != 250) Data.file("Ziel/" + name, "x", Stamp);
    }
    Select(*form->FolderTree1, Data.path("Quelle"));
    Select(*form->FolderTree2, Data.path("Ziel"));
    Start(*form);
    ASSERT_EQ(form->ListBox2->Count(), 300);
    std::vector<int> red;
    for (int i = 0; i < 300; ++i)
        if (const TZeilenfarbe* c = form->ListBox2->Items().Colour(i); c && c->Red() == 255)
            red.push_back(i);
    ASSERT_EQ(red.size(), 3u);

    // Both lists select the same row, show it whole, and have the same top line.
    auto expectBothAt = [&](int row) {
        EXPECT_EQ(form->ListBox2->ItemIndex(), row);
        EXPECT_EQ(form->ListBox1->ItemIndex(), row);
        EXPECT_TRUE(LineVisible(form->ListBox2, row));
        EXPECT_TRUE(LineVisible(form->ListBox1, row));
        EXPECT_EQ(form->ListBox1->TopIndex(), form->ListBox2->TopIndex());
    };
    // From the first line of the result list forward through every problem.
    QTest::mouseClick(form->ListBox2->viewport(), Qt::LeftButton);
    PressKey(Qt::Key_Home);
    expectBothAt(0);
    for (const int row : red) {
        PressKey(Qt::Key_F8);
        expectBothAt(row);
    }
    // Past the last problem F8 does not move.
    PressKey(Qt::Key_F8);  // no further problem: stays
    expectBothAt(red[2]);
    // Back again, with the keyboard focus in the source list.
    QTest::mouseClick(
        form->ListBox1->viewport(), Qt::LeftButton, {},
        form->ListBox1->visualRect(form->ListBox1->model()->index(red[2], 0)).center());
    expectBothAt(red[2]);
    PressKey(Qt::Key_F8, Qt::ShiftModifier);
    expectBothAt(red[1]);
    PressKey(Qt::Key_F8, Qt::ShiftModifier);
    expectBothAt(red[0]);
    PressKey(Qt::Key_F8, Qt::ShiftModifier);
    expectBothAt(red[0]);
    // A run without problems: F8 moves nothing.
    for (const int i : {50, 120, 250}) Data.file("Ziel/f" + std::to_string(i) + ".txt", "x", Stamp);
    Start(*form);
    QTest::mouseClick(form->ListBox2->viewport(), Qt::LeftButton);
    PressKey(Qt::Key_Home);
    PressKey(Qt::Key_F8);
    expectBothAt(0);
}

TEST_F(InputTest, TheTwoListsOfTheWindowScrollTogether) {
    auto form = ActiveForm(300);
    Select(*form->FolderTree1, Data.path("Quelle"));
    Select(*form->FolderTree2, Data.path("Ziel"));
    // After the run the lists show their end, so scrolling up comes first.
    Start(*form);
    ASSERT_EQ(form->ListBox1->Count(), 300);
    struct Row {
        const char* Name;
        TListBox* Acting;
        int Notches;
    } rows[] = {
        {"wheel up on the source list", form->ListBox1, -10},
        {"wheel up on the result list", form->ListBox2, -20},
        {"wheel down on the source list", form->ListBox1, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        TListBox* other = r.Acting == form->ListBox1 ? form->ListBox2 : form->ListBox1;
        const int before = FirstVisibleRow(r.Acting);
        TurnWheel(r.Acting->viewport(), r.Notches);
        // Each turn must move the acting list, and the other list must show the same top line.
        EXPECT_NE(FirstVisibleRow(r.Acting), before);
        EXPECT_EQ(FirstVisibleRow(other), FirstVisibleRow(r.Acting));
    }
    // A click on a line then selects the partner line at the same height.
    const QRect line = form->ListBox2->visualRect(
        form->ListBox2->model()->index(FirstVisibleRow(form->ListBox2) + 3, 0));
    QTest::mouseClick(form->ListBox2->viewport(), Qt::LeftButton, {}, line.center());
    const int row = form->ListBox2->ItemIndex();
    EXPECT_EQ(form->ListBox1->ItemIndex(), row);
    EXPECT_EQ(form->ListBox1->visualRect(form->ListBox1->model()->index(row, 0)).top(), line.top());
}

TEST_F(InputTest, AListScrolledBackDuringARunStaysThereUntilTheUserReturnsToTheEnd) {
    auto form = ActiveForm(400);
    Select(*form->FolderTree1, Data.path("Quelle"));
    Select(*form->FolderTree2, Data.path("Ziel"));
    int stage = 0, top = -1, topLater = -1, topSource = -1;
    bool followsAgain = false;
    TEventHook user([&] {
        // Takes its time at every turn, so that the run lasts while the user
        // reads.
        QTest::qSleep(2);
        if (!form->Running()) return false;
        const int shown = form->ListBox2->model()->rowCount();
        switch (stage) {
            case 0:
                // At 100 lines the user scrolls the result list up 2 notches. That top line must
                // hold while more lines come in.
                if (shown < 100) return false;
                TurnWheel(form->ListBox2->viewport(), -2);
                top = form->ListBox2->TopIndex();
                ++stage;
                return false;
            case 1:
                // At 200 lines both lists must still show the noted top. End then sends the result
                // list back to the end.
                if (shown < 200) return false;
                topLater = form->ListBox2->TopIndex();
                topSource = form->ListBox1->TopIndex();
                form->ListBox2->setFocus(Qt::MouseFocusReason);
                PressKey(Qt::Key_End);
                ++stage;
                return false;
            default:
                // At 300 lines the newest line must be visible in both lists again, as the lists
                // follow the run.
                if (shown < 300) return false;
                followsAgain = LineVisible(form->ListBox2, shown - 1) &&
                               LineVisible(form->ListBox1, shown - 1);
                return true;
        }
    });
    Start(*form);
    // If the run ended first, the hook never reached the last stage. The message names the stage
    // it stopped at.
    ASSERT_TRUE(user.Done()) << "the run ended at stage " << stage;
    EXPECT_GT(top, 0);
    EXPECT_EQ(topLater, top);
    EXPECT_EQ(topSource, top);
    EXPECT_TRUE(followsAgain);
    EXPECT_TRUE(LineVisible(form->ListBox2, 399));
    EXPECT_EQ(form->ListBox2->ItemIndex(), 399);
}
