// Program start and end through RunVellum.
#include "FormFixture.h"
#include "ProgramStart.h"

#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

#include <stdexcept>
#include <utility>
#include <vector>

using StartTest = FormFixture;

TEST_F(StartTest, FailureWhileBuildingTheWindowEndsWithTheApplicationError) {
    const int code = RunVellum(*TApplication::Instance(), []() -> std::unique_ptr<TForm1> {
        throw std::runtime_error("Could not register SHChangeNotify");
    });
    EXPECT_EQ(code, 1);
    ASSERT_EQ(Boxes.Boxes.size(), 1);
    EXPECT_EQ(Boxes.Boxes[0].Caption, "Anwendungsfehler");
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QRegularExpression text("^Exception std::runtime_error in Modul " +
                                  QRegularExpression::escape(module) +
                                  " bei [0-9A-F]+\\.\\nCould not register SHChangeNotify\\.$");
    EXPECT_TRUE(text.match(Boxes.Boxes[0].Text).hasMatch()) << Boxes.Boxes[0].Text.toStdString();
}

TEST_F(StartTest, ProgramRunsUntilTheWindowIsClosed) {
    TApplication& app = *TApplication::Instance();
    app.SetTitle("");
    TForm1* shown = nullptr;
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
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        for (const auto& [name, value] : row.Set) env.insert(name, value);
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(cwd.path()));
        process.start(QString::fromStdString(BesideTestProgram(VELLUM_PROGRAM)), {});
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
