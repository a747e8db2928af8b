#include "rollcall.h"

#include "rowtext.h"
#include "sort.h"
#include "text8.h"

#include <QtEndian>

#include <limits>

namespace core {

const QString kNotFoundMessage = QStringLiteral("\r\r該当するIDがありません。");
const QString kNoRollMessage = QStringLiteral("名簿がありません。");
const QString kProgressCaption = QStringLiteral("処理／総数");
const QString kUndoneMessage = QStringLiteral("登録を取り消しました");

namespace {

// The history table's date cell of an undo: its own time, then " 取消".
const QString kUndoneStamp = QStringLiteral(" 取消");

// A found student's fields as the message shows them: for every column from 1, CR, the
// heading, " ： " and the row's cell, each piece as 8-bit text.
QString fieldsMessage(const RollTable& full, int row) {
    QByteArray message;
    for (int c = 1; c < full.colCount(); ++c) {
        message += '\r';
        message += toText8(full.cell(c, 0));
        message += toText8(QStringLiteral(" ： "));
        message += toText8(full.cell(c, row));
    }
    return fromText8(message);
}

} // namespace

std::optional<qint32> parseCount(const QString& text) {
    qsizetype p = 0;
    const qsizetype n = text.size();
    while (p < n && text[p] == u' ')
        ++p;
    bool negative = false;
    if (p < n && (text[p] == u'+' || text[p] == u'-')) {
        negative = text[p] == u'-';
        ++p;
    }
    int base = 10;
    if (p < n && text[p] == u'$') {
        base = 16;
        ++p;
    } else if (p < n && (text[p] == u'x' || text[p] == u'X')) {
        base = 16;
        ++p;
    } else if (p + 1 < n && text[p] == u'0' && (text[p + 1] == u'x' || text[p + 1] == u'X')) {
        base = 16;
        p += 2;
    }
    if (p == n)
        return std::nullopt;
    qint64 value = 0;
    constexpr qint64 limit = qint64(std::numeric_limits<qint32>::max()) + 1;
    for (; p < n; ++p) {
        const char16_t c = text[p].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        if (value > limit)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<qint32>::max() || value < std::numeric_limits<qint32>::min())
        return std::nullopt;
    return static_cast<qint32>(value);
}

QString notIntegerText(const QString& cellText) {
    return QStringLiteral("'%1' は整数ではありません").arg(cellText);
}

QString withFullStop(const QString& text) {
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + u'.';
    return text;
}

RollCall::RollCall()
    : full_(5, 5), pending_(5, 5), history_(2, 2),
      clock_([] { return QDateTime::currentDateTime(); }) {}

void RollCall::FormCreate() {
    const QString rollHeader = QStringLiteral("出欠,ID,クラス,出席番号,学生氏名");
    SetRowText(full_, 0, rollHeader);
    SetRowText(pending_, 0, rollHeader);
    SetRowText(history_, 0, QStringLiteral("ID,日時"));
    modified_ = false;
}

void RollCall::RemovePendingRow(int row) {
    pending_.removeRowShift(row);
}

void RollCall::PushHistoryRow() {
    history_.insertRowCopy(1);
}

QString RollCall::progressText() const {
    if (rollRowCount_ == 0)
        return kProgressCaption;
    return QString::number(rollRowCount_ - pending_.rowCount()) + u'／' +
           QString::number(rollRowCount_ - 1);
}

CheckInResult RollCall::checkIn(const QString& idText) {
    using Outcome = CheckInResult::Outcome;
    CheckInResult r;
    if (rollRowCount_ == 0) {
        r.outcome = Outcome::NoRoll;
        return r;
    }
    // The ID is one line: text after a line break (a paste) would forge a hist.txt line.
    qsizetype end = 0;
    while (end < idText.size() && idText[end] != u'\r' && idText[end] != u'\n')
        ++end;
    const QByteArray id = toText8(idText.first(end));
    if (id == lastId_) {
        r.outcome = Outcome::Repeated;
        return r;
    }
    const QDateTime now = clock_();
    // Behind any line that waits: the file keeps the order of the check-ins.
    unwritten_.append(historyLine(id, now));
    r.history = writeWaiting();
    if (r.history->ok)
        --r.history->caughtUp; // the check-in's own line
    r.recorded = true;
    const QString stamp = historyStamp(now);
    applyCheckIn(id, stamp, r);
    // On disk before the window shows the outcome.
    if (journal_)
        journal_->checkedIn(*this, id, stamp, r.history->ok);
    return r;
}

// The waiting lines, oldest first, in one write: all of them land, or none.
HistoryWrite RollCall::writeWaiting() {
    HistoryWrite w = appendHistoryLine(historyPath_, unwritten_.size() == 1 ? unwritten_.front()
                                                                            : unwritten_.join());
    if (w.ok) {
        w.caughtUp = unwritten_.size();
        unwritten_.clear();
    }
    return w;
}

HistoryWrite RollCall::writeUnwrittenHistory() {
    if (unwritten_.isEmpty()) {
        HistoryWrite w;
        w.ok = true;
        return w;
    }
    HistoryWrite w = writeWaiting();
    if (w.ok && journal_)
        journal_->historyWritten(*this);
    return w;
}

void RollCall::replayHistoryLine(const QByteArray& line, bool written) {
    if (written)
        unwritten_.clear(); // lines go out in order: those before it went too
    else
        unwritten_.append(line);
}

void RollCall::applyCheckIn(const QByteArray& id, const QString& stamp, CheckInResult& r) {
    using Outcome = CheckInResult::Outcome;
    PushHistoryRow();
    history_.setCell(0, 1, fromText8(id));
    history_.setCell(1, 1, stamp);

    const int found = fullIndex_.find(full_, rollRowCount_, id);
    if (found < 0) {
        r.outcome = Outcome::NotFound;
        r.message = kNotFoundMessage;
        return;
    }

    modified_ = true;
    const QString countText = full_.cell(0, found);
    qint32 count = 0;
    if (!countText.isEmpty()) {
        const auto parsed = parseCount(countText);
        // A count that would pass the 32-bit range is refused like text that is no integer,
        // rather than wrapping to a negative count.
        if (!parsed || *parsed == std::numeric_limits<qint32>::max()) {
            r.outcome = Outcome::CountNotInteger;
            r.errorText = notIntegerText(countText);
            return;
        }
        count = *parsed;
    }
    UndoEntry undo{{id, found, countText, 0, {}, pending_.fixedRows()}, lastId_};
    full_.setCell(0, found, QString::number(count + 1));
    fullIndex_.keep(full_); // a count, not an ID
    ++unsavedCheckIns_;

    r.message = fieldsMessage(full_, found);

    const int pendingRow = pendingIndex_.find(pending_, pending_.rowCount(), id);
    if (pendingRow > 0) {
        undo.step.pendingRow = pendingRow;
        undo.step.pendingCells = pending_.rowCells(pendingRow);
        RemovePendingRow(pendingRow);
        pendingIndex_.removedFound(pending_);
    }
    undoList_.push_back(std::move(undo));
    lastId_ = id;
    r.progress = progressText();
    r.outcome = Outcome::Found;
}

void RollCall::sortTable(int table, int col) {
    SortTableByColumn(table == 0 ? full_ : pending_, col);
    undoList_.clear(); // rows moved: a sort starts a new list
    if (journal_)
        journal_->sorted(*this, table, col);
}

void RollCall::markSaved() {
    modified_ = false;
    unsavedCheckIns_ = 0;
    if (journal_)
        journal_->saved(*this);
}

void RollCall::replaceRoll(Roll roll) {
    full_ = std::move(roll.full);
    pending_ = std::move(roll.pending);
    if (roll.history) {
        history_ = std::move(*roll.history);
        unwritten_ = std::move(roll.unwrittenHistory);
        lastId_.clear();
    }
    rollRowCount_ = roll.rowCount;
    rollColCount_ = roll.colCount;
    modified_ = roll.modified;
    unsavedCheckIns_ = roll.unsavedCheckIns;
    source_ = std::move(roll.source);
    undoList_.clear();
    if (journal_)
        journal_->rollReplaced(*this);
}

Roll RollCall::wholeRoll() const {
    Roll roll;
    roll.full = full_;
    roll.pending = pending_;
    roll.history = history_;
    roll.rowCount = rollRowCount_;
    roll.colCount = rollColCount_;
    roll.modified = modified_;
    roll.unsavedCheckIns = unsavedCheckIns_;
    roll.source = source_;
    roll.unwrittenHistory = unwritten_;
    return roll;
}

void RollCall::prepareRegistration() {
    lastId_.clear();
}

UndoResult RollCall::undo() {
    UndoResult r;
    if (undoList_.empty())
        return r;
    UndoEntry entry = std::move(undoList_.back());
    undoList_.pop_back();
    const QDateTime now = clock_();
    // Behind any line that waits, as a check-in's.
    unwritten_.append(historyUndoLine(entry.step.id, now));
    r.history = writeWaiting();
    if (r.history->ok)
        --r.history->caughtUp;
    const QString stamp = historyStamp(now);
    applyUndo(entry.step, stamp);
    lastId_ = entry.lastIdBefore;
    // On disk before the window shows it.
    if (journal_)
        journal_->undone(*this, entry.step, stamp, r.history->ok);
    r.undone = true;
    r.fields = fieldsMessage(full_, entry.step.fullRow);
    r.message = kUndoneMessage + r.fields;
    r.progress = progressText();
    return r;
}

void RollCall::applyUndo(const UndoStep& step, const QString& stamp) {
    PushHistoryRow();
    history_.setCell(0, 1, fromText8(step.id));
    history_.setCell(1, 1, stamp + kUndoneStamp);
    // The ID indexes see the changed versions and rebuild at their next look-up.
    full_.setCell(0, step.fullRow, step.countBefore);
    if (step.pendingRow > 0) {
        // The removal's copy loop backwards: the rows from the student's place move one down
        // into the row the removal emptied, and the row comes back with its cells. (Cells
        // beyond the column count are never shown or saved; the removal moved none of them.)
        // insertRowCopy is that loop, in one step while nothing lies beyond the counts.
        const int n = pending_.rowCount() + 1;
        pending_.setRowCount(n);
        pending_.insertRowCopy(step.pendingRow);
        pending_.setRowCount(n);
        pending_.assignRow(step.pendingRow, step.pendingCells);
        if (pending_.fixedRows() != step.pendingFixedRows)
            pending_.restoreHeaderRow(); // the removal of the last student dropped it
    }
    modified_ = true;
    // The check-ins since the last save are the newest in the list: while one is left the
    // count is above 0, and once it is 0 the check-in taken back was saved.
    if (unsavedCheckIns_ > 0)
        --unsavedCheckIns_;
}

bool RollCall::replayUndo(const UndoStep& step, const QString& stamp) {
    if (step.fullRow < 1 || step.fullRow >= rollRowCount_ || step.fullRow >= full_.rowCount() ||
        toText8(full_.cell(1, step.fullRow)) != step.id)
        return false;
    if (step.pendingRow != 0) {
        // The table as the removal left it: a row fewer than before, the fixed rows by the
        // rule of the row count.
        const int m = pending_.rowCount();
        const int fixedAfter = m <= step.pendingFixedRows ? m - 1 : step.pendingFixedRows;
        if (step.pendingRow < 1 || step.pendingRow > m || m + 1 > rollRowCount_ ||
            step.pendingCells.size() != pending_.colCount() || pending_.fixedRows() != fixedAfter)
            return false;
    }
    // The replay's own list is left as it is: a replayed roll call comes in through
    // replaceRoll, which starts a new one.
    applyUndo(step, stamp);
    return true;
}

namespace {

// Items of 4-byte little-endian lengths, each followed by its bytes.
void putItem(QByteArray& out, const QByteArray& item) {
    char len[4];
    qToLittleEndian<quint32>(static_cast<quint32>(item.size()), len);
    out.append(len, 4);
    out.append(item);
}

std::optional<int> smallNumber(const QByteArray& item, int max) {
    if (item.isEmpty() || item.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const char c : item) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

} // namespace

QByteArray UndoStep::encode() const {
    QByteArray out;
    putItem(out, QByteArray::number(fullRow));
    putItem(out, QByteArray::number(pendingRow));
    putItem(out, QByteArray::number(pendingFixedRows));
    putItem(out, id);
    putItem(out, countBefore.toUtf8());
    for (const QString& cell : pendingCells)
        putItem(out, cell.toUtf8());
    return out;
}

std::optional<UndoStep> UndoStep::decode(const QByteArray& bytes) {
    // The row numbers, the fixed rows, the ID, the count, then at most a row of a loaded roll.
    constexpr qsizetype kMaxItems = 5 + kRollMaxColumns + 2;
    QList<QByteArray> items;
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4 || items.size() >= kMaxItems)
            return std::nullopt;
        const quint32 len = qFromLittleEndian<quint32>(bytes.constData() + at);
        at += 4;
        if (len > quint64(bytes.size() - at))
            return std::nullopt;
        items.append(bytes.mid(at, qsizetype(len)));
        at += qsizetype(len);
    }
    if (items.size() < 5)
        return std::nullopt;
    const auto fullRow = smallNumber(items[0], kRollCapacity);
    const auto pendingRow = smallNumber(items[1], kRollCapacity);
    const auto fixed = smallNumber(items[2], 1);
    if (!fullRow || !pendingRow || !fixed)
        return std::nullopt;
    UndoStep step;
    step.fullRow = *fullRow;
    step.pendingRow = *pendingRow;
    step.pendingFixedRows = *fixed;
    step.id = items[3];
    step.countBefore = QString::fromUtf8(items[4]);
    for (qsizetype i = 5; i < items.size(); ++i)
        step.pendingCells.append(QString::fromUtf8(items[i]));
    if (step.pendingRow == 0 && !step.pendingCells.isEmpty())
        return std::nullopt;
    return step;
}

} // namespace core
