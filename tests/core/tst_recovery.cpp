// The recovery data: what a restore brings back, which data a start offers, that instances
// never share or take each other's data while running, that a full disk loses nothing once it
// has room again, and that nothing in the folder that the tool did not make is read, followed
// or removed.
#include "recovery.h"
#include "rollcall.h"
#include "sametable.h"
#include "testroll.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void compareRollCalls(const core::RollCall& a, const core::RollCall& b) {
    QVERIFY(sameTable(a.fullRoll(), b.fullRoll()));
    QVERIFY(sameTable(a.pendingRoll(), b.pendingRoll()));
    QVERIFY(sameTable(a.historyTable(), b.historyTable()));
    QCOMPARE(a.rollRowCount(), b.rollRowCount());
    QCOMPARE(a.rollColCount(), b.rollColCount());
    QCOMPARE(a.modified(), b.modified());
    QCOMPARE(a.unsavedCheckIns(), b.unsavedCheckIns());
    QCOMPARE(a.rollSource(), b.rollSource());
    QCOMPARE(a.progressText(), b.progressText());
}

// A roll call as a load leaves it, with its changes kept in `store`.
void startRoll(core::RollCall& rc, core::RecoveryStore& store, const QString& histDir) {
    rc.FormCreate();
    rc.setHistoryPath(histDir + QStringLiteral("/hist.txt"));
    auto tick = std::make_shared<int>(0);
    rc.setClock([tick] { return QDateTime(QDate(2026, 12, 15), QTime(9, 0).addSecs((*tick)++)); });
    core::Roll roll;
    roll.full = core::RollTable(3, 5);
    const QList<QStringList> rows{{"確認", "ID", "氏名"},
                                  {"", "S3", "C"},
                                  {"x7", "S1", "A"},
                                  {"", "S2", "B"},
                                  {"", "S1", "D"}};
    for (int r = 0; r < rows.size(); ++r)
        roll.full.assignRow(r, rows[r]);
    roll.pending = roll.full;
    roll.rowCount = 5;
    roll.colCount = 2;
    roll.source = QStringLiteral("1年A組.xlsx");
    rc.setJournal(&store);
    rc.replaceRoll(std::move(roll));
}

// An instance that ended with check-ins unsaved; its folder.
QString endedInstance(const QString& folder, const QString& histDir,
                      core::RollCall* live = nullptr) {
    core::RecoveryStore store(folder);
    core::RollCall rc;
    startRoll(rc, store, histDir);
    rc.checkIn(QStringLiteral("S3"));
    rc.checkIn(QStringLiteral("S2"));
    rc.setJournal(nullptr);
    if (live)
        *live = rc;
    return QFileInfo(store.dataPath()).path();
}

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                               QDir::System);
}

// A folder of someone else's files that must come through every start untouched.
QString precious(const QString& base) {
    const QString dir = base + QStringLiteral("/precious");
    QDir().mkpath(dir);
    for (const char* name : {"roll.db", "lock", "varnolt-recovery", "thesis.odt"}) {
        QFile f(dir + u'/' + QLatin1StringView(name));
        if (f.open(QIODevice::WriteOnly))
            f.write("not the tool's\n");
    }
    return dir;
}

// The data as a kill would leave it this moment: a copy of the files, read by a replay (the
// running store holds its database locked).
core::ReplayResult replayNow(const core::RecoveryStore& store, core::RollCall& rc) {
    QTemporaryDir copy;
    const QString db = copy.filePath(QStringLiteral("roll.db"));
    for (const char* side : {"", "-wal"}) {
        const QString from = store.dataPath() + QLatin1StringView(side);
        if (QFileInfo::exists(from) && !QFile::copy(from, db + QLatin1StringView(side)))
            return core::ReplayResult::Missing;
    }
    return core::RecoveryStore::replay(db, rc);
}

bool runSql(const QString& db, const QByteArray& sql) {
    sqlite3* h = nullptr;
    bool ok = sqlite3_open(db.toUtf8().constData(), &h) == SQLITE_OK &&
              sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(h);
    return ok;
}

} // namespace

class TstRecovery : public QObject {
    Q_OBJECT
  private slots:
    void restoresEveryChange();
    void cleanAndUnsaved_data();
    void cleanAndUnsaved();
    void instancesKeepApart();
    void restoreTakesOver();
    void diskFullThenFreed();
    void syncThreadMissing();
    void foreignEntriesLeftAlone_data();
    void foreignEntriesLeftAlone();
    void damagedNeverHalfApplied_data();
    void damagedNeverHalfApplied();
};

