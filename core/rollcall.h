#pragma once
// The roll-call engine: the three roll tables and the members that hold the state of a roll
// call, with every rule that changes them. It touches no widget: each operation answers what
// the window has to show.
#include "capacity.h"
#include "history.h"
#include "rolltable.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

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

class RecoveryStore;

class RollCall {
  public:
    using Clock = std::function<QDateTime()>;

    RollCall();

    RollTable& fullRoll() { return full_; }
    RollTable& pendingRoll() { return pending_; }
    RollTable& historyTable() { return history_; }
    const RollTable& fullRoll() const { return full_; }
    const RollTable& pendingRoll() const { return pending_; }
    const RollTable& historyTable() const { return history_; }

    // Members of the roll call.
    QByteArray lastId;
    qint32 rollRowCount = 0;
    qint32 rollColCount = 0;
    bool modified = false;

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
    // The Registration tab became current: clears lastId.
    void prepareRegistration();

    // Records one ID: the hist.txt line, then the new history row.
    HistoryWrite recordHistory(const QByteArray& id8);

    // The part of a check-in after its hist.txt line: the history row with its date cell,
    // the look-up and what follows from it. A restore replays recorded check-ins through it.
    void applyCheckIn(const QByteArray& id8, const QString& stamp, CheckInResult& r);

    // Sorts the full roll (table 0) or the pending roll (table 1) by a column.
    void sortTable(int table, int col);
    // The roll was saved: no unsaved check-ins remain.
    void markSaved();
    // A load replaced both roll tables.
    void rollReplaced();

    // Where the changes are kept for a restore after a crash; none by default.
    void setRecovery(RecoveryStore* store) { recovery_ = store; }
    RecoveryStore* recovery() const { return recovery_; }

    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setHistoryPath(const QString& path) { historyPath_ = path; }
    const QString& historyPath() const { return historyPath_; }

  private:
    RollTable full_;
    RollTable pending_;
    RollTable history_;
    Clock clock_;
    RecoveryStore* recovery_ = nullptr;
    QString historyPath_ = QStringLiteral("hist.txt");
};

} // namespace core
