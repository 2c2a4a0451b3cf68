#pragma once

#include <QRadioButton>

// A radio button of the one group its siblings of this class form: checking
// it clears the others, and clicking the checked one keeps it checked. Unlike
// Qt's exclusive radio buttons, every button of the group takes the focus by
// tabbing, not only the checked one. The arrow keys move the choice with the
// focus to the previous (Left, Up) or next (Right, Down) enabled button of
// the group, round from the last to the first. To assistive technology each
// is a radio button (Qt would call a button without auto-exclusivity a check
// box), with its checked state and press and toggle actions.
class TGroupRadioButton : public QRadioButton {
    Q_OBJECT
public:
    TGroupRadioButton(const QString& text, QWidget* parent);

protected:
    void nextCheckState() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ClearSiblings(bool checked);
};
