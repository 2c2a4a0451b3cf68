/*
 * Polls top-level widgets every 10 ms, records each visible QMessageBox once and then closes it,
 * so tests can go on past modal boxes.
 */
#include "BoxWatcher.h"

#include <QApplication>
#include <QPushButton>

BoxWatcher::BoxWatcher(QObject* parent) : QObject(parent) {
    connect(&Timer, &QTimer::timeout, this, &BoxWatcher::Poll);
    Timer.start(10);
}

void BoxWatcher::Poll() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // The property marks a box as handled, because each poll sees it again until it has
        // closed.
        if (!box || !box->isVisible() || box->property("vellumSeen").toBool()) continue;
        box->setProperty("vellumSeen", true);
        Boxes.append({box->windowTitle(), box->text(), box->icon()});
        if (OnBox) OnBox(box);
        // Clicks the default button, else the first button. A box with no buttons is ended with
        // done(0).
        if (QAbstractButton* b =
                box->defaultButton() ? box->defaultButton() : box->buttons().value(0))
            b->click();
        else
            box->done(0);
    }
}
