#pragma once
// Finds the first row of a roll table whose ID (column 1) is a given ID, in constant time
// however long the roll: a check-in must not slow down as the roll grows. The index follows
// the table by its version: any change it was not told of (a load, a sort, a restore, a test
// writing cells) rebuilds it at the next look-up; the engine's own changes during a check-in
// (a count raised, the pending row removed) keep it. IDs compare as the engine compares them:
// their 8-bit texts, byte for byte.
#include "rolltable.h"

#include <QByteArray>
#include <QHash>
#include <vector>

namespace core {

class IdIndex {
  public:
    // The first row from 1 to end - 1 whose ID is id8, or -1.
    int find(const RollTable& table, int end, const QByteArray& id8);
    // The table changed only outside the ID column (a count): the index still holds.
    void keep(const RollTable& table);
    // The row that find() returned last was taken out by removeRowShift.
    void removedFound(const RollTable& table);

  private:
    void rebuild(const RollTable& table, int end);
    int removedBefore(int original) const; // originals below `original` that are gone
    void markGone(int original);

    struct Rows {
        std::vector<int> originals; // ascending rows at the last rebuild
        size_t head = 0;            // the first that is still in the table
    };
    QHash<QByteArray, Rows> rows_;
    std::vector<int> gone_; // a Fenwick tree over the original rows taken out
    quint64 version_ = 0;
    bool valid_ = false;
    int end_ = 0;        // the end the index was built for, less the rows taken out since
    int lastFound_ = -1; // the original row of the last find
    QByteArray lastKey_; // and its ID
};

} // namespace core
