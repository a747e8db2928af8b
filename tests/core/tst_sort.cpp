// Column sort: the fast sort against the literal exchange sort, and worked examples.
#include "literalsort.h"
#include "rolltable.h"
#include "rowtext.h"
#include "sort.h"

#include <QRandomGenerator>
#include <QTest>
#include <algorithm>

using core::RollTable;

namespace {

// First difference between two tables over the counts, one row below and a few columns
// beyond; empty when they agree.
QString difference(const RollTable& a, const RollTable& b) {
    if (a.rowCount() != b.rowCount() || a.colCount() != b.colCount() ||
        a.fixedRows() != b.fixedRows())
        return QStringLiteral("counts differ");
    for (int r = 0; r <= a.rowCount(); ++r)
        for (int c = 0; c < a.colCount() + 3; ++c)
            if (a.cell(c, r) != b.cell(c, r))
                return QStringLiteral("cell (%1,%2): \"%3\" vs \"%4\"")
                    .arg(c)
                    .arg(r)
                    .arg(a.cell(c, r), b.cell(c, r));
    return {};
}

// Kinds of generated tables: the sort has a closed form when no empty key follows a
// non-empty one, or when no key lies between the empty text and " " inclusive, and runs the
// passes otherwise, so the generator makes all three.
enum class Cells { Mixed, NoLowKeys, NoEmpty };

QString randomText(QRandomGenerator& rng, Cells kind) {
    static const QStringList visible{
        QStringLiteral("1"),          QStringLiteral("2"),          QStringLiteral("9"),
        QStringLiteral("10"),         QStringLiteral("11"),         QStringLiteral("a"),
        QStringLiteral("B"),          QStringLiteral("b"),          QStringLiteral("ab"),
        QStringLiteral("\uFF21"), // full-width A
        QStringLiteral("学生"),       QStringLiteral("田中 太郎"),  QStringLiteral("\u3000"),
        QStringLiteral("a,b"),        QStringLiteral("\"q"),        QStringLiteral(" a"),
        QStringLiteral("\U0001F600"), QStringLiteral("\U00020B9F"), QStringLiteral("\uE000"),
        QStringLiteral("\uFFFF"),
        QString(QChar(0xD83D)), // a lone high surrogate
    };
    // Texts after the empty text and up to " ".
    static const QStringList low{QStringLiteral(" "), QStringLiteral("\x01"),
                                 QStringLiteral("\x1f"), QStringLiteral("\t")};
    const QStringList pool = kind == Cells::NoLowKeys ? visible : visible + low;
    if (kind != Cells::NoEmpty && rng.bounded(3) == 0)
        return QString(); // empty cells are common in rolls
    QString s = pool[rng.bounded(int(pool.size()))];
    if (rng.bounded(4) == 0)
        s += visible[rng.bounded(int(visible.size()))]; // prefixes and longer texts
    return s;
}

RollTable randomTable(QRandomGenerator& rng, int rows) {
    const Cells kind = Cells(rng.bounded(3));
    const int cols = 1 + int(rng.bounded(6));
    RollTable t(cols, rows, int(rng.bounded(2)));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c)
            t.setCell(c, r, randomText(rng, kind));
        if (rng.bounded(4) == 0)
            t.setCell(cols + int(rng.bounded(3)), r, QStringLiteral("beyond%1").arg(r));
    }
    if (rng.bounded(4) == 0)
        t.setCell(0, rows, QStringLiteral("below")); // a row past the row count stays put
    return t;
}

} // namespace

class TstSort : public QObject {
    Q_OBJECT
  private slots:
    void matchesLiteralSort();
    void examples_data();
    void examples();
    void cellsBeyondTheCounts();
};

// Sorts many generated tables by a column, then by another and by that one again, with both
// the literal sort and the product, and compares the tables after each step.
void TstSort::matchesLiteralSort() {
    QRandomGenerator rng(20260514);
    for (int iter = 0; iter < 3000; ++iter) {
        int rows;
        if (iter < 300)
            rows = 1 + iter % 3; // one, two and three rows
        else if (iter % 500 == 0)
            rows = 150 + int(rng.bounded(150));
        else
            rows = 4 + int(rng.bounded(30));
        RollTable ref = randomTable(rng, rows);
        RollTable fast = ref;
        const int cols = ref.colCount();
        const int firstCol = int(rng.bounded(cols));
        const int secondCol = int(rng.bounded(cols));
        for (int col : {firstCol, secondCol, secondCol}) {
            literalSort(ref, col);
            core::SortTableByColumn(fast, col);
            const QString diff = difference(ref, fast);
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("table %1 (%2 rows, %3 fixed), "
                                                               "column %4: %5")
                                                    .arg(iter)
                                                    .arg(rows)
                                                    .arg(ref.fixedRows())
                                                    .arg(col)
                                                    .arg(diff)));
        }
    }
}

