// Runs that write a log: the dialog, the file's lines, and failures to
// create or write it.
#include "FormFixture.h"
#include "FolderTree.h"
#include "HeldLock.h"
#include "ListBox.h"
#include "UserRows.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <sstream>

namespace {
// Every file gets this same modification time, so each source file and its target copy agree in
// time and in size, three bytes each.
constexpr time_t Stamp = 1095319150;
}  // namespace

// Each test starts from two identical trees with three files in each of Quelle, Quelle/unter, Ziel
// and Ziel/unter, so a run lists six files and finds no difference.
class LogTest : public FormFixture {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            Data.file("Quelle/" + name, "abc", Stamp);
            Data.file("Quelle/unter/" + name, "abc", Stamp);
            Data.file("Ziel/" + name, "abc", Stamp);
            Data.file("Ziel/unter/" + name, "abc", Stamp);
        }
    }
    // Picks Quelle in the first tree and Ziel in the second, then clicks the radio button named by
    // the member pointer, so the log mode is set before the test starts a run.
    std::unique_ptr<TForm1> FormWithLog(QRadioButton* TForm1::*mode) {
        auto form = MakeForm();
        Select(*form->FolderTree1, Data.path("Quelle"));
        Select(*form->FolderTree2, Data.path("Ziel"));
        QTest::mouseClick((*form).*mode, Qt::LeftButton);
        return form;
    }
};

// One file dialog and no message box. The log holds the listing line and then the result line for
// each of the six rows, each line ended by CRLF, so there are twelve lines in the lists' order.
TEST_F(LogTest, AllFilesGiveTwoLinesEach) {
    auto form = FormWithLog(&TForm1::RadioButton3);
    TDialogDriver dialogs(AcceptWith(Data.path("vergleich.log")));
    Start(*form);
    EXPECT_EQ(dialogs.Seen, 1);
    EXPECT_TRUE(Boxes.Boxes.isEmpty());
    ASSERT_EQ(form->ListBox1->Count(), 6);
    std::vector<std::string> expected;
    for (int i = 0; i < 6; ++i) {
        expected.push_back(form->ListBox1->Items().Text(i));
        expected.push_back(form->ListBox2->Items().Text(i));
    }
    EXPECT_EQ(CrLfLines(Data.read("vergleich.log")), expected);
}

// On identical trees this mode still lists all six rows in the window but writes none of them. The
// log it replaces must end up empty rather than keep its old line.
TEST_F(LogTest, ErrorsOnlyOnIdenticalTreesGivesAnEmptyFile) {
    Data.file("vorher.log", "alter Inhalt\r\n");
    auto form = FormWithLog(&TForm1::RadioButton2);
    // OnBox sees every message box; the one offering Yes gets Yes as its default button.
    Boxes.OnBox = [](QMessageBox* box) {  // replace the existing file
        if (QAbstractButton* yes = box->button(QMessageBox::Yes))
            box->setDefaultButton(qobject_cast<QPushButton*>(yes));
    };
    TDialogDriver dialogs(AcceptWith(Data.path("vorher.log")));
    Start(*form);
    EXPECT_EQ(form->ListBox1->Count(), 6);
    ASSERT_TRUE(Data.exists("vorher.log"));
    EXPECT_EQ(Data.read("vorher.log"), "");
}

// Cancelling the log dialog ends the run before any walk: nothing is listed, Label5 stays at 0 and
// BitBtn2 is shown again as when idle.
TEST_F(LogTest, CancelledDialogMeansNoWalk) {
    auto form = FormWithLog(&TForm1::RadioButton3);
    TDialogDriver dialogs(Cancel);
    Start(*form);
    EXPECT_EQ(dialogs.Seen, 1);
    EXPECT_TRUE(Boxes.Boxes.isEmpty());
    EXPECT_EQ(form->ListBox1->Count(), 0);
    EXPECT_EQ(form->Label5->text(), "0");
    EXPECT_TRUE(form->BitBtn2->isVisible());
}

// One handler serves both runs. The first call records what the dialog proposes, picks the text
// filter, types a name without an extension and accepts. The second call records the proposal and
// rejects, so the second run does no walk.
TEST_F(LogTest, DialogProposesTheLastChoice) {
    auto form = FormWithLog(&TForm1::RadioButton3);
    QStringList filters;
    QString firstFilter, firstFile, suffix, secondFilter, secondFile;
    bool confirms = false, qtOwn = false;
    int step = 0;
    TDialogDriver dialogs([&](QFileDialog& d) {
        if (step++ == 0) {
            filters = d.nameFilters();
            firstFilter = d.selectedNameFilter();
            firstFile = d.selectedFiles().value(0);
            suffix = d.defaultSuffix();
            confirms = !d.testOption(QFileDialog::DontConfirmOverwrite);
            qtOwn = d.testOption(QFileDialog::DontUseNativeDialog);
            d.selectNameFilter("Textdateien (*.txt)");
            TypeFileName(d, Data.path("erster"));
            static_cast<QDialog&>(d).accept();
        } else {
            secondFilter = d.selectedNameFilter();
            secondFile = d.selectedFiles().value(0);
            d.reject();
        }
    });
    Start(*form);
    Start(*form);
    EXPECT_EQ(filters,
              QStringList({"Logdateien (*.log)", "Textdateien (*.txt)", "alle Dateien (*)"}));
    EXPECT_EQ(firstFilter, "Logdateien (*.log)");
    EXPECT_EQ(QFileInfo(firstFile).completeBaseName(), "Dateivergleich");
    EXPECT_EQ(suffix, "log");
    EXPECT_TRUE(confirms);
    EXPECT_TRUE(qtOwn);
    // The default extension was added to the name typed without one.
    EXPECT_TRUE(Data.exists("erster.log"));
    // The second proposal repeats the first run's choice, including the .log added to the typed
    // name.
    EXPECT_EQ(secondFilter, "Textdateien (*.txt)");
    EXPECT_EQ(secondFile.toStdString(), Data.path("erster.log"));
}

