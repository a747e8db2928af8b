/*
 * Turns a list of cell texts into one line and back, and applies both to a table row. The
 * formatter quotes every item that holds a special character, so a formatted list parses back to
 * the same items. The parser accepts more than the formatter writes: blanks alone also part items,
 * and an unclosed quote runs to the end of the text.
 */
#include "rowtext.h"

#include "rolltable.h"

namespace core {

namespace {

constexpr QChar kSep = u',';
constexpr QChar kQuote = u'"';

bool isBlank(QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; }
bool isSpecial(QChar c) { return c == kSep || c == kQuote || isBlank(c); }

} // namespace

QString FormatRowText(const QStringList& items) {
    if (items.isEmpty())
        return {};
    // Without the quotes this list would give the empty text, which parses as no items at all.
    if (items.size() == 1 && items.front().isEmpty())
        return QStringLiteral("\"\"");
    QString out;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += kSep;
        const QString& item = items[i];
        bool quote = false;
        for (QChar c : item) {
            if (isSpecial(c)) {
                quote = true;
                break;
            }
        }
        if (!quote) {
            out += item;
            continue;
        }
        out += kQuote;
        // An inner quote is doubled: a"b becomes "a""b".
        for (QChar c : item) {
            if (c == kQuote)
                out += kQuote;
            out += c;
        }
        out += kQuote;
    }
    return out;
}

QStringList ParseRowText(const QString& text) {
    QStringList items;
    const qsizetype n = text.size();
    qsizetype p = 0;
    auto skipBlanks = [&] {
        while (p < n && isBlank(text[p]))
            ++p;
    };
    skipBlanks();
    while (p < n) {
        QString item;
        if (text[p] == kQuote) {
            ++p;
            while (p < n) {
                if (text[p] == kQuote) {
                    if (p + 1 < n && text[p + 1] == kQuote) {
                        item += kQuote;
                        p += 2;
                        continue;
                    }
                    ++p; // closing quote
                    break;
                }
                item += text[p++];
            }
        } else {
            // A comma right here gives an empty item, so a,,b reads as three items; a quote after
            // the first character is plain text.
            const qsizetype start = p;
            while (p < n && !isBlank(text[p]) && text[p] != kSep)
                ++p;
            item = text.mid(start, p - start);
        }
        items.append(item);
        skipBlanks();
        if (p < n && text[p] == kSep) {
            // A comma as the very last character still opens an item: a, gives a and an empty one.
            if (p == n - 1)
                items.append(QString());
            ++p;
            skipBlanks();
        }
    }
    return items;
}

QString GetRowText(const RollTable& table, int row) { return FormatRowText(table.rowCells(row)); }

void SetRowText(RollTable& table, int row, const QString& text) {
    table.clearRow(row);
    const QStringList items = ParseRowText(text);
    int col = 0;
    for (const QString& item : items) {
        if (col >= table.colCount())
            break; // no empty cell left: the item is dropped
        table.setCell(col++, row, item.isEmpty() ? QStringLiteral(" ") : item);
    }
}

} // namespace core
