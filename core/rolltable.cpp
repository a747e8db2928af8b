#include "rolltable.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace core {

namespace {
const QString kEmpty;
// One counter for all tables, as tables are copied and made on the readers' worker thread.
std::atomic<quint64> lastVersion{0};
} // namespace

void RollTable::touch() {
    version_ = lastVersion.fetch_add(1, std::memory_order_relaxed) + 1;
}

RollTable::RollTable(int colCount, int rowCount, int fixedRows)
    : rowCount_(std::max(1, rowCount)), colCount_(std::max(1, colCount)),
      fixedRows_(std::clamp(fixedRows, 0, rowCount_ - 1)) {
    touch();
}

void RollTable::setRowCount(int count) {
    touch();
    if (count == rowCount_)
        return;
    count = std::max(1, count);
    if (count <= fixedRows_)
        fixedRows_ = count - 1;
    rowCount_ = count;
}

void RollTable::setColCount(int count) {
    touch();
    if (count == colCount_)
        return;
    colCount_ = std::max(1, count);
}

void RollTable::restoreHeaderRow() {
    touch();
    fixedRows_ = rowCount_ > 1 ? 1 : 0;
}

const QString& RollTable::cell(int col, int row) const {
    if (row < 0 || col < 0 || static_cast<size_t>(row) >= rows_.size())
        return kEmpty;
    const auto& r = rows_[static_cast<size_t>(row)];
    if (static_cast<size_t>(col) >= r.size())
        return kEmpty;
    return r[static_cast<size_t>(col)];
}

std::vector<QString>& RollTable::rowStore(int row) {
    if (static_cast<size_t>(row) >= rows_.size())
        rows_.resize(static_cast<size_t>(row) + 1);
    return rows_[static_cast<size_t>(row)];
}

void RollTable::setCell(int col, int row, const QString& text) {
    if (row < 0 || col < 0)
        return;
    if (text.isEmpty() && cell(col, row).isEmpty())
        return; // writing empty over empty stores nothing
    touch();
    auto& r = rowStore(row);
    if (static_cast<size_t>(col) >= r.size())
        r.resize(static_cast<size_t>(col) + 1);
    r[static_cast<size_t>(col)] = text;
    widestStored_ = std::max(widestStored_, col + 1);
}

void RollTable::assignRow(int row, const QStringList& items) {
    const int n = std::min<int>(static_cast<int>(items.size()), colCount_);
    for (int i = 0; i < n; ++i)
        setCell(i, row, items[i]);
}

void RollTable::copyRow(int from, int to) {
    if (from == to)
        return;
    for (int c = 0; c < colCount_; ++c)
        setCell(c, to, cell(c, from));
}

void RollTable::clearRow(int row) {
    touch();
    if (row < 0 || static_cast<size_t>(row) >= rows_.size())
        return;
    rows_[static_cast<size_t>(row)].clear();
    // Empty rows at the end of the store are dropped, so that a cleared table (every load
    // clears all rows) takes the one-step row moves again.
    while (!rows_.empty() && rows_.back().empty())
        rows_.pop_back();
    if (rows_.empty())
        widestStored_ = 0;
}

QStringList RollTable::rowCells(int row) const {
    QStringList out;
    out.reserve(colCount_);
    for (int c = 0; c < colCount_; ++c)
        out.append(cell(c, row));
    return out;
}

bool RollTable::storedRowEmpty(int row) const {
    if (row < 0 || static_cast<size_t>(row) >= rows_.size())
        return true;
    const auto& r = rows_[static_cast<size_t>(row)];
    return std::all_of(r.begin(), r.end(), [](const QString& s) { return s.isEmpty(); });
}

void RollTable::insertRowCopy(int at) {
    touch();
    const int n = rowCount_;
    const bool plain = widestStored_ <= colCount_ && rows_.size() <= static_cast<size_t>(n) &&
                       storedRowEmpty(n - 1);
    if (plain && at >= 0 && at < n) {
        // Same result as the copy loop: rows at+1..n-1 take the old rows at..n-2, row n (the
        // old empty bottom row) is empty, and row `at` keeps its text.
        if (static_cast<size_t>(at) < rows_.size()) {
            rows_.insert(rows_.begin() + at, rows_[static_cast<size_t>(at)]);
            if (rows_.size() > static_cast<size_t>(n))
                rows_.resize(static_cast<size_t>(n)); // drop the empty old bottom row
        }
    } else {
        for (int i = n - 1; i >= at + 1; --i)
            copyRow(i - 1, i);
    }
    setRowCount(n + 1);
}

void RollTable::removeRowShift(int row) {
    touch();
    const int n = rowCount_;
    const bool plain = widestStored_ <= colCount_ && rows_.size() <= static_cast<size_t>(n);
    if (plain && row >= 0 && row < n) {
        if (static_cast<size_t>(row) < rows_.size())
            rows_.erase(rows_.begin() + row); // row n-1 is no longer stored: empty
    } else {
        for (int i = row + 1; i <= n - 1; ++i)
            copyRow(i, i - 1);
        clearRow(n - 1);
    }
    setRowCount(n - 1);
}

void RollTable::swapRows(int a, int b) {
    touch();
    if (a == b)
        return;
    rowStore(std::max(a, b)); // grow first so that both references stay valid
    std::swap(rowStore(a), rowStore(b));
}

RollTable::Image RollTable::image() const {
    Image out{rowCount_, colCount_, fixedRows_, {}};
    out.rows.reserve(static_cast<qsizetype>(rows_.size()));
    for (const auto& r : rows_)
        out.rows.append(QStringList(r.begin(), r.end()));
    return out;
}

void RollTable::restore(const Image& image) {
    touch();
    rows_.clear();
    widestStored_ = 0;
    for (const QStringList& r : image.rows) {
        rows_.emplace_back(r.begin(), r.end());
        widestStored_ = std::max(widestStored_, static_cast<int>(r.size()));
    }
    rowCount_ = std::max(1, image.rowCount);
    colCount_ = std::max(1, image.colCount);
    fixedRows_ = std::clamp(image.fixedRows, 0, rowCount_ - 1);
}

} // namespace core
