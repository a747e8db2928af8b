/*
 * Draws a table as a scrolling grid whose first rows stay fixed at the top, and turns mouse and
 * key input into a current cell. The scroll bars count rows and columns, not pixels: their values
 * give topRow() and leftCol(), from which painting, cellAt() and cellRect() work out positions. A
 * change of table, column widths or view size therefore has to be followed by updateScrollBars().
 * Presses, drags and arrow keys end in selectTo(), which announces a moved cell; the anchor and
 * the current cell span the selection.
 */
#include "stringgrid.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace {
constexpr int kPitch = StringGrid::kDefaultRowHeight + StringGrid::kLineWidth;
const QColor kLineColour(0xA0, 0xA0, 0xA0);

// Takes the place of a missing table, so that table_ is never null and the methods can use it
// unchecked.
const core::RollTable& noTable() {
    static const core::RollTable empty(1, 1, 0);
    return empty;
}
} // namespace

StringGrid::StringGrid(QWidget* parent) : QAbstractScrollArea(parent), table_(&noTable()) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    updateScrollBars();
}

// Only the pointer is kept: the table must live until another one, or null, is set here.
void StringGrid::setTable(const core::RollTable* table) {
    table_ = table ? table : &noTable();
    tableChanged();
}

// Columns skipped over on the way to `col` get the default width. A width of 0 or less hides a
// column: painting, hit testing and the scroll range pass over it.
void StringGrid::setColWidth(int col, int width) {
    if (col < 0)
        return;
    if (static_cast<size_t>(col) >= colWidths_.size())
        colWidths_.resize(static_cast<size_t>(col) + 1, kDefaultColWidth);
    colWidths_[static_cast<size_t>(col)] = width;
    updateScrollBars();
    viewport()->update();
}

void StringGrid::setColWidths(std::vector<int> widths) {
    colWidths_ = std::move(widths);
    updateScrollBars();
    viewport()->update();
}

int StringGrid::colWidth(int col) const {
    if (col >= 0 && static_cast<size_t>(col) < colWidths_.size())
        return colWidths_[static_cast<size_t>(col)];
    return kDefaultColWidth;
}

int StringGrid::fixedHeight() const {
    return table_->fixedRows() * kPitch;
}

// Counts whole rows only: with a pitch of 20, a view 210 high and one fixed row, (210 - 20) / 20
// gives 9. At least 1, so that paging still moves in a view too low for a row.
int StringGrid::visibleScrolledRows() const {
    return std::max(1, (viewport()->height() - fixedHeight()) / kPitch);
}

int StringGrid::topRow() const {
    return table_->fixedRows() + verticalScrollBar()->value();
}
int StringGrid::leftCol() const {
    return horizontalScrollBar()->value();
}

// `row` counts the fixed rows too; the scroll bar holds a value outside its range to the nearest
// end.
void StringGrid::setTopRow(int row) {
    verticalScrollBar()->setValue(row - table_->fixedRows());
}

void StringGrid::updateScrollBars() {
    // With 40 rows, 1 of them fixed, and 10 visible, the range is 0 to 29; at 29 topRow() is 30
    // and rows 30 to 39 fill the view.
    const int scrolled = table_->rowCount() - table_->fixedRows();
    verticalScrollBar()->setRange(0, std::max(0, scrolled - visibleScrolledRows()));
    verticalScrollBar()->setPageStep(visibleScrolledRows());
    verticalScrollBar()->setSingleStep(1);
    // The last left column from which every further column fits in the view.
    const int cols = table_->colCount();
    // Starts at the last column, so that one wider than the view can still be scrolled to. With
    // three columns of 100 (line included) in a view of 250, columns 2 and 1 fit and column 0 does
    // not, so the last left column is 1.
    int maxLeft = cols - 1;
    int width = 0;
    for (int c = cols - 1; c >= 0; --c) {
        const int w = colWidth(c);
        if (w > 0)
            width += w + kLineWidth;
        if (width > viewport()->width())
            break;
        maxLeft = c;
    }
    horizontalScrollBar()->setRange(0, std::max(0, maxLeft));
    horizontalScrollBar()->setPageStep(1);
    horizontalScrollBar()->setSingleStep(1);
}

