// The window as the user first sees it: controls, places, captions, fonts,
// states, tab order, and the path labels under the trees.
#include "FormFixture.h"
#include "FolderTree.h"
#include "ListBox.h"
#include "TreeInput.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {
// Class is checked with inherits(). Geometry is relative to the form. Caption is empty for
// controls that carry no button text.
struct ControlRow {
    const char* Name;
    const char* Class;
    QRect Geometry;
    const char* Caption;
};

// Every control that takes the focus, with its fixed place and size.
const ControlRow Controls[] = {
    {"FolderTree1", "TFolderTree", {8, 40, 369, 225}, ""},
    {"FolderTree2", "TFolderTree", {400, 40, 369, 225}, ""},
    {"ListBox1", "TListBox", {8, 296, 369, 217}, ""},
    {"ListBox2", "TListBox", {400, 296, 369, 217}, ""},
    {"CheckBox1", "QCheckBox", {8, 16, 145, 17}, "Suche in Subdirectorys"},
    {"CheckBox2", "QCheckBox", {168, 16, 201, 17}, "Suchmethode: MemoryStreams"},
    {"BitBtn1", "QPushButton", {640, 544, 131, 25}, "Programm &Beenden"},
    {"BitBtn2", "QPushButton", {504, 544, 129, 25}, "&Vergleichen starten"},
    {"BitBtn3", "QPushButton", {504, 544, 129, 25}, "Vergleich abbrechen"},
    {"RadioButton1", "QRadioButton", {408, 16, 113, 17}, "Logfile: aus"},
    {"RadioButton2", "QRadioButton", {528, 16, 113, 17}, "Logfile: Fehler"},
    {"RadioButton3", "QRadioButton", {648, 16, 113, 17}, "Logfile: alles"},
};

// Only the top-left corner is fixed, because each label's width is checked against its text. Red
// means a WindowText colour of exactly 255,0,0.
struct LabelRow {
    const char* Name;
    QPoint Place;
    const char* Caption;
    bool Red;
    bool Bold;
};

// The counter labels start at "0" and the two path labels at "-". The red labels are the error
// counters, and their numbers are also bold.
const LabelRow Labels[] = {
    {"Label1", {8, 272}, "Quellpfad:", false, false},
    {"Label2", {400, 272}, "Vergleichspfad:", false, false},
    {"Label3", {8, 520}, "Anzahl Dateien:", false, false},
    {"Label4", {8, 536}, "Anzahl Verzeichnisse:", false, false},
    {"Label5", {128, 520}, "0", false, false},
    {"Label6", {128, 536}, "0", false, false},
    {"Label7", {72, 272}, "-", false, false},
    {"Label8", {496, 272}, "-", false, false},
    {"Label9", {168, 520}, "Datei nicht gefunden:", true, false},
    {"Label10", {288, 520}, "0", true, true},
    {"Label11", {336, 520}, "Dateidatum:", true, false},
    {"Label12", {432, 520}, "0", true, true},
    {"Label13", {336, 536}, "Dateigröße:", true, false},
    {"Label14", {432, 536}, "0", true, true},
    {"Label15", {168, 536}, "Datei exklusiv geöffnet:", true, false},
    {"Label16", {288, 536}, "0", true, true},
    {"Label18", {432, 552}, "0", true, true},
    {"Label19", {336, 552}, "Vergleichsfehler:", true, false},
};

// Gives the text of any button, whether push, check or radio button. Trees and lists get an empty
// string, which their rows expect.
QString Caption(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    return {};
}
}  // namespace

using WindowTest = FormFixture;

// The frame geometry includes the window decoration, so the outer size of 800 by 600 is checked
// there. The window can be resized, and the controls keep their fixed places when it is.
// QTRY_COMPARE waits because the resize may only take effect after events are processed.
TEST_F(WindowTest, WindowCaptionPlaceAndOuterSize) {
    auto form = MakeForm();
    EXPECT_EQ(form->objectName(), "Form1");
    EXPECT_EQ(form->windowTitle(), "Vellum - Quorbels File Compare");
    EXPECT_TRUE(QGuiApplication::applicationDisplayName() != form->windowTitle());
    EXPECT_EQ(form->frameGeometry().topLeft(), QPoint(185, 127));
    EXPECT_EQ(form->frameGeometry().size(), QSize(800, 600));
    // Resizable, and the controls keep their places.
    EXPECT_NE(form->minimumSize(), form->maximumSize());
    form->resize(1000, 700);
    QTRY_COMPARE(form->size(), QSize(1000, 700));
    EXPECT_EQ(form->ListBox2->geometry(), QRect(400, 296, 369, 217));
    EXPECT_EQ(form->BitBtn1->geometry(), QRect(640, 544, 131, 25));
}

