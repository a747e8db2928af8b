// The busy wait of a load, a recovery scan and a restore: the work runs on a worker while the
// window's own event loop goes on (no loop of its own), a busy dialog comes after a moment,
// and キャンセル, Esc or the end of the session end the wait at once and leave the roll on
// screen as it was; Enter does not. An error in any work reaches the user as a message.
#include "endedrun.h"
#include "fakedialogs.h"
#include "formparts.h"
#include "heldwork.h"
#include "readfile.h"
#include "testroll.h"
#include "unit1.h"
#include "waits.h"

#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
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

BusyDialog* visibleDialog(QWidget* form) {
    auto* d = form->findChild<BusyDialog*>();
    return d && d->isVisible() ? d : nullptr;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class TstLoadProgress : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void waitWithoutALoopOfItsOwn();
    void cancelLeavesTheRoll();
    void cancelEndsEachWait_data();
    void cancelEndsEachWait();
    void cancelledWhenReadIsDropped();
    void enterDoesNotCancel();
    void quitDuringALoad_data();
    void quitDuringALoad();
    void workerErrors_data();
    void workerErrors();
    void busyNoticeFitsItsText_data();
    void busyNoticeFitsItsText();

  private:
    core::RollCall& rc() { return form_->rollCall(); }
    // Starts the request that runs `work` (load, scan, claim) with that work held.
    void startHeld(const QString& work);
    // A roll other than the one on screen: Z01 and Z02.
    QString otherRoll() {
        const QString path = dir_->filePath(QStringLiteral("other.csv"));
        writeFile(path, "確認,ID\r\n,Z01\r\n,Z02\r\n");
        return path;
    }

    std::unique_ptr<QTemporaryDir> dir_;
    QByteArray oldState_;
    FakeDialogs* dialogs_ = nullptr;
    TForm1* form_ = nullptr;
};

void TstLoadProgress::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    oldState_ = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir_->filePath(QStringLiteral("state"))));
    dialogs_ = new FakeDialogs;
    form_ = new TForm1(*dialogs_);
    rc().setHistoryPath(dir_->filePath(QStringLiteral("hist.txt")));
    form_->show();
    form_->LoadRoll(kFixtures + QStringLiteral("/roll.xlsx"));
    QVERIFY(settled(*form_));
    QCOMPARE(rc().rollRowCount(), 4);
    gRelease = false;
    gHeld = false;
}

void TstLoadProgress::cleanup() {
    // A work still held after a failure goes on and is waited for before the hooks go.
    gRelease = true;
    HeldWork::release();
    setUnsaved(rc(), false);
    delete form_;
    files::testing::afterChunk = nullptr;
    HeldWork::disarm();
    delete dialogs_;
    qputenv("XDG_STATE_HOME", oldState_);
    dir_.reset();
}

void TstLoadProgress::startHeld(const QString& work) {
    using Action = Dialogs::RecoveryChoice::Action;
    if (work == u"load") {
        HeldWork::arm();
        form_->LoadRoll(kFixtures + QStringLiteral("/roll1199.xlsx"));
    } else {
        leaveEndedRun(*dialogs_, QDir(dir_->path()));
        dialogs_->offerAnswers = {{Action::Restore, 0}};
        HeldWork::arm(work == u"claim" ? 1 : 0); // the scan comes first
        form_->OfferRecovery();
    }
}

