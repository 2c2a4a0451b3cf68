/*
 * Presents a TFolderTree to screen readers as a one-column table whose rows are the nodes now on
 * screen, in the order they are drawn. A factory gives each TFolderTree a TFolderTreeAccessible.
 * That interface keeps a depth-first list of the rows shown, marks it stale on model changes and
 * on expand or collapse, and rebuilds it on the next question. It hands out one
 * TFolderNodeAccessible per node, registered in Qt's cache and kept by node address. A node
 * interface holds a persistent index, so it goes invalid when its node goes, and a zero-interval
 * timer drops such interfaces after removals. AnnounceNode and AnnounceOpenedOrClosed send the
 * tree's own events for shown nodes while Qt's item events are muted.
 */
#include "FolderTreeAccessible.h"

#include "AccessibleNaming.h"
#include "FolderTree.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>

#include <vector>

namespace {

// ShowIndicator counts as expandable even with no children read yet, and DontShowIndicator never
// does; only the childless policy falls back to counting children.
bool Expandable(const QTreeWidgetItem& node) {
    switch (node.childIndicatorPolicy()) {
        case QTreeWidgetItem::ShowIndicator:
            return true;
        case QTreeWidgetItem::DontShowIndicator:
            return false;
        case QTreeWidgetItem::DontShowIndicatorWhenChildless:
            break;
    }
    return node.childCount() > 0;
}

class TFolderTreeAccessible;
TFolderTreeAccessible* TreeInterface(TFolderTree* tree);

// One node. It lives in Qt's accessibility cache, not in the tree; it goes
// invalid with its node, and the tree's interface drops it then.
class TFolderNodeAccessible : public QAccessibleInterface,
                              public QAccessibleActionInterface,
                              public QAccessibleTableCellInterface {
public:
    // The persistent index follows the node when rows above it are inserted or removed, and
    // becomes invalid when the node itself is removed.
    TFolderNodeAccessible(TFolderTree* tree, QTreeWidgetItem* node)
        : Tree(tree), Index(tree->indexFromItem(node)) {}

    // Null once the tree is destroyed (the QPointer clears) or the node's row is gone; every other
    // method checks this first.
    QTreeWidgetItem* Node() const {
        return Tree && Index.isValid() ? Tree->itemFromIndex(Index) : nullptr;
    }

    bool isValid() const override { return Node() != nullptr; }
    // A node is not a QObject, so the window is taken from the tree's interface instead.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        QAccessibleInterface* tree = parent();
        return tree ? tree->window() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return Tree ? QAccessible::queryAccessibleInterface(Tree.data()) : nullptr;
    }
    // The hierarchy is flattened into the tree's children, so a node reports no children of its
    // own, even when it is open.
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        const QTreeWidgetItem* node = Node();
        if (!node) return {};
        switch (t) {
            case QAccessible::Name:
                return node->text(0);
            case QAccessible::Description:
                return node->toolTip(0);
            default:
                return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        const QTreeWidgetItem* node = Node();
        if (!node) return {};
        // The column reaches as far as the widest label; a row in sight is
        // given as far as it is seen.
        QRect row = Tree->visualItemRect(node);
        // A row partly in sight is clipped to the viewport; a row wholly out of sight keeps its
        // full rectangle, so its position can still be reported.
        if (const QRect seen = row.intersected(Tree->viewport()->rect()); !seen.isEmpty())
            row = seen;
        return QRect(Tree->viewport()->mapToGlobal(row.topLeft()), row.size());
    }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        const QTreeWidgetItem* node = Node();
        if (!node) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        // The selection model, not the item: an item learns of its
        // selection after the view, which tells of it at once.
        s.selected = Tree->selectionModel()->isSelected(Index);
        s.active = s.selected;
        // Focused only while the tree itself has the keyboard focus; the current node of an
        // unfocused tree is not reported as focused.
        s.focused = Tree->hasFocus() && Tree->currentItem() == node;
        if (Expandable(*node)) {
            s.expandable = true;
            s.expanded = node->isExpanded();
            s.collapsed = !s.expanded;
        }
        if (!Tree->isEnabled() || !(node->flags() & Qt::ItemIsEnabled)) s.disabled = true;
        // Offscreen covers both a hidden tree and a row scrolled out of the viewport; invisible is
        // set only for the hidden tree.
        if (!Tree->isVisible() ||
            !Tree->viewport()->rect().intersects(Tree->visualItemRect(node))) {
            s.invisible = !Tree->isVisible();
            s.offscreen = true;
        }
        return s;
    }

    // Only the action and table-cell interfaces are offered; a cast to anything else gives null.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        if (t == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        return nullptr;
    }

    // A screen reader takes a tree item for a cell of a one-column table
    // (so Qt's bridge presents it); a cell without any column header.
    bool isSelected() const override { return state().selected; }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    // -1 marks a node that is gone; every live node sits in the one column, 0.
    int columnIndex() const override { return isValid() ? 0 : -1; }
    int rowIndex() const override;
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    // No actions while the node is gone or the tree is disabled; the toggle action is listed only
    // for an expandable node.
    QStringList actionNames() const override {
        const QTreeWidgetItem* node = Node();
        if (!node || !Tree->isEnabled()) return {};
        QStringList names{setFocusAction()};
        if (Expandable(*node)) names << toggleAction();
        return names;
    }
    void doAction(const QString& action) override {
        QTreeWidgetItem* node = Node();
        if (!node || !Tree->isEnabled()) return;
        // What a click on the node and one on its button do.
        if (action == setFocusAction()) {
            Tree->setFocus(Qt::OtherFocusReason);
            Tree->setCurrentItem(node);
        } else if (action == toggleAction() && Expandable(*node)) {
            node->setExpanded(!node->isExpanded());
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<TFolderTree> Tree;
    QPersistentModelIndex Index;
};

// The tree: its children are the nodes shown, in the order they are shown,
// each a row of a one-column table.
class TFolderTreeAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    // Every change that can alter which rows are shown or where they stand only marks the list
    // stale; the list is rebuilt when it is next asked for.
    explicit TFolderTreeAccessible(TFolderTree* tree) : QAccessibleWidget(tree, QAccessible::Tree) {
        QAbstractItemModel* model = tree->model();
        auto changed = [this] { Changed(); };
        // Before a change, as the nodes listed may be about to go, and after
        // it, as a question asked in between (Qt moves the current node
        // while the rows go) lists nodes about to go.
        Connections = {
            QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, changed),
            QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, changed),
            QObject::connect(model, &QAbstractItemModel::layoutAboutToBeChanged, changed),
            QObject::connect(model, &QAbstractItemModel::rowsAboutToBeMoved, changed),
            QObject::connect(model, &QAbstractItemModel::rowsInserted, changed),
            QObject::connect(model, &QAbstractItemModel::rowsMoved, changed),
            QObject::connect(tree, &QTreeView::expanded, changed),
            QObject::connect(tree, &QTreeView::collapsed, changed),
        };
        // Nodes gone leave invalid interfaces behind; dropped once the
        // removals of a batch are over.
        SweepTimer.setSingleShot(true);
        // Single-shot with interval 0, and each start restarts it, so several removal signals in
        // one pass of the event loop lead to a single sweep after they are all over.
        SweepTimer.setInterval(0);
        QObject::connect(&SweepTimer, &QTimer::timeout, [this] { Sweep(); });
        auto gone = [this] {
            Changed();
            SweepTimer.start();
        };
        Connections.push_back(QObject::connect(model, &QAbstractItemModel::rowsRemoved, gone));
        Connections.push_back(QObject::connect(model, &QAbstractItemModel::modelReset, gone));
        Connections.push_back(QObject::connect(model, &QAbstractItemModel::layoutChanged, gone));
    }
    // The lambdas capture this and were connected without a context object, so they must be
    // disconnected here or later signals would reach a destroyed object. The ids are copied out
    // and the map is cleared before the interfaces are deleted.
    ~TFolderTreeAccessible() override {
        for (const QMetaObject::Connection& c : Connections) QObject::disconnect(c);
        const auto ids = Nodes.values();
        Nodes.clear();
        for (QAccessible::Id id : ids) QAccessible::deleteAccessibleInterface(id);
    }

    // Qt's own item-view events number the nodes with the hidden header
    // first and would name the node below the one meant; they are dropped
    // while the tree mutes them, and the tree sends its own.
    bool isValid() const override {
        // Reporting invalid while muted makes Qt drop the events that the view's own handlers send
        // for this tree.
        return QAccessibleWidget::isValid() && !Tree()->QtItemEventsMuted();
    }

    // Hidden nodes and nodes below a closed parent are left out, so this is the number of rows a
    // sighted user can reach by scrolling.
    int childCount() const override { return int(Shown().size()); }
    QAccessibleInterface* child(int index) const override {
        const auto& shown = Shown();
        if (index < 0 || index >= int(shown.size())) return nullptr;
        return NodeInterface(shown[size_t(index)]);
    }
    // Only a node interface whose parent is this tree's interface has an index; any other
    // interface gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* node = dynamic_cast<const TFolderNodeAccessible*>(child);
        if (!node || node->parent() != this) return -1;
        return RowOf(node->Node());
    }
    // x and y are global coordinates; itemAt expects viewport coordinates.
    QAccessibleInterface* childAt(int x, int y) const override {
        QTreeWidgetItem* node = Tree()->itemAt(Tree()->viewport()->mapFromGlobal(QPoint(x, y)));
        return node ? NodeInterface(node) : nullptr;
    }
    // Null without the keyboard focus, and also when the current node is not shown, for instance
    // below a collapsed parent.
    QAccessibleInterface* focusChild() const override {
        if (!Tree()->hasFocus()) return nullptr;
        QTreeWidgetItem* current = Tree()->currentItem();
        return current && RowOf(current) >= 0 ? NodeInterface(current) : nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return AccessibleNameOr(*widget(), {});
        return QAccessibleWidget::text(t);
    }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        return QAccessibleWidget::relations(match) + CaptionRelations(*widget(), match);
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    // The table has a single column, so any column other than 0 has no cell.
    QAccessibleInterface* cellAt(int row, int column) const override {
        return column == 0 ? child(row) : nullptr;
    }
    int selectedCellCount() const override { return selectedRowCount(); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (int row : selectedRows()) cells.append(child(row));
        return cells;
    }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    int columnCount() const override { return 1; }
    int rowCount() const override { return childCount(); }
    QList<int> selectedColumns() const override { return {}; }
    // Selected nodes that are not shown have no row and are left out.
    QList<int> selectedRows() const override {
        QList<int> rows;
        for (const QModelIndex& index : Tree()->selectionModel()->selectedIndexes())
            if (const int row = RowOf(Tree()->itemFromIndex(index)); row >= 0) rows.append(row);
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override {
        const auto& shown = Shown();
        return row >= 0 && row < int(shown.size()) &&
               Tree()->selectionModel()->isSelected(Tree()->indexFromItem(shown[size_t(row)]));
    }
    // As a click picks a node and a Ctrl+click drops the pick.
    bool selectRow(int row) override {
        const auto& shown = Shown();
        if (row < 0 || row >= int(shown.size()) || !Tree()->isEnabled()) return false;
        Tree()->setCurrentItem(shown[size_t(row)]);
        return true;
    }
    // Only a selected row can be unselected; it is deselected in the selection model and the
    // current node stays where it is.
    bool unselectRow(int row) override {
        if (!isRowSelected(row) || !Tree()->isEnabled()) return false;
        Tree()->selectionModel()->select(Tree()->indexFromItem(Shown()[size_t(row)]),
                                         QItemSelectionModel::Deselect);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // A table change reported from outside marks the list stale like the tree's own signals.
    void modelChange(QAccessibleTableModelChangeEvent*) override { Changed(); }

    // The node's interface, made when first asked for; null for no node.
    QAccessibleInterface* NodeInterface(QTreeWidgetItem* node) const {
        if (!node) return nullptr;
        // Interfaces are found by node address, and a node made where a removed one stood can
        // share that address. The cached interface is reused only while it still points at this
        // node; otherwise its entry is deleted and a new interface is made.
        if (auto id = Nodes.constFind(node); id != Nodes.constEnd()) {
            // A node made where a removed one stood may have its address.
            auto* known =
                static_cast<TFolderNodeAccessible*>(QAccessible::accessibleInterface(*id));
            if (known && known->Node() == node) return known;
            Nodes.erase(id);
            QAccessible::deleteAccessibleInterface(*id);
        }
        auto* made = new TFolderNodeAccessible(Tree(), node);
        // Once registered, the interface belongs to Qt's cache; the map keeps only its id.
        Nodes.insert(node, QAccessible::registerAccessibleInterface(made));
        return made;
    }
    // The node's child index; -1 while it is not shown.
    int RowOf(const QTreeWidgetItem* node) const {
        // Called for its side effect: it rebuilds Rows when the list is stale.
        Shown();
        return Rows.value(node, -1);
    }

private:
    TFolderTree* Tree() const { return static_cast<TFolderTree*>(widget()); }

    void Changed() { Stale = true; }
    // The list is cached until Changed marks it stale; the const method can refill it because
    // Order and Rows are mutable.
    const std::vector<QTreeWidgetItem*>& Shown() const {
        if (!Stale) return Order;
        Stale = false;
        Order.clear();
        Rows.clear();
        // Depth first, as the rows stand on screen.
        std::vector<QTreeWidgetItem*> pending;
        const QTreeWidgetItem* top = Tree()->invisibleRootItem();
        // Children are pushed last first so that the first child is popped first. Example: top
        // nodes A and B, A open with child A1. The stack [B, A] pops A and pushes A1, giving [B,
        // A1]; A1 is popped next, then B, so the rows read A, A1, B.
        for (int i = top->childCount(); i-- > 0;) pending.push_back(top->child(i));
        while (!pending.empty()) {
            QTreeWidgetItem* node = pending.back();
            pending.pop_back();
            // A hidden node is skipped before its children are pushed, so its whole subtree is
            // left out as well.
            if (node->isHidden()) continue;
            Rows.insert(node, int(Order.size()));
            Order.push_back(node);
            if (node->isExpanded())
                for (int i = node->childCount(); i-- > 0;) pending.push_back(node->child(i));
        }
        return Order;
    }
    // Deletes the interfaces whose nodes are gone. An id whose interface Qt has already removed
    // looks up null and is dropped as well.
    void Sweep() {
        for (auto it = Nodes.begin(); it != Nodes.end();) {
            auto* node = static_cast<TFolderNodeAccessible*>(QAccessible::accessibleInterface(*it));
            if (node && node->isValid()) {
                ++it;
                continue;
            }
            const QAccessible::Id id = *it;
            it = Nodes.erase(it);
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    // Starts stale, so the first question builds the list.
    mutable bool Stale = true;
    mutable std::vector<QTreeWidgetItem*> Order;
    mutable QHash<const QTreeWidgetItem*, int> Rows;
    // Node address to the id of its registered interface; see NodeInterface for why a hit is
    // checked again.
    mutable QHash<const QTreeWidgetItem*, QAccessible::Id> Nodes;
    std::vector<QMetaObject::Connection> Connections;
    QTimer SweepTimer;
};

// -1 when the tree is gone or its interface is not one of these.
int TFolderNodeAccessible::rowIndex() const {
    const TFolderTreeAccessible* tree = Tree ? TreeInterface(Tree.data()) : nullptr;
    return tree ? tree->RowOf(Node()) : -1;
}

// The cast gives null when the tree's interface is of another class.
TFolderTreeAccessible* TreeInterface(TFolderTree* tree) {
    return dynamic_cast<TFolderTreeAccessible*>(QAccessible::queryAccessibleInterface(tree));
}

// Null for any other class name, so that Qt turns to its other factories.
QAccessibleInterface* FolderTreeInterface(const QString& className, QObject* object) {
    if (className != QLatin1String(TFolderTree::staticMetaObject.className())) return nullptr;
    return new TFolderTreeAccessible(static_cast<TFolderTree*>(object));
}

// The interface of a shown node for an event; null when none is to be sent.
QAccessibleInterface* ShownNode(TFolderTree& tree, QTreeWidgetItem* node) {
    if (!QAccessible::isActive() || !node) return nullptr;
    TFolderTreeAccessible* iface = TreeInterface(&tree);
    if (!iface || iface->RowOf(node) < 0) return nullptr;
    return iface->NodeInterface(node);
}

}  // namespace

void InstallFolderTreeAccessibility() {
    // The static's initializer runs once, so the factory is installed once however often this is
    // called.
    static const bool installed = [] {
        QAccessible::installFactory(FolderTreeInterface);
        return true;
    }();
    (void)installed;
}

void AnnounceNode(TFolderTree& tree, QTreeWidgetItem* node, QAccessible::Event type) {
    if (QAccessibleInterface* iface = ShownNode(tree, node)) {
        QAccessibleEvent event(iface, type);
        QAccessible::updateAccessibility(&event);
    }
}

// The changed state names both flags, marking which bits changed; the client reads the new value
// from the node's state.
void AnnounceOpenedOrClosed(TFolderTree& tree, QTreeWidgetItem* node) {
    if (QAccessibleInterface* iface = ShownNode(tree, node)) {
        QAccessible::State changed;
        changed.expanded = true;
        changed.collapsed = true;
        QAccessibleStateChangeEvent event(iface, changed);
        QAccessible::updateAccessibility(&event);
    }
}
