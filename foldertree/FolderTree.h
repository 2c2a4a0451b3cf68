#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "FolderLister.h"
#include "FolderNode.h"
#include "FolderWatcher.h"
#include "ItemIdList.h"
#include "MountTable.h"
#include "ShellNamespace.h"
#include "ShellSources.h"

#include <QColor>
#include <QString>
#include <QTimer>
#include <QTreeWidget>

class TFolderTreeItem;
namespace shell {
class TSystemImageList;
}

// A folder picker over the shell namespace: the desktop as the single top
// node, below it the drives container with the drives, the desktop's
// file-system folders and, on request, the network neighbourhood and the
// recycle bin. Children are read when a node is first expanded (or passed by
// a path lookup); while active, the tree follows folders created, removed or
// renamed outside the program and mounts coming and going.
//
// Created inactive; the window makes it active, then sets FolderOptions.
// Nothing is selected until the user picks a node.
class TFolderTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit TFolderTree(QWidget* owner, TShellSources sources = TShellSources::FromSystem());
    ~TFolderTree() override;

    bool Active() const { return FActive; }
    // Activating builds the top node with its folders, the drives container
    // expanded with its drives, and registers for change events; it throws
    // std::runtime_error("Could not register SHChangeNotify") when change
    // events cannot be had (the tree then stays active and filled).
    void SetActive(bool active);

    SFolderOption FolderOptions() const { return FFolderOptions; }
    // Adds or removes the network and recycle bin nodes of an active tree.
    void SetFolderOptions(SFolderOption options);

    TDisplayMode DisplayMode() const { return FDisplayMode; }
    // Relabels every loaded node of an active tree from its Name.
    void SetDisplayMode(TDisplayMode mode);

    // The file-system path of the selected folder as bytes; empty when
    // nothing is selected and for the drives container, the network node,
    // its hosts and the recycle bin.
    std::string GetSelectedPath() const;
    // The node GetSelectedPath gives the path of: the current node while it
    // is selected; null otherwise.
    QTreeWidgetItem* PickedNode() const;

    // The node of path. With exact false, folders on the way are read and the
    // deepest node reached is returned; with exact true nothing is read (but
    // the drives container is expanded when it has no children) and a node
    // is returned only when every component was found. A path whose first
    // component is unknown (not below the desktop folder and not below any
    // drive) clears the selection and gives null.
    QTreeWidgetItem* FindNodeByPath(const std::string& path, bool exact);

    // Picks the folder at path (a trailing "/" allowed) as a user would:
    // reads the folders on the way, opens them, makes the folder's node
    // current and selected, scrolls it into view and raises Change once.
    // A folder on the way that is still being read finishes the pick when
    // its listing arrives, unless the user picks a node first. False, with
    // the selection left alone, when the way breaks off at a folder that
    // has been read.
    bool SelectPath(const std::string& path);

    // Whether the node's folder is being read: it shows a row saying so
    // until its listing has arrived and its nodes are made.
    bool IsBeingRead(const QTreeWidgetItem* node) const;
    // The row below a node that says it is being read or could not be
    // read; null when it has none.
    static QTreeWidgetItem* StatusRow(const QTreeWidgetItem* node);

    QTreeWidgetItem* RootNode() const;
    QTreeWidgetItem* MyComputerNode() const;
    QTreeWidgetItem* NetworkNode() const;
    QTreeWidgetItem* RecycleBinNode() const;
    // The first node of that kind in tree order through all loaded nodes.
    QTreeWidgetItem* FindNodeOfKind(TFolderNodeKind kind) const;

    // The record behind a node of this tree; null for anything else.
    static TFolderNode* NodeData(const QTreeWidgetItem* node);
    // The node's Path, or empty for no node and the kinds without a
    // file-system path.
    std::string GetNodePath(const QTreeWidgetItem* node) const;
    const std::string& DesktopPath() const { return FDesktopPath; }

    // <0, 0, >0: the drives container, network and recycle bin nodes before
    // all others and keeping their order among themselves; the rest by label,
    // a-z compared as A-Z and everything else by its code.
    static int CompareNodes(const QTreeWidgetItem* a, const QTreeWidgetItem* b);

    // Compares the label of the drive mounted at mountPoint with its fresh
    // name; when they differ, or when forced, clears and collapses the drive
    // node and gives it the fresh name. Errors are ignored.
    void RefreshDrive(const std::string& mountPoint, bool forced);

    // Runs on a left double click: a selected folder that has vanished
    // refreshes its drive node; a drive or a node without a file-system path
    // gets its expand button back.
    void CheckSelectedFolder();

    // Whether change events are being received.
    bool NotifyRegistered() const { return NotifyHandle >= 0; }
    // What follows the folders shown; null while not registered.
    TFolderWatcher* Watcher() const { return NotifyWindow.get(); }

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

    // Where the tree draws its focus while it has the keyboard focus but no
    // current node (in viewport coordinates); null otherwise, and while a
    // current node shows the focus itself.
    QRect FocusRect() const;

    // True while Qt's own item-view handlers run: the accessibility events
    // they send number the nodes with the hidden header first, so the
    // tree's interface ignores them then and the tree sends its own (see
    // FolderTreeAccessible.h).
    bool QtItemEventsMuted() const { return MutedQtItemEvents > 0; }

