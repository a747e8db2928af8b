#include "loadprogress.h"

#include "error.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <new>
#include <stdexcept>

const QString BusyDialog::kText = QStringLiteral("処理中です。しばらくお待ちください。");

QString busyErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("メモリが足りません");
    } catch (const core::Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return {}; // not one of ours: no text, as the standard error box has it
    }
}

BusyDialog::BusyDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("BusyDialog"));
    setWindowTitle(QStringLiteral("名簿の読み込み"));
    setAccessibleDescription(kText);
    setWindowModality(Qt::ApplicationModal);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(kText);
    layout->addWidget(label);
    auto* bar = new QProgressBar;
    bar->setRange(0, 0); // busy: no measure of progress
    bar->setTextVisible(false);
    layout->addWidget(bar);
    auto* button = new QPushButton(QStringLiteral("キャンセル"));
    button->setObjectName(QStringLiteral("BusyCancel"));
    button->setAutoDefault(false);
    layout->addWidget(button, 0, Qt::AlignRight);
    connect(button, &QPushButton::clicked, this, &BusyDialog::cancelRequested);
}

void BusyDialog::reject() {
    emit cancelRequested(); // the dialog goes once the work has ended
}

void BusyDialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        emit cancelRequested();
        return;
    }
    // Enter and every other key: nothing, and not on to QDialog, whose Enter would press a
    // default button.
    e->accept();
}

void BusyDialog::closeEvent(QCloseEvent* e) {
    e->ignore();
    emit cancelRequested();
}

void BusyDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    setFocus(); // the dialog, not the button: see the class comment
}

namespace {

bool isUserInput(QEvent::Type t) {
    switch (t) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
        return true;
    default:
        return false;
    }
}

} // namespace

BusyWait::BusyWait(QWidget* window) : dialog_(new BusyDialog(window)) {
    showTimer_.setSingleShot(true);
    showTimer_.setInterval(kLoadDialogDelayMs);
    connect(&showTimer_, &QTimer::timeout, this, [this] {
        if (running_ && !cancel_ && dialog_)
            dialog_->show();
    });
    connect(dialog_, &BusyDialog::cancelRequested, this, &BusyWait::cancel);
}

BusyWait::~BusyWait() {
    abandon();
    delete dialog_;
}

void BusyWait::start(Work work, Then then) {
    if (running_) // the requests' owner runs one work at a time; a second would be lost
        throw std::logic_error("BusyWait::start while a work runs");
    cancel_ = false;
    outcome_ = BusyOutcome();
    then_ = std::move(then);
    // Before the thread exists: a failure to start it leaves nothing half done.
    qApp->installEventFilter(this);
    running_ = true;
    try {
        worker_ = std::thread([this, work = std::move(work)] {
            try {
                if (busytesting::beforeWork)
                    busytesting::beforeWork(cancel_);
                work(cancel_);
                if (busytesting::afterWork)
                    busytesting::afterWork(cancel_);
            } catch (...) {
                outcome_.error = std::current_exception();
            }
            // The last thing the worker does; the destructor joins before this object goes,
            // so the call always finds it. By name, so that Qt makes the queued call itself:
            // a functor object made here would be read on the GUI thread in an order only
            // Qt's own (uninstrumented) lock gives, which a thread sanitizer cannot see. The
            // GUI thread joins the worker before it reads anything the work wrote.
            QMetaObject::invokeMethod(this, "workEnded", Qt::QueuedConnection);
        });
    } catch (...) {
        running_ = false;
        qApp->removeEventFilter(this);
        then_ = nullptr;
        throw;
    }
    showTimer_.start();
}

void BusyWait::cancel() {
    if (!running_)
        return;
    cancel_ = true;
    showTimer_.stop();
    if (dialog_)
        dialog_->hide();
}

void BusyWait::joinWorker() {
    if (worker_.joinable())
        worker_.join();
}

void BusyWait::abandon() {
    if (!running_)
        return;
    cancel();
    joinWorker();
    // Its finishing call, still queued, goes with it.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    running_ = false;
    then_ = nullptr;
    qApp->removeEventFilter(this);
}

void BusyWait::workEnded() {
    if (!running_)
        return;
    // The join makes everything the worker wrote visible here.
    joinWorker();
    showTimer_.stop();
    if (dialog_)
        dialog_->hide();
    qApp->removeEventFilter(this);
    running_ = false;
    BusyOutcome outcome = std::move(outcome_);
    outcome.cancelled = cancel_;
    const Then then = std::move(then_);
    then_ = nullptr;
    // Last: `then` may start the next work.
    if (then)
        then(outcome);
}

bool BusyWait::eventFilter(QObject* watched, QEvent* e) {
    if (!running_ || !isUserInput(e->type()))
        return false;
    // The dialog takes its keys and clicks; nothing else does until the work has ended.
    if (!dialog_)
        return true;
    if (watched == dialog_ || watched == dialog_->windowHandle())
        return false;
    if (auto* w = qobject_cast<QWidget*>(watched); w && dialog_->isAncestorOf(w))
        return false;
    return true;
}
