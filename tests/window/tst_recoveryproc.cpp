// No check-in is lost: a roll call in a second process is killed or signalled at random
// moments in a stream of check-ins; a new start restores it, and the counts are those of every
// check-in whose outcome was shown (plus, at most, those still in flight). VARNOLT_SOAK_ROUNDS
// raises the number of kills (the soak run of the benchmarks).
#include "capacity.h"
#include "recovery.h"
#include "rollcall.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int kStudents = 30;

QString studentId(int i) {
    return QStringLiteral("S%1").arg(i, 2, 10, QChar(u'0'));
}

// The counts after each prefix of the stream, as the roll call computes them: a repeat of the
// last found ID is ignored, an unknown ID changes no count.
QList<QHash<QString, int>> countsAfterEachPrefix(const QStringList& stream) {
    QList<QHash<QString, int>> out;
    QHash<QString, int> counts;
    QString lastId;
    out.append(counts);
    for (const QString& id : stream) {
        if (id != lastId && id.startsWith(u'S')) {
            ++counts[id];
            lastId = id;
        }
        out.append(counts);
    }
    return out;
}

QHash<QString, int> restoredCounts(const core::RollCall& rc) {
    QHash<QString, int> out;
    for (int r = 1; r < rc.rollRowCount(); ++r) {
        const QString count = rc.fullRoll().cell(0, r);
        if (!count.isEmpty())
            out[rc.fullRoll().cell(1, r)] = count.toInt();
    }
    return out;
}

struct Round {
    int shown = 0;
    int inFlight = 0;
    bool restoredAsShown = false;
};

// Writes a roll of kStudents students.
bool writeRoll(const QString& path) {
    QFile roll(path);
    if (!roll.open(QIODevice::WriteOnly))
        return false;
    roll.write("\xEF\xBB\xBF\xE7\xA2\xBA\xE8\xAA\x8D,ID,Name\r\n");
    for (int i = 1; i <= kStudents; ++i)
        roll.write(QStringLiteral(",%1,N%2\r\n").arg(studentId(i)).arg(i).toUtf8());
    return true;
}

// Starts the roll call process on ROLL in `dir`, with its state folder there; false when it
// never said it was ready.
bool startRollCall(QProcess& proc, const QTemporaryDir& dir, const QString& roll,
                   int readyMs = 30000) {
    proc.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    proc.setProcessEnvironment(env);
    proc.start(QStringLiteral(ROLLCALLPROC), {roll});
    if (!proc.waitForStarted() || !proc.waitForReadyRead(readyMs) ||
        proc.readLine().trimmed() != "ready") {
        qWarning() << "roll call process did not start" << proc.readAllStandardError();
        return false;
    }
    return true;
}

// The next line of the process that starts with `prefix`.
QByteArray lineStarting(QProcess& proc, const QByteArray& prefix) {
    for (;;) {
        while (proc.canReadLine()) {
            const QByteArray line = proc.readLine().trimmed();
            if (line.startsWith(prefix))
                return line;
        }
        if (!proc.waitForReadyRead(30000))
            return {};
    }
}

Round runRound(int signal, QRandomGenerator& rng) {
    Round result;
    QTemporaryDir dir;
    const QString rollPath = dir.filePath(QStringLiteral("roll.csv"));
    QProcess proc;
    if (!writeRoll(rollPath) || !startRollCall(proc, dir, rollPath))
        return result;

    QStringList stream;
    auto next = [&] {
        // Mostly students, some unknown IDs, now and then the same ID again.
        const int pick = rng.bounded(10);
        QString id = pick == 0                        ? QStringLiteral("X%1").arg(rng.bounded(5))
                     : pick == 1 && !stream.isEmpty() ? stream.back()
                                                      : studentId(rng.bounded(1, kStudents + 1));
        stream.append(id);
        proc.write((id + u'\n').toUtf8());
    };
    const int killAfter = rng.bounded(1, 40);
    int shown = 0;
    while (shown < killAfter) {
        next();
        while (!proc.canReadLine())
            if (!proc.waitForReadyRead(30000))
                return result;
        while (proc.canReadLine())
            if (proc.readLine().startsWith("shown"))
                ++shown;
    }
    const int burst = rng.bounded(4); // sent, outcome not awaited
    for (int i = 0; i < burst; ++i)
        next();
    proc.waitForBytesWritten(1000);
    ::usleep(rng.bounded(3000));
    ::kill(static_cast<pid_t>(proc.processId()), signal);
    proc.closeWriteChannel();
    if (!proc.waitForFinished(30000))
        return result;
    while (proc.canReadLine())
        if (proc.readLine().startsWith("shown"))
            ++shown;
    if (signal != SIGKILL && (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0)) {
        qWarning() << "no orderly end after signal" << signal << proc.readAllStandardError();
        return result;
    }
    result.shown = shown;
    result.inFlight = int(stream.size()) - shown;

    core::RecoveryStore store(dir.filePath(QStringLiteral("state/varnolt/recovery")));
    core::RollCall rc;
    rc.FormCreate();
    const auto counts = countsAfterEachPrefix(stream);
    const auto left = store.scan().unfinished;
    if (left.size() != 1 || !store.restoreFrom(left[0].dir, rc)) {
        // Nothing to restore is right only when no student was counted.
        result.restoredAsShown = left.isEmpty() && counts[shown].isEmpty();
        return result;
    }
    const auto restored = restoredCounts(rc);
    for (qsizetype k = shown; k < counts.size(); ++k)
        result.restoredAsShown = result.restoredAsShown || restored == counts[k];
    if (!result.restoredAsShown)
        qWarning() << "restored" << restored << "shown" << counts[shown] << stream;
    store.discard();
    return result;
}

} // namespace

