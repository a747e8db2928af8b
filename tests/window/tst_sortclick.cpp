// A mouse release over the Tally tab's header sorts both rolls; so does the context menu of a
// roll grid, from the keyboard or the right button.
#include "fakedialogs.h"
#include "formparts.h"
#include "rollcolumns.h"
#include "stringgrid.h"
#include "testroll.h"
#include "unit1.h"

#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Rows of (count, ID, key, other) under a header; both roll tables alike.
void fillRoll(core::RollCall& rc, const QList<QStringList>& rows) {
    setTestRoll(rc, {"確認", "ID", "key", "other"}, rows);
}

} // namespace

class TstSortClick : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void release_data();
    void release();
    void aboveTheGridAfterPressInside();
    void hiddenGridByItsOwnColumn();
    void examples_data();
    void examples();
    void menuByKeyboard_data();
    void menuByKeyboard();
    void menuByRightButton_data();
    void menuByRightButton();
    void menuHiddenGridByItsOwnColumn();
    void menuColumnNotShown();

  private:
    // X in the middle of column c, with column 0 50 wide and the others q wide.
    int xOf(int col) const {
        const int q = ui(form_).StringGrid1->colWidth(1);
        return col == 0 ? 25 : 51 + (col - 1) * (q + 1) + q / 2;
    }
    FakeDialogs dialogs_;
    TForm1* form_ = nullptr;
};

void TstSortClick::init() {
    form_ = new TForm1(dialogs_);
    form_->show();
    fillRoll(form_->rollCall(), {{"", "C", "9", ""}, {"", "A", "10", ""}, {"", "B", "", "x"}});
    form_->ArrangeGrids();
}

void TstSortClick::cleanup() {
    delete form_;
}

void TstSortClick::release_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("y");
    QTest::addColumn<QStringList>("ids"); // the order afterwards
    const QStringList sortedById{"A", "B", "C"};
    const QStringList unchanged{"C", "A", "B"};
    QTest::newRow("left, header of ID") << int(Qt::LeftButton) << 1 << 12 << sortedById;
    QTest::newRow("right, header of ID") << int(Qt::RightButton) << 1 << 12 << sortedById;
    QTest::newRow("middle, header of ID") << int(Qt::MiddleButton) << 1 << 12 << sortedById;
    QTest::newRow("data row") << int(Qt::LeftButton) << 1 << 25 + 12 << unchanged;
    QTest::newRow("below the last row") << int(Qt::LeftButton) << 1 << 25 * 4 + 12 << unchanged;
    QTest::newRow("right of the last column") << int(Qt::LeftButton) << 9 << 12 << unchanged;
}

void TstSortClick::release() {
    QFETCH(int, button);
    QFETCH(int, col);
    QFETCH(int, y);
    QFETCH(QStringList, ids);
    auto& rc = form_->rollCall();
    QTemporaryDir dir;
    rc.setHistoryPath(dir.filePath(QStringLiteral("hist.txt")));
    rc.checkIn(QStringLiteral("A")); // the last ID; A leaves the pending roll
    setUnsaved(rc, false);
    const int historyRows = rc.historyTable().rowCount();
    QTest::mouseClick(ui(form_).StringGrid1->viewport(), Qt::MouseButton(button), {},
                      QPoint(xOf(col), y));
    QCOMPARE(columnBelowHeader(rc.fullRoll(), 1), ids);
    QStringList pending = ids;
    pending.removeAll(QStringLiteral("A"));
    QCOMPARE(columnBelowHeader(rc.pendingRoll(), 1), pending); // the hidden grid too
    QVERIFY(!rc.modified());
    QCOMPARE(rc.lastId(), QByteArray("A"));
    QCOMPARE(rc.historyTable().rowCount(), historyRows);
}

void TstSortClick::aboveTheGridAfterPressInside() {
    QWidget* vp = ui(form_).StringGrid1->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(xOf(1), 40));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(xOf(1), -30));
    QCOMPARE(columnBelowHeader(form_->rollCall().fullRoll(), 1), QStringList({"A", "B", "C"}));
}

void TstSortClick::hiddenGridByItsOwnColumn() {
    // The pending grid scrolled one column to the right: the same point is its column 2.
    StringGrid* g2 = ui(form_).StringGrid2;
    for (int c = 0; c < 4; ++c)
        g2->setColWidth(c, 400);
    g2->horizontalScrollBar()->setValue(1);
    QCOMPARE(g2->leftCol(), 1);
    QTest::mouseClick(ui(form_).StringGrid1->viewport(), Qt::LeftButton, {}, QPoint(xOf(0), 12));
    // Full roll by column 0 (all empty: order kept); pending roll by ID.
    QCOMPARE(columnBelowHeader(form_->rollCall().fullRoll(), 1), QStringList({"C", "A", "B"}));
    QCOMPARE(columnBelowHeader(form_->rollCall().pendingRoll(), 1), QStringList({"A", "B", "C"}));
}

void TstSortClick::examples_data() {
    QTest::addColumn<int>("col");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("sorted");
    // The empty key moved, so its cell holds " " now (column 0 alone is cleaned up).
    QTest::newRow("9, 10, empty") << 2 << QStringList{"9", "10", ""} << QStringList{" ", "10", "9"};
    QTest::newRow("counts in text order")
        << 0 << QStringList{"2", "11", "", "1", "10"} << QStringList{"", "1", "10", "11", "2"};
    QTest::newRow("B before a") << 2 << QStringList{"a", "B"} << QStringList{"B", "a"};
}

