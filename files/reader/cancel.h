#pragma once
// Cancelling a load that runs on a worker thread. The load sets a flag that another thread
// may raise; the readers look at it between chunks of their input (and the HTML reader at
// every element), often enough that a cancelled load of the largest file ends within some
// milliseconds, and give up with cancelledText().
#include <QString>

#include <atomic>

namespace files {

// Makes `flag` (may be null) the cancel flag of the work on this thread while it lives.
class CancelScope {
  public:
    explicit CancelScope(const std::atomic<bool>* flag);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

  private:
    const std::atomic<bool>* outer_;
};

// The flag of this thread's work, for a helper thread that the work starts.
const std::atomic<bool>* currentCancelFlag();
// Whether this thread's work has been cancelled.
bool cancelRequested();
QString cancelledText();

} // namespace files