void StringGrid::tableChanged() {
    updateScrollBars();
    viewport()->update();
    emit tableReset();
}

std::optional<StringGrid::Cell> StringGrid::cellAt(QPoint p) const {
    if (p.x() < 0)
        return std::nullopt;
    int col = -1;
    int x = 0;
    for (int c = leftCol(); c < table_->colCount(); ++c) {
        const int w = colWidth(c);
        if (w <= 0)
            continue;
        // The line to the right of a cell belongs to that cell, so no point between two columns is
        // lost.
        if (p.x() < x + w + kLineWidth) {
            col = c;
            break;
        }
        x += w + kLineWidth;
    }
    if (col < 0)
        return std::nullopt;
    const int fixed = table_->fixedRows();
    int row;
    if (fixed > 0 && p.y() < fixedHeight()) {
        // The clamp puts a point above the view, as in a drag out of the window, into the first
        // fixed row.
        row = std::clamp(p.y() / kPitch, 0, fixed - 1);
    } else if (p.y() < 0) {
        return std::nullopt; // no fixed row to fall into
    } else {
        row = topRow() + (p.y() - fixedHeight()) / kPitch;
        if (row >= table_->rowCount())
            return std::nullopt;
    }
    return Cell{col, row};
}

std::optional<QRect> StringGrid::cellRect(int col, int row) const {
    if (col < leftCol() || col >= table_->colCount() || row < 0 || row >= table_->rowCount())
        return std::nullopt;
    if (colWidth(col) <= 0)
        return std::nullopt;
    int x = 0;
    for (int c = leftCol(); c < col; ++c)
        x += std::max(0, colWidth(c)) + (colWidth(c) > 0 ? kLineWidth : 0);
    const int fixed = table_->fixedRows();
    int y;
    if (row < fixed)
        y = row * kPitch;
    else if (row >= topRow())
        y = fixedHeight() + (row - topRow()) * kPitch;
    else
        return std::nullopt; // scrolled out at the top
    // Only the top left corner has to be in view: a cell cut off at the right or bottom still gets
    // its full rectangle, which then reaches past the viewport.
    if (x >= viewport()->width() || y >= viewport()->height())
        return std::nullopt;
    return QRect(x, y, colWidth(col), kDefaultRowHeight);
}

void StringGrid::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const int fixed = table_->fixedRows();
    const int rows = table_->rowCount();
    const int cols = table_->colCount();
    const int width = viewport()->width();
    const int height = viewport()->height();

    auto paintRow = [&](int row, int y) {
        int x = 0;
        for (int c = leftCol(); c < cols && x < width; ++c) {
            const int w = colWidth(c);
            if (w <= 0)
                continue;
            const QRect cell(x, y, w, kDefaultRowHeight);
            // This line is a full pitch high and so covers the corner as well; the one below the
            // cell needs only the cell's width.
            p.fillRect(QRect(x + w, y, kLineWidth, kPitch), kLineColour);
            p.fillRect(QRect(x, y + kDefaultRowHeight, w, kLineWidth), kLineColour);
            // The clip keeps long text or a custom drawer off the lines and neighbouring cells,
            // and restore() keeps its pen, font and clip from reaching the next cell.
            p.save();
            p.setClipRect(cell);
            if (drawCell_)
                drawCell_(p, c, row, cell);
            else
                drawDefaultCell(p, c, row, cell);
            p.restore();
            x += w + kLineWidth;
        }
    };

    int y = 0;
    for (int r = 0; r < fixed && r < rows; ++r, y += kPitch)
        paintRow(r, y);
    for (int r = topRow(); r < rows && y < height; ++r, y += kPitch)
        paintRow(r, y);
}

