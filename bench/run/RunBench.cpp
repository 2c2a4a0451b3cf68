// Times whole runs of the real window, offscreen, on two prepared trees.
//
//   QT_QPA_PLATFORM=offscreen build/bench/run/vellum_bench_run SOURCE TARGET
//       [--contents] [--abort-after MS]
//
// Prints one line of figures: files, wall time, time per file, the file rate
// in the first and the last fifth of the run (flat when no work grows with the
// lines already shown), the peak resident memory and, with --abort-after, the
// time from the click on the abort button to the end of the walk.
// bench/run/bench.sh runs it beside rsync, diff and vellum-check.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <QElapsedTimer>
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
    form->Settings.Suchmethode = contents;
    if (!Select(*form->FolderTree1, source) || !Select(*form->FolderTree2, target)) {
        std::fprintf(stderr, "cannot select %s and %s in the trees\n", source.c_str(),
                     target.c_str());
        return 2;
    }

    // The file rate over the run, sampled by a timer the walk's message
    // processing serves.
    QElapsedTimer clock;
    std::vector<std::pair<double, int>> samples;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        samples.emplace_back(clock.nsecsElapsed() / 1e9, form->ListBox1->Count());
    });
    sampler.start(50);

    double abortClicked = -1, walkEnded = -1;
    if (abortAfter >= 0) {
        QTimer::singleShot(abortAfter, [&] {
            abortClicked = clock.nsecsElapsed() / 1e9;
            form->BitBtn3->click();
        });
    }
    // The abort box comes right after the walk; note when and close it.
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                if (walkEnded < 0) walkEnded = clock.nsecsElapsed() / 1e9;
                box->done(0);
            }
    });
    boxes.start(1);

    clock.start();
    form->BitBtn2->click();
    const double wall = clock.nsecsElapsed() / 1e9;
    sampler.stop();
    boxes.stop();

    const int files = form->Engine()->Counters().FileCount;
    auto rate = [&](double from, double to) {
        // files per second between two fractions of the run's samples
        if (samples.size() < 10) return 0.0;
        const auto& a = samples[size_t(from * (samples.size() - 1))];
        const auto& b = samples[size_t(to * (samples.size() - 1))];
        return b.first > a.first ? (b.second - a.second) / (b.first - a.first) : 0.0;
    };
    std::printf(
        "files=%d wall=%.3fs per_file=%.2fus rate_first=%.0f/s rate_last=%.0f/s peak=%.1fMiB",
        files, wall, files ? wall * 1e6 / files : 0.0, rate(0.0, 0.2), rate(0.8, 1.0),
        PeakKiB() / 1024.0);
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
