#pragma once

#include <QString>
#include <QWidget>

// Tells assistive technology how a run ended without moving the keyboard
// focus: a notification (AT-SPI role "notification") that appears with its
// text, which Orca speaks as it appears. Qt 6.4 has no announcement of its
// own, and a label's changed text is spoken only while it has the focus.
// It takes a pixel of the window and draws nothing.
class TRunAnnouncement : public QWidget {
    Q_OBJECT
public:
    explicit TRunAnnouncement(QWidget* parent);

    // Shows text as a new notification (also the same text again).
    void Announce(const QString& text);
    // Takes the notification away, as a new run begins.
    void Withdraw();
    const QString& Text() const { return FText; }

private:
    QString FText;
};
