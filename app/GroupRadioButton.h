#pragma once

#include <QRadioButton>

// A radio button of the one group its siblings of this class form: checking
// it clears the others, and clicking the checked one keeps it checked. Unlike
// Qt's exclusive radio buttons, every button of the group takes the focus by
// tabbing, not only the checked one.
class TGroupRadioButton : public QRadioButton {
    Q_OBJECT
public:
    TGroupRadioButton(const QString& text, QWidget* parent);

protected:
    void nextCheckState() override;

private:
    void ClearSiblings(bool checked);
};
