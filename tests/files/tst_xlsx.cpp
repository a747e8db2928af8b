// The .xlsx reader on workbooks from xlsxwriter and openpyxl, on hand-made packages
// (tests/files/fixtures/make_xlsx_csv_fixtures.py) and on hostile files.
#include "bookwriter.h"
#include "fixtures.h"
#include "readers.h"
#include "sheetcells.h"
#include "sheetrows.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using files::SheetCells;

namespace {

QByteArray fixture(const QString& name) {
    return fixtureBytes(QStringLiteral("") + name);
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestXlsx : public QObject {
    Q_OBJECT

  private slots:
    void reads_data();
    void reads();
    void farApartCellsStaySparse();
    void cellsOutOfOrder();
    void refuses_data();
    void refuses();
    void formulaResults_data();
    void formulaResults();
    void damagedCopiesNeverCrash();
};

void TestXlsx::reads_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("firstRow");
    QTest::addColumn<qint64>("firstCol");
    QTest::addColumn<Rows>("rows");

    // xlsxwriter: shared strings, numbers in any format as values, booleans, a date and a
    // time as serials, formulas' cached number, text and error, _xHHHH_ escapes; a cell with
    // a style alone below the range.
    QTest::newRow("value kinds")
        << "xlsx/values.xlsx" << 0LL << 0LL
        << Rows{{"ID", "氏名", "値"},           {"007", "山田 太郎", "0.3"},
                {"008", "a\tb\\c\nd", "2.5"},   {"009", "True", "False"},
                {"010", "45383", "0.75"},       {"011", "#DIV/0!", "xy"},
                {"012", "6", "ctl\x01_x0041_"}, {"013", "-2.5", "1.23456789012346E17"}};
    // openpyxl: the second of three sheets is active; its cells start at C3.
    QTest::newRow("active sheet, range from C3")
        << "xlsx/active_c3.xlsx" << 2LL << 2LL
        << Rows{{"ID", "氏名", ""}, {"1001", "佐藤", ""}, {"1002", "", "1.5E-6"}};
    QTest::newRow("active tab past the last sheet")
        << "xlsx/active_out_of_range.xlsx" << 0LL << 0LL << Rows{{"1"}};
    QTest::newRow("one column") << "xlsx/one_column.xlsx" << 1LL << 1LL
                                << Rows{{"ID"}, {"A-1"}, {"42"}};
    QTest::newRow("empty sheet: the single cell A1")
        << "xlsx/empty_sheet.xlsx" << 0LL << 0LL << Rows{{""}};
    QTest::newRow("phonetic runs left out")
        << "xlsx/phonetic.xlsx" << 0LL << 0LL << Rows{{"山田", "太郎 ", "tab\there_x0041_"}};
    QTest::newRow("inline strings")
        << "xlsx/inline.xlsx" << 0LL << 0LL << Rows{{"インライン", "abcd", "\r\n"}};
    // Rows and cells without r follow the previous ones; an empty value and a style alone
    // are no cells; prefixed element names.
    QTest::newRow("rows and cells without r")
        << "xlsx/no_refs.xlsx" << 0LL << 0LL
        << Rows{{"a", "1", "", ""}, {"", "", "", "3"},  {"", "", "", ""},
                {"", "", "", ""},   {"", "5", "6", ""}, {"7", "", "", ""}};
    QTest::newRow("absolute targets")
        << "xlsx/targets_absolute.xlsx" << 0LL << 0LL << Rows{{"absolute"}};
    QTest::newRow("relative targets")
        << "xlsx/targets_relative.xlsx" << 1LL << 1LL << Rows{{"relative"}};
    QTest::newRow("ISO dates, 1900 system")
        << "xlsx/dates_1900.xlsx" << 0LL << 0LL
        << Rows{{"45383", "45383.75", "1", "61", "0.5", "45383"}};
    QTest::newRow("ISO dates, 1904 system")
        << "xlsx/dates_1904.xlsx" << 0LL << 0LL
        << Rows{{"43921", "43921.75", "-1460", "-1401", "0.5", "45383"}};
    QTest::newRow("dimension not trusted")
        << "xlsx/dimension_lie.xlsx" << 0LL << 0LL << Rows{{"1", "2"}, {"3", ""}};
    // A formula counts whatever its result, the empty text included (as in .xls).
    QTest::newRow("formulas giving the empty text")
        << "xlsx/formula_empty_text.xlsx" << 0LL << 0LL << Rows{{"ID", ""}, {"1", ""}};
    // Past the range of a double: #NUM!, whatever the sign; too small for one: 0. Integers
    // below 2^53 keep every digit, however written; past it, 15 digits.
    QTest::newRow("numbers at the edges of a double")
        << "xlsx/number_edges.xlsx" << 0LL << 0LL
        << Rows{{"#NUM!", "#NUM!", "0", "0", "4.94065645841247E-324", "1.79769313486232E308"},
                {"4980000000031676", "4980000000031677", "9.00719925474099E15", "", "", ""}};
    QTest::newRow("error values are texts")
        << "xlsx/errors.xlsx" << 0LL << 0LL << Rows{{"1", "#DIV/0!", "#N/A", "4"}};
    QTest::newRow("rows out of order, a cell given twice")
        << "xlsx/out_of_order.xlsx" << 1LL << 0LL << Rows{{"", "23", ""}, {"31", "", "33"}};
    // Entries whose headers lie about their size: the bytes that inflate count.
    QTest::newRow("size stated too small")
        << "hostile/size_lie_small.xlsx" << 0LL << 0LL << Rows(1200, QStringList{"1"});
    QTest::newRow("size stated too large")
        << "hostile/size_lie_large.xlsx" << 0LL << 0LL << Rows{{"1"}};
}

void TestXlsx::reads() {
    QFETCH(QString, file);
    QFETCH(qint64, firstRow);
    QFETCH(qint64, firstCol);
    QFETCH(Rows, rows);
    SheetCells cells;
    QString error;
    QVERIFY2(files::readXlsx(fixture(file), cells, error), qPrintable(error));
    QCOMPARE(cells.firstRow(), firstRow);
    QCOMPARE(cells.firstCol(), firstCol);
    if (rows.size() < SheetCells::kDefaultKeptRows)
        QCOMPARE(cells.rowCount(), qint64(rows.size()));
    QCOMPARE(cells.colCount(), qint64(rows.value(0).size()));
    QCOMPARE(rowsOf(cells), rows);
}

void TestXlsx::farApartCellsStaySparse() {
    SheetCells cells;
    QString error;
    QVERIFY(files::readXlsx(fixture("xlsx/far_apart.xlsx"), cells, error));
    QCOMPARE(cells.rowCount(), 1048576LL);
    QCOMPARE(cells.colCount(), 16384LL);
    QStringList row;
    QVERIFY(cells.row(0, row));
    QCOMPARE(row.size(), 16384);
    QCOMPARE(row.first(), QStringLiteral("1"));
    QCOMPARE(row.count(QString()), 16383);
    // The last row lies past the kept rows; with every row kept it reads too.
    SheetCells all(std::numeric_limits<int>::max());
    QVERIFY(files::readXlsx(fixture("xlsx/far_apart.xlsx"), all, error));
    row.clear();
    QVERIFY(all.row(1048575, row));
    QCOMPARE(row.last(), QStringLiteral("2"));
}

void TestXlsx::cellsOutOfOrder() {
    // Rows that fall out of reach when the range grows upwards, and a cell given twice.
    SheetCells cells(2);
    QVERIFY(cells.addText(5, 1, QStringLiteral("e")));
    QVERIFY(cells.addText(6, 1, QStringLiteral("f")));
    QVERIFY(cells.addText(1, 2, QStringLiteral("a")));
    QVERIFY(cells.addText(1, 2, QStringLiteral("b")));
    QCOMPARE(cells.rowCount(), 6LL);
    QCOMPARE(cells.colCount(), 2LL);
    QStringList row;
    QVERIFY(cells.row(0, row));
    QVERIFY(cells.row(1, row));
    QCOMPARE(row, QStringList({"", "b", "", ""}));
    QVERIFY(!cells.row(2, row));

    // More distinct cells than any roll, written backwards: refused all the same.
    SheetCells all(std::numeric_limits<int>::max());
    qint64 r = SheetCells::kMaxKeptCells + 10;
    while (r >= 0 && all.addUtf8(r, 0, "x"))
        --r;
    QVERIFY(r >= 0);
}

void TestXlsx::refuses_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    QTest::newRow("zip bomb") << "zip_bomb.xlsx"
                              << "展開後のデータが上限を超えています";
    QTest::newRow("billion laughs") << "billion_laughs.xlsx"
                                    << "DTD は使えません";
    QTest::newRow("external entity") << "external_entity.xlsx"
                                     << "DTD は使えません";
    QTest::newRow("document type in the relationships") << "doctype_rels.xlsx"
                                                        << "DTD は使えません";
    QTest::newRow("deep nesting") << "deep_nesting.xlsx"
                                  << "入れ子が深すぎます";
    QTest::newRow("40 MB attribute") << "huge_token.xlsx"
                                     << "XML の要素が大きすぎます";
    QTest::newRow("2 MB cell text") << "huge_text.xlsx"
                                    << "文字列が長すぎます";
    QTest::newRow("shared string index out of range") << "shared_index_out_of_range.xlsx"
                                                      << "共有文字列の番号が範囲外です";
    QTest::newRow("shared strings missing") << "shared_strings_missing.xlsx"
                                            << "共有文字列の番号が範囲外です";
    QTest::newRow("cell past column XFD") << "bad_cell_ref.xlsx"
                                          << "セルの位置が不正です";
    QTest::newRow("number that is no number") << "bad_number.xlsx"
                                              << "数値が不正です";
    QTest::newRow("29 February 2023") << "bad_date.xlsx"
                                      << "日付が不正です";
    // A formula's result written by no spreadsheet program: none at all (openpyxl), or a
    // placeholder with a request to recompute on opening (xlsxwriter); that request refuses a
    // book whose results are all given, too, and the message says so.
    QTest::newRow("formula without a stored result")
        << "formula_no_value.xlsx"
        << "数式の計算結果が保存されていません（セル B2）";
    QTest::newRow("formulas to recompute on opening")
        << "formula_full_calc.xlsx"
        << "計算し直すよう指定されたブックです（セル B2 など";
    QTest::newRow("formulas to recompute on opening, results given")
        << "formula_full_calc_results.xlsx"
        << "計算し直すよう指定されたブックです（セル A3 など";
    QTest::newRow("unclosed XML") << "unclosed_xml.xlsx"
                                  << "XML エラー";
    QTest::newRow("corrupt deflate stream") << "crc_mismatch.xlsx"
                                            << "ファイルが壊れています";
    QTest::newRow("xlsb") << "binary.xlsb"
                          << "xlsb 形式には対応していません";
    QTest::newRow("Word document") << "word.xlsx"
                                   << "Excel のブックではありません";
    QTest::newRow("OpenDocument") << "opendocument.xlsx"
                                  << "OpenDocument 形式";
    QTest::newRow("zip encryption") << "zip_encrypted.xlsx"
                                    << "暗号化";
    QTest::newRow("50,000 zip entries") << "many_entries.xlsx"
                                        << "ZIP の項目が多すぎます";
    QTest::newRow("truncated") << "truncated.xlsx"
                               << "ZIP 形式として読めません";
    QTest::newRow("garbage") << "garbage.xlsx"
                             << "ZIP 形式として読めません";
}

