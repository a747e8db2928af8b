#include "requests.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

Requests::Ticket::~Ticket() {
    if (owner_)
        owner_->ended();
}

Requests::Requests(QWidget* window) : QObject(nullptr), busy_(window) {}

Requests::~Requests() {
    shutDown();
}

void Requests::submit(Request request) {
    if (stopped_)
        return;
    waiting_.push_back(std::move(request));
    startNext();
}

void Requests::submitFirst(Request request) {
    if (stopped_)
        return;
    waiting_.push_front(std::move(request));
    startNext();
}

void Requests::startNext() {
    scheduled_ = false;
    if (running_ || stopped_ || waiting_.empty())
        return;
    // A dialog of the window that is no request's (the About box, a notice after a check-in)
    // is answered first: the request's own question must not come over it.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (watchedModal_ != modal) {
            if (watchedModal_) {
                watchedModal_->removeEventFilter(this);
                disconnect(watchedModal_, &QObject::destroyed, this, nullptr);
            }
            watchedModal_ = modal;
            modal->installEventFilter(this);
            connect(modal, &QObject::destroyed, this, &Requests::scheduleNext);
        }
        return;
    }
    Request request = std::move(waiting_.front());
    waiting_.pop_front();
    running_ = true;
    maxActive_ = std::max(maxActive_, ++active_);
    // The ticket ends the request when the last copy goes: here already, when the request
    // ended without a busy wait.
    request(std::make_shared<const Ticket>(this));
}

void Requests::scheduleNext() {
    if (scheduled_ || waiting_.empty() || stopped_)
        return;
    scheduled_ = true;
    // From the event loop: the request that ended may still be on the stack below.
    QMetaObject::invokeMethod(this, &Requests::startNext, Qt::QueuedConnection);
}

void Requests::ended() {
    --active_;
    running_ = false;
    emit requestEnded();
    if (!waiting_.empty())
        scheduleNext();
    else if (!stopped_)
        emit becameIdle();
}

bool Requests::eventFilter(QObject* watched, QEvent* e) {
    if (watched == watchedModal_ && e->type() == QEvent::Hide) {
        watchedModal_->removeEventFilter(this);
        disconnect(watchedModal_, &QObject::destroyed, this, nullptr);
        watchedModal_ = nullptr;
        scheduleNext();
    }
    return false;
}

void Requests::runBusy(BusyWait::Work work, BusyWait::Then then) {
    busy_.start(std::move(work), std::move(then));
}

void Requests::cancelWait() {
    busy_.cancel();
}

void Requests::stop() {
    stopped_ = true;
    waiting_.clear();
    busy_.cancel();
}

void Requests::shutDown() {
    stop();
    busy_.abandon();
}
