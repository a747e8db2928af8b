#include "sheetcells.h"

#include "legacytext.h"

#include <algorithm>

namespace files {

SheetCells::SheetCells(int keptRows) : keptRows_(std::max(1, keptRows)) {}

bool SheetCells::wants(qint64 row) const {
    // A row at or past firstRow + keptRows can never be read; one above the current first
    // row can, since it moves the range's start.
    return empty() || row < minRow_ + keptRows_;
}

void SheetCells::touch(qint64 row, qint64 col) {
    if (empty()) {
        minRow_ = maxRow_ = row;
        minCol_ = maxCol_ = col;
        return;
    }
    if (row < minRow_) {
        minRow_ = row;
        evict();
    }
    maxRow_ = std::max(maxRow_, row);
    minCol_ = std::min(minCol_, col);
    maxCol_ = std::max(maxCol_, col);
}

SheetCells::Row* SheetCells::keptRow(qint64 row, qint64 col) {
    touch(row, col);
    if (row >= minRow_ + keptRows_)
        return nullptr;
    if (lastRow_ == rows_.end() || lastRow_->first != row) {
        // Rows tend to have as many cells as the one before.
        const size_t width = lastRow_ == rows_.end() ? 0 : lastRow_->second.cells.size();
        const auto hint = lastRow_ == rows_.end() ? rows_.end() : std::next(lastRow_);
        const size_t before = rows_.size();
        const auto it = rows_.try_emplace(hint, row);
        if (rows_.size() != before)
            it->second.cells.reserve(width);
        lastRow_ = it;
    }
    return &lastRow_->second;
}

bool SheetCells::commit(Row& row, qint64 col, quint64 offset) {
    if (!row.cells.empty() && row.cells.back().col >= col)
        row.ascending = false;
    row.cells.push_back({col, offset, static_cast<qint64>(pool_.size() - offset)});
    ++keptCells_;
    return keptCells_ <= kMaxKeptCells && static_cast<qint64>(pool_.size()) <= kMaxKeptChars;
}

bool SheetCells::addText(qint64 row, qint64 col, QStringView text) {
    Row* r = keptRow(row, col);
    if (!r)
        return true;
    if (static_cast<qint64>(pool_.size()) + text.size() > kMaxKeptChars)
        return false;
    const quint64 offset = pool_.size();
    pool_.insert(pool_.end(), text.utf16(), text.utf16() + text.size());
    return commit(*r, col, offset);
}

bool SheetCells::addUtf8(qint64 row, qint64 col, std::string_view text) {
    Row* r = keptRow(row, col);
    if (!r)
        return true;
    if (static_cast<qint64>(pool_.size() + text.size()) > kMaxKeptChars)
        return false;
    const quint64 offset = pool_.size();
    appendUtf8(text, pool_);
    return commit(*r, col, offset);
}

void SheetCells::evict() {
    // Rows that fell out of reach because the range's first row moved up. Their texts stay
    // in the pool (and count against its limit); only sheets written out of order get here.
    const qint64 limit = minRow_ + keptRows_;
    while (!rows_.empty() && rows_.rbegin()->first >= limit) {
        auto last = std::prev(rows_.end());
        keptCells_ -= static_cast<qint64>(last->second.cells.size());
        if (last == lastRow_)
            lastRow_ = rows_.end();
        rows_.erase(last);
    }
}

bool SheetCells::row(qint64 index, QStringList& out) const {
    if (index < 0 || index >= rowCount() || index >= keptRows_)
        return false;
    const qint64 cols = colCount();
    const qint64 first = firstCol();
    const auto it = rows_.find(firstRow() + index);
    if (it == rows_.end() || it->second.cells.empty()) {
        for (qint64 c = 0; c < cols; ++c)
            out.append(QString());
        return true;
    }
    std::vector<Entry> sorted;
    const std::vector<Entry>* cells = &it->second.cells;
    if (!it->second.ascending) {
        // A cell given twice keeps its later text: stable order, then the last of each run.
        sorted = *cells;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Entry& a, const Entry& b) { return a.col < b.col; });
        cells = &sorted;
    }
    const qsizetype start = out.size();
    out.reserve(start + cols);
    auto e = cells->begin();
    for (qint64 c = first; c < first + cols; ++c) {
        const Entry* found = nullptr;
        while (e != cells->end() && e->col <= c) {
            if (e->col == c)
                found = &*e;
            ++e;
        }
        if (found) {
            out.append(QString(reinterpret_cast<const QChar*>(pool_.data() + found->offset),
                               static_cast<qsizetype>(found->length)));
        } else {
            out.append(QString());
        }
    }
    return true;
}

} // namespace files
