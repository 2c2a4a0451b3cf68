/*
 * Radio buttons that stay exclusive among the direct children of one parent without Qt's
 * auto-exclusivity, so every button keeps its place in the tab chain, and a TRadioGroup object
 * that names those buttons as one group. Checking a button unchecks its siblings through
 * ClearSiblings; arrow keys move the focus to the next enabled, visible sibling and click it.
 * Accessibility factories, each installed once on first construction, give every button a
 * radio-button interface and the group a grouping interface whose children are the buttons; a
 * button reports the group as its parent when one exists.
 */
#include "GroupRadioButton.h"
#include "AccessibleNaming.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>

namespace {
// What a screen reader is told about one button of the group. Qt's own
// interface decides between radio button and check box by auto-exclusivity,
// which the group turns off to keep every button in the tab chain.
class TGroupRadioButtonAccessible : public QAccessibleWidget {
public:
    explicit TGroupRadioButtonAccessible(TGroupRadioButton* button)
        : QAccessibleWidget(button, QAccessible::RadioButton) {}

    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name) return QAccessibleWidget::text(t);
        return AccessibleNameOr(*widget(), WithoutAccessKeyMarks(Button()->text()));
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = Button()->isChecked();
        return s;
    }

    QStringList actionNames() const override {
        QStringList names;
        // A disabled button lists no press or toggle action, and doAction ignores any action on
        // it.
        if (widget()->isEnabled()) names << pressAction() << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (!widget()->isEnabled()) return;
        // Checks this button as a click does; toggling the checked one
        // keeps it checked, as a click on it does.
        if (action == pressAction() || action == toggleAction())
            Button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

    // The named group, when there is one, stands between the button and
    // the window.
    QAccessibleInterface* parent() const override {
        // The group is found as a direct child of the button's parent, through TRadioGroup::Of.
        if (TRadioGroup* group = TRadioGroup::Of(widget()->parent()))
            return QAccessible::queryAccessibleInterface(group);
        return QAccessibleWidget::parent();
    }

    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == pressAction()) return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    TGroupRadioButton* Button() const { return static_cast<TGroupRadioButton*>(widget()); }

    // "&Beenden" reads "Beenden", "&&" reads "&".
    static QString WithoutAccessKeyMarks(const QString& caption) {
        QString plain;
        for (qsizetype i = 0; i < caption.size(); ++i) {
            // A lone "&" at the end has no character after it and is kept: "A&" reads "A&".
            if (caption[i] == u'&' && i + 1 < caption.size()) ++i;
            plain += caption[i];
        }
        return plain;
    }
};

// The group: a grouping without a window of its own, its buttons as its
// children.
class TRadioGroupAccessible : public QAccessibleObject {
public:
    explicit TRadioGroupAccessible(TRadioGroup* group) : QAccessibleObject(group) {}

    QAccessibleInterface* parent() const override {
        // The accessible parent is the interface of the group's QObject parent, the widget whose
        // children the buttons are.
        return QAccessible::queryAccessibleInterface(Group()->parent());
    }
    int childCount() const override { return int(Group()->Members().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<TGroupRadioButton*> members = Group()->Members();
        if (index < 0 || index >= members.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(members[index]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        // A child of another class casts to null, which is no member, so the result is -1.
        return int(Group()->Members().indexOf(qobject_cast<TGroupRadioButton*>(child->object())));
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The first button whose rectangle holds the point, in child order.
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }
    QWindow* window() const override {
        QAccessibleInterface* up = parent();
        return up ? up->window() : nullptr;
    }
    QString text(QAccessible::Text t) const override {
        // Only the name passed to the constructor is given; every other text is empty.
        return t == QAccessible::Name ? Group()->Name() : QString();
    }
    QRect rect() const override {
        // The union of the buttons' rectangles; empty when the parent has no buttons.
        QRect all;
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* c = child(i)) all |= c->rect();
        return all;
    }
    QAccessible::Role role() const override { return QAccessible::Grouping; }
    QAccessible::State state() const override {
        QAccessible::State s;
        bool shown = false;
        for (const TGroupRadioButton* button : Group()->Members()) shown |= button->isVisible();
        // Invisible only when no button is visible, which includes a group that has no buttons.
        s.invisible = !shown;
        return s;
    }

private:
    TRadioGroup* Group() const { return static_cast<TRadioGroup*>(object()); }
};

QAccessibleInterface* RadioGroupInterface(const QString& className, QObject* object) {
    // Only the exact class name matches, so the static_cast is covered by the test above it.
    if (className != QLatin1String(TRadioGroup::staticMetaObject.className())) return nullptr;
    return new TRadioGroupAccessible(static_cast<TRadioGroup*>(object));
}

QAccessibleInterface* GroupRadioButtonInterface(const QString& className, QObject* object) {
    if (className != QLatin1String(TGroupRadioButton::staticMetaObject.className())) return nullptr;
    return new TGroupRadioButtonAccessible(static_cast<TGroupRadioButton*>(object));
}
}  // namespace

TGroupRadioButton::TGroupRadioButton(const QString& text, QWidget* parent)
    : QRadioButton(text, parent) {
    // Installed once per process, when the first button is made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(GroupRadioButtonInterface);
        return true;
    }();
    (void)factoryInstalled;
    // Setting the caption in QRadioButton's constructor, while assistive
    // technology listens, made Qt create and keep its own interface.
    QAccessibleInterface* cached = QAccessible::queryAccessibleInterface(this);
    if (cached && !dynamic_cast<TGroupRadioButtonAccessible*>(cached))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(cached));
    // Qt's own exclusivity would drop the unchecked buttons from the tab chain.
    setAutoExclusive(false);
    connect(this, &QAbstractButton::toggled, this, &TGroupRadioButton::ClearSiblings);
}

// Clicking the checked button keeps it checked instead of turning it off.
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
    // The arrow is accepted even when nothing can move, so it does not travel on to the parent.
    if (!parent()) return;
    const QList<TGroupRadioButton*> group =
        parent()->findChildren<TGroupRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
    const qsizetype self = group.indexOf(this);
    for (qsizetype n = 1; n < group.size(); ++n) {
        // Adding n times the size keeps the index non-negative: with three buttons, from index 0 a
        // step of -1 and n of 1 give (0 - 1 + 3) % 3 = 2, the last button; disabled or hidden
        // buttons are skipped and n grows.
        TGroupRadioButton* next = group[(self + step * n + n * group.size()) % group.size()];
        if (!next->isEnabled() || !next->isVisible()) continue;
        next->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        // The click checks the button, and its toggled signal clears the others.
        next->click();
        return;
    }
}

void TGroupRadioButton::ClearSiblings(bool checked) {
    // Unchecking a sibling emits toggled(false), which returns here at once, so the clearing does
    // not recurse.
    if (!checked || !parent()) return;
    for (auto* sibling :
         parent()->findChildren<TGroupRadioButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (sibling != this) sibling->setChecked(false);
}

// The group is owned by the parent widget and is deleted with it.
TRadioGroup::TRadioGroup(QWidget& parent, const QString& name) : QObject(&parent), FName(name) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(RadioGroupInterface);
        return true;
    }();
    (void)factoryInstalled;
    setObjectName(QStringLiteral("RadioGroup"));
}

QList<TGroupRadioButton*> TRadioGroup::Members() const {
    // All direct TGroupRadioButton children of the parent, in child order; the group keeps no list
    // of its own.
    return parent()->findChildren<TGroupRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
}

TRadioGroup* TRadioGroup::Of(const QObject* parent) {
    // Only direct children are searched; a null parent gives null.
    return parent ? parent->findChild<TRadioGroup*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}