void TestXlsx::refuses() {
    QFETCH(QString, file);
    QFETCH(QString, reason);
    SheetCells cells;
    QString error;
    QVERIFY(!files::readXlsx(fixture("hostile/" + file), cells, error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

// A roll of four students whose column B is a formula, its result stored as given (written
// on the spot by tests/support/bookwriter.h).
void TestXlsx::formulaResults_data() {
    QTest::addColumn<QByteArray>("cell"); // the c element of B2 to B5 after its r attribute
    QTest::addColumn<QString>("shown");   // B2's text, or empty when refused
    QTest::addColumn<QString>("reason");  // part of the error text when refused
    QTest::newRow("inline string")
        << QByteArray(" t=\"inlineStr\"><f>A2</f><is><t>x</t></is></c>") << "x"
        << "";
    QTest::newRow("inline string as a value")
        << QByteArray(" t=\"inlineStr\"><f>A2</f><v>x</v></c>") << "x"
        << "";
    // No cell may show the text of the cell before it (here the ID on its left).
    QTest::newRow("inline string without a result")
        << QByteArray(" t=\"inlineStr\"><f>A2</f></c>") << ""
        << "数式の計算結果が保存されていません（セル B2）";
    QTest::newRow("number that is a blank") << QByteArray("><f>1+1</f><v> </v></c>") << ""
                                            << "数式の計算結果が保存されていません（セル B2）";
    QTest::newRow("logical value that is none")
        << QByteArray(" t=\"b\"><f>TRUE()</f><v>x</v></c>") << ""
        << "数式の計算結果が保存されていません（セル B2）";
}

void TestXlsx::formulaResults() {
    QFETCH(QByteArray, cell);
    QFETCH(QString, shown);
    QFETCH(QString, reason);
    std::vector<bookwriter::Cell> cells{{0, 0, QStringLiteral("ID")},
                                        {0, 1, QStringLiteral("番号")}};
    for (int r = 1; r <= 4; ++r) {
        cells.push_back({r, 0, QStringLiteral("S100%1").arg(r)});
        cells.push_back({r, 1, QString(), false, cell});
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("formulas.xlsx"));
    QVERIFY(bookwriter::writeXlsx(path, cells));
    SheetCells read;
    QString error;
    const bool ok = files::readXlsx(fileBytes(path), read, error);
    if (!reason.isEmpty()) {
        QVERIFY(!ok);
        QVERIFY2(error.contains(reason), qPrintable(error));
        return;
    }
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(rowsOf(read).value(1), QStringList({"S1001", shown}));
}

void TestXlsx::damagedCopiesNeverCrash() {
    // Cut and flipped copies of a good workbook: each reads or gives a reason.
    const QByteArray good = fixture("xlsx/values.xlsx");
    QRandomGenerator rng(1904);
    for (int i = 0; i < 400; ++i) {
        QByteArray bad = good;
        if (i % 4 == 0) {
            bad.truncate(rng.bounded(qsizetype(good.size())));
        } else {
            for (int k = 0; k < 1 + i % 8; ++k)
                bad[rng.bounded(bad.size())] = char(rng.bounded(256));
        }
        SheetCells cells;
        QString error;
        if (!files::readXlsx(bad, cells, error))
            QVERIFY2(!error.isEmpty(), qPrintable(QString::number(i)));
    }
}

QTEST_APPLESS_MAIN(TestXlsx)
#include "tst_xlsx.moc"
