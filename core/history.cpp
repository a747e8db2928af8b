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

HistoryWrite appendHistoryLine(const QString& path, const QByteArray& line) {
    HistoryWrite result;
    result.path = QFileInfo(path).absoluteFilePath();
#ifdef Q_OS_WIN
    // Append-only access: every WriteFile lands at the end of the file, as one piece, so
    // several copies of the tool writing the same file never interleave their lines.
    const std::wstring name = platform::widePath(path);
    HANDLE file = CreateFileW(name.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const int err = platform::lastErrno();
        const DWORD attributes = GetFileAttributesW(name.c_str());
        result.reason =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                ? reasonText(EISDIR)
                : reasonText(err);
        return result;
    }
    // A pipe or a device named hist.txt must never hold up a check-in.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        result.reason = QStringLiteral("通常のファイルではありません");
        CloseHandle(file);
        return result;
    }
    DWORD written = 0;
    const bool wrote =
        WriteFile(file, line.constData(), DWORD(line.size()), &written, nullptr) != 0;
    const int writeError = wrote ? 0 : platform::lastErrno();
    const bool closed = CloseHandle(file) != 0;
    if (!wrote || written != DWORD(line.size())) {
        result.reason = wrote ? reasonText(ENOSPC) : reasonText(writeError);
        return result;
    }
    if (!closed) {
        result.reason = reasonText(platform::lastErrno());
        return result;
    }
    result.ok = true;
    return result;
#else
    // Non-blocking: a FIFO or a device named hist.txt must never hold up a check-in.
    const QByteArray name = QFile::encodeName(path);
    const int fd =
        ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        result.reason = reasonText(errno);
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result.reason = QStringLiteral("通常のファイルではありません");
        ::close(fd);
        return result;
    }
    // The whole line in one write() on an O_APPEND descriptor: several copies of the tool
    // writing the same file never interleave their lines.
    ssize_t written;
    do
        written = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
    while (written < 0 && errno == EINTR);
    const int writeError = errno;
    const int closed = ::close(fd);
    if (written != line.size()) {
        result.reason = written < 0 ? reasonText(writeError) : reasonText(ENOSPC);
        return result;
    }
    if (closed != 0) {
        result.reason = reasonText(errno);
        return result;
    }
    result.ok = true;
    return result;
#endif
}

} // namespace core