// Aborting once two rows are listed must leave a log with exactly those two rows, four lines, the
// last two matching the second row of both lists.
TEST_F(LogTest, AbortedRunLeavesAClosedCompleteLog) {
    auto form = FormWithLog(&TForm1::RadioButton3);
    TDialogDriver dialogs(AcceptWith(Data.path("abbruch.log")));
    int listed = -1;
    TEventHook abort([&] {
        // Returns false until the run is busy and has listed at least two rows, then clicks
        // BitBtn3 once and returns true.
        if (!form->Running() || form->ListBox1->Count() < 2) return false;
        listed = form->ListBox1->Count();
        QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
        return true;
    });
    Start(*form);
    ASSERT_EQ(listed, 2);
    ASSERT_EQ(Boxes.Boxes.size(), 1);
    EXPECT_EQ(Boxes.Boxes[0].Text, "Abbruch durch Benutzer! Vergleich nicht beendet.");
    const std::vector<std::string> lines = CrLfLines(Data.read("abbruch.log"));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[2], form->ListBox1->Items().Text(1));
    EXPECT_EQ(lines[3], form->ListBox2->Items().Text(1));
}

// Four log targets that cannot be written. Each run must show exactly one critical box with the
// expected text and then leave the form idle.
TEST_F(LogTest, LogFailureShowsTheErrorAndReturnsToIdle) {
    const struct {
        const char* Name;
        const char* Target;
        const char* Text;
        bool NeedsUser;
    } rows[] = {
        {"missing folder", "fehlt/x.log", "Ungültiger Dateiname.", false},
        {"folder without write access", "nurlesen/x.log", "Dateizugriff verweigert.", true},
        {"full disk", "voll.log", "Zu wenig Speicherplatz.", false},
        // The code of a file another program holds open.
        {"log another run is writing", "gesperrt.log", "E/A-Fehler 32.", false},
    };
    // nurlesen allows no writing, and voll.log points to /dev/full, where every write fails for
    // lack of space. gesperrt.log already holds another run's lines and stays locked by held for
    // the whole loop.
    Data.dir("nurlesen");
    Data.chmod("nurlesen", 0555);
    Data.symlink("/dev/full", "voll.log");
    const std::string otherRun = "lines of another run\r\n";
    Data.file("gesperrt.log", otherRun);
    const THeldLock held(Data.path("gesperrt.log"));
    ASSERT_TRUE(held.Held());
    TUserRows userRows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // Rows that depend on rights a root user has anyway are skipped, and Report names them at
        // the end.
        if (row.NeedsUser && userRows.LeaveOut(row.Name)) continue;  // root may write anywhere
        Boxes.Boxes.clear();
        QString captionWhileUp;
        // Yes is made the default on the overwrite question for existing targets. For any other
        // box, the title is captured while the box is up and must still be the busy title.
        Boxes.OnBox = [&](QMessageBox* box) {
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                box->setDefaultButton(qobject_cast<QPushButton*>(yes));
                return;
            }
            captionWhileUp = TApplication::Instance()->Title();
        };
        auto form = FormWithLog(&TForm1::RadioButton3);
        TDialogDriver dialogs(AcceptWith(Data.path(row.Target)));
        Start(*form);
        // The overwrite question for an existing target is not counted.
        QList<BoxWatcher::Box> errors;
        for (const auto& b : Boxes.Boxes)
            if (b.Icon == QMessageBox::Critical) errors.append(b);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0].Caption, "Vellum-läuft");
        EXPECT_EQ(errors[0].Text, row.Text);
        EXPECT_EQ(captionWhileUp, "Vellum-läuft");
        EXPECT_EQ(TApplication::Instance()->Title(), "Vellum");
        EXPECT_TRUE(form->BitBtn2->isVisible());
        EXPECT_FALSE(form->BitBtn3->isVisible());
        EXPECT_TRUE(form->BitBtn1->isEnabled());
        EXPECT_TRUE(form->RadioButton1->isEnabled());
        // Equal list lengths mean no listing line was left without its result line.
        EXPECT_EQ(form->ListBox1->Count(), form->ListBox2->Count());
        EXPECT_FALSE(form->Running());
    }
    // The failed run must leave the locked file's contents as they were.
    EXPECT_EQ(Data.read("gesperrt.log"), otherRun) << "the other run's log was cut";
    userRows.Report();
}
