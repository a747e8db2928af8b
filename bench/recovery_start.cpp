// A start up to the recovery offer, as a whole process to time from outside (one run a
// process, alternated with another kind of data by the timing tool):
//   recovery_start make KIND STATE   writes recovery data of KIND under STATE (an
//                                    XDG_STATE_HOME): "normal" (a 1,199 × 257 roll, three
//                                    check-ins, an end without a clean end), "sorts" (the same
//                                    with 10,000 sorts planted), "view" (meta an endless
//                                    recursive view), "views" (200,000 views), "none"
//   recovery_start offer FROM STATE  FROM copied to STATE (the same work for every kind), then
//                                    the window, the scan on its worker, the offer (or the
//                                    "kept aside" notice) answered at once: then it ends
//   recovery_start cancel STATE       a restore of the data, cancelled 50 ms in: prints how
//                                    long the cancel took to end it
#include "fakedialogs.h"
#include "recovery.h"
#include "rollcall.h"
#include "unit1.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

core::Roll wideRoll() {
    core::Roll roll;
    const int width = 257, students = 1198;
    roll.full = core::RollTable(width + 1, students + 1);
    QStringList header{QStringLiteral("確認"), QStringLiteral("ID")};
    for (int c = 2; c < width; ++c)
        header << QStringLiteral("列%1").arg(c);
    roll.full.assignRow(0, header);
    for (int r = 1; r <= students; ++r) {
        QStringList row{QString(), QStringLiteral("S%1").arg(r, 4, 10, QChar(u'0'))};
        for (int c = 2; c < width; ++c)
            row << QStringLiteral("学生%1-%2").arg(r).arg(c);
        roll.full.assignRow(r, row);
    }
    roll.pending = roll.full;
    roll.rowCount = students + 1;
    roll.colCount = width;
    roll.source = QStringLiteral("wide.csv");
    return roll;
}

bool runSql(const QString& db, const char* sql) {
    sqlite3* h = nullptr;
    const bool ok = sqlite3_open(db.toUtf8().constData(), &h) == SQLITE_OK &&
                    sqlite3_exec(h, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(h);
    return ok;
}

int make(const QString& kind, const QString& state) {
    const QString folder = state + QStringLiteral("/varnolt/recovery");
    QDir(state).removeRecursively();
    if (kind == u"none")
        return 0;
    QString data;
    {
        core::RecoveryStore store(folder);
        core::RollCall rc;
        rc.FormCreate();
        rc.setHistoryPath(state + QStringLiteral("/hist.txt"));
        rc.setJournal(&store);
        rc.replaceRoll(wideRoll());
        for (const char* id : {"S0001", "S0600", "S1198"})
            rc.checkIn(QString::fromLatin1(id));
        rc.setJournal(nullptr);
        data = store.dataPath();
    }
    const char* sql = nullptr;
    if (kind == u"sorts")
        sql = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
              "INSERT INTO changes(kind, tbl, col) SELECT 2, i % 2, 1 + i % 256 FROM n";
    else if (kind == u"view")
        sql = "DROP TABLE meta; CREATE VIEW meta(k, v) AS WITH RECURSIVE n(i) AS (SELECT 1 "
              "UNION ALL SELECT i + 1 FROM n) SELECT 'format', i FROM n";
    else if (kind == u"views")
        sql = "PRAGMA writable_schema=ON; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
              "FROM n WHERE i < 200000) INSERT INTO sqlite_master SELECT 'view', 'v' || i, 'v' || "
              "i, 0, 'CREATE VIEW v' || i || ' AS SELECT 1' FROM n";
    if (sql && !runSql(data, sql))
        return 1;
    return 0;
}

int cancelLatency(const QString& state) {
    const QString folder = state + QStringLiteral("/varnolt/recovery");
    const QStringList dirs = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (dirs.isEmpty())
        return 1;
    std::atomic<bool> cancel{false};
    QElapsedTimer raised;
    qint64 ended = -1;
    std::optional<core::RecoveryStore::Claim> claim;
    std::thread worker([&] {
        claim = core::RecoveryStore::claim(folder + u'/' + dirs[0], &cancel);
        ended = raised.isValid() ? raised.nsecsElapsed() : -1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    raised.start();
    cancel = true;
    worker.join();
    std::printf("cancel 50 ms into a restore: %s %.1f ms after the cancel\n",
                claim ? "finished first," : "ended", double(ended) / 1e6);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && QByteArray(argv[1]) == "make") {
        QCoreApplication app(argc, argv);
        return make(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc >= 3 && QByteArray(argv[1]) == "cancel") {
        QCoreApplication app(argc, argv);
        return cancelLatency(QString::fromLocal8Bit(argv[2]));
    }
    if (argc < 4 || QByteArray(argv[1]) != "offer")
        return 2;
    const QString from = QString::fromLocal8Bit(argv[2]);
    const QString state = QString::fromLocal8Bit(argv[3]);
    QDir(state).removeRecursively();
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), from, state}) != 0)
        return 1;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state));
    QApplication app(argc, argv);
    FakeDialogs dialogs;
    TForm1 form(dialogs);
    form.show();
    QTimer::singleShot(0, &form, [&] {
        form.OfferRecovery();
        app.quit();
    });
    app.exec();
    std::printf("offered %d, notices %d\n", int(dialogs.offered.size()), int(dialogs.asked.size()));
    form.hide();
    return 0;
}
