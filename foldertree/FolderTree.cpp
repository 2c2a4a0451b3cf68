#include "FolderTree.h"
#include "FolderTreeAccessible.h"

#include "ShellIcons.h"

#include "ContentCheck.h"
#include "Paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QFocusEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QToolTip>

using namespace shell;

namespace {
constexpr int NodeItemType = QTreeWidgetItem::UserType + 1;
constexpr uint32_t FolderEnumFlags = SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN;
constexpr int MountPollMs = 1000;

// Suppresses drawing of the tree while it is rebuilt; nests, and is
// released on every way out.
class TDrawingLock {
public:
    explicit TDrawingLock(QWidget* w) : Widget(w), WasEnabled(w->updatesEnabled()) {
        if (WasEnabled) Widget->setUpdatesEnabled(false);
    }
    ~TDrawingLock() {
        if (WasEnabled) Widget->setUpdatesEnabled(true);
    }
    TDrawingLock(const TDrawingLock&) = delete;
    TDrawingLock& operator=(const TDrawingLock&) = delete;

private:
    QWidget* Widget;
    bool WasEnabled;
};

// The hourglass for the time a folder is read; restored on every way out.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

bool IsSpecialKind(TFolderNodeKind k) {
    return k == nkNetwork || k == nkRecycleBin || k == nkMyComputer;
}

bool IsFileSystemPath(const std::string& path) { return !path.empty() && path.front() == '/'; }

// The folder a path lies in ("/" for "/a").
std::string ParentPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The row below a folder that tells it is being read, or why it could not
// be: no node, never picked, skipped by the keys.
constexpr int StatusItemType = QTreeWidgetItem::UserType + 2;
const char* const ReadingText = "Wird gelesen …";
// The slice of the window's time that arrived listings get per turn of the
// event loop while their nodes are made.
constexpr int FillSliceMs = 8;
constexpr size_t FillBatch = 16;

bool IsBelowNode(const QTreeWidgetItem* item, const QTreeWidgetItem* ancestor) {
    for (const QTreeWidgetItem* p = item ? item->parent() : nullptr; p; p = p->parent())
        if (p == ancestor) return true;
    return false;
}

// The contrast of two colours as the accessibility guidelines reckon it
// (1 to 21; text wants 4.5).
double ContrastRatio(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool AncestorsExpanded(const QTreeWidgetItem* item) {
    for (const QTreeWidgetItem* p = item->parent(); p; p = p->parent())
        if (!p->isExpanded()) return false;
    return true;
}
}  // namespace

// A tree node: the QTreeWidgetItem with its record, which the tree frees
// through NodeDeletion when the item goes (by the tree's own deletions or
// Qt's).
class TFolderTreeItem : public QTreeWidgetItem {
public:
    TFolderTreeItem(TFolderTree* tree, TFolderNode* data)
        : QTreeWidgetItem(NodeItemType), Tree(tree), Data(data) {}
    ~TFolderTreeItem() override {
        if (Tree) Tree->NodeDeletion(this);
    }
    bool operator<(const QTreeWidgetItem& other) const override {
        return TFolderTree::CompareNodes(this, &other) < 0;
    }

    TFolderTree* Tree;
    TFolderNode* Data;
};

TFolderTree::TFolderTree(QWidget* owner, TShellSources sources)
    : QTreeWidget(owner), Sources(std::move(sources)) {
    InstallFolderTreeAccessibility();
    clear();
    setHeaderHidden(true);
    setColumnCount(1);
    setEditTriggers(NoEditTriggers);
    setUniformRowHeights(true);
    setSelectionMode(SingleSelection);
    // The tree's look lives here alone, for every window that shows one:
    // the indentation of the window's layout, and a selection that stays
    // visible while the tree does not have the focus, in a colour of its
    // own then (see ShowFocusInSelection).
    setIndentation(19);
    FocusedSelection = palette().color(QPalette::Active, QPalette::Highlight);
    FocusedSelectionText = palette().color(QPalette::Active, QPalette::HighlightedText);
    ShowFocusInSelection(false);

    Ns = TShellNamespace::Create(Sources);
    Desktop = Ns->DesktopFolder();

    connect(this, &QTreeView::expanded, this, &TFolderTree::OnExpanded);
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        // A node that becomes current because its predecessor was deleted is
        // not selected by Qt; select it so that what is shown and what
        // GetSelectedPath gives agree. Deferred: this runs inside the model's
        // removal.
        if (current)
            QTimer::singleShot(0, this, [this] {
                if (QTreeWidgetItem* c = currentItem(); c && !c->isSelected()) c->setSelected(true);
            });
        ReportPick();
    });
    // Taking the selection away (Ctrl+click) changes what GetSelectedPath
    // gives, and so does selecting the current node.
    connect(this, &QTreeWidget::itemSelectionChanged, this, &TFolderTree::ReportPick);
    connect(this, &QTreeView::collapsed, this, &TFolderTree::OnCollapsed);

    // One column as wide as the widest label shown (at least as wide as the
    // view), so that a long or deep name gets a horizontal scroll bar
    // instead of being cut.
    header()->setStretchLastSection(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollMode(ScrollPerPixel);
    setTextElideMode(Qt::ElideNone);
    FillTimer.setSingleShot(true);
    FillTimer.setInterval(0);
    connect(&FillTimer, &QTimer::timeout, this, &TFolderTree::FillSome);
    WidthTimer.setSingleShot(true);
    WidthTimer.setInterval(0);
    connect(&WidthTimer, &QTimer::timeout, this, &TFolderTree::FitColumnWidth);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model(), signal, this, [this] { WidthTimer.start(); });
    connect(model(), &QAbstractItemModel::dataChanged, this, [this] { WidthTimer.start(); });
    connect(model(), &QAbstractItemModel::modelReset, this, [this] { WidthTimer.start(); });
    CreateSystemImages();
}

TFolderTree::~TFolderTree() {
    blockSignals(true);
    // The model outlives this part of the tree and reports its end.
    model()->disconnect(this);
    Deactivate();
    clear();
}

void TFolderTree::SetActive(bool active) { active ? Activate() : Deactivate(); }

void TFolderTree::SetFolderOptions(SFolderOption options) {
    FFolderOptions = options;
    if (FActive) {
        UpdateRecycleBinNode();
        UpdateNetworkNode();
    }
}

void TFolderTree::SetDisplayMode(TDisplayMode mode) {
    FDisplayMode = mode;
    if (FActive) ApplyDisplayMode(RootNode());
}

void TFolderTree::Activate() {
    if (FActive) return;
    FActive = true;
    // The watcher comes first, so that the top node's folders are watched
    // before they are listed; that it could not be had is told when the
    // tree registers, once it is filled.
    try {
        NotifyWindow = std::make_unique<TFolderWatcher>(
            [this](TFolderWatcher::TBatch& batch) { ShellNotifyWndProc(batch); });
    } catch (const std::exception&) {
        NotifyWindow.reset();
    }
    FillRoot();
    SetFolderOptions(FFolderOptions);
    SetDisplayMode(FDisplayMode);
    RegisterShellNotify();
}

void TFolderTree::Deactivate() {
    DeregisterShellNotify();
    if (QTreeWidgetItem* root = RootNode()) {
        TDrawingLock lock(this);
        delete root;
    }
    FActive = false;
}

std::string TFolderTree::GetSelectedPath() const {
    // The current node counts only while it is selected: Ctrl+click can take
    // the selection away from it, and then nothing is picked.
    return GetNodePath(PickedNode());
}

