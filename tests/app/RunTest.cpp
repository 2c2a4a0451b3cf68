// Runs from the start button: refusals, the lines and counters, the busy
// state, abort, a second run, the list selection and closing mid-run.
#include "FormFixture.h"
#include "FolderTree.h"
#include "ListBox.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <sys/stat.h>
#include <algorithm>
#include <map>
#include <set>
#include <vector>
#include <tuple>

namespace {
// 2004-09-16 07:19:10 UTC.
constexpr time_t Stamp = 1095319150;

// Result text and colour of one row. The defaulted == lets whole maps be compared, and PrintTo,
// found by gtest through argument-dependent lookup, prints a row as text and colour name on
// failure.
struct Shown {
    std::string Result;
    QColor Colour;
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os) {
    *os << s.Result << " [" << s.Colour.name().toStdString() << "]";
}

// Listing line -> result line and colour, paired by row.
std::map<std::string, Shown> Pairs(TForm1& form) {
    // Rows are paired by index, and the loop stops at the shorter list, so a length mismatch,
    // already reported, cannot read past either list. A row without a colour object gets an
    // invalid QColor, which equals neither Red nor Green.
    std::map<std::string, Shown> pairs;
    EXPECT_EQ(form.ListBox1->Count(), form.ListBox2->Count());
    for (int i = 0; i < form.ListBox1->Count() && i < form.ListBox2->Count(); ++i) {
        const TZeilenfarbe* c = form.ListBox2->Items().Colour(i);
        pairs[form.ListBox1->Items().Text(i)] = {
            form.ListBox2->Items().Text(i), c ? QColor(c->Red(), c->Green(), c->Blue()) : QColor()};
    }
    return pairs;
}

// Reads the seven counter labels by object name, so a failure names the label that differs.
std::map<std::string, std::string> Counters(TForm1& form) {
    std::map<std::string, std::string> shown;
    for (const char* name :
         {"Label5", "Label6", "Label10", "Label12", "Label14", "Label16", "Label18"})
        shown[name] = Find<QLabel>(form, name)->text().toStdString();
    return shown;
}

// Idle as the tests expect it: idle title, BitBtn2 shown and enabled, BitBtn3 hidden and disabled,
// every option control enabled, and no run going.
void ExpectIdle(TForm1& form) {
    EXPECT_EQ(TApplication::Instance()->Title(), "Vellum");
    EXPECT_TRUE(form.BitBtn1->isEnabled());
    EXPECT_TRUE(form.BitBtn2->isVisible());
    EXPECT_TRUE(form.BitBtn2->isEnabled());
    EXPECT_FALSE(form.BitBtn3->isVisible());
    EXPECT_FALSE(form.BitBtn3->isEnabled());
    EXPECT_TRUE(form.CheckBox1->isEnabled());
    for (QRadioButton* r : {form.RadioButton1, form.RadioButton2, form.RadioButton3})
        EXPECT_TRUE(r->isEnabled());
    EXPECT_FALSE(form.Running());
}

// Expected RGB values of the window's red and green row colours.
const QColor Red(255, 0, 0);
const QColor Green(0, 128, 0);
}  // namespace

// Fixture whose runs compare Quelle as source with Ziel as target.
class RunTest : public FormFixture {
protected:
    std::string Source() const { return Data.path("Quelle"); }
    std::string Target() const { return Data.path("Ziel"); }

    // One file of every outcome, in the root and in a subfolder.
    void MakeMixedTrees() const {
        Data.file("Quelle/gleich.txt", "abc", Stamp);
        Data.file("Ziel/gleich.txt", "abc", Stamp);
        Data.file("Quelle/fehlt.txt", "abc", Stamp);
        Data.file("Quelle/datum.txt", "abc", Stamp);
        // Stamp + 3600 shows in the result line as 08:19:10 instead of 07:19:10.
        Data.file("Ziel/datum.txt", "abc", Stamp + 3600);
        Data.file("Quelle/groesse.txt", "abc", Stamp);
        Data.file("Ziel/groesse.txt", "abcd", Stamp);
        Data.file("Quelle/inhalt.txt", "abc", Stamp);
        Data.file("Ziel/inhalt.txt", "xyz", Stamp);
        // A pair that cannot be opened for reading: FIFOs. (A file whose
        // counterpart is a FIFO has no counterpart file at all.)
        Data.dir("Quelle/unter");
        // A failed ASSERT here ends only this helper, not the calling test, so the test goes on
        // without the FIFO pair.
        ASSERT_EQ(::mkfifo(Data.path("Quelle/unter/offen.txt").c_str(), 0644), 0);
        Data.setTime("Quelle/unter/offen.txt", Stamp);
        Data.dir("Ziel/unter");
        ASSERT_EQ(::mkfifo(Data.path("Ziel/unter/offen.txt").c_str(), 0644), 0);
        Data.setTime("Ziel/unter/offen.txt", Stamp);
        // Set after the FIFO is made, because adding an entry changes a folder's modification
        // time.
        Data.setTime("Quelle/unter", Stamp);
    }

