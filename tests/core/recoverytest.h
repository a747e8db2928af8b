#pragma once
// What the recovery tests share: a roll call as a load leaves it, an instance that ended with
// check-ins unsaved, the data as a kill would leave it, and SQL run on a database behind the
// tool's back.
#include "recovery.h"
#include "rollcall.h"
#include "sametable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <memory>

inline void compareRollCalls(const core::RollCall& a, const core::RollCall& b) {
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

// Ticks a second at each call: the history's times, the same in every run.
inline void setTestClock(core::RollCall& rc) {
    auto tick = std::make_shared<int>(0);
    rc.setClock([tick] { return QDateTime(QDate(2026, 12, 15), QTime(9, 0).addSecs((*tick)++)); });
}

// A roll call as a load leaves it, with its changes kept in `store`.
inline void startRoll(core::RollCall& rc, core::RecoveryStore& store, const QString& histDir) {
    rc.FormCreate();
    rc.setHistoryPath(histDir + QStringLiteral("/hist.txt"));
    setTestClock(rc);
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
inline QString endedInstance(const QString& folder, const QString& histDir,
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

inline QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                               QDir::System);
}

// The data as a kill would leave it this moment: a copy of the files, read by a replay (the
// running store holds its database locked).
inline core::ReplayResult replayNow(const core::RecoveryStore& store, core::RollCall& rc) {
    QTemporaryDir copy;
    const QString db = copy.filePath(QStringLiteral("roll.db"));
    for (const char* side : {"", "-wal"}) {
        const QString from = store.dataPath() + QLatin1StringView(side);
        if (QFileInfo::exists(from) && !QFile::copy(from, db + QLatin1StringView(side)))
            return core::ReplayResult::Missing;
    }
    return core::RecoveryStore::replay(db, rc);
}

inline bool runSql(const QString& db, const QByteArray& sql) {
    sqlite3* h = nullptr;
    const bool ok = sqlite3_open(db.toUtf8().constData(), &h) == SQLITE_OK &&
                    sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok)
        qWarning() << "SQL failed:" << sqlite3_errmsg(h);
    sqlite3_close(h);
    return ok;
}
