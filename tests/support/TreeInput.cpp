#include "TreeInput.h"

#include <QApplication>
#include <QTest>
#include <QTreeWidget>

#include <vector>

QPoint NodePoint(QTreeWidget& tree, QTreeWidgetItem* node) {
    tree.scrollToItem(node);
    const QRect row = tree.visualItemRect(node);
    // A little into the label, where the name is drawn; the row's column
    // may reach far beyond the view's right edge.
    const QRect visible = row.intersected(tree.viewport()->rect());
    return QPoint(std::min(row.left() + 30, visible.right() - 1), row.center().y());
}

void ClickNode(QTreeWidget& tree, QTreeWidgetItem* node, Qt::KeyboardModifiers modifiers) {
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, modifiers, NodePoint(tree, node));
}

void DoubleClickNode(QTreeWidget& tree, QTreeWidgetItem* node) {
    // As the mouse does it: a click, then the second press as a double click.
    const QPoint at = NodePoint(tree, node);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, at);
}

void ClickExpander(QTreeWidget& tree, QTreeWidgetItem* node) {
    tree.scrollToItem(node);
    const QRect row = tree.visualItemRect(node);
    // The button sits in the indentation just left of the node's row.
    const QPoint at(row.left() - tree.indentation() / 2, row.center().y());
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, at);
}

void OpenAncestors(QTreeWidget& tree, QTreeWidgetItem* node) {
    std::vector<QTreeWidgetItem*> way;
    for (QTreeWidgetItem* p = node->parent(); p; p = p->parent()) way.push_back(p);
    for (auto it = way.rbegin(); it != way.rend(); ++it)
        if (!(*it)->isExpanded()) ClickExpander(tree, *it);
}

void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    if (QWidget* w = Focused()) QTest::keyClick(w, key, modifiers);
}

QWidget* Focused() { return QApplication::focusWidget(); }