// Every control must be a direct child of the form, with its exact place, kind and caption.
TEST_F(WindowTest, ControlsHaveTheirPlacesCaptionsAndKinds) {
    auto form = MakeForm();
    for (const ControlRow& row : Controls) {
        SCOPED_TRACE(row.Name);
        auto* w = Find<QWidget>(*form, row.Name);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(row.Class));
        EXPECT_EQ(w->parentWidget(), form.get());
        EXPECT_EQ(w->geometry(), row.Geometry);
        EXPECT_EQ(Caption(w), QString::fromUtf8(row.Caption));
    }
    for (const LabelRow& row : Labels) {
        SCOPED_TRACE(row.Name);
        auto* label = Find<QLabel>(*form, row.Name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(row.Caption));
        EXPECT_EQ(label->pos(), row.Place);
        EXPECT_EQ(label->height(), 13);
        // As wide as its text on one line (the label may round up a pixel).
        EXPECT_NEAR(label->width(), QFontMetrics(label->font()).horizontalAdvance(label->text()),
                    1);
        EXPECT_EQ(label->font().bold(), row.Bold);
        EXPECT_EQ(label->palette().color(QPalette::WindowText) == QColor(255, 0, 0), row.Red);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}

// The family name stays the layout's own. What Qt actually resolves it to must be one of the two
// metric-compatible substitutes. The children inherit the family and the 11-pixel size, the bold
// counters included.
TEST_F(WindowTest, FontIsTheLayoutsWithAMetricSubstitute) {
    auto form = MakeForm();
    EXPECT_EQ(form->font().family(), "MS Sans Serif");
    EXPECT_EQ(form->font().pixelSize(), 11);
    // The metric twin of the layout's font when it is installed.
    const QString resolved = QFontInfo(form->font()).family();
    EXPECT_TRUE(resolved == "Liberation Sans" || resolved == "DejaVu Sans")
        << resolved.toStdString();
    // Inherited, bold counters included.
    for (const char* name : {"Label1", "Label10", "BitBtn2", "CheckBox1", "ListBox2"}) {
        SCOPED_TRACE(name);
        QWidget* w = Find<QWidget>(*form, name);
        EXPECT_EQ(w->font().family(), "MS Sans Serif");
        EXPECT_EQ(w->font().pixelSize(), 11);
    }
}

// A size hint no wider than the control means its caption is not clipped. Controls without a
// caption are skipped.
TEST_F(WindowTest, CaptionsFitTheirControls) {
    auto form = MakeForm();
    for (const ControlRow& row : Controls) {
        QWidget* w = Find<QWidget>(*form, row.Name);
        if (Caption(w).isEmpty()) continue;
        SCOPED_TRACE(row.Name);
        EXPECT_LE(w->sizeHint().width(), w->width());
    }
    // Captions and the counters beside them do not overlap.
    const std::pair<const char*, const char*> neighbours[] = {
        {"Label3", "Label5"},   {"Label4", "Label6"},   {"Label9", "Label10"},
        {"Label15", "Label16"}, {"Label11", "Label12"}, {"Label13", "Label14"},
        {"Label19", "Label18"}, {"Label1", "Label7"},   {"Label2", "Label8"},
    };
    for (auto [left, right] : neighbours) {
        SCOPED_TRACE(left);
        // QRect::right() is the last pixel column, so a strict less-than leaves the two labels no
        // shared column. For example, Label5 at x 128 needs Label3 to end by column 127.
        EXPECT_LT(Find<QLabel>(*form, left)->geometry().right(),
                  Find<QLabel>(*form, right)->geometry().left());
    }
}

