#pragma once
// Keeps an unsaved roll call on disk, so that a crash, a kill or a logout loses no check-in.
// Each running instance has a folder of its own under the recovery folder, with a lock that
// tells other instances it is alive, and one file: a snapshot of the tables written when a roll
// replaces the last (a load, a restore), followed by one record for each change since (a
// check-in, a sort, a save). A record is in the file before the window shows the change, so it
// survives the end of the process however it comes; a second thread then syncs it to the
// device, so that a power loss too loses at most the last moments, without holding up the next
// Enter. A record cut short is detected by its length and checksum and dropped. A clean end
// removes the folder.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>

class QLockFile;

namespace core {
class BackgroundSync;
}

namespace core {

class RollCall;

class RecoveryStore {
  public:
    // `folder` holds the instances' folders; nothing is created before the first change.
    explicit RecoveryStore(QString folder);
    ~RecoveryStore();
    RecoveryStore(const RecoveryStore&) = delete;
    RecoveryStore& operator=(const RecoveryStore&) = delete;

    // The user's state folder: $XDG_STATE_HOME/varnolt/recovery, else
    // ~/.local/state/varnolt/recovery; never the working folder.
    static QString defaultFolder();
    const QString& folder() const { return folder_; }

    // The changes of a roll call, in the order they happen.
    void rollReplaced(const RollCall& rc);
    void checkedIn(const QByteArray& id8, const QString& stamp);
    void sorted(int table, int col);
    void saved();

    // A clean end: this instance's data is removed.
    void discard();

    // The reason of the last failed write, empty after a write that succeeded.
    const QString& failure() const { return failure_; }
    // True once for each run of failed writes, so that the user is warned once.
    bool takeNewFailure();

    struct Unfinished {
        QString dir;
        QDateTime changed;
    };
    // Data left by instances that ended with unsaved changes, newest first. Data of ended
    // instances with nothing unsaved is removed on the way; running instances are skipped.
    QList<Unfinished> unfinished() const;
    // Restores the roll call an ended instance left and takes its data over as this
    // instance's own. False when the data cannot be read (it is left in place).
    bool restoreFrom(const QString& dir, RollCall& rc);
    // Removes an ended instance's data (the user declined to restore it).
    static void remove(const QString& dir);

    // The file of this instance's data (for tests), empty before the first change.
    QString dataPath() const;

    // Reads an instance's data into rc (nothing is written anywhere). False when the file is
    // missing or its snapshot is unreadable.
    static bool replay(const QString& file, RollCall& rc);

  private:
    bool ensureOwnFolder();
    bool writeRecord(char type, const QByteArray& payload);
    void fail(const QString& reason);

    QString folder_;
    QString own_; // this instance's folder, once made
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<BackgroundSync> sync_;
    int fd_ = -1; // the data file, open for appending after a snapshot
    QString failure_;
    bool failureReported_ = false;
};

} // namespace core
