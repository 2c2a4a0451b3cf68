#pragma once

#include <functional>

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// Watches for message boxes while a test drives the window, notes caption
// and text of each and closes it with its default button, so that both the
// modal error box and the owner-less box give control back to the test.
class BoxWatcher : public QObject {
    Q_OBJECT
public:
    struct Box {
        QString Caption;
        QString Text;
        QMessageBox::Icon Icon;
    };

    explicit BoxWatcher(QObject* parent = nullptr);
    QList<Box> Boxes;
    // Called for each box before it is closed (for checks while it is up).
    std::function<void(QMessageBox*)> OnBox;

private:
    void Poll();
    QTimer Timer;
};
