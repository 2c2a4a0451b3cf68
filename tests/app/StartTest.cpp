// Program start and end through RunVellum.
#include "FolderTree.h"
#include "FormFixture.h"
#include "ProgramStart.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <stdexcept>
#include <utility>
#include <vector>

using StartTest = FormFixture;

// The window factory throws, and RunVellum catches the exception and returns 1. It shows one
// "Anwendungsfehler" box naming the exception type, the module file name and an address, then the
// message with a full stop added.
TEST_F(StartTest, FailureWhileBuildingTheWindowEndsWithTheApplicationError) {
    const int code = RunVellum(*TApplication::Instance(), []() -> std::unique_ptr<TForm1> {
        throw std::runtime_error("Could not register SHChangeNotify");
    });
    EXPECT_EQ(code, 1);
    ASSERT_EQ(Boxes.Boxes.size(), 1);
    EXPECT_EQ(Boxes.Boxes[0].Caption, "Anwendungsfehler");
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The address may be any run of uppercase hex digits. The message line must end in exactly one
    // added full stop.
    const QRegularExpression text("^Exception std::runtime_error in Modul " +
                                  QRegularExpression::escape(module) +
                                  " bei [0-9A-F]+\\.\\nCould not register SHChangeNotify\\.$");
    EXPECT_TRUE(text.match(Boxes.Boxes[0].Text).hasMatch()) << Boxes.Boxes[0].Text.toStdString();
}

// RunVellum turns the empty title into "Vellum" and runs until BitBtn1 closes the window, then
// returns 0. The settings file must exist afterwards.
TEST_F(StartTest, ProgramRunsUntilTheWindowIsClosed) {
    TApplication& app = *TApplication::Instance();
    app.SetTitle("");
    TForm1* shown = nullptr;
    // The hook returns false until the window is visible. It then clicks BitBtn1 once and returns
    // true, which Done() reports afterwards.
    TEventHook closer([&] {
        if (!shown || !shown->isVisible()) return false;
        QTest::mouseClick(shown->BitBtn1, Qt::LeftButton);
        return true;
    });
    const int code = RunVellum(app, [&] {
        auto form = std::make_unique<TForm1>(Environment());
        shown = form.get();
        return form;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(closer.Done());
    EXPECT_EQ(app.Title(), "Vellum");
    EXPECT_TRUE(Home.exists("Vellum.ini"));
    EXPECT_TRUE(Boxes.Boxes.isEmpty());
}

// Starts the real program as a child process with each kind of missing display. It must end
// normally with code 1 and write a single German line to standard error.
TEST(ProgramWithoutDisplay, SaysInGermanThatItNeedsOneAndEndsWithOne) {
    // A display number that no server answers on.
    int unused = 917;
    while (::access(("/tmp/.X11-unix/X" + std::to_string(unused)).c_str(), F_OK) == 0) ++unused;
    const struct {
        const char* Name;
        std::vector<std::pair<QString, QString>> Set;
        const char* Says;
    } rows[] = {
        {"no display set", {}, "es ist aber keine eingestellt"},
        {"an X display that is not there",
         {{"DISPLAY", QStringLiteral(":%1").arg(unused)}},
         "die eingestellte ist aber nicht erreichbar"},
        {"a Wayland display that is not there",
         {{"WAYLAND_DISPLAY", "vellum-test-none"}, {"QT_QPA_PLATFORM", "wayland"}},
         "die eingestellte ist aber nicht erreichbar"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TempTree cwd;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removes the inherited display variables first, so that only the row's own settings reach
        // the child.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        for (const auto& [name, value] : row.Set) env.insert(name, value);
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(cwd.path()));
        process.start(QString::fromStdString(BesideTestProgram(VELLUM_PROGRAM)), {});
        // Waits up to 60 seconds; a child that hangs fails the assertion instead of blocking the
        // test.
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        const QString error = QString::fromUtf8(process.readAllStandardError());
        EXPECT_TRUE(error.startsWith("Vellum: Vellum braucht eine grafische Anzeige"))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(row.Says))) << error.toStdString();
        // Only the program's own line, none of Qt's English ones.
        EXPECT_EQ(error.count(u'\n'), 1) << error.toStdString();
        EXPECT_FALSE(error.contains("qt.")) << error.toStdString();
        EXPECT_FALSE(error.contains("platform plugin")) << error.toStdString();
    }
}

