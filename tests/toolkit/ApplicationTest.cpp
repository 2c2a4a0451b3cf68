/*
 * Tests of the application toolkit: how WithFullStop ends a message, the form of
 * ApplicationErrorText, an ownerless message box that leaves other windows usable, and
 * ProcessMessages serving waiting work between frames. Most tests walk a table of rows, and
 * SCOPED_TRACE names the row behind any failure. The message-box test relies on BoxWatcher calling
 * OnBox while a box is shown and recording its caption, text and icon in Boxes.
 */
#include "Application.h"

#include "BoxWatcher.h"

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include <QElapsedTimer>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Per the rows, a full stop is added after a letter (umlauts included), a digit, a question mark
// or a slash, so "Wirklich?" becomes "Wirklich?.". Nothing is added after a full stop, an
// exclamation mark, a blank or a closing parenthesis, and an empty message stays empty.
TEST(FullStop, AddedOnlyAfterCharactersBeyondTheFullStop) {
    const struct {
        const char* Name;
        QString Message;
        QString Expected;
    } rows[] = {
        {"letter", QStringLiteral("Dateizugriff verweigert"),
         QStringLiteral("Dateizugriff verweigert.")},
        {"umlaut", QStringLiteral("geöffnet: ä"), QStringLiteral("geöffnet: ä.")},
        {"digit", QStringLiteral("E/A-Fehler 32"), QStringLiteral("E/A-Fehler 32.")},
        {"full stop", QStringLiteral("Fertig."), QStringLiteral("Fertig.")},
        {"exclamation mark", QStringLiteral("gleich!"), QStringLiteral("gleich!")},
        {"blank", QStringLiteral("offen "), QStringLiteral("offen ")},
        {"closing parenthesis", QStringLiteral("(x)"), QStringLiteral("(x)")},
        {"question mark", QStringLiteral("Wirklich?"), QStringLiteral("Wirklich?.")},
        {"slash", QStringLiteral("/tmp/"), QStringLiteral("/tmp/.")},
        {"empty", QString(), QString()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(TApplication::WithFullStop(row.Message), row.Expected);
    }
}

TEST(ApplicationError, TextNamesKindModuleAddressAndMessage) {
    const struct {
        const char* Name;
        const char* What;
        const char* Shown;
    } rows[] = {
        {"without full stop", "Could not register SHChangeNotify",
         "Could not register SHChangeNotify."},
        {"with full stop", "Schon zu Ende.", "Schon zu Ende."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::runtime_error e(row.What);
        const QString text = ApplicationErrorText(e);
        // The text must name the kind std::runtime_error, the module toolkit_tests, an address of
        // 8 to 16 upper-case hex digits, a line break, and then the message ended as WithFullStop
        // ends it. Escaping keeps a full stop in the message from matching any character.
        const QRegularExpression form(
            QStringLiteral("^Exception std::runtime_error in Modul toolkit_tests bei "
                           "[0-9A-F]{8,16}\\.\\n") +
            QRegularExpression::escape(QString::fromUtf8(row.Shown)) + u'$');
        EXPECT_TRUE(form.match(text).hasMatch()) << text.toStdString();
    }
}

// The other window stands for the rest of the application; a click on its button that is served
// while the box is up shows that the box blocks no other window.
TEST(OwnerlessMessage, OtherWindowsStayUsableAndTheCallReturnsWhenClosed) {
    QWidget other;
    other.setObjectName(QStringLiteral("Other"));
    auto* button = new QPushButton(QStringLiteral("Abbrechen"), &other);
    button->setObjectName(QStringLiteral("OtherButton"));
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));

    bool returned = false;
    bool clickedWhileUp = false;
    BoxWatcher watcher;
    // OnBox runs while the box is shown, so returned must still be false here.
    watcher.OnBox = [&](QMessageBox* box) {
        EXPECT_FALSE(returned);
        EXPECT_EQ(box->parentWidget(), nullptr);
        // Through the window system, where a modal box would block the click.
        QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {},
                          button->mapTo(&other, button->rect().center()));
        // The click counts only if it was handled before OnBox goes on, that is, while the box was
        // still up.
        clickedWhileUp = clicks == 1;
    };

    ShowOwnerlessMessage(QStringLiteral("Quell- und Zielverzeichnis sind gleich!"));
    // Set only once the call has come back, so any OnBox run before that point saw it false.
    returned = true;

    ASSERT_EQ(watcher.Boxes.size(), 1);
    EXPECT_TRUE(clickedWhileUp)
        << "the click on the other window was not served while the box was up";
    EXPECT_EQ(watcher.Boxes[0].Caption, QStringLiteral("Hinweis"));
    EXPECT_EQ(watcher.Boxes[0].Text, QStringLiteral("Quell- und Zielverzeichnis sind gleich!"));
    // The caption reads as a notice, yet the box carries the critical icon.
    EXPECT_EQ(watcher.Boxes[0].Icon, QMessageBox::Critical);
}

// Counts the events it is sent.
class TReceiver : public QObject {
public:
    int Served = 0;
    // Only QEvent::User is counted; every other event goes on to QObject::event, so normal QObject
    // handling still works.
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        ++Served;
        return true;
    }
};

// Calls ProcessMessages until one call has begun a frame, so that the next
// call comes between frames, where only what waits is served.
void UntilAFrame(TApplication& app) {
    bool framed = false;
    // The lambda holds framed by reference, so it is disconnected before the function returns, and
    // a later Frame cannot write to the dead variable.
    const auto connection = QObject::connect(&app, &TApplication::Frame, [&] { framed = true; });
    QElapsedTimer waited;
    waited.start();
    while (!framed && waited.elapsed() < 2000) app.ProcessMessages();
    QObject::disconnect(connection);
    ASSERT_TRUE(framed);
}

TEST(ProcessMessages, ServesBetweenFramesWhatWaits) {
    TApplication& app = *TApplication::Instance();
    TReceiver receiver;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &receiver, [&] { ++receiver.Served; });
    const struct {
        const char* Name;
        std::function<void()> Send;
    } rows[] = {
        // as input does: Qt reads it on a thread of its own and wakes the loop
        {"event posted by another thread",
         [&] {
             // join makes sure the event is posted before ProcessMessages runs.
             std::thread([&] {
                 QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
             }).join();
         }},
        {"event posted by this thread",
         [&] { QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User)); }},
        {"timer due",
         [&] {
             // The 1 ms single-shot timer is already due after 3 ms, so the following
             // ProcessMessages call finds it waiting.
             timer.start(1);
             std::this_thread::sleep_for(std::chrono::milliseconds(3));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row must be served exactly once by the one ProcessMessages call that follows, so
        // the count starts again from zero for every row.
        receiver.Served = 0;
        UntilAFrame(app);
        row.Send();
        app.ProcessMessages();
        EXPECT_EQ(receiver.Served, 1);
    }
}

}  // namespace