// Check-ins found, not found and refused, sorts of both tables and a save: the replay gives
// exactly the tables, counts, flag and roll name of the live roll call.
void TstRecovery::restoresEveryChange() {
    QTemporaryDir dir;
    core::RecoveryStore store(dir.filePath(QStringLiteral("rec")));
    core::RollCall rc;
    startRoll(rc, store, dir.path());
    QVERIFY(!store.dataPath().isEmpty());
    rc.checkIn(QStringLiteral("S2"));
    rc.checkIn(QStringLiteral("nobody"));
    rc.sortTable(0, 1);
    rc.checkIn(QStringLiteral("S1")); // count "x7" is hexadecimal 7: raised to 8
    rc.markSaved();
    rc.checkIn(QStringLiteral("S3"));
    rc.sortTable(1, 2);
    rc.checkIn(QStringLiteral("S2"));
    QVERIFY(store.failure().isEmpty());

    core::RollCall back;
    QCOMPARE(replayNow(store, back), core::ReplayResult::Restored);
    compareRollCalls(rc, back);
    QCOMPARE(back.unsavedCheckIns(), 2);
    QCOMPARE(back.fullRoll().cell(0, 0), QStringLiteral("確認"));
    QCOMPARE(back.historyTable().cell(1, 1), rc.historyTable().cell(1, 1));
    QVERIFY(back.lastId().isEmpty());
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
        rc.setJournal(nullptr);
    } // the instance ends without a clean end (unless discarded)
    core::RecoveryStore next(folder);
    const auto found = next.scan();
    QCOMPARE(found.unfinished.size(), offered ? 1 : 0);
    QVERIFY(found.setAside.isEmpty());
    if (offered) {
        QCOMPARE(found.unfinished[0].source, QStringLiteral("1年A組.xlsx"));
        QCOMPARE(found.unfinished[0].unsaved, 1);
        QCOMPARE(found.unfinished[0].progress, QStringLiteral("1／4"));
    }
    // Nothing to restore is removed on the way; unsaved data stays until it is answered.
    QCOMPARE(entries(folder).size(), offered ? 1 : 0);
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
    QVERIFY(third.scan().unfinished.isEmpty()); // both still running
    const QString firstDir = QFileInfo(first->dataPath()).path();
    const QString secondDir = QFileInfo(second->dataPath()).path();
    a.setJournal(nullptr);
    b.setJournal(nullptr);
    first.reset();
    second.reset();
    const auto left = third.scan().unfinished;
    QCOMPARE(left.size(), 2);
    QCOMPARE(left[0].dir, secondDir);
    QCOMPARE(left[1].dir, firstDir);
    QVERIFY(left[0].changed > left[1].changed);
}

// A restore brings the roll call back and makes it the restoring instance's own data: the old
// data goes, and a later end without a save leaves the restored roll call to restore again.
void TstRecovery::restoreTakesOver() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    core::RollCall old;
    const QString oldDir = endedInstance(folder, dir.path(), &old);
    core::RecoveryStore store(folder);
    core::RollCall rc;
    rc.FormCreate();
    rc.setJournal(&store);
    const auto left = store.scan().unfinished;
    QCOMPARE(left.size(), 1);
    QVERIFY(store.restoreFrom(left[0].dir, rc));
    old.prepareRegistration();
    compareRollCalls(old, rc);
    QVERIFY(rc.modified());
    QVERIFY(!QFileInfo::exists(oldDir));
    rc.setHistoryPath(dir.filePath(QStringLiteral("hist.txt")));
    rc.checkIn(QStringLiteral("S1"));
    core::RollCall again;
    QCOMPARE(replayNow(store, again), core::ReplayResult::Restored);
    compareRollCalls(rc, again);
    QCOMPARE(again.unsavedCheckIns(), 3); // "x7" reads as hexadecimal 7
    rc.setJournal(nullptr);
}