QTreeWidgetItem* TFolderTree::PickedNode() const {
    QTreeWidgetItem* node = currentItem();
    return node && node->isSelected() ? node : nullptr;
}

void TFolderTree::ReportPick() {
    if (HoldPicks > 0) return;
    const TFolderNode* d = NodeData(PickedNode());
    const uint64_t picked = d ? d->Serial : 0;
    if (picked == ReportedPick) return;
    ReportedPick = picked;
    emit Change();
}

QTreeWidgetItem* TFolderTree::RootNode() const {
    return topLevelItemCount() ? topLevelItem(0) : nullptr;
}
QTreeWidgetItem* TFolderTree::MyComputerNode() const { return FindNodeOfKind(nkMyComputer); }
QTreeWidgetItem* TFolderTree::NetworkNode() const { return FindNodeOfKind(nkNetwork); }
QTreeWidgetItem* TFolderTree::RecycleBinNode() const { return FindNodeOfKind(nkRecycleBin); }

QTreeWidgetItem* TFolderTree::FindNodeOfKind(TFolderNodeKind kind) const {
    std::vector<QTreeWidgetItem*> stack;
    for (int i = topLevelItemCount() - 1; i >= 0; --i) stack.push_back(topLevelItem(i));
    while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        if (const TFolderNode* d = NodeData(item); d && d->Kind == kind) return item;
        for (int i = item->childCount() - 1; i >= 0; --i) stack.push_back(item->child(i));
    }
    return nullptr;
}

TFolderNode* TFolderTree::NodeData(const QTreeWidgetItem* node) {
    if (!node || node->type() != NodeItemType) return nullptr;
    return static_cast<const TFolderTreeItem*>(node)->Data;
}

std::string TFolderTree::GetNodePath(const QTreeWidgetItem* node) const {
    const TFolderNode* d = NodeData(node);
    if (!d || d->Kind == nkNetwork || d->Kind == nkRecycleBin || d->Kind == nkMyComputer ||
        d->Kind == nkNetworkChild)
        return {};
    return d->Path;
}

int TFolderTree::CompareNodes(const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
    const TFolderNode* da = NodeData(a);
    const TFolderNode* db = NodeData(b);
    const bool sa = da && IsSpecialKind(da->Kind);
    const bool sb = db && IsSpecialKind(db->Kind);
    if (sa || sb) return sa == sb ? 0 : (sa ? -1 : 1);
    return CompareFolderLabels(a->text(0), b->text(0));
}

QString TFolderTree::NodeLabel(const std::string& name, bool byDisplayMode) const {
    return FolderLabel(name, byDisplayMode ? FDisplayMode : dmAsis);
}

