// The recovery data under faults that POSIX lets a test make: a full disk (a file-size limit,
// a small tmpfs), a process at its thread limit, FIFOs, devices and links in the folder, a
// pid written into a lock file, a child that holds a lock and is killed, and every state a
// power cut can leave (the files copied at each completed sync, the log cut where the sync
// began: the syncs are watched by defining fsync and fdatasync here, ahead of the C library).
#include "recoverytest.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>

#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace spy {

// While `active`, each completed sync of a file under `watched` leaves a copy of every
// instance folder there as a power cut at that moment would: the database as it is, the log
// as far as its last completed sync reached when that sync began.
std::mutex mutex;
std::atomic<bool> active{false};
QString watched;
QString statesDir;
std::atomic<int> shown{0};
struct State {
    QString folder;
    int shownBefore = 0;
};
QList<State> states;
QStringList syncedFolders;
QSet<QString> syncedFiles;
QHash<QString, qint64> logDurable;

using SyncFn = int (*)(int);

QString pathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[4096];
    const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    return n > 0 ? QFile::decodeName(QByteArray(buf, int(n))) : QString();
}

void copyCut(const QString& from, const QString& to, qint64 length) {
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return;
    out.write(in.read(length < 0 ? in.size() : length));
}

int around(int fd, SyncFn real) {
    if (!active)
        return real(fd);
    const QString path = pathOf(fd);
    if (!path.startsWith(watched))
        return real(fd);
    std::lock_guard guard(mutex);
    const int before = shown.load();
    const bool log = path.endsWith(QStringLiteral("-wal"));
    struct stat st {};
    const qint64 began = log && ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
    const int rc = real(fd);
    if (rc != 0)
        return rc;
    if (log)
        logDurable[QFileInfo(path).path()] = began;
    if (QFileInfo(path).isDir())
        syncedFolders << path;
    else
        syncedFiles.insert(path);
    const QString state = statesDir + u'/' + QString::number(states.size());
    for (const QString& name : QDir(watched).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString from = watched + u'/' + name;
        const QString to = state + u'/' + name;
        QDir().mkpath(to);
        for (const QString& file : QDir(from).entryList(QDir::Files)) {
            // The log as far as its syncs reached; a small file never synced (the marker)
            // may have lost its content; the database and the lock file as they are.
            const bool isLog = file.endsWith(QStringLiteral("-wal"));
            const bool asIs =
                file == u"roll.db" || file == u"lock" || syncedFiles.contains(from + u'/' + file);
            copyCut(from + u'/' + file, to + u'/' + file,
                    isLog  ? logDurable.value(from, 0)
                    : asIs ? -1
                           : 0);
        }
    }
    states.append({state, before});
    return rc;
}

SyncFn next(const char* name) {
    return reinterpret_cast<SyncFn>(::dlsym(RTLD_NEXT, name));
}

} // namespace spy

extern "C" int fsync(int fd) {
    static const spy::SyncFn real = spy::next("fsync");
    return spy::around(fd, real);
}

extern "C" int fdatasync(int fd) {
    static const spy::SyncFn real = spy::next("fdatasync");
    return spy::around(fd, real);
}

