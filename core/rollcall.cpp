#include "rollcall.h"

#include "rowtext.h"
#include "sort.h"
#include "text8.h"

#include <limits>

namespace core {

const QString kNotFoundMessage = QStringLiteral("\r\r該当するIDがありません。");
const QString kNoRollMessage = QStringLiteral("名簿がありません。");
const QString kProgressCaption = QStringLiteral("処理／総数");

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

void RollCall::replayHistoryLine(const QByteArray& id8, const QString& stamp, bool written) {
    if (written)
        unwritten_.clear(); // lines go out in order: those before it went too
    else
        unwritten_.append(historyLineFromStamp(id8, stamp));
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
    full_.setCell(0, found, QString::number(count + 1));
    fullIndex_.keep(full_); // a count, not an ID
    ++unsavedCheckIns_;

    QByteArray message;
    for (int c = 1; c < full_.colCount(); ++c) {
        message += '\r';
        message += toText8(full_.cell(c, 0));
        message += toText8(QStringLiteral(" ： "));
        message += toText8(full_.cell(c, found));
    }
    r.message = fromText8(message);

    const int pendingRow = pendingIndex_.find(pending_, pending_.rowCount(), id);
    if (pendingRow > 0) {
        RemovePendingRow(pendingRow);
        pendingIndex_.removedFound(pending_);
    }
    lastId_ = id;
    r.progress = progressText();
    r.outcome = Outcome::Found;
}

void RollCall::sortTable(int table, int col) {
    SortTableByColumn(table == 0 ? full_ : pending_, col);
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

} // namespace core