void TFolderTree::FillRoot() {
    TDrawingLock lock(this);
    TPathInfo desk;
    if (!GetSpecialFolder(CSIDL_DESKTOP, desk)) return;
    FDesktopPath = desk.Path;
    QTreeWidgetItem* root = AddFolderNode(desk.IdList, nullptr, true);
    if (!root) return;
    TFolderNode* rd = NodeData(root);
    TFilePathList names = GetDisplayNames(desk.IdList, rd->ShellFolder.get());
    root->setText(0, NodeLabel(names.NormalName, false));
    rd->Path = FDesktopPath;
    rd->Name = names.NormalName;
    rd->Kind = nkDesktop;

    TPathInfo drives;
    if (GetSpecialFolder(CSIDL_DRIVES, drives)) {
        if (QTreeWidgetItem* dn = AddFolderNode(drives.IdList, root, true)) {
            TFolderNode* dd = NodeData(dn);
            names = GetDisplayNames(drives.IdList, rd->ShellFolder.get());
            dn->setText(0, NodeLabel(names.NormalName, false));
            dd->Path.clear();
            dd->Name = names.NormalName;
            dd->Kind = nkMyComputer;
        }
    }
    FillChildren(root);
    root->setChildIndicatorPolicy(root->childCount() > 0
                                      ? QTreeWidgetItem::ShowIndicator
                                      : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    root->setExpanded(true);
    if (QTreeWidgetItem* mc = MyComputerNode()) mc->setExpanded(true);
}

bool TFolderTree::GetSpecialFolder(int csidl, TPathInfo& info) {
    TItemIdList list;
    if (Failed(Ns->GetSpecialFolderLocation(csidl, list))) return false;
    info.IdList = list;
    info.Path = PidlToPath(list);
    info.IconIndex = Ns->GetIconIndex(list, false);
    info.OpenIconIndex = Ns->GetIconIndex(list, true);
    return true;
}

void TFolderTree::CreateSystemImages() {
    // The icons come from the theme, not from the desktop folder; the
    // lookup only says whether the namespace knows one.
    TPathInfo info;
    GetSpecialFolder(CSIDL_DESKTOPDIRECTORY, info);
    Images = TSystemImageList::Shared();
}

std::string TFolderTree::GetDisplayName(const TItemIdList& id, uint32_t flags,
                                        TShellFolder* folder) {
    return folder ? DisplayNameOf(*folder, id, flags) : std::string();
}

TFilePathList TFolderTree::GetDisplayNames(const TItemIdList& id, TShellFolder* folder) {
    if (!folder) folder = Desktop.get();
    return folder ? DisplayNamesOf(*folder, id) : TFilePathList();
}

TItemParent TFolderTree::ParentOf(const QTreeWidgetItem* parent) const {
    TItemParent p;
    if (const TFolderNode* pd = NodeData(parent)) {
        p.Exists = true;
        p.Kind = pd->Kind;
        p.IdList = pd->IdList;
    }
    return p;
}

QTreeWidgetItem* TFolderTree::AddFolderNode(const TItemIdList& id, QTreeWidgetItem* parent,
                                            bool forced) {
    TFolderNode* pd = NodeData(parent);
    TShellFolder* folder = pd && pd->ShellFolder ? pd->ShellFolder.get() : Desktop.get();
    if (!folder) return nullptr;
    std::optional<TListedItem> item =
        DescribeItem(*Ns, *folder, ParentOf(parent), id, forced, FDisplayMode);
    if (!item) return nullptr;
    QTreeWidgetItem* node = MakeNode(*item, parent);
    if (!parent)
        insertTopLevelItem(0, node);
    else if (item->Virtual && FFolderOptions.Contains(foVirtualFirst))
        parent->insertChild(0, node);
    else
        parent->addChild(node);
    return node;
}

QTreeWidgetItem* TFolderTree::MakeNode(TListedItem& item, QTreeWidgetItem* parent) {
    const TFolderNode* pd = NodeData(parent);
    auto data = std::make_unique<TFolderNode>();
    // A network folder is watched only once it is read, as it is looked at
    // only then.
    data->Path = item.Names.ParsingName;
    if (!Ns->IsNetworkMountPoint(data->Path)) WatchNode(*data);
    data->IdList = std::move(item.IdList);
    data->IdListSize = data->IdList.Size();
    data->Name = item.Names.InFolderName;
    data->HasParent = parent != nullptr;
    data->Kind = nkFolder;
    data->Serial = NextSerial++;
    if (parent) {
        data->ShellFolder = std::move(item.Folder);
        if (pd && pd->Kind == nkNetwork) {
            data->Kind = nkNetworkChild;
            data->Path = "\\\\" + item.Names.InFolderName;
        }
    } else {
        data->ShellFolder = Desktop;
    }

    auto* node = new TFolderTreeItem(this, data.release());
    Nodes[node->Data->Serial] = node;
    if (IsFileSystemPath(node->Data->Path)) NodesByPath.emplace(node->Data->Path, node);
    const uint32_t attrs = item.Attributes;
    const int overlay = (attrs & SFGAO_SHARE)  ? OverlayShare
                        : (attrs & SFGAO_LINK) ? OverlayLink
                                               : 0;
    if (Images) node->setIcon(0, Images->Icon(item.Icon, overlay));
    node->setChildIndicatorPolicy((attrs & SFGAO_HASSUBFOLDER)
                                      ? QTreeWidgetItem::ShowIndicator
                                      : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    node->setText(0, NodeLabel(item.Names.InFolderName, true));
    return node;
}

bool TFolderTree::AddListedNodes(QTreeWidgetItem* node, std::vector<TListedItem>& items,
                                 size_t from, size_t to) {
    QList<QTreeWidgetItem*> batch;
    bool added = false;
    for (size_t i = from; i < to; ++i) {
        QTreeWidgetItem* child = MakeNode(items[i], node);
        added = true;
        if (items[i].Virtual && FFolderOptions.Contains(foVirtualFirst))
            node->insertChild(0, child);
        else
            batch.append(child);
    }
    if (!batch.isEmpty()) {
        // Before the row that says the folder is being read, which stays
        // last until every node is made.
        const QTreeWidgetItem* status = StatusRow(node);
        node->insertChildren(
            status ? node->indexOfChild(const_cast<QTreeWidgetItem*>(status)) : node->childCount(),
            batch);
    }
    return added;
}

bool TFolderTree::FillChildren(QTreeWidgetItem* node) {
    TWaitCursor wait;
    TDrawingLock lock(this);
    TFolderNode* d = NodeData(node);
    if (!d || !d->ShellFolder) {
        node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        return false;
    }
    // Watched before it is listed, so that a change made while it is read
    // is not lost.
    WatchNode(*d);
    std::shared_ptr<TListingJob> job;
    if (const auto it = Reading.find(d->Serial); it != Reading.end() && !it->second.Merge)
        job = it->second.Job;
    else
        job = StartListing(node);
    if (!job->Wait(TFolderLister::WaitBudgetMs())) {
        TReading reading;
        reading.Job = job;
        Reading[d->Serial] = std::move(reading);
        if (!StatusRow(node)) ShowStatus(node, QString::fromUtf8(ReadingText));
        return true;
    }
    Reading.erase(d->Serial);
    TListing listing = job->Take();
    return ApplyListing(node, listing);
}

std::shared_ptr<TListingJob> TFolderTree::StartListing(QTreeWidgetItem* node) {
    const TFolderNode* d = NodeData(node);
    TListingRequest request;
    request.Ns = Ns;
    request.Folder = d->ShellFolder;
    request.Parent = ParentOf(node);
    request.Path = d->Path;
    request.Mode = FDisplayMode;
    request.Sorted = d->Kind != nkNetwork && d->Kind != nkMyComputer;
    const uint64_t serial = d->Serial;
    return Lister.Start(std::move(request), [this, serial](const TListingJob* arrived) {
        OnListingArrived(serial, arrived);
    });
}

bool TFolderTree::ApplyListing(QTreeWidgetItem* node, TListing& listing) {
    RemoveStatus(node);
    TFolderNode* d = NodeData(node);
    if (!listing.Ok) {
        node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        return false;
    }
    d->ChildrenRead = true;
    const bool added = AddListedNodes(node, listing.Items, 0, listing.Items.size());
    node->setChildIndicatorPolicy(added ? QTreeWidgetItem::ShowIndicator
                                        : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    if (added && d->Kind != nkNetwork && d->Kind != nkMyComputer)
        node->sortChildren(0, Qt::AscendingOrder);
    return added;
}

void TFolderTree::OnListingArrived(uint64_t serial, const TListingJob* job) {
    const auto it = Reading.find(serial);
    // Taken already (it came within the wait), or let go of since.
    if (it == Reading.end() || it->second.Job.get() != job) return;
    TReading reading = std::move(it->second);
    Reading.erase(it);
    TListing listing = reading.Job->Take();
    QTreeWidgetItem* node = NodeBySerial(serial);
    TFolderNode* d = NodeData(node);
    if (!d) return;
    if (reading.Merge) {
        if (reading.Again) {
            RefreshNode(node, reading.Replaced);
            return;
        }
        const TRefreshPlace place = SaveRefreshPlace(node);
        MergeListing(node, listing, reading.Replaced);
        RestoreRefreshPlace(node, place);
        TryPendingPick();
        return;
    }
    if (!listing.Ok) {
        // Said in the folder's row of its own, so that the user sees why
        // it stays empty; opening the folder again tries again.
        QString text = QStringLiteral("Kann nicht gelesen werden");
        if (listing.Error)
            text += QStringLiteral(": ") + QString::fromStdString(SystemText(listing.Error));
        ShowStatus(node, text);
        node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        TryPendingPick();
        return;
    }
    d->ChildrenRead = true;
    Filling[serial] = TFill{std::move(listing), 0, false};
    FillTimer.start();
}

void TFolderTree::FillSome() {
    QElapsedTimer slice;
    slice.start();
    for (auto it = Filling.begin(); it != Filling.end() && slice.elapsed() < FillSliceMs;) {
        QTreeWidgetItem* node = NodeBySerial(it->first);
        if (!node) {
            it = Filling.erase(it);
            continue;
        }
        TFill& fill = it->second;
        std::vector<TListedItem>& items = fill.Listing.Items;
        while (fill.Next < items.size() && slice.elapsed() < FillSliceMs) {
            const size_t end = std::min(items.size(), fill.Next + FillBatch);
            if (AddListedNodes(node, items, fill.Next, end)) fill.Added = true;
            fill.Next = end;
        }
        if (fill.Next < items.size()) {
            ++it;
            continue;
        }
        const bool added = fill.Added;
        it = Filling.erase(it);
        FinishFill(node, added);
    }
    if (!Filling.empty())
        FillTimer.start();
    else
        TryPendingPick();
}

void TFolderTree::FinishFill(QTreeWidgetItem* node, bool added) {
    RemoveStatus(node);
    node->setChildIndicatorPolicy(added ? QTreeWidgetItem::ShowIndicator
                                        : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    if (!added && node->isExpanded()) {
        // As a folder read in time: one without subfolders loses its
        // button and stays closed.
        const QScopedValueRollback<int> quiet(QuietCollapse, QuietCollapse + 1);
        node->setExpanded(false);
    }
}

QTreeWidgetItem* TFolderTree::StatusRow(const QTreeWidgetItem* node) {
    const int n = node ? node->childCount() : 0;
    QTreeWidgetItem* last = n ? node->child(n - 1) : nullptr;
    return last && last->type() == StatusItemType ? last : nullptr;
}

bool TFolderTree::IsBeingRead(const QTreeWidgetItem* node) const {
    const TFolderNode* d = NodeData(node);
    return d && (Reading.count(d->Serial) || Filling.count(d->Serial));
}

void TFolderTree::ShowStatus(QTreeWidgetItem* node, const QString& text) {
    QTreeWidgetItem* row = StatusRow(node);
    if (!row) {
        row = new QTreeWidgetItem(StatusItemType);
        // Neither picked nor reached by the keys: it is no folder.
        row->setFlags(Qt::NoItemFlags);
        QFont italic = font();
        italic.setItalic(true);
        row->setFont(0, italic);
        node->addChild(row);
    }
    row->setText(0, text);
    row->setToolTip(0, text);
}

void TFolderTree::RemoveStatus(QTreeWidgetItem* node) { delete StatusRow(node); }

void TFolderTree::ForgetReading(uint64_t serial) {
    Reading.erase(serial);
    Filling.erase(serial);
}

void TFolderTree::FreeItemId(TItemIdList& id) {
    if (!id.Empty()) id.Release();
}

void TFolderTree::OnExpanded(const QModelIndex& index) {
    QTreeWidgetItem* item = itemFromIndex(index);
    if (!NodeData(item)) return;
    bool allow = true;
    NodeExpanding(item, allow);
    if (!allow) collapseItem(item);
    if (item->isExpanded()) AnnounceOpenedOrClosed(*this, item);
    // At once, not later: a key that follows at once must find the new
    // rows wide enough to be picked (see FitColumnWidth).
    FitColumnWidth();
}

void TFolderTree::OnCollapsed(const QModelIndex& index) {
    QTreeWidgetItem* node = itemFromIndex(index);
    if (QuietCollapse == 0 && node && IsBelowNode(currentItem(), node)) {
        // As the Windows tree view does: a pick hidden by closing a folder
        // above it moves to the folder being closed.
        setCurrentItem(node);
    }
    if (node && QuietCollapse == 0) AnnounceOpenedOrClosed(*this, node);
    FitColumnWidth();
}

void TFolderTree::FitColumnWidth() {
    // Qt picks a node reached by the keyboard through the point at the
    // middle of its rectangle. With the column only as wide as the view,
    // a node indented beyond the column's right edge (about 17 levels deep
    // at the window's width) has an empty rectangle: the pick then finds
    // no node, and Qt clears the selection and the current node. A column
    // as wide as every label shown gives every node a rectangle.
    if (columnCount() < 1) return;
    const int wanted = std::max(sizeHintForColumn(0), viewport()->width());
    if (header()->sectionSize(0) != wanted) header()->resizeSection(0, wanted);
}

void TFolderTree::NodeExpanding(QTreeWidgetItem* node, bool& allow) {
    // A folder that could not be read is tried again when it is opened.
    if (node->childCount() == 1 && StatusRow(node) && !IsBeingRead(node)) RemoveStatus(node);
    if (node->childCount() > 0) {
        allow = true;
        return;
    }
    TDrawingLock lock(this);
    try {
        allow = FillChildren(node);
    } catch (const std::exception&) {
        allow = false;
    }
}

void TFolderTree::NodeDeletion(QTreeWidgetItem* node) {
    auto* item = static_cast<TFolderTreeItem*>(node);
    TFolderNode* d = item->Data;
    if (!d) return;
    if (d->Watched && NotifyWindow) NotifyWindow->Release(d->Path);
    ForgetReading(d->Serial);
    Nodes.erase(d->Serial);
    for (auto [it, end] = NodesByPath.equal_range(d->Path); it != end; ++it) {
        if (it->second == item) {
            NodesByPath.erase(it);
            break;
        }
    }
    FreeItemId(d->IdList);
    delete d;
    item->Data = nullptr;
}

void TFolderTree::UpdateRecycleBinNode() {
    if (!FFolderOptions.Contains(foRecycleBin)) {
        if (QTreeWidgetItem* bin = RecycleBinNode()) delete bin;
        return;
    }
    if (RecycleBinNode() || !RootNode()) return;
    TPathInfo info;
    if (!GetSpecialFolder(CSIDL_BITBUCKET, info)) return;
    QTreeWidgetItem* bin = AddFolderNode(info.IdList, RootNode(), true);
    if (!bin) return;
    TFolderNode* d = NodeData(bin);
    const TFilePathList names =
        GetDisplayNames(info.IdList, NodeData(RootNode())->ShellFolder.get());
    bin->setText(0, NodeLabel(names.NormalName, false));
    d->Path.clear();
    d->Name = names.NormalName;
    d->Kind = nkRecycleBin;
}

void TFolderTree::UpdateNetworkNode() {
    if (!FFolderOptions.Contains(foNetworkNeighborhood)) {
        if (QTreeWidgetItem* net = NetworkNode()) delete net;
        return;
    }
    if (NetworkNode() || !RootNode()) return;
    TPathInfo info;
    if (!GetSpecialFolder(CSIDL_NETWORK, info)) return;
    info.Name = GetDisplayNames(info.IdList, Desktop.get()).NormalName;
    QTreeWidgetItem* net = AddFolderNode(info.IdList, RootNode(), true);
    if (!net) return;
    TFolderNode* d = NodeData(net);
    net->setText(0, NodeLabel(info.Name, false));
    d->Path = "\\\\";
    d->Name = info.Name;
    d->Kind = nkNetwork;
}

void TFolderTree::ApplyDisplayMode(QTreeWidgetItem* node) {
    const TFolderNode* d = NodeData(node);
    if (!d) return;
    node->setText(0, NodeLabel(d->Name, true));
    for (int i = 0; i < node->childCount(); ++i) ApplyDisplayMode(node->child(i));
}

void TFolderTree::ClearChildren(QTreeWidgetItem* node) {
    TFolderNode* d = NodeData(node);
    if (!d) return;
    d->ChildrenRead = false;
    // A listing under way shows the folder as it was: the next read starts
    // a new one.
    ForgetReading(d->Serial);
    bool keeps = false;
    for (int i = 0; i < node->childCount() && !keeps; ++i) {
        const TFolderNode* c = NodeData(node->child(i));
        keeps = c && (c->Kind == nkMyComputer || c->Kind == nkNetwork);
    }
    if (!keeps) {
        const QList<QTreeWidgetItem*> children = node->takeChildren();
        qDeleteAll(children);
    } else {
        // One by one, so that the kept nodes never leave the tree and keep
        // their subtrees and a selection inside them.
        for (int i = node->childCount() - 1; i >= 0; --i) {
            const TFolderNode* c = NodeData(node->child(i));
            if (!c || (c->Kind != nkMyComputer && c->Kind != nkNetwork)) delete node->child(i);
        }
    }
    node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
}

void TFolderTree::CollapseAll(QTreeWidgetItem* node) {
    std::vector<QTreeWidgetItem*> stack{node};
    while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        if (!item->isExpanded()) continue;
        item->setExpanded(false);
        for (int i = 0; i < item->childCount(); ++i) stack.push_back(item->child(i));
    }
}

QTreeWidgetItem* TFolderTree::NodeBySerial(uint64_t serial) const {
    const auto it = Nodes.find(serial);
    return it == Nodes.end() ? nullptr : it->second;
}

void TFolderTree::ClearTreeSelection() {
    clearSelection();
    setCurrentItem(nullptr);
}

QTreeWidgetItem* TFolderTree::FindNodeByPath(const std::string& path, bool exact) {
    bool unknown = false;
    QTreeWidgetItem* node = LookUp(path, exact, unknown);
    if (unknown) ClearTreeSelection();
    return node;
}

bool TFolderTree::SelectPath(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    PendingPick.clear();
    bool unknown = false;
    QTreeWidgetItem* node = p.empty() ? nullptr : LookUp(p, false, unknown);
    const TFolderNode* d = NodeData(node);
    if (!d) return false;
    if (d->Path != p) {
        if (!IsBeingRead(node)) return false;
        PendingPick = p;
        return true;
    }
    {
        const QScopedValueRollback<int> hold(HoldPicks, HoldPicks + 1);
        for (QTreeWidgetItem* up = node->parent(); up; up = up->parent()) up->setExpanded(true);
        setCurrentItem(node, 0, QItemSelectionModel::ClearAndSelect);
        scrollToItem(node);
    }
    ReportPick();
    return true;
}

void TFolderTree::TryPendingPick() {
    if (PendingPick.empty()) return;
    const std::string p = PendingPick;
    PendingPick.clear();
    if (!SelectPath(p)) PendingPick.clear();
}

QTreeWidgetItem* TFolderTree::LookUp(const std::string& path, bool exact, bool& unknown) {
    unknown = true;
    if (path.empty()) return nullptr;
    std::string p = path;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    QTreeWidgetItem* root = RootNode();
    if (!root) return nullptr;
    QTreeWidgetItem* node = nullptr;
    std::string acc;
    if (!FDesktopPath.empty() && (p == FDesktopPath || IsBelowPath(FDesktopPath, p)) &&
        NodeData(root)->Path == FDesktopPath) {
        node = root;
        acc = FDesktopPath;
    } else if (QTreeWidgetItem* mc = MyComputerNode()) {
        if (mc->childCount() == 0) mc->setExpanded(true);
        // The drive is the one with the longest mount point above the path.
        for (int i = 0; i < mc->childCount(); ++i) {
            const TFolderNode* d = NodeData(mc->child(i));
            if (!d || !IsFileSystemPath(d->Path)) continue;
            if ((d->Path == p || IsBelowPath(d->Path, p)) && d->Path.size() > acc.size()) {
                node = mc->child(i);
                acc = d->Path;
            }
        }
    }
    if (!node) return nullptr;
    unknown = false;
    QTreeWidgetItem* current = node;
    size_t pos = acc.size();
    while (pos < p.size()) {
        while (pos < p.size() && p[pos] == '/') ++pos;
        if (pos >= p.size()) break;
        size_t end = p.find('/', pos);
        if (end == std::string::npos) end = p.size();
        const std::string component = p.substr(pos, end - pos);
        pos = end;
        if (current->childCount() == 0 && !exact) FillChildren(current);
        acc = JoinPath(acc, component);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < current->childCount() && !next; ++i) {
            const TFolderNode* c = NodeData(current->child(i));
            if (c && c->Path == acc) next = current->child(i);
        }
        if (!next) {
            if (exact) current = nullptr;
            break;
        }
        current = next;
    }
    return current;
}

QTreeWidgetItem* TFolderTree::FindBelow(QTreeWidgetItem* node, const std::string& path) {
    QTreeWidgetItem* current = node;
    while (current) {
        const TFolderNode* d = NodeData(current);
        if (d && d->Path == path) return current;
        if (current->childCount() == 0) FillChildren(current);
        QTreeWidgetItem* next = nullptr;
        size_t best = 0;
        for (int i = 0; i < current->childCount(); ++i) {
            const TFolderNode* c = NodeData(current->child(i));
            if (!c || !IsFileSystemPath(c->Path) || c->Path.size() <= best) continue;
            if (c->Path == path || IsBelowPath(c->Path, path)) {
                next = current->child(i);
                best = c->Path.size();
            }
        }
        current = next;
    }
    return nullptr;
}

QTreeWidgetItem* TFolderTree::DriveOf(const std::string& path) const {
    QTreeWidgetItem* mc = MyComputerNode();
    QTreeWidgetItem* drive = nullptr;
    size_t best = 0;
    for (int i = 0; mc && i < mc->childCount(); ++i) {
        const TFolderNode* d = NodeData(mc->child(i));
        if (!d || !IsFileSystemPath(d->Path) || d->Path.size() <= best) continue;
        if (d->Path == path || IsBelowPath(d->Path, path)) {
            drive = mc->child(i);
            best = d->Path.size();
        }
    }
    return drive;
}

void TFolderTree::RefreshDrive(const std::string& mountPoint, bool forced) {
    try {
        QTreeWidgetItem* mc = MyComputerNode();
        if (!mc) return;
        QTreeWidgetItem* drive = nullptr;
        for (int i = 0; i < mc->childCount() && !drive; ++i)
            if (const TFolderNode* d = NodeData(mc->child(i)); d && d->Path == mountPoint)
                drive = mc->child(i);
        if (!drive) return;
        TFolderNode* md = NodeData(mc);
        if (!md->ShellFolder) return;
        TItemIdList id;
        if (md->ShellFolder->ParseDisplayName(mountPoint, id) != S_OK || id.Empty()) return;
        const TFilePathList names = GetDisplayNames(id, md->ShellFolder.get());
        FreeItemId(id);
        const QString fresh = NodeLabel(names.NormalName, false);
        if (drive->text(0) != fresh || forced) {
            {
                TDrawingLock lock(this);
                const QScopedValueRollback<int> quiet(QuietCollapse, QuietCollapse + 1);
                ClearChildren(drive);
                CollapseAll(drive);
            }
            drive->setText(0, fresh);
        }
    } catch (const std::exception&) {
    }
}

void TFolderTree::CheckSelectedFolder() {
    QTreeWidgetItem* selected = currentItem();
    const TFolderNode* d = NodeData(selected);
    if (!d) return;
    const QTreeWidgetItem* parent = selected->parent();
    const bool isDrive = parent && NodeData(parent) && NodeData(parent)->Kind == nkMyComputer;
    if (!IsFileSystemPath(d->Path) || isDrive) {
        selected->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        return;
    }
    struct stat st;
    if (stat(d->Path.c_str(), &st) != 0) {
        if (const QTreeWidgetItem* drive = DriveOf(d->Path))
            RefreshDrive(NodeData(drive)->Path, true);
    }
}

void TFolderTree::mousePressEvent(QMouseEvent* event) {
    // The user's pick goes before one that waits for a folder.
    PendingPick.clear();
    // Qt makes the clicked node current before it selects it; the change is
    // reported once, when both are done.
    {
        const QScopedValueRollback<int> hold(HoldPicks, HoldPicks + 1);
        QTreeWidget::mousePressEvent(event);
    }
    ReportPick();
}

void TFolderTree::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) CheckSelectedFolder();
    {
        const QScopedValueRollback<int> hold(HoldPicks, HoldPicks + 1);
        QTreeWidget::mouseDoubleClickEvent(event);
    }
    ReportPick();
}