class TstRecoveryProc : public QObject {
    Q_OBJECT
  private slots:
    void killedOrSignalled_data();
    void killedOrSignalled();
    void endWhileQuestionOpen_data();
    void endWhileQuestionOpen();
    void fullDiskThenFreed();
    void largestRollKilled();
};

void TstRecoveryProc::killedOrSignalled_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("rounds");
    const int soak = qEnvironmentVariableIntValue("VARNOLT_SOAK_ROUNDS");
    QTest::newRow("SIGKILL") << int(SIGKILL) << (soak > 0 ? soak : 5);
    QTest::newRow("SIGTERM") << int(SIGTERM) << 2;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 2;
    QTest::newRow("SIGINT") << int(SIGINT) << 1;
}

void TstRecoveryProc::killedOrSignalled() {
    QFETCH(int, signal);
    QFETCH(int, rounds);
    QRandomGenerator rng(QRandomGenerator::global()->generate());
    int shown = 0, lost = 0;
    for (int i = 0; i < rounds; ++i) {
        const Round r = runRound(signal, rng);
        QVERIFY(r.shown > 0);
        shown += r.shown;
        if (!r.restoredAsShown)
            ++lost;
    }
    qInfo("%d rounds, %d check-ins shown, %d rounds lost a shown check-in", rounds, shown, lost);
    QCOMPARE(lost, 0);
}

// The session ends while a question is open (the save question before a load, the closing
// question): the process ends in order at once, the new roll is not loaded, and the next
// start offers every check-in that was shown.
void TstRecoveryProc::endWhileQuestionOpen_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("command");
    QTest::newRow("SIGTERM, question before a load") << int(SIGTERM) << "!load";
    QTest::newRow("SIGTERM, closing question") << int(SIGTERM) << "!close";
    QTest::newRow("SIGHUP, closing question") << int(SIGHUP) << "!close";
    QTest::newRow("SIGINT, question before a load") << int(SIGINT) << "!load";
}

void TstRecoveryProc::endWhileQuestionOpen() {
    QFETCH(int, signal);
    QFETCH(QString, command);
    QTemporaryDir dir;
    const QString rollPath = dir.filePath(QStringLiteral("roll.csv"));
    const QString other = dir.filePath(QStringLiteral("other.csv"));
    QVERIFY(writeRoll(rollPath));
    {
        QFile f(other);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("確認,ID\r\n,ZZ\r\n");
    }
    QProcess proc;
    QVERIFY(startRollCall(proc, dir, rollPath));
    proc.write("S01\nS02\nS01\n");
    for (int i = 0; i < 3; ++i)
        QVERIFY(!lineStarting(proc, "shown").isEmpty());
    proc.write((command == u"!load" ? QStringLiteral("!load ") + other : command).toUtf8() + "\n");
    QCOMPARE(lineStarting(proc, "asking"), QByteArray("asking 出欠を保存しますか？"));
    ::kill(static_cast<pid_t>(proc.processId()), signal);
    QVERIFY(proc.waitForFinished(30000));
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(proc.exitCode(), 0);

    core::RecoveryStore store(dir.filePath(QStringLiteral("state/varnolt/recovery")));
    const auto found = store.scan();
    const auto left = found.unfinished;
    if (left.size() != 1)
        qWarning() << "left" << left.size() << "aside" << found.setAside
                   << QDir(dir.filePath(QStringLiteral("state/varnolt/recovery"))).entryList()
                   << proc.readAllStandardError();
    QCOMPARE(left.size(), 1);
    QCOMPARE(left[0].source, QStringLiteral("roll.csv"));
    QCOMPARE(left[0].unsaved, 3);
    core::RollCall rc;
    rc.FormCreate();
    QVERIFY(store.restoreFrom(left[0].dir, rc));
    QCOMPARE(restoredCounts(rc), (QHash<QString, int>{{"S01", 2}, {"S02", 1}}));
    store.discard();
}

