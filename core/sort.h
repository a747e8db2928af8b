#pragma once
// The column sort of a roll table: ascending by the texts of one column, with the row
// exchanges going through row texts, so that every row that moved shows " " in its empty
// cells afterwards (column 0 excepted).
#include "rolltable.h"

namespace core {

// Sorts rows fixedRows() to the last row by column `col` (0 <= col < colCount), in ordinal
// UTF-16 code-unit order, stable for equal keys. The result is that of passes of adjacent
// exchanges in which each exchange rewrites both rows through GetRowText/SetRowText, followed
// by turning " " into the empty text in column 0. The counts never change.
void SortTableByColumn(RollTable& table, int col);

} // namespace core