void StringGrid::drawDefaultCell(QPainter& p, int col, int row, const QRect& r) const {
    const bool fixedCell = row < table_->fixedRows();
    // The anchor may lie on either side of the current cell: anchor row 5 and current row 2 select
    // rows 2 to 5.
    const int top = std::min(anchor_.row, current_.row);
    const int bottom = std::max(anchor_.row, current_.row);
    const int left = std::min(anchor_.col, current_.col);
    const int right = std::max(anchor_.col, current_.col);
    // As in a classic string grid, the focused cell itself is not filled as selected.
    const bool focused = col == current_.col && row == current_.row;
    const bool selected = !fixedCell && !focused && hasFocus() && row >= top && row <= bottom &&
                          col >= left && col <= right;
    QPalette::ColorRole bg = fixedCell ? QPalette::Button : QPalette::Base;
    if (selected)
        bg = QPalette::Highlight;
    p.fillRect(r, palette().color(bg));
    p.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
    p.setFont(font());
    p.drawText(r.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               table_->cell(col, row));
}

void StringGrid::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    updateScrollBars();
}

// The whole view is repainted instead of shifted, since the fixed rows must stay in place and the
// deltas are rows and columns, not pixels.
void StringGrid::scrollContentsBy(int, int) {
    viewport()->update();
}

// The new cell is stored before the signal, so a slot that asks for it gets the new one. The
// repaint comes even without a move, because the anchor may have changed.
void StringGrid::selectTo(const Cell& c) {
    const bool moved = c.col != current_.col || c.row != current_.row;
    current_ = c;
    viewport()->update();
    if (moved)
        emit currentCellChanged();
}

void StringGrid::mousePressEvent(QMouseEvent* e) {
    const auto c = cellAt(e->position().toPoint());
    // A press on a fixed row or beside the cells leaves the selection alone.
    if (e->button() == Qt::LeftButton && c && c->row >= table_->fixedRows()) {
        anchor_ = *c;
        selecting_ = true;
        selectTo(*c);
    }
    QAbstractScrollArea::mousePressEvent(e);
}

void StringGrid::mouseMoveEvent(QMouseEvent* e) {
    if (selecting_) {
        // Over a fixed row or outside the cells the drag keeps the last cell it reached.
        if (const auto c = cellAt(e->position().toPoint()); c && c->row >= table_->fixedRows())
            selectTo(*c);
    }
    QAbstractScrollArea::mouseMoveEvent(e);
}

void StringGrid::mouseReleaseEvent(QMouseEvent* e) {
    selecting_ = false;
    // Sent for every button and position, fixed rows included; the receiver decides what the
    // release means.
    emit mouseUp(e->button(), e->modifiers(), e->position().toPoint());
    QAbstractScrollArea::mouseReleaseEvent(e);
}

void StringGrid::keyPressEvent(QKeyEvent* e) {
    Cell c = current_;
    const int first = table_->fixedRows();
    const int last = table_->rowCount() - 1;
    switch (e->key()) {
    case Qt::Key_Up:
        c.row = std::max(first, c.row - 1);
        break;
    case Qt::Key_Down:
        c.row = std::min(last, c.row + 1);
        break;
    case Qt::Key_PageUp:
        c.row = std::max(first, c.row - visibleScrolledRows());
        break;
    case Qt::Key_PageDown:
        c.row = std::min(last, c.row + visibleScrolledRows());
        break;
    case Qt::Key_Home:
        c.row = first;
        break;
    case Qt::Key_End:
        c.row = last;
        break;
    case Qt::Key_Left:
        c.col = std::max(0, c.col - 1);
        break;
    case Qt::Key_Right:
        c.col = std::min(table_->colCount() - 1, c.col + 1);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    // The anchor moves along, so a key always reduces the selection to one cell.
    anchor_ = c;
    // Scrolls just far enough: with rows 5 to 14 in view, a step to row 15 makes row 6 the top
    // one. This comes before selectTo(), so that slots of its signal find the view already
    // scrolled.
    if (c.row < topRow())
        setTopRow(c.row);
    else if (c.row >= topRow() + visibleScrolledRows())
        setTopRow(c.row - visibleScrolledRows() + 1);
    // Sideways the current column becomes the leftmost one, even if it was in view already, as far
    // as the scroll range allows.
    if (c.col < leftCol())
        horizontalScrollBar()->setValue(c.col);
    else if (c.col > leftCol())
        horizontalScrollBar()->setValue(std::min(c.col, horizontalScrollBar()->maximum()));
    selectTo(c);
}
