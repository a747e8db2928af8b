#pragma once
// What assistive technology sees of a StringGrid: a table whose rows are the students (or
// the history lines), whose column headers are the fixed header row, and whose cells can be
// read one by one, with the current cell as the focused one.
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

class StringGrid;

// Makes every StringGrid answer with GridAccessible; safe to call more than once.
void installGridAccessibility();

class GridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
  public:
    explicit GridAccessible(StringGrid* grid);
    ~GridAccessible() override;

    StringGrid* grid() const;
    void* interface_cast(QAccessible::InterfaceType t) override;

    // Children: every cell, header row first, row by row.
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // Table: the rows below the header row that show a student or an entry; a grid that lost
    // its header row has none. The blank rows a table keeps at its end (the history's empty
    // last row, the empty rows before a roll is loaded) are no rows of it: a sighted user
    // sees nothing there.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    // Whole rows and columns are never selected in these grids.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

    // A cell by the table's own row and column (row 0 is the header row while there is one).
    QAccessibleInterface* cell(int col, int row) const;
    void forgetCells();

  private:
    // The table's rows up to its last one that is not blank, the header row included.
    int shownRows() const;
    mutable QHash<quint64, QAccessible::Id> cells_;
    mutable quint64 shownFor_ = 0; // the table's version that shownRows_ was counted at
    mutable int shownRows_ = 0;
    QMetaObject::Connection currentWatch_;
    QMetaObject::Connection resetWatch_;
};

class GridCellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
  public:
    GridCellAccessible(StringGrid* grid, int col, int row);

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType t) override;

    bool isSelected() const override;
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return col_; }
    int rowIndex() const override;
    int tableRow() const { return row_; } // row 0 is the header row while there is one
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

  private:
    bool isHeader() const;
    QPointer<StringGrid> grid_;
    int col_;
    int row_;
};