void TFolderTree::keyPressEvent(QKeyEvent* event) {
    // "*" would open everything below the node, and with folders read as
    // they open that means reading the whole disk; it opens one level here.
    if (event->key() == Qt::Key_Asterisk) {
        if (QTreeWidgetItem* current = currentItem()) current->setExpanded(true);
        event->accept();
        return;
    }
    FitColumnWidth();
    PendingPick.clear();
    {
        const QScopedValueRollback<int> hold(HoldPicks, HoldPicks + 1);
        QTreeWidget::keyPressEvent(event);
    }
    ReportPick();
}

void TFolderTree::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    FitColumnWidth();
}

bool TFolderTree::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // The full name of a node whose label does not fit in the view.
        const auto* help = static_cast<QHelpEvent*>(event);
        QTreeWidgetItem* node = itemAt(help->pos());
        const QRect label = node ? LabelRect(node) : QRect();
        if (node && !viewport()->rect().contains(label))
            QToolTip::showText(help->globalPos(), node->text(0), viewport(), label);
        else
            QToolTip::hideText();
        return true;
    }
    return QTreeWidget::viewportEvent(event);
}

QRect TFolderTree::LabelRect(const QTreeWidgetItem* node) const {
    // The row's part from the icon to the end of the text, in viewport
    // coordinates; the column's rectangle reaches further, to its end.
    const QRect row = visualItemRect(node);
    // A view without an icon size of its own draws icons at the style's
    // small size.
    const int iconWidth = iconSize().isValid()
                              ? iconSize().width()
                              : style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    const int icon = node->icon(0).isNull() ? 0 : iconWidth + 4;
    const int text = fontMetrics().horizontalAdvance(node->text(0)) + 6;
    return QRect(row.left(), row.top(), std::min(row.width(), icon + text), row.height());
}

