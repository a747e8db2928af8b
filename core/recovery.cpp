#include "recovery.h"

#include "oserror.h"
#include "rollcall.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace core {

namespace {

const QByteArray kMagic("VARNOLT-RECOVERY-1\n");
const QString kDataName = QStringLiteral("roll");
const QString kLockName = QStringLiteral("lock");

// A record: type, payload length (little endian), payload, CRC-16 of everything before it.
constexpr qsizetype kHead = 5;
constexpr qsizetype kTail = 2;
// A snapshot holds at most three tables of the capacity plus the history; anything larger is
// not ours.
constexpr quint32 kMaxPayload = 512u * 1024u * 1024u;

QByteArray record(char type, const QByteArray& payload) {
    QByteArray out;
    out.reserve(kHead + payload.size() + kTail);
    out.append(type);
    char len[4];
    qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), len);
    out.append(len, 4);
    out.append(payload);
    const quint16 crc = qChecksum(out);
    char sum[2];
    qToLittleEndian<quint16>(crc, sum);
    out.append(sum, 2);
    return out;
}

void writeTable(QDataStream& s, const RollTable& t) {
    const RollTable::Image im = t.image();
    s << qint32(im.rowCount) << qint32(im.colCount) << qint32(im.fixedRows) << im.rows;
}

bool readTable(QDataStream& s, RollTable& t) {
    RollTable::Image im;
    qint32 rows = 0, cols = 0, fixed = 0;
    s >> rows >> cols >> fixed >> im.rows;
    if (s.status() != QDataStream::Ok)
        return false;
    im.rowCount = rows;
    im.colCount = cols;
    im.fixedRows = fixed;
    t.restore(im);
    return true;
}

QByteArray snapshot(const RollCall& rc) {
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_6_0);
    s << qint32(rc.rollRowCount) << qint32(rc.rollColCount) << bool(rc.modified);
    writeTable(s, rc.fullRoll());
    writeTable(s, rc.pendingRoll());
    writeTable(s, rc.historyTable());
    return out;
}

bool applySnapshot(const QByteArray& payload, RollCall& rc) {
    QDataStream s(payload);
    s.setVersion(QDataStream::Qt_6_0);
    qint32 rows = 0, cols = 0;
    bool modified = false;
    s >> rows >> cols >> modified;
    if (s.status() != QDataStream::Ok)
        return false;
    if (!readTable(s, rc.fullRoll()) || !readTable(s, rc.pendingRoll()) ||
        !readTable(s, rc.historyTable()))
        return false;
    rc.rollRowCount = rows;
    rc.rollColCount = cols;
    rc.modified = modified;
    rc.lastId.clear();
    return true;
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

// Syncs the data file to the device on its own thread: fdatasync can take milliseconds on a
// busy disk, and a check-in must not wait for it. Requests that come while a sync runs are
// served by one further sync.
class BackgroundSync {
  public:
    explicit BackgroundSync(int fd) : fd_(::dup(fd)), thread_([this] { run(); }) {}
    ~BackgroundSync() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    void request() {
        {
            std::lock_guard lock(mutex_);
            pending_ = true;
        }
        wake_.notify_one();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return pending_ || stop_; });
            if (pending_) {
                pending_ = false;
                lock.unlock();
                if (fd_ >= 0)
                    ::fdatasync(fd_);
                lock.lock();
                continue;
            }
            if (stop_)
                return;
        }
    }

    int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;
    bool stop_ = false;
    std::thread thread_;
};

RecoveryStore::RecoveryStore(QString folder) : folder_(std::move(folder)) {}

RecoveryStore::~RecoveryStore() {
    sync_.reset(); // the last sync is done before the end
    if (fd_ >= 0)
        ::close(fd_);
}

QString RecoveryStore::defaultFolder() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/varnolt/recovery");
}

QString RecoveryStore::dataPath() const {
    return own_.isEmpty() ? QString() : own_ + u'/' + kDataName;
}

void RecoveryStore::fail(const QString& reason) {
    failure_ = reason;
}