// At rest, the abort button BitBtn3 is hidden and disabled and BitBtn2 is ready. The settings'
// default unchecks CheckBox2. The three radio buttons form one group: clicking a checked one keeps
// it checked, and Space on a focused one checks it.
TEST_F(WindowTest, InitialStates) {
    auto form = MakeForm();
    EXPECT_TRUE(form->CheckBox1->isChecked());
    EXPECT_FALSE(form->CheckBox2->isChecked());  // the settings' default wins
    EXPECT_TRUE(form->RadioButton1->isChecked());
    EXPECT_FALSE(form->RadioButton2->isChecked());
    EXPECT_FALSE(form->RadioButton3->isChecked());
    EXPECT_FALSE(form->BitBtn3->isVisible());
    EXPECT_FALSE(form->BitBtn3->isEnabled());
    EXPECT_TRUE(form->BitBtn2->isVisible());
    EXPECT_TRUE(form->BitBtn2->isEnabled());
    for (QPushButton* b : {form->BitBtn1, form->BitBtn2, form->BitBtn3}) {
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_FALSE(b->icon().isNull());
    }
    EXPECT_EQ(form->FolderTree1->indentation(), 19);
    EXPECT_TRUE(form->FolderTree1->Active());
    EXPECT_TRUE(form->FolderTree2->Active());
    EXPECT_EQ(form->FolderTree2->GetSelectedPath(), "");
    // One group: checking another radio button clears the first.
    QTest::mouseClick(form->RadioButton3, Qt::LeftButton);
    EXPECT_TRUE(form->RadioButton3->isChecked());
    EXPECT_FALSE(form->RadioButton1->isChecked());
    QTest::mouseClick(form->RadioButton3, Qt::LeftButton);
    EXPECT_TRUE(form->RadioButton3->isChecked());
    form->RadioButton2->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->RadioButton2, Qt::Key_Space);
    EXPECT_TRUE(form->RadioButton2->isChecked());
    EXPECT_FALSE(form->RadioButton3->isChecked());
    // Ten colours in the layout's order.
    const QColor expected[] = {{0, 0, 0},       {128, 0, 0},    {255, 0, 0}, {128, 0, 128},
                               {255, 255, 0},   {0, 128, 0},    {0, 0, 255}, {255, 0, 255},
                               {128, 128, 128}, {192, 192, 192}};
    // The form's line colours must be exactly these ten, in this order.
    ASSERT_EQ(form->Zeilenfarben().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const TZeilenfarbe& c = *form->Zeilenfarben()[i];
        EXPECT_EQ(QColor(c.Red(), c.Green(), c.Blue()), expected[i]) << i;
    }
}

// Keyboard focus only moves within an active window, so the test activates the form and waits
// before pressing Tab.
TEST_F(WindowTest, TabVisitsTheControlsInLayoutOrder) {
    auto form = MakeForm();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->FolderTree1->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), form->FolderTree1);
    // BitBtn3 is hidden while idle, so the tab skips it.
    const char* order[] = {"FolderTree2",  "ListBox1",  "ListBox2",     "BitBtn2",
                           "BitBtn1",      "CheckBox1", "RadioButton1", "RadioButton2",
                           "RadioButton3", "CheckBox2", "FolderTree1"};
    for (const char* name : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget()->objectName().toStdString(), name);
    }
}

// A click on BitBtn1 hides the window at once.
TEST_F(WindowTest, BitBtn1ClosesTheWindow) {
    auto form = MakeForm();
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
}

// The path labels start at "-" and then show the full path of the pick, sized to their text. A
// node with no file-system path, such as MyComputerNode, gives an empty path and an empty label.
TEST_F(WindowTest, PathLabelsFollowTheSelection) {
    Data.dir("Quelle/innen");
    Data.dir("Ziel");
    auto form = MakeForm();
    EXPECT_EQ(form->Label7->text(), "-");
    EXPECT_EQ(form->Label8->text(), "-");

    Select(*form->FolderTree1, Data.path("Quelle/innen"));
    EXPECT_EQ(PathOf(*form->Label7), Data.path("Quelle/innen"));
    EXPECT_EQ(form->Label8->text(), "-");
    EXPECT_NEAR(form->Label7->width(),
                QFontMetrics(form->Label7->font()).horizontalAdvance(form->Label7->text()), 1);
    Select(*form->FolderTree2, Data.path("Ziel"));
    EXPECT_EQ(PathOf(*form->Label8), Data.path("Ziel"));

    // A node without a file-system path, or none at all, empties the label.
    ClickNode(*form->FolderTree1, form->FolderTree1->MyComputerNode());
    EXPECT_EQ(form->FolderTree1->currentItem(), form->FolderTree1->MyComputerNode());
    EXPECT_EQ(form->FolderTree1->GetSelectedPath(), "");
    EXPECT_EQ(form->Label7->text(), "");
}

