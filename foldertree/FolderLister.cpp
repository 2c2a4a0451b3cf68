/*
 * Reads a folder's child folders on a helper thread and hands the result back to the thread that
 * owns the lister. ReadListing enumerates the folder, DescribeItem turns each id into names,
 * attributes, icon, absolute id list and bound child folder, and items it drops are skipped; the
 * result is then sorted by label when asked. Start runs that read on a detached thread, stores the
 * result in the job under its lock and wakes Wait, then queues the job in a shared channel and
 * signals the owner's eventfd, whose notifier drains the queue in TakeEnded. A helper outliving
 * the lister finds the channel's Owner null and drops its end.
 */
#include "FolderLister.h"
#include "FolderListerHooks.h"

#include "DisplayText.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <QMetaObject>
#include <QSocketNotifier>

using namespace shell;

namespace {
constexpr uint32_t ItemAttributeMask = 0xC0030000;  // subfolders, file system, share, link
constexpr uint32_t FolderEnumFlags = SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN;

std::mutex HookLock;
std::function<int(const std::string&)> Stall;
// Negative means no override, so WaitBudgetMs falls back to WaitMs; atomic, so it is read without
// HookLock.
std::atomic<int> WaitOverride{-1};

// Case change that touches only a-z and A-Z, so UTF-8 bytes of other
// letters stay as they are.
std::string ChangeCase(std::string s, TDisplayMode mode) {
    for (char& c : s) {
        if (mode == dmUppercase && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (mode == dmLowercase && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return s;
}

// The test's stand-in for a kernel that does not answer, when there is one.
int RunStall(const std::string& path) {
    std::function<int(const std::string&)> stall;
    {
        const std::lock_guard lock(HookLock);
        // Copied under the lock and called outside it, so a test may block in the stall while
        // another thread replaces it.
        stall = Stall;
    }
    // Zero means read the folder; any other value becomes the listing's Error without reading.
    return stall ? stall(path) : 0;
}
}  // namespace

namespace listerhooks {
void SetStall(std::function<int(const std::string& path)> stall) {
    const std::lock_guard lock(HookLock);
    Stall = std::move(stall);
}
void SetWaitBudget(int ms) { WaitOverride = ms; }
}  // namespace listerhooks

QString FolderLabel(const std::string& name, TDisplayMode mode) {
    return QString::fromStdString(DisplayText(mode == dmAsis ? name : ChangeCase(name, mode)));
}

// Only a-z is folded; other characters compare by UTF-16 code unit. "abc" against "ABD": C is
// below D, so -1. "ab" against "abc": equal prefix, the shorter comes first, -1.
int CompareFolderLabels(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a.at(i).unicode(), y = b.at(i).unicode();
        if (x >= 'a' && x <= 'z') x = char16_t(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = char16_t(y - 'a' + 'A');
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string DisplayNameOf(TShellFolder& folder, const TItemIdList& id, uint32_t flags) {
    // At most two tries: the second happens only when a normal-name request got a WSTR without
    // text, and then asks for the parsing name.
    for (int attempt = 0; attempt < 2; ++attempt) {
        TStrRet name;
        if (Failed(folder.GetDisplayNameOf(id, flags, name))) return {};
        switch (name.uType) {
            case STRRET_WSTR:
                if (name.HasWStr) return name.WStr;
                if (flags != SHGDN_NORMAL) return {};
                flags = SHGDN_FORPARSING;
                continue;
            case STRRET_OFFSET: {
                // The name inside the first item id, up to a zero or the
                // id's end.
                const uint8_t* data = id.Data();
                // The first two bytes give the first id's size, low byte first. Bytes 0x12, 0x00
                // give 18, so text is copied from uOffset up to index 17 or the first zero byte.
                const size_t cb = size_t(data[0] | (data[1] << 8));
                std::string text;
                for (size_t i = name.uOffset; i < cb && data[i]; ++i) text += char(data[i]);
                return text;
            }
            case STRRET_CSTR:
                return name.CStr;
            default:
                return {};
        }
    }
    return {};
}

TFilePathList DisplayNamesOf(TShellFolder& folder, const TItemIdList& id) {
    TFilePathList names;
    names.NormalName = DisplayNameOf(folder, id, SHGDN_NORMAL);
    names.ParsingName = DisplayNameOf(folder, id, SHGDN_FORPARSING);
    names.InFolderName = DisplayNameOf(folder, id, SHGDN_INFOLDER);
    return names;
}

std::optional<TListedItem> DescribeItem(TShellNamespace& ns, TShellFolder& folder,
                                        const TItemParent& parent, const TItemIdList& id,
                                        bool forced, TDisplayMode mode) {
    TListedItem item;
    item.Names = DisplayNamesOf(folder, id);
    if (parent.Exists) {
        // In and out: the mask goes in, the attributes come back; on any result but S_OK,
        // Attributes stays 0.
        uint32_t asked = ItemAttributeMask;
        if (folder.GetAttributesOf(id, asked) == S_OK) item.Attributes = asked;
    }
    const bool belowNetwork =
        parent.Exists && (parent.Kind == nkNetwork || parent.Kind == nkNetworkChild);
    // Without a parent Attributes stays 0, so the item counts as virtual and survives only when
    // forced.
    item.Virtual = !(item.Attributes & SFGAO_FILESYSTEM) && !belowNetwork;
    if (!forced && item.Virtual) return std::nullopt;
    try {
        // Append throws length_error when the combined list would be too long.
        item.IdList = parent.IdList.Append(id);
    } catch (const std::length_error&) {
        return std::nullopt;  // deeper than an id list can name
    }
    item.Id = id;
    // Icons are looked up by the absolute list for every item: the layer
    // can tell a host from a folder only by its place in the namespace.
    item.Icon = ns.GetIconIndex(item.IdList, false);
    if (parent.Exists) {
        std::shared_ptr<TShellFolder> child;
        // Folder stays null unless binding gives S_OK.
        if (folder.BindToObject(id, child) == S_OK) item.Folder = std::move(child);
    }
    item.Label = FolderLabel(item.Names.InFolderName, mode);
    return item;
}

TListing ReadListing(const TListingRequest& request) {
    TListing listing;
    // Without folder or namespace: Ok false and Error 0.
    if (!request.Folder || !request.Ns) return listing;
    std::unique_ptr<TEnumIdList> list;
    // Cleared so that Error holds only what the enumeration set, and 0 when it set nothing.
    errno = 0;
    if (request.Folder->EnumObjects(FolderEnumFlags, list) != S_OK || !list) {
        listing.Error = errno;
        return listing;
    }
    listing.Ok = true;
    list->Reset();
    TItemIdList id;
    while (list->Next(id) == S_OK) {
        if (std::optional<TListedItem> item =
                DescribeItem(*request.Ns, *request.Folder, request.Parent, id, false, request.Mode))
            listing.Items.push_back(std::move(*item));
        // Released after every item, kept or dropped, before Next fills it again.
        id.Release();
    }
    if (request.Sorted)
        std::stable_sort(listing.Items.begin(), listing.Items.end(),
                         [](const TListedItem& a, const TListedItem& b) {
                             return CompareFolderLabels(a.Label, b.Label) < 0;
                         });
    return listing;
}

bool TListingJob::Wait(int ms) {
    std::unique_lock lock(Lock);
    // A negative ms is taken as 0, a single check; the predicate also covers a job that finished
    // before the call.
    return Arrived.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                            [this] { return Finished; });
}

bool TListingJob::Done() const {
    const std::lock_guard lock(Lock);
    return Finished;
}

TListing TListingJob::Take() {
    const std::lock_guard lock(Lock);
    return std::move(Result);
}

// Where a helper hands its end to the lister, as long as there is one. The
// ends go through this lock, not through an event Qt posts (whose own locks
// a thread checker cannot see); the helper only wakes the lister's thread
// by its event descriptor.
struct TFolderLister::TChannel {
    std::mutex Lock;
    TFolderLister* Owner = nullptr;
    int Wake = -1;
    // Jobs ended since the last TakeEnded, with their arrived calls.
    std::vector<std::pair<std::shared_ptr<TListingJob>, TArrived>> Ended;
};

int TFolderLister::WaitBudgetMs() {
    // An override of 200 gives 200; -1 gives WaitMs, 15.
    const int override = WaitOverride;
    return override >= 0 ? override : WaitMs;
}

TFolderLister::TFolderLister() : Channel(std::make_shared<TChannel>()) {
    Channel->Owner = this;
    // Without an eventfd no notifier is made, and helpers fall back to a queued call.
    Channel->Wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (Channel->Wake >= 0) {
        Woken = std::make_unique<QSocketNotifier>(Channel->Wake, QSocketNotifier::Read);
        connect(Woken.get(), &QSocketNotifier::activated, this, [this] {
            uint64_t count = 0;
            // The read resets the eventfd counter; if it fails, the queue is left for a later
            // wake.
            if (read(Channel->Wake, &count, sizeof count) < 0) return;
            TakeEnded();
        });
    }
}

TFolderLister::~TFolderLister() {
    // The notifier goes first so it never watches the descriptor after close.
    Woken.reset();
    int wake = -1;
    {
        const std::lock_guard lock(Channel->Lock);
        Channel->Owner = nullptr;
        // Under the channel lock, a helper sees either Owner with a live Wake or Owner null; never
        // a closed descriptor.
        std::swap(wake, Channel->Wake);
    }
    if (wake >= 0) ::close(wake);
}

void TFolderLister::TakeEnded() {
    std::vector<std::pair<std::shared_ptr<TListingJob>, TArrived>> ended;
    {
        const std::lock_guard lock(Channel->Lock);
        // Taken out under the lock and called outside it: an arrived call that starts a listing
        // running on this thread would lock the channel again.
        ended.swap(Channel->Ended);
    }
    for (auto& [job, arrived] : ended)
        if (arrived) arrived(job.get());
}

std::shared_ptr<TListingJob> TFolderLister::Start(TListingRequest request, TArrived arrived) {
    auto job = std::make_shared<TListingJob>();
    // The job and the channel are held by shared pointers, so both outlive the lister for a stuck
    // helper.
    auto run = [job, channel = Channel](TListingRequest req, TArrived done) {
        TListing listing;
        if (const int failure = RunStall(req.Path))
            listing.Error = failure;
        else
            listing = ReadListing(req);
        {
            const std::lock_guard lock(job->Lock);
            job->Result = std::move(listing);
            // Set under the job's lock before notify_all, so Wait's predicate sees Finished.
            job->Finished = true;
        }
        job->Arrived.notify_all();
        const std::lock_guard lock(channel->Lock);
        // With the lister gone, the result stays in the job for its holders, but arrived is never
        // called.
        if (!channel->Owner) return;
        channel->Ended.emplace_back(job, std::move(done));
        // Only the first end since the last drain signals; three ends before TakeEnded give one
        // write, one wake and three calls.
        if (channel->Ended.size() > 1) return;  // woken already
        const uint64_t one = 1;
        // Posted while the lock is held, so Owner cannot be cleared by the destructor meanwhile.
        if (channel->Wake < 0 || write(channel->Wake, &one, sizeof one) != sizeof one)
            QMetaObject::invokeMethod(channel->Owner, &TFolderLister::TakeEnded,
                                      Qt::QueuedConnection);
    };
    try {
        // Copies request and arrived, since the fallback below still needs them.
        std::thread(run, request, arrived).detach();
    } catch (const std::system_error&) {
        // No thread to be had (a process limit): read here, as before there
        // were helpers, rather than not at all.
        run(std::move(request), std::move(arrived));
    }
    return job;
}
