// The recovery data on every system: what a restore brings back, which data a start offers,
// that instances never share or take each other's data while they live (their proof of life
// is a lock the system holds for them), that only the tool's own schema is read and no replay
// costs more than the tool writes, that the largest roll is kept whole, that a vanished folder
// is made anew, that a restore's old data goes only once the new data holds everything, and
// that nothing in the folder that the tool did not make is read, followed or removed.
#include "platform.h"
#include "recoverytest.h"
#include "testroll.h"

#include <atomic>
#include <thread>

namespace {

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

// A roll of `students` students and `width` columns of the given cell text, as a CSV load
// leaves it (the table one column wider than the roll).
core::Roll wideRoll(int students, int width, const QString& text) {
    core::Roll roll;
    roll.full = core::RollTable(width + 1, students + 1);
    QStringList header{QStringLiteral("確認"), QStringLiteral("ID")};
    for (int c = 2; c < width; ++c)
        header << QStringLiteral("列%1").arg(c);
    roll.full.assignRow(0, header);
    for (int r = 1; r <= students; ++r) {
        QStringList row{QString(), QStringLiteral("S%1").arg(r, 4, 10, QChar(u'0'))};
        for (int c = 2; c < width; ++c)
            row << text;
        roll.full.assignRow(r, row);
    }
    roll.pending = roll.full;
    roll.rowCount = students + 1;
    roll.colCount = width;
    roll.source = QStringLiteral("largest.csv");
    return roll;
}

// The changes since the last snapshot, in a copy of the data as a kill would leave it.
qint64 changeRows(const core::RecoveryStore& store) {
    QTemporaryDir copy;
    const QString db = copy.filePath(QStringLiteral("roll.db"));
    for (const char* side : {"", "-wal"})
        QFile::copy(store.dataPath() + QLatin1StringView(side), db + QLatin1StringView(side));
    sqlite3* h = nullptr;
    qint64 n = -1;
    if (sqlite3_open(db.toUtf8().constData(), &h) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT count(*) FROM changes", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(h);
    return n;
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
    void foreignEntriesLeftAlone_data();
    void foreignEntriesLeftAlone();
    void damagedNeverHalfApplied_data();
    void damagedNeverHalfApplied();
    void incompleteSnapshotSaysNothing_data();
    void incompleteSnapshotSaysNothing();
    void compactionBoundsTheReplay();
    void largestRollKeptWhole();
    void liveInstanceLeftAlone_data();
    void liveInstanceLeftAlone();
    void cancelTouchesNothing();
    void vanishedFolderMadeAnew_data();
    void vanishedFolderMadeAnew();
    void restoredDataGoesOnceKept_data();
    void restoredDataGoesOnceKept();
    void scanBesideChanges();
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
    rc.setJournal(nullptr);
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
    QVERIFY(!found.cancelled);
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
    const auto running = third.scan();
    QVERIFY(running.unfinished.isEmpty()); // both still running
    QVERIFY(running.setAside.isEmpty());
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

// Whatever is in the recovery folder that the tool did not make: a start never follows it or
// removes it, and answers at once.
void TstRecovery::foreignEntriesLeftAlone_data() {
    QTest::addColumn<QString>("shape");
    QTest::newRow("link to a folder") << "link";
    QTest::newRow("link to a copy of an instance") << "linkedinstance";
    QTest::newRow("folder without the marker") << "nomarker";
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
    {
        core::RecoveryStore store(folder);
        const auto found = store.scan();
        if (shape == u"sparse") {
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
// once (nothing of what the schema says runs, a replay that would cost more than the tool
// ever leaves is refused before it starts) and in bounded memory, and the roll call it was
// to fill stays as it was.
void TstRecovery::damagedNeverHalfApplied_data() {
    QTest::addColumn<QByteArray>("sql");
    QTest::newRow("10^9 rows") << QByteArray("UPDATE grids SET rows = 1000000000 WHERE tbl = 2");
    QTest::newRow("10^9 columns") << QByteArray("UPDATE grids SET cols = 1000000000 WHERE tbl = 0");
    QTest::newRow("row count past the roll")
        << QByteArray("UPDATE meta SET v = 1201 WHERE k = 'rows'");
    QTest::newRow("cell row far down")
        << QByteArray("UPDATE cells SET r = 999999999 WHERE tbl = 1 AND r = 1");
    QTest::newRow("cell row past any roll")
        << QByteArray("UPDATE cells SET r = 1200 WHERE tbl = 1 AND r = 1");
    QTest::newRow("cell length far past the row")
        << QByteArray("UPDATE cells SET data = x'ffffffff41' WHERE tbl = 0 AND r = 1");
    QTest::newRow("cell length just past the row")
        << QByteArray("UPDATE cells SET data = x'0500000041' WHERE tbl = 0 AND r = 1");
    QTest::newRow("more cells than any roll has")
        << QByteArray("UPDATE cells SET data = zeroblob(1036) WHERE tbl = 0 AND r = 1");
    QTest::newRow("unknown change") << QByteArray("UPDATE changes SET kind = 99");
    QTest::newRow("sort of a column not there")
        << QByteArray("INSERT INTO changes(kind, tbl, col) VALUES(2, 0, 300)");
    QTest::newRow("sort of the column past the last")
        << QByteArray("INSERT INTO changes(kind, tbl, col) VALUES(2, 0, 3)");
    QTest::newRow("sort of a third table")
        << QByteArray("INSERT INTO changes(kind, tbl, col) VALUES(2, 2, 0)");
    QTest::newRow("a million sorts")
        << QByteArray("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                      "1000000) INSERT INTO changes(kind, tbl, col) SELECT 2, 0, 1 FROM n");
    QTest::newRow("an ID longer than the box takes")
        << QByteArray("INSERT INTO changes(kind, id, stamp) VALUES(1, zeroblob(98302), 'x')");
    QTest::newRow("other format") << QByteArray("UPDATE meta SET v = 7 WHERE k = 'format'");
    QTest::newRow("not a database") << QByteArray();
    // Nothing of a schema the tool did not make is ever queried.
    QTest::newRow("meta an endless recursive view")
        << QByteArray("DROP TABLE meta; CREATE VIEW meta(k, v) AS WITH RECURSIVE n(i) AS "
                      "(SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT 'format', i FROM n");
    QTest::newRow("cells a view that sorts without end")
        << QByteArray("DROP TABLE cells; CREATE VIEW cells(tbl, r, data) AS WITH RECURSIVE "
                      "n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT 0, i, "
                      "randomblob(1000) FROM n ORDER BY 3");
    QTest::newRow("a trigger") << QByteArray(
        "CREATE TRIGGER t AFTER INSERT ON changes BEGIN DELETE FROM cells; END");
    QTest::newRow("an extra index") << QByteArray("CREATE INDEX i ON changes(kind)");
    QTest::newRow("an extra table") << QByteArray("CREATE TABLE extra(x)");
    // Planted in the schema table, so that no module needs to be built into this SQLite.
    QTest::newRow("a virtual table")
        << QByteArray("PRAGMA writable_schema=ON; INSERT INTO sqlite_master VALUES('table', 'v', "
                      "'v', 0, 'CREATE VIRTUAL TABLE v USING fts4(x)')");
    QTest::newRow("a table of another shape")
        << QByteArray("DROP TABLE grids; CREATE TABLE grids(tbl INTEGER PRIMARY KEY, rows, cols, "
                      "fixed, extra); INSERT INTO grids VALUES(0,5,3,1,0),(1,5,3,1,0),(2,4,2,1,0)");
    // 200,000 views: minutes for SQLite to take in, given up on at once.
    QTest::newRow("200,000 views")
        << QByteArray("PRAGMA writable_schema=ON; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                      "SELECT i + 1 FROM n WHERE i < 200000) INSERT INTO sqlite_master SELECT "
                      "'view', 'v' || i, 'v' || i, 0, 'CREATE VIEW v' || i || ' AS SELECT 1' "
                      "FROM n");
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

// An instance that ended before its first snapshot was whole (a power cut right after a
// load): nothing is offered and nothing said, and its folder goes.
void TstRecovery::incompleteSnapshotSaysNothing_data() {
    QTest::addColumn<QByteArray>("sql");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("log mode set, nothing else") << QByteArray("PRAGMA journal_mode=WAL;");
    QTest::newRow("tables made, nothing in them")
        << QByteArray("PRAGMA journal_mode=WAL; CREATE TABLE meta(k TEXT PRIMARY KEY, v) WITHOUT "
                      "ROWID; CREATE TABLE grids(tbl INTEGER PRIMARY KEY, rows INTEGER, cols "
                      "INTEGER, fixed INTEGER); CREATE TABLE cells(tbl INTEGER, r INTEGER, data "
                      "BLOB, PRIMARY KEY(tbl, r)) WITHOUT ROWID; CREATE TABLE changes(seq INTEGER "
                      "PRIMARY KEY, kind INTEGER, id BLOB, stamp TEXT, tbl INTEGER, col INTEGER, "
                      "at INTEGER);");
}

void TstRecovery::incompleteSnapshotSaysNothing() {
    QFETCH(QByteArray, sql);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    const QString instance = endedInstance(folder, dir.path());
    const QString db = instance + QStringLiteral("/roll.db");
    QVERIFY(QFile::remove(db));
    QVERIFY(QFile::remove(db + QStringLiteral("-wal")));
    QFile f(db);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    if (!sql.isEmpty())
        QVERIFY(runSql(db, sql));
    core::RollCall rc;
    QCOMPARE(core::RecoveryStore::replay(db, rc), core::ReplayResult::Missing);
    core::RecoveryStore store(folder);
    const auto found = store.scan();
    QVERIFY(found.unfinished.isEmpty());
    QVERIFY(found.setAside.isEmpty());
    QVERIFY(!QFileInfo::exists(instance));
}

// Sorts and check-ins without end on a roll of 1,199 rows: the store writes a fresh snapshot
// whenever the changes would cost more to replay, so the data stays what a replay accepts,
// its changes stay few, and a replay always gives the roll call as shown. And the same data
// with 10,000 sorts planted (within every other bound) is refused before any of them runs.
void TstRecovery::compactionBoundsTheReplay() {
    QTemporaryDir dir;
    core::RecoveryStore store(dir.filePath(QStringLiteral("rec")));
    core::RollCall rc;
    rc.FormCreate();
    rc.setHistoryPath(dir.filePath(QStringLiteral("hist.txt")));
    setTestClock(rc);
    rc.setJournal(&store);
    rc.replaceRoll(wideRoll(1198, 6, QStringLiteral("学生")));
    qint64 most = 0;
    for (int i = 0; i < 300; ++i) {
        rc.sortTable(i % 2, 1 + i % 5);
        rc.checkIn(QStringLiteral("S%1").arg(1 + (i * 37) % 1198, 4, 10, QChar(u'0')));
        QVERIFY(store.failure().isEmpty());
        if (i % 10 == 9)
            most = std::max(most, changeRows(store));
        if (i % 60 == 59) {
            core::RollCall back;
            QCOMPARE(replayNow(store, back), core::ReplayResult::Restored);
            compareRollCalls(rc, back);
        }
    }
    QVERIFY2(most < 60, qPrintable(QString::number(most)));
    rc.setJournal(nullptr);

    // 10,000 sorts of a 1,199 × 257 roll: about 20 s of replay, refused at once.
    QTemporaryDir planted;
    QString data;
    {
        core::RecoveryStore wide(planted.filePath(QStringLiteral("rec")));
        core::RollCall w;
        w.FormCreate();
        w.setHistoryPath(dir.filePath(QStringLiteral("hist.txt")));
        w.setJournal(&wide);
        w.replaceRoll(wideRoll(1198, 257, QStringLiteral("x")));
        w.checkIn(QStringLiteral("S0001"));
        w.setJournal(nullptr);
        data = wide.dataPath();
    }
    QVERIFY(runSql(data, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                         "i < 10000) INSERT INTO changes(kind, tbl, col) SELECT 2, i % 2, i % 257 "
                         "FROM n"));
    core::RecoveryStore next(planted.filePath(QStringLiteral("rec")));
    const auto found = next.scan();
    QVERIFY(found.unfinished.isEmpty());
    QCOMPARE(found.setAside.size(), 1);
}

// The largest roll a load accepts (1,199 rows, a CSV's 257 columns, the most text a load
// keeps, every character three bytes of UTF-8): protected, three check-ins, an end without a
// clean end, offered and restored whole.
void TstRecovery::largestRollKeptWhole() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    const int width = core::kRollMaxColumns + 1;
    const int students = core::kRollCapacity - 2;
    const qint64 perCell = core::kRollMaxTextUnits / (qint64(students) * (width - 2));
    core::RollCall live;
    {
        core::RecoveryStore store(folder);
        core::RollCall rc;
        rc.FormCreate();
        rc.setHistoryPath(dir.filePath(QStringLiteral("hist.txt")));
        setTestClock(rc);
        rc.setJournal(&store);
        rc.replaceRoll(wideRoll(students, width, QString(perCell, QChar(0x6F22))));
        QVERIFY2(store.failure().isEmpty(), qPrintable(store.failure()));
        for (const char* id : {"S0001", "S1198", "S0600"})
            rc.checkIn(QString::fromLatin1(id));
        QVERIFY2(store.failure().isEmpty(), qPrintable(store.failure()));
        rc.setJournal(nullptr);
        live = rc;
    }
    core::RecoveryStore next(folder);
    const auto found = next.scan();
    QVERIFY(found.setAside.isEmpty());
    QCOMPARE(found.unfinished.size(), 1);
    QCOMPARE(found.unfinished[0].unsaved, 3);

    core::RollCall rc;
    rc.FormCreate();
    rc.setJournal(&next);
    QVERIFY(next.restoreFrom(found.unfinished[0].dir, rc));
    QVERIFY2(next.failure().isEmpty(), qPrintable(next.failure()));
    live.prepareRegistration();
    compareRollCalls(live, rc);
    QCOMPARE(rc.fullRoll().cell(0, 1198), QStringLiteral("1"));
    rc.setJournal(nullptr);
    next.discard();
}

// An instance that lives is left alone, whatever its lock file says or whether it is there:
// its lock held by the system (or, with the lock file gone, its database held) is its proof of
// life. Once it ends, its data is offered whole.
void TstRecovery::liveInstanceLeftAlone_data() {
    QTest::addColumn<QString>("shape");
    QTest::newRow("running") << "running";
    QTest::newRow("lock held, data idle") << "idle";
    QTest::newRow("lock file removed") << "nolock";
    QTest::newRow("lock file made anew with a pid in it") << "pidfile";
}

void TstRecovery::liveInstanceLeftAlone() {
    QFETCH(QString, shape);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    auto store = std::make_unique<core::RecoveryStore>(folder);
    core::RollCall rc;
    std::unique_ptr<core::platform::OpenFile> held;
    QString instance;
    if (shape == u"idle") {
        // Its lock held (as a live instance holds it), its database not open.
        instance = endedInstance(folder, dir.path());
        held = std::make_unique<core::platform::OpenFile>(instance + QStringLiteral("/lock"),
                                                          core::platform::OpenFile::Purpose::Lock);
        QCOMPARE(held->tryLock(), core::platform::OpenFile::Lock::Taken);
    } else {
        startRoll(rc, *store, dir.path());
        rc.checkIn(QStringLiteral("S3"));
        instance = QFileInfo(store->dataPath()).path();
    }
    const QString lock = instance + QStringLiteral("/lock");
    if (shape == u"nolock" || shape == u"pidfile")
        QVERIFY(QFile::remove(lock));
    if (shape == u"pidfile") {
        QFile f(lock);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(QCoreApplication::applicationPid()) + "\nvarnolt\nhost\n");
    }
    const QStringList before = entries(instance);
    for (int round = 0; round < 2; ++round) {
        core::RecoveryStore other(folder);
        const auto found = other.scan();
        QVERIFY(found.unfinished.isEmpty());
        QVERIFY(found.setAside.isEmpty());
        QVERIFY(!core::RecoveryStore::claim(instance));
        QVERIFY(!core::RecoveryStore::remove(instance));
        QVERIFY(QFileInfo::exists(instance + QStringLiteral("/roll.db")));
    }
    if (shape == u"running")
        QCOMPARE(entries(instance), before);

    // The live instance goes on; then it ends without a clean end.
    if (shape != u"idle") {
        rc.checkIn(QStringLiteral("S2"));
        QVERIFY(store->failure().isEmpty());
        rc.setJournal(nullptr);
    }
    store.reset();
    held.reset();
    core::RecoveryStore next(folder);
    const auto found = next.scan();
    QVERIFY(found.setAside.isEmpty());
    QCOMPARE(found.unfinished.size(), 1);
    QCOMPARE(found.unfinished[0].dir, instance);
    QCOMPARE(found.unfinished[0].unsaved, 2);
}

// A cancelled scan, claim or replay stops and leaves every folder as it was, for a later
// start: nothing removed, moved aside or taken.
void TstRecovery::cancelTouchesNothing() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    const QString unsaved = endedInstance(folder, dir.path());
    const QString damaged = endedInstance(folder, dir.path());
    QVERIFY(runSql(damaged + QStringLiteral("/roll.db"), "CREATE TABLE extra(x)"));
    QString empty;
    {
        core::RecoveryStore store(folder);
        core::RollCall rc;
        startRoll(rc, store, dir.path());
        rc.setJournal(nullptr);
        empty = QFileInfo(store.dataPath()).path();
    }
    const QStringList before = entries(folder);
    const std::atomic<bool> cancel{true};
    core::RecoveryStore store(folder);
    const auto found = store.scan(&cancel);
    QVERIFY(found.cancelled);
    QVERIFY(found.unfinished.isEmpty());
    QVERIFY(found.setAside.isEmpty());
    QVERIFY(!core::RecoveryStore::claim(unsaved, &cancel));
    core::RollCall rc;
    QCOMPARE(core::RecoveryStore::replay(unsaved + QStringLiteral("/roll.db"), rc, &cancel),
             core::ReplayResult::Cancelled);
    QCOMPARE(entries(folder), before);
    // A later start without a cancel does all of it.
    const auto later = store.scan();
    QCOMPARE(later.unfinished.size(), 1);
    QCOMPARE(later.setAside.size(), 1);
    QVERIFY(!QFileInfo::exists(empty));
}

// The instance's folder vanishes under it (a cleaner, a user tidying the state folder): the
// next change notices, makes a new folder with the whole roll call and says so once; after a
// kill that folder is offered with every check-in shown.
void TstRecovery::vanishedFolderMadeAnew_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("folder removed") << "removed";
    QTest::newRow("folder moved away") << "moved";
    QTest::newRow("database replaced") << "replaced";
    QTest::newRow("log removed") << "log";
    QTest::newRow("only the lock file removed") << "lock";
}

void TstRecovery::vanishedFolderMadeAnew() {
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    auto store = std::make_unique<core::RecoveryStore>(folder);
    core::RollCall rc;
    startRoll(rc, *store, dir.path());
    rc.checkIn(QStringLiteral("S3"));
    const QString first = QFileInfo(store->dataPath()).path();
    if (how == u"removed") {
        if (!QDir(first).removeRecursively())
            QSKIP("this system keeps a folder with open files");
    } else if (how == u"moved") {
        if (!QDir().rename(first, dir.filePath(QStringLiteral("away"))))
            QSKIP("this system keeps a folder with open files");
    } else if (how == u"replaced") {
        if (!QFile::remove(first + QStringLiteral("/roll.db")) ||
            !QFile::remove(first + QStringLiteral("/roll.db-wal")))
            QSKIP("this system keeps open files");
        QVERIFY(runSql(first + QStringLiteral("/roll.db"), "CREATE TABLE x(y)"));
    } else if (how == u"log") {
        if (!QFile::remove(first + QStringLiteral("/roll.db-wal")))
            QSKIP("this system keeps open files");
    } else {
        if (!QFile::remove(first + QStringLiteral("/lock")))
            QSKIP("this system keeps open files");
    }
    rc.checkIn(QStringLiteral("S2"));
    rc.sortTable(0, 2);
    rc.checkIn(QStringLiteral("S1"));
    QVERIFY(store->failure().isEmpty());
    const bool remade = how != u"lock";
    QCOMPARE(store->takeNews(),
             remade ? core::RecoveryStore::News::Remade : core::RecoveryStore::News::None);
    QCOMPARE(store->takeNews(), core::RecoveryStore::News::None);
    QCOMPARE(QFileInfo(store->dataPath()).path() != first, remade);
    if (!remade) {
        // The lock is held again where other starts look for it.
        core::platform::OpenFile lock(first + QStringLiteral("/lock"),
                                      core::platform::OpenFile::Purpose::Lock);
        QCOMPARE(lock.tryLock(), core::platform::OpenFile::Lock::Busy);
        QVERIFY(!core::RecoveryStore::claim(first));
    }
    core::RollCall back;
    QCOMPARE(replayNow(*store, back), core::ReplayResult::Restored);
    compareRollCalls(rc, back);
    rc.setJournal(nullptr);
    store.reset(); // killed

    core::RecoveryStore next(folder);
    const auto found = next.scan();
    QCOMPARE(found.unfinished.size(), 1);
    QCOMPARE(found.unfinished[0].unsaved, 3);
}

// A restore whose own snapshot cannot be written (here: no folder can be made for it) keeps
// the old data, the only copy on disk, however long the failure lasts; it goes once the new
// data holds everything, or at a clean end.
void TstRecovery::restoredDataGoesOnceKept_data() {
    QTest::addColumn<QString>("then");
    QTest::newRow("room again, then killed") << "freed";
    QTest::newRow("killed while failing") << "killed";
    QTest::newRow("clean end while failing") << "clean";
}

void TstRecovery::restoredDataGoesOnceKept() {
    QFETCH(QString, then);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    core::RollCall old;
    const QString oldDir = endedInstance(folder, dir.path(), &old);
    // The restoring instance keeps its data where, for now, nothing can be made.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    {
        QFile f(blocked);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString newFolder = blocked + QStringLiteral("/rec");
    auto store = std::make_unique<core::RecoveryStore>(newFolder);
    core::RollCall rc;
    rc.FormCreate();
    rc.setHistoryPath(dir.filePath(QStringLiteral("hist.txt")));
    rc.setJournal(store.get());
    QVERIFY(store->restoreFrom(oldDir, rc));
    QVERIFY(!store->failure().isEmpty());
    QCOMPARE(store->takeNews(), core::RecoveryStore::News::Lost);
    rc.checkIn(QStringLiteral("S1"));
    QVERIFY(QFileInfo::exists(oldDir + QStringLiteral("/roll.db")));
    QVERIFY(!core::RecoveryStore::claim(oldDir)); // still this instance's, while it lives

    if (then == u"freed") {
        QVERIFY(QFile::remove(blocked));
        rc.checkIn(QStringLiteral("S3"));
        QVERIFY(store->failure().isEmpty());
        QCOMPARE(store->takeNews(), core::RecoveryStore::News::Back);
        QVERIFY(!QFileInfo::exists(oldDir));
        rc.setJournal(nullptr);
        store.reset();
        core::RecoveryStore next(newFolder);
        const auto found = next.scan();
        QCOMPARE(found.unfinished.size(), 1);
        QCOMPARE(found.unfinished[0].unsaved, 4);
        QVERIFY(core::RecoveryStore(folder).scan().unfinished.isEmpty());
    } else if (then == u"killed") {
        rc.setJournal(nullptr);
        store.reset();
        const auto found = core::RecoveryStore(folder).scan();
        QCOMPARE(found.unfinished.size(), 1);
        QCOMPARE(found.unfinished[0].dir, oldDir);
        QCOMPARE(found.unfinished[0].unsaved, 2);
    } else {
        rc.setJournal(nullptr);
        store->discard();
        QVERIFY(!QFileInfo::exists(oldDir));
    }
}

// A scan on another thread while this instance makes its folder and writes: its own data is
// never offered, set aside or removed.
void TstRecovery::scanBesideChanges() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    QVERIFY(QDir().mkpath(folder));
    core::RecoveryStore store(folder);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread scanner([&] {
        while (!stop) {
            const auto found = store.scan();
            wrong += int(found.unfinished.size() + found.setAside.size());
        }
    });
    for (int round = 0; round < 20; ++round) {
        core::RollCall rc;
        startRoll(rc, store, dir.path());
        rc.checkIn(QStringLiteral("S3"));
        rc.checkIn(QStringLiteral("S2"));
        rc.setJournal(nullptr);
        QVERIFY(store.failure().isEmpty());
        store.discard();
    }
    stop = true;
    scanner.join();
    QCOMPARE(wrong.load(), 0);
}

QTEST_GUILESS_MAIN(TstRecovery)
#include "tst_recovery.moc"
