#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ItemIdList.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

class QTreeWidgetItem;

namespace shell {
// Change events.
constexpr uint32_t SHCNE_MKDIR = 0x8;
constexpr uint32_t SHCNE_RMDIR = 0x10;
constexpr uint32_t SHCNE_MEDIAINSERTED = 0x20;
constexpr uint32_t SHCNE_MEDIAREMOVED = 0x40;
constexpr uint32_t SHCNE_RENAMEFOLDER = 0x20000;
constexpr uint32_t SHCNE_INTERRUPT = 0x80000000;

constexpr uint32_t WM_USER = 0x400;
// The message that carries a change event to the notify window.
constexpr uint32_t WM_SHELLNOTIFY = WM_USER + 2;
}  // namespace shell

// A change event as it reaches the tree: the item(s) concerned and the event.
struct TShellNotifyMessage {
    uint32_t Message = shell::WM_SHELLNOTIFY;
    TItemIdList Item1;
    TItemIdList Item2;
    uint32_t Event = 0;
    // Set by the notify window: the order of arrival. A node re-read after a
    // message arrived already shows that message's change.
    uint64_t Seq = 0;
    // Nodes (by serial) that show the folder concerned and are refreshed as
    // well as the one the path leads to: the same folder can stand in the
    // tree more than once (the home folder on the desktop and on its drive).
    std::vector<uint64_t> Watchers;
    // Media: the drive's mount was replaced under the same mount point.
    bool Forced = false;
};

// One inotify watch and the nodes that follow their folder through it (one
// folder may stand in the tree more than once, and links share a watch).
struct TNotifyWatch {
    std::vector<QTreeWidgetItem*> Nodes;
};

// The registration: no root id list (the whole namespace) and recursive, as
// the tree asks for it; plus the watches made under it.
struct TNotifyEntry {
    TItemIdList Root;
    bool Recursive = true;
    std::unordered_map<int, TNotifyWatch> Watches;
};

// The tree's hidden notify window: serves the inotify descriptor and the
// mount-table poll on the window's thread, and hands queued messages to the
// window procedure from the event loop. Messages are handed over in slices
// of bounded time so that input is served during a burst.
class TNotifyWindow : public QObject {
    Q_OBJECT
public:
    // Returns whether the message was handled; unhandled ones are dropped.
    using TWndProc = std::function<bool(TShellNotifyMessage&)>;

    explicit TNotifyWindow(TWndProc wndProc);
    ~TNotifyWindow() override;

    // Calls onReadable from the event loop whenever fd is readable.
    void Listen(int fd, std::function<void()> onReadable);
    void StopListening();

    // Calls onPoll every intervalMs from the event loop.
    void StartPolling(int intervalMs, std::function<void()> onPoll);
    void StopPolling();

    // Queues a message for the window procedure; returns its sequence number.
    uint64_t PostMessage(TShellNotifyMessage message);
    void DiscardMessages();
    bool Pending() const { return !Queue.empty(); }
    uint64_t LastSeq() const { return NextSeq - 1; }

private:
    void Dispatch();

    TWndProc WndProc;
    std::deque<TShellNotifyMessage> Queue;
    uint64_t NextSeq = 1;
    QTimer DispatchTimer;
    QTimer PollTimer;
    std::unique_ptr<QSocketNotifier> Notifier;
    std::function<void()> OnReadable;
    std::function<void()> OnPoll;
};
