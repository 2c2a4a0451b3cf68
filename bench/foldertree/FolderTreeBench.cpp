// cmake --build build --target foldertree_bench && QT_QPA_PLATFORM=offscreen
// build/bench/foldertree/foldertree_bench [--burst]
//
// Prints how long the folder tree takes to activate, to open a folder with
// 10,000 subfolders (until its nodes are all made, and the longest the event
// loop went without serving a 10 ms timer meanwhile: the longest the window
// would not answer) and one with 100 subfolders of 10,000 files each, and how
// it follows 1,000 folders made (then removed) at once by another thread:
// the time until the tree shows the final state and the longest the event
// loop went without serving a 10 ms timer. --burst measures only the bursts,
// seven rounds, each beside a plain inotify reader on its own thread that
// only counts the kernel's events: the time the events need to arrive at all,
// against which the tree's time is put as a ratio.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FolderTree.h"
#include "TempTree.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace {
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void Settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// A namespace whose only drive besides "/" is the benchmark's folder.
TShellSources FixtureSources(const TempTree& t) {
    t.dir("desktop");
    t.dir("home");
    TShellSources s;
    s.DesktopDir = t.path("desktop");
    s.HomeDir = t.path("home");
    s.TrashDir = t.path("trash");
    s.MountInfoFile = t.path("mountinfo");
    std::ofstream(s.MountInfoFile) << "20 1 8:1 / / rw - ext4 /dev/vda rw\n"
                                   << "21 1 8:2 / " << t.Root << " rw - ext4 /dev/vdb rw\n";
    return s;
}

std::unique_ptr<TFolderTree> MakeTree(const TShellSources& s) {
    auto tree = std::make_unique<TFolderTree>(nullptr, s);
    tree->resize(400, 700);
    tree->show();
    tree->SetActive(true);
    tree->SetFolderOptions({foNetworkNeighborhood});
    Settle();
    return tree;
}

double RunUntil(const std::function<bool()>& done, double& largestGapMs, double limitMs = 20000);

// Opening a node as the user's click does, until its folder is read and its
// nodes are made, including the layout the view does before it next draws;
// gapMs: the longest the event loop went meanwhile without serving a 10 ms
// timer (the click itself included).
double TimeExpand(TFolderTree& tree, QTreeWidgetItem* node, double* gapMs = nullptr) {
    const auto start = Clock::now();
    node->setExpanded(true);
    const double click = Ms(start, Clock::now());
    double gap = 0;
    if (tree.IsBeingRead(node)) RunUntil([&] { return !tree.IsBeingRead(node); }, gap);
    QApplication::processEvents();
    if (gapMs) *gapMs = std::max(gap, click);
    return Ms(start, Clock::now());
}

void MakeFiles(const std::string& dir, int count) {
    std::filesystem::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        const std::string p = dir + "/f" + std::to_string(i);
        const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
}

// Runs the event loop until done() holds, measuring the largest gap between
// ticks of a 10 ms timer. Returns the elapsed time.
double RunUntil(const std::function<bool()>& done, double& largestGapMs, double limitMs) {
    QElapsedTimer total;
    total.start();
    QElapsedTimer sinceTick;
    sinceTick.start();
    largestGapMs = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        largestGapMs = std::max(largestGapMs, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });
    tick.start(10);
    double finished = -1;
    while (total.elapsed() < limitMs) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (done()) {
            finished = double(total.nsecsElapsed()) / 1e6;
            break;
        }
    }
    largestGapMs = std::max(largestGapMs, double(sinceTick.nsecsElapsed()) / 1e6);
    return finished;
}

