// Start-up of the Windows build under Wine, against the bare Qt window
// (bench/startup/bare_window.cpp) built with the same SDK: each started by turns through
// tests/wine/run.sh on this X server and timed from outside (bench/startup/xwatch.h), from the
// spawn to the visible window (the first window mapped, drawn after its map) and to that
// window's first paint. A first unmeasured run of each warms Wine's prefix and caches. A
// program that ends without a window counts as a failed run at once.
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

struct Times {
    double visible = -1; // spawn to the window on the screen, drawn
    double paint = -1;   // spawn to its first paint
};

Times once(bench::XWatch& x, const QString& exe, const QTemporaryDir& dir) {
    x.forget();
    bench::Child c;
    Times t;
    if (!c.start({kRunner, exe}, bench::settings({}, dir.path())))
        return t;
    Window w = 0;
    const double visible = x.waitVisible(120'000, &w, [&c] { return c.ended(); });
    if (visible >= 0) {
        t.visible = visible - c.startMs();
        t.paint = x.firstPaint(w) - c.startMs();
    }
    c.wait(true);
    return t;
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
    std::vector<double> oVisible, bVisible, oPaint, bPaint;
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const bool oursNow = (round % 2) == k;
            const Times t = once(x, oursNow ? ours : bare, dir);
            if (t.visible < 0) {
                ++failed;
                continue;
            }
            (oursNow ? oVisible : bVisible).push_back(t.visible);
            (oursNow ? oPaint : bPaint).push_back(t.paint);
        }
    }
    if (oVisible.empty() || bVisible.empty()) {
        std::fprintf(stderr,
                     "bench_wine_startup: %s never showed a window (its DLLs: "
                     "VARNOLT_WINDOWS_SDK, tests/wine/run.sh)\n",
                     oVisible.empty() ? "varnolt.exe" : "the bare window");
        return 1;
    }
    std::printf("| program under Wine | ours, ms | bare window, ms | ratio | load |\n"
                "|---|---:|---:|---:|---|\n");
    const auto row = [&](const char* what, const std::vector<double>& o,
                         const std::vector<double>& b) {
        std::printf("| %s | %.0f | %.0f | %.2f× | %s |%s\n", what, bench::median(o),
                    bench::median(b), bench::median(o) / bench::median(b), qPrintable(load),
                    failed ? qPrintable(QStringLiteral(" (%1 runs failed)").arg(failed)) : "");
    };
    row("spawn to the visible window", oVisible, bVisible);
    row("spawn to its first paint", oPaint, bPaint);
    return failed ? 1 : 0;
}
