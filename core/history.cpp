#include "history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    QFile file(path);
    // Unbuffered: the line reaches the file in one write() on an O_APPEND descriptor.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        result.reason = file.errorString();
        return result;
    }
    const qint64 written = file.write(line);
    if (written != line.size()) {
        result.reason = file.errorString();
        return result;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        result.reason = file.errorString();
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace core
