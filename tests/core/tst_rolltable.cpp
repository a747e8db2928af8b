// Roll tables, row text and the pending-roll removal.
#include "rollcall.h"
#include "rolltable.h"
#include "rowtext.h"
#include "testroll.h"

#include <QRandomGenerator>
#include <QTest>

using core::RollTable;

// Checks the roll table, the one-line text form of a row and the removal of a pending student. The
// two shortcut row moves are run beside a plain copy loop on an identically filled table, and the
// two tables are then compared cell by cell, past the counts too. The text tests pin formatting
// and parsing separately with fixed rows, then together with generated lists. Each test builds its
// own tables or roll call, so none depends on another having run.
class TstRollTable : public QObject {
    Q_OBJECT
  private slots:
    void countRules();
    void lowerAndRaiseKeepsTexts();
    void assignCopyClear();
    void insertRowCopyMatchesLoop_data();
    void insertRowCopyMatchesLoop();
    void removeRowShiftMatchesLoop_data();
    void removeRowShiftMatchesLoop();
    void removePendingRow_data();
    void removePendingRow();
    void formCreateHeaders();

    void formatRowText_data();
    void formatRowText();
    void parseRowText_data();
    void parseRowText();
    void roundTripGenerated();
    void setRowText_data();
    void setRowText();
};

void TstRollTable::countRules() {
    RollTable t(5, 5);
    QCOMPARE(t.fixedRows(), 1);
    t.setRowCount(0); // below 1 is 1, and the header row stops being fixed
    QCOMPARE(t.rowCount(), 1);
    QCOMPARE(t.fixedRows(), 0);
    // Raising the count again does not bring the fixed header row back: once it has dropped to 0
    // at one row, it stays 0.
    t.setRowCount(1200);
    QCOMPARE(t.rowCount(), 1200);
    QCOMPARE(t.fixedRows(), 0);
    t.setColCount(-3);
    QCOMPARE(t.colCount(), 1);
    // Cells outside the counts are readable and writable.
    t.setCell(7, 3000, QStringLiteral("x"));
    QCOMPARE(t.cell(7, 3000), QStringLiteral("x"));
    QCOMPARE(t.cell(9, 9999), QString());
}

void TstRollTable::lowerAndRaiseKeepsTexts() {
    RollTable t(5, 5);
    // Row 4 is the last of five. Lowering the count to 3 only puts it out of range, so its text
    // must be there again at 5. Three rows still leave one below the header, so the fixed row is
    // kept.
    t.setCell(2, 4, QStringLiteral("row4"));
    t.setRowCount(3);
    t.setRowCount(5);
    QCOMPARE(t.cell(2, 4), QStringLiteral("row4"));
    QCOMPARE(t.fixedRows(), 1);
}

void TstRollTable::assignCopyClear() {
    RollTable t(5, 3);
    // Seven items for five columns: "f" and "g" are dropped.
    t.assignRow(1, {"a", "b", "c", "d", "e", "f", "g"});
    QCOMPARE(t.rowCells(1), QStringList({"a", "b", "c", "d", "e"}));
    QCOMPARE(t.cell(5, 1), QString()); // dropped, not stored beyond the columns
    // A shorter list overwrites only as many cells as it has items, so "d" and "e" from the first
    // call stay.
    t.assignRow(1, {"x", "y", "z"});
    QCOMPARE(t.rowCells(1), QStringList({"x", "y", "z", "d", "e"}));
    t.setCell(6, 2, QStringLiteral("beyond"));
    t.copyRow(1, 2);
    QCOMPARE(t.rowCells(2), QStringList({"x", "y", "z", "d", "e"}));
    QCOMPARE(t.cell(6, 2), QStringLiteral("beyond")); // copy reaches the column count only
    t.clearRow(2);
    QCOMPARE(t.cell(6, 2), QString()); // clear reaches every stored cell
    QCOMPARE(t.rowCells(2), QStringList(5, QString()));
}

void TstRollTable::insertRowCopyMatchesLoop_data() {
    QTest::addColumn<bool>("beyondCols");
    // True when a cell is stored right of the last column, where a row copy does not reach.
    QTest::addColumn<bool>("bottomFilled");
    // True when the last row holds text, which the insertion overwrites with the row above it.
    QTest::newRow("history shape") << false << false;
    QTest::newRow("cells beyond the columns") << true << false;
    QTest::newRow("filled bottom row") << false << true;
}

