/*
 * Reads one file whole through a single open handle, with a POSIX and a Windows version of
 * readFileBytes that take the same steps. Each refuses anything but a regular file within the
 * limit, reads it in chunks, and compares the file's metadata from before and after the read. The
 * size check and the reads use the same handle, so renaming the path in between cannot switch
 * files. Every failure leaves `out` empty and a text in `reason`; success does not touch `reason`.
 */
#include "readfile.h"

#include "cancel.h"
#include "oserror.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#ifdef Q_OS_WIN
#include "platform.h"

#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace files {

namespace {

// Also bounds how much is read between two looks at the cancel request.
constexpr qint64 kChunk = 1 << 20;

#ifndef Q_OS_WIN
// Closes the descriptor on every return path of readFileBytes. Copying is deleted because two
// owners would close the same number twice, and it could by then belong to another file.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Expects a mode that already failed S_ISREG: the last return takes whatever kind the tests above
// it do not name.
QString notRegular(mode_t mode) {
    if (S_ISDIR(mode))
        return core::reasonText(EISDIR);
    if (S_ISFIFO(mode))
        return QStringLiteral("通常のファイルではありません（名前付きパイプ）");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("通常のファイルではありません（装置）");
    if (S_ISSOCK(mode))
        return QStringLiteral("通常のファイルではありません（ソケット）");
    return QStringLiteral("通常のファイルではありません");
}

#endif

QString cannotOpen(int err) {
    return QStringLiteral("ファイルを開けません（%1）").arg(core::reasonText(err));
}

QString cannotRead(int err) {
    return QStringLiteral("ファイルを読み込めません（%1）").arg(core::reasonText(err));
}

QString changed() {
    return QStringLiteral("読み込みの途中でファイルが変更されました（もう一度開いてください）");
}

// The shift drops any fraction of a MiB: 52428800 gives 50.
QString tooLarge(qint64 maxBytes) {
    return QStringLiteral("ファイルが大きすぎます（%1 MB まで）").arg(maxBytes >> 20);
}

#ifndef Q_OS_WIN
// Nanoseconds are compared too, so a second write within the same second can still show. The
// change time catches a write whose modification time was set back afterwards, as programs cannot
// set it directly through the usual calls.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

#endif

} // namespace

#ifndef Q_OS_WIN
bool readFileBytes(const QString& path, qint64 maxBytes, QByteArray& out, QString& reason) {
    out.clear();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It changes
    // nothing for a regular file, the only kind read.
    const Fd fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        reason = cannotOpen(errno);
        return false;
    }
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0) {
        reason = cannotOpen(errno);
        return false;
    }
    // A folder gets this far, since POSIX lets one be opened read-only; its kind shows only here.
    if (!S_ISREG(before.st_mode)) {
        reason = notRegular(before.st_mode);
        return false;
    }
    // Checked before the buffer is allocated, which thus never exceeds maxBytes + 1. A file of
    // exactly maxBytes is accepted.
    if (before.st_size > maxBytes) {
        reason = tooLarge(maxBytes);
        return false;
    }
    // One byte more than the stated size tells a file that grew.
    const qint64 want = qint64(before.st_size) + 1;
    out.resize(want);
    qint64 got = 0;
    while (got < want) {
        // For a file of 1048576 bytes, `want` is 1048577: the first read can fill a whole chunk,
        // the next asks for 1 byte and gets 0. Had the file grown, that byte would arrive and
        // `got` would no longer equal the size.
        const ssize_t n = ::read(fd.get(), out.data() + got, size_t(std::min(kChunk, want - got)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            reason = cannotRead(errno);
            out.clear();
            return false;
        }
        // End of file. If the file shrank, `got` is below the stated size and the check after the
        // loop refuses it.
        if (n == 0)
            break;
        got += n;
        if (testing::afterChunk)
            testing::afterChunk(got);
        // Asked after the test hook, so a cancel raised there takes effect at once, even after the
        // last chunk.
        if (cancelRequested()) {
            reason = cancelledText();
            out.clear();
            return false;
        }
    }
    struct stat after {};
    // A failed second fstat counts as a change, since nothing then shows that the file stayed the
    // same.
    if (got != before.st_size || ::fstat(fd.get(), &after) != 0 || !sameFile(before, after)) {
        reason = changed();
        out.clear();
        return false;
    }
    // Drops the spare byte; an empty file ends as an empty array and success.
    out.resize(got);
    return true;
}

#else
namespace {

// Tests for INVALID_HANDLE_VALUE rather than null, as that is what CreateFileW returns on failure.
class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow &&
           a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
           CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0;
}

} // namespace

bool readFileBytes(const QString& path, qint64 maxBytes, QByteArray& out, QString& reason) {
    out.clear();
    const std::wstring name = core::platform::widePath(path);
    // Shared with writers and deleters: the spreadsheet program may hold the roll open.
    const Handle file(CreateFileW(name.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        // Taken before GetFileAttributesW, which can overwrite the thread's last error.
        const int err = core::platform::lastErrno();
        // A folder cannot be opened this way at all: say what it is rather than "denied".
        const DWORD attributes = GetFileAttributesW(name.c_str());
        reason = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                     ? core::reasonText(EISDIR)
                     : cannotOpen(err);
        return false;
    }
    // Disk files only: a named pipe, the console or a device is refused before any read.
    switch (GetFileType(file.get())) {
    case FILE_TYPE_DISK:
        break;
    case FILE_TYPE_PIPE:
        reason = QStringLiteral("通常のファイルではありません（名前付きパイプ）");
        return false;
    case FILE_TYPE_CHAR:
        reason = QStringLiteral("通常のファイルではありません（装置）");
        return false;
    default:
        reason = QStringLiteral("通常のファイルではありません");
        return false;
    }
    BY_HANDLE_FILE_INFORMATION before{};
    if (!GetFileInformationByHandle(file.get(), &before)) {
        reason = cannotOpen(core::platform::lastErrno());
        return false;
    }
    if (before.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        reason = core::reasonText(EISDIR);
        return false;
    }
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. High 1 and low 5 give 4294967301.
    const qint64 size = qint64((quint64(before.nFileSizeHigh) << 32) | before.nFileSizeLow);
    if (size > maxBytes) {
        reason = tooLarge(maxBytes);
        return false;
    }
    // One byte more than the stated size tells a file that grew.
    const qint64 want = size + 1;
    out.resize(want);
    qint64 got = 0;
    while (got < want) {
        DWORD n = 0;
        if (!ReadFile(file.get(), out.data() + got, DWORD(std::min(kChunk, want - got)), &n,
                      nullptr)) {
            reason = cannotRead(core::platform::lastErrno());
            out.clear();
            return false;
        }
        if (n == 0)
            break;
        got += n;
        if (testing::afterChunk)
            testing::afterChunk(got);
        if (cancelRequested()) {
            reason = cancelledText();
            out.clear();
            return false;
        }
    }
    BY_HANDLE_FILE_INFORMATION after{};
    // `got` is compared first, and `after` is looked at only once the query has filled it.
    if (got != size || !GetFileInformationByHandle(file.get(), &after) ||
        !sameFile(before, after)) {
        reason = changed();
        out.clear();
        return false;
    }
    out.resize(got);
    return true;
}
#endif

} // namespace files
