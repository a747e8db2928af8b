#include "recovery.h"

#include "capacity.h"
#include "platform.h"
#include "rollcall.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QVariant>
#include <QtEndian>

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

namespace core {

namespace {

using platform::PathKind;

const QString kMarkerName = QStringLiteral("varnolt-recovery");
const QByteArray kMarkerText("Varnolt recovery data 2\n");
const QString kLockName = QStringLiteral("lock");
const QString kDataName = QStringLiteral("roll.db");
// Every file the tool (SQLite, the lock) makes in an instance's folder; nothing else is
// ever removed. The lock file goes last, while its lock is still held.
const QString kOwnFiles[] = {QStringLiteral("roll.db"),         QStringLiteral("roll.db-wal"),
                             QStringLiteral("roll.db-journal"), QStringLiteral("roll.db-shm"),
                             QStringLiteral("lock.rmlock"),     QStringLiteral("varnolt-recovery")};
const QString kDamagedSuffix = QStringLiteral(".damaged");

constexpr int kFormat = 1;

// ---- Bounds: what the tool can write, derived from what a load accepts ----

// Rows and columns of the roll tables (the tables before the first load have 5 of each).
constexpr int kMaxRollRows = kRollCapacity;
constexpr int kMaxColumns = kRollMaxTableColumns;
constexpr int kMaxRollCols = kRollMaxColumns + 1; // the roll's own column count
// The history grows by a row per check-in: a store that reaches this stops keeping changes
// and says so, rather than write what it could not read back.
constexpr int kMaxHistoryRows = 200000;
constexpr qint64 kMaxHistoryBytes = 64LL << 20;
constexpr qint64 kMaxIdBytes = 3LL * kIdMaxChars; // UTF-8 of the longest ID the box takes
constexpr qint64 kMaxStampBytes = 256;
constexpr qint64 kMaxSourceBytes = 4096;
// A roll table at its largest: every kept character 3 bytes of UTF-8, and each cell its
// length and a count of up to 11 digits (or the " " a sort leaves in an empty cell).
constexpr qint64 kMaxRollTableBytes =
    3 * kRollMaxTextUnits + qint64(kMaxRollRows) * kMaxColumns * (4 + 12);
// One stored row holds at most a table's text; an undo's step, an ID and a pending row.
constexpr qint64 kMaxRowBytes = kMaxRollTableBytes;
constexpr qint64 kMaxStepBytes = kMaxRowBytes + kMaxIdBytes + 64;
static_assert(kMaxRowBytes < std::numeric_limits<int>::max());
// The files: a snapshot beside the freed pages of the one before, and a tail.
constexpr qint64 kMaxSnapshotBytes = 2 * kMaxRollTableBytes + kMaxHistoryBytes;
constexpr qint64 kMaxFileBytes = 2 * kMaxSnapshotBytes + (64LL << 20);

// A check-in's or an undo's `col` is 1 when its hist.txt line could not be written and waits;
// the meta key "unwritten" holds a snapshot's waiting lines.
enum ChangeKind { kCheckIn = 1, kSort = 2, kSave = 3, kHistoryWritten = 4, kUndo = 5 };

// ---- What a replay costs ----
// In units of about a nanosecond of replay, counted alike by the writer (as it writes) and by
// the reader (from the stored values, before any work): the writer writes a fresh snapshot
// once the changes since the last one would cost more than the snapshot and an allowance, so
// the reader refuses anything that would cost more as no data of this tool.

struct Shape {
    qint64 rows = 0, cols = 0; // the table's counts
    qint64 storedRows = 0;     // rows stored (not empty)
    qint64 bytes = 0;          // of the stored rows
    qint64 widestRow = 0;      // bytes of the longest stored row
    bool bottomStored = false; // the last row holds text (a history's new row then copies)
    bool irregular = false;    // cells stored beyond the counts: rows then move one by one
};

constexpr qint64 kChangeCost = 256;
constexpr qint64 kTailAllowance = 4LL << 20;

qint64 snapshotCost(const Shape (&s)[3]) {
    qint64 cost = 0;
    for (const Shape& t : s)
        cost += t.bytes + t.storedRows * 64 + t.rows * t.cols * 32;
    return cost;
}

// A pending row taken out or put back, a history row opened: one step, or every row copied
// when cells lie beyond the counts.
qint64 rowMoves(const Shape (&s)[3]) {
    return s[1].rows + (s[1].irregular ? s[1].rows * s[1].cols * 8 : 0) +
           (s[2].bottomStored || s[2].irregular ? s[2].rows * 32 : 0);
}

// A change's cost without its stored bytes (which add one each); -1: no change of this tool.
qint64 fixedCost(qint64 kind, qint64 table, const Shape (&s)[3]) {
    switch (kind) {
    case kCheckIn:
        // The look-up, the outcome's text (the header and the found row), the rows moved.
        return kChangeCost + 2 * s[0].widestRow + s[0].cols * 16 + rowMoves(s);
    case kSort: {
        // Ranking, the exchange passes on ranks, every row moved and rewritten.
        const Shape& t = s[table == 1 ? 1 : 0];
        return kChangeCost + t.rows * t.cols * 8 + t.rows * t.rows / 2 + t.bytes / 8;
    }
    case kSave:
        return kChangeCost;
    case kHistoryWritten:
        // The waiting lines let go: at most one per history row.
        return kChangeCost + s[2].rows;
    case kUndo:
        // The step read back, the pending row put back in its place, a history row.
        return kChangeCost + s[1].cols * 16 + rowMoves(s);
    default:
        return -1;
    }
}

qint64 changeCost(qint64 kind, qint64 table, qint64 idBytes, qint64 stampBytes,
                  const Shape (&s)[3]) {
    const qint64 fixed = fixedCost(kind, table, s);
    return fixed < 0 ? -1 : fixed + idBytes + stampBytes;
}

// The longest value a change keeps in its id column: an ID, or an undo's whole step.
qint64 maxIdBytes(qint64 kind) {
    return kind == kUndo ? kMaxStepBytes : kMaxIdBytes;
}

// What a change adds to the history's text (at most: an undo's row holds less than its step).
qint64 historyGrowth(qint64 kind, qint64 idBytes, qint64 stampBytes) {
    return kind == kCheckIn || kind == kUndo ? 64 + idBytes + stampBytes : 0;
}

bool tailFits(qint64 snapshot, qint64 tail) {
    return tail <= snapshot + kTailAllowance;
}

bool isCancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

// ---- The folder: only what the tool made, never through a link ----

bool isFile(const QString& path, qint64 maxBytes) {
    const platform::PathInfo n = platform::inspectPath(path);
    return n.kind == PathKind::File && n.size <= maxBytes;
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

bool isOwnInstance(const QString& dir) {
    return isInstanceName(QFileInfo(dir).fileName()) &&
           platform::inspectPath(dir).kind == PathKind::Folder && hasOwnMarker(dir);
}

// The instance's lock, when no live process holds it: its owner has ended.
std::unique_ptr<platform::OpenFile> takeLock(const QString& dir) {
    const QString path = dir + u'/' + kLockName;
    const platform::PathInfo n = platform::inspectPath(path);
    // An old lock file holds a few lines; a missing one is made.
    if (n.kind != PathKind::Missing && !(n.kind == PathKind::File && n.size <= 4096))
        return nullptr;
    auto lock = std::make_unique<platform::OpenFile>(path, platform::OpenFile::Purpose::Lock);
    if (lock->tryLock() != platform::OpenFile::Lock::Taken)
        return nullptr;
    return lock;
}

// Never recursive, never through a link: only the tool's own files, each a plain file of
// this user, the lock file last while its lock is held, then the folder if nothing else is in
// it.
void removeHeld(const QString& dir, std::shared_ptr<platform::OpenFile> lock) {
    if (platform::inspectPath(dir).kind != PathKind::Folder)
        return;
    for (const QString& name : kOwnFiles) {
        const QString path = dir + u'/' + name;
        if (platform::inspectPath(path).kind == PathKind::File)
            QFile::remove(path);
    }
    const QString lockPath = dir + u'/' + kLockName;
    if (platform::inspectPath(lockPath).kind == PathKind::File)
        QFile::remove(lockPath);
    lock.reset();
    QDir().rmdir(dir);
}

// ---- SQLite ----

QString sqliteError(sqlite3* db, int rc) {
    const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return QString::fromUtf8(text ? text : sqlite3_errstr(rc));
}

struct Statement {
    sqlite3_stmt* s = nullptr;
    int prepared = SQLITE_OK;
    Statement(sqlite3* db, const char* sql) {
        prepared = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    }
    ~Statement() { sqlite3_finalize(s); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return s != nullptr; }
};

bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The tool's tables, as sqlite_master keeps them; nothing else is read.
struct TableSql {
    const char* name;
    const char* sql;
};
constexpr TableSql kTables[] = {
    {"meta", "CREATE TABLE meta(k TEXT PRIMARY KEY, v) WITHOUT ROWID"},
    {"grids", "CREATE TABLE grids(tbl INTEGER PRIMARY KEY, rows INTEGER, cols INTEGER, "
              "fixed INTEGER)"},
    {"cells",
     "CREATE TABLE cells(tbl INTEGER, r INTEGER, data BLOB, PRIMARY KEY(tbl, r)) WITHOUT ROWID"},
    {"changes", "CREATE TABLE changes(seq INTEGER PRIMARY KEY, kind INTEGER, id BLOB, stamp "
                "TEXT, tbl INTEGER, col INTEGER, at INTEGER)"},
};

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

bool decodeRow(const void* data, int bytes, int maxCells, QStringList& cells) {
    const char* p = static_cast<const char*>(data);
    qsizetype left = bytes;
    while (left > 0) {
        if (left < 4 || cells.size() >= maxCells)
            return false;
        const quint32 len = qFromLittleEndian<quint32>(p);
        p += 4;
        left -= 4;
        if (qint64(len) > qint64(left))
            return false;
        cells.append(QString::fromUtf8(p, qsizetype(len)));
        p += len;
        left -= qsizetype(len);
    }
    return true;
}

// A snapshot's waiting hist.txt lines: whole lines, each ending with its only CR LF.
bool splitHistoryLines(const void* data, int bytes, QList<QByteArray>& lines) {
    const QByteArrayView all(static_cast<const char*>(data), bytes);
    qsizetype from = 0;
    while (from < all.size()) {
        const qsizetype end = all.indexOf('\n', from);
        if (end < 0 || lines.size() >= kMaxHistoryRows)
            return false;
        const QByteArrayView line = all.sliced(from, end + 1 - from);
        if (line.size() < 2 || line[line.size() - 2] != '\r' ||
            line.first(line.size() - 2).contains('\r'))
            return false;
        lines.append(line.toByteArray());
        from = end + 1;
    }
    return true;
}

// A change's hist.txt line state: 0 written, 1 waiting. A waiting line is written to hist.txt
// later, so it must be one line.
bool oneLine(const QByteArray& id, const QString& stamp, qint64 lineState) {
    return lineState == 0 || (lineState == 1 && !id.contains('\r') && !id.contains('\n') &&
                              !stamp.contains(u'\r') && !stamp.contains(u'\n'));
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
                if (!file_.isOpen())
                    file_ = platform::OpenFile(path_, platform::OpenFile::Purpose::Sync);
                file_.sync();
                lock.lock();
                continue;
            }
            if (stop_)
                return;
        }
    }