namespace {
// Vellum itself, started with args in env (no display of its own unless
// the row gives one); returns its exit code, standard output and error.
struct TStarted {
    // A code of -1 stands for a child that did not end or ended abnormally.
    int Code = -1;
    QString Out, Error;
};
// Runs the child in a fresh temporary folder with no display variables except those in set. It
// collects both output streams as UTF-8.
TStarted StartVellum(const QStringList& args,
                     const std::vector<std::pair<QString, QString>>& set = {}) {
    TempTree cwd;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    for (const auto& [name, value] : set) env.insert(name, value);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(cwd.path()));
    process.start(QString::fromStdString(BesideTestProgram(VELLUM_PROGRAM)), args);
    TStarted started;
    // After the timeout the child is killed and waited for, so it does not outlive the QProcess.
    // The result keeps Code -1 and the test records a failure.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "Vellum did not end";
        return started;
    }
    // An abnormal exit maps to -1, so it can never equal an expected exit code.
    started.Code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    started.Out = QString::fromUtf8(process.readAllStandardOutput());
    started.Error = QString::fromUtf8(process.readAllStandardError());
    return started;
}
}  // namespace

// Help and version must print to standard output and end with 0, though no display is set. A
// --help that comes after a folder is still honoured.
TEST(ProgramCommandLine, HelpAndVersionPrintGermanTextAndEndWithoutADisplay) {
    const struct {
        const char* Name;
        QStringList Args;
        const char* Begins;
    } rows[] = {
        {"--help", {"--help"}, "Aufruf: Vellum [OPTION …] [QUELLE [ZIEL]]\n"},
        {"-h", {"-h"}, "Aufruf: Vellum [OPTION …] [QUELLE [ZIEL]]\n"},
        {"after a folder", {"/tmp", "--help"}, "Aufruf: Vellum"},
        {"--version", {"--version"}, "Vellum " VELLUM_VERSION "\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const TStarted run = StartVellum(row.Args);
        EXPECT_EQ(run.Code, 0);
        EXPECT_TRUE(run.Out.startsWith(QString::fromUtf8(row.Begins))) << run.Out.toStdString();
        EXPECT_TRUE(run.Error.isEmpty()) << run.Error.toStdString();
    }
    // The help text must name the program's options, Qt's -style and -platform, and the folder
    // arguments.
    const TStarted help = StartVellum({"--help"});
    for (const char* said : {"-h, --help", "--version", "-style", "-platform", "Ordner"})
        EXPECT_TRUE(help.Out.contains(QString::fromUtf8(said))) << said;
}

// Usage errors end with code 2 and a German line on standard error. After "--", both "--help" and
// "-platform" count as folders, and two folders are allowed. That row therefore gets as far as the
// display check and ends with 1.
TEST(ProgramCommandLine, QtsOwnOptionsAreTakenAndAnyOtherIsRefused) {
    // -platform names a display of Qt's own, which needs none of the
    // environment's; Qt takes -style and -platform, and what is left is
    // the program's.
    const struct {
        const char* Name;
        QStringList Args;
        int Code;
        const char* Says;
    } rows[] = {
        {"an unknown option after Qt's",
         {"-platform", "offscreen", "-style", "Fusion", "--bunt"},
         2,
         "Vellum: unbekannte Option „--bunt“ (Vellum --help zeigt, was geht).\n"},
        {"three folders",
         {"-platform", "offscreen", "/a", "/b", "/c"},
         2,
         "Vellum: mehr als zwei Ordner angegeben, zu viel ist „/c“ (Vellum --help zeigt, was "
         "geht).\n"},
        {"a help option behind --",
         {"--", "--help", "-platform"},
         1,
         "Vellum: Vellum braucht eine grafische Anzeige"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const TStarted run = StartVellum(row.Args);
        EXPECT_EQ(run.Code, row.Code);
        EXPECT_TRUE(run.Error.contains(QString::fromUtf8(row.Says))) << run.Error.toStdString();
        // Qt's own options are no complaint of the program's.
        EXPECT_FALSE(run.Error.contains("Fusion")) << run.Error.toStdString();
        EXPECT_FALSE(run.Error.contains("offscreen")) << run.Error.toStdString();
        EXPECT_TRUE(run.Out.isEmpty());
    }
}

// Folders given on the command line are picked in the two trees. Relative paths resolve against
// the current folder and are normalised. A missing folder or a file leaves its tree without a pick
// and shows one "Hinweis" box.
TEST_F(StartTest, FoldersOnTheCommandLineArePickedInTheTrees) {
    Data.dir("Quelle/innen");
    Data.dir("Ziel");
    Data.file("eine Datei.txt");
    const std::string missing = Data.path("fehlt");
    const struct {
        const char* Name;
        std::vector<std::string> Folders;
        std::string Source, Target;     // picked afterwards; "" for none
        std::vector<std::string> Says;  // the boxes, in order
    } rows[] = {
        {"both",
         {Data.path("Quelle"), Data.path("Ziel")},
         Data.path("Quelle"),
         Data.path("Ziel"),
         {}},
        {"the source only, as a file manager gives one folder",
         {Data.path("Quelle/innen")},
         Data.path("Quelle/innen"),
         "",
         {}},
        {"relative, with dots and slashes",
         {"Quelle/./innen/../innen//", "./Ziel/"},
         Data.path("Quelle/innen"),
         Data.path("Ziel"),
         {}},
        {"a missing comparison folder",
         {Data.path("Quelle"), missing},
         Data.path("Quelle"),
         "",
         {"Der Ordner „" + missing + "“ ist nicht zu finden."}},
        {"a file for a folder",
         {Data.path("eine Datei.txt"), Data.path("Ziel")},
         "",
         Data.path("Ziel"),
         {"„" + Data.path("eine Datei.txt") + "“ ist kein Ordner."}},
    };
    TApplication& app = *TApplication::Instance();
    const QString cwd = QDir::currentPath();
    // The relative row resolves against Data's root, so the current folder is moved there and put
    // back once all rows have run.
    QDir::setCurrent(QString::fromStdString(Data.path()));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        Boxes.Boxes.clear();
        TForm1* shown = nullptr;
        // Starting at "?" means a hook that never ran shows up as a mismatch rather than as an
        // empty pick.
        std::string source = "?", target = "?";
        int turns = 0;
        TEventHook closer([&] {
            if (!shown || !shown->isVisible()) return false;
            source = shown->FolderTree1->GetSelectedPath();
            target = shown->FolderTree2->GetSelectedPath();
            // The folders are picked once the loop runs; a wrong pick ends
            // the wait too, a while later.
            const bool picked = source == row.Source && target == row.Target &&
                                std::size_t(Boxes.Boxes.size()) == row.Says.size();
            // Waits for up to 2000 calls for the expected picks and box count. After that it
            // closes anyway, so a wrong pick fails the test instead of hanging it.
            if (!picked && ++turns < 2000) return false;
            QTest::mouseClick(shown->BitBtn1, Qt::LeftButton);
            return true;
        });
        const int code = RunVellum(
            app,
            [&] {
                auto form = std::make_unique<TForm1>(Environment());
                shown = form.get();
                return form;
            },
            row.Folders);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(source, row.Source);
        EXPECT_EQ(target, row.Target);
        ASSERT_EQ(Boxes.Boxes.size(), row.Says.size());
        for (std::size_t i = 0; i < row.Says.size(); ++i) {
            EXPECT_EQ(Boxes.Boxes[i].Text.toStdString(), row.Says[i]);
            EXPECT_EQ(Boxes.Boxes[i].Caption, "Hinweis");
        }
    }
    QDir::setCurrent(cwd);
}

// Skipped where Qt's Wayland plugin is installed. Otherwise a listening Unix socket acts as a
// compositor that answers, and the message must name the qt6-wayland package.
TEST(ProgramWithoutDisplay, AWaylandDisplayWithoutQtsPluginNamesThePackage) {
    // A compositor answers (a socket that takes connections stands in for
    // it), but Qt has no plugin to speak to it: the message names the
    // package that brings the plugin.
    QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms"};
    for (const QString& f : qEnvironmentVariable("QT_PLUGIN_PATH").split(u':', Qt::SkipEmptyParts))
        folders << f + "/platforms";
    for (const QString& folder : folders)
        if (!QDir(folder).entryList({"libqwayland*.so"}, QDir::Files).isEmpty())
            GTEST_SKIP() << "Qt's Wayland plugin is installed here, in " << folder.toStdString();
    TempTree runtime;
    // The runtime folder gets mode 0700, the access Wayland runtime folders normally have.
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
    const std::string socketPath = runtime.path("wayland-vellum");
    const int compositor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(compositor, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, hence the strict less-than and copying size() +
    // 1 bytes.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(compositor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(compositor, 8), 0);
    // An empty platform leaves QT_QPA_PLATFORM unset so Qt chooses. Both cases must give the same
    // message.
    for (const char* platform : {"", "wayland"}) {
        SCOPED_TRACE(*platform ? platform : "Qt's own choice");
        std::vector<std::pair<QString, QString>> set = {
            {"WAYLAND_DISPLAY", "wayland-vellum"},
            {"XDG_RUNTIME_DIR", QString::fromStdString(runtime.path())}};
        if (*platform) set.emplace_back("QT_QPA_PLATFORM", platform);
        const TStarted run = StartVellum({}, set);
        EXPECT_EQ(run.Code, 1);
        EXPECT_EQ(run.Error.toStdString(),
                  "Vellum: Vellum braucht eine grafische Anzeige (X11 oder Wayland), für die "
                  "eingestellte Wayland-Anzeige fehlt aber Qts Wayland-Modul: bitte das Paket "
                  "qt6-wayland installieren (WAYLAND_DISPLAY=wayland-vellum).\n");
    }
    ::close(compositor);
}
