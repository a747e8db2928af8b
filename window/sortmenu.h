#pragma once
// The context menu of a roll grid, for sorting without a header click: its one item
// "この列で並べ替え" sorts as a click on the header of one column would. The menu opens with
// the Menu key or Shift+F10 for the column of the current cell, and on a release of the right
// button over a student row for the column under the pointer; a release over the header row
// sorts as before and opens no menu.
#include <QObject>
#include <QPoint>
#include <functional>

class QMenu;
class StringGrid;

class SortMenu : public QObject {
    Q_OBJECT
  public:
    // `sortAt` gets a point of the grid's cell area as a header click there would.
    SortMenu(StringGrid* grid, std::function<void(QPoint)> sortAt);

    QMenu* menu() const { return menu_; }
    // Opens the menu for a column; the item is disabled when no header point of the column
    // is in view.
    void openFor(int col, QPoint globalPos);

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void openForCurrentCell();

    StringGrid* grid_;
    std::function<void(QPoint)> sortAt_;
    QMenu* menu_;
    int col_ = -1;
};
