#pragma once
// The cells of one sheet as a reader finds them, and the used range they span.
//
// Readers add every cell that has a value, in any order. The used range is the smallest
// rectangle holding all of them, measured over every cell of the file. Texts are kept only
// for the first `keptRows` rows of that range, so that a sheet of a million rows costs no
// more memory than the rows a roll can use; the counts stay exact whatever the file's size.
// No grid is ever built from the range's area: a range may span a whole sheet with two cells.
#include "capacity.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <string_view>
#include <vector>

namespace files {

class SheetCells {
  public:
    // A roll never reads more rows than its tables hold.
    static constexpr int kDefaultKeptRows = core::kRollCapacity;
    // More kept cells than this make a file that no roll can be: refused, not allocated.
    // A cell written twice counts twice (the later text wins).
    static constexpr qint64 kMaxKeptCells = 2'000'000;
    // Likewise for the kept texts' total length in UTF-16 units (64 MB).
    static constexpr qint64 kMaxKeptChars = core::kRollMaxTextUnits;

    explicit SheetCells(int keptRows = kDefaultKeptRows);

    // Whether a cell in this sheet row could still be needed. A reader may skip building the
    // text of a cell that is not wanted, but must still call touch() for it.
    bool wants(qint64 row) const;
    // Counts a cell with a value towards the used range without keeping its text.
    void touch(qint64 row, qint64 col);
    // Adds a cell with a value. Returns false when the kept cells pass kMaxKeptCells or their
    // texts pass kMaxKeptChars; the reader then refuses the file.
    bool addText(qint64 row, qint64 col, QStringView text);
    // The same for a UTF-8 text (a malformed sequence gives U+FFFD).
    bool addUtf8(qint64 row, qint64 col, std::string_view text);

    // A cell whose text is entry `index` of a string table read at the same time; the texts
    // are filled in by resolveShared() before any row is read.
    bool addShared(qint64 row, qint64 col, quint32 index);
    // Fills in the texts of addShared() cells; `text(index)` gives entry `index` (the reader
    // has checked every index). Returns false when the texts pass kMaxKeptChars.
    template <typename Lookup> bool resolveShared(Lookup text) {
        for (Entry& e : entries_) {
            if (e.offset != kSharedText)
                continue;
            const QStringView t = text(e.length);
            if (static_cast<qint64>(pool_.size()) + t.size() > kMaxKeptChars)
                return false;
            e.offset = quint32(pool_.size());
            e.length = quint32(t.size());
            pool_.insert(pool_.end(), t.utf16(), t.utf16() + t.size());
        }
        return true;
    }

    // A reader's guess of the cells and text it may keep (say, from the file's size), so
    // that the lists are allocated once; capped by the limits above, so a wrong guess costs
    // address space at most.
    void reserve(qint64 cells, qint64 chars);

    bool empty() const { return minRow_ > maxRow_; }
    // The used range; an empty sheet is the single cell A1.
    qint64 firstRow() const { return empty() ? 0 : minRow_; }
    qint64 firstCol() const { return empty() ? 0 : minCol_; }
    qint64 rowCount() const { return empty() ? 1 : maxRow_ - minRow_ + 1; }
    qint64 colCount() const { return empty() ? 1 : maxCol_ - minCol_ + 1; }
    // The topmost cell of the range's last column: where the range ends on the right.
    qint64 farRow() const { return empty() ? 0 : farRow_; }
    qint64 farCol() const { return empty() ? 0 : maxCol_; }

    // Appends the texts of used-range row `index` (from 0), one per column of the range.
    // Returns false for a row outside the range or past the kept rows.
    bool row(qint64 index, QStringList& out) const;
    qint64 keptRows() const { return keptRows_; }

  private:
    // A kept cell: its place and where its text lies in pool_.
    // 16 bytes: sheets have at most 1,048,576 rows and the pool at most kMaxKeptChars units.
    struct Entry {
        qint32 row;
        qint32 col;
        quint32 length;
        quint32 offset;
    };
    // The offset of an addShared() entry until resolved; its length holds the index.
    static constexpr quint32 kSharedText = ~quint32(0);

    bool reachable(qint64 row) const { return row < minRow_ + keptRows_; }
    // Records a cell whose text lies at pool_[offset] (or is a string table's entry).
    bool commit(qint64 row, qint64 col, quint32 offset, quint32 length);
    // Sorts the entries by place, keeps the later of a cell given twice, drops rows that are
    // out of reach and texts no entry uses.
    void compact() const;

    qint64 keptRows_;
    qint64 minRow_ = 1, maxRow_ = 0, minCol_ = 1, maxCol_ = 0, farRow_ = 0;
    // Cells in arrival order; while they arrive in strictly increasing order (as every writer
    // writes them) they are sorted, unique and all within reach, and need no work at all.
    mutable std::vector<Entry> entries_;
    mutable std::vector<char16_t> pool_; // every kept text, end to end
    mutable bool sorted_ = true;
    size_t compactAt_ = size_t(kMaxKeptCells);
};

// A cell's address as a spreadsheet shows it: column letters, then the row from 1 ("XFD1").
QString cellAddress(qint64 row, qint64 col);

} // namespace files