// LoadRoll returns while the work is still running: the wait has no loop of its own, and the
// window's loop goes on (timers fire). The busy notice shows at once, the dialog after a
// moment, with its texts; its text is also what a screen reader says of it. Keys and clicks
// for the window wait for nobody: they are dropped while the work runs.
void TstLoadProgress::waitWithoutALoopOfItsOwn() {
    HeldWork::arm();
    form_->LoadRoll(otherRoll());
    QVERIFY(form_->requests().inProgress());
    QVERIFY(ui(form_).Label1->isVisible());
    QVERIFY(!visibleDialog(form_));
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(1);
    QVERIFY(waitUntil([&] { return visibleDialog(form_) != nullptr; }));
    QVERIFY(ticks > 0);
    BusyDialog* d = visibleDialog(form_);
    QCOMPARE(d->findChild<QLabel*>()->text(),
             QStringLiteral("処理中です。しばらくお待ちください。"));
    QCOMPARE(d->findChild<QPushButton*>()->text(), QStringLiteral("キャンセル"));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(d);
    QVERIFY(a);
    QCOMPARE(a->text(QAccessible::Description), BusyDialog::kText);
    QCOMPARE(d->windowModality(), Qt::ApplicationModal);

    // A key meant for the window is dropped, not kept for later.
    ui(form_).PageControl1->setCurrentIndex(0);
    QTest::keyClicks(ui(form_).Edit1, QStringLiteral("X9"));
    QVERIFY(ui(form_).Edit1->text().isEmpty());
    ui(form_).PageControl1->setCurrentIndex(1);

    HeldWork::release();
    QVERIFY(settled(*form_));
    QCOMPARE(form_->requests().maxNesting(), 0);
    QVERIFY(dialogs_->asked.isEmpty());
    QCOMPARE(rc().rollRowCount(), 3);
    QCOMPARE(rc().fullRoll().cell(1, 1), QStringLiteral("Z01"));
    QVERIFY(ui(form_).Label1->isHidden());
    QVERIFY(!visibleDialog(form_));
}

// A roll with a check-in, then a load of another file cancelled from the dialog in the middle
// of its read: the roll, its check-in and `modified` stay; no outcome is reported.
void TstLoadProgress::cancelLeavesTheRoll() {
    rc().fullRoll().setCell(0, 1, QStringLiteral("1"));
    setUnsaved(rc(), true);
    const QStringList before = rc().fullRoll().rowCells(1);
    files::testing::afterChunk = holdRead;
    form_->LoadRoll(kFixtures + QStringLiteral("/roll1199.xlsx"));
    QVERIFY(waitUntil([&] { return visibleDialog(form_) != nullptr; }));
    QVERIFY(gHeld);
    QTest::mouseClick(visibleDialog(form_)->findChild<QPushButton*>(), Qt::LeftButton);
    QVERIFY(!visibleDialog(form_)); // gone with the click
    gRelease = true;
    QVERIFY(settled(*form_));
    // The save question (answered No) and nothing after it.
    QCOMPARE(dialogs_->texts(), QStringList{QStringLiteral("出欠を保存しますか？")});
    QCOMPARE(rc().rollRowCount(), 4);
    QCOMPARE(rc().fullRoll().rowCells(1), before);
    QVERIFY(rc().modified());
    QVERIFY(ui(form_).Label1->isHidden());
}

// Each wait ends within 100 ms of the key or the click that cancels it, and what it was
// reading is not applied: the roll stays, and the recovery data stays for a later start.
void TstLoadProgress::cancelEndsEachWait_data() {
    QTest::addColumn<QString>("work");
    QTest::addColumn<QString>("how");
    for (const char* work : {"load", "scan", "claim"})
        for (const char* how : {"Esc", "click", "close button"})
            QTest::addRow("%s, %s", work, how) << work << how;
}

void TstLoadProgress::cancelEndsEachWait() {
    QFETCH(QString, work);
    QFETCH(QString, how);
    startHeld(work);
    QVERIFY(waitUntil([&] { return visibleDialog(form_) && HeldWork::isHeld(); }));
    BusyDialog* d = visibleDialog(form_);
    QElapsedTimer sinceKey;
    qint64 endedAfter = -1;
    QObject::connect(&form_->requests(), &Requests::becameIdle, d,
                     [&] { endedAfter = sinceKey.elapsed(); });
    sinceKey.start();
    if (how == u"Esc")
        QTest::keyClick(d->windowHandle(), Qt::Key_Escape);
    else if (how == u"click")
        QTest::mouseClick(d->findChild<QPushButton*>(), Qt::LeftButton);
    else
        d->close();
    QVERIFY(!d->isVisible()); // at once, with the key
    QVERIFY(waitUntil([&] { return endedAfter >= 0; }));
    QVERIFY(HeldWork::cancelSeen);
    QVERIFY2(endedAfter < 100 * testTimeoutScale(), qPrintable(QString::number(endedAfter)));
    QCOMPARE(rc().rollRowCount(), 4);
    QCOMPARE(rc().fullRoll().cell(1, 1), QStringLiteral("A01"));
    QVERIFY(dialogs_->texts().isEmpty());
    // The scan cancelled: nothing offered. The claim cancelled: nothing restored.
    QCOMPARE(dialogs_->offered.size(), work == u"claim" ? 1 : 0);
    if (work != u"load") {
        // Kept for a later start, where it is offered again.
        dialogs_->offered.clear();
        dialogs_->offerAnswers.clear();
        form_->OfferRecovery();
        QVERIFY(settled(*form_));
        QCOMPARE(dialogs_->offered.size(), 1);
    }
}

