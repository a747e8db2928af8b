#include "history.h"

#include "oserror.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

QByteArray historyLine(const QByteArray& id8, const QDateTime& at) {
    QByteArray line = id8;
    line += ", ";
    line += at.toString(QStringLiteral("yyyy/MM/dd, HH:mm:ss")).toLatin1();
    line += "\r\n";
    return line;
}

QString historyStamp(const QDateTime& at) {
    return at.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

HistoryWrite appendHistoryLine(const QString& path, const QByteArray& line) {
    HistoryWrite result;
    result.path = QFileInfo(path).absoluteFilePath();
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
}

} // namespace core
