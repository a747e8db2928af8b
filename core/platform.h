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
