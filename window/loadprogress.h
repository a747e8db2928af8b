#pragma once
// Work that never freezes the window: a roll file read and parsed, or the recovery data read,
// on a worker thread while the window's own event loop runs on, with a busy dialog and a
// cancel button when the work takes longer than a moment. There is no local event loop: the
// caller goes on in a callback once the work has ended, so nothing (a hand-over, a drop, a
// timer) can run inside the wait.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

class QLabel;

// How long work runs before the busy dialog shows (a usual roll is read well within it).
inline constexpr int kLoadDialogDelayMs = 300;

// How a work ended.
struct BusyOutcome {
    // キャンセル, Esc, the dialog's close button or the end of the session: whatever the work
    // made is of no use, even when it was complete.
    bool cancelled = false;
    std::exception_ptr error; // what the work threw, if anything
};

// The text for the user of an error a work threw: 「メモリが足りません」 when memory ran out,
// else the error's own text.
QString busyErrorText(const std::exception_ptr& error);

// The busy dialog: its text is also its accessible description, so a screen reader says it.
// キャンセル, Esc and the close button ask to cancel; Enter does nothing (a reader's Enter,
// typed just before the dialog came up, must not cancel the work). The dialog itself holds
// the focus, so that a stray Space cannot press the button either; Tab reaches it.
class BusyDialog : public QDialog {
    Q_OBJECT
  public:
    explicit BusyDialog(QWidget* parent);
    static const QString kText;

  signals:
    void cancelRequested();

  public slots:
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
};

// One work at a time on a worker thread, for one window. While it runs, the user's keys and
// clicks meant for the application (but the busy dialog) are dropped, so nothing the user does
// meets half-finished work; drops and hand-overs still arrive and wait with the requests.
// After kLoadDialogDelayMs the dialog shows, modal to the application.
class BusyWait : public QObject {
    Q_OBJECT
  public:
    using Work = std::function<void(const std::atomic<bool>& cancel)>;
    using Then = std::function<void(const BusyOutcome&)>;

    explicit BusyWait(QWidget* window);
    // Cancels a work still running and waits for it to end; `then` does not run.
    ~BusyWait() override;

    // Runs `work` on a worker thread; `then` runs on this thread once the work has ended (and
    // may start the next work). `work` must look at its flag often enough to end within some
    // milliseconds of a cancel, and touch nothing that this thread uses meanwhile.
    void start(Work work, Then then);
    bool running() const { return running_; }
    // Raises the work's flag and takes the dialog away; `then` runs once the work has ended,
    // with the outcome marked cancelled.
    void cancel();
    // Cancels, and waits here for the worker to end; `then` does not run.
    void abandon();

    BusyDialog* dialog() const { return dialog_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private slots:
    void workEnded();

  private:
    void joinWorker();

    QPointer<BusyDialog> dialog_; // a child of the window
    QTimer showTimer_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    BusyOutcome outcome_; // the worker's error, read after the join
    Then then_;
    bool running_ = false;
};

namespace busytesting {
// Called on the worker before and after each work with its cancel flag: a test holds a worker
// here (as a slow work that looks at its flag) or makes it fail.
inline void (*beforeWork)(const std::atomic<bool>& cancel) = nullptr;
inline void (*afterWork)(const std::atomic<bool>& cancel) = nullptr;
} // namespace busytesting
