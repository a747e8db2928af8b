#include "sort.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <numeric>
#include <string_view>
#include <vector>

namespace core {

namespace {

const QString kSpace = QStringLiteral(" ");

// Ordinal by UTF-16 code units, also inside surrogate pairs; QString's own order is not
// documented to be that.
std::u16string_view units(const QString& s) {
    return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size())};
}

// A row that took part in an exchange, as the row text round trip leaves it: the cells of the
// column count with empty ones as " ", nothing beyond.
void rewriteAsRowText(RollTable& table, int row) {
    const QStringList cells = table.rowCells(row);
    table.clearRow(row);
    for (int c = 0; c < cells.size(); ++c)
        table.setCell(c, row, cells[c].isEmpty() ? kSpace : cells[c]);
}

} // namespace

void SortTableByColumn(RollTable& table, int col) {
    const int first = table.fixedRows();
    const int n = table.rowCount() - first; // rows in the sort range
    if (n >= 2) {
        // Rank the keys once: equal texts share a rank, the empty text is rank 0, and " " is
        // ranked too because an empty key turns into " " once its row has been rewritten.
        std::vector<QString> texts;
        texts.reserve(static_cast<size_t>(n) + 2);
        texts.push_back(QString());
        texts.push_back(kSpace);
        for (int r = 0; r < n; ++r)
            texts.push_back(table.cell(col, first + r));
        std::vector<int> order(texts.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [&](int a, int b) { return units(texts[a]) < units(texts[b]); });
        std::vector<int> rankOf(texts.size());
        int rank = 0;
        for (size_t k = 0; k < order.size(); ++k) {
            if (k > 0 && units(texts[order[k - 1]]) != units(texts[order[k]]))
                ++rank;
            rankOf[order[k]] = rank;
        }
        const int spaceRank = rankOf[1];

        // The exchange passes on ranks alone. key[p] is the current key of the row at range
        // position p, who[p] its original position; an exchange rewrites both rows, so an
        // empty key (rank 0) becomes " " from then on.
        std::vector<int> key(static_cast<size_t>(n));
        std::vector<int> who(static_cast<size_t>(n));
        std::vector<char> rewritten(static_cast<size_t>(n), 0);
        for (int p = 0; p < n; ++p) {
            key[p] = rankOf[p + 2];
            who[p] = p;
        }
        for (int i = 0; i < n - 1; ++i) {
            bool exchanged = false;
            for (int c = n - 1; c > i; --c) {
                if (key[c - 1] <= key[c])
                    continue;
                std::swap(key[c - 1], key[c]);
                std::swap(who[c - 1], who[c]);
                if (key[c - 1] == 0)
                    key[c - 1] = spaceRank;
                if (key[c] == 0)
                    key[c] = spaceRank;
                rewritten[who[c - 1]] = 1;
                rewritten[who[c]] = 1;
                exchanged = true;
            }
            // A pass without an exchange changed no key and found every neighbouring pair in
            // order, so the later passes, which compare a subset of those pairs, exchange
            // nothing either.
            if (!exchanged)
                break;
        }

        // Move every row once: follow the cycles of the permutation, where position p takes
        // the row that stood at who[p].
        std::vector<char> placed(static_cast<size_t>(n), 0);
        for (int start = 0; start < n; ++start) {
            if (placed[start])
                continue;
            int p = start;
            while (who[p] != start) {
                table.swapRows(first + p, first + who[p]);
                placed[p] = 1;
                p = who[p];
            }
            placed[p] = 1;
        }
        for (int p = 0; p < n; ++p)
            if (rewritten[who[p]])
                rewriteAsRowText(table, first + p);
    }

    // Column 0 holds the empty text for "not checked in yet", never " ".
    for (int r = first; r < table.rowCount(); ++r)
        if (table.cell(0, r) == kSpace)
            table.setCell(0, r, QString());
}

} // namespace core
