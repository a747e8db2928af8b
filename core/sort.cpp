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

// The keys of the sort range as ranks: equal texts share a rank and the empty text is rank 0.
// " " is ranked too, because an empty key turns into " " once its row has been rewritten.
struct Ranks {
    std::vector<int> key; // by range position
    int space = 0;
};

Ranks rankKeys(const RollTable& table, int col, int first, int n) {
    // The views point into the cells, which stay untouched until the ranks are known.
    std::vector<std::u16string_view> texts;
    texts.reserve(static_cast<size_t>(n) + 2);
    texts.push_back(u"");
    texts.push_back(u" ");
    for (int r = 0; r < n; ++r)
        texts.push_back(units(table.cell(col, first + r)));
    std::vector<size_t> order(texts.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return texts[a] < texts[b]; });
    std::vector<int> rankOf(texts.size());
    int rank = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        if (k > 0 && texts[order[k - 1]] != texts[order[k]])
            ++rank;
        rankOf[order[k]] = rank;
    }
    return {std::vector<int>(rankOf.begin() + 2, rankOf.end()), rankOf[1]};
}

// What the exchange passes do, by final range position: the original position of the row that
// ends there, and whether that row took part in an exchange. Positions count from the first
// row of the sort range.
struct Outcome {
    std::vector<size_t> from;
    std::vector<char> rewritten;
};

// The passes in closed form, for the two cases in which rewriting cannot change the order:
// every empty key lies in the leading run of empty keys (those rows are never exchanged, so no
// key ever changes), or no key lies between the empty text and " " inclusive (an empty key
// turned " " still sorts before every non-empty key, so empty keys never pass each other, each
// one outside the leading run passes every non-empty key above it, and the range ends in order
// of the changed keys). The leading run stays, the other empty keys follow in their order,
// then the other rows in stable order of their keys. A row takes part in an exchange when it
// has an empty key outside the leading run, when an empty key lies below it, or when a
// non-empty key out of order with its own lies above or below it. Returns false otherwise.
bool closedForm(const Ranks& ranks, Outcome& out) {
    const std::vector<int>& key = ranks.key;
    const size_t n = key.size();
    size_t lead = 0;
    while (lead < n && key[lead] == 0)
        ++lead;
    bool laterEmpty = false;
    bool lowKey = false;
    for (size_t p = lead; p < n; ++p) {
        laterEmpty = laterEmpty || key[p] == 0;
        lowKey = lowKey || (key[p] > 0 && key[p] <= ranks.space);
    }
    if (laterEmpty && lowKey)
        return false;

    std::vector<size_t> from(lead);
    std::iota(from.begin(), from.end(), size_t(0));
    std::vector<size_t> rest;
    for (size_t p = lead; p < n; ++p)
        (key[p] == 0 ? from : rest).push_back(p);
    std::stable_sort(rest.begin(), rest.end(), [&](size_t a, size_t b) { return key[a] < key[b]; });
    from.insert(from.end(), rest.begin(), rest.end());

    // For each row: the greatest non-empty key above it, and the smallest non-empty key and
    // whether an empty key lie below it.
    std::vector<char> part(n, 0);
    int maxAbove = 0;
    for (size_t p = lead; p < n; ++p) {
        if (key[p] == 0)
            part[p] = 1;
        else if (maxAbove > key[p])
            part[p] = 1;
        maxAbove = std::max(maxAbove, key[p]);
    }
    bool emptyBelow = false;
    int minBelow = -1; // none yet
    for (size_t p = n; p-- > lead;) {
        if (key[p] == 0) {
            emptyBelow = true;
            continue;
        }
        if (emptyBelow || (minBelow >= 0 && minBelow < key[p]))
            part[p] = 1;
        minBelow = minBelow < 0 ? key[p] : std::min(minBelow, key[p]);
    }

    out.from = std::move(from);
    out.rewritten.resize(n);
    for (size_t p = 0; p < n; ++p)
        out.rewritten[p] = part[out.from[p]];
    return true;
}

// The passes themselves, on ranks, one word per row: the key's rank in the upper half, below
// it a bit for "rewritten" and the row's original range position. An exchange rewrites both
// rows, so an empty key (rank 0) counts as " " from then on. Ranks and positions fit: both
// are below the row count, an int.
Outcome exchangePasses(const Ranks& ranks) {
    constexpr int kRankShift = 32;
    constexpr std::uint64_t kRewritten = std::uint64_t(1) << 31;
    const std::uint64_t spaceKey = std::uint64_t(ranks.space) << kRankShift;
    const size_t n = ranks.key.size();
    std::vector<std::uint64_t> slot(n);
    for (size_t p = 0; p < n; ++p)
        slot[p] = (std::uint64_t(ranks.key[p]) << kRankShift) | std::uint64_t(p);
    for (size_t i = 0; i + 1 < n; ++i) {
        // Going up from the bottom, `carry` is the row at position c: it moves up past every
        // row with a greater key and otherwise gives way to the row above it.
        std::uint64_t carry = slot[n - 1];
        bool exchanged = false;
        for (size_t c = n - 1; c > i; --c) {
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
        // order, so the later passes, which compare a subset of those pairs, exchange nothing
        // either.
        if (!exchanged)
            break;
    }
    Outcome out;
    out.from.resize(n);
    out.rewritten.resize(n);
    for (size_t p = 0; p < n; ++p) {
        out.from[p] = size_t(slot[p] & (kRewritten - 1));
        out.rewritten[p] = (slot[p] & kRewritten) != 0;
    }
    return out;
}

// A row that took part in an exchange, as the row text round trip leaves it: the cells of the
// column count with empty ones as " ", nothing beyond. `cells` is scratch space kept across
// rows.
void rewriteAsRowText(RollTable& table, int row, std::vector<QString>& cells) {
    const int cols = table.colCount();
    cells.clear();
    for (int c = 0; c < cols; ++c)
        cells.push_back(table.cell(c, row));
    table.clearRow(row);
    int c = 0;
    for (const QString& text : cells)
        table.setCell(c++, row, text.isEmpty() ? kSpace : text);
}

// Moves every row once, following the cycles of the permutation, then rewrites the rows that
// took part in an exchange.
void apply(RollTable& table, int first, const Outcome& out) {
    const size_t n = out.from.size();
    // A position is below the row count, an int.
    const auto row = [first](size_t p) { return first + static_cast<int>(p); };
    std::vector<char> placed(n, 0);
    for (size_t start = 0; start < n; ++start) {
        if (placed[start])
            continue;
        size_t p = start;
        while (out.from[p] != start) {
            table.swapRows(row(p), row(out.from[p]));
            placed[p] = 1;
            p = out.from[p];
        }
        placed[p] = 1;
    }
    std::vector<QString> scratch;
    for (size_t p = 0; p < n; ++p)
        if (out.rewritten[p])
            rewriteAsRowText(table, row(p), scratch);
}

} // namespace

void SortTableByColumn(RollTable& table, int col) {
    const int first = table.fixedRows();
    const int n = table.rowCount() - first; // rows in the sort range
    if (n >= 2) {
        const Ranks ranks = rankKeys(table, col, first, n);
        Outcome out;
        if (!closedForm(ranks, out))
            out = exchangePasses(ranks);
        apply(table, first, out);
    }

    // Column 0 holds the empty text for "not checked in yet", never " ".
    for (int r = first; r < table.rowCount(); ++r)
        if (table.cell(0, r) == kSpace)
            table.setCell(0, r, QString());
}

} // namespace core
