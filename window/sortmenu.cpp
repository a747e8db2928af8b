#include "sortmenu.h"

#include "stringgrid.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>

SortMenu::SortMenu(StringGrid* grid, std::function<void(QPoint)> sortAt)
    : QObject(grid), grid_(grid), sortAt_(std::move(sortAt)), menu_(new QMenu(grid)) {
    menu_->setObjectName(QStringLiteral("SortMenu"));
    QAction* sort = menu_->addAction(QStringLiteral("この列で並べ替え"));
    sort->setObjectName(QStringLiteral("SortByColumn"));
    connect(sort, &QAction::triggered, this, [this] {
        // A header click at the top edge of the column: the same sort, for both grids.
        if (const auto r = grid_->cellRect(col_, 0))
            sortAt_(QPoint(r->center().x(), 0));
    });
    grid->installEventFilter(this);
    grid->viewport()->installEventFilter(this);
    connect(grid, &StringGrid::mouseUp, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers, QPoint p) {
                if (button != Qt::RightButton)
                    return;
                const auto cell = grid_->cellAt(p);
                if (cell && cell->row >= grid_->table().fixedRows())
                    openFor(cell->col, grid_->viewport()->mapToGlobal(p));
            });
}

void SortMenu::openFor(int col, QPoint globalPos) {
    col_ = col;
    const bool inView = col >= 0 && grid_->cellRect(col, 0).has_value();
    menu_->actions().constFirst()->setEnabled(inView);
    menu_->popup(globalPos);
}

void SortMenu::openForCurrentCell() {
    const int col = grid_->currentCell().col;
    if (col < 0 || col >= grid_->table().colCount()) {
        openFor(-1, grid_->viewport()->mapToGlobal(QPoint(0, 0)));
    } else {
        // Bring the column into view as the arrow keys would, so that its header can be
        // "clicked".
        QScrollBar* h = grid_->horizontalScrollBar();
        if (col < grid_->leftCol() || !grid_->cellRect(col, 0))
            h->setValue(std::min(col, h->maximum()));
        const auto cur = grid_->cellRect(col, grid_->currentCell().row);
        const auto head = grid_->cellRect(col, 0);
        const QPoint at = cur ? cur->center() : head ? head->center() : QPoint(0, 0);
        openFor(col, grid_->viewport()->mapToGlobal(at));
    }
    // Opened from the keyboard, the menu starts on its item, which a screen reader then says.
    menu_->setActiveAction(menu_->actions().constFirst());
}

bool SortMenu::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::ContextMenu) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(e);
        // The mouse's menu comes with the release of the button (see mouseUp above), after the
        // release has sorted when it was over the header row.
        if (menuEvent->reason() != QContextMenuEvent::Mouse)
            openForCurrentCell();
        menuEvent->accept();
        return true;
    }
    if (watched == grid_ && e->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(e);
        const auto mods = k->modifiers() & ~Qt::KeypadModifier;
        if ((k->key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
            (k->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
            openForCurrentCell();
            return true;
        }
    }
    return QObject::eventFilter(watched, e);
}
