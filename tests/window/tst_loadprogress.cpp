// A load runs on a worker: the window's event loop keeps running meanwhile, a busy dialog
// comes after a moment, and its キャンセル leaves the roll on screen as it was.
#include "fakedialogs.h"
#include "formparts.h"
#include "readfile.h"
#include "testroll.h"
#include "unit1.h"

#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

const QString kFixtures = QStringLiteral(VARNOLT_FIXTURES);

// The worker's read waits here, after its first chunk, until the test lets it go on.
std::atomic<bool> gRelease{false};
std::atomic<bool> gHeld{false};
void holdRead(qint64) {
    gHeld = true;
    // Bounded: a test that failed to release must not hang the run.
    for (int i = 0; i < 3000 && !gRelease; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

QProgressDialog* visibleDialog(QWidget* form) {
    auto* d = form->findChild<QProgressDialog*>();
    return d && d->isVisible() ? d : nullptr;
}

} // namespace

class TstLoadProgress : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void eventLoopRunsDuringALoad();
    void cancelLeavesTheRoll();

  private:
    core::RollCall& rc() { return form_->rollCall(); }

    FakeDialogs* dialogs_ = nullptr;
    TForm1* form_ = nullptr;
};

void TstLoadProgress::init() {
    dialogs_ = new FakeDialogs;
    form_ = new TForm1(*dialogs_);
    form_->show();
    form_->LoadRoll(kFixtures + QStringLiteral("/roll.xlsx"));
    QCOMPARE(rc().rollRowCount(), 4);
    gRelease = false;
    gHeld = false;
    files::testing::afterChunk = holdRead;
}

void TstLoadProgress::cleanup() {
    files::testing::afterChunk = nullptr;
    gRelease = true;
    setUnsaved(rc(), false);
    delete form_;
    delete dialogs_;
}

void TstLoadProgress::eventLoopRunsDuringALoad() {
    // Timers fire and the busy notice stays shown while the worker is held; the dialog comes
    // with its texts; once the read goes on, the roll is loaded.
    int ticks = 0;
    bool noticeShown = false;
    QString label, button;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        noticeShown = noticeShown || ui(form_).Label1->isVisible();
        if (QProgressDialog* d = visibleDialog(form_)) {
            label = d->labelText();
            if (auto* b = d->findChild<QPushButton*>())
                button = b->text();
            gRelease = true;
        }
    });
    tick.start(10);
    form_->LoadRoll(kFixtures + QStringLiteral("/roll.xls"));
    tick.stop();
    QVERIFY(gHeld);
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QVERIFY(noticeShown);
    QCOMPARE(label, QStringLiteral("処理中です。しばらくお待ちください。"));
    QCOMPARE(button, QStringLiteral("キャンセル"));
    QVERIFY(dialogs_->asked.isEmpty());
    QCOMPARE(rc().rollRowCount(), 4);
    QVERIFY(ui(form_).Label1->isHidden());
    QVERIFY(!visibleDialog(form_));
}

void TstLoadProgress::cancelLeavesTheRoll() {
    // A roll with a check-in, then a load of another file cancelled from the dialog: the
    // roll, its check-in and `modified` stay; no outcome is reported.
    rc().fullRoll().setCell(0, 1, QStringLiteral("1"));
    setUnsaved(rc(), true);
    const QStringList before = rc().fullRoll().rowCells(1);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (QProgressDialog* d = visibleDialog(form_)) {
            QTest::mouseClick(d->findChild<QPushButton*>(), Qt::LeftButton);
            gRelease = true;
        }
    });
    tick.start(10);
    form_->LoadRoll(kFixtures + QStringLiteral("/roll1199.xlsx"));
    tick.stop();
    QVERIFY(gHeld);
    // The save question (answered No) and nothing after it.
    QCOMPARE(dialogs_->texts(), QStringList{QStringLiteral("出欠を保存しますか？")});
    QCOMPARE(rc().rollRowCount(), 4);
    QCOMPARE(rc().fullRoll().rowCells(1), before);
    QVERIFY(rc().modified());
    QVERIFY(ui(form_).Label1->isHidden());
    QVERIFY(!visibleDialog(form_));
}

QTEST_MAIN(TstLoadProgress)
#include "tst_loadprogress.moc"
