#pragma once
// A string grid that shows one roll table of the engine. The header rows the table counts as
// fixed stay on top while the other rows scroll a whole row at a time; columns scroll whole
// too. A QTableView cannot keep a fixed row that the table may lose at run time, which is
// why the grid is our own.
#include "rolltable.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <functional>
#include <optional>
#include <vector>

class StringGrid : public QAbstractScrollArea {
    Q_OBJECT
  public:
    static constexpr int kDefaultColWidth = 64;
    static constexpr int kDefaultRowHeight = 24;
    static constexpr int kLineWidth = 1;

    // Owner drawing: called for every cell in view after the lines are drawn, with nothing
    // prepared on the painter for the cell.
    using DrawCell = std::function<void(QPainter&, int col, int row, const QRect&)>;

    // Shows an empty table until it is given one; it never changes the table.
    explicit StringGrid(QWidget* parent = nullptr);
    void setTable(const core::RollTable* table);
    const core::RollTable& table() const { return *table_; }
    void setDrawCell(DrawCell draw) { drawCell_ = std::move(draw); }

    // Any integer; zero or less hides the column.
    void setColWidth(int col, int width);
    // Every column's width at once; the scroll bars are recomputed once.
    void setColWidths(std::vector<int> widths);
    int colWidth(int col) const;

    int topRow() const;  // first visible scrolled row
    int leftCol() const; // first visible column
    void setTopRow(int row);

    // The cell under a point of the cell area: fixed rows first from the top edge (a point
    // above the grid falls into a fixed row), then rows from the first visible scrolled row.
    // A point past the last row or column, or left of the grid, gives none.
    struct Cell {
        int col;
        int row;
    };
    std::optional<Cell> cellAt(QPoint p) const;
    // The rectangle of a cell in the cell area, when some of it is in view.
    std::optional<QRect> cellRect(int col, int row) const;

    // The focused cell and the other corner of the selected range.
    Cell currentCell() const { return current_; }
    Cell anchorCell() const { return anchor_; }

    // The table's counts or cells changed: scroll ranges and the picture follow.
    void tableChanged();

  signals:
    void mouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos);
    void currentCellChanged();
    void tableReset(); // after tableChanged()

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

  private:
    void updateScrollBars();
    int visibleScrolledRows() const;
    int fixedHeight() const;
    void drawDefaultCell(QPainter& p, int col, int row, const QRect& r) const;
    void selectTo(const Cell& c);

    const core::RollTable* table_;
    DrawCell drawCell_;
    std::vector<int> colWidths_;
    Cell anchor_{0, 1};
    Cell current_{0, 1};
    bool selecting_ = false;
};
