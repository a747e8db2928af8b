#pragma once
// What the main window tells assistive technology beyond the names and descriptions its
// form gives the controls: the outcome of each check-in.
#include "rollcall.h"

#include <QString>

class QWidget;

// The words a screen reader says for one check-in, short and in the order a teacher needs:
// a found student's fields as the message shows them ("heading value", empty ones left out),
// then the progress; for an unknown ID, its message. Empty for the outcomes that are not
// spoken: a repeat is ignored in silence, and a missing roll or a bad count comes in a
// message box that the reader presents itself.
QString checkInSpeech(const core::CheckInResult& r);

// Has the outcome of one Enter spoken: a notification in the ID box's window, named with the
// outcome's words, is shown anew. Screen readers present a notification that appears
// whatever has the focus; a changed name or description of a control reaches them from this
// Qt with the object in place of the text (Orca drops it), and Qt's alert event does not
// reach AT-SPI at all. The notification is an empty pixel behind the message, never seen.
void announceCheckIn(QWidget* idBox, const core::CheckInResult& r);

// The outcome has been told: its notification is hidden and emptied, so that nothing finds
// or tells it again once the message it spoke for is gone. Called when the tab changes.
void withdrawCheckIn(QWidget* idBox);

// "2／30" as it is said: "30人中2人" (a speech engine reads the slash as a word).
QString spokenProgress(const QString& progress);

// The words for one undo: "登録を取り消しました", the student's fields as for a check-in, then
// the new progress.
QString undoSpeech(const core::UndoResult& r);
// Has an undo spoken, as announceCheckIn has a check-in.
void announceUndo(QWidget* idBox, const core::UndoResult& r);
