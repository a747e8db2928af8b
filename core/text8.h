#pragma once
// The tool's 8-bit text. IDs, the check-in message, history lines and saved rolls pass
// through this one module so that the rest of the code never converts on its own. On this
// platform the 8-bit code page is UTF-8: nothing of a text is lost, and 8-bit comparison is
// exact byte comparison of UTF-8.
#include <QByteArray>
#include <QString>

namespace core {

QByteArray toText8(const QString& text);
QString fromText8(const QByteArray& bytes);

// Byte-order mark written before a saved roll when the 8-bit code page is UTF-8.
inline constexpr char kText8Bom[] = "\xEF\xBB\xBF";

} // namespace core
