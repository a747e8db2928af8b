#include "rollfiles.h"

#include "cancel.h"
#include "error.h"
#include "oserror.h"
#include "pfexcel.h"
#include "rowtext.h"
#include "text8.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <optional>
#ifdef Q_OS_WIN
#include "platform.h"

#include <algorithm>
#include <string>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace files {

namespace {

struct SaveFailure {
    bool created; // false: nothing was written; true: the new file failed on its way
    int err;
};

// A save's temporary file: "<name>.varnolt-XXXXXX.tmp" beside the target, so that a
// leftover is told apart from anything the user keeps there.
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kRandomChars = 6;
constexpr QLatin1StringView kTempMiddle(".varnolt-");
constexpr QLatin1StringView kTempEnd(".tmp");

// Text is the system's form of a name: QByteArray (POSIX) or std::wstring (Windows).
template <typename Text> Text tempNameFor(const Text& target) {
    using Char = typename Text::value_type;
    Text name = target;
    for (const char c : kTempMiddle)
        name += Char(c);
    for (int i = 0; i < kRandomChars; ++i)
        name += Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)]);
    for (const char c : kTempEnd)
        name += Char(c);
    return name;
}

// Whether `entry` is a temporary file name of a save to `base` (both names within a folder).
template <typename Text> bool isTempNameFor(const Text& entry, const Text& base) {
    using Char = typename Text::value_type;
    using Index = typename Text::size_type;
    const auto middle = Index(kTempMiddle.size());
    const auto end = Index(kTempEnd.size());
    if (entry.size() != base.size() + middle + Index(kRandomChars) + end)
        return false;
    Index i = 0;
    for (; i < base.size(); ++i)
        if (entry[i] != base[i])
            return false;
    for (const char c : kTempMiddle)
        if (entry[i++] != Char(c))
            return false;
    for (int k = 0; k < kRandomChars; ++k, ++i) {
        const Char c = entry[i];
        if (!((c >= Char('A') && c <= Char('Z')) || (c >= Char('a') && c <= Char('z')) ||
              (c >= Char('0') && c <= Char('9'))))
            return false;
    }
    for (const char c : kTempEnd)
        if (entry[i++] != Char(c))
            return false;
    return true;
}

#ifdef Q_OS_WIN
// The temporary file of a save: removed again unless it took the target's place.
class TempFile {
  public:
    ~TempFile() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        if (!name.empty())
            DeleteFileW(name.c_str());
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring name;
};

