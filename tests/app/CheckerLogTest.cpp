// The terminal checker and the window write the same log for the same run.
#include "FormFixture.h"
#include "FolderTree.h"

#include <QProcess>
#include <QRadioButton>
#include <QTest>

#include <algorithm>

namespace {
// A fixed modification time for both trees, so that only the files given another time or other
// content differ.
constexpr time_t Stamp = 1095319150;
}

class CheckerLogTest : public FormFixture {
protected:
    // Builds three kinds of differing pairs beside equal ones: a target 60 seconds newer, a target
    // with longer content, and a file under unter/ with no target at all.
    void SetUp() override {
        Data.file("Quelle/gleich.txt", "abc", Stamp);
        Data.file("Ziel/gleich.txt", "abc", Stamp);
        Data.file("Quelle/später.txt", "abc", Stamp);
        Data.file("Ziel/später.txt", "abc", Stamp + 60);
        Data.file("Quelle/länger.txt", "abc", Stamp);
        Data.file("Ziel/länger.txt", "abcdef", Stamp);
        Data.file("Quelle/unter/fehlt.txt", "abc", Stamp);
        Data.file("Quelle/unter/da.txt", "abc", Stamp);
        Data.file("Ziel/unter/da.txt", "abc", Stamp);
        Data.file("Quelle/.cache/übersprungen", "abc", Stamp);
    }

    // Runs the window with a log of mode and returns the log's bytes.
    std::string WindowLog(QRadioButton* TForm1::*mode) {
        auto form = MakeForm();
        Select(*form->FolderTree1, Data.path("Quelle"));
        Select(*form->FolderTree2, Data.path("Ziel"));
        // The member pointer picks which log-mode radio button is clicked, so one helper serves
        // both tests.
        QTest::mouseClick((*form).*mode, Qt::LeftButton);
        // The dialog driver answers the log file dialog with fenster.log; exactly one dialog must
        // have appeared.
        TDialogDriver dialogs(AcceptWith(Data.path("fenster.log")));
        Start(*form);
        EXPECT_EQ(dialogs.Seen, 1);
        return Data.read("fenster.log");
    }

    // Runs vellum-check with args and returns the log's bytes.
    std::string CheckerLog(const QStringList& modeArgs) {
        QProcess check;
        QStringList args = modeArgs;
        // The checker gets the same log choice and folders as the window, so the two logs can be
        // compared byte for byte.
        args << QStringLiteral("--quiet") << QStringLiteral("--log")
             << QString::fromStdString(Data.path("terminal.log"))
             << QString::fromStdString(Data.path("Quelle"))
             << QString::fromStdString(Data.path("Ziel"));
        check.start(QString::fromStdString(BesideTestProgram(VELLUM_CHECK)), args);
        EXPECT_TRUE(check.waitForFinished(30000));
        // Exit code 1 is expected because the trees differ; standard error is shown if it is not.
        EXPECT_EQ(check.exitCode(), 1) << check.readAllStandardError().toStdString();
        return Data.read("terminal.log");
    }
};

TEST_F(CheckerLogTest, AllFilesLogTheSameBytes) {
    const std::string window = WindowLog(&TForm1::RadioButton3);
    // At two lines per file, as the other signal test reads its logs, ten lines are five logged
    // files.
    EXPECT_EQ(std::count(window.begin(), window.end(), '\n'), 10);
    EXPECT_EQ(CheckerLog({QStringLiteral("--log-all")}), window);
}

TEST_F(CheckerLogTest, ProblemFilesLogTheSameBytes) {
    const std::string window = WindowLog(&TForm1::RadioButton2);
    // Six lines are the three differing files: later, longer and missing.
    EXPECT_EQ(std::count(window.begin(), window.end(), '\n'), 6);
    EXPECT_EQ(CheckerLog({QStringLiteral("--log-errors")}), window);
}
