#include "recovery.h"

#include "capacity.h"
#include "oserror.h"
#include "rollcall.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QVariant>
#include <QtEndian>

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace core {

namespace {

const QString kMarkerName = QStringLiteral("varnolt-recovery");
const QByteArray kMarkerText("Varnolt recovery data 2\n");
const QString kLockName = QStringLiteral("lock");
const QString kDataName = QStringLiteral("roll.db");
// Every file the tool (SQLite, the lock) makes in an instance's folder; nothing else is
// ever removed.
const QString kOwnFiles[] = {QStringLiteral("roll.db"),
                             QStringLiteral("roll.db-wal"),
                             QStringLiteral("roll.db-journal"),
                             QStringLiteral("roll.db-shm"),
                             QStringLiteral("lock"),
                             QStringLiteral("lock.rmlock"),
                             QStringLiteral("varnolt-recovery")};
const QString kDamagedSuffix = QStringLiteral(".damaged");

constexpr int kFormat = 1;
// Bounds of what a replay accepts. A roll call of the largest roll with a long day's history
// stays far below them; anything beyond is not data this tool wrote.
constexpr qint64 kMaxFileBytes = 64ll * 1024 * 1024;
constexpr int kMaxRollRows = kRollCapacity;
constexpr int kMaxColumns = kRollMaxColumns + 1;
constexpr int kMaxHistoryRows = 200000;
constexpr int kMaxCellBytes = 256 * 1024;
constexpr int kMaxIdBytes = 64 * 1024;
constexpr int kMaxStampChars = 64;
// A sort replays in time that grows with the roll: a day's clicks on headers stay far below.
constexpr int kMaxSorts = 10000;
constexpr int kMaxChanges = kMaxHistoryRows + 2 * kMaxSorts;

enum ChangeKind { kCheckIn = 1, kSort = 2, kSave = 3 };

// ---- The folder: only what the tool made, never through a link ----

enum class NodeKind { Missing, Folder, File, Other };
struct Node {
    NodeKind kind = NodeKind::Missing;
    qint64 size = 0;
};

// What a path is, without following a link: a link, a pipe, a device, or a file or folder of
// another user is Other, and is neither read nor removed.
Node inspect(const QString& path) {
    Node n;
#ifdef Q_OS_WIN
    QFileInfo fi(path);
    if (fi.isSymLink() || fi.isJunction() || fi.isShortcut()) {
        n.kind = NodeKind::Other;
        return n;
    }
    if (!fi.exists())
        return n;
    n.kind = fi.isDir() ? NodeKind::Folder : fi.isFile() ? NodeKind::File : NodeKind::Other;
    n.size = fi.size();
#else
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        n.kind = errno == ENOENT ? NodeKind::Missing : NodeKind::Other;
        return n;
    }
    if (st.st_uid != ::geteuid())
        n.kind = NodeKind::Other;
    else if (S_ISDIR(st.st_mode))
        n.kind = NodeKind::Folder;
    else if (S_ISREG(st.st_mode))
        n.kind = NodeKind::File;
    else
        n.kind = NodeKind::Other;
    n.size = st.st_size;
#endif
    return n;
}

bool isFile(const QString& path, qint64 maxBytes) {
    const Node n = inspect(path);
    return n.kind == NodeKind::File && n.size <= maxBytes;
}

// An instance's folder as the tool names it: process id, start time, random part.
bool isInstanceName(const QString& name) {
    const QStringList parts = name.split(u'-');
    if (parts.size() != 3)
        return false;
    for (const QString& p : parts) {
        if (p.isEmpty() || p.size() > 20)
            return false;
        for (const QChar c : p)
            if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
                return false;
    }
    return true;
}

bool hasOwnMarker(const QString& dir) {
    const QString path = dir + u'/' + kMarkerName;
    if (!isFile(path, kMarkerText.size()))
        return false;
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll() == kMarkerText;
}

// ---- SQLite ----

QString sqliteError(sqlite3* db, int rc) {
    const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return QString::fromUtf8(text ? text : sqlite3_errstr(rc));
}

struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Statement() { sqlite3_finalize(s); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return s != nullptr; }
};

bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