// A real full disk (a small tmpfs holding the state folder): check-ins go on while nothing can
// be written, and once there is room again the next change writes everything, so a kill
// after that loses none of the check-ins shown.
void TstRecoveryProc::fullDiskThenFreed() {
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state"));
    QVERIFY(QDir().mkpath(state));
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=256k"), QStringLiteral("tmpfs"), state}) != 0)
        QSKIP("no tmpfs can be mounted here (needs root)");
    const auto unmount = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), state});
    });
    const QString rollPath = dir.filePath(QStringLiteral("roll.csv"));
    QVERIFY(writeRoll(rollPath));
    QProcess proc;
    QVERIFY(startRollCall(proc, dir, rollPath));
    QStringList stream;
    auto checkIn = [&](int n) {
        for (int i = 0; i < n; ++i) {
            stream << studentId(int(stream.size()) % kStudents + 1);
            proc.write((stream.back() + u'\n').toUtf8());
            if (lineStarting(proc, "shown").isEmpty())
                return false;
        }
        return true;
    };
    QVERIFY(checkIn(5));
    // Fill the disk to the last byte.
    QFile filler(state + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    QVERIFY(checkIn(20));
    QVERIFY(QFile::remove(filler.fileName()));
    QVERIFY(checkIn(5));
    ::kill(static_cast<pid_t>(proc.processId()), SIGKILL);
    QVERIFY(proc.waitForFinished(30000));

    core::RecoveryStore store(state + QStringLiteral("/varnolt/recovery"));
    const auto left = store.scan().unfinished;
    QCOMPARE(left.size(), 1);
    core::RollCall rc;
    rc.FormCreate();
    QVERIFY(store.restoreFrom(left[0].dir, rc));
    QCOMPARE(restoredCounts(rc), countsAfterEachPrefix(stream).back());
    store.discard();
}

// The largest roll a load accepts: a CSV of 1,199 rows and 257 columns holding as much text as
// a load keeps. Three check-ins, SIGKILL: all three offered and restored.
void TstRecoveryProc::largestRollKilled() {
    QTemporaryDir dir;
    const QString rollPath = dir.filePath(QStringLiteral("largest.csv"));
    {
        QFile roll(rollPath);
        QVERIFY(roll.open(QIODevice::WriteOnly));
        const int width = core::kRollMaxColumns + 1;
        const int students = core::kRollCapacity - 2;
        const qint64 perCell = core::kRollMaxTextUnits / (qint64(students) * (width - 2)) - 1;
        QByteArray header("\xEF\xBB\xBF\xE7\xA2\xBA\xE8\xAA\x8D,ID");
        for (int c = 2; c < width; ++c)
            header += ",c" + QByteArray::number(c);
        roll.write(header + "\r\n");
        const QByteArray text(perCell, 'x');
        for (int r = 1; r <= students; ++r) {
            QByteArray row = "," + QStringLiteral("S%1").arg(r, 4, 10, QChar(u'0')).toLatin1();
            for (int c = 2; c < width; ++c)
                row += ',' + text;
            roll.write(row + "\r\n");
        }
    }
    QProcess proc;
    QVERIFY(startRollCall(proc, dir, rollPath, 240000));
    proc.write("S0001\nS1198\nS0600\n");
    for (int i = 0; i < 3; ++i)
        QVERIFY(!lineStarting(proc, "shown").isEmpty());
    ::kill(static_cast<pid_t>(proc.processId()), SIGKILL);
    QVERIFY(proc.waitForFinished(30000));

    core::RecoveryStore store(dir.filePath(QStringLiteral("state/varnolt/recovery")));
    const auto found = store.scan();
    QVERIFY(found.setAside.isEmpty());
    QCOMPARE(found.unfinished.size(), 1);
    QCOMPARE(found.unfinished[0].unsaved, 3);
    QCOMPARE(found.unfinished[0].progress, QStringLiteral("3／1198"));
    core::RollCall rc;
    rc.FormCreate();
    QVERIFY(store.restoreFrom(found.unfinished[0].dir, rc));
    QCOMPARE(restoredCounts(rc), (QHash<QString, int>{{"S0001", 1}, {"S1198", 1}, {"S0600", 1}}));
    QCOMPARE(rc.rollColCount(), core::kRollMaxColumns + 1);
    store.discard();
}

QTEST_GUILESS_MAIN(TstRecoveryProc)
#include "tst_recoveryproc.moc"
