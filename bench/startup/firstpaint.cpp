// Preloaded into a Qt program (LD_PRELOAD) by the start-up benchmark where no display can be
// watched from outside (the offscreen platform): when the application's first paint has been
// delivered and its frame flushed, writes the monotonic clock in milliseconds when the
// application object was made and then, and the peak resident memory (VmHWM, KiB), to the
// file named by VARNOLT_BENCH_PAINT_FILE, and ends the process at once. The same library goes into
// both programs compared.
#include "vmhwm.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double appMadeMs = 0;

// What the kernel counts as this process's peak resident memory, in KiB.
long peakKiB() {
    return vmHwmKiB("/proc/self/status");
}

class FirstPaint : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // Posted now, run when the repaint in progress and its flush are done.
            QTimer::singleShot(0, [] {
                const double paintMs = nowMs();
                if (const char* path = std::getenv("VARNOLT_BENCH_PAINT_FILE")) {
                    if (FILE* f = std::fopen(path, "w")) {
                        std::fprintf(f, "%.3f %.3f %ld\n", appMadeMs, paintMs, peakKiB());
                        std::fclose(f);
                    }
                }
                _exit(0);
            });
        }
        return false;
    }

  private:
    bool seen_ = false;
};

// Run by Qt at the end of the application object's constructor.
void install() {
    appMadeMs = nowMs();
    QCoreApplication::instance()->installEventFilter(new FirstPaint);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
