// SIGTERM and SIGHUP (a logout, a kill) close the window as its close box
// does: a run stops at its next entry, its log is closed complete, the
// settings are written and the program ends with its usual code.
#include "FormFixture.h"
#include "FolderTree.h"
#include "ListBox.h"
#include "ProgramStart.h"

#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace {
constexpr time_t Stamp = 1095319150;

struct TSignalRow {
    const char* Name;
    int Signal;
};

const TSignalRow SignalRows[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

std::string RowName(const ::testing::TestParamInfo<TSignalRow>& info) { return info.param.Name; }

// Whether process pid has a handler for signo (its SigCgt mask says so).
bool Catches(pid_t pid, int signo) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (signo - 1)) & 1;
    }
    return false;
}
}  // namespace

class EndSignalTest : public FormFixture, public ::testing::WithParamInterface<TSignalRow> {
protected:
    static constexpr int Files = 3000;
    // A signal reaches the run through the event loop, which the window
    // serves every few milliseconds; a fast machine shows a few thousand
    // files in that time, so a run that must still be under way when the
    // signal arrives needs many more.
    static constexpr int ManyFiles = 30000;

    // Starts the program itself, copied into Home's bin/ (which must exist)
    // so that its settings file lies beside it there, in the data folder;
    // waits until it handles the row's signal, sends that signal and waits
    // for the program's end.
    void StartAndSignalProgram(QProcess& process) const {
        const std::string program = Home.path("bin/Vellum");
        std::filesystem::copy_file(BesideTestProgram(VELLUM_PROGRAM), program);
        process.setProgram(QString::fromStdString(program));
        process.setWorkingDirectory(QString::fromStdString(Data.path()));
        process.start();
        ASSERT_TRUE(process.waitForStarted());
        const pid_t pid = pid_t(process.processId());
        // Awaited: the program has set up its handling of the signal.
        const int signo = GetParam().Signal;
        ASSERT_TRUE(QTest::qWaitFor([&] { return Catches(pid, signo); }, 30000));
        ASSERT_EQ(::kill(pid, signo), 0);
        ASSERT_TRUE(process.waitForFinished(30000)) << "the program waits for an answer";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    }

    void MakeTrees(int files = Files) const {
        for (int i = 0; i < files; ++i) {
            const std::string rel = "d" + std::to_string(i / 100) + "/f" + std::to_string(i);
            Data.file("Quelle/" + rel, "abc", Stamp);
            Data.file("Ziel/" + rel, "abc", Stamp);
        }
    }

    // Runs the program as it starts; steps runs once the window is up.
    int RunProgram(TForm1*& shown, std::function<void()> steps) {
        QTimer::singleShot(0, [&shown, steps] {
            if (shown) steps();
        });
        return RunVellum(*TApplication::Instance(), [&] {
            auto form = std::make_unique<TForm1>(Environment());
            shown = form.get();
            return form;
        });
    }

