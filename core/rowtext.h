#pragma once
// Row text: one table row as a single line of comma-separated items, quoted with '"' where
// an item holds a separator, a quote or a blank character (codes 1 to 32).
#include <QString>
#include <QStringList>

namespace core {

class RollTable;

QString FormatRowText(const QStringList& items);
// Never fails: every text has a reading.
QStringList ParseRowText(const QString& text);

QString GetRowText(const RollTable& table, int row);
// Empties the row (beyond the column count too), then stores the items into its empty cells
// from column 0; an empty item is stored as " " and surplus items are dropped.
void SetRowText(RollTable& table, int row, const QString& text);

} // namespace core
