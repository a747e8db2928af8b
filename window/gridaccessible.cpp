/*
 * Presents a StringGrid to assistive technology as a table with one interface object per cell. The
 * installed factory wraps a grid on demand; the wrapper makes cells lazily, registers them with Qt
 * and keeps their ids until the table changes. Qt's lookups by child index, screen point, focus or
 * table position end in one bounds-checked cell getter. Indexes, coordinates and selection are
 * read from the live grid at each call, while the count of non-blank rows is cached by table
 * version.
 */
#include "gridaccessible.h"

#include "stringgrid.h"

#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

// Returning null for other classes lets Qt go on to its remaining factories.
QAccessibleInterface* gridFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("StringGrid") && object && object->isWidgetType())
        return new GridAccessible(static_cast<StringGrid*>(object));
    return nullptr;
}

// The row fills the upper 32 bits and the column the lower, so column 3 of row 2 gives
// 0x0000000200000003 and no two cells share a key.
quint64 cellKey(int col, int row) {
    return (quint64(quint32(row)) << 32) | quint32(col);
}

} // namespace

void installGridAccessibility() {
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(gridFactory);
        installed = true;
    }
}

GridAccessible::GridAccessible(StringGrid* g) : QAccessibleWidget(g, QAccessible::Table) {
    // The grid tells of moves of its current cell and of changes to its table; an assistive
    // tool that listens hears the cell it is on, and cached cells are dropped.
    currentWatch_ = QObject::connect(g, &StringGrid::currentCellChanged, g, [g] {
        // A focus event from a grid without the keyboard focus would draw the screen reader away
        // from the widget that has it.
        if (!g->hasFocus())
            return;
        auto* table = static_cast<GridAccessible*>(QAccessible::queryAccessibleInterface(g));
        const StringGrid::Cell c = g->currentCell();
        if (QAccessibleInterface* cell = table->cell(c.col, c.row)) {
            QAccessibleEvent focus(cell, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
    });
    resetWatch_ = QObject::connect(g, &StringGrid::tableReset, g, [g] {
        auto* table = static_cast<GridAccessible*>(QAccessible::queryAccessibleInterface(g));
        // Dropped before the event goes out, so a listener that queries the table in response gets
        // fresh cells.
        table->forgetCells();
        QAccessibleTableModelChangeEvent reset(g, QAccessibleTableModelChangeEvent::ModelReset);
        QAccessible::updateAccessibility(&reset);
    });
}

// The connections belong to the grid, not to this object, so they would outlive it unless cut
// here.
GridAccessible::~GridAccessible() {
    QObject::disconnect(currentWatch_);
    QObject::disconnect(resetWatch_);
    forgetCells();
}

StringGrid* GridAccessible::grid() const {
    return static_cast<StringGrid*>(widget());
}

void* GridAccessible::interface_cast(QAccessible::InterfaceType t) {
    if (t == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

// Qt owns the registered cells; deleting by id destroys the object too, so a cell pointer obtained
// earlier must not be used after this.
void GridAccessible::forgetCells() {
    for (QAccessible::Id id : std::as_const(cells_))
        QAccessible::deleteAccessibleInterface(id);
    cells_.clear();
}

void GridAccessible::modelChange(QAccessibleTableModelChangeEvent*) {
    forgetCells();
}

// Takes the column first, unlike cellAt. A position outside the table gives null; a repeated
// request gives the same interface, so its id stays stable until forgetCells.
QAccessibleInterface* GridAccessible::cell(int col, int row) const {
    const core::RollTable& t = grid()->table();
    if (col < 0 || row < 0 || col >= t.colCount() || row >= t.rowCount())
        return nullptr;
    const quint64 key = cellKey(col, row);
    if (const auto it = cells_.constFind(key); it != cells_.constEnd())
        return QAccessible::accessibleInterface(*it);
    auto* iface = new GridCellAccessible(grid(), col, row);
    cells_.insert(key, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

int GridAccessible::shownRows() const {
    const core::RollTable& t = grid()->table();
    // Version 0 is also the initial value of shownFor_, so at that version the count is made anew
    // each time.
    if (shownFor_ != t.version() || shownFor_ == 0) {
        int rows = t.rowCount();
        const auto blank = [&t](int row) {
            for (int c = 0; c < t.colCount(); ++c) {
                if (!t.cell(c, row).isEmpty())
                    return false;
            }
            return true;
        };
        // Stops at the last row with text: with one header row and five rows of which 2 and 4 are
        // blank, the result is 4, and blank row 2 still counts. Header rows stay even when blank.
        while (rows > t.fixedRows() && blank(rows - 1))
            --rows;
        shownRows_ = rows;
        shownFor_ = t.version();
    }
    return shownRows_;
}

int GridAccessible::childCount() const {
    return shownRows() * grid()->table().colCount();
}

QAccessibleInterface* GridAccessible::child(int index) const {
    const int cols = grid()->table().colCount();
    // The column check comes before the division, which a table without columns would otherwise
    // make by zero. With 4 columns, index 9 is column 1 of row 2.
    if (index < 0 || cols <= 0 || index / cols >= shownRows())
        return nullptr;
    return cell(index % cols, index / cols);
}

// The inverse of child: column 1 of row 2 in 4 columns gives 9. A cell in a trailing blank row
// gets an index past childCount.
int GridAccessible::indexOfChild(const QAccessibleInterface* child) const {
    // Only our cells have the grid as parent.
    auto* c = dynamic_cast<const GridCellAccessible*>(child);
    if (!c || c->parent() != this)
        return -1;
    return c->tableRow() * grid()->table().colCount() + c->columnIndex();
}

QAccessibleInterface* GridAccessible::childAt(int x, int y) const {
    const QPoint p = grid()->viewport()->mapFromGlobal(QPoint(x, y));
    if (!grid()->viewport()->rect().contains(p))
        return nullptr;
    const auto c = grid()->cellAt(p);
    // A point on a trailing blank row hits nothing, in keeping with child.
    return c && c->row < shownRows() ? cell(c->col, c->row) : nullptr;
}

QAccessibleInterface* GridAccessible::focusChild() const {
    if (!grid()->hasFocus())
        return nullptr;
    const StringGrid::Cell c = grid()->currentCell();
    return cell(c.col, c.row);
}

QAccessibleInterface* GridAccessible::cellAt(int row, int column) const {
    // Also the blank rows below the shown ones: a screen reader's bridge finds a column's
    // header through the cell in row 0, which an empty history has only in its blank row.
    return cell(column, row + grid()->table().fixedRows());
}

int GridAccessible::selectedCellCount() const {
    // Counted, not listed: a wide roll's range may hold millions of cells.
    const StringGrid::Cell a = grid()->anchorCell();
    const StringGrid::Cell b = grid()->currentCell();
    const int fixed = grid()->table().fixedRows();
    // Header rows are cut off the range: with one header row, a selection from row 0 to row 3
    // counts 3 rows. The outer max gives 0 when the range lies wholly in the header. The product
    // is taken in 64 bits and capped, since it may not fit an int.
    const qint64 rows =
        std::max(0, std::max(a.row, b.row) - std::max(fixed, std::min(a.row, b.row)) + 1);
    const qint64 cols = std::abs(a.col - b.col) + 1;
    return int(std::min<qint64>(rows * cols, std::numeric_limits<int>::max()));
}

// Creates and registers an interface for each selected cell not yet cached, so its cost grows with
// the range; selectedCellCount avoids that.
QList<QAccessibleInterface*> GridAccessible::selectedCells() const {
    QList<QAccessibleInterface*> out;
    const StringGrid::Cell a = grid()->anchorCell();
    const StringGrid::Cell b = grid()->currentCell();
    const int fixed = grid()->table().fixedRows();
    for (int r = std::max(fixed, std::min(a.row, b.row)); r <= std::max(a.row, b.row); ++r) {
        for (int c = std::min(a.col, b.col); c <= std::max(a.col, b.col); ++c) {
            if (QAccessibleInterface* iface = cell(c, r))
                out.append(iface);
        }
    }
    return out;
}

QString GridAccessible::columnDescription(int column) const {
    const core::RollTable& t = grid()->table();
    if (t.fixedRows() == 0 || column < 0 || column >= t.colCount())
        return {};
    return t.cell(column, 0);
}

int GridAccessible::columnCount() const {
    return grid()->table().colCount();
}

int GridAccessible::rowCount() const {
    return shownRows() - grid()->table().fixedRows();
}

GridCellAccessible::GridCellAccessible(StringGrid* grid, int col, int row)
    : grid_(grid), col_(col), row_(row) {}

// A client may still hold a cell after the grid is gone or its table has shrunk. Negative
// positions need no test, as GridAccessible::cell refuses them before construction.
bool GridCellAccessible::isValid() const {
    return grid_ && col_ < grid_->table().colCount() && row_ < grid_->table().rowCount();
}

QWindow* GridCellAccessible::window() const {
    return grid_ ? grid_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* GridCellAccessible::parent() const {
    return grid_ ? QAccessible::queryAccessibleInterface(grid_.data()) : nullptr;
}

bool GridCellAccessible::isHeader() const {
    return grid_ && row_ < grid_->table().fixedRows();
}

QString GridCellAccessible::text(QAccessible::Text t) const {
    if (t != QAccessible::Name || !isValid())
        return {};
    return grid_->table().cell(col_, row_);
}

QRect GridCellAccessible::rect() const {
    if (!isValid())
        return {};
    // No rectangle means the cell is not on view; state reports the same case as invisible and
    // offscreen.
    const auto r = grid_->cellRect(col_, row_);
    if (!r)
        return {};
    return QRect(grid_->viewport()->mapToGlobal(r->topLeft()), r->size());
}

QAccessible::Role GridCellAccessible::role() const {
    return isHeader() ? QAccessible::ColumnHeader : QAccessible::Cell;
}

QAccessible::State GridCellAccessible::state() const {
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    s.readOnly = true;
    if (!grid_->cellRect(col_, row_)) {
        s.invisible = true;
        s.offscreen = true;
    }
    // Header cells stop here: they are read-only but can be neither focused nor selected.
    if (isHeader())
        return s;
    s.focusable = true;
    s.selectable = true;
    const StringGrid::Cell c = grid_->currentCell();
    s.focused = grid_->hasFocus() && c.col == col_ && c.row == row_;
    s.selected = isSelected();
    return s;
}

void* GridCellAccessible::interface_cast(QAccessible::InterfaceType t) {
    if (t == QAccessible::TableCellInterface)
        return static_cast<QAccessibleTableCellInterface*>(this);
    return nullptr;
}

// Tests the rectangle between anchor and current cell, whichever way it was dragged: anchor row 5
// and current row 2 select rows 2 to 5.
bool GridCellAccessible::isSelected() const {
    if (!isValid() || isHeader())
        return false;
    const StringGrid::Cell a = grid_->anchorCell();
    const StringGrid::Cell b = grid_->currentCell();
    return row_ >= std::min(a.row, b.row) && row_ <= std::max(a.row, b.row) &&
           col_ >= std::min(a.col, b.col) && col_ <= std::max(a.col, b.col);
}

QList<QAccessibleInterface*> GridCellAccessible::columnHeaderCells() const {
    // Without fixed rows, row 0 is an ordinary cell and must not be given as a header.
    if (!isValid() || isHeader() || grid_->table().fixedRows() == 0)
        return {};
    auto* table = static_cast<GridAccessible*>(parent());
    return {table->cell(col_, 0)};
}

// Undoes the offset cellAt adds. A header cell also answers 0, like the first data row, so
// indexOfChild goes by tableRow instead.
int GridCellAccessible::rowIndex() const {
    if (!grid_ || isHeader())
        return 0;
    return row_ - grid_->table().fixedRows();
}