    std::unique_ptr<TForm1> FormOnTrees() {
        auto form = MakeForm();
        Select(*form->FolderTree1, Source());
        Select(*form->FolderTree2, Target());
        return form;
    }
};

// Each case must be refused with one critical box before anything is listed. Settings still stores
// the picked roots, or stays empty when nothing was picked.
TEST_F(RunTest, EqualRootsAreRefused) {
    const struct {
        const char* Name;
        const char* Target;  // picked in the second tree, below Data; nullptr: no pick
    } rows[] = {{"both trees without selection", nullptr},
                {"the same folder twice", "Quelle"},
                // Not the same text, but the same folder: a run would agree with itself.
                {"a link and its target", "Verweis"}};
    Data.file("Quelle/a.txt");
    Data.symlink(Source(), "Verweis");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        Boxes.Boxes.clear();
        auto form = MakeForm();
        if (row.Target) {
            Select(*form->FolderTree1, Source());
            Select(*form->FolderTree2, Data.path(row.Target));
        }
        Start(*form);
        ASSERT_EQ(Boxes.Boxes.size(), 1);
        EXPECT_EQ(Boxes.Boxes[0].Caption, "Hinweis");
        EXPECT_EQ(Boxes.Boxes[0].Text, "Quell- und Zielverzeichnis sind gleich!");
        EXPECT_EQ(Boxes.Boxes[0].Icon, QMessageBox::Critical);
        EXPECT_EQ(form->ListBox1->Count(), 0);
        EXPECT_EQ(form->Settings.Quellpfad, row.Target ? Source() : "");
        EXPECT_EQ(form->Settings.Zielpfad, row.Target ? Data.path(row.Target) : "");
        ExpectIdle(*form);
    }
}

// On a case-sensitive file system Daten and daten are two folders, so the run is not refused and
// compares their one file.
TEST_F(RunTest, RootsThatDifferOnlyInCaseAreCompared) {
    Data.file("Daten/a.txt", "x", Stamp);
    Data.file("daten/a.txt", "x", Stamp);
    auto form = MakeForm();
    Select(*form->FolderTree1, Data.path("Daten"));
    Select(*form->FolderTree2, Data.path("daten"));
    Start(*form);
    EXPECT_TRUE(Boxes.Boxes.isEmpty());
    EXPECT_EQ(form->ListBox1->Count(), 1);
    EXPECT_EQ(form->Label5->text(), "1");
}

