#pragma once

#include <QPoint>
#include <Qt>

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// A user's mouse and keyboard on a tree view, at the places the view shows:
// nodes are brought into sight by scrolling (as the user would with the
// scroll bars), then clicked where they are drawn.

// Scrolls until node's row is in the viewport; returns a point on its label
// in viewport coordinates.
QPoint NodePoint(QTreeWidget& tree, QTreeWidgetItem* node);
void ClickNode(QTreeWidget& tree, QTreeWidgetItem* node, Qt::KeyboardModifiers modifiers = {});
void DoubleClickNode(QTreeWidget& tree, QTreeWidgetItem* node);
// Clicks the node's expand (or collapse) button.
void ClickExpander(QTreeWidget& tree, QTreeWidgetItem* node);
// Opens node's closed ancestors from the top, each by its expand button.
void OpenAncestors(QTreeWidget& tree, QTreeWidgetItem* node);
// A key press and release sent to the widget that has the keyboard focus.
void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = {});
// The widget with the keyboard focus, null for none.
QWidget* Focused();
