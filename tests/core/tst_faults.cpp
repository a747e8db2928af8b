// Faults the history must survive: concurrent writers, kills, a missing folder, a full disk,
// links and other files planted in its place.
#include "oserror.h"
#include "recovery.h"
#include "rollcall.h"
#include "testroll.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every line of hist.txt whole: "ID, yyyy/mm/dd, hh:nn:ss" CR LF, the last one included.
void checkWholeLines(const QByteArray& bytes, QMap<QString, int>* perPrefix = nullptr) {
    QVERIFY(bytes.isEmpty() || bytes.endsWith("\r\n"));
    static const QRegularExpression line(
        QStringLiteral("^([A-Z]+)-\\d+, \\d{4}/\\d\\d/\\d\\d, \\d\\d:\\d\\d:\\d\\d\\r$"));
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const auto m = line.match(QString::fromUtf8(lines[i]));
        QVERIFY2(m.hasMatch(), lines[i].constData());
        if (perPrefix)
            ++(*perPrefix)[m.captured(1)];
    }
}

// The writer in `dir`; with `asNobody`, as the unprivileged user (the caller being root).
QProcess* startWriter(const QString& dir, const QStringList& args, bool asNobody = false) {
    auto* p = new QProcess;
    p->setWorkingDirectory(dir);
    if (asNobody) {
        p->setProgram(QStringLiteral("/usr/bin/setpriv"));
        p->setArguments(QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                    QStringLiteral(FAULTWRITER)} +
                        args);
    } else {
        p->setProgram(QStringLiteral(FAULTWRITER));
        p->setArguments(args);
    }
    p->start();
    return p;
}

// A roll call whose clock moves one second per reading, writing `hist`.
void startRollCall(core::RollCall& rc, const QString& hist) {
    rc.FormCreate();
    setTestRoll(rc, {"確認", "ID"}, {{"", "S-1"}, {"", "S-2"}});
    rc.setHistoryPath(hist);
    auto tick = std::make_shared<int>(0);
    rc.setClock(
        [tick] { return QDateTime(QDate(2026, 12, 17), QTime(13, 15, 0).addSecs((*tick)++)); });
}

// The line a check-in of `id` writes at the n-th reading of that clock.
QByteArray lineAt(const char* id, int n) {
    return core::historyLine(id, QDateTime(QDate(2026, 12, 17), QTime(13, 15, 0).addSecs(n)));
}

// Something in the place of hist.txt that it cannot be written through, and the way back.
// The file written so far waits beside it, and comes back when the way is clear again.
struct Blocker {
    QString hist;    // the path the roll call writes
    QString outside; // a folder outside the working folder
    QString kind;

    bool block() {
        const QByteArray path = QFile::encodeName(hist);
        const QByteArray target = QFile::encodeName(outside + QStringLiteral("/target.txt"));
        if (kind == u"missing folder")
            return QDir().rename(QFileInfo(hist).path(), QFileInfo(hist).path() + u'~');
        if (!QDir().rename(hist, hist + u'~'))
            return false;
        if (kind == u"folder")
            return QDir().mkdir(hist);
        if (kind == u"FIFO")
            return ::mkfifo(path.constData(), 0600) == 0;
        if (kind == u"dangling link")
            return ::symlink(target.constData(), path.constData()) == 0;
        QFile f(outside + QStringLiteral("/target.txt"));
        if (!f.open(QIODevice::WriteOnly) || f.write("outside\r\n") < 0)
            return false;
        f.close();
        if (kind == u"link to a file outside")
            return ::symlink(target.constData(), path.constData()) == 0;
        if (kind == u"second name of a file outside")
            return ::link(target.constData(), path.constData()) == 0;
        if (kind == u"another user's file")
            return QFile::copy(hist + u'~', hist) && ::chown(path.constData(), 65534, 65534) == 0;
        return false;
    }
    bool unblock() {
        if (kind == u"missing folder")
            return QDir().rename(QFileInfo(hist).path() + u'~', QFileInfo(hist).path());
        const bool gone = kind == u"folder" ? QDir().rmdir(hist) : QFile::remove(hist);
        return gone && QDir().rename(hist + u'~', hist);
    }
    // Nothing outside was written or made.
    QByteArray outsideBytes() const {
        return kind == u"dangling link"
                   ? QByteArray(QFileInfo::exists(outside + "/target.txt") ? "created"
                                                                           : "outside\r\n")
                   : readAll(outside + QStringLiteral("/target.txt"));
    }
};

} // namespace