// The constant-time path must give what the literal copy loop gives.
void TstRollTable::insertRowCopyMatchesLoop() {
    QFETCH(bool, beyondCols);
    QFETCH(bool, bottomFilled);
    RollTable fast(2, 6), slow(2, 6);
    for (RollTable* t : {&fast, &slow}) {
        // Rows 0 to 4 are filled and row 5, the last of six, stays blank unless the case fills it.
        for (int r = 0; r < 5; ++r)
            t->assignRow(r, {QString::number(r), QStringLiteral("t%1").arg(r)});
        if (bottomFilled)
            t->setCell(1, 5, QStringLiteral("bottom"));
        // Column 3 lies outside the two columns, so "far" has to stay in row 2 while the rest of
        // that row moves to row 3.
        if (beyondCols)
            t->setCell(3, 2, QStringLiteral("far"));
    }
    fast.insertRowCopy(1);
    const int n = slow.rowCount();
    // Runs from the bottom up, since going down would spread row 1 over every row below it. With
    // six rows, 4 goes to 5, then 3 to 4, 2 to 3 and 1 to 2, which leaves row 1 doubled.
    for (int i = n - 1; i >= 2; --i)
        slow.copyRow(i - 1, i);
    // The count grows only after the copying, so the added row 6 is blank and the old text of row
    // 5 is gone.
    slow.setRowCount(n + 1);
    QCOMPARE(fast.rowCount(), slow.rowCount());
    // Looks one row past the new count and two columns past the last, so a stray cell left by the
    // shortcut shows.
    for (int r = 0; r < fast.rowCount() + 1; ++r)
        for (int c = 0; c < 4; ++c)
            QCOMPARE(fast.cell(c, r), slow.cell(c, r));
}

void TstRollTable::removeRowShiftMatchesLoop_data() {
    QTest::addColumn<int>("remove");
    QTest::addColumn<bool>("beyondCols");
    QTest::addColumn<bool>("beyondRows");
    QTest::newRow("plain, first student") << 1 << false << false;
    // Nothing lies below row 4, so the loop copies nothing and the row is only cleared.
    QTest::newRow("plain, last row") << 4 << false << false;
    QTest::newRow("cells beyond the columns") << 2 << true << false;
    QTest::newRow("rows stored beyond the count") << 2 << false << true;
    // Removing row 0 moves the first student into the header's place; the table itself does not
    // protect the header.
    QTest::newRow("both, header row") << 0 << true << true;
}

// The one-step path must give what the literal copy loop gives, cell for cell, also beyond
// the counts.
void TstRollTable::removeRowShiftMatchesLoop() {
    QFETCH(int, remove);
    QFETCH(bool, beyondCols);
    QFETCH(bool, beyondRows);
    RollTable fast(3, 5), slow(3, 5);
    for (RollTable* t : {&fast, &slow}) {
        for (int r = 0; r < 5; ++r)
            t->assignRow(r,
                         {QString::number(r), QStringLiteral("id%1").arg(r), QStringLiteral("n")});
        // The copy covers three columns, so "far" in column 4 stays in row 3 while that row's
        // other cells move up.
        if (beyondCols)
            t->setCell(4, 3, QStringLiteral("far"));
        // Row 6 is past the five counted rows and must neither move up nor be cleared.
        if (beyondRows)
            t->setCell(1, 6, QStringLiteral("below"));
    }
    fast.removeRowShift(remove);
    const int n = slow.rowCount();
    // Runs from the top down, so each row is read before it is overwritten. Removing row 2 of five
    // copies 3 to 2, then 4 to 3.
    for (int i = remove + 1; i <= n - 1; ++i)
        slow.copyRow(i, i - 1);
    // Lowering the count keeps texts, so without this the old last row would reappear when the
    // count is raised again.
    slow.clearRow(n - 1);
    slow.setRowCount(n - 1);
    QCOMPARE(fast.rowCount(), slow.rowCount());
    QCOMPARE(fast.fixedRows(), slow.fixedRows());
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 6; ++c)
            QCOMPARE(fast.cell(c, r), slow.cell(c, r));
}

