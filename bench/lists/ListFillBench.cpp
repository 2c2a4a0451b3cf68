// What filling a shown list box costs the way a run fills it: lines appended
// one by one, a flush at screen rate, then the event loop lays out and
// paints. Prints, for lists that already hold 0, 100,000 and 1,000,000
// lines, the cost of one flush cycle (append K lines, Flush, process the
// events); a list whose flush grows with the lines already shown would show
// it here. Times are the main thread's CPU time, so other load on the
// machine disturbs them little. Run with QT_QPA_PLATFORM=offscreen when
// there is no display.
//
//   lists_bench [--every K] [--cycles C]

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include "ListBox.h"

namespace {

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// ~80 bytes a line, as a listing line of a deep tree is.
std::vector<std::string> SampleLines() {
    std::vector<std::string> texts;
    for (int n = 0; n < 1000; ++n)
        texts.push_back("/home/benutzer/Dokumente/Projekte/Archiv/2004/Ordner" + std::to_string(n) +
                        "/brief.txt   1024   16.09.2004 07:19:10");
    return texts;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    int every = 1'000;
    int cycles = 200;
    for (int n = 1; n + 1 < argc; n += 2) {
        if (std::strcmp(argv[n], "--every") == 0) every = std::atoi(argv[n + 1]);
        if (std::strcmp(argv[n], "--cycles") == 0) cycles = std::atoi(argv[n + 1]);
    }
    if (every <= 0 || cycles <= 0) {
        std::fprintf(stderr, "usage: lists_bench [--every K] [--cycles C]\n");
        return 2;
    }
    const std::vector<std::string> texts = SampleLines();
    const TZeilenfarbe gruen = TZeilenfarbe::FromRgb(0, 128, 0);

    std::printf("flush cycle: append %d lines, Flush, process events (CPU time)\n", every);
    for (const int already : {0, 100'000, 1'000'000}) {
        auto list = std::make_unique<TListBox>();
        list->resize(369, 217);
        list->show();

        const double fill0 = CpuSeconds();
        for (int n = 0; n < already; ++n) list->AddLine(texts[n % texts.size()], &gruen);
        const double fill1 = CpuSeconds();
        // The floor under AddLine: copying the same bytes into memory touched
        // for the first time (page faults are what this costs on some
        // virtual machines).
        std::size_t bytes = 0;
        for (int n = 0; n < already; ++n) bytes += texts[n % texts.size()].size();
        const double touch0 = CpuSeconds();
        {
            const auto buffer = std::make_unique_for_overwrite<char[]>(bytes + 1);
            std::size_t at = 0;
            for (int n = 0; n < already; ++n) {
                const std::string& text = texts[n % texts.size()];
                std::memcpy(buffer.get() + at, text.data(), text.size());
                at += text.size();
            }
            volatile char sink = buffer[at / 2];
            (void)sink;
        }
        const double touch1 = CpuSeconds();
        list->Flush();
        QApplication::processEvents();

        double add = 0, flush = 0, events = 0;
        int line = already;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            const double t0 = CpuSeconds();
            for (int n = 0; n < every; ++n, ++line)
                list->AddLine(texts[line % texts.size()], &gruen);
            const double t1 = CpuSeconds();
            list->Flush();
            const double t2 = CpuSeconds();
            QApplication::processEvents();
            const double t3 = CpuSeconds();
            add += t1 - t0;
            flush += t2 - t1;
            events += t3 - t2;
        }
        std::printf("%9d lines shown: AddLine %6.1f ns  Flush %7.1f us  events %7.1f us", already,
                    1e9 * add / (double(cycles) * every), 1e6 * flush / cycles,
                    1e6 * events / cycles);
        if (already > 0)
            std::printf(
                "  | filling them %6.1f ns a line (first touch of the bytes alone %6.1f), "
                "%.1f bytes a line",
                1e9 * (fill1 - fill0) / already, 1e9 * (touch1 - touch0) / already,
                double(list->Items().MemoryUse()) / list->Count());
        std::printf("\n");
        if (list->ItemIndex() != list->Count() - 1) {
            std::fprintf(stderr, "newest line not selected\n");
            return 1;
        }
    }
    return 0;
}