// A load cancelled when its read was already complete is dropped all the same: what the user
// sees is what the user chose.
void TstLoadProgress::cancelledWhenReadIsDropped() {
    HeldWork::arm(0, HeldWork::Fail::None, true);
    form_->LoadRoll(otherRoll());
    QVERIFY(waitUntil([&] { return visibleDialog(form_) && HeldWork::isHeld(); }));
    QTest::keyClick(visibleDialog(form_)->windowHandle(), Qt::Key_Escape);
    QVERIFY(settled(*form_));
    QVERIFY(HeldWork::cancelSeen);
    QCOMPARE(rc().fullRoll().cell(1, 1), QStringLiteral("A01"));
    QCOMPARE(rc().rollRowCount(), 4);
    QVERIFY(dialogs_->asked.isEmpty());
}

// Enter, keypad Enter and Space on the dialog (a reader's keys, typed just before it came up)
// do not cancel; the work goes on to its end and is applied.
void TstLoadProgress::enterDoesNotCancel() {
    HeldWork::arm();
    form_->LoadRoll(otherRoll());
    QVERIFY(waitUntil([&] { return visibleDialog(form_) && HeldWork::isHeld(); }));
    BusyDialog* d = visibleDialog(form_);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_A})
        QTest::keyClick(d->windowHandle(), key);
    QTest::keyClick(d->windowHandle(), Qt::Key_M, Qt::ControlModifier);
    QVERIFY(d->isVisible());
    QVERIFY(HeldWork::isHeld());
    HeldWork::release();
    QVERIFY(settled(*form_));
    QVERIFY(!HeldWork::cancelSeen);
    QCOMPARE(rc().fullRoll().cell(1, 1), QStringLiteral("Z01"));
    QCOMPARE(rc().rollRowCount(), 3);
}

// Quitting during a load cancels it and applies nothing: closing the window (the closing
// question comes once the work has ended, before a load still waiting) or the end of the
// session (no question at all). No load waiting runs.
void TstLoadProgress::quitDuringALoad_data() {
    QTest::addColumn<bool>("session");
    QTest::newRow("window closed") << false;
    QTest::newRow("session ended") << true;
}

void TstLoadProgress::quitDuringALoad() {
    QFETCH(bool, session);
    rc().fullRoll().setCell(0, 1, QStringLiteral("1"));
    setUnsaved(rc(), true);
    dialogs_->answers = {QMessageBox::No, QMessageBox::No};
    HeldWork::arm();
    form_->LoadRoll(kFixtures + QStringLiteral("/roll1199.xlsx"));
    QVERIFY(waitUntil([] { return HeldWork::isHeld(); }));
    QCOMPARE(dialogs_->asked.size(), 1); // the question before the load
    form_->LoadRoll(otherRoll());        // waits behind, and goes with the window
    if (session)
        form_->endUnattended();
    else
        QVERIFY(!form_->close()); // not yet: the work ends first
    QVERIFY(settled(*form_));
    QVERIFY(HeldWork::cancelSeen);
    QCOMPARE(rc().rollRowCount(), 4);
    QCOMPARE(rc().fullRoll().cell(0, 1), QStringLiteral("1"));
    QVERIFY(rc().modified());
    QCOMPARE(dialogs_->asked.size(), session ? 1 : 2); // the closing question, answered No
    QVERIFY(form_->isHidden() != session);
    // Nothing more is asked at the end, and no request runs any more.
    form_->FormDestroy();
    QCOMPARE(dialogs_->asked.size(), session ? 1 : 2);
    form_->LoadRoll(kFixtures + QStringLiteral("/roll.xls"));
    QVERIFY(form_->requests().idle());
    QCOMPARE(rc().rollRowCount(), 4);
    delete form_;
    dialogs_->newSession();
    form_ = new TForm1(*dialogs_);
}

