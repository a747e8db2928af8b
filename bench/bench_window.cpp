// Start-up to the first paint of the window, peak memory, and loading and saving the
// largest roll through the window's own operations. Run offscreen.
#include "dialogs.h"
#include "unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// Milliseconds since the process started (the kernel's start time has a 10 ms grain).
double msSinceProcessStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray s = stat.readAll();
    const QList<QByteArray> f = s.mid(s.lastIndexOf(')') + 2).split(' ');
    const double startTicks = f.value(19).toDouble();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (now.tv_sec + now.tv_nsec / 1e9 - startTicks / double(sysconf(_SC_CLK_TCK))) * 1000;
}

struct SaveTo : QtDialogs {
    QString path;
    QString saveFile(QWidget*, const QString&, const QString&, const QString&) override {
        return path;
    }
    QMessageBox::StandardButton message(QWidget*, const QString& text, const QString&,
                                        QMessageBox::StandardButtons, QMessageBox::Icon) override {
        std::fprintf(stderr, "unexpected message: %s\n", qPrintable(text));
        return QMessageBox::Ok;
    }
};

class FirstPaint : public QObject {
  public:
    double ms = -1;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && ms < 0)
            ms = msSinceProcessStart();
        return false;
    }
};

template <typename F> double medianMs(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        f();
        t.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("state"))));
    QApplication app(argc, argv);
    FirstPaint paint;
    TForm1 form;
    form.PageControl1->currentWidget()->installEventFilter(&paint);
    form.show();
    while (paint.ms < 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("| measure | value |\n|---|---:|\n");
    std::printf("| process start to first paint (ms) | %.0f |\n", paint.ms);
    std::printf("| peak memory after start-up (MiB) | %.1f |\n", ru.ru_maxrss / 1024.0);

    form.rollCall().setHistoryPath(dir.filePath(QStringLiteral("hist.txt")));
    SaveTo dialogs;
    setAppDialogs(&dialogs);
    const QString fixtures = QStringLiteral(VARNOLT_SOURCE_DIR "/tests/window/fixtures/");
    const QString csv = dir.filePath(QStringLiteral("roll1199.csv"));
    form.LoadRoll(fixtures + QStringLiteral("roll1199.xlsx"));
    dialogs.path = csv;
    form.SaveRoll();
    for (const QString& name : {QStringLiteral("roll1199.xlsx"), QStringLiteral("roll1199.xls")})
        std::printf("| LoadRoll %s, 1,199 rows (ms) | %.1f |\n", qPrintable(name),
                    medianMs(9, [&] { form.LoadRoll(fixtures + name); }));
    std::printf("| LoadRoll roll1199.csv, 1,199 rows (ms) | %.1f |\n",
                medianMs(9, [&] { form.LoadRoll(csv); }));
    dialogs.path = dir.filePath(QStringLiteral("out.csv"));
    std::printf("| SaveRoll, 1,199 rows (ms) | %.1f |\n", medianMs(9, [&] { form.SaveRoll(); }));
    // Layout of wide rolls: the column widths are set, then the scroll bars computed once.
    for (int cols : {256, 16385}) {
        for (auto* t : {&form.rollCall().fullRoll(), &form.rollCall().pendingRoll()}) {
            t->setRowCount(1199);
            t->setColCount(cols);
        }
        std::printf("| ArrangeGrids, 1,199 x %d roll (ms) | %.3f |\n", cols,
                    medianMs(9, [&] { form.ArrangeGrids(); }));
    }
    getrusage(RUSAGE_SELF, &ru);
    std::printf("| peak memory at the end (MiB) | %.1f |\n", ru.ru_maxrss / 1024.0);
    setAppDialogs(nullptr);
    return 0;
}