void TstRollTable::removePendingRow_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("remove");
    QTest::addColumn<QStringList>("ids"); // ids left in rows 1..
    QTest::addColumn<int>("fixed");
    QTest::newRow("middle") << 5 << 2 << QStringList{"1", "3", "4"} << 1;
    QTest::newRow("last") << 5 << 4 << QStringList{"1", "2", "3"} << 1;
    // Only the header is left, and a table of one row has no fixed row, hence 0.
    QTest::newRow("only student") << 2 << 1 << QStringList{} << 0;
}

void TstRollTable::removePendingRow() {
    QFETCH(int, rows);
    QFETCH(int, remove);
    QFETCH(QStringList, ids);
    QFETCH(int, fixed);
    core::RollCall rc;
    auto& p = rc.pendingRoll();
    p.setRowCount(rows);
    for (int r = 1; r < rows; ++r)
        p.assignRow(r, {"", QString::number(r)});
    rc.RemovePendingRow(remove);
    QCOMPARE(p.rowCount(), rows - 1);
    QCOMPARE(p.fixedRows(), fixed);
    // Row 0 is the header, so row r is matched with entry r - 1; with no student left the loop
    // does not run.
    for (int r = 1; r < p.rowCount(); ++r)
        QCOMPARE(p.cell(1, r), ids[r - 1]);
    QCOMPARE(p.cell(1, rows - 1), QString()); // the dropped row was cleared
}

void TstRollTable::formCreateHeaders() {
    core::RollCall rc;
    // Marked as unsaved first, so that the check of modified() below proves that FormCreate clears
    // the mark.
    setUnsaved(rc, true);
    rc.FormCreate();
    const QStringList head{"出欠", "ID", "クラス", "出席番号", "学生氏名"};
    QCOMPARE(rc.fullRoll().rowCells(0), head);
    QCOMPARE(rc.pendingRoll().rowCells(0), head);
    QCOMPARE(rc.historyTable().rowCells(0), QStringList({"ID", "日時"}));
    QCOMPARE(rc.fullRoll().rowCount(), 5);
    QCOMPARE(rc.historyTable().rowCount(), 2);
    QCOMPARE(rc.fullRoll().rowCells(1), QStringList(5, QString()));
    QVERIFY(!rc.modified());
    QCOMPARE(core::GetRowText(rc.fullRoll(), 0),
             QStringLiteral("出欠,ID,クラス,出席番号,学生氏名"));
    QCOMPARE(core::GetRowText(rc.fullRoll(), 1), QStringLiteral(",,,,"));
    QCOMPARE(rc.progressText(), QStringLiteral("処理／総数"));
}

void TstRollTable::formatRowText_data() {
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QStringList{} << "";
    // Needs the quotes: empty text parses as no items at all, so a lone empty item would be lost.
    QTest::newRow("single empty") << QStringList{""} << "\"\"";
    QTest::newRow("five empty") << QStringList(5, "") << ",,,,";
    QTest::newRow("trailing empty") << QStringList{"a", ""} << "a,";
    QTest::newRow("japanese, U+3000") << QStringList{"出欠", "\u3000名"} << "出欠,\u3000名";
    QTest::newRow("space") << QStringList{"a b"} << "\"a b\"";
    QTest::newRow("single space") << QStringList{" ", "x"} << "\" \",x";
    QTest::newRow("tab cr lf") << QStringList{"a\tb", "c\r\nd"} << "\"a\tb\",\"c\r\nd\"";
    // Characters below the space force quotes just as the space does.
    QTest::newRow("control below space") << QStringList{QString(QChar(1))} << "\"\x01\"";
    // The inner quote is doubled and the item is then wrapped, which gives four quotes in all.
    QTest::newRow("quote at start") << QStringList{"\"q"} << "\"\"\"q\"";
    QTest::newRow("quote inside") << QStringList{"a\"b"} << "\"a\"\"b\"";
    QTest::newRow("comma") << QStringList{"1,2"} << "\"1,2\"";
    QTest::newRow("DEL and NBSP are plain") << QStringList{"\x7f\u00a0"} << "\x7f\u00a0";
}

void TstRollTable::formatRowText() {
    QFETCH(QStringList, items);
    QFETCH(QString, text);
    QCOMPARE(core::FormatRowText(items), text);
}