void TFolderTree::scrollTo(const QModelIndex& index, ScrollHint hint) {
    QTreeWidget::scrollTo(index, hint);
    // Qt scrolls the column into view, not the node: for a node deeper than
    // the view is wide, bring its label in sight as well.
    const QTreeWidgetItem* node = itemFromIndex(index);
    if (!node || !isVisible()) return;
    const QRect label = LabelRect(node);
    const int width = viewport()->width();
    QScrollBar& bar = *horizontalScrollBar();
    if (label.right() >= width)
        bar.setValue(bar.value() + std::min(label.right() - width + 1, label.left()));
    else if (label.left() < 0)
        bar.setValue(bar.value() + label.left());
}

void TFolderTree::ShowFocusInSelection(bool focused) {
    // Which of the two trees the keys go to, told by the selection: the
    // strong highlight in the tree with the focus, a pale one with the
    // text's own colour in the other, both easily read.
    QPalette pal = palette();
    QColor bar = FocusedSelection;
    QColor text = FocusedSelectionText;
    // Darker where the theme's highlight leaves its text hard to read.
    for (int i = 0; i < 12 && ContrastRatio(bar, text) < 4.5; ++i)
        bar = text.lightnessF() > 0.5 ? bar.darker(112) : bar.lighter(112);
    if (!focused) {
        const QColor base = pal.color(QPalette::Active, QPalette::Base);
        bar = QColor::fromRgbF(0.3f * bar.redF() + 0.7f * base.redF(),
                               0.3f * bar.greenF() + 0.7f * base.greenF(),
                               0.3f * bar.blueF() + 0.7f * base.blueF());
        text = pal.color(QPalette::Active, QPalette::Text);
    }
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::Highlight, bar);
        pal.setColor(group, QPalette::HighlightedText, text);
    }
    setPalette(pal);
}

