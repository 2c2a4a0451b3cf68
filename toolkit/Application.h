#pragma once

#include "Texts.h"
#include "UiText.h"

#include <exception>

#include <QApplication>
#include <QElapsedTimer>
#include <QString>

// The application object: the program's title (what the desktop shows for
// the program and the caption of error boxes), message processing during a
// run, and the error box for an exception that leaves an event handler.
class TApplication : public QApplication {
    Q_OBJECT
public:
    // Also loads Qt's own translations for the user's locale.
    TApplication(int& argc, char** argv);

    // The running application object; null before it is made.
    static TApplication* Instance();

    QString Title() const { return FTitle; }
    void SetTitle(const QString& title);

    // Serves pending input, timers and notifications. At most once per
    // screen frame it first emits Frame(), so that views can bring their
    // coalesced repaints up to date; between frames nothing is repainted
    // that was not already due. Where a frame's repaint takes long, frames
    // come less often, down to ten a second. Between frames a call with
    // nothing waiting returns at once. Returns whether anything was served.
    bool ProcessMessages();

    // Shows the error box for e: caption Title(), error icon, the message
    // by the full-stop rule. Returns when the box is closed. When nobody
    // answers (below), the message goes to standard error instead.
    void ShowException(const std::exception& e);
    void ShowException(const QString& message);

    // Nobody is left to answer a box (the session ends: SIGTERM, SIGHUP).
    // With true, the boxes and dialogs that are up are closed, and every
    // message that a box shows or would show from now on goes to standard
    // error as "Vellum: <message>", so that nothing waits for a click.
    void SetNobodyAnswers(bool nobody);
    bool NobodyAnswers() const { return FNobodyAnswers; }
    // Writes "Vellum: <message>" and a line end to standard error.
    static void WriteToStandardError(const QString& message);

    // message with "." appended when its last character comes after the full
    // stop in character order (a letter or a digit does; "!" or a blank does not).
    static QString WithFullStop(const QString& message);

    bool notify(QObject* receiver, QEvent* event) override;

signals:
    void TitleChanged(const QString& title);
    // Screen-rate tick from ProcessMessages.
    void Frame();

private:
    // Installs Qt's translations (qtbase_<language>.qm) for the user's
    // locale; false when there are none for it.
    bool LoadQtTranslations();

    // Whether input, a posted event or a due timer waits to be served.
    bool MessagesWaiting();

    QString FTitle;
    bool FNobodyAnswers = false;
    struct _GMainContext* GlibLoop = nullptr;  // the loop's sources, when glib runs it
    QElapsedTimer FrameClock;                  // since the last frame began
    qint64 FrameInterval = 0;                  // nanoseconds from one frame to the next
};

// Shows a message box with no owner window: the main window stays usable
// while it is up; returns only when the box is closed. The box has no
// minimise or maximise box and is kept above the active (or else the
// first shown) main window while it is up. When nobody answers
// (TApplication::SetNobodyAnswers), the text goes to standard error instead.
void ShowOwnerlessMessage(const QString& text,
                          const QString& caption = Text(Texts::MessageCaption));

// The task-modal "Anwendungsfehler" box for a failure while the main window
// is built: "Exception <kind> in Modul <program> bei <address>.\n<message>"
// with the full-stop rule (on standard error when nobody answers). Returns
// the exit code of the program, 1.
int ShowApplicationError(const std::exception& e);
// The text of that box.
QString ApplicationErrorText(const std::exception& e);
