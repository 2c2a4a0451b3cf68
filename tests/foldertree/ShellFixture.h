#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FolderTree.h"
#include "ShellSources.h"
#include "TempTree.h"

#include <QStringList>

// A namespace of temporary folders: desktop/, home/, trash/, a labels folder
// standing in for /dev/disk/by-label, and a mount table file with "/" and a
// block-device drive mounted at the tree's root (so that lookups below the
// fixture never leave it).
struct TShellFixture {
    TShellFixture();

    // One mountinfo line; mountPoint is escaped the way the kernel does.
    static std::string MountLine(int id, const std::string& mountPoint, const std::string& fsType,
                                 const std::string& source);
    // The lines of "/" and of the drive at the root of the fixture.
    std::vector<std::string> BaseMounts() const;
    // Replaces the mount table file in one step.
    void WriteMounts(const std::vector<std::string>& lines) const;
    // A by-label link for a device.
    void Label(const std::string& label, const std::string& device) const;

    // A tree on this namespace, active, with the given options.
    std::unique_ptr<TFolderTree> MakeTree(SFolderOption options = {foNetworkNeighborhood}) const;
    // The same, of the window's tree size, shown, its window active and the
    // tree focused.
    std::unique_ptr<TFolderTree> ShowTree() const;

    TempTree T;
    TShellSources Sources;
};

QStringList ChildLabels(const QTreeWidgetItem* node);
// The node of rel as the desktop shows it ("desktop/x" is x on the top node,
// "home/x" is x in the home folder there), by the labels shown, without
// reading.
QTreeWidgetItem* DesktopNode(TFolderTree& tree, const std::string& rel);
// The child with that label, or null.
QTreeWidgetItem* ChildByLabel(const QTreeWidgetItem* node, const QString& label);
// Follows labels from node down, expanding each node on the way (as a user
// would); null when one is missing.
QTreeWidgetItem* ExpandPath(QTreeWidgetItem* node, const QStringList& labels);
// Every loaded node below and including node, in tree order.
std::vector<QTreeWidgetItem*> AllNodes(QTreeWidgetItem* node);
// Picks node as a user does: the tree is shown (at the main window's tree
// size) if it is not yet, the folders above are opened by their buttons and
// the node is clicked.
void Pick(TFolderTree& tree, QTreeWidgetItem* node);
// Waits for the event loop to make cond true; generous, never a fixed sleep.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 15000);