bool RecoveryStore::takeNewFailure() {
    if (failure_.isEmpty()) {
        failureReported_ = false;
        return false;
    }
    if (failureReported_)
        return false;
    failureReported_ = true;
    return true;
}

bool RecoveryStore::ensureOwnFolder() {
    if (!own_.isEmpty())
        return true;
    if (!QDir().mkpath(folder_)) {
        fail(QStringLiteral("%1: %2").arg(folder_, reasonText(errno)));
        return false;
    }
    // Process id, start time and a random part: two instances never share a folder.
    const QString name = QStringLiteral("%1-%2-%3")
                             .arg(QCoreApplication::applicationPid())
                             .arg(QDateTime::currentMSecsSinceEpoch())
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
    const QString dir = folder_ + u'/' + name;
    if (!QDir().mkdir(dir)) {
        fail(QStringLiteral("%1: %2").arg(dir, reasonText(errno)));
        return false;
    }
    auto lock = std::make_unique<QLockFile>(dir + u'/' + kLockName);
    lock->setStaleLockTime(0); // held for as long as the instance runs, however long
    if (!lock->tryLock(0)) {
        fail(QStringLiteral("%1: lock").arg(dir));
        QDir(dir).removeRecursively();
        return false;
    }
    own_ = dir;
    lock_ = std::move(lock);
    return true;
}

void RecoveryStore::rollReplaced(const RollCall& rc) {
    if (!ensureOwnFolder())
        return;
    sync_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // The snapshot replaces the old data in one step: a kill in between leaves the old
    // roll call or the new one, never a mixture. The sync to the device follows on the
    // second thread, so a load does not wait for the disk.
    const QByteArray bytes = kMagic + record('S', snapshot(rc));
    const QByteArray path = QFile::encodeName(dataPath());
    const QByteArray temp = path + ".new";
    const int out = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        fail(QStringLiteral("%1: %2").arg(QFile::decodeName(temp), reasonText(errno)));
        return;
    }
    const bool written = writeAll(out, bytes);
    const int writeError = errno;
    if (::close(out) != 0 || !written || ::rename(temp.constData(), path.constData()) != 0) {
        fail(QStringLiteral("%1: %2").arg(dataPath(), reasonText(written ? errno : writeError)));
        ::unlink(temp.constData());
        return;
    }
    fd_ = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) {
        fail(QStringLiteral("%1: %2").arg(dataPath(), reasonText(errno)));
        return;
    }
    sync_ = std::make_unique<BackgroundSync>(fd_);
    sync_->request();
    failure_.clear();
}

bool RecoveryStore::writeRecord(char type, const QByteArray& payload) {
    if (fd_ < 0)
        return false; // no snapshot to follow: nothing to restore from anyway
    // One write: in the file when this returns, whatever ends the process next.
    if (!writeAll(fd_, record(type, payload))) {
        fail(QStringLiteral("%1: %2").arg(dataPath(), reasonText(errno)));
        return false;
    }
    sync_->request();
    failure_.clear();
    return true;
}

void RecoveryStore::checkedIn(const QByteArray& id8, const QString& stamp) {
    QByteArray payload;
    QDataStream s(&payload, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_6_0);
    s << id8 << stamp;
    writeRecord('C', payload);
}

void RecoveryStore::sorted(int table, int col) {
    QByteArray payload;
    QDataStream s(&payload, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_6_0);
    s << qint32(table) << qint32(col);
    writeRecord('O', payload);
}

void RecoveryStore::saved() {
    writeRecord('V', {});
}

void RecoveryStore::discard() {
    sync_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (own_.isEmpty())
        return;
    QFile::remove(dataPath());
    lock_.reset(); // removes the lock file
    QDir(own_).removeRecursively();
    own_.clear();
}