// Suchmethode=1 turns the content check on, as the content-check test below shows. Only the pair
// that agrees in every way is green.
TEST_F(RunTest, ListsAndCountersShowEveryOutcome) {
    MakeMixedTrees();
    WriteSettings("[Einstellungen]\nSuchmethode=1\n");
    auto form = FormOnTrees();
    Start(*form);
    EXPECT_TRUE(Boxes.Boxes.isEmpty());
    const std::string s = Source(), t = Target();
    // The size comes before this, so a listing line reads path, size, time.
    const std::string time = ", 16.09.2004 07:19:10";
    const std::map<std::string, Shown> expected = {
        {s + "/gleich.txt, 3" + time, {t + "/gleich.txt, 3" + time, Green}},
        {s + "/fehlt.txt, 3" + time, {"File Not Found:" + t + "/fehlt.txt", Red}},
        {s + "/datum.txt, 3" + time, {"ERROR: " + t + "/datum.txt, 3, 16.09.2004 08:19:10", Red}},
        {s + "/groesse.txt, 3" + time, {"ERROR: " + t + "/groesse.txt, 4" + time, Red}},
        {s + "/inhalt.txt, 3" + time, {"ERROR: " + t + "/inhalt.txt, 3" + time, Red}},
        {s + "/unter/offen.txt, 0" + time, {"OPEN: " + t + "/unter/offen.txt, 0" + time, Red}},
    };
    EXPECT_EQ(Pairs(*form), expected);
    const std::map<std::string, std::string> counters = {
        {"Label5", "6"},  {"Label6", "1"},  {"Label10", "1"}, {"Label12", "1"},
        {"Label14", "1"}, {"Label16", "1"}, {"Label18", "2"},
    };
    EXPECT_EQ(Counters(*form), counters);
    // The colour objects are the window's own red and green.
    for (int i = 0; i < form->ListBox2->Count(); ++i) {
        const TZeilenfarbe* c = form->ListBox2->Items().Colour(i);
        EXPECT_TRUE(c == form->Zeilenfarben()[2].get() || c == form->Zeilenfarben()[5].get());
    }
    ExpectIdle(*form);
}

TEST_F(RunTest, CountersShowTheirFinalValuesWhenTheRunIsOver) {
    // Folders that end after the last file, whatever the listing order: the
    // one file lies in the first of them, the others hold no file at all.
    Data.file("Quelle/tief/datei.txt", "abc", Stamp);
    Data.dir("Quelle/leer");
    Data.dir("Quelle/zwei/drei");
    Data.dir("Ziel");
    auto form = FormOnTrees();
    Start(*form);
    // Label6 counts the four folders tief, leer, zwei and drei, as the engine's FolderCount does.
    // Label10 counts the one file with no target copy.
    const std::map<std::string, std::string> counters = {
        {"Label5", "1"},  {"Label6", "4"},  {"Label10", "1"}, {"Label12", "0"},
        {"Label14", "0"}, {"Label16", "0"}, {"Label18", "0"},
    };
    EXPECT_EQ(Counters(*form), counters);
    EXPECT_EQ(form->Engine()->Counters().FolderCount, 4);
    ExpectIdle(*form);
}

