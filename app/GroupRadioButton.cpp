#include "GroupRadioButton.h"

#include <QKeyEvent>

TGroupRadioButton::TGroupRadioButton(const QString& text, QWidget* parent)
    : QRadioButton(text, parent) {
    // Qt's own exclusivity would drop the unchecked buttons from the tab chain.
    setAutoExclusive(false);
    connect(this, &QAbstractButton::toggled, this, &TGroupRadioButton::ClearSiblings);
}

void TGroupRadioButton::nextCheckState() { setChecked(true); }

void TGroupRadioButton::keyPressEvent(QKeyEvent* event) {
    int step = 0;
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            step = -1;
            break;
        case Qt::Key_Right:
        case Qt::Key_Down:
            step = 1;
            break;
        default:
            QRadioButton::keyPressEvent(event);
            return;
    }
    event->accept();
    if (!parent()) return;
    const QList<TGroupRadioButton*> group =
        parent()->findChildren<TGroupRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
    const qsizetype self = group.indexOf(this);
    for (qsizetype n = 1; n < group.size(); ++n) {
        TGroupRadioButton* next = group[(self + step * n + n * group.size()) % group.size()];
        if (!next->isEnabled() || !next->isVisible()) continue;
        next->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        next->click();
        return;
    }
}

void TGroupRadioButton::ClearSiblings(bool checked) {
    if (!checked || !parent()) return;
    for (auto* sibling :
         parent()->findChildren<TGroupRadioButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (sibling != this) sibling->setChecked(false);
}