// An error in the work (memory running out, anything else) reaches the user as a message, and
// the roll on screen stays as it was; the recovery data stays for a later start.
void TstLoadProgress::workerErrors_data() {
    QTest::addColumn<QString>("work");
    QTest::addColumn<int>("fail");
    QTest::addColumn<QString>("text");
    for (const char* work : {"load", "scan", "claim"}) {
        QTest::addRow("%s, memory", work)
            << work << int(HeldWork::Fail::Memory) << QStringLiteral("メモリが足りません");
        QTest::addRow("%s, other error", work)
            << work << int(HeldWork::Fail::Error) << QStringLiteral("読めない記録です");
    }
}

void TstLoadProgress::workerErrors() {
    QFETCH(QString, work);
    QFETCH(int, fail);
    QFETCH(QString, text);
    using Action = Dialogs::RecoveryChoice::Action;
    if (work == u"load") {
        HeldWork::arm(0, HeldWork::Fail(fail));
        form_->LoadRoll(otherRoll());
    } else {
        leaveEndedRun(*dialogs_, QDir(dir_->path()));
        dialogs_->offerAnswers = {{Action::Restore, 0}};
        HeldWork::arm(work == u"claim" ? 1 : 0, HeldWork::Fail(fail));
        form_->OfferRecovery();
    }
    QVERIFY(settled(*form_));
    QCOMPARE(dialogs_->asked.size(), 1);
    QVERIFY2(dialogs_->asked[0].text.contains(text), qPrintable(dialogs_->asked[0].text));
    if (work == u"load")
        QVERIFY(dialogs_->asked[0].text.contains(QStringLiteral("other.csv")));
    QCOMPARE(rc().rollRowCount(), 4);
    QCOMPARE(rc().fullRoll().cell(1, 1), QStringLiteral("A01"));
    QVERIFY(ui(form_).Label1->isHidden());
    if (work != u"load") {
        dialogs_->offered.clear();
        dialogs_->offerAnswers.clear();
        form_->OfferRecovery();
        QVERIFY(settled(*form_));
        QCOMPARE(dialogs_->offered.size(), 1);
    }
}

// The red busy notice is as wide as its text needs in each face the design allows.
void TstLoadProgress::busyNoticeFitsItsText_data() {
    QTest::addColumn<QString>("face");
    for (const char* face : {"Tahoma", "DejaVu Sans", "IPAPGothic", "IPAGothic"})
        QTest::newRow(face) << QString::fromLatin1(face);
}

void TstLoadProgress::busyNoticeFitsItsText() {
    QFETCH(QString, face);
    if (!QFontDatabase::families().contains(face))
        QSKIP("face not installed");
    QLabel* notice = ui(form_).Label1;
    QFont f = notice->font();
    f.setFamilies({face});
    notice->setFont(f);
    HeldWork::arm();
    form_->LoadRoll(otherRoll());
    QVERIFY(notice->isVisible());
    const int needed = notice->fontMetrics().horizontalAdvance(notice->text());
    QVERIFY2(notice->contentsRect().width() >= needed,
             qPrintable(QStringLiteral("%1 < %2").arg(notice->contentsRect().width()).arg(needed)));
    QVERIFY(notice->geometry().right() < ui(form_).PageControl1->currentWidget()->width());
    HeldWork::release();
    QVERIFY(settled(*form_));
}

QTEST_MAIN(TstLoadProgress)
#include "tst_loadprogress.moc"
