// The window's requests taken one at a time, in order: files handed over by later starts (as a
// file manager's "open with" makes them) while the recovery scan or a slow load runs wait for
// it and then run each as if it had come alone; nothing runs nested.
#include "application.h"
#include "endedrun.h"
#include "fakedialogs.h"
#include "formparts.h"
#include "heldwork.h"
#include "singleinstance.h"
#include "testroll.h"
#include "unit1.h"
#include "waits.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

class TstRequests : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    // First: the race at start-up that a thread sanitizer build looks for.
    void handOverDuringTheScan();
    void handOversDuringASlowLoad();
    void handOverWaitsForAnOpenDialog();
    void severalFilesGiven();
    void restoreGoesOnWithTheRollCall();

  private:
    // A roll of its own: K<k>A, K<k>B.
    QString roll(int k) {
        const QString path = dir_->filePath(QStringLiteral("roll%1.csv").arg(k));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(QStringLiteral("確認,ID\r\n,K%1A\r\n,K%1B\r\n").arg(k).toUtf8());
        return path;
    }
    QString idOnScreen() { return form_->rollCall().fullRoll().cell(1, 1); }
    void newForm() {
        form_ = new TForm1(*dialogs_);
        form_->rollCall().setHistoryPath(dir_->filePath(QStringLiteral("hist.txt")));
        form_->show();
    }

    QTemporaryDir runtime_;
    std::unique_ptr<QTemporaryDir> dir_;
    QByteArray oldState_;
    FakeDialogs* dialogs_ = nullptr;
    TForm1* form_ = nullptr;
};

void TstRequests::initTestCase() {
    QVERIFY(runtime_.isValid());
    QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
}

void TstRequests::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    oldState_ = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir_->filePath(QStringLiteral("state"))));
    dialogs_ = new FakeDialogs;
    newForm();
}

void TstRequests::cleanup() {
    // A work still held after a failure goes on and is waited for before the hook goes.
    HeldWork::release();
    if (form_)
        setUnsaved(form_->rollCall(), false);
    delete form_;
    form_ = nullptr;
    HeldWork::disarm();
    delete dialogs_;
    qputenv("XDG_STATE_HOME", oldState_);
    dir_.reset();
}

// A later start hands a file over while the recovery scan reads the store at start-up: the
// file waits until the scan and the offer are done, then loads. A load during the scan would
// write the store's own folder while the worker reads it.
void TstRequests::handOverDuringTheScan() {
    delete form_;
    leaveEndedRun(*dialogs_, QDir(dir_->path()));
    newForm();
    const QString session = QStringLiteral("xcb|:71");
    SingleInstance single(session);
    QVERIFY(!single.handOver({}));
    QVERIFY(single.listen([this](const QStringList& files) { openHandedOver(form_, files); }));

    int rowsAtOffer = -1;
    dialogs_->whileOpen = [&](const QString&) { rowsAtOffer = form_->rollCall().rollRowCount(); };
    HeldWork::arm(); // the scan
    form_->OfferRecovery();
    QVERIFY(waitUntil([] { return HeldWork::isHeld(); }));

    const QString handed = roll(1);
    std::atomic<int> taken = -1;
    std::thread later([&] {
        SingleInstance second(session);
        taken = second.handOver({handed}) ? 1 : 0;
    });
    const auto joinLater = qScopeGuard([&later] { later.join(); });
    QVERIFY(waitUntil([&] { return taken != -1 && form_->requests().waiting() == 1; }));
    QCOMPARE(taken.load(), 1);
    QCOMPARE(form_->rollCall().rollRowCount(), 0); // not yet
    QVERIFY(dialogs_->offered.isEmpty());

    HeldWork::release();
    QVERIFY(settled(*form_));
    dialogs_->whileOpen = nullptr;
    QCOMPARE(dialogs_->offered.size(), 1); // answered 後で
    QCOMPARE(rowsAtOffer, 0);              // the offer came before the handed file
    QCOMPARE(idOnScreen(), QStringLiteral("K1A"));
    QCOMPARE(form_->requests().maxNesting(), 0);
}

