// Start-up to the first paint of the Windows build under Wine, against the bare Qt window
// (bench/startup/bare_window.cpp) built with the same SDK: each started by turns through
// tests/wine/run.sh on this X server and timed from outside, from the spawn to the first
// damage of the first window mapped (bench/startup/xwatch.h). A first unmeasured run of each
// warms Wine's prefix and caches.
// Usage (on an X server, as bench_startup): bench_wine_startup VARNOLT_EXE BARE_WINDOW_EXE
#include "child.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

// Xlib's macros (None, Bool, Status) after every Qt header.
#include "xwatch.h"

namespace {

constexpr int kRounds = 9;
const QString kRunner = QStringLiteral(VARNOLT_SOURCE_DIR "/tests/wine/run.sh");

double once(bench::XWatch& x, const QString& exe, const QTemporaryDir& dir) {
    x.forget();
    bench::Child c;
    if (!c.start({kRunner, exe}, bench::settings({}, dir.path())))
        return -1;
    const double paint = x.waitFirstPaint(120'000);
    c.wait(true);
    return paint < 0 ? -1 : paint - c.startMs();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_wine_startup VARNOLT_EXE BARE_WINDOW_EXE\n");
        return 2;
    }
    // Absolute: each program starts in a scratch folder.
    const QString ours = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString bare = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    QTemporaryDir dir;
    bench::XWatch x;
    if (!dir.isValid() || !x.open()) {
        std::fprintf(stderr, "bench_wine_startup: no display with the DAMAGE extension\n");
        return 1;
    }
    once(x, ours, dir);
    once(x, bare, dir);
    const QString load = bench::loadAverage();
    std::vector<double> o, b;
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const bool oursNow = (round % 2) == k;
            const double ms = once(x, oursNow ? ours : bare, dir);
            if (ms < 0)
                ++failed;
            else
                (oursNow ? o : b).push_back(ms);
        }
    }
    std::printf("| program under Wine | ours, ms | bare window, ms | ratio | load |\n"
                "|---|---:|---:|---:|---|\n");
    std::printf("| spawn to first paint | %.0f | %.0f | %.2f× | %s |%s\n", bench::median(o),
                bench::median(b), bench::median(o) / bench::median(b), qPrintable(load),
                failed ? " (some runs failed)" : "");
    return 0;
}
