#pragma once
// Keeps an unsaved roll call on disk, so that a crash, a kill, a full disk or a logout loses no
// check-in. Each running instance has a folder of its own under the recovery folder: a marker
// that says the folder is ours, a lock file on which the instance holds an exclusive lock that
// the system gives up when the process ends (its proof of life), and an SQLite database
// (write-ahead log, exclusive locking: no shared memory, so a home folder on the network
// works). A load or a restore writes a snapshot of the tables in one transaction; each change
// since (a check-in, a sort, a save) is one further transaction, committed before the window
// shows the change, so it survives the end of the process however it comes; a second thread
// syncs the log to the device, so that a power loss too loses at most the last moments without
// holding up the next Enter. Once the changes since the last snapshot would cost more to
// replay than the snapshot itself, the next change writes a fresh snapshot instead: a replay
// never does more than a snapshot's worth of work and a bounded tail, so a replay that would
// is no data of this tool. A write that fails (a full disk) leaves the database as it was
// before it; the next change writes a whole snapshot again, so nothing shown is lost once the
// disk has room. A folder that vanishes under a running instance (a cleaner) is noticed after
// the next commit and made anew with the whole roll call. Nothing outside the folders the tool
// made is ever read or removed.
#include "rollcall.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace core {

namespace platform {
class OpenFile;
}

class BackgroundSync;

// What a replay makes of an instance's data.
enum class ReplayResult {
    Restored,  // the roll call as it was at its last change
    Missing,   // no data (the instance ended before its first snapshot was complete)
    Damaged,   // not data this tool wrote, or damaged: nothing of it was applied
    Busy,      // a live instance holds the database: left alone
    Cancelled, // given up at the caller's request: nothing applied, nothing touched
};

class RecoveryStore final : public RollJournal {
  public:
    // `folder` holds the instances' folders; nothing is created before the first change.
    explicit RecoveryStore(QString folder);
    ~RecoveryStore() override;
    RecoveryStore(const RecoveryStore&) = delete;
    RecoveryStore& operator=(const RecoveryStore&) = delete;

    // The user's state folder: $XDG_STATE_HOME/varnolt/recovery (on every system), else
    // ~/.local/state/varnolt/recovery on Linux; the local application data on Windows; never
    // the working folder.
    static QString defaultFolder();
    const QString& folder() const { return folder_; }

    // The changes of a roll call, in the order they happen.
    void rollReplaced(const RollCall& rc) override;
    void checkedIn(const RollCall& rc, const QByteArray& id8, const QString& stamp,
                   bool lineWritten) override;
    void sorted(const RollCall& rc, int table, int col) override;
    void saved(const RollCall& rc) override;
    void undone(const RollCall& rc, const UndoStep& step, const QString& stamp,
                bool lineWritten) override;
    void historyWritten(const RollCall& rc) override;

    // A clean end: this instance's data is removed (and a restored instance's, if it waited).
    void discard();

    // The reason of the last failed write; empty while every change is on disk.
    const QString& failure() const { return failure_; }
    // What the user has not been told yet: that changes are no longer kept (once for each
    // run of failures), that they are kept again, or that this instance's folder vanished and
    // was made anew with every change in it.
    enum class News { None, Lost, Back, Remade };
    News takeNews();

    struct Unfinished {
        QString dir;
        QDateTime changed;
        QString source;     // the roll file's name
        qint32 unsaved = 0; // students counted since the last save
        QString progress;   // the progress text the roll call showed
    };
    struct Scan {
        QList<Unfinished> unfinished; // newest first
        QStringList setAside;         // damaged data, moved aside under these names
        bool cancelled = false;       // stopped at `cancel`: what was not looked at stays
    };
    // Data left by instances that ended with unsaved changes. Data of ended instances with
    // nothing unsaved is removed on the way, damaged data is moved aside (kept, never
    // offered again), running instances and anything the tool did not make are left alone.
    // May run on another thread than the store's changes. `cancel` (may be null), raised by
    // any thread, ends the scan within moments, leaving the data it had not finished with.
    Scan scan(const std::atomic<bool>* cancel = nullptr) const;
    // Restores the roll call an ended instance left and takes its data over as this
    // instance's own. False when the data cannot be read (it is left in place).
    bool restoreFrom(const QString& dir, RollCall& rc);

    // restoreFrom in two steps, so that the reading can run on a worker thread: claim()
    // takes the ended instance's lock and reads its roll call (touching nothing of this
    // store), takeOver() on the roll call's thread puts it in place; the old data goes once
    // this instance's data holds everything.
    struct Claim {
        QString dir;
        std::shared_ptr<platform::OpenFile> lock; // held until the old data is gone
        Roll roll;
    };
    static std::optional<Claim> claim(const QString& dir,
                                      const std::atomic<bool>* cancel = nullptr);
    void takeOver(Claim claim, RollCall& rc);
    // Removes an ended instance's data (the user declined to restore it): only the files the
    // tool makes, and the folder once it is empty. False (nothing removed) while its instance
    // runs.
    static bool remove(const QString& dir);

    // The database of this instance (for tests), empty before the first change.
    QString dataPath() const;

    // Reads an instance's database into rc (nothing is written anywhere). Every value is
    // checked against the limits of a roll call before anything is applied.
    static ReplayResult replay(const QString& file, RollCall& rc,
                               const std::atomic<bool>* cancel = nullptr);

  private:
    struct Costs;
    enum class Write { Change, Snapshot };
    void record(const RollCall& rc, int kind, const QByteArray& id, const QString& stamp, int table,
                int col);
    bool ensureOwnFolder();
    bool openDatabase();
    bool writeSnapshot(const RollCall& rc);
    bool writeChange(int kind, const QByteArray& id, const QString& stamp, int table, int col);
    bool stillInPlace();
    void abandonFolder();
    void committed();
    void settleRestored();
    void fail(const QString& reason);
    void closeDatabase();
    void setOwn(const QString& dir);

    QString folder_;
    QString own_; // this instance's folder, once made
    mutable std::mutex ownMutex_;
    QString ownShared_; // own_, for a scan on another thread
    std::unique_ptr<platform::OpenFile> lock_;
    std::unique_ptr<platform::OpenFile> dbFile_; // the database as opened, to know it by its id
    std::optional<quint64> walIndex_;            // the log's file, once written
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insertChange_ = nullptr;
    bool schemaMade_ = false;
    std::unique_ptr<BackgroundSync> sync_;
    bool syncThreadFailed_ = false;
    bool needSnapshot_ = false; // a change was not written: the next one writes everything
    std::unique_ptr<Costs> costs_;
    QString failure_;
    bool lostReported_ = false;
    bool remade_ = false;
    std::optional<Claim> restoredFrom_; // an old folder that goes once ours holds everything
};

} // namespace core
