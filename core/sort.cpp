#include "sort.h"

#include <QString>
#include <QStringView>
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <vector>

namespace core {

namespace {

const QString kSpace = QStringLiteral(" ");

// Ordinal by UTF-16 code units, also inside surrogate pairs; QString's own order is not
// documented to be that. (QStringView, because QString::utf16() may reallocate.)
std::u16string_view units(const QString& s) {
    const QStringView v(s);
    return {v.utf16(), static_cast<size_t>(v.size())};
}

// A row that took part in an exchange, as the row text round trip leaves it: the cells of the
// column count with empty ones as " ", nothing beyond. `cells` is scratch space kept across
// rows.
void rewriteAsRowText(RollTable& table, int row, std::vector<QString>& cells) {
    const int cols = table.colCount();
    cells.resize(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c)
        cells[c] = table.cell(c, row);
    table.clearRow(row);
    for (int c = 0; c < cols; ++c)
        table.setCell(c, row, cells[c].isEmpty() ? kSpace : cells[c]);
}

} // namespace

void SortTableByColumn(RollTable& table, int col) {
    const int first = table.fixedRows();
    const int n = table.rowCount() - first; // rows in the sort range
    if (n >= 2) {
        // Rank the keys once: equal texts share a rank, the empty text is rank 0, and " " is
        // ranked too because an empty key turns into " " once its row has been rewritten. The
        // views point into the cells, which stay untouched until the ranks are known.
        std::vector<std::u16string_view> texts;
        texts.reserve(static_cast<size_t>(n) + 2);
        texts.push_back(u"");
        texts.push_back(u" ");
        for (int r = 0; r < n; ++r)
            texts.push_back(units(table.cell(col, first + r)));
        std::vector<int> order(texts.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int a, int b) { return texts[a] < texts[b]; });
        std::vector<int> rankOf(texts.size());
        int rank = 0;
        for (size_t k = 0; k < order.size(); ++k) {
            if (k > 0 && texts[order[k - 1]] != texts[order[k]])
                ++rank;
            rankOf[order[k]] = rank;
        }
        const int spaceRank = rankOf[1];

        // The exchange passes on ranks alone, one word per row: the key's rank in the upper
        // half, below it a bit for "rewritten" and the row's original range position. An
        // exchange rewrites both rows, so an empty key (rank 0) counts as " " from then on.
        constexpr int kRankShift = 32;
        constexpr std::uint64_t kRewritten = std::uint64_t(1) << 31;
        const std::uint64_t spaceKey = std::uint64_t(spaceRank) << kRankShift;
        std::vector<std::uint64_t> slot(static_cast<size_t>(n));
        for (int p = 0; p < n; ++p)
            slot[p] = (std::uint64_t(rankOf[p + 2]) << kRankShift) | std::uint64_t(p);
        for (int i = 0; i < n - 1; ++i) {
            // Going up from the bottom, `carry` is the row at position c: it moves up past
            // every row with a greater key and otherwise gives way to the row above it.
            std::uint64_t carry = slot[n - 1];
            bool exchanged = false;
            for (int c = n - 1; c > i; --c) {
                const std::uint64_t upper = slot[c - 1];
                if ((upper >> kRankShift) > (carry >> kRankShift)) {
                    slot[c] = upper | kRewritten;
                    // Only the carried row can have the empty key: the row it passes has a
                    // greater one.
                    if ((carry >> kRankShift) == 0)
                        carry |= spaceKey;
                    carry |= kRewritten;
                    exchanged = true;
                } else {
                    slot[c] = carry;
                    carry = upper;
                }
            }
            slot[i] = carry;
            // A pass without an exchange changed no key and found every neighbouring pair in
            // order, so the later passes, which compare a subset of those pairs, exchange
            // nothing either.
            if (!exchanged)
                break;
        }
        std::vector<int> who(static_cast<size_t>(n));
        for (int p = 0; p < n; ++p)
            who[p] = int(slot[p] & (kRewritten - 1));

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
        std::vector<QString> scratch;
        for (int p = 0; p < n; ++p)
            if (slot[p] & kRewritten)
                rewriteAsRowText(table, first + p, scratch);
    }

    // Column 0 holds the empty text for "not checked in yet", never " ".
    for (int r = first; r < table.rowCount(); ++r)
        if (table.cell(0, r) == kSpace)
            table.setCell(0, r, QString());
}

} // namespace core