bool RecoveryStore::replay(const QString& path, RollCall& rc) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith(kMagic))
        return false;
    qsizetype pos = kMagic.size();
    bool haveSnapshot = false;
    RecoveryStore* const keep = rc.recovery();
    rc.setRecovery(nullptr); // a replay writes nothing
    while (pos + kHead + kTail <= bytes.size()) {
        const char type = bytes[pos];
        const quint32 len = qFromLittleEndian<quint32>(bytes.constData() + pos + 1);
        if (len > kMaxPayload || pos + kHead + qsizetype(len) + kTail > bytes.size())
            break; // cut short by a kill: the change was never shown
        const QByteArrayView whole(bytes.constData() + pos, kHead + qsizetype(len));
        const quint16 crc = qFromLittleEndian<quint16>(bytes.constData() + pos + kHead + len);
        if (qChecksum(whole) != crc)
            break;
        const QByteArray payload = bytes.mid(pos + kHead, len);
        pos += kHead + qsizetype(len) + kTail;
        if (!haveSnapshot) {
            if (type != 'S' || !applySnapshot(payload, rc))
                break;
            haveSnapshot = true;
            continue;
        }
        QDataStream s(payload);
        s.setVersion(QDataStream::Qt_6_0);
        if (type == 'C') {
            QByteArray id;
            QString stamp;
            s >> id >> stamp;
            if (s.status() != QDataStream::Ok)
                break;
            CheckInResult ignored;
            rc.applyCheckIn(id, stamp, ignored);
        } else if (type == 'O') {
            qint32 table = 0, col = 0;
            s >> table >> col;
            const RollTable& t = table == 0 ? rc.fullRoll() : rc.pendingRoll();
            if (s.status() != QDataStream::Ok || table < 0 || table > 1 || col < 0 ||
                col >= t.colCount())
                break;
            rc.sortTable(table, col);
        } else if (type == 'V') {
            rc.markSaved();
        } else {
            break;
        }
    }
    rc.setRecovery(keep);
    rc.lastId.clear(); // a restored roll call takes any ID next, as after a tab change
    return haveSnapshot;
}

QList<RecoveryStore::Unfinished> RecoveryStore::unfinished() const {
    QList<Unfinished> out;
    const QDir root(folder_);
    const QStringList dirs = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : dirs) {
        const QString dir = root.filePath(name);
        if (dir == own_)
            continue;
        QLockFile lock(dir + u'/' + kLockName);
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue; // its instance is still running
        lock.unlock();
        const QString data = dir + u'/' + kDataName;
        RollCall probe;
        if (!QFileInfo::exists(data)) {
            remove(dir); // ended before its first change
            continue;
        }
        if (!replay(data, probe)) {
            continue; // unreadable: left alone rather than thrown away
        }
        if (!probe.modified) {
            remove(dir); // nothing unsaved
            continue;
        }
        out.append({dir, QFileInfo(data).lastModified()});
    }
    std::sort(out.begin(), out.end(),
              [](const Unfinished& a, const Unfinished& b) { return a.changed > b.changed; });
    return out;
}

bool RecoveryStore::restoreFrom(const QString& dir, RollCall& rc) {
    QLockFile lock(dir + u'/' + kLockName);
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0))
        return false; // another instance took it over meanwhile
    RollCall restored;
    if (!replay(dir + u'/' + kDataName, restored))
        return false;
    RecoveryStore* const keep = rc.recovery();
    for (int t = 0; t < 3; ++t) {
        RollTable& to = t == 0 ? rc.fullRoll() : t == 1 ? rc.pendingRoll() : rc.historyTable();
        const RollTable& from = t == 0   ? restored.fullRoll()
                                : t == 1 ? restored.pendingRoll()
                                         : restored.historyTable();
        to.restore(from.image());
    }
    rc.rollRowCount = restored.rollRowCount;
    rc.rollColCount = restored.rollColCount;
    rc.modified = restored.modified;
    rc.lastId.clear();
    rc.setRecovery(keep);
    // This instance's data first, then the old data goes: a kill in between leaves both,
    // never neither.
    rollReplaced(rc);
    if (!failure_.isEmpty())
        return true; // restored on screen; the old data stays as the only copy on disk
    lock.unlock();
    remove(dir);
    return true;
}

void RecoveryStore::remove(const QString& dir) {
    QDir(dir).removeRecursively();
}

} // namespace core
