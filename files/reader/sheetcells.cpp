#include "sheetcells.h"

#include "legacytext.h"

#include <algorithm>
#include <limits>

namespace files {

namespace {

// Kept cells are stored in 32 bits; no sheet comes near (a kept cell is also counted).
bool fits(qint64 row, qint64 col) {
    return row >= 0 && col >= 0 && row <= std::numeric_limits<qint32>::max() &&
           col <= std::numeric_limits<qint32>::max();
}

} // namespace

SheetCells::SheetCells(int keptRows) : keptRows_(std::max(1, keptRows)) {}

bool SheetCells::wants(qint64 row) const {
    // A row at or past firstRow + keptRows can never be read; one above the current first
    // row can, since it moves the range's start.
    return empty() || reachable(row);
}

void SheetCells::touch(qint64 row, qint64 col) {
    if (empty()) {
        minRow_ = maxRow_ = farRow_ = row;
        minCol_ = maxCol_ = col;
        return;
    }
    minRow_ = std::min(minRow_, row);
    maxRow_ = std::max(maxRow_, row);
    minCol_ = std::min(minCol_, col);
    if (col > maxCol_) {
        maxCol_ = col;
        farRow_ = row;
    } else if (col == maxCol_) {
        farRow_ = std::min(farRow_, row);
    }
}

void SheetCells::reserve(qint64 cells, qint64 chars) {
    entries_.reserve(size_t(std::clamp<qint64>(cells, 0, kMaxKeptCells)));
    pool_.reserve(size_t(std::clamp<qint64>(chars, 0, kMaxKeptChars)));
}

bool SheetCells::commit(qint64 row, qint64 col, quint32 offset, quint32 length) {
    if (!entries_.empty()) {
        const Entry& last = entries_.back();
        if (row < last.row || (row == last.row && col <= last.col))
            sorted_ = false;
    }
    entries_.push_back({qint32(row), qint32(col), length, offset});
    // Texts of stale entries count too: only files written out of order have any.
    if (static_cast<qint64>(pool_.size()) > kMaxKeptChars)
        return false;
    if (entries_.size() <= size_t(kMaxKeptCells))
        return true;
    if (sorted_)
        return false; // every entry is a distinct cell within reach
    // Entries out of order may be stale (a cell given twice, rows that fell out of reach):
    // count again, with slack so that a sheet written backwards is not sorted per cell.
    if (entries_.size() > compactAt_) {
        compact();
        if (entries_.size() > size_t(kMaxKeptCells))
            return false;
        compactAt_ = entries_.size() + size_t(kMaxKeptCells) / 2;
    }
    return true;
}

bool SheetCells::addText(qint64 row, qint64 col, QStringView text) {
    touch(row, col);
    if (!reachable(row))
        return true;
    if (!fits(row, col) || static_cast<qint64>(pool_.size()) + text.size() > kMaxKeptChars)
        return false;
    const size_t offset = pool_.size();
    pool_.insert(pool_.end(), text.utf16(), text.utf16() + text.size());
    return commit(row, col, quint32(offset), quint32(pool_.size() - offset));
}

bool SheetCells::addShared(qint64 row, qint64 col, quint32 index) {
    touch(row, col);
    if (!reachable(row))
        return true;
    if (!fits(row, col))
        return false;
    return commit(row, col, kSharedText, index);
}

bool SheetCells::addUtf8(qint64 row, qint64 col, std::string_view text) {
    touch(row, col);
    if (!reachable(row))
        return true;
    if (!fits(row, col) || static_cast<qint64>(pool_.size() + text.size()) > kMaxKeptChars)
        return false;
    const size_t offset = pool_.size();
    appendUtf8(text, pool_);
    return commit(row, col, quint32(offset), quint32(pool_.size() - offset));
}

void SheetCells::compact() const {
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return a.row < b.row || (a.row == b.row && a.col < b.col);
    });
    std::vector<char16_t> pool;
    size_t out = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (!reachable(e.row))
            break;
        // Of a cell given more than once, the last given counts.
        if (i + 1 < entries_.size() && entries_[i + 1].row == e.row && entries_[i + 1].col == e.col)
            continue;
        Entry kept = e;
        if (e.offset != kSharedText) {
            kept.offset = quint32(pool.size());
            pool.insert(pool.end(), pool_.begin() + qsizetype(e.offset),
                        pool_.begin() + qsizetype(e.offset + e.length));
        }
        entries_[out++] = kept;
    }
    entries_.resize(out);
    pool_ = std::move(pool);
    sorted_ = true;
}

bool SheetCells::row(qint64 index, QStringList& out) const {
    if (index < 0 || index >= rowCount() || index >= keptRows_)
        return false;
    if (!sorted_)
        compact();
    const qint64 row = firstRow() + index;
    const qint64 cols = colCount();
    const qint64 first = firstCol();
    auto e = std::lower_bound(entries_.begin(), entries_.end(), row,
                              [](const Entry& a, qint64 r) { return a.row < r; });
    out.reserve(out.size() + cols);
    for (qint64 c = first; c < first + cols; ++c) {
        if (e != entries_.end() && e->row == row && e->col == c) {
            out.append(e->offset == kSharedText
                           ? QString()
                           : QString(reinterpret_cast<const QChar*>(pool_.data() + e->offset),
                                     qsizetype(e->length)));
            ++e;
        } else {
            out.append(QString());
        }
    }
    return true;
}

QString cellAddress(qint64 row, qint64 col) {
    // Letters count from A = 1 with no zero digit: Z, AA, ..., XFD.
    QString letters;
    for (qint64 n = col + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'A' + char16_t((n - 1) % 26)));
    return letters + QString::number(row + 1);
}

} // namespace files
