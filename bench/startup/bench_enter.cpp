// Enter to repaint under X, timed from outside: an ID typed with XTEST into our program (a
// 1,199-row roll open) and into a bare QLineEdit program built here (bare_window --line:
// Enter shows the text in a label and empties the box), then Enter; the time from sending the
// key press to the first damage of the window (the DAMAGE extension). Both programs run side
// by side; the Enters go to each by turns. Needs DISPLAY (scripts/bench runs it in xvfb-run).
#include "child.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

// Xlib's macros (None, Bool, Status) after every Qt header.
#include "xwatch.h"

namespace {

const QString kOurs = QStringLiteral(VARNOLT_PROGRAM);
const QString kBare = QStringLiteral(VARNOLT_BARE_WINDOW);
const QString kRoll = QStringLiteral(VARNOLT_SOURCE_DIR "/tests/window/fixtures/roll1199.xlsx");
constexpr int kRounds = 51;

struct Repaint {
    double first = -1; // ms from the key press sent to the window's first change
    double last = -1;  // and to the last change of the burst that follows
};

// Focuses the window, types the ID, waits for the box to show it, then sends Enter.
Repaint enter(bench::XWatch& x, Window w, const QString& id) {
    x.focus(w);
    x.waitQuiet(w, 150, 2000);
    x.type(id);
    // The box repainted after each character. Enter follows well within the cursor's blink
    // period, which each edit starts again, so the blink cannot pass for the repaint.
    x.waitQuiet(w, 40, 2000);
    x.subtract(w);
    const double t0 = bench::monotonicMs();
    x.key(XK_Return);
    const double changed = x.waitChange(w, 2000);
    x.waitQuiet(w, 40, 2000);
    if (changed < 0)
        return {};
    return {changed - t0, x.lastChange(w) - t0};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::XWatch x;
    if (!x.open()) {
        std::printf("No X display with the DAMAGE extension: run under xvfb-run.\n");
        return 0;
    }
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    const QStringList env = {
        QStringLiteral("HOME=") + home, QStringLiteral("XDG_CONFIG_HOME=") + home + "/config",
        QStringLiteral("XDG_STATE_HOME=") + home + "/state",
        QStringLiteral("XDG_DATA_HOME=") + home + "/data", QStringLiteral("QT_QPA_PLATFORM=xcb")};

    // Ours with the roll, then the bare program beside it (not over it: a covered part of a
    // window is not drawn and reports no damage).
    bench::Child ours, bare;
    Window oursWindow = 0, bareWindow = 0;
    x.forget();
    if (!ours.start({kOurs, kRoll}, bench::settings(env, home)) ||
        x.waitFirstPaint(20'000, &oursWindow) < 0) {
        std::printf("our window did not appear\n");
        return 1;
    }
    XWindowAttributes a{};
    XGetWindowAttributes(x.display(), oursWindow, &a);
    x.waitQuiet(oursWindow, 500, 10'000); // the roll loaded and shown
    // A loaded roll shows the tally; the ID box is on the first of the three tabs, which span
    // the width under the menu bar.
    x.focus(oursWindow);
    x.click(oursWindow, a.width / 6, 34);
    x.waitQuiet(oursWindow, 300, 5000);
    x.forget();
    const QString geometry = QStringLiteral("480x160+%1+0").arg(a.x + a.width + 20);
    if (!bare.start({kBare, QStringLiteral("--line"), QStringLiteral("-geometry"), geometry},
                    bench::settings(env, home)) ||
        x.waitFirstPaint(20'000, &bareWindow) < 0) {
        std::printf("the bare window did not appear\n");
        return 1;
    }
    x.waitQuiet(bareWindow, 300, 5000);

    std::vector<double> found, unknown, plain, foundLast, unknownLast, plainLast;
    int failed = 0;
    const QString load = bench::loadAverage();
    auto keep = [&](std::vector<double>& first, std::vector<double>& last, Repaint r) {
        if (r.first < 0) {
            ++failed;
        } else {
            first.push_back(r.first);
            last.push_back(r.last);
        }
    };
    for (int round = 0; round < kRounds; ++round) {
        // IDs of the roll spread over it; unknown ones of the same length.
        const QString id = QStringLiteral("S%1").arg(1 + (round * 37) % 1198, 5, 10, QChar('0'));
        const QString stranger = QStringLiteral("X%1").arg(round, 5, 10, QChar('0'));
        if (round % 2) {
            keep(plain, plainLast, enter(x, bareWindow, id));
            keep(found, foundLast, enter(x, oursWindow, id));
            keep(plain, plainLast, enter(x, bareWindow, stranger));
            keep(unknown, unknownLast, enter(x, oursWindow, stranger));
        } else {
            keep(found, foundLast, enter(x, oursWindow, id));
            keep(plain, plainLast, enter(x, bareWindow, id));
            keep(unknown, unknownLast, enter(x, oursWindow, stranger));
            keep(plain, plainLast, enter(x, bareWindow, stranger));
        }
    }
    const double base = bench::median(plain), baseLast = bench::median(plainLast);
    std::printf(
        "Enter to the window's first damage, and to the last damage of the burst that "
        "follows (none for 40 ms after it), %d Enters each, medians (ms); the yardstick: "
        "a bare QLineEdit whose Enter sets a label and empties the box.\n\n"
        "| Enter | ours, first (ms) | bare QLineEdit, first (ms) | ratio | ours, last (ms) | "
        "bare, last (ms) | ratio | load avg |\n|---|---:|---:|---:|---:|---:|---:|---:|\n",
        kRounds);
    std::printf("| ID in the roll | %.2f | %.2f | %.2f× | %.2f | %.2f | %.2f× | %s |\n",
                bench::median(found), base, bench::median(found) / base, bench::median(foundLast),
                baseLast, bench::median(foundLast) / baseLast, qPrintable(load));
    std::printf("| ID not in the roll | %.2f | %.2f | %.2f× | %.2f | %.2f | %.2f× | %s |\n",
                bench::median(unknown), base, bench::median(unknown) / base,
                bench::median(unknownLast), baseLast, bench::median(unknownLast) / baseLast,
                qPrintable(bench::loadAverage()));
    if (failed)
        std::printf("\n%d Enters brought no repaint within 2 s.\n", failed);
    const double f = bench::median(found) / base, u = bench::median(unknown) / base;
    std::printf("\nTargets:\n- Enter to first repaint, ID in the roll, against a bare QLineEdit: "
                "%.2f× (target ≤ 1.5×) — %s\n",
                f, f <= 1.5 ? "met" : "missed");
    std::printf("- Enter to first repaint, ID not in the roll, against a bare QLineEdit: %.2f× "
                "(target ≤ 1.5×) — %s\n",
                u, u <= 1.5 ? "met" : "missed");
    return 0;
}
