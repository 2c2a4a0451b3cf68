#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FolderNode.h"
#include "ItemIdList.h"
#include "ShellNamespace.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>

// Reads folders for the folder tree on helper threads, so that a folder
// whose file system does not answer (a server gone, a disk asleep, a FUSE
// file system that waits) never holds up the window: the window waits a
// moment for each listing and, when it takes longer, shows the folder as
// being read and takes the listing when it arrives. Knows nothing of
// widgets.

// The label a folder's name gets: by the display mode (only a-z and A-Z
// change case), as display text (a control character must not break the
// line).
QString FolderLabel(const std::string& name, TDisplayMode mode);
// <0, 0, >0 by label, a-z compared as A-Z and everything else by its code.
int CompareFolderLabels(const QString& a, const QString& b);

// A display name as the folder delivers it, read out of its STRRET; empty
// when the folder delivers none.
std::string DisplayNameOf(shell::TShellFolder& folder, const TItemIdList& id, uint32_t flags);
TFilePathList DisplayNamesOf(shell::TShellFolder& folder, const TItemIdList& id);

// Everything the tree needs to make the node of one item below a folder,
// looked up from the folder (which may take the file system's time).
struct TListedItem {
    TItemIdList Id;      // relative to the parent
    TItemIdList IdList;  // absolute: the parent's ids, then this item's
    TFilePathList Names;
    uint32_t Attributes = 0;  // 0 when the folder gave none
    bool Virtual = false;     // no file-system folder (and not below the network)
    int32_t Icon = 0;
    std::shared_ptr<shell::TShellFolder> Folder;  // null when it cannot be opened
    QString Label;                                // from the in-folder name
};

// What an item's node is made from: its parent's kind, folder and absolute
// id list.
struct TItemParent {
    TFolderNodeKind Kind = nkFolder;
    bool Exists = false;  // false for the top node
    TItemIdList IdList;
};

// Looks the item up below parent; none when it is virtual and not forced,
// or lies deeper than an id list can name.
std::optional<TListedItem> DescribeItem(shell::TShellNamespace& ns, shell::TShellFolder& folder,
                                        const TItemParent& parent, const TItemIdList& id,
                                        bool forced, TDisplayMode mode);

// A folder's child folders as its listing found them, in the order their
// nodes are to be added.
struct TListing {
    bool Ok = false;
    int Error = 0;  // errno of a listing that failed, when the system gave one
    std::vector<TListedItem> Items;
};

// What to read: a folder, how its children are named and whether they are
// sorted by label (all but the drives and the network's hosts).
struct TListingRequest {
    std::shared_ptr<shell::TShellNamespace> Ns;
    std::shared_ptr<shell::TShellFolder> Folder;
    TItemParent Parent;
    std::string Path;  // the folder's path or parsing name
    TDisplayMode Mode = dmAsis;
    bool Sorted = true;
};

// Reads the request's folder where the caller stands.
TListing ReadListing(const TListingRequest& request);

// One listing under way on a helper thread.
class TListingJob {
public:
    // Whether the listing is there, waiting up to ms for it.
    bool Wait(int ms);
    bool Done() const;
    // The listing, once; empty afterwards.
    TListing Take();

private:
    friend class TFolderLister;
    mutable std::mutex Lock;
    std::condition_variable Arrived;
    bool Finished = false;
    TListing Result;
};

// Starts listings; tells of each one's end on the thread that owns it, as
// long as it lives. A helper stuck in the kernel is left behind when the
// lister goes: it ends when the kernel lets it, and its listing is dropped.
class TFolderLister : public QObject {
    Q_OBJECT
public:
    // How long the window waits for a listing before it shows the folder as
    // being read: short enough not to be felt, long enough that a folder on
    // a healthy disk never flickers.
    static constexpr int WaitMs = 15;
    // The wait in force (tests on a loaded machine may ask for more).
    static int WaitBudgetMs();

    TFolderLister();
    ~TFolderLister() override;

    // Starts reading; arrived runs here, with the job, once the listing is
    // there (not when the lister is gone by then).
    using TArrived = std::function<void(const TListingJob*)>;
    std::shared_ptr<TListingJob> Start(TListingRequest request, TArrived arrived);

private:
    // Runs the arrived calls of the listings that have ended.
    void TakeEnded();
    struct TChannel;
    std::shared_ptr<TChannel> Channel;
    std::unique_ptr<QSocketNotifier> Woken;
};