void TFolderTree::focusInEvent(QFocusEvent* event) {
    ShowFocusInSelection(true);
    if (currentIndex().isValid()) {
        QTreeWidget::focusInEvent(event);
        // Qt tells of the tree's focus after this handler, and names no
        // node; the reader is told the current node after it, unless the
        // event that brought the focus (a click) moves it and tells itself.
        NodeFocusDue = true;
        QTimer::singleShot(0, this, [this] {
            if (!NodeFocusDue || !hasFocus()) return;
            NodeFocusDue = false;
            AnnounceNode(*this, currentItem(), QAccessible::Focus);
        });
        return;
    }
    // Qt makes the first node current when a tree without a current node
    // gets the focus; that would be a pick the user never made.
    {
        const QSignalBlocker block(selectionModel());
        QTreeWidget::focusInEvent(event);
        if (currentIndex().isValid())
            selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    // Without a current node Qt draws no focus at all (see paintEvent).
    viewport()->update();
}

void TFolderTree::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    {
        const QScopedValueRollback mute(MutedQtItemEvents, MutedQtItemEvents + 1);
        QTreeWidget::currentChanged(current, previous);
    }
    if (hasFocus() && current.isValid()) {
        NodeFocusDue = false;
        AnnounceNode(*this, itemFromIndex(current), QAccessible::Focus);
    }
}

void TFolderTree::selectionChanged(const QItemSelection& selected,
                                   const QItemSelection& deselected) {
    {
        const QScopedValueRollback mute(MutedQtItemEvents, MutedQtItemEvents + 1);
        QTreeWidget::selectionChanged(selected, deselected);
    }
    // One node at most is selected: the reader is told which, or that none
    // is any more.
    if (const QModelIndex now = selected.indexes().value(0); now.isValid())
        AnnounceNode(*this, itemFromIndex(now), QAccessible::Selection);
    else if (const QModelIndex gone = deselected.indexes().value(0); gone.isValid())
        AnnounceNode(*this, itemFromIndex(gone), QAccessible::SelectionRemove);
}

void TFolderTree::focusOutEvent(QFocusEvent* event) {
    QTreeWidget::focusOutEvent(event);
    ShowFocusInSelection(false);
    if (!currentIndex().isValid()) viewport()->update();
}

QRect TFolderTree::FocusRect() const {
    if (!hasFocus() || currentIndex().isValid()) return {};
    // On the node the first key reaches (the top node); around the whole
    // view while that one is scrolled away.
    const QTreeWidgetItem* root = RootNode();
    const QRect row = root ? visualItemRect(root) : QRect();
    if (row.isValid() && row.intersects(viewport()->rect())) {
        QRect r = LabelRect(root);
        if (r.left() < 0) r.setLeft(0);
        return r;
    }
    return viewport()->rect().adjusted(0, 0, -1, -1);
}