    QString path_; // the write-ahead log: every committed change is in it
    platform::OpenFile file_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// What the writer knows of the snapshot it wrote last and the changes since.
struct RecoveryStore::Costs {
    Shape shape[3];
    qint64 snapshot = 0;
    qint64 tail = 0;
    qint64 historyBytes = 0; // the history's stored bytes with the check-ins since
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

void RecoveryStore::setOwn(const QString& dir) {
    own_ = dir;
    std::lock_guard guard(ownMutex_);
    ownShared_ = dir;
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
        remade_ = false; // "kept again" says it all
        return News::Back;
    }
    if (remade_) {
        remade_ = false;
        return News::Remade;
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
    dbFile_.reset();
    walIndex_.reset();
    costs_.reset();
}

bool RecoveryStore::ensureOwnFolder() {
    if (!own_.isEmpty())
        return true;
    const bool existed = platform::inspectPath(folder_).kind != PathKind::Missing;
    if (!QDir().mkpath(folder_)) {
        fail(QStringLiteral("%1: %2").arg(folder_, QStringLiteral("フォルダーを作成できません")));
        return false;
    }
    // The folder that holds the instances must be a real folder of this user: data written
    // through a link would land, and be removed, somewhere that is not ours.
    if (platform::inspectPath(folder_).kind != PathKind::Folder) {
        fail(QStringLiteral("%1: %2").arg(
            folder_, QStringLiteral("このユーザーのフォルダーではありません")));
        return false;
    }
    if (!existed)
        platform::syncFolder(QFileInfo(folder_).path());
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
    // The new folder's name is durable before anything in it counts.
    platform::syncFolder(folder_);
    // The lock first: from here on no other start takes this folder for an ended instance's.
    auto lock = std::make_unique<platform::OpenFile>(dir + u'/' + kLockName,
                                                     platform::OpenFile::Purpose::Lock);
    if (lock->tryLock() != platform::OpenFile::Lock::Taken) {
        fail(QStringLiteral("%1: %2").arg(dir, QStringLiteral("ロックできません")));
        lock.reset();
        QFile::remove(dir + u'/' + kLockName);
        QDir().rmdir(dir);
        return false;
    }
    QFile marker(dir + u'/' + kMarkerName);
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        marker.write(kMarkerText) != kMarkerText.size() || !marker.flush()) {
        fail(QStringLiteral("%1: %2").arg(marker.fileName(), marker.errorString()));
        marker.close();
        removeHeld(dir, std::move(lock));
        return false;
    }
    marker.close();
    // A marker lost to a power cut would leave the data unrecognised: on the device too.
    platform::OpenFile(marker.fileName(), platform::OpenFile::Purpose::Sync).sync();
    setOwn(dir);
    lock_ = std::move(lock);
    return true;
}

bool RecoveryStore::openDatabase() {
    if (db_)
        return true;
    // A folder that went before its database was opened in it is made anew.
    if (!own_.isEmpty() && platform::inspectPath(own_).kind != PathKind::Folder)
        abandonFolder();
    if (!ensureOwnFolder())
        return false;
    const QByteArray path = dataPath().toUtf8();
    int rc =
        sqlite3_open_v2(path.constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc == SQLITE_OK) {
        dbFile_ =
            std::make_unique<platform::OpenFile>(dataPath(), platform::OpenFile::Purpose::Sync);
        if (!dbFile_->isOpen())
            rc = SQLITE_CANTOPEN;
    }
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
    // memory, with no shared-memory file beside the database. No temporary file, ever.
    const char* synchronous = sync_ ? "PRAGMA synchronous=NORMAL;" : "PRAGMA synchronous=FULL;";
    if (!exec(db_, "PRAGMA locking_mode=EXCLUSIVE;") || !exec(db_, "PRAGMA journal_mode=WAL;") ||
        !exec(db_, "PRAGMA temp_store=MEMORY;") || !exec(db_, synchronous)) {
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
    // Nothing the reader would refuse is written: a roll call beyond the bounds is not kept,
    // and the user hears of it.
    const RollTable* tables[] = {&rc.fullRoll(), &rc.pendingRoll(), &rc.historyTable()};
    const int maxRows[] = {kMaxRollRows, kMaxRollRows, kMaxHistoryRows};
    const qint64 maxBytes[] = {kMaxRollTableBytes, kMaxRollTableBytes, kMaxHistoryBytes};
    const QByteArray source = rc.rollSource().toUtf8();
    bool fits = rc.rollRowCount() >= 0 && rc.rollRowCount() <= kMaxRollRows &&
                rc.rollColCount() >= 0 && rc.rollColCount() <= kMaxRollCols &&
                rc.unsavedCheckIns() >= 0 && rc.unsavedCheckIns() <= kMaxHistoryRows &&
                source.size() <= kMaxSourceBytes;
    for (int t = 0; t < 3 && fits; ++t)
        fits = tables[t]->rowCount() <= maxRows[t] && tables[t]->colCount() <= kMaxColumns &&
               tables[t]->fixedRows() <= 1;
    if (!fits) {
        fail(QStringLiteral("%1: %2").arg(
            dataPath(), QStringLiteral("出欠の記録が大きすぎるため、書き込めません")));
        return false;
    }

    // One transaction with the tables themselves: a database is empty (nothing to offer) or
    // holds a whole snapshot, whatever moment a crash or a power cut comes.
    if (!exec(db_, "BEGIN IMMEDIATE")) {
        fail(QStringLiteral("%1: %2").arg(dataPath(), sqliteError(db_, SQLITE_ERROR)));
        return false;
    }
    bool ok = true;
    for (const TableSql& t : kTables) {
        const QByteArray create =
            QByteArray("CREATE TABLE IF NOT EXISTS ") + (t.sql + std::strlen("CREATE TABLE "));
        ok = ok && exec(db_, create.constData());
    }
    ok = ok && exec(db_, "DELETE FROM meta; DELETE FROM grids; DELETE FROM cells; "
                         "DELETE FROM changes;");
    auto costs = std::make_unique<Costs>();
    {
        Statement meta(db_, "INSERT INTO meta(k, v) VALUES(?1, ?2)");
        auto put = [&](const char* key, const QVariant& v) {
            if (!ok || !meta)
                return void(ok = false);
            sqlite3_bind_text(meta.s, 1, key, -1, SQLITE_STATIC);
            if (v.typeId() == QMetaType::QString) {
                const QByteArray u = v.toString().toUtf8();
                sqlite3_bind_text(meta.s, 2, u.constData(), int(u.size()), SQLITE_TRANSIENT);
            } else if (v.typeId() == QMetaType::QByteArray) {
                const QByteArray b = v.toByteArray();
                sqlite3_bind_blob(meta.s, 2, b.constData(), int(b.size()), SQLITE_TRANSIENT);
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
        if (!rc.unwrittenHistory().isEmpty())
            put("unwritten", rc.unwrittenHistory().join());

        Statement grid(db_, "INSERT INTO grids(tbl, rows, cols, fixed) VALUES(?1, ?2, ?3, ?4)");
        Statement cells(db_, "INSERT INTO cells(tbl, r, data) VALUES(?1, ?2, ?3)");
        ok = ok && grid && cells;
        for (int t = 0; t < 3 && ok; ++t) {
            const RollTable::Image im = tables[t]->image();
            Shape& shape = costs->shape[t];
            shape.rows = im.rowCount;
            shape.cols = im.colCount;
            sqlite3_bind_int(grid.s, 1, t);
            sqlite3_bind_int(grid.s, 2, im.rowCount);
            sqlite3_bind_int(grid.s, 3, im.colCount);
            sqlite3_bind_int(grid.s, 4, im.fixedRows);
            ok = sqlite3_step(grid.s) == SQLITE_DONE;
            sqlite3_reset(grid.s);
            // Every stored row, cells beyond the counts too: the table comes back exactly.
            if (im.rows.size() > maxRows[t]) {
                fail(QStringLiteral("%1: %2").arg(
                    dataPath(), QStringLiteral("出欠の記録が大きすぎるため、書き込めません")));
                return false;
            }
            for (qsizetype r = 0; r < im.rows.size() && ok; ++r) {
                const QStringList& row = im.rows[r];
                bool empty = true;
                for (const QString& c : row)
                    empty = empty && c.isEmpty();
                if (empty)
                    continue; // the history's rows below the last are empty
                const QByteArray data = encodeRow(row);
                ++shape.storedRows;
                shape.bytes += data.size();
                shape.widestRow = std::max<qint64>(shape.widestRow, data.size());
                shape.bottomStored = shape.bottomStored || r == im.rowCount - 1;
                shape.irregular = shape.irregular || r >= im.rowCount || row.size() > im.colCount;
                if (shape.bytes > maxBytes[t] || row.size() > kMaxColumns) {
                    fail(QStringLiteral("%1: %2").arg(
                        dataPath(), QStringLiteral("出欠の記録が大きすぎるため、書き込めません")));
                    return false;
                }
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
    costs->snapshot = snapshotCost(costs->shape);
    costs->historyBytes = costs->shape[2].bytes;
    costs_ = std::move(costs);
    if (!insertChange_) {
        // The first snapshot of this database: the files' names in the folder are durable by
        // the time the log's first sync is.
        platform::syncFolder(own_);
        if (sqlite3_prepare_v2(db_,
                               "INSERT INTO changes(kind, id, stamp, tbl, col, at) "
                               "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                               -1, &insertChange_, nullptr) != SQLITE_OK) {
            fail(QStringLiteral("%1: %2").arg(dataPath(), sqliteError(db_, SQLITE_ERROR)));
            closeDatabase();
            return false;
        }
    }
    committed();
    return true;
}

bool RecoveryStore::writeChange(int kind, const QByteArray& id, const QString& stamp, int table,
                                int col) {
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
        return false;
    }
    committed();
    return true;
}

void RecoveryStore::record(const RollCall& rc, int kind, const QByteArray& id, const QString& stamp,
                           int table, int col) {
    bool wrote;
    if (needSnapshot_ || !db_ || !costs_ || !insertChange_) {
        // After a change that was not written, the change alone would be replayed on the
        // wrong tables: the whole roll call goes instead.
        wrote = writeSnapshot(rc);
    } else {
        const qint64 stampBytes = stamp.toUtf8().size();
        const qint64 cost = changeCost(kind, table, id.size(), stampBytes, costs_->shape);
        const qint64 history = historyGrowth(kind, id.size(), stampBytes);
        const bool asChange = cost >= 0 && tailFits(costs_->snapshot, costs_->tail + cost) &&
                              id.size() <= maxIdBytes(kind) && stampBytes <= kMaxStampBytes &&
                              costs_->historyBytes + history <= kMaxHistoryBytes &&
                              rc.historyTable().rowCount() <= kMaxHistoryRows;
        if (asChange) {
            wrote = writeChange(kind, id, stamp, table, col);
            if (wrote) {
                costs_->tail += cost;
                costs_->historyBytes += history;
            }
        } else {
            // Compaction: a snapshot costs less to replay than the changes would.
            wrote = writeSnapshot(rc);
        }
    }
    if (wrote && !stillInPlace()) {
        // The folder vanished (a cleaner, a user tidying up): SQLite would go on writing
        // files that no start can find. A new folder with the whole roll call instead.
        abandonFolder();
        if (writeSnapshot(rc))
            remade_ = true;
    }
    if (wrote)
        settleRestored();
}

bool RecoveryStore::stillInPlace() {
    // The database still the file at its path, with a name; its log likewise.
    const std::optional<platform::FileId> open = dbFile_ ? dbFile_->id() : std::nullopt;
    const std::optional<platform::FileId> named = platform::idOfPath(dataPath());
    if (!open || !named || open->links == 0 || !open->sameFile(*named))
        return false;
    const std::optional<platform::FileId> wal =
        platform::idOfPath(dataPath() + QStringLiteral("-wal"));
    if (!wal || (walIndex_ && *walIndex_ != wal->index))
        return false;
    walIndex_ = wal->index;
    // The lock file removed or replaced (the folder itself still here): a new one is locked,
    // so that the proof of life stays where other starts look for it.
    const QString lockPath = own_ + u'/' + kLockName;
    const std::optional<platform::FileId> held = lock_ ? lock_->id() : std::nullopt;
    const std::optional<platform::FileId> lockNamed = platform::idOfPath(lockPath);
    if (!held || !lockNamed || held->links == 0 || !held->sameFile(*lockNamed)) {
        auto lock =
            std::make_unique<platform::OpenFile>(lockPath, platform::OpenFile::Purpose::Lock);
        if (lock->tryLock() == platform::OpenFile::Lock::Taken)
            lock_ = std::move(lock);
    }
    return true;
}

void RecoveryStore::abandonFolder() {
    // Nothing at the old path is ours to remove any more.
    closeDatabase();
    lock_.reset();
    setOwn({});
    needSnapshot_ = true;
}

void RecoveryStore::settleRestored() {
    if (!restoredFrom_ || !failure_.isEmpty() || !db_ || !costs_)
        return;
    // This instance's data holds everything: on the device first, then the old data goes, so
    // that a power cut in between finds one or both, never neither.
    platform::OpenFile wal(dataPath() + QStringLiteral("-wal"), platform::OpenFile::Purpose::Sync);
    if (!wal.sync())
        return;
    Claim old = std::move(*restoredFrom_);
    restoredFrom_.reset();
    removeHeld(old.dir, std::move(old.lock));
    platform::syncFolder(folder_);
}

void RecoveryStore::rollReplaced(const RollCall& rc) {
    // A new roll: a snapshot, whatever came before.
    needSnapshot_ = true;
    record(rc, 0, {}, {}, 0, 0);
}

void RecoveryStore::checkedIn(const RollCall& rc, const QByteArray& id8, const QString& stamp,
                              bool lineWritten) {
    record(rc, kCheckIn, id8, stamp, 0, lineWritten ? 0 : 1);
}

void RecoveryStore::sorted(const RollCall& rc, int table, int col) {
    record(rc, kSort, {}, {}, table, col);
}

void RecoveryStore::saved(const RollCall& rc) {
    record(rc, kSave, {}, {}, 0, 0);
}

void RecoveryStore::undone(const RollCall& rc, const UndoStep& step, const QString& stamp,
                           bool lineWritten) {
    // The step whole: its check-in may lie before the last snapshot.
    record(rc, kUndo, step.encode(), stamp, 0, lineWritten ? 0 : 1);
}

void RecoveryStore::historyWritten(const RollCall& rc) {
    record(rc, kHistoryWritten, {}, {}, 0, 0);
}

void RecoveryStore::discard() {
    closeDatabase();
    // A clean end: the user has answered for the restored roll call too.
    if (restoredFrom_) {
        Claim old = std::move(*restoredFrom_);
        restoredFrom_.reset();
        removeHeld(old.dir, std::move(old.lock));
    }
    if (own_.isEmpty())
        return;
    removeHeld(own_, std::move(lock_));
    setOwn({});
    failure_.clear();
    needSnapshot_ = false;
}

namespace {

// ---- Reading an instance's database: only what the tool wrote, with bounded work ----

enum class Read { Ok, Missing, Damaged, Busy, Cancelled };

// Work of the SQL side, in virtual machine steps counted by the progress handler: enough to
// read the largest data the tool writes twice over, and no more.
constexpr int kStepsPerCall = 1000;
constexpr qint64 kMaxCellRows = 2LL * kMaxRollRows + kMaxHistoryRows;
constexpr qint64 kMaxSnapshotCost =
    2 * kMaxRollTableBytes + kMaxHistoryBytes + kMaxCellRows * 64 +
    32LL * (2LL * kMaxRollRows * kMaxColumns + 2LL * kMaxHistoryRows);
constexpr qint64 kMaxChangeRows = (kMaxSnapshotCost + kTailAllowance) / kChangeCost + 1;
constexpr qint64 kStepBudget = 4 * 64 * (kMaxCellRows + kMaxChangeRows) / kStepsPerCall;
// The schema: a few rows; a planted schema of thousands is given up on at once.
constexpr qint64 kSchemaStepBudget = 20;

struct Progress {
    const std::atomic<bool>* cancel = nullptr;
    qint64 budget = 0;
    bool cancelled = false;
};

int onProgress(void* p) {
    auto* progress = static_cast<Progress*>(p);
    if (isCancelled(progress->cancel)) {
        progress->cancelled = true;
        return 1;
    }
    return --progress->budget < 0 ? 1 : 0;
}

class Reader {
  public:
    Reader(sqlite3* db, const std::atomic<bool>* cancel) : db_(db) {
        progress_.cancel = cancel;
        progress_.budget = kSchemaStepBudget;
        sqlite3_progress_handler(db_, kStepsPerCall, onProgress, &progress_);
    }

    Read read(RollCall& out, QDateTime& changed);

  private:
    // What an SQLite result code means for the data: a live holder, a cancel, or damage.
    Read failed(int rc) const {
        if (progress_.cancelled)
            return Read::Cancelled;
        rc &= 0xff;
        return rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? Read::Busy : Read::Damaged;
    }
    Read checkSchema();
    Read readMeta();
    Read readShapes();
    Read checkTail();
    Read checkTailAgain();
    Read readCells(RollTable::Image (&images)[3]);
    Read replayChanges(RollCall& out, qint64& lastChange);

    sqlite3* db_;
    Progress progress_;
    QHash<QByteArray, qint64> ints_;
    QString source_;
    QList<QByteArray> unwritten_; // hist.txt lines that wait
    Shape shape_[3];
    qint64 fixed_[3] = {0, 0, 0};
    QHash<QPair<qint64, qint64>, qint64> tailKinds_; // changes by kind (and sorted table)
    qint64 tailBytes_ = 0;
};

Read Reader::checkSchema() {
    Statement s(db_, "SELECT type, name, tbl_name, sql FROM sqlite_master");
    if (!s)
        return failed(s.prepared);
    bool seen[std::size(kTables)] = {};
    int rows = 0;
    int step;
    while ((step = sqlite3_step(s.s)) == SQLITE_ROW) {
        const auto text = [&](int col) {
            const char* t = reinterpret_cast<const char*>(sqlite3_column_text(s.s, col));
            return QByteArray(t ? t : "");
        };
        bool known = false;
        for (size_t i = 0; i < std::size(kTables); ++i) {
            if (text(1) == kTables[i].name && text(0) == "table" && text(2) == kTables[i].name &&
                text(3) == kTables[i].sql && !seen[i]) {
                seen[i] = known = true;
                break;
            }
        }
        if (!known)
            return Read::Damaged; // a view, a trigger, an index, a virtual table, another table
        ++rows;
    }
    if (step != SQLITE_DONE)
        return failed(step);
    if (rows == 0)
        return Read::Missing; // made, but its first snapshot never completed
    return rows == int(std::size(kTables)) ? Read::Ok : Read::Damaged;
}

Read Reader::readMeta() {
    Statement meta(db_, "SELECT k, v FROM meta");
    if (!meta)
        return failed(meta.prepared);
    int step;
    int n = 0;
    while ((step = sqlite3_step(meta.s)) == SQLITE_ROW) {
        if (++n > 16)
            return Read::Damaged;
        const QByteArray key(reinterpret_cast<const char*>(sqlite3_column_text(meta.s, 0)));
        if (key == "source") {
            const int bytes = sqlite3_column_bytes(meta.s, 1);
            if (bytes > kMaxSourceBytes)
                return Read::Damaged;
            source_ = QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(meta.s, 1)), bytes);
        } else if (key == "unwritten") {
            if (sqlite3_column_type(meta.s, 1) != SQLITE_BLOB ||
                sqlite3_column_bytes(meta.s, 1) > 2 * kMaxHistoryBytes ||
                !splitHistoryLines(sqlite3_column_blob(meta.s, 1), sqlite3_column_bytes(meta.s, 1),
                                   unwritten_))
                return Read::Damaged;
        } else {
            if (sqlite3_column_type(meta.s, 1) != SQLITE_INTEGER)
                return Read::Damaged;
            ints_.insert(key, sqlite3_column_int64(meta.s, 1));
        }
    }
    if (step != SQLITE_DONE)
        return failed(step);
    if (n == 0)
        return Read::Missing; // the tables made, their first snapshot never written
    const auto in = [&](const char* key, qint64 lo, qint64 hi) {
        const auto it = ints_.constFind(key);
        return it != ints_.constEnd() && *it >= lo && *it <= hi;
    };
    if (!in("format", kFormat, kFormat) || !in("rows", 0, kMaxRollRows) ||
        !in("cols", 0, kMaxRollCols) || !in("modified", 0, 1) ||
        !in("unsaved", 0, kMaxHistoryRows) || !in("at", 0, std::numeric_limits<qint64>::max()))
        return Read::Damaged;
    return Read::Ok;
}

// The tables' shapes, from the stored lengths alone: what the replay will cost is known
// before a single cell is read.
Read Reader::readShapes() {
    const int maxRows[3] = {kMaxRollRows, kMaxRollRows, kMaxHistoryRows};
    const qint64 maxBytes[3] = {kMaxRollTableBytes, kMaxRollTableBytes, kMaxHistoryBytes};
    bool seen[3] = {false, false, false};
    {
        Statement grids(db_, "SELECT tbl, rows, cols, fixed FROM grids");
        if (!grids)
            return failed(grids.prepared);
        int step;
        while ((step = sqlite3_step(grids.s)) == SQLITE_ROW) {
            const qint64 t = sqlite3_column_int64(grids.s, 0);
            if (t < 0 || t > 2 || seen[t])
                return Read::Damaged;
            const qint64 rows = sqlite3_column_int64(grids.s, 1);
            const qint64 cols = sqlite3_column_int64(grids.s, 2);
            const qint64 fixed = sqlite3_column_int64(grids.s, 3);
            if (rows < 1 || rows > maxRows[t] || cols < 1 || cols > kMaxColumns || fixed < 0 ||
                fixed > 1)
                return Read::Damaged;
            seen[t] = true;
            shape_[t].rows = rows;
            shape_[t].cols = cols;
            fixed_[t] = fixed;
        }
        if (step != SQLITE_DONE)
            return failed(step);
        if (!seen[0] || !seen[1] || !seen[2])
            return Read::Damaged;
    }
    Statement cells(db_, "SELECT tbl, r, length(data) FROM cells");
    if (!cells)
        return failed(cells.prepared);
    int step;
    while ((step = sqlite3_step(cells.s)) == SQLITE_ROW) {
        const qint64 t = sqlite3_column_int64(cells.s, 0);
        if (t < 0 || t > 2)
            return Read::Damaged;
        Shape& s = shape_[t];
        const qint64 r = sqlite3_column_int64(cells.s, 1);
        const qint64 bytes = sqlite3_column_int64(cells.s, 2);
        if (r < 0 || r >= maxRows[t] || bytes < 0)
            return Read::Damaged;
        s.irregular = s.irregular || r >= s.rows;
        ++s.storedRows;
        s.bytes += bytes;
        s.widestRow = std::max(s.widestRow, bytes);
        s.bottomStored = s.bottomStored || r == s.rows - 1;
        if (s.bytes > maxBytes[t])
            return Read::Damaged;
    }
    return step == SQLITE_DONE ? Read::Ok : failed(step);
}

// The changes' cost against the snapshot's, before any of them is applied: more than the
// writer ever leaves is planted, refused at once.
Read Reader::checkTail() {
    Statement changes(db_, "SELECT kind, tbl, length(id), length(stamp) FROM changes");
    if (!changes)
        return failed(changes.prepared);
    const qint64 snapshot = snapshotCost(shape_);
    qint64 tail = 0;
    qint64 history = shape_[2].bytes;
    int step;
    while ((step = sqlite3_step(changes.s)) == SQLITE_ROW) {
        const qint64 kind = sqlite3_column_int64(changes.s, 0);
        const qint64 table = sqlite3_column_int64(changes.s, 1) == 1 ? 1 : 0;
        const qint64 idBytes = sqlite3_column_int64(changes.s, 2);
        const qint64 stampBytes = sqlite3_column_int64(changes.s, 3);
        const qint64 cost = changeCost(kind, table, idBytes, stampBytes, shape_);
        if (cost < 0 || idBytes > maxIdBytes(kind) || stampBytes > kMaxStampBytes)
            return Read::Damaged;
        // Kept by kind, for the count again once the cells show what lies beyond the counts.
        tailKinds_[{kind, kind == kSort ? table : 0}] += 1;
        tailBytes_ += idBytes + stampBytes;
        tail += cost;
        history += historyGrowth(kind, idBytes, stampBytes);
        if (!tailFits(snapshot, tail) || history > kMaxHistoryBytes)
            return Read::Damaged;
    }
    return step == SQLITE_DONE ? Read::Ok : failed(step);
}

Read Reader::checkTailAgain() {
    qint64 tail = tailBytes_;
    for (auto it = tailKinds_.cbegin(); it != tailKinds_.cend(); ++it)
        tail += it.value() * fixedCost(it.key().first, it.key().second, shape_);
    return tailFits(snapshotCost(shape_), tail) ? Read::Ok : Read::Damaged;
}

Read Reader::readCells(RollTable::Image (&images)[3]) {
    const int maxRows[3] = {kMaxRollRows, kMaxRollRows, kMaxHistoryRows};
    for (int t = 0; t < 3; ++t) {
        images[t].rowCount = int(shape_[t].rows);
        images[t].colCount = int(shape_[t].cols);
        images[t].fixedRows = int(fixed_[t]);
    }
    Statement cells(db_, "SELECT tbl, r, data FROM cells ORDER BY tbl, r");
    if (!cells)
        return failed(cells.prepared);
    int step;
    while ((step = sqlite3_step(cells.s)) == SQLITE_ROW) {
        if (isCancelled(progress_.cancel))
            return Read::Cancelled;
        const qint64 t = sqlite3_column_int64(cells.s, 0);
        const qint64 r = sqlite3_column_int64(cells.s, 1);
        if (t < 0 || t > 2 || r < 0 || r >= maxRows[t])
            return Read::Damaged;
        QList<QStringList>& rows = images[t].rows;
        if (rows.size() <= r)
            rows.resize(r + 1);
        const void* data = sqlite3_column_blob(cells.s, 2);
        const int bytes = sqlite3_column_bytes(cells.s, 2);
        if (!rows[r].isEmpty() || !decodeRow(data, bytes, kMaxColumns, rows[r]))
            return Read::Damaged;
        shape_[t].irregular = shape_[t].irregular || rows[r].size() > shape_[t].cols;
    }
    return step == SQLITE_DONE ? Read::Ok : failed(step);
}

Read Reader::replayChanges(RollCall& out, qint64& lastChange) {
    Statement changes(db_, "SELECT kind, id, stamp, tbl, col, at FROM changes ORDER BY seq");
    if (!changes)
        return failed(changes.prepared);
    int step;
    while ((step = sqlite3_step(changes.s)) == SQLITE_ROW) {
        if (isCancelled(progress_.cancel))
            return Read::Cancelled;
        const qint64 at = sqlite3_column_int64(changes.s, 5);
        if (at > lastChange)
            lastChange = at;
        switch (sqlite3_column_int64(changes.s, 0)) {
        case kCheckIn: {
            const int idBytes = sqlite3_column_bytes(changes.s, 1);
            const int stampBytes = sqlite3_column_bytes(changes.s, 2);
            if (idBytes > kMaxIdBytes || stampBytes > kMaxStampBytes ||
                out.historyTable().rowCount() >= kMaxHistoryRows)
                return Read::Damaged;
            const QByteArray id(static_cast<const char*>(sqlite3_column_blob(changes.s, 1)),
                                idBytes);
            const QString stamp = QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(changes.s, 2)), stampBytes);
            const qint64 lineState = sqlite3_column_int64(changes.s, 4);
            if (!oneLine(id, stamp, lineState))
                return Read::Damaged;
            CheckInResult ignored;
            out.applyCheckIn(id, stamp, ignored);
            out.replayHistoryLine(historyLineFromStamp(id, stamp), lineState == 0);
            break;
        }
        case kSort: {
            const qint64 t = sqlite3_column_int64(changes.s, 3);
            const qint64 c = sqlite3_column_int64(changes.s, 4);
            if (t < 0 || t > 1)
                return Read::Damaged;
            const RollTable& table = t == 0 ? out.fullRoll() : out.pendingRoll();
            if (c < 0 || c >= table.colCount())
                return Read::Damaged;
            out.sortTable(int(t), int(c));
            break;
        }
        case kSave:
            out.markSaved();
            break;
        case kHistoryWritten:
            out.replayHistoryWritten();
            break;
        case kUndo: {
            const int stepBytes = sqlite3_column_bytes(changes.s, 1);
            const int stampBytes = sqlite3_column_bytes(changes.s, 2);
            if (stepBytes > kMaxStepBytes || stampBytes > kMaxStampBytes ||
                out.historyTable().rowCount() >= kMaxHistoryRows)
                return Read::Damaged;
            const auto step = UndoStep::decode(
                QByteArray(static_cast<const char*>(sqlite3_column_blob(changes.s, 1)), stepBytes));
            const QString stamp = QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(changes.s, 2)), stampBytes);
            const qint64 lineState = sqlite3_column_int64(changes.s, 4);
            if (!step || !oneLine(step->id, stamp, lineState) || !out.replayUndo(*step, stamp))
                return Read::Damaged;
            out.replayHistoryLine(historyLineFromStamp(step->id, stamp, true), lineState == 0);
            break;
        }
        default:
            return Read::Damaged;
        }
    }
    return step == SQLITE_DONE ? Read::Ok : failed(step);
}

// Reads one instance's database into `out`. The schema is the tool's own before anything is
// queried, every count, index and length is checked before it is used, and what the replay
// will cost is known before it starts, so that nothing read can make it allocate without
// bound, hang, or run longer than a snapshot's worth.
Read Reader::read(RollCall& out, QDateTime& changed) {
    // No single value may be longer than the longest row a roll call writes.
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, int(kMaxRowBytes));
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
    if (!exec(db_, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA temp_store=MEMORY; "
                   "PRAGMA cell_size_check=ON; PRAGMA query_only=1;"))
        return failed(sqlite3_errcode(db_));
    Read r = checkSchema();
    if (r != Read::Ok)
        return r;
    progress_.budget = kStepBudget;
    if ((r = readMeta()) != Read::Ok || (r = readShapes()) != Read::Ok ||
        (r = checkTail()) != Read::Ok)
        return r;

    RollTable::Image images[3];
    if ((r = readCells(images)) != Read::Ok || (r = checkTailAgain()) != Read::Ok)
        return r;
    Roll roll;
    roll.full.restore(images[0]);
    roll.pending.restore(images[1]);
    roll.history.emplace(2, 2);
    roll.history->restore(images[2]);
    roll.rowCount = qint32(ints_.value("rows"));
    roll.colCount = qint32(ints_.value("cols"));
    roll.modified = ints_.value("modified") != 0;
    roll.unsavedCheckIns = qint32(ints_.value("unsaved"));
    roll.source = source_;
    roll.unwrittenHistory = std::move(unwritten_);
    out.setJournal(nullptr); // a replay writes nothing
    out.replaceRoll(std::move(roll));

    qint64 lastChange = ints_.value("at");
    if ((r = replayChanges(out, lastChange)) != Read::Ok)
        return r;
    changed = QDateTime::fromMSecsSinceEpoch(lastChange);
    out.prepareRegistration(); // a restored roll call takes any ID next
    return Read::Ok;
}

// Opens an instance's database for a replay. Read and write: the log of an instance that was
// killed is read back through it. The folder is ours and its owner has ended.
int openForReading(const QString& file, sqlite3** db) {
    const QByteArray path = file.toUtf8();
    const int opened = sqlite3_open_v2(path.constData(), db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    // Nothing the file says runs: no trigger, no view, no function from its schema, no
    // write to the schema; closing checkpoints nothing, leaving the files as they were.
    sqlite3_db_config(*db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(*db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(*db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(*db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(*db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return opened;
}

// A live instance holds its database, also when its lock file is gone.
bool databaseHeld(const QString& file) {
    if (platform::inspectPath(file).kind != PathKind::File)
        return false;
    sqlite3* db = nullptr;
    bool held = false;
    if (openForReading(file, &db) == SQLITE_OK) {
        Progress progress;
        progress.budget = kSchemaStepBudget;
        sqlite3_progress_handler(db, kStepsPerCall, onProgress, &progress);
        const int rc = sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) & 0xff;
        held = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
    }
    sqlite3_close_v2(db);
    return held;
}

ReplayResult replayInto(const QString& file, RollCall& rc, QDateTime* changed,
                        const std::atomic<bool>* cancel) {
    if (isCancelled(cancel))
        return ReplayResult::Cancelled;
    const platform::PathInfo data = platform::inspectPath(file);
    if (data.kind == PathKind::Missing)
        return ReplayResult::Missing;
    // Only files of ours, of a size the tool can reach: never a pipe, a device or a link,
    // which could block the start or hand it endless bytes.
    if (data.kind != PathKind::File || data.size > kMaxFileBytes)
        return ReplayResult::Damaged;
    for (const char* side : {"-wal", "-journal", "-shm"}) {
        const platform::PathInfo n = platform::inspectPath(file + QLatin1StringView(side));
        if (n.kind != PathKind::Missing && (n.kind != PathKind::File || n.size > kMaxFileBytes))
            return ReplayResult::Damaged;
    }
    sqlite3* db = nullptr;
    const int opened = openForReading(file, &db);
    RollCall probe;
    QDateTime when;
    Read read = Read::Damaged;
    if (opened == SQLITE_OK) {
        Reader reader(db, cancel);
        read = reader.read(probe, when);
    }
    sqlite3_close_v2(db);
    switch (read) {
    case Read::Ok:
        break;
    case Read::Missing:
        return ReplayResult::Missing;
    case Read::Busy:
        return ReplayResult::Busy;
    case Read::Cancelled:
        return ReplayResult::Cancelled;
    case Read::Damaged:
        return ReplayResult::Damaged;
    }
    RollJournal* const keep = rc.journal();
    rc.setJournal(nullptr);
    rc.replaceRoll(probe.wholeRoll());
    rc.setJournal(keep);
    if (changed)
        *changed = when;
    return ReplayResult::Restored;
}

} // namespace

ReplayResult RecoveryStore::replay(const QString& file, RollCall& rc,
                                   const std::atomic<bool>* cancel) {
    return replayInto(file, rc, nullptr, cancel);
}

RecoveryStore::Scan RecoveryStore::scan(const std::atomic<bool>* cancel) const {
    Scan out;
    // Only a real folder of this user is looked into.
    if (platform::inspectPath(folder_).kind != PathKind::Folder)
        return out;
    const QStringList names = QDir(folder_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                      QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (isCancelled(cancel)) {
            out.cancelled = true;
            break;
        }
        const QString dir = folder_ + u'/' + name;
        {
            std::lock_guard guard(ownMutex_);
            if (dir == ownShared_)
                continue;
        }
        if (!isOwnInstance(dir))
            continue; // not an instance's folder the tool made: left alone
        std::unique_ptr<platform::OpenFile> lock = takeLock(dir);
        if (!lock)
            continue; // its instance is still running
        RollCall probe;
        QDateTime changed;
        const ReplayResult result = replayInto(dir + u'/' + kDataName, probe, &changed, cancel);
        if (result == ReplayResult::Cancelled) {
            out.cancelled = true;
            break;
        }
        switch (result) {
        case ReplayResult::Busy:
        case ReplayResult::Cancelled:
            break; // a live instance whose lock file went: left alone
        case ReplayResult::Missing:
            removeHeld(dir, std::move(lock)); // ended before its first snapshot
            break;
        case ReplayResult::Damaged: {
            lock.reset();
            const QString aside = dir + kDamagedSuffix;
            if (QDir().rename(dir, aside))
                out.setAside.append(aside);
            break;
        }
        case ReplayResult::Restored:
            if (!probe.modified() && probe.unwrittenHistory().isEmpty()) {
                removeHeld(dir, std::move(lock)); // nothing unsaved, no hist.txt line waiting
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
                                                         const std::atomic<bool>* cancel) {
    if (!isOwnInstance(dir))
        return std::nullopt;
    std::unique_ptr<platform::OpenFile> lock = takeLock(dir);
    if (!lock)
        return std::nullopt; // its instance runs, or another took it over meanwhile
    RollCall restored;
    if (replayInto(dir + u'/' + kDataName, restored, nullptr, cancel) != ReplayResult::Restored)
        return std::nullopt;
    return Claim{dir, std::shared_ptr<platform::OpenFile>(std::move(lock)), restored.wholeRoll()};
}

void RecoveryStore::takeOver(Claim claim, RollCall& rc) {
    if (rc.journal() != this) {
        // Restored on screen only: the old data stays as the only copy on disk.
        rc.replaceRoll(std::move(claim.roll));
        return;
    }
    // The old data goes once this instance's data holds everything (at this snapshot, or at
    // the first change written after a failure); a kill in between leaves both, never neither.
    if (restoredFrom_)
        settleRestored();
    Roll roll = std::move(claim.roll);
    claim.roll = Roll();
    restoredFrom_ = std::move(claim);
    rc.replaceRoll(std::move(roll));
}

bool RecoveryStore::restoreFrom(const QString& dir, RollCall& rc) {
    std::optional<Claim> claimed = claim(dir);
    if (!claimed)
        return false;
    takeOver(std::move(*claimed), rc);
    return true;
}

bool RecoveryStore::remove(const QString& dir) {
    if (!isOwnInstance(dir))
        return false;
    std::unique_ptr<platform::OpenFile> lock = takeLock(dir);
    if (!lock || databaseHeld(dir + u'/' + kDataName))
        return false; // its instance runs
    removeHeld(dir, std::move(lock));
    return true;
}

} // namespace core
