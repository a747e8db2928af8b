#pragma once
// The roll-call engine: the three roll tables and the members that hold the state of a roll
// call, with every rule that changes them. It touches no widget: each operation answers what
// the window has to show.
#include "capacity.h"
#include "history.h"
#include "idindex.h"
#include "rolltable.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace core {

// What one Enter in the ID box did.
struct CheckInResult {
    enum class Outcome {
        NoRoll,          // no roll is loaded: nothing recorded (kNoRollMessage tells why)
        Repeated,        // the ID of the last found student again: ignored
        Found,           // recorded and counted
        NotFound,        // recorded, not on the roll
        CountNotInteger, // recorded; the count cell holds no integer (errorText), unchanged
    };
    Outcome outcome = Outcome::Repeated;

    QString errorText;               // CountNotInteger: what is wrong with the count cell
    std::optional<QString> message;  // Found, NotFound: the outcome's text
    std::optional<QString> progress; // Found: the new progress text

    bool recorded = false;               // a history line and row were made
    std::optional<HistoryWrite> history; // set when the hist.txt line was attempted
};

// What an undo takes back of one check-in that found a student: enough to put the roll tables
// back exactly as they were before it, with nothing read from before. The recovery data keeps
// it whole, so that a restore needs no change older than its last snapshot.
struct UndoStep {
    QByteArray id;            // the ID as checked in (8-bit text)
    int fullRow = 0;          // the full roll's row whose count was raised
    QString countBefore;      // that count cell's text before
    int pendingRow = 0;       // where the row left the pending roll; 0: it had left before
    QStringList pendingCells; // that row's cells up to the column count
    int pendingFixedRows = 1; // the pending roll's fixed rows before (the last row drops it)

    QByteArray encode() const;
    // Bounded by the bytes given; nullopt for anything encode() does not write.
    static std::optional<UndoStep> decode(const QByteArray& bytes);
};

// What one undo did.
struct UndoResult {
    bool undone = false;                 // false: nothing to take back, nothing changed
    QString fields;                      // the student's fields, as a check-in shows them
    QString message;                     // kUndoneMessage, then the fields
    QString progress;                    // the progress text after the undo
    std::optional<HistoryWrite> history; // the hist.txt line's write
};

// The first line of an undo's message.
extern const QString kUndoneMessage;

// Outcome text of an ID that is not on the roll: two empty lines, then the message.
extern const QString kNotFoundMessage;
// Why a check-in without a roll did nothing.
extern const QString kNoRollMessage;
extern const QString kProgressCaption;

// Reads a count cell as a 32-bit signed integer: leading spaces, one sign, decimal digits,
// or hexadecimal digits after "$", "x" or "0x". Anything else fails.
std::optional<qint32> parseCount(const QString& text);
// The text of the conversion error for a count cell.
QString notIntegerText(const QString& cellText);
// The standard error box's rule: a full stop is appended to a non-empty text whose last
// character comes after "." in code order.
QString withFullStop(const QString& text);

class RollCall;

// Where the engine keeps each change as it happens, so that a roll call outlives the process.
// A change is kept before the engine's caller can show it.
class RollJournal {
  public:
    virtual ~RollJournal() = default;
    virtual void rollReplaced(const RollCall& rc) = 0;
    // `lineWritten`: the check-in's hist.txt line went out (and, lines going in order, every
    // line that waited before it); otherwise it waits in unwrittenHistory().
    virtual void checkedIn(const RollCall& rc, const QByteArray& id8, const QString& stamp,
                           bool lineWritten) = 0;
    virtual void sorted(const RollCall& rc, int table, int col) = 0;
    virtual void saved(const RollCall& rc) = 0;
    // `lineWritten` as for checkedIn, for the undo's own hist.txt line.
    virtual void undone(const RollCall& rc, const UndoStep& step, const QString& stamp,
                        bool lineWritten) = 0;
    // The hist.txt lines that waited were all written.
    virtual void historyWritten(const RollCall& rc) = 0;
};

// A whole roll: what a load reads, what a replay or a restore brings back.
struct Roll {
    RollTable full{5, 5};
    RollTable pending{5, 5};
    // A restored roll call brings its history; a load keeps the history on screen.
    std::optional<RollTable> history;
    qint32 rowCount = 0;
    qint32 colCount = 0;
    bool modified = false;
    qint32 unsavedCheckIns = 0;
    QString source; // the roll file's name, as the user knows it
    // hist.txt lines not written yet, oldest first; they come and go with the history.
    QList<QByteArray> unwrittenHistory;
};