// A path too long to fit is cut in the middle by exactly one U+2026. The text before it must begin
// the path and the text after it must end the path. The label stays within its tree's right edge,
// and the full path goes into the tooltip and the accessible description.
TEST_F(WindowTest, LongPathsAreShortenedInTheMiddleAndNeverOverlap) {
    // Two long paths side by side: each label ends at its tree's right edge,
    // before the comparison caption; the start and the end of the path stay,
    // the whole of it is in the tooltip and the accessible description.
    const std::string deep =
        "Ein recht langer Ordnername/noch einer, der lang ist/"
        "und ein dritter Ordner/Ende des Pfades";
    Data.dir("Quelle/" + deep);
    Data.dir("Ziel/" + deep);
    auto form = MakeForm();
    Select(*form->FolderTree1, Data.path("Quelle/" + deep));
    Select(*form->FolderTree2, Data.path("Ziel/" + deep));
    const struct {
        const char* Name;
        QLabel* Label;
        TFolderTree* Tree;
        std::string Path;
    } rows[] = {
        {"source", form->Label7, form->FolderTree1, Data.path("Quelle/" + deep)},
        {"comparison", form->Label8, form->FolderTree2, Data.path("Ziel/" + deep)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Name);
        const QString path = QString::fromStdString(r.Path);
        const QString shown = r.Label->text();
        ASSERT_NE(shown, path);
        ASSERT_EQ(shown.count(QChar(0x2026)), 1) << shown.toStdString();
        const qsizetype cut = shown.indexOf(QChar(0x2026));
        EXPECT_TRUE(path.startsWith(shown.left(cut))) << shown.toStdString();
        EXPECT_TRUE(path.endsWith(shown.mid(cut + 1))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(QStringLiteral("Pfades"))) << shown.toStdString();
        EXPECT_LE(r.Label->geometry().right(), r.Tree->geometry().right());
        EXPECT_LE(QFontMetrics(r.Label->font()).horizontalAdvance(shown), r.Label->width());
        EXPECT_EQ(r.Label->toolTip(), path);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(r.Label);
        EXPECT_EQ(iface->text(QAccessible::Description), path);
    }
    // The source label must end before Label2, the comparison caption at x 400.
    EXPECT_LT(form->Label7->geometry().right(), form->Label2->x());
    // A shorter path again: shown whole when it fits.
    Select(*form->FolderTree1, Data.path("Quelle"));
    EXPECT_EQ(PathOf(*form->Label7), Data.path("Quelle"));
    const QString quelle = QString::fromStdString(Data.path("Quelle"));
    // The full text is only expected when the path fits between the label's left edge and the
    // tree's right edge, since that depends on the font.
    if (QFontMetrics(form->Label7->font()).horizontalAdvance(quelle) <
        form->FolderTree1->geometry().right() - form->Label7->x()) {
        EXPECT_EQ(form->Label7->text(), quelle);
    }
}

// An invalid UTF-8 byte must show as U+FFFD and control characters as "?". Markup and "&" must
// appear as literal text.
TEST_F(WindowTest, PathLabelsShowOddNamesSafely) {
    const struct {
        const char* Name;
        std::string Folder;
        QString Shown;
    } rows[] = {
        {"invalid UTF-8", "bad\xff", QStringLiteral("bad") + QChar(0xFFFD)},
        {"control character", "tab\tline\nend", QStringLiteral("tab?line?end")},
        {"markup and access key", "<b>&Fett</b>", QStringLiteral("<b>&Fett</b>")},
        {"umlauts", "Größe", QStringLiteral("Größe")},
    };
    for (const auto& row : rows) Data.dir(row.Folder);
    auto form = MakeForm();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        Select(*form->FolderTree1, Data.path(row.Folder));
        const QString root = QString::fromStdString(Data.path());
        EXPECT_EQ(QString::fromStdString(PathOf(*form->Label7)), root + "/" + row.Shown);
    }
}

// One red "File Not Found" line is painted, selected and focused, into an image first filled with
// black. No pixel may take the highlight colour, and some pixel must stay clearly red.
TEST_F(WindowTest, ResultLinesKeepTheirColourWhenSelected) {
    auto form = MakeForm();
    const TZeilenfarbe& red = *form->Zeilenfarben()[2];
    form->ListBox2->AddLine("File Not Found:/x/y", &red);
    form->ListBox2->Flush();

    QImage image(300, 13, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter canvas(&image);
        form->ListBox2DrawItem(canvas, 0, image.rect(),
                               QStyle::State_Selected | QStyle::State_HasFocus);
    }
    const QColor background = form->ListBox2->palette().color(QPalette::Base);
    const QColor highlight = form->ListBox2->palette().color(QPalette::Highlight);
    bool anyRed = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ASSERT_NE(c, highlight);
            if (x < 20) {
                // The leftmost 20 columns must be painted over with the list's base colour, with
                // none of the black fill left.
                ASSERT_EQ(c, background) << x << "," << y;
            }
            // A pixel counts as red when red is above 150 and green and blue are both below 100,
            // which allows for antialiasing.
            anyRed = anyRed || (c.red() > 150 && c.green() < 100 && c.blue() < 100);
        }
    }
    EXPECT_TRUE(anyRed);
}
