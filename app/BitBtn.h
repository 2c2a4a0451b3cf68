#pragma once

#include <QPushButton>

// A button of the window ("button with glyph"): Space and Enter both press
// it while it has the keyboard focus, as on every desktop. (Qt's own push
// button takes Enter only as a dialog's default button.)
class TBitBtn : public QPushButton {
    Q_OBJECT
public:
    TBitBtn(const QString& caption, QWidget* parent);

    // The time stamp (QInputEvent::timestamp, the window system's clock) of
    // the last mouse release or key on this button; 0 before the first.
    ulong LastInputAt() const { return FLastInputAt; }
    // Mouse presses stamped from `since` to `since + milliseconds` are
    // ignored: the second click of a double click that was meant for the
    // button that stood here before. A `since` of 0 ignores nothing.
    void IgnoreMouseWithin(ulong since, int milliseconds);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ulong FLastInputAt = 0;
    ulong IgnoreSince = 0;
    ulong IgnoreFor = 0;
};
