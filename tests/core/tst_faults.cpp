// Faults the history must survive: concurrent writers, kills, a missing folder, a full disk.
#include "oserror.h"
#include "rollcall.h"
#include "testroll.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

void TstFaults::historyDiskFull() {
    QTemporaryDir dir;
    const QString hist = dir.filePath(QStringLiteral("hist.txt"));
    {
        QFile f(hist);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4090, 'x') + "\r\n");
    }
    core::RollCall rc;
    rc.FormCreate();
    setRollCounts(rc, 1, 0);
    rc.setHistoryPath(hist);
    // Writes past 4 KiB fail as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    const auto r = rc.checkIn(QStringLiteral("FULL"));
    setrlimit(RLIMIT_FSIZE, &old);
    QVERIFY(!r.history->ok);
    QVERIFY(!r.history->reason.isEmpty());
    const QByteArray bytes = readAll(hist);
    QVERIFY(bytes.startsWith(QByteArray(4090, 'x') + "\r\n")); // nothing already there is lost
    QVERIFY(bytes.size() <= 4096);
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