// Whether another program holds the file open without letting it be deleted: Windows then
// refuses to replace it, with "access denied" as for a file one may not write, and refuses
// anyone to open it for deletion.
bool heldOpen(const std::wstring& name) {
    const HANDLE h =
        CreateFileW(name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// Removes what killed saves left beside the target. A running save holds its file open
// without sharing, so the delete fails for it; links and folders are left alone.
void removeStaleTemps(const QFileInfo& target) {
    const std::wstring folder = core::platform::widePath(target.absolutePath()) + L'\\';
    const std::wstring base = target.fileName().toStdWString();
    WIN32_FIND_DATAW found;
    const std::wstring pattern = folder + base + L".varnolt-*.tmp";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring entry(found.cFileName);
        if (isTempNameFor(entry, base) &&
            !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            DeleteFileW((folder + entry).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// The same guarantees as below with Windows' calls: a new file beside the target, its bytes
// flushed to the disk, then moved over the target in one step. The new file takes the
// folder's permissions, as every file made there does; a read-only target is not replaced.
std::optional<SaveFailure> writeAtomically(const QString& path, QByteArrayView bytes) {
    QFileInfo target(path);
    for (int depth = 0; target.isSymLink(); ++depth) {
        if (depth == 40)
            return SaveFailure{false, ELOOP};
        target.setFile(target.symLinkTarget());
    }
    const std::wstring finalName = core::platform::widePath(target.filePath());
    const DWORD attributes = GetFileAttributesW(finalName.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return SaveFailure{false, EISDIR};
        if (attributes & FILE_ATTRIBUTE_READONLY)
            return SaveFailure{false, EACCES};
    }
    removeStaleTemps(target);

    TempFile temp;
    for (int attempt = 0; temp.handle == INVALID_HANDLE_VALUE; ++attempt) {
        const std::wstring name = tempNameFor(finalName);
        temp.handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (temp.handle != INVALID_HANDLE_VALUE)
            temp.name = name;
        else if (GetLastError() != ERROR_FILE_EXISTS || attempt == 100)
            return SaveFailure{false, core::platform::lastErrno()};
    }
    for (qsizetype done = 0; done < bytes.size();) {
        DWORD n = 0;
        const DWORD chunk = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 30));
        if (!WriteFile(temp.handle, bytes.data() + done, chunk, &n, nullptr))
            return SaveFailure{true, core::platform::lastErrno()};
        if (n == 0)
            return SaveFailure{true, EIO};
        done += n;
        if (testing::duringSave)
            testing::duringSave();
    }
    if (!FlushFileBuffers(temp.handle))
        return SaveFailure{true, core::platform::lastErrno()};
    const HANDLE handle = temp.handle;
    temp.handle = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle))
        return SaveFailure{true, core::platform::lastErrno()};
    if (!MoveFileExW(temp.name.c_str(), finalName.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
            (code == ERROR_ACCESS_DENIED && heldOpen(finalName)))
            return SaveFailure{true, core::kHeldOpen};
        SetLastError(code);
        return SaveFailure{true, core::platform::lastErrno()};
    }
    temp.name.clear();
    return std::nullopt;
}
#else
// The temporary file of a save: removed again unless it took the target's place.
class TempFile {
  public:
    ~TempFile() {
        if (fd >= 0)
            ::close(fd);
        if (!name.isEmpty())
            ::unlink(name.constData());
    }
    int fd = -1;
    QByteArray name;
};

// Removes what killed saves left beside the target: only plain files of this user with the
// temporary name, never through a link, and never one that a running save holds (it keeps
// a lock on its file until the file has taken the target's place).
void removeStaleTemps(const QByteArray& folder, const QByteArray& base) {
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray entry(e->d_name);
        struct stat st {};
        if (!isTempNameFor(entry, base) ||
            ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        if (::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev &&
            opened.st_nlink == 1 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Writes the bytes to the temporary file and syncs it; `duringSave` after each write.
std::optional<SaveFailure> writeAll(int fd, QByteArrayView bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return SaveFailure{true, n < 0 ? errno : EIO};
        done += n;
        if (testing::duringSave)
            testing::duringSave();
    }
    if (::fsync(fd) != 0)
        return SaveFailure{true, errno};
    return std::nullopt;
}

// Written by hand rather than with QSaveFile, which reports a failure only as the system's
// text, without the error number that the user's reason is chosen by. The guarantees are
// QSaveFile's: the bytes go to a new file beside the target, reach the disk, and then take
// the target's place by a rename, so the path names the old file or the new one, whole. As
// there, a symbolic link is followed (the file it names is replaced), an existing file that
// may not be written is not replaced, and the new file takes the old one's permissions.
// Where the file system allows, the new file has no name until it is whole (O_TMPFILE), so
// a kill while it is written leaves nothing; it is then linked under a temporary name and
// renamed over the target, as the link cannot replace a file.
std::optional<SaveFailure> writeAtomically(const QString& path, QByteArrayView bytes) {
    QFileInfo target(path);
    for (int depth = 0; target.isSymLink(); ++depth) {
        if (depth == 40)
            return SaveFailure{false, ELOOP};
        target.setFile(target.symLinkTarget());
    }
    const QByteArray finalName = QFile::encodeName(target.filePath());
    struct stat old {};
    const bool exists = ::stat(finalName.constData(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return SaveFailure{false, EISDIR};
    if (exists && ::faccessat(AT_FDCWD, finalName.constData(), W_OK, AT_EACCESS) != 0)
        return SaveFailure{false, errno};
    const QByteArray folder = QFile::encodeName(target.absolutePath());
    removeStaleTemps(folder, QFile::encodeName(target.fileName()));

    // Private until it has the old file's permissions; a new roll gets the usual ones.
    const mode_t mode = exists ? 0600 : 0666;
    for (bool unnamed = !testing::namedTempFile;; unnamed = false) {
        TempFile temp;
        if (unnamed) {
            temp.fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
            if (temp.fd < 0)
                continue; // not on this file system: a named file instead
        } else {
            for (int attempt = 0; temp.fd < 0; ++attempt) {
                const QByteArray name = tempNameFor(finalName);
                temp.fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
                if (temp.fd >= 0)
                    temp.name = name;
                else if (errno != EEXIST || attempt == 100)
                    return SaveFailure{false, errno};
            }
        }
        // Held until the rename: the next save's clean-up leaves a running save's file alone.
        ::flock(temp.fd, LOCK_EX | LOCK_NB);
        if (exists)
            ::fchmod(temp.fd, old.st_mode & 07777);
        if (auto failed = writeAll(temp.fd, bytes))
            return failed;
        if (unnamed) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(temp.fd);
            for (int attempt = 0; temp.name.isEmpty(); ++attempt) {
                const QByteArray name = tempNameFor(finalName);
                if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(),
                             AT_SYMLINK_FOLLOW) == 0)
                    temp.name = name;
                else if (errno != EEXIST || attempt == 100)
                    break;
            }
            if (temp.name.isEmpty())
                continue; // no way to name it (no /proc): written again under a name
        }
        const int fd = temp.fd;
        temp.fd = -1;
        if (::close(fd) != 0)
            return SaveFailure{true, errno};
        if (::rename(temp.name.constData(), finalName.constData()) != 0)
            return SaveFailure{true, errno};
        temp.name.clear();
        return std::nullopt;
    }
}

#endif

} // namespace

RollBranch branchFor(const QString& path) {
    // Paths here use "/" only; a dot in a folder name is no extension.
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0 || dot < path.lastIndexOf(u'/'))
        return RollBranch::None;
    const QString ext = path.mid(dot).toLower();
    if (ext == u".csv")
        return RollBranch::Csv;
    if (ext == u".xlsx" || ext == u".xls")
        return RollBranch::Workbook;
    return RollBranch::None;
}