class TstFaults : public QObject {
    Q_OBJECT
  private slots:
    void twoWritersAtFullSpeed();
    void killedDuringCheckIns();
    void historyFolderRemoved();
    void historyDiskFull();
    void withoutWritePermission();
    void historyNotAFile_data();
    void historyNotAFile();
    void historyRealFullDisk();
    void historyBlockedThenFree_data();
    void historyBlockedThenFree();
    void unwrittenLinesSurviveAKill();
    void undoLineWaitsToo();
    void plantedUnwrittenLines_data();
    void plantedUnwrittenLines();
};

void TstFaults::twoWritersAtFullSpeed() {
    QTemporaryDir dir;
    const int each = 3000;
    std::unique_ptr<QProcess> a(startWriter(dir.path(), {"hist", "A", QString::number(each)}));
    std::unique_ptr<QProcess> b(startWriter(dir.path(), {"hist", "B", QString::number(each)}));
    QVERIFY(a->waitForFinished(120000) && b->waitForFinished(120000));
    QCOMPARE(a->exitCode(), 0);
    QCOMPARE(b->exitCode(), 0);
    QMap<QString, int> counts;
    checkWholeLines(readAll(dir.filePath(QStringLiteral("hist.txt"))), &counts);
    QCOMPARE(counts.value(QStringLiteral("A")), each);
    QCOMPARE(counts.value(QStringLiteral("B")), each);
}

void TstFaults::killedDuringCheckIns() {
    QTemporaryDir dir;
    const QString hist = dir.filePath(QStringLiteral("hist.txt"));
    std::unique_ptr<QProcess> w(startWriter(dir.path(), {"hist", "K", "-1"}));
    QVERIFY(w->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(hist).size() > 20000, 30000);
    ::kill(pid_t(w->processId()), SIGKILL);
    QVERIFY(w->waitForFinished());
    checkWholeLines(readAll(hist));
}

void TstFaults::historyFolderRemoved() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("class"));
    QDir().mkpath(folder);
    core::RollCall rc;
    rc.FormCreate();
    setRollCounts(rc, 1, 0);
    rc.setHistoryPath(folder + QStringLiteral("/hist.txt"));
    QVERIFY(rc.checkIn(QStringLiteral("A")).history->ok);
    QVERIFY(QDir(folder).removeRecursively());
    const auto r = rc.checkIn(QStringLiteral("B"));
    QCOMPARE(r.outcome, core::CheckInResult::Outcome::NotFound); // the check-in goes on
    QVERIFY(!r.history->ok);
    QCOMPARE(rc.historyTable().cell(0, 1), QStringLiteral("B"));
}

