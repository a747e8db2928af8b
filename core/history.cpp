#include "history.h"

#include "oserror.h"
#include "text8.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#ifdef Q_OS_WIN
#include "platform.h"

#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace core {

namespace {

// "yyyy/MM/dd HH:mm:ss" (a comma before the space in hist.txt), formatted by hand: QDateTime's
// pattern formatting cost more than the whole rest of a check-in. Dates outside four-digit years,
// or invalid ones, take Qt's formatting, which this matches everywhere else.
QByteArray stamp(const QDateTime& at, bool comma) {
    const QDate d = at.date();
    const QTime t = at.time();
    if (!at.isValid() || d.year() < 0 || d.year() > 9999) {
        const QString pattern =
            comma ? QStringLiteral("yyyy/MM/dd, HH:mm:ss") : QStringLiteral("yyyy/MM/dd HH:mm:ss");
        return at.toString(pattern).toLatin1();
    }
    char out[20];
    char* p = out;
    auto two = [&p](int v) {
        *p++ = char('0' + v / 10);
        *p++ = char('0' + v % 10);
    };
    two(d.year() / 100);
    two(d.year() % 100);
    *p++ = '/';
    two(d.month());
    *p++ = '/';
    two(d.day());
    if (comma)
        *p++ = ',';
    *p++ = ' ';
    two(t.hour());
    *p++ = ':';
    two(t.minute());
    *p++ = ':';
    two(t.second());
    return QByteArray(out, p - out);
}

} // namespace

QByteArray historyLine(const QByteArray& id8, const QDateTime& at) {
    QByteArray line = id8;
    line += ", ";
    line += stamp(at, true);
    line += "\r\n";
    return line;
}

QByteArray historyUndoLine(const QByteArray& id8, const QDateTime& at) {
    static const QByteArray mark = toText8(QStringLiteral(", 取消\r\n"));
    QByteArray line = id8;
    line += ", ";
    line += stamp(at, true);
    line += mark;
    return line;
}

QString historyStamp(const QDateTime& at) {
    return QString::fromLatin1(stamp(at, false));
}

QByteArray historyLineFromStamp(const QByteArray& id8, const QString& stamp, bool undo) {
    // The cell is the line's date and time with a space where the line has ", ".
    QByteArray at = stamp.toUtf8();
    const qsizetype space = at.indexOf(' ');
    if (space >= 0)
        at.insert(space, ',');
    QByteArray line = id8;
    line += ", ";
    line += at;
    line += undo ? toText8(QStringLiteral(", 取消\r\n")) : QByteArray("\r\n");
    return line;
}

namespace {

const QString kNotRegular = QStringLiteral("通常のファイルではありません");
const QString kLink = QStringLiteral("リンクです（リンク先には書き込みません）");
const QString kOtherUser = QStringLiteral("ほかのユーザーのファイルです");
const QString kOtherName = QStringLiteral("ほかの場所にもリンクされたファイルです");

} // namespace

HistoryWrite appendHistoryLine(const QString& path, const QByteArray& lines) {
    HistoryWrite result;
    result.path = QFileInfo(path).absoluteFilePath();
#ifdef Q_OS_WIN
    // Append-only access: every WriteFile lands at the end of the file, as one piece, so
    // several copies of the tool writing the same file never interleave their lines. A link
    // (any reparse point) is opened as itself, never followed, and then refused; a dangling
    // one creates nothing.
    const std::wstring name = platform::widePath(path);
    HANDLE file =
        CreateFileW(name.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const int err = platform::lastErrno();
        const DWORD attributes = GetFileAttributesW(name.c_str());
        result.reason =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                ? reasonText(EISDIR)
                : reasonText(err);
        return result;
    }
    // A pipe or a device named hist.txt must never hold up a check-in. (Not
    // GetFileInformationByHandle: its volume query is a round trip under Wine.)
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    LARGE_INTEGER before{};
    if (GetFileType(file) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
        (basic.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
        standard.NumberOfLinks > 1 || !GetFileSizeEx(file, &before)) {
        result.reason = (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? kLink
                        : standard.NumberOfLinks > 1                          ? kOtherName
                                                                              : kNotRegular;
        CloseHandle(file);
        return result;
    }
    DWORD written = 0;
    const bool wrote =
        WriteFile(file, lines.constData(), DWORD(lines.size()), &written, nullptr) != 0;
    const int writeError = wrote ? 0 : platform::lastErrno();
    if (!wrote || written != DWORD(lines.size())) {
        // Cut back to where this write began. The append-only handle cannot shorten the
        // file; a second handle on the same file can.
        LARGE_INTEGER now{};
        if (GetFileSizeEx(file, &now) && now.QuadPart > before.QuadPart) {
            const LONGLONG start = written > 0 ? now.QuadPart - LONGLONG(written) : before.QuadPart;
            HANDLE cut = ReOpenFile(file, GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
            if (cut != INVALID_HANDLE_VALUE) {
                LARGE_INTEGER at{};
                at.QuadPart = start >= before.QuadPart ? start : before.QuadPart;
                if (SetFilePointerEx(cut, at, nullptr, FILE_BEGIN))
                    SetEndOfFile(cut);
                CloseHandle(cut);
            }
        }
        CloseHandle(file);
        result.reason = wrote ? reasonText(ENOSPC) : reasonText(writeError);
        return result;
    }
    if (!CloseHandle(file)) {
        result.reason = reasonText(platform::lastErrno());
        return result;
    }
    result.ok = true;
    return result;
#else
    // Non-blocking: a FIFO or a device named hist.txt must never hold up a check-in. Never
    // through a link: a link planted in its place would carry the lines out of the working
    // folder, and a dangling one would create its target.
    const QByteArray name = QFile::encodeName(path);
    const int fd =
        ::open(name.constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        result.reason = err == ELOOP && ::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode)
                            ? kLink
                            : reasonText(err);
        return result;
    }
    // The tool never changes its user: asked once, not at every check-in.
    static const uid_t self = ::geteuid();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != self || st.st_nlink > 1) {
        result.reason = !S_ISREG(st.st_mode) ? kNotRegular
                        : st.st_uid != self  ? kOtherUser
                                             : kOtherName;
        ::close(fd);
        return result;
    }
    // The whole line in one write() on an O_APPEND descriptor: several copies of the tool
    // writing the same file never interleave their lines.
    ssize_t written;
    do
        written = ::write(fd, lines.constData(), static_cast<size_t>(lines.size()));
    while (written < 0 && errno == EINTR);
    const int writeError = errno;
    if (written != lines.size()) {
        // A short write ends where the file ends now (O_APPEND leaves the offset there): cut
        // it back to where it began, unless another writer has appended since.
        if (written > 0) {
            const off_t end = ::lseek(fd, 0, SEEK_CUR);
            struct stat now {};
            if (end >= written && ::fstat(fd, &now) == 0 && now.st_size == end &&
                ::ftruncate(fd, end - written) != 0) {
                // Nothing more can be done for the file here; the reason below says why.
            }
        }
        ::close(fd);
        result.reason = written < 0 ? reasonText(writeError) : reasonText(ENOSPC);
        return result;
    }
    if (::close(fd) != 0) {
        result.reason = reasonText(errno);
        return result;
    }
    result.ok = true;
    return result;
#endif
}

} // namespace core
