#include "readfile.h"

#include "cancel.h"
#include "oserror.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

constexpr qint64 kChunk = 1 << 20;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

QString notRegular(mode_t mode) {
    if (S_ISDIR(mode))
        return core::reasonText(EISDIR);
    if (S_ISFIFO(mode))
        return QStringLiteral("通常のファイルではありません（名前付きパイプ）");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("通常のファイルではありません（装置）");
    if (S_ISSOCK(mode))
        return QStringLiteral("通常のファイルではありません（ソケット）");
    return QStringLiteral("通常のファイルではありません");
}

QString cannotOpen(int err) {
    return QStringLiteral("ファイルを開けません（%1）").arg(core::reasonText(err));
}

QString cannotRead(int err) {
    return QStringLiteral("ファイルを読み込めません（%1）").arg(core::reasonText(err));
}

QString changed() {
    return QStringLiteral("読み込みの途中でファイルが変更されました（もう一度開いてください）");
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

bool readFileBytes(const QString& path, qint64 maxBytes, QByteArray& out, QString& reason) {
    out.clear();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It changes
    // nothing for a regular file, the only kind read.
    const Fd fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        reason = cannotOpen(errno);
        return false;
    }
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0) {
        reason = cannotOpen(errno);
        return false;
    }
    if (!S_ISREG(before.st_mode)) {
        reason = notRegular(before.st_mode);
        return false;
    }
    if (before.st_size > maxBytes) {
        reason = QStringLiteral("ファイルが大きすぎます（%1 MB まで）").arg(maxBytes >> 20);
        return false;
    }
    // One byte more than the stated size tells a file that grew.
    const qint64 want = qint64(before.st_size) + 1;
    out.resize(want);
    qint64 got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd.get(), out.data() + got, size_t(std::min(kChunk, want - got)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            reason = cannotRead(errno);
            out.clear();
            return false;
        }
        if (n == 0)
            break;
        got += n;
        if (testing::afterChunk)
            testing::afterChunk(got);
        if (cancelRequested()) {
            reason = cancelledText();
            out.clear();
            return false;
        }
    }
    struct stat after {};
    if (got != before.st_size || ::fstat(fd.get(), &after) != 0 || !sameFile(before, after)) {
        reason = changed();
        out.clear();
        return false;
    }
    out.resize(got);
    return true;
}

} // namespace files
