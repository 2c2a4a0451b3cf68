// cmake --build build-tree --target foldertree_bench && QT_QPA_PLATFORM=offscreen
// build-tree/bench/foldertree/foldertree_bench
//
// Prints how long the folder tree takes to activate, to open a folder with
// 10,000 subfolders and one with 100 subfolders of 10,000 files each, and how
// it follows 1,000 folders made (then removed) at once by another thread:
// the time until the tree shows the final state and the longest the event
// loop went without serving a 10 ms timer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// Opening a node as the user's click does, including the layout the view
// does before it next draws.
double TimeExpand(QTreeWidgetItem* node) {
    const auto start = Clock::now();
    node->setExpanded(true);
    QApplication::processEvents();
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
double RunUntil(const std::function<bool()>& done, double& largestGapMs, double limitMs = 20000) {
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
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);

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
        const double ms = TimeExpand(wide);
        std::printf("expand 10,000 subfolders (%s):           %7.1f ms (%d nodes)\n", when, ms,
                    wide->childCount());
    }
    for (const char* when : {"first", "again"}) {
        auto tree = MakeTree(sources);
        QTreeWidgetItem* files = tree->FindNodeByPath(t.path("files"), false);
        const double ms = TimeExpand(files);
        std::printf("expand 100 subfolders of 10,000 files (%s): %5.1f ms (%d nodes)\n", when, ms,
                    files->childCount());
        const double one = TimeExpand(files->child(0));
        std::printf("expand one of them, files only (%s):      %7.1f ms (button %s)\n", when, one,
                    files->child(0)->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator
                        ? "kept"
                        : "gone");
    }
    {
        auto tree = MakeTree(sources);
        QTreeWidgetItem* burst = tree->FindNodeByPath(t.path("burst"), false);
        burst->setExpanded(true);
        Settle();
        const std::string dir = t.path("burst");
        auto node = [&] { return tree->FindNodeByPath(dir, true); };

        // How long the other thread itself needs, to tell its time from the tree's.
        std::atomic<double> threadMs{0};
        const auto burstStart = Clock::now();
        std::thread maker([&] {
            for (int i = 0; i < 1000; ++i)
                std::filesystem::create_directory(dir + "/n" + std::to_string(i));
            threadMs = Ms(burstStart, Clock::now());
        });
        double gap = 0;
        double ms = RunUntil([&] { return node() && node()->childCount() == 1001; }, gap);
        maker.join();
        std::printf(
            "1,000 folders made at once:    final state after %7.1f ms, largest loop gap"
            " %6.1f ms (the making took %.1f ms)\n",
            ms, gap, threadMs.load());

        const auto removeStart = Clock::now();
        std::thread remover([&] {
            for (int i = 0; i < 1000; ++i) std::filesystem::remove(dir + "/n" + std::to_string(i));
            threadMs = Ms(removeStart, Clock::now());
        });
        ms = RunUntil([&] { return node() && node()->childCount() == 1; }, gap);
        remover.join();
        std::printf(
            "1,000 folders removed at once: final state after %7.1f ms, largest loop gap"
            " %6.1f ms (the removing took %.1f ms)\n",
            ms, gap, threadMs.load());
        std::printf("burst folder still open: %s\n", node() && node()->isExpanded() ? "yes" : "no");
    }
    std::printf("removing the folders ...\n");
    return 0;
}
