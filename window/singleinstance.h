#pragma once
// One running window per user and desktop session. A start while one runs hands its file (or
// nothing) to that window over a local socket that only the same user can reach, and ends;
// the window loads the file as if it had been dropped on it and comes to the front.
#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    // `session` tells this desktop session from another of the same user (the platform and
    // its display); the socket's name is made from it and the user's runtime folder. With an
    // empty one the program runs on its own.
    explicit SingleInstance(const QString& session, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when a running window took `files` (absolute paths): this process then ends.
    // Otherwise this process is the one, and other starts of the session wait until it
    // listens (or ends), so that two starts at once never make two windows.
    bool handOver(const QStringList& files);

    // Takes the hand-overs of later starts: `open` gets each one's files (none: come to the
    // front). Ends the wait of other starts. False when the socket could not be made, or
    // the lock was not had in time (the program then runs on alone).
    using Open = std::function<void(const QStringList& files)>;
    bool listen(Open open);

    QString serverName() const { return name_; }

    // What is handed over, in bytes: a marker, each path in UTF-8 ended by a NUL, then a line
    // feed (a path is absolute, so it never begins with one).
    static QByteArray encode(const QStringList& files);
    // The paths of a complete message, or nothing while it is incomplete; `bad` is set when
    // the bytes can never become a message (wrong marker, invalid UTF-8, a relative path,
    // bytes after the end, more than kMaxMessage bytes).
    static std::optional<QStringList> decode(const QByteArray& bytes, bool& bad);
    static constexpr qsizetype kMaxMessage = 64 * 1024;

  private:
    void accept();
    void read(QLocalSocket* peer);

    QString name_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    Open open_;
};

// The session of this process once its GUI application object exists: the platform and the
// display it shows on (`display`: the one named on the command line, if any); empty on a
// platform that shows on no screen (offscreen, minimal).
QString currentDesktopSession(const QString& display);