namespace {

// What a restore shows of a roll call: the counts and the history's length.
QStringList signature(const core::RollCall& rc) {
    QStringList out{QString::number(rc.historyTable().rowCount())};
    for (int r = 1; r < rc.rollRowCount(); ++r)
        out << rc.fullRoll().cell(1, r) + u'=' + rc.fullRoll().cell(0, r);
    out.sort();
    return out;
}

// A child that holds an instance's lock as a live instance does, until it is killed.
pid_t childHoldingLock(const QString& lockPath) {
    const QByteArray path = QFile::encodeName(lockPath);
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        const char ok = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 'y' : 'n';
        if (::write(ready[1], &ok, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    char ok = 0;
    ::close(ready[1]);
    const bool locked = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
    if (!locked) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

} // namespace

class TstRecoveryFaults : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void diskFullThenFreed();
    void syncThreadMissing();
    void specialEntriesLeftAlone_data();
    void specialEntriesLeftAlone();
    void pidProvesNothing();
    void powerCutStates();
    void restoreOnNearlyFullDisk_data();
    void restoreOnNearlyFullDisk();

  private:
    QTemporaryDir sqliteTemp_;
};

void TstRecoveryFaults::initTestCase() {
    // Where SQLite would put a temporary file: nothing may ever appear there.
    qputenv("SQLITE_TMPDIR", QFile::encodeName(sqliteTemp_.path()));
}

// Writes that fail (a file-size limit stands for a full disk) lose nothing once there is room:
// the user hears of it once, the next change writes everything, the user hears that it is
// kept again, and the replay gives every change that was shown. Twice, as a disk fills again.
void TstRecoveryFaults::diskFullThenFreed() {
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
void TstRecoveryFaults::syncThreadMissing() {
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

// What no plain file of this user is, in an instance's folder: never followed, opened as data
// or blocked on. The tool's own folder with such data is moved aside; anything else is left
// as it was. A view that would fill a temporary file is never run: no temporary file appears.
void TstRecoveryFaults::specialEntriesLeftAlone_data() {
    QTest::addColumn<QString>("shape");
    QTest::addColumn<bool>("setAside");
    QTest::newRow("folder of another user") << "otheruser" << false;
    QTest::newRow("pipe as lock") << "fifolock" << false;
    QTest::newRow("link as lock") << "linklock" << false;
    QTest::newRow("pipe as data") << "fifodata" << true;
    QTest::newRow("link to /dev/zero as data") << "zero" << true;
    QTest::newRow("log a link to a copy") << "linklog" << true;
    QTest::newRow("log a pipe") << "fifolog" << true;
    QTest::newRow("log past any size the tool writes") << "biglog" << true;
    QTest::newRow("a view that sorts without end") << "view" << true;
}

void TstRecoveryFaults::specialEntriesLeftAlone() {
    QFETCH(QString, shape);
    QFETCH(bool, setAside);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    const QString instance = endedInstance(folder, dir.path());
    const QString db = instance + QStringLiteral("/roll.db");
    const QString lock = instance + QStringLiteral("/lock");
    const QString log = db + QStringLiteral("-wal");
    const QString outside = dir.filePath(QStringLiteral("outside"));
    QVERIFY(QFile::copy(log, outside));
    if (shape == u"otheruser") {
        if (::geteuid() != 0)
            QSKIP("needs root to give a folder away");
        QVERIFY(::chown(QFile::encodeName(instance).constData(), 65534, 65534) == 0);
    } else if (shape == u"fifolock" || shape == u"linklock") {
        QFile::remove(lock);
        if (shape == u"fifolock")
            QVERIFY(::mkfifo(QFile::encodeName(lock).constData(), 0600) == 0);
        else
            QVERIFY(QFile::link(outside, lock));
    } else if (shape == u"fifodata") {
        QFile::remove(db);
        QFile::remove(log);
        QVERIFY(::mkfifo(QFile::encodeName(db).constData(), 0600) == 0);
    } else if (shape == u"zero") {
        QFile::remove(db);
        QFile::remove(log);
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), db));
    } else if (shape == u"linklog" || shape == u"fifolog") {
        QVERIFY(QFile::remove(log));
        if (shape == u"linklog")
            QVERIFY(QFile::link(outside, log));
        else
            QVERIFY(::mkfifo(QFile::encodeName(log).constData(), 0600) == 0);
    } else if (shape == u"biglog") {
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.resize(qint64(3) << 30)); // sparse
    } else if (shape == u"view") {
        QVERIFY(runSql(db, "DROP TABLE cells; CREATE VIEW cells(tbl, r, data) AS WITH RECURSIVE "
                           "n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT 0, i, "
                           "randomblob(100000) FROM n ORDER BY 3"));
    }
    const QStringList before = entries(instance);
    const QByteArray outsideBefore = [&] {
        QFile f(outside);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    core::RecoveryStore store(folder);
    const auto found = store.scan();
    QVERIFY(found.unfinished.isEmpty());
    QCOMPARE(found.setAside.size(), setAside ? 1 : 0);
    // A replay may leave an empty log beside a database it opened; nothing else changes.
    QStringList after = entries(setAside ? found.setAside[0] : instance);
    if (!before.contains(QStringLiteral("roll.db-wal")))
        after.removeOne(QStringLiteral("roll.db-wal"));
    QCOMPARE(after, before);
    QFile f(outside);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), outsideBefore);
    QVERIFY(entries(sqliteTemp_.path()).isEmpty());
}

