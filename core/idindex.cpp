/*
 * Looks an ID up in a hash of rows as numbered at the last rebuild, then subtracts the removed
 * rows above it to get its present row. Removals are only tallied in a Fenwick tree, so no stored
 * row is renumbered. removedFound acts on the row the latest find left behind, so no other find
 * may come between.
 */
#include "idindex.h"

#include "text8.h"

namespace core {

void IdIndex::rebuild(const RollTable& table, int end) {
    rows_.clear();
    gone_.assign(static_cast<size_t>(std::max(end, 0)) + 1, 0);
    for (int row = 1; row < end; ++row)
        rows_[toText8(table.cell(1, row))].originals.push_back(row);
    version_ = table.version();
    end_ = end;
    valid_ = true;
    lastFound_ = -1;
}

int IdIndex::removedBefore(int original) const {
    int sum = 0;
    for (int i = original - 1; i > 0; i -= i & -i)
        sum += gone_[static_cast<size_t>(i)];
    return sum;
}

void IdIndex::markGone(int original) {
    for (size_t i = static_cast<size_t>(original); i < gone_.size(); i += i & -i)
        ++gone_[i];
}

int IdIndex::find(const RollTable& table, int end, const QByteArray& id8) {
    if (!valid_ || table.version() != version_ || end != end_)
        rebuild(table, end);
    lastFound_ = -1;
    const auto it = rows_.find(id8);
    if (it == rows_.end() || it->head >= it->originals.size())
        return -1;
    lastFound_ = it->originals[it->head];
    lastKey_ = id8;
    // With original rows 2 and 5 gone, original row 7 is now row 5.
    return lastFound_ - removedBefore(lastFound_);
}

void IdIndex::keep(const RollTable& table) {
    if (valid_)
        version_ = table.version();
}

void IdIndex::removedFound(const RollTable& table) {
    if (!valid_ || lastFound_ < 0) {
        valid_ = false;
        return;
    }
    // The row found was the first remaining one of its ID: it leaves the front of its list,
    // and every row below it moves up by one.
    ++rows_[lastKey_].head;
    markGone(lastFound_);
    // The next find must pass this lowered end, or it rebuilds.
    --end_;
    version_ = table.version();
    lastFound_ = -1;
}

} // namespace core
