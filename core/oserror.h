#pragma once
// Reasons for failed file operations, in the user's language. The system's own texts follow
// the locale (or are English), so a message would mix languages; the error numbers a user
// meets get texts of their own here, and only the rest fall back to the system's text.
#include <QString>

namespace core {

QString reasonText(int err);

} // namespace core