// Writes that fail (a file-size limit stands for a full disk) lose nothing once there is room:
// the user hears of it once, the next change writes everything, the user hears that it is
// kept again, and the replay gives every change that was shown. Twice, as a disk fills again.
void TstRecovery::diskFullThenFreed() {
    QTemporaryDir dir;
    core::RecoveryStore store(dir.filePath(QStringLiteral("rec")));
    core::RollCall rc;
    startRoll(rc, store, dir.path());
    rc.setHistoryPath(QStringLiteral("/dev/null"));
    QCOMPARE(store.takeNews(), core::RecoveryStore::News::None);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
    int student = 0;
    auto next = [&] {
        // Alternating IDs, none repeated back to back; unknown IDs too.
        const QString id = student % 3 == 2 ? QStringLiteral("X%1").arg(student)
                                            : QString::fromLatin1(student % 2 ? "S1" : "S2");
        ++student;
        rc.checkIn(id);
    };
    for (int round = 0; round < 2; ++round) {
        const qint64 now = QFileInfo(store.dataPath() + QStringLiteral("-wal")).size();
        rlimit full = old;
        full.rlim_cur = rlim_t(std::max<qint64>(now, 4096) + 8192);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &full) == 0);
        int lost = 0;
        for (int i = 0; i < 200; ++i) {
            next();
            if (!store.failure().isEmpty() && store.takeNews() == core::RecoveryStore::News::Lost)
                ++lost;
        }
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &old) == 0);
        QVERIFY2(!store.failure().isEmpty(), "the limit never bit");
        QCOMPARE(lost, 1); // told once for the run of failures
        next();
        QVERIFY(store.failure().isEmpty());
        QCOMPARE(store.takeNews(), core::RecoveryStore::News::Back);
        QCOMPARE(store.takeNews(), core::RecoveryStore::News::None);
        core::RollCall back;
        QCOMPARE(replayNow(store, back), core::ReplayResult::Restored);
        compareRollCalls(rc, back);
        QCOMPARE(back.historyTable().rowCount(), rc.historyTable().rowCount());
    }
    rc.setJournal(nullptr);
}