// A pid in a lock file decides nothing: an ended instance whose lock file names a live
// process (this one) is offered; one whose lock a live child holds is left alone, whatever the
// file says, and offered once the system has given the lock back at the child's death.
void TstRecoveryFaults::pidProvesNothing() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    const QString named = endedInstance(folder, dir.path());
    const QString held = endedInstance(folder, dir.path());
    for (const QString& instance : {named, held}) {
        QFile f(instance + QStringLiteral("/lock"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::number(QCoreApplication::applicationPid()) + "\nvarnolt\n" +
                QSysInfo::machineHostName().toUtf8() + "\n");
    }
    const pid_t child = childHoldingLock(held + QStringLiteral("/lock"));
    QVERIFY(child > 0);
    auto reap = qScopeGuard([&] {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    });
    core::RecoveryStore store(folder);
    auto found = store.scan();
    QCOMPARE(found.unfinished.size(), 1);
    QCOMPARE(found.unfinished[0].dir, named);
    QVERIFY(found.setAside.isEmpty());
    QVERIFY(!core::RecoveryStore::claim(held));
    QVERIFY(!core::RecoveryStore::remove(held));
    QVERIFY(QFileInfo::exists(held + QStringLiteral("/roll.db")));

    ::kill(child, SIGKILL);
    QCOMPARE(::waitpid(child, nullptr, 0), child);
    reap.dismiss();
    found = store.scan();
    QCOMPARE(found.unfinished.size(), 2);
    QVERIFY(core::RecoveryStore::claim(held));
}

// Every state a power cut can leave, from the load's first sync on (a copy of the files at
// each completed sync, the log cut where that sync began): none is called damaged, and each
// brings back every check-in shown before that sync began. The recovery folder and the
// instance's folder are synced, so that their new names survive too.
void TstRecoveryFaults::powerCutStates() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    QVERIFY(QDir().mkpath(folder));
    {
        std::lock_guard guard(spy::mutex);
        spy::watched = folder;
        spy::statesDir = dir.filePath(QStringLiteral("states"));
        spy::states.clear();
        spy::syncedFolders.clear();
        spy::syncedFiles.clear();
        spy::logDurable.clear();
        spy::shown = 0;
    }
    QList<QStringList> shownAfter;
    QString instance;
    {
        core::RecoveryStore store(folder);
        core::RollCall rc;
        rc.FormCreate();
        rc.setHistoryPath(dir.filePath(QStringLiteral("hist.txt")));
        setTestClock(rc);
        rc.setJournal(&store);
        core::Roll roll;
        roll.full = core::RollTable(31, 121);
        QStringList header{QStringLiteral("確認"), QStringLiteral("ID")};
        for (int c = 2; c < 30; ++c)
            header << QStringLiteral("列%1").arg(c);
        roll.full.assignRow(0, header);
        for (int r = 1; r <= 120; ++r) {
            QStringList row{QString(), QStringLiteral("S%1").arg(r)};
            for (int c = 2; c < 30; ++c)
                row << QStringLiteral("%1-%2").arg(r * c % 17).arg(c);
            roll.full.assignRow(r, row);
        }
        roll.pending = roll.full;
        roll.rowCount = 121;
        roll.colCount = 30;
        roll.source = QStringLiteral("power.csv");
        spy::active = true;
        rc.replaceRoll(std::move(roll));
        shownAfter << signature(rc);
        for (int i = 0; i < 60; ++i) {
            const qsizetype syncs = [] {
                std::lock_guard guard(spy::mutex);
                return spy::states.size();
            }();
            if (i % 3 == 2)
                rc.sortTable(i % 2, 2 + i % 27);
            else
                rc.checkIn(QStringLiteral("S%1").arg(1 + (i * 7) % 120));
            QVERIFY(store.failure().isEmpty());
            shownAfter << signature(rc);
            spy::shown = i + 1;
            // Every other change waits for a sync: more states, some of them cut while the
            // next change is written.
            if (i % 2 == 0) {
                QElapsedTimer waited;
                waited.start();
                for (;;) {
                    {
                        std::lock_guard guard(spy::mutex);
                        if (spy::states.size() > syncs)
                            break;
                    }
                    QVERIFY2(waited.elapsed() < 30000,
                             qPrintable(QStringLiteral("no sync came after change %1 (%2 states)")
                                            .arg(i)
                                            .arg(syncs)));
                    std::this_thread::yield();
                }
            }
        }
        instance = QFileInfo(store.dataPath()).path();
        rc.setJournal(nullptr);
    }
    spy::active = false;
    std::lock_guard guard(spy::mutex);
    QVERIFY(spy::syncedFolders.contains(folder));
    QVERIFY(spy::syncedFolders.contains(instance));
    QVERIFY2(spy::states.size() > 10, qPrintable(QString::number(spy::states.size())));
    int offered = 0;
    for (const spy::State& state : std::as_const(spy::states)) {
        const QString what = QStringLiteral("state %1 (%2 shown)")
                                 .arg(QFileInfo(state.folder).fileName())
                                 .arg(state.shownBefore);
        core::RecoveryStore next(state.folder);
        const auto found = next.scan();
        QVERIFY2(found.setAside.isEmpty(), qPrintable(what));
        // Once a check-in was shown before the sync, it is offered; before that, a state may
        // offer nothing (and says nothing either).
        QVERIFY2(found.unfinished.size() == 1 ||
                     (state.shownBefore == 0 && found.unfinished.isEmpty()),
                 qPrintable(what));
        if (found.unfinished.isEmpty())
            continue;
        ++offered;
        core::RollCall rc;
        rc.FormCreate();
        QVERIFY2(next.restoreFrom(found.unfinished[0].dir, rc), qPrintable(what));
        const QStringList got = signature(rc);
        bool matches = false;
        for (qsizetype k = state.shownBefore; k < shownAfter.size() && !matches; ++k)
            matches = shownAfter[k] == got;
        QVERIFY2(matches, qPrintable(what));
    }
    qInfo("%d power-cut states, %d of them offered and restored as shown", int(spy::states.size()),
          offered);
    QVERIFY(offered > 0);
    QVERIFY(entries(sqliteTemp_.path()).isEmpty());
}

