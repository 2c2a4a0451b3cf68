/*
 * Gives every TListBox an accessible list interface whose children are per-line interfaces, built
 * on first request and cached by row. The list interface keeps a row-to-Id hash; child() returns
 * the registered interface for a known row or creates and registers a new one. A model reset
 * deletes every cached line before the rows change. Each line holds a guarded pointer to its list
 * and its row, and reads text, geometry and state from the list at each query.
 * InstallListBoxAccessibility must run before a list's interface is first queried; repeated calls
 * install the factory only once.
 */
#include "ListBoxAccessible.h"

#include "AccessibleNaming.h"
#include "ListBox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

namespace {

// True only when the list has a valid current index on this row; with no current index no line
// counts as current.
bool IsCurrent(const TListBox& list, int row) {
    const QModelIndex current = list.currentIndex();
    return current.isValid() && current.row() == row;
}

// One line. It lives in Qt's accessibility cache, not in the list: it is
// removed when the list's lines are cleared, and goes invalid with the list.
class TListLineAccessible : public QAccessibleInterface {
public:
    TListLineAccessible(TListBox* list, int row) : List(list), Row(row) {}

    // Bounded by Shown(), the committed rows, not Count(): with 10 lines shown and 3 appended but
    // not committed, row 10 is invalid.
    bool isValid() const override { return List && Row < List->Items().Shown(); }
    // The line has no QObject of its own; everything comes from the list it points to.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return List ? QAccessible::queryAccessibleInterface(List.data())->window() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return List ? QAccessible::queryAccessibleInterface(List.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        // Only the Name is given, the line's display text; every other text kind is empty.
        if (t != QAccessible::Name || !isValid()) return {};
        return List->Items().DisplayText(Row);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect line = List->visualRect(List->Items().index(Row));
        // visualRect is in viewport coordinates; accessibility rects are screen coordinates, so
        // the corner is mapped to global.
        return QRect(List->viewport()->mapToGlobal(line.topLeft()), line.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        s.readOnly = true;
        // Selected follows ItemIndex, while focused uses the view's current index and also needs
        // the list to hold the keyboard focus.
        s.selected = List->ItemIndex() == Row;
        s.active = s.selected;
        s.focused = List->hasFocus() && IsCurrent(*List, Row);
        if (!List->isEnabled()) s.disabled = true;
        const QRect line = List->visualRect(List->Items().index(Row));
        // A line scrolled out of the viewport is offscreen but not invisible; invisible is set
        // only when the whole list is hidden.
        if (!List->isVisible() || !List->viewport()->rect().intersects(line)) {
            s.invisible = !List->isVisible();
            s.offscreen = true;
        }
        return s;
    }

private:
    QPointer<TListBox> List;
    int Row;
};

// The list: its children are its lines, made when first asked for.
class TListBoxAccessible : public QAccessibleWidget {
public:
    explicit TListBoxAccessible(TListBox* list) : QAccessibleWidget(list, QAccessible::List) {
        // Cleared lines take their interfaces with them; lines are only
        // ever appended otherwise, so the others keep their rows.
        Reset = QObject::connect(&list->Items(), &QAbstractItemModel::modelAboutToBeReset,
                                 [this] { ForgetLines(); });
    }
    ~TListBoxAccessible() override {
        // Disconnected first so that a reset can no longer call ForgetLines on this destroyed
        // object, then the lines it registered are deleted.
        QObject::disconnect(Reset);
        ForgetLines();
    }

    // Committed rows only, matching the bound in the line's isValid.
    int childCount() const override { return List()->Items().Shown(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        if (auto id = Lines.constFind(index); id != Lines.constEnd())
            return QAccessible::accessibleInterface(*id);
        // Qt's cache owns the new interface; Lines keeps only its Id, so a second child(3) returns
        // the same interface as the first.
        auto* line = new TListLineAccessible(List(), index);
        Lines.insert(index, QAccessible::registerAccessibleInterface(line));
        return line;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Linear search over cached lines only; a line never handed out by child() gives -1.
        for (auto line = Lines.constBegin(); line != Lines.constEnd(); ++line)
            if (QAccessible::accessibleInterface(line.value()) == child) return line.key();
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // x and y are screen coordinates; indexAt needs viewport coordinates.
        const QPoint inViewport = List()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex line = List()->indexAt(inViewport);
        return line.isValid() ? child(line.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        if (!List()->hasFocus()) return nullptr;
        const QModelIndex current = List()->currentIndex();
        return current.isValid() ? child(current.row()) : nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        // Qt's own relations, plus those to the captions that label this list.
        return QAccessibleWidget::relations(match) + CaptionRelations(*widget(), match);
    }

private:
    TListBox* List() const { return static_cast<TListBox*>(widget()); }
    void ForgetLines() {
        // The ids are copied and the hash cleared before deleting, so Lines never holds an Id
        // whose interface is gone.
        const auto ids = Lines.values();
        Lines.clear();
        for (QAccessible::Id id : ids) QAccessible::deleteAccessibleInterface(id);
    }

    // Mutable because the const child() fills it.
    mutable QHash<int, QAccessible::Id> Lines;
    QMetaObject::Connection Reset;
};

QAccessibleInterface* ListBoxInterface(const QString& className, QObject* object) {
    // Other class names get nullptr, leaving them to other factories and Qt's defaults.
    if (className != QLatin1String(TListBox::staticMetaObject.className())) return nullptr;
    return new TListBoxAccessible(static_cast<TListBox*>(object));
}

}  // namespace

void InstallListBoxAccessibility() {
    // The static local runs the lambda once, so each later call installs nothing.
    static const bool installed = [] {
        QAccessible::installFactory(ListBoxInterface);
        return true;
    }();
    (void)installed;
}
