#include "Application.h"

#include "UiText.h"

#include <cxxabi.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <QAbstractEventDispatcher>
#include <QDialog>
#include <QEventLoop>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <QWindow>

namespace {
// A repaint more often than this is invisible; 60 frames a second.
constexpr qint64 FrameNanoseconds = 16'000'000;
// Fewer than 10 frames a second look like a hang.
constexpr qint64 MaxFrameNanoseconds = 100'000'000;

QString TypeName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : mangled);
}
}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    FrameClock.start();
    LoadQtTranslations();
    // Qt's main thread runs glib's default context when it runs glib's loop
    // at all; with any other loop every call processes events.
    if (QAbstractEventDispatcher* loop = eventDispatcher();
        loop && loop->inherits("QEventDispatcherGlib"))
        GlibLoop = g_main_context_default();
}

bool TApplication::LoadQtTranslations() {
    // Qt's own texts (the file dialog, message box buttons, scroll bar
    // menus) in the user's language, as the window's texts are German. A
    // system without the translations keeps Qt's English.
    auto* translator = new QTranslator(this);
    if (!translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    installTranslator(translator);
    return true;
}

TApplication* TApplication::Instance() {
    return qobject_cast<TApplication*>(QCoreApplication::instance());
}

void TApplication::SetTitle(const QString& title) {
    FTitle = title;
    // Not the display name: Qt would append it to every window caption.
    setApplicationName(title);
    emit TitleChanged(title);
}

bool TApplication::MessagesWaiting() {
    // The sources are asked whether they have work, without the poll of file
    // descriptors that a pass of the loop makes: that poll is a system call
    // per entry of a run and finds nothing almost every time. Input, events
    // posted from other threads and due timers all make a source ready
    // (input is read by Qt's own thread, which wakes the loop). What only a
    // descriptor would tell waits for the next frame.
    if (!GlibLoop || !g_main_context_acquire(GlibLoop)) return true;
    gint priority = 0;
    const bool ready = g_main_context_prepare(GlibLoop, &priority);
    g_main_context_release(GlibLoop);
    return ready;
}

bool TApplication::ProcessMessages() {
    const bool frame = FrameClock.nsecsElapsed() >= FrameInterval;
    if (frame) {
        FrameClock.restart();
        emit Frame();
    } else if (!MessagesWaiting()) {
        return false;
    }
    processEvents(QEventLoop::AllEvents);
    if (frame) {
        // The repaint is done now. Where it takes long (a slow or busy
        // machine, a large window) it gets at most an eighth of the time,
        // so that what it shows keeps the rest; a box or menu the user
        // opened here holds the next frame back by a tenth of a second at
        // most.
        FrameInterval =
            std::clamp(8 * FrameClock.nsecsElapsed(), FrameNanoseconds, MaxFrameNanoseconds);
    }
    return true;
}

QString TApplication::WithFullStop(const QString& message) {
    return QString::fromStdString(::WithFullStop(message.toStdString()));
}

void TApplication::ShowException(const std::exception& e) {
    ShowException(QString::fromUtf8(e.what()));
}

void TApplication::ShowException(const QString& message) {
    const QString text = WithFullStop(message);
    if (FNobodyAnswers) {
        WriteToStandardError(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, FTitle, text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.exec();
    // Closed because the session ended: the message is not lost.
    if (FNobodyAnswers) WriteToStandardError(text);
}

void TApplication::SetNobodyAnswers(bool nobody) {
    FNobodyAnswers = nobody;
    if (!nobody) return;
    for (QWidget* window : topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
            dialog->reject();
}

void TApplication::WriteToStandardError(const QString& message) {
    const QByteArray line = Text(Texts::ApplicationTitle).toUtf8() + ": " + message.toUtf8() + "\n";
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(Text(Texts::UnknownError));
    }
    return false;
}

namespace {
// The window a box is to stay above: the active one, else the first main
// window on screen.
QWidget* WindowToStayAbove() {
    QWidget* active = QApplication::activeWindow();
    if (active && !qobject_cast<QMessageBox*>(active)) return active;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() == Qt::Window && !qobject_cast<QMessageBox*>(w))
            return w;
    return nullptr;
}
}  // namespace

void ShowOwnerlessMessage(const QString& text, const QString& caption) {
    TApplication* app = TApplication::Instance();
    if (app && app->NobodyAnswers()) {
        TApplication::WriteToStandardError(text);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Critical, caption, text, QMessageBox::Ok, nullptr);
    box->setObjectName(QStringLiteral("OwnerlessMessage"));
    // A caption with the close box only: no minimise or maximise box.
    box->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Kept above the main window by the window manager while it is up (a
    // click into the main window would otherwise bury it, and without a
    // task bar it could not be found again). Only the stacking: the box has
    // no owner widget and the main window stays usable.
    if (QWidget* above = WindowToStayAbove(); above && above->windowHandle()) {
        box->winId();
        box->windowHandle()->setTransientParent(above->windowHandle());
    }
    QEventLoop loop;
    QObject::connect(box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    QObject::connect(box, &QObject::destroyed, &loop, &QEventLoop::quit);
    box->show();
    loop.exec();
    if (app && app->NobodyAnswers()) TApplication::WriteToStandardError(text);
}

QString ApplicationErrorText(const std::exception& e) {
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString address = QStringLiteral("%1").arg(quintptr(&e), 8, 16, QChar(u'0')).toUpper();
    return QStringLiteral("Exception %1 in Modul %2 bei %3.\n%4")
        .arg(TypeName(e), module, address, TApplication::WithFullStop(QString::fromUtf8(e.what())));
}

int ShowApplicationError(const std::exception& e) {
    if (TApplication* app = TApplication::Instance(); app && app->NobodyAnswers()) {
        TApplication::WriteToStandardError(ApplicationErrorText(e));
        return 1;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Anwendungsfehler"),
                    ApplicationErrorText(e), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ApplicationError"));
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    return 1;
}
