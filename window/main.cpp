#include "application.h"

#ifdef Q_OS_WIN
#include <string>
#include <windows.h>

// A named mutex held while the program runs, which the system closes when the process ends,
// however it ends: the setup program and the uninstaller look for it and refuse to replace or
// remove a running program (packaging/windows/varnolt.nsi makes the same name).
static void markRunning() {
    wchar_t user[257] = {};
    DWORD size = 257;
    if (!GetUserNameW(user, &size))
        user[0] = 0;
    const std::wstring name = std::wstring(L"Local\\Varnolt-") + user;
    CreateMutexW(nullptr, FALSE, name.c_str()); // kept open until the end
}
#endif

int main(int argc, char** argv) {
#ifdef Q_OS_WIN
    markRunning();
#endif
    return runVarnolt(argc, argv);
}
