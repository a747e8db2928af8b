/*
 * Turns an error number into the text a user reads as the reason of a failed file operation.
 * Numbers with a case of their own get a fixed Japanese text; the rest reach the default branch,
 * which joins the system's text and the number. On Windows a negative number there is a system
 * error code with its sign flipped, so -1234 is looked up as 1234.
 */
#include "oserror.h"

#include <cerrno>
#include <cstring>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace core {

QString reasonText(int err) {
    switch (err) {
    // Negative as well, so it has to be matched before the default branch, which on Windows would
    // take it for a system error code.
    case kHeldOpen:
        return QStringLiteral(
            "ほかのプログラムで開かれています。そのプログラムで閉じてから保存してください");
    case ENOENT:
        return QStringLiteral("ファイルまたはフォルダが見つかりません");
    case EACCES:
        return QStringLiteral("アクセスする権限がありません");
    case EPERM:
        return QStringLiteral("この操作は許可されていません");
    case EROFS:
        return QStringLiteral("読み取り専用の場所です");
    case ENOSPC:
        return QStringLiteral("ディスクの空き容量が足りません");
#ifdef EDQUOT // not in the Windows C library
    case EDQUOT:
        return QStringLiteral("ディスクの使用量の上限（クォータ）に達しています");
#endif
    case EISDIR:
        return QStringLiteral("ファイルではなくフォルダです");
    case ENOTDIR:
        return QStringLiteral("パスの途中にフォルダではないものがあります");
    case ENAMETOOLONG:
        return QStringLiteral("ファイル名またはパスが長すぎます");
    case EIO:
        return QStringLiteral("ディスクの読み書きでエラーが起きました");
    case EBUSY:
        return QStringLiteral("ファイルまたは装置が使用中です");
    case ETXTBSY:
        return QStringLiteral("実行中のプログラムが使っているファイルです");
    case ELOOP:
        return QStringLiteral("シンボリックリンクが多すぎるか、循環しています");
    case EMFILE:
        return QStringLiteral("開いているファイルが多すぎます");
    case ENFILE:
        return QStringLiteral("システム全体で開いているファイルが多すぎます");
    case EFBIG:
        return QStringLiteral("ファイルの大きさの上限を超えます");
    case ENXIO:
        return QStringLiteral("相手の装置またはプログラムがありません");
#ifdef ESTALE // not in the Windows C library
    case ESTALE:
        return QStringLiteral("ネットワーク上のファイルが無効になりました");
#endif
    case ENOMEM:
        return QStringLiteral("メモリが足りません");
    default: {
#ifdef Q_OS_WIN
        // A Windows error without an errno of its own (core::platform::lastErrno).
        if (err < 0) {
            // FormatMessageW allocates this buffer, and LocalFree releases it. If no text is found
            // it stays null, and the message carries the number with an empty text.
            wchar_t* text = nullptr;
            const DWORD code = DWORD(-err);
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
            const QString shown = text ? QString::fromWCharArray(text).trimmed() : QString();
            LocalFree(text);
            return QStringLiteral("%1（エラー番号 %2）").arg(shown).arg(code);
        }
        char buf[256];
        strerror_s(buf, sizeof buf, err);
        const char* text = buf;
#else
        // GNU strerror_r: thread-safe, answers a pointer to the text.
        char buf[256];
        // The text may lie outside buf, so only the returned pointer is read.
        const char* text = strerror_r(err, buf, sizeof buf);
#endif
        // EEXIST, for one, has no case above and ends here.
        return QStringLiteral("%1（エラー番号 %2）").arg(QString::fromLocal8Bit(text)).arg(err);
    }
    }
}

} // namespace core
