#pragma once
// The test area's fixture files (VARNOLT_FIXTURES, set per area), read whole.
#include <QByteArray>
#include <QFile>
#include <QString>

inline QString fixturePath(const QString& relative) {
    return QStringLiteral(VARNOLT_FIXTURES "/") + relative;
}

inline QByteArray fixtureBytes(const QString& relative) {
    QFile f(fixturePath(relative));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(relative));
    return f.readAll();
}