// Counts the folder events of dir on its own thread until it has seen count
// of them, and tells when the last one came.
class TRawReader {
public:
    TRawReader(const std::string& dir, uint32_t mask, int count) : Count(count) {
        Fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        inotify_add_watch(Fd, dir.c_str(), mask);
        Worker = std::thread([this] { Run(); });
    }
    ~TRawReader() {
        if (Worker.joinable()) Worker.join();
        ::close(Fd);
    }
    // When the last event arrived, from start; negative when not all came.
    double DoneMs(Clock::time_point start) {
        if (Worker.joinable()) Worker.join();
        return Seen >= Count ? Ms(start, Done) : -1;
    }

private:
    void Run() {
        alignas(inotify_event) char buffer[64 * 1024];
        const auto limit = Clock::now() + std::chrono::seconds(30);
        while (Seen < Count && Clock::now() < limit) {
            pollfd p{Fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(Fd, buffer, sizeof buffer);
            for (ssize_t pos = 0; pos + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + pos);
                pos += ssize_t(sizeof(inotify_event) + ev->len);
                if (ev->mask & IN_ISDIR) ++Seen;
            }
            Done = Clock::now();
        }
    }
    int Fd = -1;
    int Count;
    int Seen = 0;
    Clock::time_point Done;
    std::thread Worker;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// rounds times: 1,000 folders made in dir (which holds one folder), then
// removed, by another thread, with the folder open in a shown tree.
void BurstRounds(const TShellSources& sources, const std::string& dir, int rounds) {
    auto tree = MakeTree(sources);
    QTreeWidgetItem* burst = tree->FindNodeByPath(dir, false);
    burst->setExpanded(true);
    Settle();
    auto node = [&] { return tree->FindNodeByPath(dir, true); };
    std::vector<double> madeTree, madeKernel, goneTree, goneKernel, gaps;
    for (int round = 0; round < rounds; ++round) {
        for (const bool make : {true, false}) {
            TRawReader raw(dir, make ? IN_CREATE : IN_DELETE, 1000);
            const auto start = Clock::now();
            std::thread worker([&] {
                for (int i = 0; i < 1000; ++i) {
                    const std::string p = dir + "/n" + std::to_string(i);
                    make ? std::filesystem::create_directory(p) : std::filesystem::remove(p);
                }
            });
            double gap = 0;
            const int want = make ? 1001 : 1;
            const double ms = RunUntil([&] { return node() && node()->childCount() == want; }, gap);
            worker.join();
            const double kernel = raw.DoneMs(start);
            (make ? madeTree : goneTree).push_back(ms);
            (make ? madeKernel : goneKernel).push_back(kernel);
            gaps.push_back(gap);
            if (rounds == 1)
                std::printf(
                    "1,000 folders %s at once: final state after %7.1f ms, largest loop gap"
                    " %6.1f ms (the kernel's events were all in after %.1f ms)\n",
                    make ? "made   " : "removed", ms, gap, kernel);
        }
    }
    if (rounds > 1) {
        std::printf("%d rounds of 1,000 folders made, then removed, by another thread\n", rounds);
        std::printf(
            "  made:    tree final after median %7.1f ms, kernel events in after %7.1f ms,"
            " ratio %.2f\n",
            Median(madeTree), Median(madeKernel), Median(madeTree) / Median(madeKernel));
        std::printf(
            "  removed: tree final after median %7.1f ms, kernel events in after %7.1f ms,"
            " ratio %.2f\n",
            Median(goneTree), Median(goneKernel), Median(goneTree) / Median(goneKernel));
        std::printf("  slowest: made %.1f ms, removed %.1f ms; largest loop gap %.1f ms\n",
                    *std::max_element(madeTree.begin(), madeTree.end()),
                    *std::max_element(goneTree.begin(), goneTree.end()),
                    *std::max_element(gaps.begin(), gaps.end()));
    }
    std::printf("burst folder still open: %s\n", node() && node()->isExpanded() ? "yes" : "no");
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--burst") {
        TempTree t;
        const TShellSources sources = FixtureSources(t);
        t.dir("burst/seed");
        BurstRounds(sources, t.path("burst"), 7);
        return 0;
    }

    {
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            auto tree = std::make_unique<TFolderTree>(nullptr);
            tree->SetActive(true);
            tree->SetFolderOptions({foNetworkNeighborhood});
            QApplication::processEvents();
            times.push_back(Ms(start, Clock::now()));
        }
        std::sort(times.begin(), times.end());
        std::printf("activate (this machine's namespace):        median %7.1f ms, max %7.1f ms\n",
                    times[2], times.back());
    }

    TempTree t;
    const TShellSources sources = FixtureSources(t);
    {
        for (int i = 0; i < 1000; ++i) t.dir("desktop/d" + std::to_string(i));
        const auto start = Clock::now();
        auto tree = MakeTree(sources);
        std::printf("activate (1,000 folders on the desktop):    %7.1f ms\n",
                    Ms(start, Clock::now()));
    }

    std::printf("making the folders ...\n");
    std::fflush(stdout);
    for (int i = 0; i < 10000; ++i) t.dir("wide/w" + std::to_string(i));
    for (int i = 0; i < 100; ++i) MakeFiles(t.path("files/s" + std::to_string(i)), 10000);
    t.dir("burst/seed");

    // First as the folders come from the disk, then once more with the
    // kernel's caches warm.
    for (const char* when : {"first", "again"}) {
        auto tree = MakeTree(sources);
        QTreeWidgetItem* wide = tree->FindNodeByPath(t.path("wide"), false);
        double gap = 0;
        const double ms = TimeExpand(*tree, wide, &gap);
        std::printf(
            "expand 10,000 subfolders (%s):           %7.1f ms (%d nodes), largest loop gap"
            " %5.1f ms\n",
            when, ms, wide->childCount(), gap);
    }
    for (const char* when : {"first", "again"}) {
        auto tree = MakeTree(sources);
        QTreeWidgetItem* files = tree->FindNodeByPath(t.path("files"), false);
        const double ms = TimeExpand(*tree, files);
        std::printf("expand 100 subfolders of 10,000 files (%s): %5.1f ms (%d nodes)\n", when, ms,
                    files->childCount());
        const double one = TimeExpand(*tree, files->child(0));
        std::printf("expand one of them, files only (%s):      %7.1f ms (button %s)\n", when, one,
                    files->child(0)->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator
                        ? "kept"
                        : "gone");
    }
    BurstRounds(sources, t.path("burst"), 1);
    std::printf("removing the folders ...\n");
    return 0;
}