int maxColumns(RollBranch branch) {
    return branch == RollBranch::Csv ? core::kRollMaxColumns + 1 : core::kRollMaxColumns;
}

ParsedRoll parseRollFile(const QString& path, RollBranch branch, const std::atomic<bool>* cancel) {
    const CancelScope scope(cancel);
    ParsedRoll parsed;
    parsed.source = QFileInfo(path).fileName();
    LoadOutcome& out = parsed.outcome;
    CPfExcel reader;
    if (!reader.OpenBook(path)) {
        out.reason = reader.lastError;
        out.cancelled = cancelRequested();
        reader.CloseBook();
        return parsed;
    }
    const qint32 cols = reader.GetColCount();
    const qint32 rows = reader.GetRowCount();
    if (rows >= core::kRollCapacity) {
        // Refused before anything is cleared: the roll on screen keeps its check-ins.
        out.kind = LoadOutcome::Kind::TooManyRows;
        reader.CloseBook();
        return parsed;
    }
    // Refused the same way, before a single row is made: every row would be this wide.
    if (cols > maxColumns(branch)) {
        out.kind = LoadOutcome::Kind::TooManyColumns;
        out.columns = cols;
        out.farCell = reader.farCellAddress();
        out.reason = QStringLiteral("名簿の列が多すぎます（%1 列、%2 列まで）。\n"
                                    "セル %3 までデータがあります。不要なデータを削除してから"
                                    "開いてください。")
                         .arg(cols)
                         .arg(maxColumns(branch))
                         .arg(out.farCell);
        reader.CloseBook();
        return parsed;
    }
    parsed.rows.reserve(rows);
    for (qint32 i = 0; i < rows; ++i) {
        QStringList list;
        if (!reader.ReadRow(i, list))
            break;
        if (branch == RollBranch::Workbook)
            list.prepend(QString());
        parsed.rows.append(list);
    }
    reader.CloseBook();
    parsed.rowCount = rows;
    parsed.colCount = cols;
    out.kind = LoadOutcome::Kind::Loaded;
    return parsed;
}

void applyParsedRoll(core::RollCall& rc, const ParsedRoll& parsed) {
    if (parsed.outcome.kind != LoadOutcome::Kind::Loaded)
        return;
    core::Roll roll;
    // A fresh table: nothing of the last roll stays behind, in or beyond the counts. It keeps
    // the header row fixed even where the last roll call had lost it.
    roll.full = core::RollTable(parsed.colCount + 1, parsed.rowCount);
    for (qsizetype r = 0; r < parsed.rows.size(); ++r)
        roll.full.assignRow(int(r), parsed.rows[r]);
    roll.full.setCell(0, 0, QStringLiteral("確認"));
    roll.pending = roll.full;
    roll.rowCount = parsed.rowCount;
    roll.colCount = parsed.colCount;
    roll.source = parsed.source;
    rc.replaceRoll(std::move(roll));
}

LoadOutcome loadRollFile(core::RollCall& rc, const QString& path, RollBranch branch) {
    const ParsedRoll parsed = parseRollFile(path, branch);
    applyParsedRoll(rc, parsed);
    return parsed.outcome;
}

QByteArray savedRollBytes(const core::RollTable& full) {
    QByteArray bytes(core::kText8Bom);
    for (int r = 0; r < full.rowCount(); ++r) {
        bytes += core::toText8(core::GetRowText(full, r));
        bytes += "\r\n";
    }
    return bytes;
}

void saveRollFile(const core::RollTable& full, const QString& path) {
    // As the system writes paths: with backslashes on Windows.
    const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    const QByteArray bytes = savedRollBytes(full);
    if (const auto failed = writeAtomically(path, bytes)) {
        const QString reason = core::reasonText(failed->err);
        throw core::Error(
            failed->created
                ? QStringLiteral("ファイル %1 に書き込めません。%2").arg(shown, reason)
                : QStringLiteral("ファイル %1 を作成できません。%2").arg(shown, reason));
    }
}

} // namespace files
