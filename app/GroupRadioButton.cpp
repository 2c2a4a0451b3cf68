#include "GroupRadioButton.h"

TGroupRadioButton::TGroupRadioButton(const QString& text, QWidget* parent)
    : QRadioButton(text, parent) {
    // Qt's own exclusivity would drop the unchecked buttons from the tab chain.
    setAutoExclusive(false);
    connect(this, &QAbstractButton::toggled, this, &TGroupRadioButton::ClearSiblings);
}

void TGroupRadioButton::nextCheckState() { setChecked(true); }

void TGroupRadioButton::ClearSiblings(bool checked) {
    if (!checked || !parent()) return;
    for (auto* sibling :
         parent()->findChildren<TGroupRadioButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (sibling != this) sibling->setChecked(false);
}