void TstRollTable::parseRowText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("blanks only") << " \t " << QStringList{};
    QTest::newRow("header") << "ID,日時" << QStringList{"ID", "日時"};
    QTest::newRow("blanks around") << "  a , b  " << QStringList{"a", "b"};
    QTest::newRow("space splits unquoted") << "a b,c" << QStringList{"a", "b", "c"};
    // A closing quote ends the item, so "b" starts a new one without any separator.
    QTest::newRow("after closing quote") << "\"a\"b,c" << QStringList{"a", "b", "c"};
    QTest::newRow("two separators") << "a,,b" << QStringList{"a", "", "b"};
    QTest::newRow("leading separator") << ",a" << QStringList{"", "a"};
    QTest::newRow("trailing separator") << "a," << QStringList{"a", ""};
    // Blanks after the last separator add no item, while a bare trailing separator adds an empty
    // one.
    QTest::newRow("separator then blanks") << "a,  " << QStringList{"a"};
    // An unclosed quote runs to the end of the text: the comma inside is kept and the doubled
    // quote becomes one.
    QTest::newRow("unclosed quote") << "a,\"b,\"\"c" << QStringList{"a", "b,\"c"};
    // A quote has a meaning only at the start of an item; here it is an ordinary character.
    QTest::newRow("quote inside unquoted") << "ab\"c,d" << QStringList{"ab\"c", "d"};
    QTest::newRow("U+3000 kept") << "\u3000x" << QStringList{"\u3000x"};
    QTest::newRow("quoted pair") << "\"\"" << QStringList{""};
    QTest::newRow("line break quoted") << "\"a\r\nb\"" << QStringList{"a\r\nb"};
}

void TstRollTable::parseRowText() {
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    QCOMPARE(core::ParseRowText(text), items);
}

// Every list of items survives Format then Parse.
void TstRollTable::roundTripGenerated() {
    // The fixed seed makes a failing list come up again on the next run.
    QRandomGenerator rng(20261215);
    // Mixes characters that separate or force quotes with ones that stay plain, so short items
    // often hit the quoting rules.
    const char16_t alphabet[] = {u'a', u'Z', u'0', u' ', u',',   u'"',   u'\t', u'\r',  u'\n',
                                 0x01, 0x1f, 0x7f, 0xa0, 0x3000, 0x540d, u'&',  0xff0c, u'\''};
    for (int iter = 0; iter < 20000; ++iter) {
        QStringList items;
        // Gives 0 to 5 items, each of 0 to 4 characters, so empty lists and lone empty items occur
        // as well.
        const int n = int(rng.bounded(6));
        for (int i = 0; i < n; ++i) {
            QString s;
            const int len = int(rng.bounded(5));
            for (int k = 0; k < len; ++k)
                s += QChar(alphabet[rng.bounded(int(std::size(alphabet)))]);
            items << s;
        }
        const QString text = core::FormatRowText(items);
        QCOMPARE(core::ParseRowText(text), items);
    }
}

void TstRollTable::setRowText_data() {
    QTest::addColumn<int>("cols");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("cells");
    // An empty item in the text is stored as one space, unlike a cell that got no item, which
    // stays empty.
    QTest::newRow("empty items become spaces") << 5 << ",,,," << QStringList(5, " ");
    QTest::newRow("single empty item") << 1 << "\"\"" << QStringList{" "};
    QTest::newRow("surplus dropped") << 2 << "a,b,c" << QStringList{"a", "b"};
    QTest::newRow("fewer items") << 4 << "a" << QStringList{"a", "", "", ""};
    // Text without items still empties the row.
    QTest::newRow("empty text") << 3 << "" << QStringList(3, "");
    QTest::newRow("blanks only") << 3 << "  " << QStringList(3, "");
    QTest::newRow("quoted space") << 2 << "\" \",x" << QStringList{" ", "x"};
}

void TstRollTable::setRowText() {
    QFETCH(int, cols);
    QFETCH(QString, text);
    QFETCH(QStringList, cells);
    RollTable t(cols, 3);
    // The old texts show whether cells that get no item are really emptied, as assignRow alone
    // would leave them.
    t.assignRow(1, QStringList(cols, "old"));
    t.setCell(cols + 2, 1, QStringLiteral("beyond"));
    core::SetRowText(t, 1, text);
    QCOMPARE(t.rowCells(1), cells);
    QCOMPARE(t.cell(cols + 2, 1), QString()); // the row is emptied first, beyond too
}

// Runs without an application object, so a test added here cannot count on an event loop.
QTEST_APPLESS_MAIN(TstRollTable)
#include "tst_rolltable.moc"