void TFolderTree::paintEvent(QPaintEvent* event) {
    QTreeWidget::paintEvent(event);
    // A tree with the keyboard focus but no current node would show no
    // focus at all: the user tabbing into it could not tell where it went.
    const QRect focus = FocusRect();
    if (focus.isNull()) return;
    QPainter painter(viewport());
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = focus;
    option.backgroundColor = palette().color(QPalette::Base);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

// ---- change tracking ----

void TFolderTree::RegisterShellNotify() {
    NotifyEntry = std::make_unique<TNotifyEntry>();
    if (!NotifyWindow) throw std::runtime_error("Could not register SHChangeNotify");
    NotifyHandle = NotifyWindow->Descriptor();
    NotifyWindow->FollowMounts(Sources.MountInfoFile, Sources.DiskLabelDir, MountPollMs);
}

void TFolderTree::DeregisterShellNotify() {
    NotifyEntry.reset();
    NotifyWindow.reset();
    NotifyHandle = -1;
    for (auto& [serial, item] : Nodes)
        if (item->Data) item->Data->Watched = false;
}

void TFolderTree::WatchNode(TFolderNode& d) {
    if (d.Watched || !NotifyWindow || !IsFileSystemPath(d.Path)) return;
    // At the watch limit, or for a folder that cannot be watched, the
    // folder is simply not followed.
    d.Watched = NotifyWindow->Watch(d.Path);
}

std::vector<QTreeWidgetItem*> TFolderTree::NodesAt(const std::string& path) const {
    std::vector<QTreeWidgetItem*> nodes;
    for (auto [it, end] = NodesByPath.equal_range(path); it != end; ++it)
        nodes.push_back(it->second);
    return nodes;
}

void TFolderTree::UpdateButton(QTreeWidgetItem* node) {
    const TFolderNode* d = NodeData(node);
    const TFolderNode* pd = NodeData(node->parent());
    // The parent's folder is in a helper's hands while it is read; its
    // listing brings this node anew.
    if (!d || d->ChildrenRead || node->childCount() > 0 || !pd || !pd->ShellFolder ||
        IsBeingRead(node->parent()))
        return;
    const std::vector<std::string> ids = d->IdList.Names();
    if (ids.empty()) return;
    uint32_t attrs = SFGAO_HASSUBFOLDER;
    if (pd->ShellFolder->GetAttributesOf(TItemIdList::FromName(ids.back()), attrs) != S_OK) return;
    node->setChildIndicatorPolicy((attrs & SFGAO_HASSUBFOLDER)
                                      ? QTreeWidgetItem::ShowIndicator
                                      : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

std::string TFolderTree::PidlToPath(const TItemIdList& list) {
    std::string path;
    if (!Ns->GetPathFromIDList(list, path)) return {};
    if (const size_t zero = path.find('\0'); zero != std::string::npos) path.resize(zero);
    return path;
}

void TFolderTree::ShellNotifyWndProc(TFolderWatcher::TBatch& batch) {
    // First every record is taken to the nodes it concerns, then each of
    // them is read again once. All records of the batch happened before
    // that re-read, so it shows all of them; whatever happens later comes
    // in the next batch. A thousand folders made at once thus cost a few
    // re-reads of their folder, not a thousand.
    std::vector<uint64_t> toRefresh;
    std::vector<uint64_t> toCheck;
    std::unordered_set<uint64_t> marked;
    auto refresh = [&](QTreeWidgetItem* node) {
        if (const TFolderNode* d = NodeData(node); d && marked.insert(d->Serial).second)
            toRefresh.push_back(d->Serial);
    };
    // A folder whose children were never read has only its button to show
    // what is inside.
    auto follow = [&](QTreeWidgetItem* node) {
        const TFolderNode* d = NodeData(node);
        if (d && (d->ChildrenRead || node->childCount() > 0))
            refresh(node);
        else if (d)
            toCheck.push_back(d->Serial);
    };
    bool media = false;
    std::unordered_set<std::string> replaced;
    for (TChangeRecord& record : batch) {
        const std::string& path = record.Path;
        switch (record.Event) {
            case SHCNE_MKDIR: {
                // The deepest node on the way: the parent when its children
                // were read, else the new folder, found by reading them.
                QTreeWidgetItem* found = FindNodeByPath(path, false);
                refresh(found);
                // The same folder shown elsewhere follows as well.
                const QTreeWidgetItem* shownIn = found ? found->parent() : nullptr;
                for (QTreeWidgetItem* node : NodesAt(ParentPath(path)))
                    if (node != shownIn && node != found) follow(node);
                break;
            }
            case SHCNE_RMDIR:
            case SHCNE_RENAMEFOLDER:
                // Whatever stands at the path when it is read again is
                // another folder than the one shown.
                replaced.insert(path);
                if (QTreeWidgetItem* node = FindNodeByPath(path, true)) refresh(node->parent());
                for (QTreeWidgetItem* node : NodesAt(ParentPath(path))) follow(node);
                break;
            case SHCNE_UPDATEDIR:
                for (QTreeWidgetItem* node : NodesAt(path)) follow(node);
                break;
            case SHCNE_MEDIAINSERTED:
            case SHCNE_MEDIAREMOVED:
                if (!path.empty()) RefreshDrive(path, record.Forced);
                media = true;
                break;
            default:
                break;
        }
    }
    // Outer folders first: their re-read renews the nodes below them, which
    // then need none of their own.
    auto depth = [](const QTreeWidgetItem* node) {
        int n = 0;
        for (; node; node = node->parent()) ++n;
        return n;
    };
    std::vector<std::pair<int, uint64_t>> order;
    for (uint64_t serial : toRefresh)
        if (QTreeWidgetItem* node = NodeBySerial(serial)) order.push_back({depth(node), serial});
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [level, serial] : order) {
        QTreeWidgetItem* node = NodeBySerial(serial);
        if (!node) continue;
        if (node->childCount() == 0 && !node->isExpanded()) {
            // Nothing of it is in sight but its button: reading it is all
            // there is to do (a thousand new folders each cost only that).
            bool allow = true;
            NodeExpanding(node, allow);
        } else {
            RefreshNode(node, replaced);
        }
    }
    for (uint64_t serial : toCheck)
        if (QTreeWidgetItem* node = NodeBySerial(serial)) UpdateButton(node);
    if (media) {
        UpdateDrives();
        UpdateNetworkHosts();
    }
}

TFolderTree::TRefreshPlace TFolderTree::SaveRefreshPlace(QTreeWidgetItem* node) const {
    TRefreshPlace place;
    QTreeWidgetItem* selected = currentItem();
    if (IsBelowNode(selected, node)) {
        place.SelectedSerial = NodeData(selected)->Serial;
        place.SelectedPath = NodeData(selected)->Path;
        place.SelectedVisible = AncestorsExpanded(selected);
        place.SelectedPicked = selected->isSelected();
    }
    if (QTreeWidgetItem* picked = PickedNode()) {
        const QRect row = visualItemRect(picked);
        place.PickInSight = row.isValid() && viewport()->rect().intersects(row);
    }
    place.View = SaveViewPlace();
    return place;
}

void TFolderTree::RestoreRefreshPlace(QTreeWidgetItem* node, const TRefreshPlace& place) {
    {
        const QScopedValueRollback<int> quiet(QuietCollapse, QuietCollapse + 1);
        // The pick went with a folder that was replaced although its path
        // is still there: pick it again rather than leave the user with
        // another folder than the one chosen.
        if (place.SelectedSerial && !NodeBySerial(place.SelectedSerial) &&
            IsFileSystemPath(place.SelectedPath)) {
            if (QTreeWidgetItem* again = FindBelow(node, place.SelectedPath)) {
                if (place.SelectedVisible)
                    for (QTreeWidgetItem* p = again->parent(); p && p != node; p = p->parent())
                        p->setExpanded(true);
                setCurrentItem(again, 0,
                               place.SelectedPicked ? QItemSelectionModel::ClearAndSelect
                                                    : QItemSelectionModel::NoUpdate);
            }
        }
    }
    RestoreViewPlace(place.View);
    // Rows gone (hundreds of subfolders removed) may leave the view where
    // the pick is not: the user keeps seeing it.
    QTreeWidgetItem* picked = PickedNode();
    if (picked && MergeRemoved && (place.PickInSight || picked == node)) {
        const QRect row = visualItemRect(picked);
        if (!row.isValid() || !viewport()->rect().intersects(row)) scrollToItem(picked);
    }
}

void TFolderTree::RefreshNode(QTreeWidgetItem* node,
                              const std::unordered_set<std::string>& replaced) {
    TFolderNode* d = NodeData(node);
    if (!d) return;
    if (const auto it = Reading.find(d->Serial); it != Reading.end()) {
        // Being read already: that listing may have been taken before this
        // change; the folder is read once more when it arrives.
        it->second.Again = it->second.Merge;
        it->second.Replaced.insert(replaced.begin(), replaced.end());
        if (it->second.Merge) return;
        ForgetReading(d->Serial);
    }
    Filling.erase(d->Serial);
    if (!d->ShellFolder) {
        ClearChildren(node);
        return;
    }
    WatchNode(*d);
    const TRefreshPlace place = SaveRefreshPlace(node);
    std::shared_ptr<TListingJob> job = StartListing(node);
    if (!job->Wait(TFolderLister::WaitBudgetMs())) {
        // The nodes stay as they are until the listing arrives.
        TReading reading;
        reading.Job = job;
        reading.Merge = true;
        reading.Replaced = replaced;
        Reading[d->Serial] = std::move(reading);
        if (node->isExpanded() && !StatusRow(node))
            ShowStatus(node, QString::fromUtf8(ReadingText));
        return;
    }
    TListing listing = job->Take();
    MergeListing(node, listing, replaced);
    RestoreRefreshPlace(node, place);
}

void TFolderTree::MoveSpecialsFirst(QTreeWidgetItem* node) {
    // The network node, added last by the options, is sorted in right
    // after the drives container when the top node is read again; it keeps
    // what is open below it.
    int leading = 0;
    while (leading < node->childCount() && NodeData(node->child(leading)) &&
           IsSpecialKind(NodeData(node->child(leading))->Kind))
        ++leading;
    for (int i = leading; i < node->childCount(); ++i) {
        const TFolderNode* c = NodeData(node->child(i));
        if (!c || !IsSpecialKind(c->Kind)) continue;
        std::vector<QTreeWidgetItem*> open;
        for (QTreeWidgetItem* n : std::vector<QTreeWidgetItem*>{node->child(i)}) {
            std::vector<QTreeWidgetItem*> stack{n};
            while (!stack.empty()) {
                QTreeWidgetItem* item = stack.back();
                stack.pop_back();
                if (item->isExpanded()) open.push_back(item);
                for (int k = 0; k < item->childCount(); ++k) stack.push_back(item->child(k));
            }
        }
        QTreeWidgetItem* moved = node->takeChild(i);
        node->insertChild(leading++, moved);
        for (QTreeWidgetItem* item : open) item->setExpanded(true);
    }
}

void TFolderTree::MergeListing(QTreeWidgetItem* node, TListing& listing,
                               const std::unordered_set<std::string>& replaced) {
    TFolderNode* d = NodeData(node);
    RemoveStatus(node);
    const QScopedValueRollback<int> quiet(QuietCollapse, QuietCollapse + 1);
    if (!listing.Ok) {
        // As a folder that cannot be read on opening: closed, with its
        // button.
        CollapseAll(node);
        ClearChildren(node);
        return;
    }
    TDrawingLock lock(this);
    d->ChildrenRead = true;
    MergeRemoved = false;
    std::vector<TListedItem>& items = listing.Items;
    auto pathOf = [d](const TListedItem& item) {
        return d->Kind == nkNetwork ? "\\\\" + item.Names.InFolderName : item.Names.ParsingName;
    };
    std::unordered_map<std::string, size_t> fresh;
    for (size_t i = 0; i < items.size(); ++i) fresh.emplace(pathOf(items[i]), i);
    std::vector<QTreeWidgetItem*> kept(items.size(), nullptr);
    int specials = 0;
    for (int i = node->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* child = node->child(i);
        const TFolderNode* c = NodeData(child);
        if (c && (c->Kind == nkMyComputer || c->Kind == nkNetwork)) {
            ++specials;
            continue;  // as ClearChildren keeps them
        }
        const auto it = c ? fresh.find(c->Path) : fresh.end();
        if (it == fresh.end() || kept[it->second] || replaced.count(c->Path)) {
            MergeRemoved = MergeRemoved || c;
            delete child;
            continue;
        }
        kept[it->second] = child;
        if (!c->ChildrenRead && child->childCount() == 0)
            child->setChildIndicatorPolicy((items[it->second].Attributes & SFGAO_HASSUBFOLDER)
                                               ? QTreeWidgetItem::ShowIndicator
                                               : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    }
    // New nodes go in where the listing's order puts them among those that
    // stayed (the drives container and network node first), so that nothing that stays moves.
    const bool sorted = d->Kind != nkNetwork && d->Kind != nkMyComputer;
    if (sorted) MoveSpecialsFirst(node);
    int cursor = sorted ? specials : 0;
    QList<QTreeWidgetItem*> run;
    auto flush = [&] {
        if (run.isEmpty()) return;
        node->insertChildren(std::min(cursor, node->childCount()), run);
        cursor += int(run.size());
        run.clear();
    };
    for (size_t k = 0; k < items.size(); ++k) {
        if (kept[k]) {
            flush();
            const int at = node->child(cursor) == kept[k] ? cursor : node->indexOfChild(kept[k]);
            cursor = std::max(cursor, at + 1);
            continue;
        }
        run.append(MakeNode(items[k], node));
    }
    flush();
    const bool any = node->childCount() > 0;
    node->setChildIndicatorPolicy(any ? QTreeWidgetItem::ShowIndicator
                                      : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    if (!any) node->setExpanded(false);
}

TFolderTree::TViewPlace TFolderTree::SaveViewPlace() const {
    TViewPlace place;
    place.Horizontal = horizontalScrollBar()->value();
    place.Vertical = verticalScrollBar()->value();
    if (const TFolderNode* d = NodeData(itemAt(0, 0))) {
        place.TopSerial = d->Serial;
        place.TopPath = d->Path;
    }
    return place;
}

void TFolderTree::RestoreViewPlace(const TViewPlace& place) {
    // The scroll range follows the rows only once they are laid out.
    executeDelayedItemsLayout();
    FitColumnWidth();
    QTreeWidgetItem* top = NodeBySerial(place.TopSerial);
    if (!top && IsFileSystemPath(place.TopPath)) top = FindNodeByPath(place.TopPath, true);
    if (top && AncestorsExpanded(top))
        scrollToItem(top, PositionAtTop);
    else
        verticalScrollBar()->setValue(place.Vertical);
    horizontalScrollBar()->setValue(place.Horizontal);
}

void TFolderTree::UpdateDrives() {
    QTreeWidgetItem* mc = MyComputerNode();
    TFolderNode* md = NodeData(mc);
    if (!md || !md->ShellFolder || !md->ChildrenRead) return;
    std::unique_ptr<TEnumIdList> list;
    if (md->ShellFolder->EnumObjects(FolderEnumFlags, list) != S_OK || !list) return;
    std::vector<TItemIdList> ids;
    std::vector<std::string> wanted;
    TItemIdList id;
    list->Reset();
    while (list->Next(id) == S_OK) {
        wanted.push_back(id.FirstName());
        ids.push_back(id);
    }
    TDrawingLock lock(this);
    for (int i = mc->childCount() - 1; i >= 0; --i) {
        const TFolderNode* c = NodeData(mc->child(i));
        if (!c || std::find(wanted.begin(), wanted.end(), c->Path) == wanted.end())
            delete mc->child(i);
    }
    int pos = 0;
    for (size_t k = 0; k < wanted.size(); ++k) {
        const TFolderNode* c = pos < mc->childCount() ? NodeData(mc->child(pos)) : nullptr;
        if (c && c->Path == wanted[k]) {
            ++pos;
            continue;
        }
        bool known = false;
        for (int i = 0; i < mc->childCount() && !known; ++i)
            known = NodeData(mc->child(i)) && NodeData(mc->child(i))->Path == wanted[k];
        if (known) continue;  // moved in the table; left where it stands
        if (QTreeWidgetItem* added = AddFolderNode(ids[k], mc, false)) {
            mc->removeChild(added);
            mc->insertChild(std::min(pos, mc->childCount()), added);
            ++pos;
        }
    }
    mc->setChildIndicatorPolicy(mc->childCount() ? QTreeWidgetItem::ShowIndicator
                                                 : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void TFolderTree::UpdateNetworkHosts() {
    QTreeWidgetItem* net = NetworkNode();
    const TFolderNode* nd = NodeData(net);
    if (!nd || !nd->ChildrenRead) return;
    Ns->ReloadMounts();
    std::vector<std::string> hosts;
    for (const TNetworkHost& h : Ns->Mounts()->NetworkHosts()) hosts.push_back(h.Host);
    std::vector<std::string> shown;
    for (int i = 0; i < net->childCount(); ++i)
        if (const TFolderNode* c = NodeData(net->child(i))) shown.push_back(c->Name);
    if (hosts != shown) RefreshNode(net);
}
