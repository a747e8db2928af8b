#include "loadprogress.h"

#include "rollloader.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <limits>

namespace {
// Why the local event loop returned (the application's own exit codes are small).
constexpr int kFinished = 0x4C4F41;
constexpr int kShowDialog = kFinished + 1;
} // namespace

files::LoadOutcome loadRollWithProgress(QWidget* parent, core::RollCall& rc, const QString& path,
                                        files::RollBranch branch) {
    files::RollLoader loader;
    QEventLoop loop;
    QObject::connect(&loader, &files::RollLoader::finished, &loop,
                     [&loop] { loop.exit(kFinished); });

    QProgressDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("名簿の読み込み"));
    dialog.setLabelText(QStringLiteral("処理中です。しばらくお待ちください。"));
    // Enter pressed for the window just before the dialog came up must not cancel the load.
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
    QObject::connect(&dialog, &QProgressDialog::canceled, &loader, [&] {
        cancelled = true;
        loader.cancel();
    });

    QTimer showTimer;
    showTimer.setSingleShot(true);
    QObject::connect(&showTimer, &QTimer::timeout, &loop, [&loop] { loop.exit(kShowDialog); });
    loader.start(path, branch);
    showTimer.start(kLoadDialogDelayMs);
    // Repaints and timers go on; keys and clicks wait until the dialog takes them.
    int why = loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (why == kShowDialog) {
        dialog.show();
        why = loop.exec();
    }
    showTimer.stop();
    dialog.hide();
    // Any other return: the application is quitting, and the load is of no more use.
    if (why != kFinished) {
        cancelled = true;
        loader.cancel();
    }
    files::ParsedRoll parsed = loader.takeResult();
    if (cancelled) {
        // Even a load that was complete when the user cancelled it is dropped: what the user
        // sees is what the user chose.
        parsed.outcome = files::LoadOutcome();
        parsed.outcome.cancelled = true;
        return parsed.outcome;
    }
    files::applyParsedRoll(rc, parsed);
    return parsed.outcome;
}
