// Times whole runs of the real window, offscreen, on two prepared trees.
//
//   QT_QPA_PLATFORM=offscreen build/bench/run/vellum_bench_run SOURCE TARGET
//       [--contents] [--abort-after MS]
//
// Prints one line of figures: files, wall time of the run (click on the
// start button to its end), time per file over the whole run and over its
// first and its last tenth of files (flat when no work grows with the lines
// already shown), the longest stretch in which the window's thread served no
// timer (so no input either), the peak resident memory and, with
// --abort-after, the time from the click on the abort button to the end of
// the walk, and the helper threads the run started beside the window's.
// bench/run/bench.sh runs it beside rsync, diff and vellum-check.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "Application.h"
#include "FolderTree.h"
#include "ListBox.h"
#include "Vellum_Unit1.h"

namespace {

long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

bool Select(TFolderTree& tree, const std::string& path) {
    QTreeWidgetItem* node = tree.FindNodeByPath(path, false);
    if (!node) return false;
    tree.setCurrentItem(node);
    return tree.GetSelectedPath() == path;
}

// Calls back when a message box is shown.
class TBoxShown : public QObject {
public:
    explicit TBoxShown(std::function<void()> shown) : Shown(std::move(shown)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched)) Shown();
        return false;
    }

private:
    std::function<void()> Shown;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOURCE TARGET [--contents] [--abort-after MS]\n", argv[0]);
        return 2;
    }
    const std::string source = argv[1], target = argv[2];
    bool contents = false;
    int abortAfter = -1;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--contents")) contents = true;
        if (!std::strcmp(argv[i], "--abort-after") && i + 1 < argc)
            abortAfter = std::atoi(argv[++i]);
    }

    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Vellum"));
    TFormEnvironment env;
    env.SettingsFile = "/tmp/vellum-bench-" + std::to_string(getpid()) + ".ini";
    auto form = std::make_unique<TForm1>(env);
    form->show();
    // The box as a user ticks it, and the setting it is stored in: whichever
    // the run reads, it compares contents exactly when asked to.
    form->Settings.Suchmethode = contents;
    form->CheckBox2->setChecked(contents);
    if (!Select(*form->FolderTree1, source) || !Select(*form->FolderTree2, target)) {
        std::fprintf(stderr, "cannot select %s and %s in the trees\n", source.c_str(),
                     target.c_str());
        return 2;
    }

    // Progress and input service over the run, from a timer due every
    // millisecond: it fires only when the window's thread serves its events,
    // so the longest gap between two firings is the longest stretch without
    // input service (within a millisecond).
    QElapsedTimer clock;
    double abortClicked = -1, walkEnded = -1;
    std::vector<std::pair<double, int>> samples;
    double lastServed = 0, longestStretch = 0, stretchAt = 0;
    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (walkEnded >= 0) return;
        const double now = clock.nsecsElapsed() / 1e9;
        if (now - lastServed > longestStretch) {
            longestStretch = now - lastServed;
            stretchAt = lastServed;
        }
        lastServed = now;
        samples.emplace_back(now, form->ListBox1->Count());
    });
    sampler.start(1);

    if (abortAfter >= 0) {
        QTimer::singleShot(abortAfter, [&] {
            abortClicked = clock.nsecsElapsed() / 1e9;
            form->BitBtn3->click();
        });
    }
    // The abort box comes right after the walk: its showing ends the walk
    // as the user sees it. Boxes are closed by a timer.
    TBoxShown shown([&] {
        if (walkEnded < 0) walkEnded = clock.nsecsElapsed() / 1e9;
    });
    app.installEventFilter(&shown);
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->done(0);
    });
    boxes.start(1);

    clock.start();
    form->BitBtn2->click();
    const double wall = clock.nsecsElapsed() / 1e9;
    sampler.stop();
    boxes.stop();
    // The box of an aborted run serves events; the stretch ends at the walk.
    const double runEnd = walkEnded >= 0 ? walkEnded : wall;
    if (runEnd - lastServed > longestStretch) {
        longestStretch = runEnd - lastServed;
        stretchAt = lastServed;
    }

    const int files = form->Engine()->Counters().FileCount;
    // Microseconds per file over the first and the last tenth of the files.
    auto timeAt = [&](int count) {
        for (const auto& [t, n] : samples)
            if (n >= count) return std::pair<double, int>(t, n);
        return std::pair<double, int>(runEnd, files);
    };
    double firstTenth = 0, lastTenth = 0;
    if (files >= 10) {
        const auto [t1, n1] = timeAt(files / 10);
        const auto [t9, n9] = timeAt(files - files / 10);
        if (n1 > 0) firstTenth = t1 * 1e6 / n1;
        if (files > n9) lastTenth = (runEnd - t9) * 1e6 / (files - n9);
    }
    std::printf(
        "files=%d wall=%.3fs per_file=%.2fus first_tenth=%.2fus/file last_tenth=%.2fus/file "
        "longest_stretch=%.1fms(at %.3fs) peak=%.1fMiB helpers=%d",
        files, wall, files ? wall * 1e6 / files : 0.0, firstTenth, lastTenth, longestStretch * 1000,
        stretchAt, PeakKiB() / 1024.0, form->Engine()->HelpersOfLastRun());
    if (abortClicked >= 0 && walkEnded >= 0)
        std::printf(" abort_to_end=%.1fms", (walkEnded - abortClicked) * 1000);
    std::printf(" notfound=%d datediff=%d sizediff=%d comparediff=%d openerr=%d\n",
                form->Engine()->Counters().NotFoundCount, form->Engine()->Counters().DateDiffCount,
                form->Engine()->Counters().SizeDiffCount,
                form->Engine()->Counters().CompareErrorCount,
                form->Engine()->Counters().OpenErrorCount);
    form.reset();
    std::remove(env.SettingsFile.c_str());
    return 0;
}
