#pragma once

#include <QAccessible>

class QTreeWidgetItem;
class TFolderTree;

// Makes every TFolderTree a tree of its shown nodes to assistive technology.
// Qt's interface for tree views counts the header among the children even
// while it is hidden (a column header read as "1") and reports no label;
// this one has no header, and reports the tree's caption (SetCaptionOf) as
// its label. Child n is the n-th node shown from the top (a node whose
// parents are all open), a tree item with its label, its place on screen and
// its selected, focused, expandable and expanded states; its actions pick it
// (SetFocus) and open or close it (Toggle). Safe to call more than once.
void InstallFolderTreeAccessibility();

// Tells assistive technology of a change at node: the event type is Focus,
// Selection or SelectionRemove. Nothing when no one listens or when node is
// not shown.
void AnnounceNode(TFolderTree& tree, QTreeWidgetItem* node, QAccessible::Event type);
// Tells assistive technology that node has been opened or closed (Qt's tree
// view does not). Nothing when no one listens or when node is not shown.
void AnnounceOpenedOrClosed(TFolderTree& tree, QTreeWidgetItem* node);