signals:
    // The picked node changed (see PickedNode), by the user or by the
    // program; raised once per change, after Qt has made the node both
    // current and selected.
    void Change();

protected:
    friend class TFolderTreeItem;

    void Activate();
    void Deactivate();
    void FillRoot();
    bool GetSpecialFolder(int csidl, TPathInfo& info);
    void CreateSystemImages();
    std::string GetDisplayName(const TItemIdList& id, uint32_t flags, shell::TShellFolder* folder);
    TFilePathList GetDisplayNames(const TItemIdList& id, shell::TShellFolder* folder);
    // Makes the node of an item below parent (or the top node); null when
    // the item is not a file-system folder and not forced.
    QTreeWidgetItem* AddFolderNode(const TItemIdList& id, QTreeWidgetItem* parent, bool forced);
    // Reads the node's children; false when none was added or the folder
    // could not be listed (it then keeps its expand button). A folder whose
    // listing takes longer than the lister's wait shows as being read and
    // counts as having children; its nodes come when the listing arrives.
    bool FillChildren(QTreeWidgetItem* node);
    void FreeItemId(TItemIdList& id);
    // Runs before a node opens; allow false keeps it closed.
    void NodeExpanding(QTreeWidgetItem* node, bool& allow);
    void NodeDeletion(QTreeWidgetItem* node);
    void UpdateRecycleBinNode();
    void UpdateNetworkNode();
    void ApplyDisplayMode(QTreeWidgetItem* node);
    // Removes the node's children except the drives container and the
    // network node, and gives it an expand button.
    void ClearChildren(QTreeWidgetItem* node);

    void RegisterShellNotify();
    void DeregisterShellNotify();
    // Applies a batch of change records: finds the nodes they concern by
    // path and reads each of them again once.
    void ShellNotifyWndProc(TFolderWatcher::TBatch& batch);
    std::string PidlToPath(const TItemIdList& list);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;

    // The registration: the whole namespace (no root id list), recursive.
    struct TNotifyEntry {
        TItemIdList Root;
        bool Recursive = true;
    };
    // Made when the tree becomes active, before its first folder is read,
    // so that every folder is watched before it is listed; null when the
    // system gave no inotify instance.
    std::unique_ptr<TFolderWatcher> NotifyWindow;
    std::unique_ptr<TNotifyEntry> NotifyEntry;
    int NotifyHandle = -1;  // the watcher's descriptor; -1 when not registered