void TstSort::examples_data() {
    QTest::addColumn<int>("fixed");
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<QList<int>>("sorts"); // columns clicked in turn
    QTest::addColumn<QList<QStringList>>("expected");

    // Key examples on two columns; every row that moves is rewritten, so an empty ID shows " ".
    const QStringList head{"確認", "ID"};
    QTest::newRow("9, 10, empty") << 1 << QList<QStringList>{head, {"", "9"}, {"", "10"}, {"", ""}}
                                  << QList<int>{1}
                                  << QList<QStringList>{head, {"", " "}, {"", "10"}, {"", "9"}};
    QTest::newRow("counts as text")
        << 1
        << QList<QStringList>{head, {"2", "a"}, {"", "b"}, {"11", "c"}, {"1", "d"}, {"10", "e"}}
        << QList<int>{0}
        << QList<QStringList>{head, {"", "b"}, {"1", "d"}, {"10", "e"}, {"11", "c"}, {"2", "a"}};
    QTest::newRow("upper case first")
        << 1 << QList<QStringList>{head, {"", "a"}, {"", "B"}} << QList<int>{1}
        << QList<QStringList>{head, {"", "B"}, {"", "a"}};
    // Code-unit order puts a surrogate pair (D83D DE00) before U+E000 and full-width A.
    QTest::newRow("surrogates by code unit")
        << 1 << QList<QStringList>{head, {"x", "\uFF21"}, {"x", "\uE000"}, {"x", "\U0001F600"}}
        << QList<int>{1}
        << QList<QStringList>{head, {"x", "\U0001F600"}, {"x", "\uE000"}, {"x", "\uFF21"}};
    QTest::newRow("control character before space")
        << 1 << QList<QStringList>{head, {"1", " "}, {"1", "\x01"}} << QList<int>{1}
        << QList<QStringList>{head, {"1", "\x01"}, {"1", " "}};
    // The empty key passes the control character while still empty, becomes " " and is left
    // above it: the result is not in ascending order.
    QTest::newRow("empty key that became a space stays above a control character")
        << 1 << QList<QStringList>{head, {"", "z"}, {"", "\x01"}, {"", ""}} << QList<int>{1}
        << QList<QStringList>{head, {"", " "}, {"", "\x01"}, {"", "z"}};
    QTest::newRow("so a second click on that column reorders")
        << 1 << QList<QStringList>{head, {"", "z"}, {"", "\x01"}, {"", ""}} << QList<int>{1, 1}
        << QList<QStringList>{head, {"", "\x01"}, {"", " "}, {"", "z"}};

    const QStringList head3{"確認", "ID", "備考"};
    // S1 stays in place and keeps its empty remark; S3 moves and shows " ".
    const QList<QStringList> remarks{head3, {"", "S1", ""}, {"", "S3", ""}, {"", "S2", "x"}};
    const QList<QStringList> byId{head3, {"", "S1", ""}, {"", "S2", "x"}, {"", "S3", " "}};
    QTest::newRow("moved row shows spaces") << 1 << remarks << QList<int>{1} << byId;
    QTest::newRow("then by that column: empty, space, others")
        << 1 << remarks << QList<int>{1, 2}
        << QList<QStringList>{head3, {"", "S1", ""}, {"", "S3", " "}, {"", "S2", "x"}};
    QTest::newRow("second sort changes nothing") << 1 << remarks << QList<int>{1, 1} << byId;
    QTest::newRow("equal keys keep their order")
        << 1
        << QList<QStringList>{head3, {"", "b", "1"}, {"", "a", "2"}, {"", "b", "3"}, {"", "a", "4"}}
        << QList<int>{1}
        << QList<QStringList>{
               head3, {"", "a", "2"}, {"", "a", "4"}, {"", "b", "1"}, {"", "b", "3"}};
    QTest::newRow("no fixed row: header sorted too")
        << 0 << QList<QStringList>{head3, {"", "A1", ""}, {"", "Z9", ""}} << QList<int>{1}
        << QList<QStringList>{{"", "A1", " "}, head3, {"", "Z9", ""}};
    QTest::newRow("one row in range: clean-up only")
        << 1 << QList<QStringList>{head3, {" ", "", " "}} << QList<int>{1}
        << QList<QStringList>{head3, {"", "", " "}};
}

void TstSort::examples() {
    QFETCH(int, fixed);
    QFETCH(QList<QStringList>, rows);
    QFETCH(QList<int>, sorts);
    QFETCH(QList<QStringList>, expected);
    RollTable t(int(rows[0].size()), int(rows.size()), fixed);
    for (int r = 0; r < rows.size(); ++r)
        t.assignRow(r, rows[r]);
    for (int col : sorts)
        core::SortTableByColumn(t, col);
    for (int r = 0; r < expected.size(); ++r)
        QCOMPARE(t.rowCells(r), expected[r]);
    QCOMPARE(t.rowCount(), int(rows.size()));
    QCOMPARE(t.fixedRows(), fixed);
}

// A moved row loses what it kept beyond the column count; an unmoved row and the rows past
// the row count keep theirs.
void TstSort::cellsBeyondTheCounts() {
    RollTable t(2, 4);
    t.assignRow(1, {"", "A"});
    t.assignRow(2, {"", "C"});
    t.assignRow(3, {"", "B"});
    for (int r = 1; r <= 4; ++r)
        t.setCell(3, r, QStringLiteral("far%1").arg(r));
    t.setCell(1, 4, QStringLiteral("0")); // would sort first if row 4 were in range
    core::SortTableByColumn(t, 1);
    QCOMPARE(t.rowCells(1), QStringList({"", "A"}));
    QCOMPARE(t.cell(3, 1), QStringLiteral("far1"));
    QCOMPARE(t.rowCells(2), QStringList({"", "B"}));
    QCOMPARE(t.cell(3, 2), QString());
    QCOMPARE(t.rowCells(3), QStringList({"", "C"}));
    QCOMPARE(t.cell(3, 3), QString());
    QCOMPARE(t.cell(1, 4), QStringLiteral("0"));
    QCOMPARE(t.cell(3, 4), QStringLiteral("far4"));
    QCOMPARE(t.rowCount(), 4);
    QCOMPARE(t.colCount(), 2);
}

QTEST_APPLESS_MAIN(TstSort)
#include "tst_sort.moc"
