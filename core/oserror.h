#pragma once
// Reasons for failed file operations, in the user's language. The system's own texts follow
// the locale (or are English), so a message would mix languages; the error numbers a user
// meets get texts of their own here, and only the rest fall back to the system's text.
#include <QString>

namespace core {

// Not an errno value: a save found its target held open by another program, which Windows
// does not let a file be replaced under (a roll open in the spreadsheet program).
inline constexpr int kHeldOpen = -0x40000000;

QString reasonText(int err);

} // namespace core
