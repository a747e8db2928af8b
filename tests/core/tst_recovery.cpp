// The recovery data: what a restore brings back, a record cut short by a kill, which data a
// start offers, and that instances never share or take each other's data while running.
#include "recovery.h"
#include "rollcall.h"
#include "sametable.h"
#include "testroll.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

void compareRollCalls(const core::RollCall& a, const core::RollCall& b) {
    QVERIFY(sameTable(a.fullRoll(), b.fullRoll()));
    QVERIFY(sameTable(a.pendingRoll(), b.pendingRoll()));
    QVERIFY(sameTable(a.historyTable(), b.historyTable()));
    QCOMPARE(a.rollRowCount, b.rollRowCount);
    QCOMPARE(a.rollColCount, b.rollColCount);
    QCOMPARE(a.modified, b.modified);
    QCOMPARE(a.progressText(), b.progressText());
}

// A roll call as a load leaves it, with its changes kept in `store`.
void startRoll(core::RollCall& rc, core::RecoveryStore& store, const QString& histDir) {
    rc.FormCreate();
    rc.setHistoryPath(histDir + QStringLiteral("/hist.txt"));
    auto tick = std::make_shared<int>(0);
    rc.setClock([tick] { return QDateTime(QDate(2026, 12, 15), QTime(9, 0).addSecs((*tick)++)); });
    setTestRoll(rc, {"確認", "ID", "氏名"},
                {{"", "S3", "C"}, {"x7", "S1", "A"}, {"", "S2", "B"}, {"", "S1", "D"}});
    rc.setRecovery(&store);
    rc.rollReplaced();
}

} // namespace

class TstRecovery : public QObject {
    Q_OBJECT
  private slots:
    void restoresEveryChange();
    void recordCutShort();
    void cleanAndUnsaved_data();
    void cleanAndUnsaved();
    void instancesKeepApart();
    void restoreTakesOver();
};

// Check-ins found, not found and refused, sorts of both tables and a save: the replay gives
// exactly the tables, counts and flag of the live roll call.
void TstRecovery::restoresEveryChange() {
    QTemporaryDir dir;
    core::RecoveryStore store(dir.filePath(QStringLiteral("rec")));
    core::RollCall rc;
    startRoll(rc, store, dir.path());
    QVERIFY(!store.dataPath().isEmpty());
    rc.checkIn(QStringLiteral("S2"));
    rc.checkIn(QStringLiteral("nobody"));
    rc.sortTable(0, 1);
    rc.checkIn(QStringLiteral("S1")); // count "x7" is no integer: history and modified only
    rc.markSaved();
    rc.checkIn(QStringLiteral("S3"));
    rc.sortTable(1, 2);
    rc.checkIn(QStringLiteral("S2"));
    QVERIFY(store.failure().isEmpty());

    core::RollCall back;
    QVERIFY(core::RecoveryStore::replay(store.dataPath(), back));
    compareRollCalls(rc, back);
    QCOMPARE(back.fullRoll().cell(0, 0), QStringLiteral("確認"));
    QCOMPARE(back.historyTable().cell(1, 1), rc.historyTable().cell(1, 1));
    QVERIFY(back.lastId.isEmpty());
}