void TstSortClick::examples() {
    QFETCH(int, col);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, sorted);
    QList<QStringList> rows;
    for (int i = 0; i < keys.size(); ++i) {
        QStringList row{"", QString::number(i), "k", ""};
        row[col] = keys[i];
        rows << row;
    }
    fillRoll(form_->rollCall(), rows);
    form_->ArrangeGrids();
    QTest::mouseClick(ui(form_).StringGrid1->viewport(), Qt::LeftButton, {}, QPoint(xOf(col), 12));
    QCOMPARE(columnBelowHeader(form_->rollCall().fullRoll(), col), sorted);
}

namespace {

// The open context menu, if any.
QMenu* openMenu() {
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// Chooses the menu's one item as a user would: down to it, then Enter.
void chooseSort(QMenu* menu) {
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
}

} // namespace

void TstSortClick::menuByKeyboard_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("rights"); // Right presses from column 0
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("Menu key, column 1")
        << int(Qt::Key_Menu) << 0 << 1 << QStringList{"A", "B", "C"};
    QTest::newRow("Shift+F10, column 2")
        << int(Qt::Key_F10) << int(Qt::ShiftModifier) << 2 << QStringList{"B", "A", "C"};
}

void TstSortClick::menuByKeyboard() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, rights);
    QFETCH(QStringList, ids);
    StringGrid* g = ui(form_).StringGrid1;
    g->setFocus();
    for (int i = 0; i < rights; ++i)
        QTest::keyClick(g, Qt::Key_Right);
    QTest::keyClick(g, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QMenu* menu = openMenu();
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions()[0]->text(), QStringLiteral("この列で並べ替え"));
    QVERIFY(menu->actions()[0]->isEnabled());
    QCOMPARE(columnBelowHeader(form_->rollCall().fullRoll(), 1),
             QStringList({"C", "A", "B"})); // not yet
    chooseSort(menu);
    QVERIFY(!openMenu());
    QCOMPARE(columnBelowHeader(form_->rollCall().fullRoll(), 1), ids);
    QCOMPARE(columnBelowHeader(form_->rollCall().pendingRoll(), 1), ids);
    QCOMPARE(g->currentCell().col, rights); // the current cell stays where it was
}

void TstSortClick::menuByRightButton_data() {
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("menu");
    QTest::addColumn<QStringList>("ids"); // after choosing the item, if there is a menu
    QTest::newRow("student row, column 2")
        << 2 << 25 * 2 + 12 << true << QStringList{"B", "A", "C"};
    QTest::newRow("header row sorts at once") << 1 << 12 << false << QStringList{"A", "B", "C"};
    QTest::newRow("below the last row") << 1 << 25 * 4 + 12 << false << QStringList{"C", "A", "B"};
}

void TstSortClick::menuByRightButton() {
    QFETCH(int, col);
    QFETCH(int, y);
    QFETCH(bool, menu);
    QFETCH(QStringList, ids);
    QTest::mouseClick(ui(form_).StringGrid1->viewport(), Qt::RightButton, {}, QPoint(xOf(col), y));
    QCOMPARE(openMenu() != nullptr, menu);
    if (menu) {
        QCOMPARE(columnBelowHeader(form_->rollCall().fullRoll(), 1), QStringList({"C", "A", "B"}));
        chooseSort(openMenu());
    }
    QCOMPARE(columnBelowHeader(form_->rollCall().fullRoll(), 1), ids);
}

// The pending grid scrolled one column to the right: the menu sorts it by the column under the
// same point, as a header click would.
void TstSortClick::menuHiddenGridByItsOwnColumn() {
    StringGrid* g2 = ui(form_).StringGrid2;
    for (int c = 0; c < 4; ++c)
        g2->setColWidth(c, 400);
    g2->horizontalScrollBar()->setValue(1);
    ui(form_).StringGrid1->setFocus();
    QTest::keyClick(ui(form_).StringGrid1, Qt::Key_Menu);
    QVERIFY(openMenu());
    chooseSort(openMenu());
    QCOMPARE(columnBelowHeader(form_->rollCall().fullRoll(), 1), QStringList({"C", "A", "B"}));
    QCOMPARE(columnBelowHeader(form_->rollCall().pendingRoll(), 1), QStringList({"A", "B", "C"}));
}

// A column the layout gives no width has no header to click: the item is disabled.
void TstSortClick::menuColumnNotShown() {
    StringGrid* g = ui(form_).StringGrid1;
    g->setFocus();
    QTest::keyClick(g, Qt::Key_Right);
    g->setColWidth(1, 0);
    QTest::keyClick(g, Qt::Key_Menu);
    QMenu* menu = openMenu();
    QVERIFY(menu);
    QVERIFY(!menu->actions()[0]->isEnabled());
    menu->actions()[0]->trigger();
    menu->close();
    QCOMPARE(columnBelowHeader(form_->rollCall().fullRoll(), 1), QStringList({"C", "A", "B"}));
}

QTEST_MAIN(TstSortClick)
#include "tst_sortclick.moc"
