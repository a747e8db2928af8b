#include "oserror.h"

#include <cerrno>
#include <cstring>

namespace core {

QString reasonText(int err) {
    switch (err) {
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
    case EDQUOT:
        return QStringLiteral("ディスクの使用量の上限（クォータ）に達しています");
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
    case ESTALE:
        return QStringLiteral("ネットワーク上のファイルが無効になりました");
    case ENOMEM:
        return QStringLiteral("メモリが足りません");
    default: {
        // GNU strerror_r: thread-safe, answers a pointer to the text.
        char buf[256];
        const char* text = strerror_r(err, buf, sizeof buf);
        return QStringLiteral("%1（エラー番号 %2）").arg(QString::fromLocal8Bit(text)).arg(err);
    }
    }
}

} // namespace core