const char kSchema[] = "CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v) WITHOUT ROWID;"
                       "CREATE TABLE IF NOT EXISTS grids(tbl INTEGER PRIMARY KEY, rows INTEGER, "
                       "cols INTEGER, fixed INTEGER);"
                       "CREATE TABLE IF NOT EXISTS cells(tbl INTEGER, r INTEGER, data BLOB, "
                       "PRIMARY KEY(tbl, r)) WITHOUT ROWID;"
                       "CREATE TABLE IF NOT EXISTS changes(seq INTEGER PRIMARY KEY, kind INTEGER, "
                       "id BLOB, stamp TEXT, tbl INTEGER, col INTEGER, at INTEGER);";

// A stored row: for each cell, its UTF-8 length (4 bytes, little endian) and its bytes. Our
// own format rather than a serialiser's, so that a replay checks every length against what is
// left before it allocates anything.
QByteArray encodeRow(const QStringList& cells) {
    QByteArray out;
    for (const QString& c : cells) {
        const QByteArray u = c.toUtf8();
        char len[4];
        qToLittleEndian<quint32>(static_cast<quint32>(u.size()), len);
        out.append(len, 4);
        out.append(u);
    }
    return out;
}

bool decodeRow(const void* data, int bytes, QStringList& cells) {
    const char* p = static_cast<const char*>(data);
    qsizetype left = bytes;
    while (left > 0) {
        if (left < 4 || cells.size() >= kMaxColumns)
            return false;
        const quint32 len = qFromLittleEndian<quint32>(p);
        p += 4;
        left -= 4;
        if (len > quint32(kMaxCellBytes) || qsizetype(len) > left)
            return false;
        cells.append(QString::fromUtf8(p, qsizetype(len)));
        p += len;
        left -= qsizetype(len);
    }
    return true;
}

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// ---- Syncing the log on a thread of its own ----

// Syncs the log to the device on its own thread: a sync can take milliseconds on a busy disk,
// and a check-in must not wait for it. Requests that come while a sync runs are served by one
// further sync.
class BackgroundSync {
  public:
    // Throws std::system_error when no thread can be started.
    explicit BackgroundSync(QString path) : path_(std::move(path)), thread_([this] { run(); }) {}
    ~BackgroundSync() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
        closeFile();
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
                syncFile();
                lock.lock();
                continue;
            }
            if (stop_)
                return;
        }
    }

#ifdef Q_OS_WIN
    void syncFile() {
        if (file_ == INVALID_HANDLE_VALUE)
            file_ = CreateFileW(reinterpret_cast<const wchar_t*>(path_.utf16()), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_ != INVALID_HANDLE_VALUE)
            FlushFileBuffers(file_);
    }
    void closeFile() {
        if (file_ != INVALID_HANDLE_VALUE)
            CloseHandle(file_);
    }
    HANDLE file_ = INVALID_HANDLE_VALUE;
#else
    void syncFile() {
        if (fd_ < 0)
            fd_ = ::open(QFile::encodeName(path_).constData(),
                         O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd_ >= 0)
            ::fdatasync(fd_);
    }
    void closeFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd_ = -1;
#endif

    QString path_; // the write-ahead log: every committed change is in it
    std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// ---- The store ----

RecoveryStore::RecoveryStore(QString folder) : folder_(std::move(folder)) {}

RecoveryStore::~RecoveryStore() {
    closeDatabase();
}

QString RecoveryStore::defaultFolder() {
    // XDG_STATE_HOME on Windows too, where only a portable set-up (or a test) sets it.
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!state.isEmpty() && QDir::isAbsolutePath(state))
        return state + QStringLiteral("/varnolt/recovery");
#ifdef Q_OS_WIN
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Varnolt/recovery");
#else
    return QDir::homePath() + QStringLiteral("/.local/state/varnolt/recovery");
#endif
}

QString RecoveryStore::dataPath() const {
    return own_.isEmpty() ? QString() : own_ + u'/' + kDataName;
}

void RecoveryStore::fail(const QString& reason) {
    failure_ = reason;
    needSnapshot_ = true;
    if (db_ && !sqlite3_get_autocommit(db_))
        exec(db_, "ROLLBACK");
}