private:
    QString NodeLabel(const std::string& name, bool byDisplayMode) const;
    TItemParent ParentOf(const QTreeWidgetItem* parent) const;
    // The node of a listed item, not yet in the tree.
    QTreeWidgetItem* MakeNode(TListedItem& item, QTreeWidgetItem* parent);
    // Makes the nodes of items [from, to) below node, before its status
    // row; true when one was added.
    bool AddListedNodes(QTreeWidgetItem* node, std::vector<TListedItem>& items, size_t from,
                        size_t to);
    // Takes a listing that arrived in time: the nodes at once, as the
    // folder's reading always did.
    bool ApplyListing(QTreeWidgetItem* node, TListing& listing);
    void OnListingArrived(uint64_t serial, const TListingJob* job);
    // Makes the nodes of arrived listings a slice at a time, so that a
    // folder of ten thousand subfolders never holds up the window.
    void FillSome();
    void FinishFill(QTreeWidgetItem* node, bool added);
    void ShowStatus(QTreeWidgetItem* node, const QString& text);
    void RemoveStatus(QTreeWidgetItem* node);
    // Lets go of a listing under way or being made into nodes.
    void ForgetReading(uint64_t serial);
    // The deepest node on the way to path (see FindNodeByPath); unknown is
    // set when the path's first component is no node of the tree.
    QTreeWidgetItem* LookUp(const std::string& path, bool exact, bool& unknown);
    void TryPendingPick();
    void OnExpanded(const QModelIndex& index);
    void OnCollapsed(const QModelIndex& index);
    // Emits Change when the picked node is another than the one last
    // reported, unless a mouse or key event is still being handled.
    void ReportPick();
    void FitColumnWidth();
    QRect LabelRect(const QTreeWidgetItem* node) const;
    // Which rows are in sight, by the node at the top, kept across a re-read.
    struct TViewPlace {
        uint64_t TopSerial = 0;
        std::string TopPath;
        int Vertical = 0;
        int Horizontal = 0;
    };
    TViewPlace SaveViewPlace() const;
    void RestoreViewPlace(const TViewPlace& place);
    void CollapseAll(QTreeWidgetItem* node);
    // Re-reads a folder node after a change event. Its nodes stay while it
    // is read; then those of folders gone (or in replaced: removed or moved
    // away, whatever stands at their path now) go, new ones come in their
    // order, and the rest stay as they are, open or closed, with what is
    // below them. A pick in sight stays in sight; a pick removed with a
    // replaced folder whose path still exists is picked again.
    void RefreshNode(QTreeWidgetItem* node, const std::unordered_set<std::string>& replaced = {});
    void MergeListing(QTreeWidgetItem* node, TListing& listing,
                      const std::unordered_set<std::string>& replaced);
    void MoveSpecialsFirst(QTreeWidgetItem* node);
    bool MergeRemoved = false;  // the last merge removed nodes
    // Starts reading node's folder on a helper thread.
    std::shared_ptr<TListingJob> StartListing(QTreeWidgetItem* node);
    // What a refresh keeps to put back once the listing is merged.
    struct TRefreshPlace {
        TViewPlace View;
        uint64_t SelectedSerial = 0;
        std::string SelectedPath;
        bool SelectedVisible = false;
        bool SelectedPicked = false;
        bool PickInSight = false;
    };
    TRefreshPlace SaveRefreshPlace(QTreeWidgetItem* node) const;
    void RestoreRefreshPlace(QTreeWidgetItem* node, const TRefreshPlace& place);
    // Walks from node down to path, reading folders on the way; null when
    // the way breaks off before path.
    QTreeWidgetItem* FindBelow(QTreeWidgetItem* node, const std::string& path);
    // Every node that shows the folder at path.
    std::vector<QTreeWidgetItem*> NodesAt(const std::string& path) const;
    // Sets the expand button of a node whose children are not read from
    // whether its folder has subfolders now.
    void UpdateButton(QTreeWidgetItem* node);
    // Takes a reference on the node's folder with the watcher, once.
    void WatchNode(TFolderNode& d);
    QTreeWidgetItem* DriveOf(const std::string& path) const;
    QTreeWidgetItem* NodeBySerial(uint64_t serial) const;
    void ClearTreeSelection();
    // Brings the drives container in line with the mount table: drives gone
    // are removed, new ones added in table order, the rest left as they are.
    void UpdateDrives();
    void UpdateNetworkHosts();

    TShellSources Sources;
    TFolderLister Lister;
    // Listings under way, by the serial of their node: a first read, or a
    // read again after a change (merged into the nodes there).
    struct TReading {
        std::shared_ptr<TListingJob> Job;
        bool Merge = false;
        std::unordered_set<std::string> Replaced;
        // Changed again while being read: read once more when it arrives.
        bool Again = false;
    };
    std::unordered_map<uint64_t, TReading> Reading;
    // Arrived listings whose nodes are being made, by serial.
    struct TFill {
        TListing Listing;
        size_t Next = 0;
        bool Added = false;
    };
    std::unordered_map<uint64_t, TFill> Filling;
    QTimer FillTimer;
    // A pick by SelectPath waiting for a folder on its way.
    std::string PendingPick;
    std::shared_ptr<shell::TShellNamespace> Ns;
    std::shared_ptr<shell::TShellFolder> Desktop;
    std::shared_ptr<shell::TSystemImageList> Images;  // shared with every tree
    bool FActive = false;
    SFolderOption FFolderOptions;
    TDisplayMode FDisplayMode = dmAsis;
    std::string FDesktopPath;

    uint64_t NextSerial = 1;
    std::unordered_map<uint64_t, TFolderTreeItem*> Nodes;
    // The nodes of file-system folders by their Path (a folder can stand in
    // the tree more than once: the home folder on the desktop and on its
    // drive).
    std::unordered_multimap<std::string, TFolderTreeItem*> NodesByPath;

    uint64_t ReportedPick = 0;  // serial of the node last reported; 0 for none
    int HoldPicks = 0;
    int QuietCollapse = 0;  // collapses of the tree's own that move no pick
    QTimer WidthTimer;
    int MutedQtItemEvents = 0;
    // The tree got the keyboard focus and no node has been announced since.
    bool NodeFocusDue = false;
    void ShowFocusInSelection(bool focused);
    QColor FocusedSelection;
    QColor FocusedSelectionText;
};
