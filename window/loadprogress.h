#pragma once
// Work that never freezes the window: a roll file read and parsed, or the recovery data read,
// on a worker thread while this thread's event loop runs on, with a busy dialog and a cancel
// button when the work takes longer than a moment.
#include "rollfiles.h"

#include <atomic>
#include <functional>

class QWidget;

// How long work runs before the busy dialog shows (a usual roll is read well within it).
inline constexpr int kLoadDialogDelayMs = 300;

// Runs `work` on a worker thread. Until the dialog shows, user input waits, so that nothing
// the user does meets half-finished work; then the dialog, modal to the application, offers
// キャンセル, which raises the flag `work` is given. False when the user cancelled or the
// application is quitting (the work's result is then of no use); `work` has ended either way
// when this returns.
bool runBusy(QWidget* parent, const std::function<void(const std::atomic<bool>& cancel)>& work);

// Loads `path` into `rc` as loadRollFile does, the roll applied here on the calling (GUI)
// thread. A cancelled load leaves the roll call untouched (the roll on screen, its check-ins
// and `modified`) and comes back marked cancelled, as does one cut short by the application
// quitting.
files::LoadOutcome loadRollWithProgress(QWidget* parent, core::RollCall& rc, const QString& path,
                                        files::RollBranch branch);