RecoveryStore::News RecoveryStore::takeNews() {
    if (!failure_.isEmpty()) {
        if (lostReported_)
            return News::None;
        lostReported_ = true;
        return News::Lost;
    }
    if (lostReported_) {
        lostReported_ = false;
        return News::Back;
    }
    return News::None;
}

void RecoveryStore::closeDatabase() {
    sync_.reset(); // the last sync is done before the end
    sqlite3_finalize(insertChange_);
    insertChange_ = nullptr;
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool RecoveryStore::ensureOwnFolder() {
    if (!own_.isEmpty())
        return true;
    if (!QDir().mkpath(folder_)) {
        fail(QStringLiteral("%1: %2").arg(folder_, QStringLiteral("フォルダーを作成できません")));
        return false;
    }
    // The folder that holds the instances must be a real folder of this user: data written
    // through a link would land, and be removed, somewhere that is not ours.
    if (inspect(folder_).kind != NodeKind::Folder) {
        fail(QStringLiteral("%1: %2").arg(
            folder_, QStringLiteral("このユーザーのフォルダーではありません")));
        return false;
    }
    // Process id, start time and a random part: two instances never share a folder.
    const QString name = QStringLiteral("%1-%2-%3")
                             .arg(QCoreApplication::applicationPid())
                             .arg(QDateTime::currentMSecsSinceEpoch())
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
    const QString dir = folder_ + u'/' + name;
    if (!QDir().mkdir(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        fail(QStringLiteral("%1: %2").arg(dir, QStringLiteral("フォルダーを作成できません")));
        return false;
    }
    QFile marker(dir + u'/' + kMarkerName);
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        marker.write(kMarkerText) != kMarkerText.size() || !marker.flush()) {
        fail(QStringLiteral("%1: %2").arg(marker.fileName(), marker.errorString()));
        marker.close();
        remove(dir);
        return false;
    }
    marker.close();
    auto lock = std::make_unique<QLockFile>(dir + u'/' + kLockName);
    lock->setStaleLockTime(0); // held for as long as the instance runs, however long
    if (!lock->tryLock(0)) {
        fail(QStringLiteral("%1: lock").arg(dir));
        remove(dir);
        return false;
    }
    own_ = dir;
    lock_ = std::move(lock);
    return true;
}

bool RecoveryStore::openDatabase() {
    if (db_)
        return true;
    if (!ensureOwnFolder())
        return false;
    const QByteArray path = dataPath().toUtf8();
    int rc =
        sqlite3_open_v2(path.constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        fail(QStringLiteral("%1: %2").arg(dataPath(), sqliteError(db_, rc)));
        closeDatabase();
        return false;
    }
    // A clean end removes the data; a checkpoint on closing would only write what is
    // removed next (an unclean end has the log read back at the next start).
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (!syncThreadFailed_ && !sync_) {
        try {
            sync_ = std::make_unique<BackgroundSync>(dataPath() + QStringLiteral("-wal"));
        } catch (const std::system_error&) {
            // No thread to be had: each commit syncs itself instead, slower but as safe.
            syncThreadFailed_ = true;
        }
    }
    // Exclusive locking before the first access: the log's index lives in this process's
    // memory, with no shared-memory file beside the database.
    const char* synchronous = sync_ ? "PRAGMA synchronous=NORMAL;" : "PRAGMA synchronous=FULL;";
    if (!exec(db_, "PRAGMA locking_mode=EXCLUSIVE;") || !exec(db_, "PRAGMA journal_mode=WAL;") ||
        !exec(db_, synchronous) || !exec(db_, kSchema) ||
        sqlite3_prepare_v2(db_,
                           "INSERT INTO changes(kind, id, stamp, tbl, col, at) "
                           "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                           -1, &insertChange_, nullptr) != SQLITE_OK) {
        fail(QStringLiteral("%1: %2").arg(dataPath(), sqliteError(db_, SQLITE_ERROR)));
        closeDatabase();
        return false;
    }
    return true;
}

void RecoveryStore::committed() {
    if (sync_)
        sync_->request();
    failure_.clear();
    needSnapshot_ = false;
}

bool RecoveryStore::writeSnapshot(const RollCall& rc) {
    if (!openDatabase())
        return false;
    if (!exec(db_, "BEGIN IMMEDIATE") ||
        !exec(db_,
              "DELETE FROM meta; DELETE FROM grids; DELETE FROM cells; DELETE FROM changes;")) {
        fail(QStringLiteral("%1: %2").arg(dataPath(), sqliteError(db_, SQLITE_ERROR)));
        return false;
    }
    bool ok = true;
    {
        Statement meta(db_, "INSERT INTO meta(k, v) VALUES(?1, ?2)");
        auto put = [&](const char* key, const QVariant& v) {
            if (!ok || !meta)
                return void(ok = false);
            sqlite3_bind_text(meta.s, 1, key, -1, SQLITE_STATIC);
            if (v.typeId() == QMetaType::QString) {
                const QByteArray u = v.toString().toUtf8();
                sqlite3_bind_text(meta.s, 2, u.constData(), int(u.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int64(meta.s, 2, v.toLongLong());
            }
            ok = sqlite3_step(meta.s) == SQLITE_DONE;
            sqlite3_reset(meta.s);
        };
        put("format", kFormat);
        put("rows", rc.rollRowCount());
        put("cols", rc.rollColCount());
        put("modified", rc.modified() ? 1 : 0);
        put("unsaved", rc.unsavedCheckIns());
        put("source", rc.rollSource());
        put("at", nowMs());

        Statement grid(db_, "INSERT INTO grids(tbl, rows, cols, fixed) VALUES(?1, ?2, ?3, ?4)");
        Statement cells(db_, "INSERT INTO cells(tbl, r, data) VALUES(?1, ?2, ?3)");
        ok = ok && grid && cells;
        const RollTable* tables[] = {&rc.fullRoll(), &rc.pendingRoll(), &rc.historyTable()};
        for (int t = 0; t < 3 && ok; ++t) {
            const RollTable::Image im = tables[t]->image();
            sqlite3_bind_int(grid.s, 1, t);
            sqlite3_bind_int(grid.s, 2, im.rowCount);
            sqlite3_bind_int(grid.s, 3, im.colCount);
            sqlite3_bind_int(grid.s, 4, im.fixedRows);
            ok = sqlite3_step(grid.s) == SQLITE_DONE;
            sqlite3_reset(grid.s);
            for (qsizetype r = 0; r < im.rows.size() && ok; ++r) {
                bool empty = true;
                for (const QString& c : im.rows[r])
                    empty = empty && c.isEmpty();
                if (empty)
                    continue; // the history's rows below the last are empty
                const QByteArray data = encodeRow(im.rows[r]);
                sqlite3_bind_int(cells.s, 1, t);
                sqlite3_bind_int64(cells.s, 2, r);
                sqlite3_bind_blob(cells.s, 3, data.constData(), int(data.size()), SQLITE_STATIC);
                ok = sqlite3_step(cells.s) == SQLITE_DONE;
                sqlite3_reset(cells.s);
            }
        }
    }
    if (!ok || !exec(db_, "COMMIT")) {
        fail(QStringLiteral("%1: %2").arg(dataPath(), sqliteError(db_, SQLITE_ERROR)));
        return false;
    }
    committed();
    return true;
}

void RecoveryStore::rollReplaced(const RollCall& rc) {
    writeSnapshot(rc);
}

void RecoveryStore::writeChange(const RollCall& rc, int kind, const QByteArray& id,
                                const QString& stamp, int table, int col) {
    // After a change that was not written, the change alone would be replayed on the wrong
    // tables: the whole roll call goes instead.
    if (needSnapshot_ || !db_) {
        writeSnapshot(rc);
        return;
    }
    sqlite3_stmt* s = insertChange_;
    sqlite3_bind_int(s, 1, kind);
    sqlite3_bind_blob(s, 2, id.constData(), int(id.size()), SQLITE_STATIC);
    const QByteArray st = stamp.toUtf8();
    sqlite3_bind_text(s, 3, st.constData(), int(st.size()), SQLITE_STATIC);
    sqlite3_bind_int(s, 4, table);
    sqlite3_bind_int(s, 5, col);
    sqlite3_bind_int64(s, 6, nowMs());
    const int step = sqlite3_step(s);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (step != SQLITE_DONE) {
        fail(QStringLiteral("%1: %2").arg(dataPath(), sqliteError(db_, step)));
        return;
    }
    committed();
}

void RecoveryStore::checkedIn(const RollCall& rc, const QByteArray& id8, const QString& stamp) {
    writeChange(rc, kCheckIn, id8, stamp, 0, 0);
}

void RecoveryStore::sorted(const RollCall& rc, int table, int col) {
    writeChange(rc, kSort, {}, {}, table, col);
}

void RecoveryStore::saved(const RollCall& rc) {
    writeChange(rc, kSave, {}, {}, 0, 0);
}

void RecoveryStore::discard() {
    closeDatabase();
    if (own_.isEmpty())
        return;
    lock_.reset(); // removes the lock file
    remove(own_);
    own_.clear();
    failure_.clear();
    needSnapshot_ = false;
}

namespace {

// Reads one instance's database into `out`. Every count, index and length is checked before
// it is used, so that no value read can make the replay allocate without bound or hang.
bool readDatabase(sqlite3* db, RollCall& out, QDateTime& changed) {
    // No single value may be longer than the longest row a roll call writes.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxColumns * (kMaxCellBytes + 4));
    if (!exec(db, "PRAGMA locking_mode=EXCLUSIVE;") || !exec(db, "PRAGMA query_only=1;"))
        return false;

    QHash<QByteArray, qint64> ints;
    QString source;
    {
        Statement meta(db, "SELECT k, v FROM meta");
        if (!meta)
            return false;
        int step;
        int n = 0;
        while ((step = sqlite3_step(meta.s)) == SQLITE_ROW) {
            if (++n > 16)
                return false;
            const QByteArray key(reinterpret_cast<const char*>(sqlite3_column_text(meta.s, 0)));
            if (key == "source") {
                const int bytes = sqlite3_column_bytes(meta.s, 1);
                if (bytes > 4096)
                    return false;
                source = QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(meta.s, 1)), bytes);
            } else {
                if (sqlite3_column_type(meta.s, 1) != SQLITE_INTEGER)
                    return false;
                ints.insert(key, sqlite3_column_int64(meta.s, 1));
            }
        }
        if (step != SQLITE_DONE)
            return false;
    }
    const auto in = [&](const char* key, qint64 lo, qint64 hi) {
        const auto it = ints.constFind(key);
        return it != ints.constEnd() && *it >= lo && *it <= hi;
    };
    if (!in("format", kFormat, kFormat) || !in("rows", 0, kMaxRollRows) ||
        !in("cols", 0, kMaxColumns) || !in("modified", 0, 1) ||
        !in("unsaved", 0, kMaxHistoryRows) || !in("at", 0, std::numeric_limits<qint64>::max()))
        return false;
    qint64 lastChange = ints.value("at");

    // The tables' shapes first, then their cells.
    RollTable::Image images[3];
    bool seen[3] = {false, false, false};
    const int maxRows[3] = {kMaxRollRows, kMaxRollRows, kMaxHistoryRows};
    {
        Statement grids(db, "SELECT tbl, rows, cols, fixed FROM grids");
        if (!grids)
            return false;
        int step;
        while ((step = sqlite3_step(grids.s)) == SQLITE_ROW) {
            const qint64 t = sqlite3_column_int64(grids.s, 0);
            if (t < 0 || t > 2 || seen[t])
                return false;
            const qint64 rows = sqlite3_column_int64(grids.s, 1);
            const qint64 cols = sqlite3_column_int64(grids.s, 2);
            const qint64 fixed = sqlite3_column_int64(grids.s, 3);
            if (rows < 1 || rows > maxRows[t] || cols < 1 || cols > kMaxColumns || fixed < 0 ||
                fixed > 1)
                return false;
            seen[t] = true;
            images[t].rowCount = int(rows);
            images[t].colCount = int(cols);
            images[t].fixedRows = int(fixed);
        }
        if (step != SQLITE_DONE || !seen[0] || !seen[1] || !seen[2])
            return false;
    }
    {
        Statement cells(db, "SELECT tbl, r, data FROM cells ORDER BY tbl, r");
        if (!cells)
            return false;
        int step;
        while ((step = sqlite3_step(cells.s)) == SQLITE_ROW) {
            const qint64 t = sqlite3_column_int64(cells.s, 0);
            const qint64 r = sqlite3_column_int64(cells.s, 1);
            if (t < 0 || t > 2 || r < 0 || r >= maxRows[t])
                return false;
            QList<QStringList>& rows = images[t].rows;
            if (rows.size() <= r)
                rows.resize(r + 1);
            const void* data = sqlite3_column_blob(cells.s, 2);
            const int bytes = sqlite3_column_bytes(cells.s, 2);
            if (!rows[r].isEmpty() || !decodeRow(data, bytes, rows[r]))
                return false;
        }
        if (step != SQLITE_DONE)
            return false;
    }

    Roll roll;
    roll.full.restore(images[0]);
    roll.pending.restore(images[1]);
    roll.history.emplace(2, 2);
    roll.history->restore(images[2]);
    roll.rowCount = qint32(ints.value("rows"));
    roll.colCount = qint32(ints.value("cols"));
    roll.modified = ints.value("modified") != 0;
    roll.unsavedCheckIns = qint32(ints.value("unsaved"));
    roll.source = source;
    out.setJournal(nullptr); // a replay writes nothing
    out.replaceRoll(std::move(roll));

    Statement changes(db, "SELECT kind, id, stamp, tbl, col, at FROM changes ORDER BY seq");
    if (!changes)
        return false;
    int step;
    int changesRead = 0, sorts = 0;
    while ((step = sqlite3_step(changes.s)) == SQLITE_ROW) {
        if (++changesRead > kMaxChanges)
            return false;
        const qint64 at = sqlite3_column_int64(changes.s, 5);
        if (at > lastChange)
            lastChange = at;
        switch (sqlite3_column_int(changes.s, 0)) {
        case kCheckIn: {
            const int idBytes = sqlite3_column_bytes(changes.s, 1);
            const int stampBytes = sqlite3_column_bytes(changes.s, 2);
            if (idBytes > kMaxIdBytes || stampBytes > kMaxStampChars * 4 ||
                out.historyTable().rowCount() >= kMaxHistoryRows)
                return false;
            const QByteArray id(static_cast<const char*>(sqlite3_column_blob(changes.s, 1)),
                                idBytes);
            const QString stamp = QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(changes.s, 2)), stampBytes);
            CheckInResult ignored;
            out.applyCheckIn(id, stamp, ignored);
            break;
        }
        case kSort: {
            const qint64 t = sqlite3_column_int64(changes.s, 3);
            const qint64 c = sqlite3_column_int64(changes.s, 4);
            if (t < 0 || t > 1 || ++sorts > kMaxSorts)
                return false;
            const RollTable& table = t == 0 ? out.fullRoll() : out.pendingRoll();
            if (c < 0 || c >= table.colCount())
                return false;
            out.sortTable(int(t), int(c));
            break;
        }
        case kSave:
            out.markSaved();
            break;
        default:
            return false;
        }
    }
    if (step != SQLITE_DONE)
        return false;
    changed = QDateTime::fromMSecsSinceEpoch(lastChange);
    out.prepareRegistration(); // a restored roll call takes any ID next
    return true;
}

ReplayResult replayInto(const QString& file, RollCall& rc, QDateTime* changed) {
    const Node data = inspect(file);
    if (data.kind == NodeKind::Missing)
        return ReplayResult::Missing;
    // Only files of ours, of a size a roll call can reach: never a pipe, a device or a link,
    // which could block the start or hand it endless bytes.
    if (data.kind != NodeKind::File || data.size > kMaxFileBytes)
        return ReplayResult::Damaged;
    for (const char* side : {"-wal", "-journal", "-shm"}) {
        const Node n = inspect(file + QLatin1StringView(side));
        if (n.kind != NodeKind::Missing && (n.kind != NodeKind::File || n.size > kMaxFileBytes))
            return ReplayResult::Damaged;
    }
    sqlite3* db = nullptr;
    const QByteArray path = file.toUtf8();
    // Read and write: the log of an instance that was killed is read back through it. The
    // folder is ours and its owner has ended.
    const int opened = sqlite3_open_v2(path.constData(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    // Closing leaves the files as they were: a reader checkpoints nothing.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    RollCall probe;
    QDateTime when;
    const bool ok = opened == SQLITE_OK && readDatabase(db, probe, when);
    sqlite3_close_v2(db);
    if (!ok)
        return ReplayResult::Damaged;
    RollJournal* const keep = rc.journal();
    rc.setJournal(nullptr);
    rc.replaceRoll(probe.wholeRoll());
    rc.setJournal(keep);
    if (changed)
        *changed = when;
    return ReplayResult::Restored;
}

} // namespace

ReplayResult RecoveryStore::replay(const QString& file, RollCall& rc) {
    return replayInto(file, rc, nullptr);
}

RecoveryStore::Scan RecoveryStore::scan(const std::atomic<bool>* /*cancel*/) {
    Scan out;
    // Only a real folder of this user is looked into.
    if (inspect(folder_).kind != NodeKind::Folder)
        return out;
    const QStringList names = QDir(folder_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                      QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString dir = folder_ + u'/' + name;
        if (dir == own_ || !isInstanceName(name) || inspect(dir).kind != NodeKind::Folder ||
            !hasOwnMarker(dir))
            continue; // not an instance's folder the tool made: left alone
        const QString lockPath = dir + u'/' + kLockName;
        if (inspect(lockPath).kind != NodeKind::Missing && !isFile(lockPath, 4096))
            continue;
        QLockFile lock(lockPath);
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue; // its instance is still running
        RollCall probe;
        QDateTime changed;
        switch (replayInto(dir + u'/' + kDataName, probe, &changed)) {
        case ReplayResult::Missing:
            lock.unlock();
            remove(dir); // ended before its first change
            break;
        case ReplayResult::Damaged: {
            lock.unlock();
            const QString aside = dir + kDamagedSuffix;
            if (QDir().rename(dir, aside))
                out.setAside.append(aside);
            break;
        }
        case ReplayResult::Restored:
            lock.unlock();
            if (!probe.modified()) {
                remove(dir); // nothing unsaved
                break;
            }
            out.unfinished.append(
                {dir, changed, probe.rollSource(), probe.unsavedCheckIns(), probe.progressText()});
            break;
        }
    }
    std::sort(out.unfinished.begin(), out.unfinished.end(),
              [](const Unfinished& a, const Unfinished& b) { return a.changed > b.changed; });
    return out;
}

std::optional<RecoveryStore::Claim> RecoveryStore::claim(const QString& dir,
                                                         const std::atomic<bool>* /*cancel*/) {
    const NodeKind lockKind = inspect(dir + u'/' + kLockName).kind;
    if (!isInstanceName(QFileInfo(dir).fileName()) || inspect(dir).kind != NodeKind::Folder ||
        !hasOwnMarker(dir) ||
        (lockKind != NodeKind::Missing && !isFile(dir + u'/' + kLockName, 4096)))
        return std::nullopt;
    auto lock = std::make_shared<QLockFile>(dir + u'/' + kLockName);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return std::nullopt; // another instance took it over meanwhile
    RollCall restored;
    if (replayInto(dir + u'/' + kDataName, restored, nullptr) != ReplayResult::Restored)
        return std::nullopt;
    return Claim{dir, std::move(lock), restored.wholeRoll()};
}

void RecoveryStore::takeOver(Claim claim, RollCall& rc) {
    // This instance's data first (through the journal), then the old data goes: a kill in
    // between leaves both, never neither.
    rc.replaceRoll(std::move(claim.roll));
    if (!failure_.isEmpty() || rc.journal() != this)
        return; // restored on screen; the old data stays as the only copy on disk
    claim.lock->unlock();
    remove(claim.dir);
}

bool RecoveryStore::restoreFrom(const QString& dir, RollCall& rc) {
    std::optional<Claim> claimed = claim(dir);
    if (!claimed)
        return false;
    takeOver(std::move(*claimed), rc);
    return true;
}

void RecoveryStore::remove(const QString& dir) {
    // Never recursive, never through a link: only the tool's own files, each a plain file of
    // this user, then the folder if nothing else is in it.
    if (inspect(dir).kind != NodeKind::Folder)
        return;
    for (const QString& name : kOwnFiles) {
        const QString path = dir + u'/' + name;
        if (inspect(path).kind == NodeKind::File)
            QFile::remove(path);
    }
    QDir().rmdir(dir);
}

} // namespace core