    bool SettingsHold(const std::string& line) const {
        const std::vector<std::string> lines = SettingsLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_P(EndSignalTest, SignalDuringALoggedRunEndsItCompleteAndWritesTheSettings) {
    MakeTrees(ManyFiles);
    WriteSettings("[Pfade]\nQuellpfad=/alt\nZielpfad=/alt\n[Einstellungen]\nLogfile=0\n");
    TForm1* shown = nullptr;
    TDialogDriver dialogs(AcceptWith(Data.path("lauf.log")));
    TEventHook signal([&] {
        if (!shown || !shown->Running() || shown->ListBox1->Count() < 100) return false;
        ::kill(::getpid(), GetParam().Signal);
        return true;
    });
    const int code = RunProgram(shown, [&] {
        Select(*shown->FolderTree1, Data.path("Quelle"));
        Select(*shown->FolderTree2, Data.path("Ziel"));
        QTest::mouseClick(shown->RadioButton3, Qt::LeftButton);
        Start(*shown);
    });

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(signal.Done());
    EXPECT_EQ(dialogs.Seen, 1);
    EXPECT_TRUE(Boxes.Boxes.isEmpty()) << Boxes.Boxes.value(0).Text.toStdString();
    // The log holds whole line pairs of the files handled before the stop.
    const std::vector<std::string> lines = CrLfLines(Data.read("lauf.log"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.size() % 2, 0u);
    EXPECT_GE(lines.size(), 2u * 100u);
    EXPECT_LT(lines.size(), 2u * ManyFiles) << "the run went on to its end";
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
        EXPECT_EQ(lines[i].rfind(Data.path("Quelle") + "/", 0), 0u) << lines[i];
        EXPECT_EQ(lines[i + 1].rfind(Data.path("Ziel") + "/", 0), 0u) << lines[i + 1];
    }
    // The run's folders and log choice are in the settings file.
    EXPECT_TRUE(SettingsHold("Quellpfad=" + Data.path("Quelle")));
    EXPECT_TRUE(SettingsHold("Zielpfad=" + Data.path("Ziel")));
    EXPECT_TRUE(SettingsHold("Logfile=2"));
}

TEST_P(EndSignalTest, SignalWhileTheLogDialogWaitsEndsWithoutARun) {
    MakeTrees();
    TForm1* shown = nullptr;
    // Nobody answers the dialog: the signal comes while it is up.
    TDialogDriver dialogs([&](QFileDialog&) { ::kill(::getpid(), GetParam().Signal); });
    const int code = RunProgram(shown, [&] {
        Select(*shown->FolderTree1, Data.path("Quelle"));
        Select(*shown->FolderTree2, Data.path("Ziel"));
        QTest::mouseClick(shown->RadioButton2, Qt::LeftButton);
        Start(*shown);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(dialogs.Seen, 1);
    EXPECT_TRUE(Boxes.Boxes.isEmpty());
    EXPECT_TRUE(SettingsHold("Quellpfad=" + Data.path("Quelle")));
    EXPECT_TRUE(SettingsHold("Logfile=1"));
}

TEST_P(EndSignalTest, ProgramProcessEndsWithItsUsualCodeAndWritesItsSettings) {
    // The program itself, from a folder of its own so that its settings
    // file lies beside it there.
    Home.dir("bin");
    Home.file("bin/Vellum.ini", "[Einstellungen]\nSuchmethode=1\n");
    QProcess process;
    StartAndSignalProgram(process);
    if (HasFatalFailure()) return;
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // Written at the end: every key, the content check as it was read.
    const std::string settings = Home.read("bin/Vellum.ini");
    for (const char* key : {"Quellpfad=", "Zielpfad=", "Unterverzeichnisse=1", "Suchmethode=1",
                            "Logfile=0", "Blocksize=1024"})
        EXPECT_NE(settings.find(key), std::string::npos) << key << " in\n" << settings;
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignalTest, ::testing::ValuesIn(SignalRows), RowName);

namespace {
// Standard error of this process, caught in a file while it lives.
class TCaughtStandardError {
public:
    TCaughtStandardError() {
        std::fflush(stderr);
        Saved = ::dup(2);
        const int fd = ::open(File.path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~TCaughtStandardError() { Restore(); }
    std::string Text() {
        Restore();
        return File.read("stderr");
    }

private:
    void Restore() {
        if (Saved < 0) return;
        std::fflush(stderr);
        ::dup2(Saved, 2);
        ::close(Saved);
        Saved = -1;
    }
    TempTree File;
    int Saved = -1;
};
}  // namespace

TEST_P(EndSignalTest, ASettingsFileThatCannotBeWrittenIsReportedOnStandardErrorWithoutABox) {
    TForm1* shown = nullptr;
    const std::string text = "Vellum: In " + SettingsPath() + " kann nicht geschrieben werden.";
    TCaughtStandardError caught;
    const int code = RunProgram(shown, [&] {
        // A folder takes the file's place while the window is up.
        Home.remove("Vellum.ini");
        Home.dir("Vellum.ini");
        ::kill(::getpid(), GetParam().Signal);
    });
    const std::string error = caught.Text();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(Boxes.Boxes.isEmpty()) << Boxes.Boxes.value(0).Text.toStdString();
    EXPECT_NE(error.find(text), std::string::npos) << error;
    // Later boxes are shown again (the test program goes on).
    EXPECT_FALSE(TApplication::Instance()->NobodyAnswers());
}

TEST_P(EndSignalTest, ASignalWhileTheStartUpBoxWaitsEndsTheProgram) {
    // The program itself, beside a settings file it cannot write: the box
    // about it waits at start-up, before the window is shown.
    Home.dir("bin/Vellum.ini");
    QProcess process;
    StartAndSignalProgram(process);
    if (HasFatalFailure()) return;
    EXPECT_EQ(process.exitCode(), 0);
    // At start-up and at the end: the same failure, on standard error.
    const std::string error = process.readAllStandardError().toStdString();
    const std::string text =
        "Vellum: In " + Home.path("bin/Vellum.ini") + " kann nicht geschrieben werden.";
    const std::size_t first = error.find(text);
    ASSERT_NE(first, std::string::npos) << error;
    EXPECT_NE(error.find(text, first + text.size()), std::string::npos) << error;
}

TEST_P(EndSignalTest, TwoWindowsEndedAtOnceLeaveOneWindowsSettingsWhole) {
    // Two programs beside one settings file, each started in a folder of
    // its own, which both keep as their paths (the file names none): ended
    // by the same signal at once, they both save at the same moment.
    const std::string program = Home.path("bin/Vellum");
    Home.dir("bin");
    std::filesystem::copy_file(BesideTestProgram(VELLUM_PROGRAM), program);
    Data.dir("a");
    Data.dir("b");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Home.file("bin/Vellum.ini", "[Einstellungen]\nSuchmethode=0\n");
        QProcess first, second;
        for (auto [process, folder] : {std::pair{&first, "a"}, std::pair{&second, "b"}}) {
            process->setProgram(QString::fromStdString(program));
            process->setWorkingDirectory(QString::fromStdString(Data.path(folder)));
            process->start();
            ASSERT_TRUE(process->waitForStarted());
        }
        const pid_t a = pid_t(first.processId()), b = pid_t(second.processId());
        QTRY_VERIFY_WITH_TIMEOUT(Catches(a, GetParam().Signal) && Catches(b, GetParam().Signal),
                                 30000);
        ASSERT_EQ(::kill(a, GetParam().Signal), 0);
        ASSERT_EQ(::kill(b, GetParam().Signal), 0);
        ASSERT_TRUE(first.waitForFinished(30000));
        ASSERT_TRUE(second.waitForFinished(30000));
        EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        const std::string settings = Home.read("bin/Vellum.ini");
        const bool fromA =
            settings.find("Quellpfad=" + Data.path("a") + "\n") != std::string::npos &&
            settings.find("Zielpfad=" + Data.path("a") + "\n") != std::string::npos;
        const bool fromB =
            settings.find("Quellpfad=" + Data.path("b") + "\n") != std::string::npos &&
            settings.find("Zielpfad=" + Data.path("b") + "\n") != std::string::npos;
        EXPECT_TRUE(fromA || fromB) << settings;
        for (const char* key :
             {"Unterverzeichnisse=1", "Suchmethode=0", "Logfile=0", "Blocksize=1024"})
            EXPECT_NE(settings.find(key), std::string::npos) << key << " in\n" << settings;
    }
}
