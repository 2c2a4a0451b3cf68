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
#include <QWindow>

#include <functional>

namespace {
bool WaitUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 15000); }

std::string Name(const QWidget* w) { return w ? w->objectName().toStdString() : "(none)"; }
}  // namespace

class InputTest : public FormFixture {
protected:
    // A shown, active window on a source tree of many files (long enough a
    // run for a second key press) and an empty comparison folder.
    std::unique_ptr<TForm1> ActiveForm(int files = 200) {
        for (int i = 0; i < files; ++i) Data.file("Quelle/f" + std::to_string(i) + ".txt");
        Data.dir("Ziel");
        auto form = MakeForm();
        QApplication::setActiveWindow(form.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        return form;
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
        OpenAncestors(*r.Tree, node);
        // The label is read whenever the tree reports a change: never empty.
        std::vector<QString> shown;
        const auto watch = QObject::connect(r.Tree, &TFolderTree::Change,
                                            [&] { shown.push_back(r.Label->text()); });
        if (r.Double)
            DoubleClickNode(*r.Tree, node);
        else
            ClickNode(*r.Tree, node);
        QObject::disconnect(watch);
        EXPECT_EQ(r.Label->text().toStdString(), r.Path);
        ASSERT_FALSE(shown.empty());
        for (const QString& text : shown) EXPECT_EQ(text.toStdString(), r.Path);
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
        Boxes.Boxes.clear();
        auto form = ActiveForm();
        Select(*form->FolderTree1, Data.path("Quelle"));
        Select(*form->FolderTree2, Data.path("Ziel"));
        Tick(*form->CheckBox2, true);
        // From the result list the tab order reaches the start button.
        QTest::mouseClick(form->ListBox2->viewport(), Qt::LeftButton);
        ASSERT_EQ(Name(Focused()), "ListBox2");
        PressKey(Qt::Key_Tab);
        ASSERT_EQ(Name(Focused()), "BitBtn2");

        std::string focusedWhileRunning;
        TEventHook second([&] {
            if (!form->Running() || form->ListBox1->Count() < 2) return false;
            focusedWhileRunning = Name(Focused());
            if (r.Abort != Qt::Key_unknown) PressKey(r.Abort);
            return true;
        });
        PressKey(r.Start);
        ASSERT_TRUE(WaitUntil([&] { return second.Done() && !form->Running(); }));
        EXPECT_EQ(focusedWhileRunning, "BitBtn3");
        if (r.Abort != Qt::Key_unknown) {
            ASSERT_EQ(Boxes.Boxes.size(), 1);
            EXPECT_EQ(Boxes.Boxes[0].Text, "Abbruch durch Benutzer! Vergleich nicht beendet.");
            EXPECT_LT(form->ListBox1->Count(), 200);
        } else {
            EXPECT_TRUE(Boxes.Boxes.isEmpty());
            EXPECT_EQ(form->ListBox1->Count(), 200);
        }
        // The second key reached no other control, and the window's focus is
        // back on the start button (the abort box, closed, had the active
        // window; a window manager gives it back).
        EXPECT_TRUE(form->CheckBox2->isChecked());
        EXPECT_EQ(Name(form->focusWidget()), "BitBtn2");
    }
}

TEST_F(InputTest, EnterPressesTheFocusedButton) {
    auto form = ActiveForm(0);
    QTest::mouseClick(form->ListBox2->viewport(), Qt::LeftButton);
    PressKey(Qt::Key_Tab);
    PressKey(Qt::Key_Tab);
    ASSERT_EQ(Name(Focused()), "BitBtn1");
    PressKey(Qt::Key_Return);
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
    Tick(*form->RadioButton3, true);
    QString title, lookIn, fileName, cancel;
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
    EXPECT_EQ(fileName.remove(u'&').toStdString(), "Dateiname:");
    EXPECT_EQ(cancel.toStdString(), "Abbrechen");
}

TEST_F(InputTest, AMessageBoxStaysAboveTheWindowWithoutBlockingIt) {
    auto form = ActiveForm(0);
    bool ownerless = false, aboveTheWindow = false, noMinMax = false, windowUsable = false;
    Boxes.OnBox = [&](QMessageBox* box) {
        ownerless = box->parentWidget() == nullptr;
        aboveTheWindow =
            box->windowHandle() && box->windowHandle()->transientParent() == form->windowHandle();
        const Qt::WindowFlags flags = box->windowFlags();
        noMinMax = !(flags & Qt::WindowMinimizeButtonHint) &&
                   !(flags & Qt::WindowMaximizeButtonHint) && (flags & Qt::WindowCloseButtonHint);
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
