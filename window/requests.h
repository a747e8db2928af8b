#pragma once
// The one owner of the window's requests: a load (menu, drop, command line, hand-over), the
// recovery offer and restore, a save, a close that must wait. Each runs alone and to its end,
// in the order they came: one that comes while another is in progress (its busy wait, its
// question, its file dialog) waits here and runs after it exactly as if it had come alone.
// Nothing is dropped and nothing runs nested.
#include "loadprogress.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>

class Requests : public QObject {
    Q_OBJECT
  public:
    // The ticket of the request in progress: the request ends when its last copy goes. A
    // request keeps it in whatever goes on after a busy wait (the wait's `then`), never in
    // the work on the worker thread.
    class Ticket {
      public:
        explicit Ticket(Requests* owner) : owner_(owner) {}
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

      private:
        QPointer<Requests> owner_;
    };
    using Done = std::shared_ptr<const Ticket>;
    using Request = std::function<void(Done done)>;

    // `window`: the busy dialog's parent, whose input a busy wait holds off.
    explicit Requests(QWidget* window);
    ~Requests() override;

    // Runs `request` now when nothing is in progress and no modal dialog is open; otherwise
    // once every request before it has ended and the dialog is closed.
    void submit(Request request);
    // As submit, but before every request still waiting (the closing question).
    void submitFirst(Request request);

    // The busy wait of the request in progress (see BusyWait::start).
    void runBusy(BusyWait::Work work, BusyWait::Then then);
    // Cancels the busy wait, if one runs: its `then` comes with the outcome cancelled.
    void cancelWait();
    // The end: the busy wait is cancelled, the waiting requests are dropped, and none starts
    // any more.
    void stop();
    // stop(), and the worker, if any, is waited for here (its `then` does not run).
    void shutDown();

    bool inProgress() const { return running_; }
    bool idle() const { return !running_ && waiting_.empty(); }
    qsizetype waiting() const { return qsizetype(waiting_.size()); }
    // The most requests ever in progress at once, less one: 0 unless one ran nested.
    int maxNesting() const { return maxActive_ > 0 ? maxActive_ - 1 : 0; }
    BusyWait& busy() { return busy_; }

  signals:
    // A request has ended; the next, if one waits, starts from the event loop after this.
    void requestEnded();
    // Nothing in progress and nothing waiting any more.
    void becameIdle();

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void startNext();
    void scheduleNext();
    void ended();

    BusyWait busy_;
    std::deque<Request> waiting_;
    QPointer<QWidget> watchedModal_;
    bool running_ = false;
    bool stopped_ = false;
    bool scheduled_ = false;
    int active_ = 0;
    int maxActive_ = 0;
};
