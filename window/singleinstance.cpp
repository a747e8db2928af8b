#include "singleinstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

const QByteArray kMarker = QByteArrayLiteral("varnolt-open/1\n");
const QByteArray kAck = QByteArrayLiteral("ok\n");
// Bounded waits: a window that hangs must not keep a later start waiting long.
constexpr int kLockWaitMs = 10000;
constexpr int kAnswerWaitMs = 10000;
constexpr int kPeerWaitMs = 5000;

// Only the same user may hand a file over. The socket lies in the user's private runtime
// folder already; the peer's identity is checked as well, since root or a folder with
// loose permissions would let another user connect.
bool sameUser(QLocalSocket* peer) {
#if defined(Q_OS_LINUX)
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == geteuid();
#elif defined(Q_OS_UNIX)
    uid_t uid = 0;
    gid_t gid = 0;
    if (getpeereid(int(peer->socketDescriptor()), &uid, &gid) != 0)
        return false;
    return uid == geteuid();
#else
    // Elsewhere the pipe's access list (QLocalServer::UserAccessOption) admits the user alone.
    Q_UNUSED(peer);
    return true;
#endif
}

} // namespace

QString currentDesktopSession(const QString& display) {
    const QString platform = QGuiApplication::platformName();
    // A window drawn off any screen belongs to no desktop session: nobody could bring it to
    // the front, and runs of that kind (tools, benchmarks) stay apart.
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return {};
    QString where = display;
    if (where.isEmpty() && platform.startsWith(QLatin1String("wayland")))
        where = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    if (where.isEmpty() && platform == QLatin1String("xcb"))
        where = qEnvironmentVariable("DISPLAY");
    // ":0" and ":0.0" are one display.
    if (const qsizetype colon = where.lastIndexOf(u':'); colon >= 0) {
        const qsizetype dot = where.indexOf(u'.', colon);
        if (dot > 0)
            where.truncate(dot);
    }
    return platform + u'|' + where;
}

SingleInstance::SingleInstance(const QString& session, QObject* parent) : QObject(parent) {
    if (session.isEmpty())
        return;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QByteArray key =
        QCryptographicHash::hash((runtime + u'|' + session).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(24);
    const QString base = QStringLiteral("varnolt-") + QString::fromLatin1(key);
#ifdef Q_OS_UNIX
    // A path in the user's own runtime folder (mode 0700), not the shared temporary folder.
    if (!runtime.isEmpty())
        name_ = QDir(runtime).filePath(base);
#endif
    if (name_.isEmpty())
        name_ = base;
    const QString lockDir = runtime.isEmpty() ? QDir::tempPath() : runtime;
    lock_ = std::make_unique<QLockFile>(QDir(lockDir).filePath(base + QStringLiteral(".lock")));
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::handOver(const QStringList& files) {
    if (!lock_)
        return false; // no session to share
    // A start that cannot take the lock in time goes on alone (without listening) rather
    // than not at all.
    if (!lock_->tryLock(kLockWaitMs))
        lock_.reset();
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(kAnswerWaitMs))
        return false;
    socket.write(encode(files));
    QByteArray answer;
    while (answer.size() < kAck.size() && socket.waitForReadyRead(kAnswerWaitMs))
        answer += socket.readAll();
    if (answer != kAck) {
        // The window there did not take it: this start shows a window of its own.
        std::fprintf(stderr, "varnolt: the running window did not answer\n");
        return false;
    }
    return true;
}

bool SingleInstance::listen(Open open) {
    // Without the lock another start may be about to listen: its socket is left alone.
    if (!lock_ || !lock_->isLocked())
        return false;
    open_ = std::move(open);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Nothing answered under the lock: a socket file there was left by a window that ended.
    QLocalServer::removeServer(name_);
    const bool ok = server_->listen(name_);
    if (ok) {
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
        // Once the program is ending, a later start makes a window of its own: a file handed
        // to this one now would never be loaded.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, server_,
                &QLocalServer::close);
    }
    lock_.reset(); // other starts may come now
    return ok;
}

void SingleInstance::accept() {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        if (!sameUser(peer)) {
            peer->abort();
            continue;
        }
        // A peer that sends too slowly, or never the end, is dropped.
        QTimer::singleShot(kPeerWaitMs, peer, [peer] { peer->abort(); });
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { read(peer); });
        read(peer);
    }
}

void SingleInstance::read(QLocalSocket* peer) {
    QByteArray buffered = peer->property("received").toByteArray();
    buffered += peer->read(kMaxMessage + 1 - buffered.size());
    bool bad = false;
    const std::optional<QStringList> files = decode(buffered, bad);
    if (bad) {
        peer->abort();
        return;
    }
    if (!files) {
        peer->setProperty("received", buffered);
        return;
    }
    peer->setProperty("received", QVariant());
    disconnect(peer, &QLocalSocket::readyRead, this, nullptr);
    peer->write(kAck);
    peer->disconnectFromServer();
    // From the event loop, not from within this socket's signal: loading may ask a question.
    QTimer::singleShot(0, this, [this, paths = *files] {
        if (open_)
            open_(paths);
    });
}

QByteArray SingleInstance::encode(const QStringList& files) {
    QByteArray out = kMarker;
    for (const QString& f : files) {
        out += f.toUtf8();
        out += '\0';
    }
    out += '\n';
    return out;
}

std::optional<QStringList> SingleInstance::decode(const QByteArray& bytes, bool& bad) {
    bad = false;
    if (bytes.size() > kMaxMessage) {
        bad = true;
        return std::nullopt;
    }
    const qsizetype head = std::min(bytes.size(), kMarker.size());
    if (bytes.first(head) != kMarker.first(head)) {
        bad = true;
        return std::nullopt;
    }
    QStringList files;
    qsizetype at = kMarker.size();
    while (at < bytes.size()) {
        if (bytes[at] == '\n') {
            if (at + 1 != bytes.size())
                bad = true; // bytes after the end
            if (bad)
                return std::nullopt;
            return files;
        }
        const qsizetype end = bytes.indexOf('\0', at);
        if (end < 0)
            return std::nullopt; // the rest of this path is still to come
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString path = utf8(bytes.sliced(at, end - at));
        if (utf8.hasError() || !QDir::isAbsolutePath(path)) {
            bad = true;
            return std::nullopt;
        }
        files << path;
        at = end + 1;
    }
    return std::nullopt;
}
