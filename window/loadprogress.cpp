#include "loadprogress.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <limits>
#include <thread>

namespace {
// Why the local event loop returned (the application's own exit codes are small).
constexpr int kFinished = 0x4C4F41;
constexpr int kShowDialog = kFinished + 1;
} // namespace

bool runBusy(QWidget* parent, const std::function<void(const std::atomic<bool>& cancel)>& work) {
    QEventLoop loop;
    std::atomic<bool> cancel{false};
    std::thread worker([&work, &cancel, &loop] {
        work(cancel);
        // Delivered on the loop's thread, and dropped if the loop is gone by then.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.exit(kFinished); }, Qt::QueuedConnection);
    });

    QProgressDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("名簿の読み込み"));
    dialog.setLabelText(QStringLiteral("処理中です。しばらくお待ちください。"));
    // Enter pressed for the window just before the dialog came up must not cancel the work.
    auto* cancelButton = new QPushButton(QStringLiteral("キャンセル"), &dialog);
    cancelButton->setAutoDefault(false);
    dialog.setCancelButton(cancelButton);
    dialog.setRange(0, 0); // busy: no measure of progress
    dialog.setAutoReset(false);
    dialog.setAutoClose(false);
    dialog.setWindowModality(Qt::ApplicationModal);
    // Shown by the timer below only, never by the dialog's own.
    dialog.setMinimumDuration(std::numeric_limits<int>::max());
    bool cancelled = false;
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&] {
        cancelled = true;
        cancel = true;
    });

    QTimer showTimer;
    showTimer.setSingleShot(true);
    QObject::connect(&showTimer, &QTimer::timeout, &loop, [&loop] { loop.exit(kShowDialog); });
    showTimer.start(kLoadDialogDelayMs);
    // Repaints and timers go on; keys and clicks wait until the dialog takes them.
    int why = loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (why == kShowDialog) {
        dialog.show();
        why = loop.exec();
    }
    showTimer.stop();
    dialog.hide();
    // Any other return: the application is quitting, and the work is of no more use.
    if (why != kFinished) {
        cancelled = true;
        cancel = true;
    }
    worker.join();
    // The worker's finishing call, if still queued, goes with the loop.
    QCoreApplication::removePostedEvents(&loop);
    return !cancelled;
}

files::LoadOutcome loadRollWithProgress(QWidget* parent, core::RollCall& rc, const QString& path,
                                        files::RollBranch branch) {
    files::ParsedRoll parsed;
    const bool done = runBusy(parent, [&](const std::atomic<bool>& cancel) {
        try {
            parsed = files::parseRollFile(path, branch, &cancel);
        } catch (...) {
            // Memory running out while the rows are copied: the load fails like any other.
            parsed = files::ParsedRoll();
            parsed.outcome.reason = QStringLiteral("メモリが足りません");
        }
    });
    if (!done) {
        // Even a load that was complete when the user cancelled it is dropped: what the user
        // sees is what the user chose.
        files::LoadOutcome out;
        out.cancelled = true;
        return out;
    }
    files::applyParsedRoll(rc, parsed);
    return parsed.outcome;
}