// A restore on a nearly full disk (a small tmpfs): the restoring instance cannot write its
// snapshot, so the old data, the only copy on disk, stays; once there is room the next change
// writes everything and only then the old data goes. A clean end then leaves nothing to offer;
// a kill leaves only the new data.
void TstRecoveryFaults::restoreOnNearlyFullDisk_data() {
    QTest::addColumn<bool>("killed");
    QTest::newRow("clean end") << false;
    QTest::newRow("killed") << true;
}

void TstRecoveryFaults::restoreOnNearlyFullDisk() {
    QFETCH(bool, killed);
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state"));
    QVERIFY(QDir().mkpath(state));
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=512k"), QStringLiteral("tmpfs"), state}) != 0)
        QSKIP("no tmpfs can be mounted here (needs root)");
    const auto unmount = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), state});
    });
    const QString folder = state + QStringLiteral("/rec");
    const QString oldDir = endedInstance(folder, dir.path());
    QFile filler(state + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    auto store = std::make_unique<core::RecoveryStore>(folder);
    const auto found = store->scan();
    QCOMPARE(found.unfinished.size(), 1);
    core::RollCall rc;
    rc.FormCreate();
    rc.setHistoryPath(dir.filePath(QStringLiteral("hist.txt")));
    rc.setJournal(store.get());
    QVERIFY(store->restoreFrom(oldDir, rc));
    QVERIFY(!store->failure().isEmpty());
    QCOMPARE(store->takeNews(), core::RecoveryStore::News::Lost);
    rc.checkIn(QStringLiteral("S1"));
    QVERIFY(QFileInfo::exists(oldDir + QStringLiteral("/roll.db")));

    QVERIFY(QFile::remove(filler.fileName()));
    rc.checkIn(QStringLiteral("S3"));
    QVERIFY(store->failure().isEmpty());
    QCOMPARE(store->takeNews(), core::RecoveryStore::News::Back);
    QVERIFY(!QFileInfo::exists(oldDir));
    rc.setJournal(nullptr);
    if (killed)
        store.reset();
    else
        store->discard();
    core::RecoveryStore next(folder);
    const auto left = next.scan();
    QCOMPARE(left.unfinished.size(), killed ? 1 : 0);
    if (killed)
        QCOMPARE(left.unfinished[0].unsaved, 4);
}

QTEST_GUILESS_MAIN(TstRecoveryFaults)
#include "tst_recoveryfaults.moc"
