/*
 * A push button that presses on an unmodified Enter as well as on Space, swallows mouse presses
 * that fall inside a window set by IgnoreMouseWithin, and records the window system's time stamp
 * of each mouse release and key press or release for LastInputAt.
 */
#include "BitBtn.h"

#include <QKeyEvent>
#include <QMouseEvent>

TBitBtn::TBitBtn(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    // Not a default button: Enter elsewhere in the window presses nothing.
    setAutoDefault(false);
}

void TBitBtn::IgnoreMouseWithin(ulong since, int milliseconds) {
    IgnoreSince = since;
    // A zero or negative length ignores nothing, since no unsigned difference is below 0.
    IgnoreFor = milliseconds > 0 ? ulong(milliseconds) : 0;
}

bool TBitBtn::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            // Unsigned difference: a stamp before `since` is far outside.
            const ulong stamp = static_cast<QMouseEvent*>(event)->timestamp();
            // With since 1000 and 400 ms, a press stamped 1200 gives 200 and is swallowed; one
            // stamped 900 wraps to a huge number and goes through.
            if (IgnoreSince != 0 && stamp - IgnoreSince < IgnoreFor) {
                event->accept();
                return true;
            }
            break;
        }
        case QEvent::MouseButtonRelease:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            FLastInputAt = static_cast<QInputEvent*>(event)->timestamp();
            break;
        default:
            break;
    }
    return QPushButton::event(event);
}

void TBitBtn::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Keypad Enter carries KeypadModifier, which is masked out; Enter with any other modifier goes
    // to Qt's own handling.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Auto-repeat is accepted without a click, so holding Enter presses the button once.
        if (!event->isAutoRepeat()) click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}
