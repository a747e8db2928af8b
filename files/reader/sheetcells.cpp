#include "sheetcells.h"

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
    minRow_ = std::min(minRow_, row);
    maxRow_ = std::max(maxRow_, row);
    minCol_ = std::min(minCol_, col);
    maxCol_ = std::max(maxCol_, col);
}

bool SheetCells::add(qint64 row, qint64 col, QString text) {
    touch(row, col);
    if (row >= minRow_ + keptRows_)
        return true;
    auto& cells = rows_[row];
    auto [it, inserted] = cells.insert_or_assign(col, std::move(text));
    (void)it;
    if (inserted)
        ++keptCells_;
    evict();
    return keptCells_ <= kMaxKeptCells;
}

void SheetCells::evict() {
    // Rows that fell out of reach because the range's first row moved up.
    while (!rows_.empty() && rows_.rbegin()->first >= minRow_ + keptRows_) {
        keptCells_ -= static_cast<qint64>(rows_.rbegin()->second.size());
        rows_.erase(std::prev(rows_.end()));
    }
}

bool SheetCells::row(qint64 index, QStringList& out) const {
    if (index < 0 || index >= rowCount() || index >= keptRows_)
        return false;
    const qint64 cols = colCount();
    const auto it = rows_.find(firstRow() + index);
    for (qint64 c = 0; c < cols; ++c) {
        if (it == rows_.end()) {
            out.append(QString());
            continue;
        }
        const auto cell = it->second.find(firstCol() + c);
        out.append(cell == it->second.end() ? QString() : cell->second);
    }
    return true;
}

} // namespace files