// No thread to sync on (a process at its thread limit): the store syncs each commit itself,
// and nothing is lost. In a child process, as a user the thread limit holds for.
void TstRecovery::syncThreadMissing() {
    QTemporaryDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0)
            ::_exit(4);
        core::RecoveryStore store(dir.filePath(QStringLiteral("rec")));
        core::RollCall rc;
        startRoll(rc, store, dir.path());
        rc.checkIn(QStringLiteral("S3"));
        rc.checkIn(QStringLiteral("S2"));
        core::RollCall back;
        const bool same = store.failure().isEmpty() &&
                          replayNow(store, back) == core::ReplayResult::Restored &&
                          back.fullRoll().image().rows == rc.fullRoll().image().rows &&
                          back.unsavedCheckIns() == 2;
        rc.setJournal(nullptr);
        ::_exit(same ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

// Whatever is in the recovery folder that the tool did not make, or that is no plain file: a
// start never follows it, blocks on it or removes it, and answers at once.
void TstRecovery::foreignEntriesLeftAlone_data() {
    QTest::addColumn<QString>("shape");
    QTest::newRow("link to a folder") << "link";
    QTest::newRow("link to a copy of an instance") << "linkedinstance";
    QTest::newRow("folder without the marker") << "nomarker";
    QTest::newRow("folder of another user") << "otheruser";
    QTest::newRow("pipe as data") << "fifodata";
    QTest::newRow("pipe as lock") << "fifolock";
    QTest::newRow("link to /dev/zero as data") << "zero";
    QTest::newRow("sparse 1 GB data") << "sparse";
    QTest::newRow("recovery folder is a link") << "rootlink";
}

void TstRecovery::foreignEntriesLeftAlone() {
    QFETCH(QString, shape);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    const QString keep = precious(dir.path());
    const QStringList keptBefore = entries(keep);
    QString instance = endedInstance(folder, dir.path());
    const QString name = QStringLiteral("123-456-abcdef01");
    if (shape == u"link") {
        QVERIFY(QFile::link(keep, folder + u'/' + name));
    } else if (shape == u"linkedinstance") {
        // The whole instance moved outside, a link left in its place.
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().rename(instance, outside));
        QVERIFY(QFile::link(outside, instance));
    } else if (shape == u"nomarker") {
        QVERIFY(QFile::remove(instance + QStringLiteral("/varnolt-recovery")));
    } else if (shape == u"otheruser") {
        if (::geteuid() != 0)
            QSKIP("needs root to give a folder away");
        QVERIFY(::chown(QFile::encodeName(instance).constData(), 65534, 65534) == 0);
    } else if (shape == u"fifodata" || shape == u"fifolock") {
        const QString path = instance + (shape == u"fifodata" ? QStringLiteral("/roll.db")
                                                              : QStringLiteral("/lock"));
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-wal"));
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (shape == u"zero") {
        QFile::remove(instance + QStringLiteral("/roll.db"));
        QFile::remove(instance + QStringLiteral("/roll.db-wal"));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), instance + QStringLiteral("/roll.db")));
    } else if (shape == u"sparse") {
        QFile f(instance + QStringLiteral("/roll.db"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.resize(qint64(1) << 30));
    } else if (shape == u"rootlink") {
        QVERIFY(QDir().rename(folder, dir.filePath(QStringLiteral("elsewhere"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), folder));
        instance = dir.filePath(QStringLiteral("elsewhere/")) + QFileInfo(instance).fileName();
    }
    const QStringList instanceBefore = entries(instance);

    QElapsedTimer t;
    t.start();
    {
        core::RecoveryStore store(folder);
        const auto found = store.scan();
        QVERIFY2(t.elapsed() < 10000, "the scan hung"); // a hang, not a speed limit
        if (shape == u"fifodata" || shape == u"zero" || shape == u"sparse") {
            // Ours, but no data a roll call writes: moved aside, never opened.
            QCOMPARE(found.setAside.size(), 1);
            QVERIFY(found.unfinished.isEmpty());
            instance = found.setAside[0];
        } else if (shape == u"link") {
            QCOMPARE(found.unfinished.size(), 1); // the real instance beside it
            QVERIFY(
                store.restoreFrom(found.unfinished[0].dir, *std::make_unique<core::RollCall>()));
        } else {
            QVERIFY(found.unfinished.isEmpty());
            QVERIFY(found.setAside.isEmpty());
        }
        // The store's own life: a snapshot and a clean end touch only its own folder.
        core::RollCall rc;
        startRoll(rc, store, dir.path());
        rc.checkIn(QStringLiteral("S1"));
        rc.setJournal(nullptr);
        store.discard();
        if (shape != u"rootlink") {
            QVERIFY(store.failure().isEmpty());
        } else {
            QVERIFY(!store.failure().isEmpty()); // no data through a linked folder
        }
    }
    QCOMPARE(entries(keep), keptBefore);
    QFile f(keep + QStringLiteral("/thesis.odt"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("not the tool's\n"));
    if (shape != u"link")
        QCOMPARE(entries(instance), instanceBefore);
}

// Data that is not what the tool writes, however it came: the replay refuses it whole, at
// once and in bounded memory, and the roll call it was to fill stays as it was.
void TstRecovery::damagedNeverHalfApplied_data() {
    QTest::addColumn<QByteArray>("sql");
    QTest::newRow("10^9 rows") << QByteArray("UPDATE grids SET rows = 1000000000 WHERE tbl = 2");
    QTest::newRow("10^9 columns") << QByteArray("UPDATE grids SET cols = 1000000000 WHERE tbl = 0");
    QTest::newRow("row count past the roll")
        << QByteArray("UPDATE meta SET v = 1201 WHERE k = 'rows'");
    QTest::newRow("cell row far down")
        << QByteArray("UPDATE cells SET r = 999999999 WHERE tbl = 1 AND r = 1");
    QTest::newRow("cell length past the row")
        << QByteArray("UPDATE cells SET data = x'ffffffff41' WHERE tbl = 0 AND r = 1");
    QTest::newRow("unknown change") << QByteArray("UPDATE changes SET kind = 99");
    QTest::newRow("sort of a column not there")
        << QByteArray("INSERT INTO changes(kind, tbl, col) VALUES(2, 0, 300)");
    QTest::newRow("a million sorts")
        << QByteArray("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                      "1000000) INSERT INTO changes(kind, tbl, col) SELECT 2, 0, 1 FROM n");
    QTest::newRow("other format") << QByteArray("UPDATE meta SET v = 7 WHERE k = 'format'");
    QTest::newRow("not a database") << QByteArray();
}

void TstRecovery::damagedNeverHalfApplied() {
    QFETCH(QByteArray, sql);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    const QString instance = endedInstance(folder, dir.path());
    const QString db = instance + QStringLiteral("/roll.db");
    if (sql.isEmpty()) {
        QFile::remove(db + QStringLiteral("-wal"));
        QFile f(db);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(8192, 'z'));
    } else {
        QVERIFY(runSql(db, sql));
    }
    core::RollCall rc;
    rc.FormCreate();
    setTestRoll(rc, {"確認", "ID"}, {{"", "kept"}});
    const core::RollTable before = rc.fullRoll();
    QCOMPARE(core::RecoveryStore::replay(db, rc), core::ReplayResult::Damaged);
    QVERIFY(sameTable(rc.fullRoll(), before));
    QCOMPARE(rc.rollRowCount(), 2);

    // A start keeps it aside, never offers it, and says where it is.
    core::RecoveryStore store(folder);
    const auto found = store.scan();
    QVERIFY(found.unfinished.isEmpty());
    QCOMPARE(found.setAside, QStringList{instance + QStringLiteral(".damaged")});
    QVERIFY(QFileInfo::exists(found.setAside[0] + QStringLiteral("/roll.db")));
    QVERIFY(store.scan().setAside.isEmpty()); // told once
}

QTEST_GUILESS_MAIN(TstRecovery)
#include "tst_recovery.moc"
