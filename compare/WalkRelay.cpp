#include "WalkRelay.h"

#include "Comparison.h"
#include "WorkerThread.h"

namespace {
// A batch goes over after this many files or bytes of text: often enough
// that the showing thread never waits long, seldom enough that the two
// threads meet a few hundred times a second at most.
constexpr int BatchFiles = 256;
constexpr std::size_t BatchText = 256 * 1024;
// Batches the walk may be ahead by; it waits there. A few thousand files:
// what is shown is never more than a few milliseconds behind what was
// checked.
constexpr std::size_t MaxReady = 8;
// A batch goes over before it is full when the showing thread waits for
// it and it has been filled for this long: slow files (a cold disk, large
// contents) are shown as they come, while fast ones still go in batches
// instead of waking the other thread for every file.
constexpr std::chrono::microseconds WaitedFor(1000);
}  // namespace

void TRelayBatch::Clear() {
    Text.clear();
    Events.clear();
    Outcomes.clear();
    Counters.clear();
    Files = 0;
}

// The walk's view on its thread: keeps each call in the current batch.
class TWalkRelay::TKeepingView : public TRunView {
public:
    explicit TKeepingView(TWalkRelay& relay) : Relay(relay) {}

    void AddListing(std::string_view line, std::string_view folder) override {
        TRelayEvent& event = Add(TRelayEvent::reListing, line);
        event.FolderLength = uint32_t(folder.size());
        if (Relay.Current->Files++ == 0) Relay.Current->Started = std::chrono::steady_clock::now();
    }
    void AddResult(std::string_view line, const TZeilenfarbe& colour,
                   const TOutcome& outcome) override {
        TRelayBatch& batch = *Relay.Current;
        TRelayEvent& event = Add(TRelayEvent::reResult, line);
        event.Colour = &colour;
        event.Detail = uint32_t(batch.Outcomes.size());
        batch.Outcomes.push_back(outcome);
        batch.Counters.push_back(Walker->Counters());
    }
    void ShowCounter(TCounter which, int32_t value) override {
        TRelayEvent event{TRelayEvent::reCounter};
        event.Which = which;
        event.Value = value;
        Relay.Current->Events.push_back(event);
    }
    void ProcessMessages() override {
        Relay.Current->Events.push_back(TRelayEvent{TRelayEvent::reProcess});
        Relay.MaybeHandOver();
    }
    bool StopRequested() const override {
        TRelayBatch& batch = *Relay.Current;
        TRelayEvent event{TRelayEvent::reStop};
        event.Value = Walker->OpenFolders();
        event.Detail = uint32_t(batch.Counters.size());
        batch.Counters.push_back(Walker->Counters());
        batch.Events.push_back(event);
        return Relay.Quit.load(std::memory_order_relaxed);
    }

    const TComparison* Walker = nullptr;

private:
    TRelayEvent& Add(TRelayEvent::TKind kind, std::string_view line) {
        TRelayBatch& batch = *Relay.Current;
        TRelayEvent event{kind};
        event.Text = uint32_t(batch.Text.size());
        event.Length = uint32_t(line.size());
        batch.Text.append(line);
        return batch.Events.emplace_back(event);
    }

    TWalkRelay& Relay;
};

TWalkRelay::TWalkRelay(const TRunOptions& options, const std::string& folder,
                       const std::string& sourceRoot, const std::string& targetRoot,
                       const TZeilenfarbe& red, const TZeilenfarbe& green,
                       const TDateText& dateText)
    : Keeper(std::make_unique<TKeepingView>(*this)),
      Walker(std::make_unique<TComparison>(*Keeper, red, green, dateText)),
      Current(std::make_unique<TRelayBatch>()) {
    Keeper->Walker = Walker.get();
    TRunOptions walk = options;
    walk.LogFile = nullptr;
    walk.Mode = LogOff;
    walk.WalkAhead = false;
    walk.AheadStands = true;
    walk.Abandon = &Quit;
    // A file that takes long must not hold back the lines before it, nor
    // its own listing line: the showing thread gets them while it waits.
    walk.WhileLong = [this] {
        if (Waiting.load(std::memory_order_relaxed) && !Current->Events.empty()) HandOver();
    };
    Thread = std::thread([this, walk, folder, sourceRoot, targetRoot] {
        YieldToShowingThread(wrWalk);
        std::exception_ptr thrown;
        try {
            Walker->SucheInVerzeichnis(walk, folder, sourceRoot, targetRoot);
        } catch (...) {
            thrown = std::current_exception();
        }
        const std::lock_guard<std::mutex> guard(Lock);
        if (!Current->Events.empty()) {
            Ready.push_back(std::move(Current));
        }
        Final = Walker->Counters();
        FinalListing = Walker->ListingLine();
        FinalResult = Walker->ResultLine();
        Thrown = thrown;
        WalkReturned = true;
        Filled.notify_all();
    });
}

TWalkRelay::~TWalkRelay() {
    {
        const std::lock_guard<std::mutex> guard(Lock);
        Quit = true;
        Emptied.notify_all();
    }
    Thread.join();
}

void TWalkRelay::MaybeHandOver() {
    const TRelayBatch& batch = *Current;
    if (batch.Files >= BatchFiles || batch.Text.size() >= BatchText ||
        (batch.Files > 0 && Waiting.load(std::memory_order_relaxed) &&
         std::chrono::steady_clock::now() - batch.Started >= WaitedFor))
        HandOver();
}

void TWalkRelay::HandOver() {
    std::unique_lock<std::mutex> guard(Lock);
    Emptied.wait(guard, [this] { return Ready.size() < MaxReady || Quit; });
    Ready.push_back(std::move(Current));
    Waiting = false;
    Filled.notify_one();
    if (!Spare.empty()) {
        Current = std::move(Spare.back());
        Spare.pop_back();
    } else {
        guard.unlock();
        Current = std::make_unique<TRelayBatch>();
    }
}

std::unique_ptr<TRelayBatch> TWalkRelay::Next(std::chrono::microseconds wait) {
    std::unique_lock<std::mutex> guard(Lock);
    if (Ready.empty() && !WalkReturned) {
        Waiting = true;
        Filled.wait_for(guard, wait, [this] { return !Ready.empty() || WalkReturned; });
    }
    if (Ready.empty()) return nullptr;
    std::unique_ptr<TRelayBatch> batch = std::move(Ready.front());
    Ready.pop_front();
    Emptied.notify_one();
    return batch;
}

void TWalkRelay::Recycle(std::unique_ptr<TRelayBatch> batch) {
    batch->Clear();
    const std::lock_guard<std::mutex> guard(Lock);
    Spare.push_back(std::move(batch));
}

bool TWalkRelay::Ended() const {
    const std::lock_guard<std::mutex> guard(Lock);
    return WalkReturned && Ready.empty();
}