// A write that fails part-way (the file size limit: a full disk by injection) is cut back: no
// fragment stays for the next line to be glued onto. Once there is room the line goes out,
// with its own time, ahead of the next one.
void TstFaults::historyDiskFull() {
    QTemporaryDir dir;
    const QString hist = dir.filePath(QStringLiteral("hist.txt"));
    const QByteArray before = QByteArray(4090, 'x') + "\r\n";
    {
        QFile f(hist);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    core::RollCall rc;
    startRollCall(rc, hist);
    // Writes past 4 KiB fail as on a full disk: the line's first 4 bytes fit.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    const auto r = rc.checkIn(QStringLiteral("S-1"));
    const auto r2 = rc.checkIn(QStringLiteral("S-2"));
    setrlimit(RLIMIT_FSIZE, &old);
    QVERIFY(!r.history->ok && !r2.history->ok);
    QVERIFY(!r.history->reason.isEmpty());
    QCOMPARE(r.outcome, core::CheckInResult::Outcome::Found); // the check-in goes on
    QCOMPARE(readAll(hist), before);
    QCOMPARE(rc.unwrittenHistory(), (QList<QByteArray>{lineAt("S-1", 0), lineAt("S-2", 1)}));
    const auto next = rc.checkIn(QStringLiteral("S-3"));
    QVERIFY(next.history->ok);
    QCOMPARE(next.history->caughtUp, 2);
    QCOMPARE(readAll(hist), before + lineAt("S-1", 0) + lineAt("S-2", 1) + lineAt("S-3", 2));
    QVERIFY(rc.unwrittenHistory().isEmpty());
}

// The same on a real full disk: a small tmpfs whose last page of hist.txt has 6 bytes left.
void TstFaults::historyRealFullDisk() {
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=64k"), QStringLiteral("tmpfs"), disk}) != 0)
        QSKIP("no tmpfs can be mounted here (needs root)");
    const auto unmount = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), disk});
    });
    const QString hist = disk + QStringLiteral("/hist.txt");
    const QByteArray before = QByteArray(4088, 'x') + "\r\n";
    {
        QFile f(hist);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(before), before.size());
    }
    {
        QFile filler(disk + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    core::RollCall rc;
    startRollCall(rc, hist);
    QVERIFY(!rc.checkIn(QStringLiteral("S-1")).history->ok);
    QCOMPARE(readAll(hist), before);
    QVERIFY(!rc.checkIn(QStringLiteral("S-2")).history->ok);
    QCOMPARE(readAll(hist), before);
    QVERIFY(QFile::remove(disk + QStringLiteral("/filler")));
    const auto next = rc.checkIn(QStringLiteral("S-1"));
    QVERIFY(next.history->ok);
    QCOMPARE(next.history->caughtUp, 2);
    QCOMPARE(readAll(hist), before + lineAt("S-1", 0) + lineAt("S-2", 1) + lineAt("S-1", 2));
}

// Whatever is in the place of hist.txt, nothing is written through it and nothing outside is
// touched or made: the lines wait, in order, each with its own time, and go out once the
// file is there again, at the next check-in or when the window tries again.
void TstFaults::historyBlockedThenFree_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("atCheckIn");
    QTest::newRow("missing folder") << "missing folder" << true;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("FIFO") << "FIFO" << true;
    QTest::newRow("link to a file outside") << "link to a file outside" << false;
    QTest::newRow("link to a file outside, next check-in") << "link to a file outside" << true;
    QTest::newRow("dangling link") << "dangling link" << true;
    QTest::newRow("second name of a file outside") << "second name of a file outside" << false;
    QTest::newRow("another user's file") << "another user's file" << true;
}

void TstFaults::historyBlockedThenFree() {
    QFETCH(QString, kind);
    QFETCH(bool, atCheckIn);
    if (kind == u"another user's file" && ::geteuid() != 0)
        QSKIP("only root gives a file away");
    QTemporaryDir dir, outside;
    const QString hist = dir.filePath(QStringLiteral("class/hist.txt"));
    QVERIFY(QDir().mkpath(QFileInfo(hist).path()));
    Blocker blocker{hist, outside.path(), kind};
    core::RollCall rc;
    startRollCall(rc, hist);
    QVERIFY(rc.checkIn(QStringLiteral("S-1")).history->ok);
    QVERIFY(blocker.block());
    const QByteArray outsideBefore = blocker.outsideBytes();
    const auto r = rc.checkIn(QStringLiteral("S-2"));
    QVERIFY(!r.history->ok);
    QVERIFY(!r.history->reason.isEmpty());
    QCOMPARE(r.outcome, core::CheckInResult::Outcome::Found);
    QVERIFY(!rc.checkIn(QStringLiteral("X-9")).history->ok);
    QVERIFY(!rc.writeUnwrittenHistory().ok);
    QCOMPARE(blocker.outsideBytes(), outsideBefore);
    QCOMPARE(rc.unwrittenHistory(), (QList<QByteArray>{lineAt("S-2", 1), lineAt("X-9", 2)}));
    QVERIFY(blocker.unblock());
    QByteArray expected = lineAt("S-1", 0) + lineAt("S-2", 1) + lineAt("X-9", 2);
    if (atCheckIn) {
        const auto next = rc.checkIn(QStringLiteral("S-1"));
        QVERIFY(next.history->ok);
        QCOMPARE(next.history->caughtUp, 2);
        expected += lineAt("S-1", 3);
    } else {
        const auto retry = rc.writeUnwrittenHistory();
        QVERIFY(retry.ok);
        QCOMPARE(retry.caughtUp, 2);
    }
    QVERIFY(rc.unwrittenHistory().isEmpty());
    QCOMPARE(readAll(hist), expected);
    QCOMPARE(blocker.outsideBytes(), outsideBefore);
}

