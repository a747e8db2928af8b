#pragma once
// A roll load that never freezes the window: the file is read and parsed on a worker thread
// while this thread's event loop runs on, and a busy dialog with a cancel button appears when
// the load takes longer than a moment.
#include "rollfiles.h"

class QWidget;

// How long a load runs before the busy dialog shows (a usual roll is read well within it).
inline constexpr int kLoadDialogDelayMs = 300;

// Loads `path` into `rc` as loadRollFile does, the roll applied here on the calling (GUI)
// thread. Until the dialog shows, user input waits, so that nothing the user does meets a
// half-finished load; then the dialog, modal to the application, offers キャンセル. A
// cancelled load leaves the roll call untouched (the roll on screen, its check-ins and
// `modified`) and comes back marked cancelled, as does one cut short by the application
// quitting.
files::LoadOutcome loadRollWithProgress(QWidget* parent, core::RollCall& rc, const QString& path,
                                        files::RollBranch branch);
