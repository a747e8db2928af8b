#pragma once
// What the Windows forms of the file code share: the system's error as the errno of the same
// meaning (the user's reasons are chosen by errno, see oserror.h), and paths in the form the
// wide-character API takes, so that folders and files with Japanese names work.
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <QString>
#include <string>

namespace core::platform {

// GetLastError() as an errno value; an error with no errno of its own as minus its number
// (reasonText then gives the system's text).
int lastErrno();
std::wstring widePath(const QString& path);

} // namespace core::platform
#endif

// ---- Files held open: identity, sync, proof of life ----
// One interface with its POSIX and Windows halves, for the recovery data.
#include <QString>
#include <cstdint>
#include <optional>

namespace core::platform {

// Which file a name or an open handle is: the device (on Windows 0: the volume is not asked),
// the file's number on it, and how many names it has (0 once removed while still open).
struct FileId {
    quint64 device = 0;
    quint64 index = 0;
    quint64 links = 0;
    bool sameFile(const FileId& o) const { return device == o.device && index == o.index; }
};

// What a path is, never following a link: a link (also a junction or a shortcut on Windows),
// a pipe, a device, or anything of another user is Other.
enum class PathKind { Missing, Folder, File, Other };
struct PathInfo {
    PathKind kind = PathKind::Missing;
    qint64 size = 0;
};
PathInfo inspectPath(const QString& path);

// The file a path names now, without following a link; nothing when there is none.
std::optional<FileId> idOfPath(const QString& path);

// Makes a folder's entries (files made or removed in it) durable. True where the system
// keeps them durable by itself.
bool syncFolder(const QString& path);

// A file held open. Move-only; closed with the object.
class OpenFile {
  public:
    enum class Purpose {
        Sync, // an existing plain file, to sync its data and to know it by its id
        Lock, // a plain file made when missing, to hold an exclusive lock on
    };
    OpenFile() = default;
    OpenFile(const QString& path, Purpose purpose);
    ~OpenFile();
    OpenFile(OpenFile&& o) noexcept;
    OpenFile& operator=(OpenFile&& o) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool isOpen() const;
    std::optional<FileId> id() const;
    // Its data on the device.
    bool sync() const;
    // An exclusive lock that the system gives up when the handle is closed or its process
    // ends, however it ends: the proof that the holder lives. A pid or a time in a file
    // would prove nothing once the system gives the pid to another process.
    enum class Lock { Taken, Busy, Failed };
    Lock tryLock();
    // A lock is refused on opening too when another program holds the file (Windows).
    bool heldElsewhere() const { return heldElsewhere_; }

  private:
    void close();
    std::intptr_t handle_ = -1;
    bool heldElsewhere_ = false;
};

} // namespace core::platform