// Lines that could not be written are in the recovery data: after a kill the restore brings
// them back (from the changes, then from the restore's own snapshot), and they go out once
// hist.txt can be written; that they went out is kept too. A roll call with no student found
// is offered for their sake alone.
void TstFaults::unwrittenLinesSurviveAKill() {
    QTemporaryDir dir;
    const QString hist = dir.filePath(QStringLiteral("hist.txt"));
    const QString folder = dir.filePath(QStringLiteral("recovery"));
    Blocker blocker{hist, dir.filePath(QStringLiteral("outside")), QStringLiteral("folder")};
    const pid_t child = ::fork();
    if (child == 0) {
        core::RecoveryStore store(folder);
        core::RollCall rc;
        rc.setJournal(&store);
        startRollCall(rc, hist);
        const bool written = rc.checkIn(QStringLiteral("X-1")).history->ok;
        blocker.block();
        const bool queued = !rc.checkIn(QStringLiteral("X-2")).history->ok &&
                            !rc.checkIn(QStringLiteral("X-3")).history->ok;
        if (!written || !queued || rc.modified() || !store.failure().isEmpty())
            ::_exit(3);
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    const QList<QByteArray> waiting{lineAt("X-2", 1), lineAt("X-3", 2)};

    core::RecoveryStore store(folder);
    const auto left = store.scan().unfinished;
    QCOMPARE(left.size(), 1);
    core::RollCall rc;
    rc.FormCreate();
    rc.setHistoryPath(hist);
    rc.setJournal(&store);
    QVERIFY(store.restoreFrom(left[0].dir, rc));
    QCOMPARE(rc.unwrittenHistory(), waiting);
    QCOMPARE(rc.historyTable().cell(0, 1), QStringLiteral("X-3"));
    // As a kill would leave it now: the restore's snapshot holds them.
    auto replayed = [&] {
        QTemporaryDir copy;
        for (const char* side : {"", "-wal"}) {
            const QString from = store.dataPath() + QLatin1StringView(side);
            if (QFileInfo::exists(from))
                QFile::copy(from,
                            copy.filePath(QStringLiteral("roll.db")) + QLatin1StringView(side));
        }
        core::RollCall probe;
        if (core::RecoveryStore::replay(copy.filePath(QStringLiteral("roll.db")), probe) !=
            core::ReplayResult::Restored)
            return QList<QByteArray>{"not restored"};
        return probe.unwrittenHistory();
    };
    QCOMPARE(replayed(), waiting);
    QVERIFY(!rc.writeUnwrittenHistory().ok); // still blocked: they keep waiting
    QCOMPARE(replayed(), waiting);
    QVERIFY(blocker.unblock());
    const auto retry = rc.writeUnwrittenHistory();
    QVERIFY(retry.ok);
    QCOMPARE(retry.caughtUp, 2);
    QCOMPARE(readAll(hist), lineAt("X-1", 0) + waiting[0] + waiting[1]);
    QCOMPARE(replayed(), QList<QByteArray>());
    store.discard();
}

// Permission bits do not bind root, so as root the writer runs as nobody, on files that
// nobody owns, to meet them as a teacher would.
void TstFaults::withoutWritePermission() {
    const bool root = geteuid() == 0;
    if (root && !QFile::exists(QStringLiteral("/usr/bin/setpriv")))
        QSKIP("setpriv is needed to drop root's rights");
    QTemporaryDir dir;
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadOther |
                                                  QFile::ExeOther));
    const QString hist = dir.filePath(QStringLiteral("hist.txt"));
    const QString folder = dir.filePath(QStringLiteral("class"));
    const QString roll = folder + QStringLiteral("/roll.csv");
    const QByteArray oldLine = "OLD, 2026/04/01, 08:30:00\r\n";
    const QByteArray oldRoll = "\xEF\xBB\xBFold roll\r\n";
    QVERIFY(QDir().mkpath(folder));
    for (const auto& [path, bytes] : {std::pair{hist, oldLine}, std::pair{roll, oldRoll}}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    if (root)
        for (const QString& path : {hist, folder, roll})
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    const auto readOnly = QFile::ReadOwner | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(hist, readOnly));
    QVERIFY(QFile::setPermissions(roll, readOnly));
    QVERIFY(QFile::setPermissions(folder, readOnly | QFile::ExeOwner | QFile::ExeOther));

    auto run = [&](const QStringList& args, int* exitCode) {
        std::unique_ptr<QProcess> p(startWriter(dir.path(), args, root));
        p->waitForFinished(60000);
        *exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        return QString::fromUtf8(p->readAllStandardOutput());
    };

    // hist.txt read-only: the check-in goes on, the warning names the file and the reason.
    int code = 0;
    const QString checkIn = run({"checkin", "NEW"}, &code);
    QCOMPARE(code, 0);
    QVERIFY2(checkIn.contains(
                 QStringLiteral("outcome %1").arg(int(core::CheckInResult::Outcome::NotFound))),
             qPrintable(checkIn));
    QVERIFY2(checkIn.contains(QStringLiteral("history ") + hist), qPrintable(checkIn));
    QVERIFY2(checkIn.contains(QRegularExpression(QStringLiteral("reason \\S"))),
             qPrintable(checkIn));
    QCOMPARE(readAll(hist), oldLine);

    // A save into a folder without write permission: refused with the path, the old file kept.
    const QString save = run({"saveonce", roll}, &code);
    QCOMPARE(code, 1);
    QCOMPARE(
        save.trimmed(),
        QStringLiteral("ファイル %1 を作成できません。%2").arg(roll, core::reasonText(EACCES)));
    QCOMPARE(readAll(roll), oldRoll);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"roll.csv"});
}

