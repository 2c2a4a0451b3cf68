#pragma once

#include <QList>
#include <QObject>
#include <QRadioButton>
#include <QString>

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

// The group the TGroupRadioButtons of one parent form, as assistive
// technology meets it: a grouping with a name ("Logfile"), whose children
// are the buttons, and which each button names as its parent, so that a
// screen reader says the group's name as the focus enters it. The parent's
// own interface shows the group in the place of its first button (see
// FormAccessible). Owned by the parent; at most one per parent.
class TRadioGroup : public QObject {
    Q_OBJECT
public:
    TRadioGroup(QWidget& parent, const QString& name);

    const QString& Name() const { return FName; }
    // The buttons of the group, in the order they were made.
    QList<TGroupRadioButton*> Members() const;
    // The group of parent's buttons; null when none was named.
    static TRadioGroup* Of(const QObject* parent);

private:
    QString FName;
};