// A kill in the middle of a record's write: every cut of the last record gives the roll call
// as it was before that check-in; nothing shown earlier is lost.
void TstRecovery::recordCutShort() {
    QTemporaryDir dir;
    core::RecoveryStore store(dir.filePath(QStringLiteral("rec")));
    core::RollCall rc;
    startRoll(rc, store, dir.path());
    rc.checkIn(QStringLiteral("S3"));
    core::RollCall before;
    QVERIFY(core::RecoveryStore::replay(store.dataPath(), before));
    const qint64 sizeBefore = QFileInfo(store.dataPath()).size();
    rc.checkIn(QStringLiteral("S2"));
    QFile file(store.dataPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();
    QVERIFY(whole.size() > sizeBefore);
    for (qint64 cut = sizeBefore; cut < whole.size(); ++cut) {
        const QString path = dir.filePath(QStringLiteral("cut"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(whole.left(cut));
        out.close();
        core::RollCall back;
        QVERIFY(core::RecoveryStore::replay(path, back));
        compareRollCalls(before, back);
    }
    // A flipped byte in the last record is the same as a record cut short.
    QByteArray bent = whole;
    bent[bent.size() - 3] = char(bent[bent.size() - 3] ^ 0x20);
    QFile out(dir.filePath(QStringLiteral("bent")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bent);
    out.close();
    core::RollCall back;
    QVERIFY(core::RecoveryStore::replay(out.fileName(), back));
    compareRollCalls(before, back);
}

// Which ended instances a start offers: only those that left check-ins unsaved.
void TstRecovery::cleanAndUnsaved_data() {
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("offered");
    QTest::newRow("loaded, nothing changed") << "load" << false;
    QTest::newRow("not found only") << "notfound" << false;
    QTest::newRow("checked in") << "checkin" << true;
    QTest::newRow("checked in, then saved") << "saved" << false;
    QTest::newRow("saved, then checked in") << "savedcheckin" << true;
    QTest::newRow("checked in, clean end") << "discard" << false;
}

void TstRecovery::cleanAndUnsaved() {
    QFETCH(QString, ending);
    QFETCH(bool, offered);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    {
        core::RecoveryStore store(folder);
        core::RollCall rc;
        startRoll(rc, store, dir.path());
        if (ending == u"notfound")
            rc.checkIn(QStringLiteral("Z"));
        if (ending == u"checkin" || ending == u"saved" || ending == u"discard")
            rc.checkIn(QStringLiteral("S3"));
        if (ending == u"saved" || ending == u"savedcheckin")
            rc.markSaved();
        if (ending == u"savedcheckin")
            rc.checkIn(QStringLiteral("S2"));
        if (ending == u"discard")
            store.discard();
    } // the instance ends without a clean end (unless discarded)
    core::RecoveryStore next(folder);
    const auto left = next.unfinished();
    QCOMPARE(left.size(), offered ? 1 : 0);
    // Nothing to restore is removed on the way; unsaved data stays until it is answered.
    QCOMPARE(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), offered ? 1 : 0);
}

// Two instances at once: separate data, neither offered to the other while it runs; once
// both ended, a start offers the newest first.
void TstRecovery::instancesKeepApart() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    auto first = std::make_unique<core::RecoveryStore>(folder);
    auto second = std::make_unique<core::RecoveryStore>(folder);
    core::RollCall a, b;
    startRoll(a, *first, dir.path());
    startRoll(b, *second, dir.path());
    QVERIFY(first->dataPath() != second->dataPath());
    a.checkIn(QStringLiteral("S3"));
    QTest::qWait(20); // a later change time
    b.checkIn(QStringLiteral("S2"));
    b.checkIn(QStringLiteral("S1"));

    core::RecoveryStore third(folder);
    QVERIFY(third.unfinished().isEmpty()); // both still running
    const QString firstDir = QFileInfo(first->dataPath()).path();
    const QString secondDir = QFileInfo(second->dataPath()).path();
    first.reset();
    second.reset();
    const auto left = third.unfinished();
    QCOMPARE(left.size(), 2);
    QCOMPARE(left[0].dir, secondDir);
    QCOMPARE(left[1].dir, firstDir);
}

// A restore brings the roll call back and makes it the restoring instance's own data: the old
// data goes, and a later end without a save leaves the restored roll call to restore again.
void TstRecovery::restoreTakesOver() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    core::RollCall old;
    QString oldDir;
    {
        core::RecoveryStore store(folder);
        startRoll(old, store, dir.path());
        old.checkIn(QStringLiteral("S1"));
        old.checkIn(QStringLiteral("S2"));
        oldDir = QFileInfo(store.dataPath()).path();
        old.setRecovery(nullptr);
    }
    core::RecoveryStore store(folder);
    core::RollCall rc;
    rc.FormCreate();
    rc.setRecovery(&store);
    const auto left = store.unfinished();
    QCOMPARE(left.size(), 1);
    QVERIFY(store.restoreFrom(left[0].dir, rc));
    compareRollCalls(old, rc);
    QVERIFY(rc.modified);
    QVERIFY(!QFileInfo::exists(oldDir));
    rc.setHistoryPath(dir.filePath(QStringLiteral("hist.txt")));
    rc.checkIn(QStringLiteral("S3"));
    core::RollCall again;
    QVERIFY(core::RecoveryStore::replay(store.dataPath(), again));
    compareRollCalls(rc, again);
}

QTEST_GUILESS_MAIN(TstRecovery)
#include "tst_recovery.moc"
