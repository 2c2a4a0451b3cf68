// Program start and end through RunVellum.
#include "FormFixture.h"
#include "ProgramStart.h"

#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <stdexcept>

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