// An undo's 取消 line waits like a check-in's, in the recovery data too, and goes out in
// its place.
void TstFaults::undoLineWaitsToo() {
    QTemporaryDir dir;
    const QString hist = dir.filePath(QStringLiteral("hist.txt"));
    Blocker blocker{hist, dir.filePath(QStringLiteral("outside")), QStringLiteral("folder")};
    core::RecoveryStore store(dir.filePath(QStringLiteral("recovery")));
    core::RollCall rc;
    rc.setJournal(&store);
    startRollCall(rc, hist);
    QVERIFY(rc.checkIn(QStringLiteral("S-1")).history->ok);
    QVERIFY(blocker.block());
    const core::UndoResult undone = rc.undo();
    QVERIFY(undone.undone && !undone.history->ok);
    const QByteArray undoLine =
        core::historyUndoLine("S-1", QDateTime(QDate(2026, 12, 17), QTime(13, 15, 1)));
    QCOMPARE(rc.unwrittenHistory(), QList<QByteArray>{undoLine});
    {
        QTemporaryDir copy;
        const QString db = copy.filePath(QStringLiteral("roll.db"));
        for (const char* side : {"", "-wal"})
            if (QFileInfo::exists(store.dataPath() + QLatin1StringView(side)))
                QVERIFY(QFile::copy(store.dataPath() + QLatin1StringView(side),
                                    db + QLatin1StringView(side)));
        core::RollCall probe;
        QCOMPARE(core::RecoveryStore::replay(db, probe), core::ReplayResult::Restored);
        QCOMPARE(probe.unwrittenHistory(), QList<QByteArray>{undoLine});
    }
    QVERIFY(blocker.unblock());
    QVERIFY(rc.checkIn(QStringLiteral("S-2")).history->ok);
    QCOMPARE(readAll(hist), lineAt("S-1", 0) + undoLine + lineAt("S-2", 2));
    store.discard();
}