class RollCall {
  public:
    using Clock = std::function<QDateTime()>;

    RollCall();

    // The tables are the engine's; a grid only reads them. The mutable forms are for the
    // engine's own rules and for tests that build odd tables.
    RollTable& fullRoll() { return full_; }
    RollTable& pendingRoll() { return pending_; }
    RollTable& historyTable() { return history_; }
    const RollTable& fullRoll() const { return full_; }
    const RollTable& pendingRoll() const { return pending_; }
    const RollTable& historyTable() const { return history_; }

    // The state of the roll call.
    const QByteArray& lastId() const { return lastId_; }
    qint32 rollRowCount() const { return rollRowCount_; }
    qint32 rollColCount() const { return rollColCount_; }
    bool modified() const { return modified_; }
    // Students counted since the last save or load (restored ones included).
    qint32 unsavedCheckIns() const { return unsavedCheckIns_; }
    // The name of the file the roll came from; empty before the first load.
    const QString& rollSource() const { return source_; }

    // Writes the default header rows and clears `modified`.
    void FormCreate();
    // Removes data row `row` (1 or greater) from the pending roll and closes the gap.
    void RemovePendingRow(int row);
    // Opens a new row 1 at the top of the history table.
    void PushHistoryRow();
    // Rows that left the pending roll, "／", student rows; the design caption with no roll.
    QString progressText() const;

    // One Enter in the ID box with its text.
    CheckInResult checkIn(const QString& idText);
    // hist.txt lines that could not be written, oldest first, each with its own time. They go
    // out, in order and ahead of any newer line, as soon as the file can be written again.
    const QList<QByteArray>& unwrittenHistory() const { return unwritten_; }
    // Tries the waiting lines again (all in one write); ok with nothing to write.
    HistoryWrite writeUnwrittenHistory();
    // A replay's record of a change's hist.txt line: written, or waiting.
    void replayHistoryLine(const QByteArray& line, bool written);
    // A replay's record that the waiting lines were all written.
    void replayHistoryWritten() { unwritten_.clear(); }
    // The Registration tab became current: clears lastId.
    void prepareRegistration();

    // Takes back the most recent check-in that found a student and is not taken back yet,
    // back to the last load, sort or restore: the count cell, the pending row, the progress
    // text and lastId as before it; `modified` set. hist.txt and the history table get a
    // 取消 entry; nothing of them is taken back.
    UndoResult undo();
    bool canUndo() const { return !undoList_.empty(); }
    // A replayed undo: false when the step does not fit the tables (damaged data).
    bool replayUndo(const UndoStep& step, const QString& stamp);

    // The part of a check-in after its hist.txt line: the history row with its date cell,
    // the look-up and what follows from it. A replay runs recorded check-ins through it.
    void applyCheckIn(const QByteArray& id8, const QString& stamp, CheckInResult& r);

    // Sorts the full roll (table 0) or the pending roll (table 1) by a column.
    void sortTable(int table, int col);
    // The roll was saved: no unsaved check-ins remain.
    void markSaved();
    // The one way a roll comes in: a load (modified cleared, history and last ID kept), a
    // replay or a restore (with its history; the last ID cleared, so any ID is taken next).
    void replaceRoll(Roll roll);
    // The whole roll call, as a restore brings it back.
    Roll wholeRoll() const;

    // Where the changes are kept for a restore after a crash; none by default.
    void setJournal(RollJournal* journal) { journal_ = journal; }
    RollJournal* journal() const { return journal_; }

    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setHistoryPath(const QString& path) { historyPath_ = path; }
    const QString& historyPath() const { return historyPath_; }

  private:
    HistoryWrite writeWaiting();

    RollTable full_;
    RollTable pending_;
    RollTable history_;
    QByteArray lastId_;
    qint32 rollRowCount_ = 0;
    qint32 rollColCount_ = 0;
    bool modified_ = false;
    qint32 unsavedCheckIns_ = 0;
    QString source_;
    Clock clock_;
    RollJournal* journal_ = nullptr;
    IdIndex fullIndex_;
    IdIndex pendingIndex_;
    QString historyPath_ = QStringLiteral("hist.txt");
    QList<QByteArray> unwritten_;

    void applyUndo(const UndoStep& step, const QString& stamp);
    struct UndoEntry {
        UndoStep step;
        QByteArray lastIdBefore;
    };
    std::vector<UndoEntry> undoList_; // found check-ins since the last load, sort or restore
};

} // namespace core