// Five files handed over while a slow load runs: each loads in its turn, after the save
// question when the roll on screen has an unsaved check-in; the last is on screen at the end.
void TstRequests::handOversDuringASlowLoad() {
    // A check-in on whatever roll is on screen whenever a request ends: the next load asks.
    QObject::connect(&form_->requests(), &Requests::requestEnded, form_, [this] {
        if (form_->rollCall().rollRowCount() > 1)
            form_->rollCall().checkIn(idOnScreen());
    });
    for (int k = 1; k <= 5; ++k) {
        dialogs_->answers << QMessageBox::Yes;
        dialogs_->savePaths << dir_->filePath(QStringLiteral("saved%1.csv").arg(k));
    }
    HeldWork::arm();
    form_->LoadRoll(roll(0));
    QVERIFY(form_->requests().inProgress()); // returned with the load still running
    QVERIFY(waitUntil([] { return HeldWork::isHeld(); }));
    for (int k = 1; k <= 5; ++k)
        openHandedOver(form_, {roll(k)});
    QCOMPARE(form_->requests().waiting(), 5);
    QCOMPARE(form_->rollCall().rollRowCount(), 0);
    QVERIFY(dialogs_->asked.isEmpty());

    HeldWork::release();
    QVERIFY(settled(*form_));
    QCOMPARE(form_->requests().maxNesting(), 0);
    QCOMPARE(idOnScreen(), QStringLiteral("K5A"));
    QCOMPARE(form_->rollCall().rollRowCount(), 3);
    QCOMPARE(dialogs_->texts(), QStringList(5, QStringLiteral("出欠を保存しますか？")));
    // Each question saved the roll before the next: 0, 1, 2, 3, 4 in order, with its check-in.
    for (int k = 1; k <= 5; ++k) {
        QFile saved(dir_->filePath(QStringLiteral("saved%1.csv").arg(k)));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray bytes = saved.readAll();
        QVERIFY2(bytes.contains(QStringLiteral("1,K%1A").arg(k - 1).toUtf8()), bytes.constData());
    }
}

// A file handed over while a dialog of the window is open (the About box, whose loop runs)
// waits until the dialog is closed: the load's question never comes over it.
void TstRequests::handOverWaitsForAnOpenDialog() {
    dialogs_->realModals = true;
    bool waitedMeanwhile = false;
    QTimer::singleShot(0, form_, [&] {
        openHandedOver(form_, {roll(1)});
        QTimer::singleShot(0, form_, [&] {
            waitedMeanwhile =
                form_->requests().waiting() == 1 && form_->rollCall().rollRowCount() == 0;
            ui(form_).AboutBox->accept();
        });
    });
    form_->AboutClick();
    dialogs_->realModals = false;
    QVERIFY(waitedMeanwhile);
    QVERIFY(settled(*form_));
    QCOMPARE(idOnScreen(), QStringLiteral("K1A"));
    QCOMPARE(form_->requests().maxNesting(), 0);
}

// Several files on a command line (or handed over by one start): the first is loaded, and one
// message names the others, which are not.
void TstRequests::severalFilesGiven() {
    const QString first = roll(1), second = roll(2), third = roll(3);
    form_->OpenFiles({first, second, third});
    QVERIFY(settled(*form_));
    QCOMPARE(dialogs_->asked.size(), 1);
    const QString text = dialogs_->asked[0].text;
    QVERIFY2(text.startsWith(QStringLiteral("名簿は一度に一つだけ開きます。")), qPrintable(text));
    QVERIFY(text.contains(QDir::toNativeSeparators(second)));
    QVERIFY(text.contains(QDir::toNativeSeparators(third)));
    QVERIFY(!text.contains(QDir::toNativeSeparators(first)));
    QCOMPARE(idOnScreen(), QStringLiteral("K1A"));
}

// After 復元 the Registration tab is current with the focus in the ID box: an ID typed at
// once, with no click, is checked in. (A load shows the Tally tab.)
void TstRequests::restoreGoesOnWithTheRollCall() {
    delete form_;
    leaveEndedRun(*dialogs_, QDir(dir_->path()));
    newForm();
    QVERIFY(QTest::qWaitForWindowActive(form_));
    dialogs_->offerAnswers = {{Dialogs::RecoveryChoice::Action::Restore, 0}};
    form_->OfferRecovery();
    QVERIFY(settled(*form_));
    QCOMPARE(ui(form_).PageControl1->currentIndex(), 0);
    QVERIFY(waitUntil([&] { return QApplication::focusWidget() == ui(form_).Edit1; }));
    for (char c : QByteArray("E01"))
        QTest::keyClick(form_->windowHandle(), c);
    QTest::keyClick(form_->windowHandle(), Qt::Key_Return);
    QCOMPARE(form_->rollCall().fullRoll().cell(0, 1), QStringLiteral("1"));
    QCOMPARE(ui(form_).LabelCount->text(), QStringLiteral("2／2"));
}

QTEST_MAIN(TstRequests)
#include "tst_requests.moc"
