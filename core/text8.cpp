/*
 * Both directions rest on Qt's UTF-8 conversion; decoding malformed bytes does not fail.
 */
#include "text8.h"

namespace core {

QByteArray toText8(const QString& text) { return text.toUtf8(); }

QString fromText8(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

} // namespace core
