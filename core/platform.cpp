#include "platform.h"

#ifdef Q_OS_WIN
#include <QDir>

#include <cerrno>
#include <windows.h>

namespace core::platform {

int lastErrno() {
    const DWORD code = GetLastError();
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
        return EBUSY;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
        return EIO;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
        return ENXIO;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    default:
        return -int(code);
    }
}

std::wstring widePath(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

} // namespace core::platform
#endif

// ---- Files held open: identity, sync, proof of life ----

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#include <winternl.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace core::platform {

#ifdef Q_OS_WIN

namespace {

HANDLE asHandle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

// The file's number and its names, read from the file system alone. The volume's serial
// number is not asked: GetFileInformationByHandle asks the mount manager for it, a round trip
// of about a millisecond under Wine, and the store asks at every commit. The ids compared are
// of files in one folder, on one volume. A file removed while still open keeps its name until
// its last handle goes, pending deletion: it counts as having none.
std::optional<FileId> idOfHandle(HANDLE h) {
    FILE_STANDARD_INFO standard{};
    FILE_INTERNAL_INFORMATION internal{};
    IO_STATUS_BLOCK io{};
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) ||
        NtQueryInformationFile(h, &io, &internal, sizeof internal, FileInternalInformation) < 0)
        return std::nullopt;
    FileId id;
    id.index = quint64(internal.IndexNumber.QuadPart);
    id.links = standard.DeletePending ? 0 : standard.NumberOfLinks;
    return id;
}

} // namespace

PathInfo inspectPath(const QString& path) {
    PathInfo n;
    QFileInfo fi(path);
    if (fi.isSymLink() || fi.isJunction() || fi.isShortcut()) {
        n.kind = PathKind::Other;
        return n;
    }
    if (!fi.exists())
        return n;
    n.kind = fi.isDir() ? PathKind::Folder : fi.isFile() ? PathKind::File : PathKind::Other;
    n.size = fi.size();
    return n;
}

std::optional<FileId> idOfPath(const QString& path) {
    const HANDLE h =
        CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const std::optional<FileId> id = idOfHandle(h);
    CloseHandle(h);
    return id;
}

bool syncFolder(const QString&) {
    return true; // NTFS keeps its folders' entries in its own log
}

OpenFile::OpenFile(const QString& path, Purpose purpose) {
    // Shared for reading, writing and removal: SQLite and a removal of the folder go on as
    // if this handle were not there. A reparse point is opened itself, never followed.
    const bool lock = purpose == Purpose::Lock;
    const HANDLE h =
        CreateFileW(widePath(path).c_str(), lock ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    lock ? OPEN_ALWAYS : OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        heldElsewhere_ = err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    if (GetFileType(h) != FILE_TYPE_DISK) {
        close();
        return;
    }
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info) ||
        (info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        close();
}

void OpenFile::close() {
    if (handle_ != -1)
        CloseHandle(asHandle(handle_));
    handle_ = -1;
}

std::optional<FileId> OpenFile::id() const {
    if (handle_ == -1)
        return std::nullopt;
    return idOfHandle(asHandle(handle_));
}

bool OpenFile::sync() const {
    return handle_ != -1 && FlushFileBuffers(asHandle(handle_));
}

OpenFile::Lock OpenFile::tryLock() {
    if (handle_ == -1)
        return heldElsewhere_ ? Lock::Busy : Lock::Failed;
    // One byte far beyond any content: the lock bars no reading of the file.
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = 0x7fffffff;
    if (LockFileEx(asHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at))
        return Lock::Taken;
    const DWORD err = GetLastError();
    return err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING ? Lock::Busy : Lock::Failed;
}

#else

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

FileId idOfStat(const struct stat& st) {
    FileId id;
    id.device = quint64(st.st_dev);
    id.index = quint64(st.st_ino);
    id.links = quint64(st.st_nlink);
    return id;
}

} // namespace

PathInfo inspectPath(const QString& path) {
    PathInfo n;
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0) {
        n.kind = errno == ENOENT ? PathKind::Missing : PathKind::Other;
        return n;
    }
    if (st.st_uid != ::geteuid())
        n.kind = PathKind::Other;
    else if (S_ISDIR(st.st_mode))
        n.kind = PathKind::Folder;
    else if (S_ISREG(st.st_mode))
        n.kind = PathKind::File;
    else
        n.kind = PathKind::Other;
    n.size = st.st_size;
    return n;
}

std::optional<FileId> idOfPath(const QString& path) {
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0)
        return std::nullopt;
    return idOfStat(st);
}

bool syncFolder(const QString& path) {
    const int fd =
        ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

OpenFile::OpenFile(const QString& path, Purpose purpose) {
    // Never through a link, never blocking on a pipe; only a plain file is kept open.
    const int flags = purpose == Purpose::Lock ? O_RDWR | O_CREAT : O_RDONLY;
    int fd;
    do {
        fd = ::open(native(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    handle_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        close();
}

void OpenFile::close() {
    if (handle_ >= 0)
        ::close(int(handle_));
    handle_ = -1;
}

std::optional<FileId> OpenFile::id() const {
    struct stat st {};
    if (handle_ < 0 || ::fstat(int(handle_), &st) != 0)
        return std::nullopt;
    return idOfStat(st);
}

bool OpenFile::sync() const {
    return handle_ >= 0 && ::fdatasync(int(handle_)) == 0;
}

OpenFile::Lock OpenFile::tryLock() {
    if (handle_ < 0)
        return Lock::Failed;
    int rc;
#ifdef F_OFD_SETLK
    // A lock of the open file description: held across threads, not lost when another
    // handle of the same file in this process is closed (as a process's own locks are).
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    do {
        rc = ::fcntl(int(handle_), F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
#else
    do {
        rc = ::flock(int(handle_), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
#endif
    if (rc == 0)
        return Lock::Taken;
    return errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK ? Lock::Busy : Lock::Failed;
}

#endif

OpenFile::~OpenFile() {
    close();
}

OpenFile::OpenFile(OpenFile&& o) noexcept : handle_(o.handle_), heldElsewhere_(o.heldElsewhere_) {
    o.handle_ = -1;
}

OpenFile& OpenFile::operator=(OpenFile&& o) noexcept {
    if (this != &o) {
        close();
        handle_ = o.handle_;
        heldElsewhere_ = o.heldElsewhere_;
        o.handle_ = -1;
    }
    return *this;
}

bool OpenFile::isOpen() const {
    return handle_ != -1;
}

} // namespace core::platform
