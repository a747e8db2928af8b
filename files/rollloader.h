#pragma once
// A roll file read and parsed on a worker thread, so that the thread that owns the window
// keeps running its event loop (repaints, a cancel button) however long the file takes.
// Nothing here touches a roll call: the caller applies the result (applyParsedRoll) on its
// own thread once finished() has come.
#include "rollfiles.h"

#include <QObject>

#include <atomic>
#include <thread>

namespace files {

class RollLoader : public QObject {
    Q_OBJECT

  public:
    explicit RollLoader(QObject* parent = nullptr);
    // Cancels a load still running and waits for its thread.
    ~RollLoader() override;
    RollLoader(const RollLoader&) = delete;
    RollLoader& operator=(const RollLoader&) = delete;

    // Starts reading `path`; one load at a time. finished() follows on this object's thread,
    // also after a cancel.
    void start(const QString& path, RollBranch branch);
    // Asks the running load to stop; it ends within milliseconds with an outcome marked
    // cancelled (unless it had already finished).
    void cancel();
    bool running() const { return worker_.joinable() && !done_.load(); }
    // Waits for the worker, then hands over what it made.
    ParsedRoll takeResult();

  signals:
    void finished();

  private:
    void join();

    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_{false};
    ParsedRoll result_;
};

} // namespace files
