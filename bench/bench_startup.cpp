// Start-up to the first paint: our program against a minimal Qt Widgets window built here
// (bench/startup/bare_window.cpp: a QMainWindow with a menu bar, tabs and labels), each in a
// process of its own, by turns, with the peak memory of each child (wait4) beside.
// - Offscreen: a library preloaded into both (bench/startup/firstpaint.cpp) notes when the
//   first paint has been flushed and ends the process; it also notes when the application
//   object was made, which splits the time in two.
// - Under X (when DISPLAY is set and the DAMAGE extension was found at build time): timed
//   from outside, from the spawn to the first damage of the first window mapped.
// - Under X also the peak memory a second after the first damage, once what the program does
//   after its first paint (the tones' player) is done.
// Also the dynamic loader's statistics of each program (LD_DEBUG=statistics).
//
//   bench_startup [OURS [YARDSTICK]]   other builds in place of ours and the bare window, to
//                                      compare two builds of the program with each other
#include "child.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

// Xlib's macros (None, Bool, Status) after every Qt header.
#ifdef VARNOLT_BENCH_X11
#include "xwatch.h"
#endif

namespace {

QString kOurs = QStringLiteral(VARNOLT_PROGRAM);
QString kBare = QStringLiteral(VARNOLT_BARE_WINDOW);
const QString kHook = QStringLiteral(VARNOLT_FIRSTPAINT_HOOK);
constexpr int kRounds = 11;

struct Sample {
    bool ok = false;
    double paintMs = 0; // spawn to first paint
    double appMs = 0;   // spawn to the application object made (offscreen), to the map (X11)
    double rssMiB = 0;
    double settledMiB = 0; // a second after the first paint (X11)
};

// A fresh place for the program's settings and state each run, so that no run finds what
// an earlier one left; the caches (fonts) are shared, as on a desktop.
QStringList environmentFor(const QTemporaryDir& dir, int run) {
    const QString home = dir.filePath(QStringLiteral("run%1").arg(run));
    QDir().mkpath(home);
    return {QStringLiteral("HOME=") + home,
            QStringLiteral("XDG_CONFIG_HOME=") + home + QStringLiteral("/config"),
            QStringLiteral("XDG_STATE_HOME=") + home + QStringLiteral("/state"),
            QStringLiteral("XDG_DATA_HOME=") + home + QStringLiteral("/data"),
            QStringLiteral("XDG_CACHE_HOME=") + dir.filePath(QStringLiteral("cache"))};
}

Sample offscreenRun(const QString& program, const QTemporaryDir& dir, int run) {
    const QString stamp = dir.filePath(QStringLiteral("paint%1.txt").arg(run));
    QStringList env = environmentFor(dir, run);
    env << QStringLiteral("QT_QPA_PLATFORM=offscreen") << QStringLiteral("LD_PRELOAD=") + kHook
        << QStringLiteral("VARNOLT_BENCH_PAINT_FILE=") + stamp;
    bench::Child c;
    Sample s;
    if (!c.start({program}, bench::settings(env, dir.filePath(QStringLiteral("run%1").arg(run)))))
        return s;
    const double start = c.startMs();
    const bench::Exit e = c.wait();
    QFile f(stamp);
    if (!e.ok || !f.open(QIODevice::ReadOnly))
        return s;
    const QList<QByteArray> t = f.readAll().trimmed().split(' ');
    if (t.size() != 3)
        return s;
    s.ok = true;
    s.appMs = t[0].toDouble() - start;
    s.paintMs = t[1].toDouble() - start;
    s.rssMiB = t[2].toDouble() / 1024.0;
    return s;
}

#ifdef VARNOLT_BENCH_X11
Sample x11Run(bench::XWatch& x, const QString& program, const QTemporaryDir& dir, int run) {
    Sample s;
    x.forget();
    bench::Child c;
    if (!c.start({program},
                 bench::settings(environmentFor(dir, run) << QStringLiteral("QT_QPA_PLATFORM=xcb"),
                                 dir.filePath(QStringLiteral("run%1").arg(run)))))
        return s;
    const double paint = x.waitFirstPaint(20'000);
    const long peak = bench::peakKiB(c.pid());
    usleep(1'000'000);
    const long settled = bench::peakKiB(c.pid());
    const bench::Exit e = c.wait(true);
    if (paint < 0)
        return s;
    s.ok = e.ok;
    s.paintMs = paint - c.startMs();
    s.appMs = x.mappedAt() - c.startMs();
    s.rssMiB = peak / 1024.0;
    s.settledMiB = settled / 1024.0;
    return s;
}
#endif

struct Figures {
    std::vector<double> paint, app, rss, settled;
    int failed = 0;
    void add(const Sample& s) {
        if (!s.ok) {
            ++failed;
            return;
        }
        paint.push_back(s.paintMs);
        app.push_back(s.appMs);
        rss.push_back(s.rssMiB);
        settled.push_back(s.settledMiB);
    }
};

// Alternated runs, a first unmeasured one each so that both meet warm caches; every other
// round the bare window goes first.
struct Ratios {
    double paint = 0, rss = 0, settled = 0;
};

template <typename F>
Ratios compare(const char* where, F&& once, const char* firstPhase, const char* secondPhase) {
    Figures ours, bare;
    once(kOurs, 0);
    once(kBare, 1);
    const QString load = bench::loadAverage();
    for (int round = 0; round < kRounds; ++round) {
        const int run = 2 + round * 2;
        if (round % 2) {
            bare.add(once(kBare, run));
            ours.add(once(kOurs, run + 1));
        } else {
            ours.add(once(kOurs, run));
            bare.add(once(kBare, run + 1));
        }
    }
    const double ratio = bench::median(ours.paint) / bench::median(bare.paint);
    std::printf("| %s | %.1f | %.1f | %.2f× | %.1f | %.1f | %s |%s\n", where,
                bench::median(ours.paint), bench::median(bare.paint), ratio,
                bench::median(ours.rss), bench::median(bare.rss), qPrintable(load),
                ours.failed + bare.failed ? " (some runs failed)" : "");
    if (firstPhase) {
        const double oa = bench::median(ours.app), ba = bench::median(bare.app);
        std::printf("|   %s | %.1f | %.1f | %.2f× | | | |\n", firstPhase, oa, ba, oa / ba);
        std::vector<double> ow, bw;
        for (size_t i = 0; i < ours.paint.size(); ++i)
            ow.push_back(ours.paint[i] - ours.app[i]);
        for (size_t i = 0; i < bare.paint.size(); ++i)
            bw.push_back(bare.paint[i] - bare.app[i]);
        std::printf("|   %s | %.1f | %.1f | %.2f× | | | |\n", secondPhase, bench::median(ow),
                    bench::median(bw), bench::median(ow) / bench::median(bw));
    }
    const double os = bench::median(ours.settled), bs = bench::median(bare.settled);
    if (os > 0 && bs > 0)
        std::printf("|   peak MiB a second after the first damage | | | | %.1f | %.1f | |\n", os,
                    bs);
    std::fflush(stdout);
    Ratios r;
    r.paint = ratio;
    r.rss = bench::median(ours.rss) / bench::median(bare.rss);
    r.settled = os > 0 && bs > 0 ? os / bs : 0;
    return r;
}

// The dynamic loader's own figures for one offscreen start of the program.
void loaderStatistics(const QString& program, const QTemporaryDir& dir) {
    const QString out = dir.filePath(QStringLiteral("ld-%1").arg(QFileInfo(program).fileName()));
    offscreenRun(program, dir, 1000); // warm
    QStringList env = environmentFor(dir, 1001);
    env << QStringLiteral("QT_QPA_PLATFORM=offscreen") << QStringLiteral("LD_PRELOAD=") + kHook
        << QStringLiteral("VARNOLT_BENCH_PAINT_FILE=") + dir.filePath(QStringLiteral("ld.txt"))
        << QStringLiteral("LD_DEBUG=statistics") << QStringLiteral("LD_DEBUG_OUTPUT=") + out;
    bench::Child c;
    if (c.start({program}, bench::settings(env, dir.filePath(QStringLiteral("run1001")))))
        c.wait();
    QString text;
    for (const QString& f : QDir(dir.path()).entryList({QFileInfo(out).fileName() + ".*"})) {
        QFile file(dir.filePath(f));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
        file.remove();
    }
    auto last = [&](const char* what) {
        const QRegularExpression re(QStringLiteral("%1:\\s*([0-9]+)").arg(what));
        QString v = QStringLiteral("?");
        for (auto it = re.globalMatch(text); it.hasNext();)
            v = it.next().captured(1);
        return v;
    };
    std::printf("| %s | %s | %s | %s | %.1f |\n", qPrintable(QFileInfo(program).fileName()),
                qPrintable(last("number of relocations")),
                qPrintable(last("number of relocations from cache")),
                qPrintable(last("number of relative relocations")),
                last("total startup time in dynamic loader").toDouble() / 1e6);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1)
        kOurs = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    if (argc > 2)
        kBare = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    QTemporaryDir dir;
    std::printf(
        "Process start to first paint, %d alternated runs each, medians; peak memory "
        "of the child (VmHWM at the first paint). The yardstick: a QMainWindow with a menu bar, a "
        "QTabWidget and labels, Qt Widgets alone.\n\n| platform | ours (ms) | bare "
        "window (ms) | ratio | ours peak MiB | bare peak MiB | load avg |\n"
        "|---|---:|---:|---:|---:|---:|---:|\n",
        kRounds);
    std::fflush(stdout);
    const Ratios offscreen = compare(
        "offscreen", [&](const QString& p, int run) { return offscreenRun(p, dir, run); },
        "spawn to the application object made", "then to the first paint");
    Ratios x11;
#ifdef VARNOLT_BENCH_X11
    bench::XWatch x;
    if (x.open())
        x11 = compare(
            "X11 (first damage)",
            [&](const QString& p, int run) { return x11Run(x, p, dir, run + 100); },
            "spawn to the window mapped", "then to its first damage");
    else
        std::printf("| X11 | no display with the DAMAGE extension | | | | | |\n");
#else
    std::printf("| X11 | not built (libxdamage-dev missing) | | | | | |\n");
#endif

    std::printf("\nDynamic loader, one offscreen start each, before main (LD_DEBUG=statistics; "
                "what is loaded later, the platform plugin among it, is not counted):\n\n"
                "| program | relocations | from cache | relative | loader, million cycles |\n"
                "|---|---:|---:|---:|---:|\n");
    loaderStatistics(kOurs, dir);
    loaderStatistics(kBare, dir);

    auto target = [](const char* what, double r) {
        if (r > 0)
            std::printf("- %s: %.2f× (target ≤ 1.15×) — %s\n", what, r,
                        r <= 1.15 ? "met" : "missed");
    };
    std::printf("\nTargets:\n");
    target("start to first paint against the bare window, offscreen", offscreen.paint);
    target("start to first paint against the bare window, X11", x11.paint);
    target("peak memory at the first paint against the bare window, offscreen", offscreen.rss);
    target("peak memory a second after the first paint against the bare window, X11", x11.settled);
    return 0;
}
