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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace files {

namespace {

struct SaveFailure {
    bool created; // false: nothing was written; true: the new file failed on its way
    int err;
};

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

    TempFile temp;
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; temp.handle == INVALID_HANDLE_VALUE; ++attempt) {
        std::wstring name = finalName + L'.';
        for (int i = 0; i < 6; ++i)
            name +=
                wchar_t(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)]);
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

// Written by hand rather than with QSaveFile, which reports a failure only as the system's
// text, without the error number that the user's reason is chosen by. The guarantees are
// QSaveFile's: the bytes go to a new file beside the target, reach the disk, and then take
// the target's place by a rename, so the path names the old file or the new one, whole. As
// there, a symbolic link is followed (the file it names is replaced), an existing file that
// may not be written is not replaced, and the new file takes the old one's permissions.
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

    TempFile temp;
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; temp.fd < 0; ++attempt) {
        QByteArray name = finalName + '.';
        for (int i = 0; i < 6; ++i)
            name += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)];
        // Private until it has the old file's permissions; a new roll gets the usual ones.
        temp.fd =
            ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (temp.fd >= 0)
            temp.name = name;
        else if (errno != EEXIST || attempt == 100)
            return SaveFailure{false, errno};
    }
    if (exists)
        ::fchmod(temp.fd, old.st_mode & 07777);
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(temp.fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return SaveFailure{true, n < 0 ? errno : EIO};
        done += n;
    }
    if (::fsync(temp.fd) != 0)
        return SaveFailure{true, errno};
    const int fd = temp.fd;
    temp.fd = -1;
    if (::close(fd) != 0)
        return SaveFailure{true, errno};
    if (::rename(temp.name.constData(), finalName.constData()) != 0)
        return SaveFailure{true, errno};
    temp.name.clear();
    return std::nullopt;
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