// Waiting lines are written to hist.txt at a restore, so the recovery data's are read as whole
// lines only: anything that would write a fragment, or more lines than were checked in, is
// damaged data, and nothing of it is applied.
void TstFaults::plantedUnwrittenLines_data() {
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QList<QByteArray>>("waiting"); // empty: refused as damaged
    const QList<QByteArray> kept{"P, q\r\n", "S-9, 2026/12/17, 13:15:00\r\n"};
    QTest::newRow("as written") << QByteArray() << QList<QByteArray>{kept[1]};
    QTest::newRow("snapshot's lines")
        << QByteArray("INSERT INTO meta VALUES('unwritten', CAST('P, q' || char(13, 10) AS BLOB))")
        << kept;
    QTest::newRow("all written since") << QByteArray("INSERT INTO changes(kind, id, stamp, tbl, "
                                                     "col, at) VALUES(4, NULL, NULL, 0, 0, 1)")
                                       << QList<QByteArray>{};
    QTest::newRow("snapshot's line without its end")
        << QByteArray("INSERT INTO meta VALUES('unwritten', CAST('P, q' AS BLOB))")
        << QList<QByteArray>{"damaged"};
    QTest::newRow("snapshot's line with a lone CR")
        << QByteArray("INSERT INTO meta VALUES('unwritten', CAST('P' || char(13) || 'q' || "
                      "char(13, 10) AS BLOB))")
        << QList<QByteArray>{"damaged"};
    QTest::newRow("snapshot's lines as text")
        << QByteArray("INSERT INTO meta VALUES('unwritten', 'P, q' || char(13, 10))")
        << QList<QByteArray>{"damaged"};
    QTest::newRow("line state out of range")
        << QByteArray("UPDATE changes SET col = 2 WHERE kind = 1") << QList<QByteArray>{"damaged"};
    QTest::newRow("waiting ID with a line break")
        << QByteArray("UPDATE changes SET id = CAST('S-9' || char(10) || 'F, 1' AS BLOB) "
                      "WHERE kind = 1")
        << QList<QByteArray>{"damaged"};
}

void TstFaults::plantedUnwrittenLines() {
    QFETCH(QByteArray, sql);
    QFETCH(QList<QByteArray>, waiting);
    QTemporaryDir dir;
    core::RecoveryStore store(dir.filePath(QStringLiteral("recovery")));
    {
        core::RollCall rc;
        rc.setJournal(&store);
        startRollCall(rc, dir.filePath(QStringLiteral("missing/hist.txt")));
        rc.checkIn(QStringLiteral("S-9"));
        rc.setJournal(nullptr);
    }
    const QString db = dir.filePath(QStringLiteral("copy.db"));
    for (const char* side : {"", "-wal"})
        if (QFileInfo::exists(store.dataPath() + QLatin1StringView(side)))
            QVERIFY(QFile::copy(store.dataPath() + QLatin1StringView(side),
                                db + QLatin1StringView(side)));
    if (!sql.isEmpty()) {
        sqlite3* h = nullptr;
        QCOMPARE(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
        const int rc = sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr);
        sqlite3_close(h);
        QCOMPARE(rc, SQLITE_OK);
    }
    core::RollCall probe;
    const core::ReplayResult result = core::RecoveryStore::replay(db, probe);
    if (waiting == QList<QByteArray>{"damaged"}) {
        QCOMPARE(result, core::ReplayResult::Damaged);
        QVERIFY(probe.unwrittenHistory().isEmpty());
    } else {
        QCOMPARE(result, core::ReplayResult::Restored);
        QCOMPARE(probe.unwrittenHistory(), waiting);
    }
    store.discard();
}

QTEST_GUILESS_MAIN(TstFaults)
// A hist.txt that is a FIFO (with or without a reader) or a device never holds up a check-in:
// the line is a write failure, and the check-in goes on.
void TstFaults::historyNotAFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO, no reader") << "fifo";
    QTest::newRow("FIFO with a reader") << "fifo-read";
    QTest::newRow("device") << "device";
}

void TstFaults::historyNotAFile() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("hist.txt"));
    int reader = -1;
    if (kind == u"device") {
        path = QStringLiteral("/dev/null");
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (kind == u"fifo-read")
            reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    }
    core::RollCall rc;
    rc.FormCreate();
    setRollCounts(rc, 1, 0);
    rc.setHistoryPath(path);
    const auto r = rc.checkIn(QStringLiteral("A01")); // returns: nothing blocks
    QVERIFY(r.history);
    QVERIFY(!r.history->ok);
    QVERIFY(!r.history->reason.isEmpty());
    QCOMPARE(r.outcome, core::CheckInResult::Outcome::NotFound);
    QCOMPARE(rc.historyTable().cell(0, 1), QStringLiteral("A01"));
    if (reader >= 0) {
        char buf[64];
        QCOMPARE(::read(reader, buf, sizeof buf), ssize_t(0)); // nothing went into the pipe
        ::close(reader);
    }
}

#include "tst_faults.moc"