// Each row stores a setting, then ticks or clears CheckBox2 before each run. The run must follow
// the box as it stands, not the setting read at start-up.
TEST_F(RunTest, ContentCheckFollowsTheBoxAsItStandsAtTheStartOfEachRun) {
    // Files that agree in time and size but not in their bytes, and one
    // whose contents cannot be read: only a content check finds them.
    Data.file("Quelle/inhalt.txt", "abc", Stamp);
    Data.file("Ziel/inhalt.txt", "xyz", Stamp);
    Data.dir("Quelle");
    ASSERT_EQ(::mkfifo(Data.path("Quelle/offen.txt").c_str(), 0644), 0);
    Data.setTime("Quelle/offen.txt", Stamp);
    Data.dir("Ziel");
    ASSERT_EQ(::mkfifo(Data.path("Ziel/offen.txt").c_str(), 0644), 0);
    Data.setTime("Ziel/offen.txt", Stamp);
    const std::string agrees = Target() + "/inhalt.txt, 3, 16.09.2004 07:19:10";
    const struct {
        const char* Name;
        const char* Setting;    // read at start-up
        std::vector<bool> Box;  // ticked or cleared by a click before each run
    } rows[] = {
        {"setting off, ticked before the first run", "0", {true}},
        {"setting on, cleared before the first run", "1", {false}},
        {"ticked, cleared and ticked again", "0", {true, false, true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        WriteSettings(std::string("[Einstellungen]\nSuchmethode=") + row.Setting + "\n");
        {
            // The form lives only in this block, so it is gone before the settings file is read
            // back below.
            auto form = FormOnTrees();
            for (const bool box : row.Box) {
                Tick(*form->CheckBox2, box);
                Start(*form);
                const std::map<std::string, Shown> pairs = Pairs(*form);
                // Two pairs: inhalt.txt and the FIFO offen.txt.
                ASSERT_EQ(pairs.size(), 2u);
                std::set<std::string> results;
                for (const auto& [listing, shown] : pairs) results.insert(shown.Result);
                // When ticked, the differing bytes turn the agreeing-looking line into ERROR and
                // both counters read 1. When cleared, the line shows as agreeing and both read 0.
                if (box) {
                    EXPECT_TRUE(results.count("ERROR: " + agrees)) << "box ticked";
                    EXPECT_EQ(form->Label18->text(), "1");
                    EXPECT_EQ(form->Label16->text(), "1");
                } else {
                    EXPECT_TRUE(results.count(agrees)) << "box cleared";
                    EXPECT_EQ(form->Label18->text(), "0");
                    EXPECT_EQ(form->Label16->text(), "0");
                }
            }
        }
        // The settings file keeps the box as it stood at the end.
        const std::vector<std::string> lines = SettingsLines();
        const std::string kept = row.Box.back() ? "Suchmethode=1" : "Suchmethode=0";
        EXPECT_NE(std::find(lines.begin(), lines.end(), kept), lines.end());
    }
}

// A second run on the same trees shows the same six rows, not twelve. A refused run also empties
// both lists and sets all seven counters to 0.
TEST_F(RunTest, SecondRunStartsFromEmptyListsAndZeroCounters) {
    MakeMixedTrees();
    auto form = FormOnTrees();
    Start(*form);
    ASSERT_EQ(form->ListBox1->Count(), 6);
    ASSERT_EQ(form->Label5->text(), "6");

    // Run again on the same trees: nothing is added to the first run's.
    Start(*form);
    EXPECT_EQ(form->ListBox1->Count(), 6);
    EXPECT_EQ(form->ListBox2->Count(), 6);
    EXPECT_EQ(form->Label5->text(), "6");
    EXPECT_EQ(form->Label10->text(), "1");

    // A run refused at once still clears what the last one showed.
    Select(*form->FolderTree2, Source());
    Start(*form);
    EXPECT_EQ(form->ListBox1->Count(), 0);
    EXPECT_EQ(form->ListBox2->Count(), 0);
    for (const auto& [label, text] : Counters(*form)) EXPECT_EQ(text, "0") << label;
}

// Twenty files over three levels. The hook aborts as soon as the newest listed line lies in a/b/c,
// so the deepest folder and every level above it must stop.
TEST_F(RunTest, AbortInADeepFolderStopsEveryLevel) {
    for (int i = 0; i < 5; ++i) {
        Data.file("Quelle/f" + std::to_string(i) + ".txt");
        Data.file("Quelle/a/b/c/tief" + std::to_string(i) + ".txt");
        Data.file("Quelle/a/b/g" + std::to_string(i) + ".txt");
        Data.file("Quelle/z/h" + std::to_string(i) + ".txt");
    }
    Data.dir("Ziel");
    auto form = FormOnTrees();
    int listedAtAbort = -1;
    TEventHook abort([&] {
        const int n = form->ListBox1->Count();
        // Returns false until the run is busy and its newest listing line is under /a/b/c/.
        if (!form->Running() || n == 0 ||
            form->ListBox1->Items().Text(n - 1).find("/a/b/c/") == std::string::npos)
            return false;
        listedAtAbort = n;
        QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
        return true;
    });
    // What the user sees while the abort box is up: still busy.
    bool busyDuringBox = false;
    // Records the busy state while the abort box is up: busy title, BitBtn3 shown, BitBtn2 hidden
    // and the option controls disabled, while CheckBox2, the trees and the lists stay usable.
    Boxes.OnBox = [&](QMessageBox*) {
        busyDuringBox = TApplication::Instance()->Title() == "Vellum-läuft" &&
                        form->BitBtn3->isVisible() && !form->BitBtn2->isVisible() &&
                        !form->BitBtn1->isEnabled() && !form->CheckBox1->isEnabled() &&
                        !form->RadioButton1->isEnabled() && form->CheckBox2->isEnabled() &&
                        form->FolderTree1->isEnabled() && form->ListBox1->isEnabled();
    };
    Start(*form);
    ASSERT_TRUE(abort.Done());
    ASSERT_EQ(Boxes.Boxes.size(), 1);
    EXPECT_EQ(Boxes.Boxes[0].Caption, "Hinweis");
    EXPECT_EQ(Boxes.Boxes[0].Text, "Abbruch durch Benutzer! Vergleich nicht beendet.");
    EXPECT_TRUE(busyDuringBox);
    // Nothing after the abort was listed, on any level.
    EXPECT_EQ(form->ListBox1->Count(), listedAtAbort);
    EXPECT_EQ(form->ListBox2->Count(), listedAtAbort);
    // Fewer than all twenty files, so the abort did cut the walk short.
    EXPECT_LT(listedAtAbort, 20);
    EXPECT_EQ(form->Label5->text(), QString::number(listedAtAbort));
    ExpectIdle(*form);
}

// Closing during a run keeps the window up and adds a note to its title. The run still lists all
// five files, and the window is hidden only after it ends.
TEST_F(RunTest, ClosingDuringARunWaitsForItsEnd) {
    for (int i = 0; i < 5; ++i) Data.file("Quelle/f" + std::to_string(i) + ".txt");
    Data.dir("Ziel");
    auto form = FormOnTrees();
    bool shownAfterClose = false;
    QString captionAfterClose, captionAfterSecondClose;
    TEventHook closer([&] {
        if (!form->Running()) return false;
        form->close();
        shownAfterClose = form->isVisible();
        captionAfterClose = form->windowTitle();
        form->close();
        captionAfterSecondClose = form->windowTitle();
        return true;
    });
    Start(*form);
    ASSERT_TRUE(closer.Done());
    EXPECT_TRUE(shownAfterClose);
    // Told at once that the close was heard, once.
    EXPECT_EQ(captionAfterClose.toStdString(),
              "Vellum - Quorbels File Compare (wird nach dem Vergleich beendet)");
    // A second close leaves the title as it was instead of adding the note twice.
    EXPECT_EQ(captionAfterSecondClose, captionAfterClose);
    EXPECT_EQ(form->ListBox1->Count(), 5);  // the run went on to its end
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(Boxes.Boxes.isEmpty());
}

// With only the source picked, the run passes through its busy state without a log dialog or a
// box. Settings.Logfile holds 2 after RadioButton3 was ticked.
TEST_F(RunTest, EmptyRootPassesThroughBusyWithoutWalk) {
    Data.file("Quelle/a.txt");
    auto form = MakeForm();
    Select(*form->FolderTree1, Source());
    Tick(*form->RadioButton3, true);
    TDialogDriver dialogs(Cancel);
    Start(*form);
    EXPECT_EQ(dialogs.Seen, 0);  // no log dialog without both roots
    EXPECT_TRUE(Boxes.Boxes.isEmpty());
    EXPECT_EQ(form->ListBox1->Count(), 0);
    EXPECT_EQ(form->Settings.Zielpfad, "");
    EXPECT_EQ(form->Settings.Logfile, 2);
    ExpectIdle(*form);
}

// After a run both lists select their last row. A click or an arrow key in either list moves the
// other list to the same row.
TEST_F(RunTest, ListsSelectTheSameFileTogether) {
    for (int i = 0; i < 4; ++i) Data.file("Quelle/f" + std::to_string(i) + ".txt");
    Data.dir("Ziel");
    auto form = FormOnTrees();
    Start(*form);
    ASSERT_EQ(form->ListBox1->Count(), 4);
    // After the run each list selects its newest line.
    EXPECT_EQ(form->ListBox1->ItemIndex(), 3);
    EXPECT_EQ(form->ListBox2->ItemIndex(), 3);

    // Clicks the centre of the row's rectangle in the viewport, as a mouse would, so the list's
    // own click handling runs.
    auto click = [](TListBox* list, int row) {
        const QRect r = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    };
    click(form->ListBox2, 1);
    EXPECT_EQ(form->ListBox2->ItemIndex(), 1);
    EXPECT_EQ(form->ListBox1->ItemIndex(), 1);
    click(form->ListBox1, 2);
    EXPECT_EQ(form->ListBox1->ItemIndex(), 2);
    EXPECT_EQ(form->ListBox2->ItemIndex(), 2);
    form->ListBox1->setFocus();
    QTest::keyClick(form->ListBox1, Qt::Key_Up);
    EXPECT_EQ(form->ListBox1->ItemIndex(), 1);
    EXPECT_EQ(form->ListBox2->ItemIndex(), 1);
}
