// Start-up to the first paint of the window, peak memory, loading and saving the largest roll
// through the window's own operations, and Enter to the repainted message with the check-in
// tones on and off. Run offscreen.
#include "dialogs.h"
#include "formparts.h"
#include "sounds.h"
#include "tones.h"
#include "unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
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

// Notes when the message label starts to paint, on the clock of the Enter it follows.
class LabelPaint : public QObject {
  public:
    QElapsedTimer sinceEnter;
    double ms = -1;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && ms < 0)
            ms = double(sinceEnter.nsecsElapsed()) / 1e6;
        return false;
    }
};

double median(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return t.empty() ? 0 : t[t.size() / 2];
}

// One Enter with the given ID in the box, until the message label paints its new text.
double enterToRepaintMs(TForm1& form, LabelPaint& paint, const QString& id) {
    ui(form).Edit1->setText(id);
    paint.ms = -1;
    paint.sinceEnter.start();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(ui(form).Edit1, &enter);
    while (paint.ms < 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return paint.ms;
}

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
    QStandardPaths::setTestModeEnabled(true); // the sound setting is switched here, not the user's
    QApplication app(argc, argv);
    FirstPaint paint;
    SaveTo dialogs;
    TForm1 form(dialogs);
    ui(form).PageControl1->currentWidget()->installEventFilter(&paint);
    form.show();
    while (paint.ms < 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("| measure | value |\n|---|---:|\n");
    std::printf("| process start to first paint (ms) | %.0f |\n", paint.ms);
    std::printf("| peak memory after start-up (MiB) | %.1f |\n", ru.ru_maxrss / 1024.0);

    form.rollCall().setHistoryPath(dir.filePath(QStringLiteral("hist.txt")));
    const QString fixtures = QStringLiteral(VARNOLT_SOURCE_DIR "/tests/window/fixtures/");
    const QString csv = dir.filePath(QStringLiteral("roll1199.csv"));
    // A load is a request that ends in the event loop, once its worker has read the file.
    auto load = [&form](const QString& path) {
        form.LoadRoll(path);
        while (!form.requests().idle())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    };
    load(fixtures + QStringLiteral("roll1199.xlsx"));
    dialogs.path = csv;
    form.SaveRoll();
    for (const QString& name : {QStringLiteral("roll1199.xlsx"), QStringLiteral("roll1199.xls")})
        std::printf("| LoadRoll %s, 1,199 rows (ms) | %.1f |\n", qPrintable(name),
                    medianMs(9, [&] { load(fixtures + name); }));
    std::printf("| LoadRoll roll1199.csv, 1,199 rows (ms) | %.1f |\n",
                medianMs(9, [&] { load(csv); }));
    dialogs.path = dir.filePath(QStringLiteral("out.csv"));
    std::printf("| SaveRoll, 1,199 rows (ms) | %.1f |\n", medianMs(9, [&] { form.SaveRoll(); }));

    // Enter to the repainted message with the sound off and on by turns, a found and an
    // unknown ID each time so that the message changes at every Enter. The Enters come 0.15 s
    // apart, a fast scanning pace, so that each one meets the tone before it still playing.
    SoundEffectPlayer tones;
    bool tonesReady = false;
    QObject::connect(&tones, &SoundEffectPlayer::ready, [&] { tonesReady = true; });
    QElapsedTimer wait;
    wait.start();
    while (!tonesReady && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    setAppTonePlayer(&tones);
    ui(form).PageControl1->setCurrentIndex(0);
    LabelPaint labelPaint;
    ui(form).LabelMessage->installEventFilter(&labelPaint);
    const core::RollTable& roll = form.rollCall().fullRoll();
    auto pause = [] {
        QEventLoop loop;
        QTimer::singleShot(150, &loop, &QEventLoop::quit);
        loop.exec();
    };
    std::vector<double> found[2], unknown[2]; // [sound on]
    for (int row = 1; row <= 120 && row < roll.rowCount(); ++row) {
        const bool on = row % 2 == 0;
        form.sounds()->setEnabled(on);
        found[on].push_back(enterToRepaintMs(form, labelPaint, roll.cell(1, row)));
        pause();
        unknown[on].push_back(
            enterToRepaintMs(form, labelPaint, QStringLiteral("unknown%1").arg(row)));
        pause();
    }
    std::printf("| Enter to repaint, found, sound off (ms) | %.3f |\n", median(found[0]));
    std::printf("| Enter to repaint, found, sound on (ms) | %.3f |\n", median(found[1]));
    std::printf("| Enter to repaint, not found, sound off (ms) | %.3f |\n", median(unknown[0]));
    std::printf("| Enter to repaint, not found, sound on (ms) | %.3f |\n", median(unknown[1]));
    std::printf("| sound on / off, found and not found | %.2f, %.2f |\n",
                median(found[1]) / median(found[0]), median(unknown[1]) / median(unknown[0]));
    std::printf("| tones loaded for the sound-on runs | %s |\n", tonesReady ? "yes" : "no");
    setAppTonePlayer(nullptr);
    form.rollCall().markSaved(); // no save question at the end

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
    return 0;
}
