// What the spreadsheet program opens under the .xls name besides binary workbooks: HTML
// tables, XML spreadsheets (2003) and tab-separated text, on files from LibreOffice, Python's
// html and csv modules and hand-made ones (tests/files/fixtures/make_xlstext_fixtures.py),
// and on hostile input.
#include "fixtures.h"
#include "readers.h"
#include "sheetcells.h"
#include "sheetrows.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

using files::SheetCells;
using ReadFn = bool (*)(QByteArrayView, SheetCells&, QString&);

namespace {

QByteArray fixture(const QString& name) {
    return fixtureBytes(QStringLiteral("xlstext/") + name);
}

ReadFn readerFor(const QString& kind) {
    if (kind == u"html")
        return files::readHtml;
    if (kind == u"xml")
        return files::readXmlSpreadsheet;
    return files::readTsv;
}

const QByteArray kXmlHead = "<?xml version=\"1.0\"?><Workbook xmlns=\"urn:schemas-microsoft-com:"
                            "office:spreadsheet\" xmlns:ss=\"urn:schemas-microsoft-com:office:"
                            "spreadsheet\"><Worksheet ss:Name=\"S\"><Table>";
const QByteArray kXmlTail = "</Table></Worksheet></Workbook>";

QByteArray xmlBook(const QByteArray& rows) {
    return kXmlHead + rows + kXmlTail;
}

} // namespace

class TestXlsText : public QObject {
    Q_OBJECT

  private slots:
    void reads_data();
    void reads();
    void refuses_data();
    void refuses();
    void layoutTableAroundALargeRoll();
    void keptRowsBoundTheTextsNotTheCounts_data();
    void keptRowsBoundTheTextsNotTheCounts();
    void damagedCopiesNeverCrash_data();
    void damagedCopiesNeverCrash();
};

void TestXlsText::reads_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("firstRow");
    QTest::addColumn<qint64>("firstCol");
    QTest::addColumn<Rows>("rows");

    const Rows roll{{"ID", "氏名", "クラス", "備考"},
                    {"007", "山田 太郎", "1組", "a & b < c"},
                    {"008", "髙橋 ①子", "1組", ""},
                    {"009", "Smith, John", "2組", "二行\nの備考"}};
    // LibreOffice's HTML export: empty cells written as <br>, merged cells as spans, every
    // value as the text it shows.
    const Rows fromOffice{{"ID", "氏名", "クラス", "備考", "点数", "登録日", "真偽"},
                          {"007", "山田 太郎", "1組", "a & b < c", "87.5", "2024-04-01", "1"},
                          {"008", "髙橋 ①子", "1組", "", "92", "", ""},
                          {"009", "Smith, John", "2組", "二行\nの備考", "-0.25", "", ""},
                          {"", "", "", "", "", "", ""},
                          {"merged across", "", "", "merged down", "", "", ""},
                          {"1.23456789012346E+017", "", "", "", "", "", ""}};
    QTest::newRow("HTML: LibreOffice")
        << "html" << fixture("lo_html.xls") << 0LL << 0LL << fromOffice;
    // Shift_JIS from the meta element; th cells, spans across and down, entities, <br>,
    // white space folded, caption, scripts and styles passed over.
    QTest::newRow("HTML: Shift_JIS, spans, entities")
        << "html" << fixture("sjis_meta.xls") << 0LL << 0LL
        << roll + Rows{{"010", "伊藤 次郎", "", "①& x"},
                       {"", "佐藤 花子", "2組", ""},
                       {"011", "広い", "", "右"},
                       {"012", "", "", "右2"}};
    QTest::newRow("HTML: UTF-16 by its byte-order mark")
        << "html" << fixture("utf16_bom.xls") << 0LL << 0LL << roll.first(2);
    QTest::newRow("HTML: no charset, UTF-8 with a stray byte")
        << "html" << fixture("no_charset_utf8_stray.xls") << 0LL << 0LL
        << Rows{roll[0], {"007", "山田\uFFFD 太郎", "1組", "a & b < c"}};
    QTest::newRow("HTML: no charset, code page 932")
        << "html" << fixture("no_charset_cp932.xls") << 0LL << 0LL << roll.first(2);
    // The table the spreadsheet program's publish export marks, not the page's layout table
    // before it; a table nested in a cell gives that cell its text.
    QTest::newRow("HTML: the marked table")
        << "html" << fixture("publish_marked.xls") << 0LL << 0LL
        << roll.first(2) + Rows{{"013", "入れ子 の表\n二行目", "", ""}};
    // A marked table that holds no value is no sheet: the roll after it is read.
    QTest::newRow("HTML: an empty marked table")
        << "html" << fixture("publish_empty.xls") << 0LL << 0LL << roll.first(2);
    QTest::newRow("HTML: the marked table, a larger one after it")
        << "html"
        << QByteArray("<div x:publishsource=\"Excel\"><table><tr><td>a</table></div>"
                      "<table><tr><td>1<td>2<tr><td>3<td>4</table>")
        << 0LL << 0LL << Rows{{"a"}};
    // Each table counts the cells of its own: the roll, not the layout table around it nor
    // the small tables in its cells, whose text is their cell's.
    const QString small = QStringLiteral("欠席 3\n遅刻 1");
    QTest::newRow("HTML: a roll with small tables in its cells, in a layout table")
        << "html" << fixture("nested_tables.xls") << 0LL << 0LL
        << roll.first(2) + Rows{{"010", "伊藤 次郎", "2組", small}, {"011", small, "3組", ""}};
    // Tables nested deeper than the reader follows are text of the cells around them.
    QByteArray deep = "x";
    for (int i = 0; i < 12; ++i)
        deep = "<table><tr><td>" + deep + "<td>" + QByteArray::number(i) + "</table>";
    QTest::newRow("HTML: tables nested twelve deep")
        << "html" << deep << 0LL << 0LL << Rows{{"x 0 1 2 3", "4"}};
    QTest::newRow("HTML: entity declarations are not expanded")
        << "html" << fixture("entity_declarations.xls") << 0LL << 0LL << Rows{{"&b;", "x"}};
    QTest::newRow("HTML: line breaks at a cell's end show nothing, at its start they do")
        << "html"
        << QByteArray("<table><tr><td><br>a<br>b<br><br></td><td>\n <br> </td><td> <p>x</p>"
                      "<p>y</p> </td></tr></table>")
        << 0LL << 0LL << Rows{{"\na\nb", "", "x\ny"}};
    QTest::newRow("HTML: cells without a row; spans past the end, zero or none")
        << "html"
        << QByteArray("<body><table><td>a<td colspan=x>b<td rowspan=99999 colspan=2>c"
                      "<tr><td colspan=\"0\" rowspan=\"0\">d<td>e</table>")
        << 0LL << 0LL << Rows{{"a", "b", "c"}, {"d", "e", ""}};
    // Spans from rows above, overlapping ones among them, pass their columns over.
    QTest::newRow("HTML: spans down and across")
        << "html"
        << QByteArray("<table><tr><td rowspan=3>a<td>b<td rowspan=2 colspan=2>c<td>d"
                      "<tr><td>e<td>f<tr><td colspan=3>g<td>h<tr><td>i</table>")
        << 0LL << 0LL
        << Rows{{"a", "b", "c", "", "d"},
                {"", "e", "", "", "f"},
                {"", "g", "", "", "h"},
                {"i", "", "", "", ""}};
    // A no-break space goes like a space at a cell's edges: a cell of "&nbsp;" is empty, and
    // "1001&nbsp;" is the ID 1001; between texts each one stays a space.
    QTest::newRow("HTML: empty cells are no used cells")
        << "html"
        << QByteArray("<table><tr><td></td><td>&nbsp;x</td><td>&nbsp;</td></tr>"
                      "<tr><td> </td><td>1001&nbsp;</td></tr><tr><td></td>"
                      "<td>&#160; a&nbsp;&nbsp;b&nbsp;<br>&nbsp;c&nbsp;<br></td></tr></table>")
        << 0LL << 1LL << Rows{{"x"}, {"1001"}, {"a  b\n c"}};
    // Of the tables that hold no other, the one with the most cells with a value: not a
    // layout table before it or around it, a 1x1 cover sheet before it, a smaller sheet
    // after it; the first of equals.
    QTest::newRow("HTML: several sheets, the one with the most cells")
        << "html"
        << QByteArray("<h1>表紙</h1><table><tr><td>cover</td></tr></table>"
                      "<h1>名簿</h1><table><tr><td>ID<td>氏名<tr><td>1<td>a<tr><td><td>b</table>"
                      "<h1>メモ</h1><table><tr><td>x<td>y<tr><td>z<td>&nbsp;<td></table>")
        << 0LL << 0LL << Rows{{"ID", "氏名"}, {"1", "a"}, {"", "b"}};
    // Only a tag's own attributes count towards their limit: not what a script, a style
    // sheet, a comment or a quoted value holds; 64 are allowed.
    QByteArray words, attributes;
    for (int i = 0; i < 100; ++i)
        words += " w" + QByteArray::number(i);
    for (int i = 0; i < 63; ++i) // and the title: 64
        attributes += " a" + QByteArray::number(i) + "=1";
    QTest::newRow("HTML: attribute-like text elsewhere")
        << "html"
        << "<script>if (a <b" + words + ") x();</script><style>p <i" + words + "</style><!-- <x" +
               words + " --><table><tr><td title=\"<y" + words + "\"" + attributes +
               ">x<td>y</table>"
        << 0LL << 0LL << Rows{{"x", "y"}};
    QTest::newRow("HTML: layout tables around and before")
        << "html"
        << QByteArray("<table><tr><td>logo<td>title</table><table><tr><td>menu<td>"
                      "<table><tr><td>ID<td>氏名<tr><td>1<td>a</table><p>after"
                      "<table><tr><td>p<td>q<tr><td>r<td>s</table></table>")
        << 0LL << 0LL << Rows{{"ID", "氏名"}, {"1", "a"}};
    {
        // ISO-2022-JP from the meta element, on a page longer than the reader's chunk of
        // 256 KiB, cut in the middle of a JIS run: the shift state and the half character
        // carry over to the next chunk.
        const QByteArray head = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/"
                                "html; charset=iso-2022-jp\"></head><body><!--";
        const QByteArray cell = "--><table><tr><td>ID<td>\x1b$B;aL>\x1b(B<tr><td>1<td>\x1b$B";
        QByteArray run;
        for (int i = 0; i < 20; ++i)
            run += "9b66"; // 高橋
        const qsizetype pad = 256 * 1024 - head.size() - cell.size() - 21;
        QTest::newRow("HTML: ISO-2022-JP, a JIS run across a chunk's end")
            << "html" << head + QByteArray(pad, ' ') + cell + run + "\x1b(B</table>" << 0LL << 0LL
            << Rows{{"ID", "氏名"}, {"1", QString(QStringLiteral("高橋")).repeated(20)}};
    }

    // LibreOffice's 2003 XML export (through its own stylesheet), then hand-made files.
    QTest::newRow("XML: LibreOffice")
        << "xml" << fixture("lo_2003.xls") << 1LL << 1LL
        << Rows{fromOffice[0], {"007", "山田 太郎", "1組", "a & b < c", "87.5", "45383", "1"}} +
               fromOffice.sliced(2, 4) + Rows{{"1.23456789012346E17", "", "", "", "", "", ""}};
    // Every type, indexed rows and cells, merged cells, rich text, a comment and a phonetic
    // reading that are no part of the value, a formula whose stored result is the empty
    // text, numbers past a double's range; the second sheet is the active one.
    QTest::newRow("XML: values") << "xml" << fixture("xml_values.xls") << 0LL << 0LL
                                 << Rows{{"ID", "氏名", "点数", "登録日", "真偽"},
                                         {"1001", "山田 太郎", "87.5", "45383", "True"},
                                         {"横に結合", "", "#DIV/0!", "", "False"},
                                         {"", "", "", "", ""},
                                         {"", "", "", "#NUM!", ""},
                                         {"", "", "", "", ""},
                                         {"0", "1.23456789012346E17", "45383.75", "line\nbreak",
                                          ""}};
    QTest::newRow("XML: active sheet and 1904 dates given after the sheets")
        << "xml" << fixture("xml_settings_last.xls") << 1LL << 2LL << Rows{{"43921"}};
    QTest::newRow("XML: active sheet past the last one")
        << "xml"
        << xmlBook("<Row><Cell><Data ss:Type=\"String\">first</Data></Cell></Row>")
               .replace("<Worksheet", "<ExcelWorkbook><ActiveSheet>5</ActiveSheet>"
                                      "</ExcelWorkbook><Worksheet")
        << 0LL << 0LL << Rows{{"first"}};
    QTest::newRow("XML: a sheet without cells") << "xml" << xmlBook("") << 0LL << 0LL << Rows{{""}};
    QTest::newRow("XML: card numbers stored as numbers")
        << "xml"
        << xmlBook("<Row><Cell><Data ss:Type=\"Number\">4980000000031676</Data></Cell>"
                   "<Cell><Data ss:Type=\"Number\">4.980000000031677E15</Data></Cell></Row>")
        << 0LL << 0LL << Rows{{"4980000000031676", "4980000000031677"}};

    const Rows tsv = roll + Rows{{"010", "say \"hi\"", "\ttab", ""}};
    QTest::newRow("TSV: UTF-8") << "tsv" << fixture("tsv_utf8.xls") << 0LL << 0LL << tsv;
    QTest::newRow("TSV: code page 932") << "tsv" << fixture("tsv_cp932.xls") << 0LL << 0LL << tsv;
    QTest::newRow("TSV: UTF-16, the spreadsheet program's Unicode text")
        << "tsv" << fixture("tsv_unicode.xls") << 0LL << 0LL << tsv;
    QTest::newRow("TSV: UTF-16 big-endian")
        << "tsv" << fixture("tsv_unicode_be.xls") << 0LL << 0LL << tsv;
    QTest::newRow("TSV: commas are no separators")
        << "tsv" << QByteArray("a,b\tc\r\n\td") << 0LL << 0LL << Rows{{"a,b", "c"}, {"", "d"}};
}

void TestXlsText::reads() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, firstRow);
    QFETCH(qint64, firstCol);
    QFETCH(Rows, rows);
    SheetCells cells;
    QString error;
    QVERIFY2(readerFor(kind)(bytes, cells, error), qPrintable(error));
    compareSheet(cells, firstRow, firstCol, rows);
}

void TestXlsText::refuses_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason"); // part of the error text

    QTest::newRow("HTML: no table") << "html" << fixture("no_table.xls") << "表がありません";
    QTest::newRow("HTML: nested too deep")
        << "html"
        << "<table><tr><td>" + QByteArray("<div>").repeated(100'000) + "x"
        << "入れ子が深すぎます";
    QTest::newRow("HTML: 2 MB in one cell")
        << "html"
        << "<table><tr><td>" + QByteArray(2 << 20, 'a') + "</td></tr></table>"
        << "セルの文字列が長すぎます";
    QTest::newRow("HTML: line breaks past a cell's size")
        << "html"
        << "<table><tr><td>" + QByteArray("<br>").repeated(1'100'000) + "x"
        << "セルの文字列が長すぎます";
    // Read, the table would show a cell cut short.
    QTest::newRow("HTML: a cell past its size with a nested table's text")
        << "html"
        << "<table><tr><td>a<td>b<td>c<td><table><tr><td>" + QByteArray(600'000, 'x') + "<td>" +
               QByteArray(600'000, 'y') + "</table></table>"
        << "セルの文字列が長すぎます";
    QTest::newRow("HTML: more columns than a sheet")
        << "html"
        << "<table><tr>" + QByteArray("<td>x").repeated(16'385) << "列が多すぎます";
    QTest::newRow("HTML: a span past the last column")
        << "html"
        << "<table><tr><td colspan=1000>x" + QByteArray("<td colspan=1000>").repeated(16)
        << "列が多すぎます";
    QByteArray attributes;
    for (int i = 0; i < 65; ++i)
        attributes += " a" + QByteArray::number(i) + "=1";
    QTest::newRow("HTML: an element with 65 attributes")
        << "html"
        << "<table><tr><td" + attributes + ">x</table>"
        << "1 つの要素の属性が多すぎます";
    QTest::newRow("HTML: past 64 MB")
        << "html" << QByteArray((64 << 20) + 1, ' ') << "大きすぎます";

    QTest::newRow("XML: formula without a stored result")
        << "xml" << fixture("xml_formula_no_value.xls")
        << "数式の計算結果が保存されていません（セル A2）";
    // What a writer that computes nothing leaves: an empty number (the empty text would be a
    // result), or no Data at all; the first such cell is named.
    QTest::newRow("XML: formula with an empty Data")
        << "xml"
        << xmlBook("<Row><Cell><Data ss:Type=\"String\">ID</Data></Cell></Row><Row>"
                   "<Cell ss:Index=\"3\" ss:Formula=\"=A1\"><Data ss:Type=\"Number\"></Data>"
                   "</Cell><Cell ss:Formula=\"=A1\"/></Row>")
        << "数式の計算結果が保存されていません（セル C2）";
    // A blank where the number of a formula's result should be: no result either.
    QTest::newRow("XML: formula whose Number is a blank")
        << "xml"
        << xmlBook("<Row><Cell><Data ss:Type=\"String\">ID</Data></Cell></Row><Row>"
                   "<Cell ss:Index=\"2\" ss:Formula=\"=1+1\"><Data ss:Type=\"Number\"> </Data>"
                   "</Cell></Row>")
        << "数式の計算結果が保存されていません（セル B2）";
    QTest::newRow("XML: entity declarations")
        << "xml" << fixture("xml_entities.xls") << "DTD は使えません";
    QTest::newRow("XML: not a workbook")
        << "xml" << fixture("xml_not_workbook.xls") << "XML スプレッドシートではありません";
    QTest::newRow("XML: nested too deep")
        << "xml"
        << xmlBook("<Row><Cell><Data>" + QByteArray("<B>").repeated(300) +
                   QByteArray("</B>").repeated(300) + "</Data></Cell></Row>")
        << "入れ子が深すぎます";
    QTest::newRow("XML: 2 MB in one cell")
        << "xml"
        << xmlBook("<Row><Cell><Data ss:Type=\"String\">" + QByteArray(2 << 20, 'a') +
                   "</Data></Cell></Row>")
        << "セルの文字列が長すぎます";
    QTest::newRow("XML: row past the sheet")
        << "xml" << xmlBook("<Row ss:Index=\"1048577\"/>") << "行番号が不正です";
    QTest::newRow("XML: rows going back")
        << "xml" << xmlBook("<Row ss:Index=\"3\"/><Row ss:Index=\"2\"/>") << "行番号が不正です";
    QTest::newRow("XML: cell index going back")
        << "xml" << xmlBook("<Row><Cell ss:Index=\"3\"/><Cell ss:Index=\"3\"/></Row>")
        << "セルの位置が不正です";
    QTest::newRow("XML: merged past the last column")
        << "xml" << xmlBook("<Row><Cell ss:Index=\"16384\" ss:MergeAcross=\"1\"/><Cell/></Row>")
        << "列が多すぎます";
    QTest::newRow("XML: a number that is none")
        << "xml" << xmlBook("<Row><Cell><Data ss:Type=\"Number\">12abc</Data></Cell></Row>")
        << "数値が不正です";
    QTest::newRow("XML: a date that is none")
        << "xml"
        << xmlBook("<Row><Cell><Data ss:Type=\"DateTime\">2023-02-29T00:00:00</Data></Cell></Row>")
        << "日付が不正です";
    QTest::newRow("XML: no sheet")
        << "xml" << QByteArray("<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"/>")
        << "シートがありません";
    QTest::newRow("XML: unclosed") << "xml" << kXmlHead << "XML エラー";

    QTest::newRow("TSV: NUL bytes") << "tsv" << QByteArray("a\tb\0c", 5) << "NUL 文字";
    QTest::newRow("TSV: 16385 columns") << "tsv" << QByteArray(16384, '\t') + "x"
                                        << "タブ区切りのテキストファイルの列が多すぎます";
}

void TestXlsText::refuses() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    SheetCells cells;
    QString error;
    QVERIFY(!readerFor(kind)(bytes, cells, error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

// The text of a roll larger than a cell may hold, inside a layout table's cell: too long for
// the layout table, which is not read, and no reason to refuse the page.
void TestXlsText::layoutTableAroundALargeRoll() {
    QByteArray page = "<table><tr><td>menu<td><table>";
    for (int i = 0; i < 20'000; ++i)
        page += "<tr><td>S" + QByteArray::number(i) + "<td>" + QByteArray(60, 'n') + "</td></tr>";
    page += "</table>footer</table>"; // the layout cell's own text comes after the roll's
    SheetCells cells(10);
    QString error;
    QVERIFY2(files::readHtml(page, cells, error), qPrintable(error));
    QCOMPARE(cells.rowCount(), 20'000LL);
    QCOMPARE(cells.colCount(), 2LL);
    QStringList row;
    QVERIFY(cells.row(9, row));
    QCOMPARE(row, QStringList({"S9", QString(60, u'n')}));
}

void TestXlsText::keptRowsBoundTheTextsNotTheCounts_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QByteArray html = "<table>", xml, tsv;
    for (int i = 0; i < 5000; ++i) {
        html += "<tr><td>row" + QByteArray::number(i) + "<td>x";
        xml += "<Row><Cell><Data ss:Type=\"String\">row" + QByteArray::number(i) +
               "</Data></Cell><Cell><Data ss:Type=\"String\">x</Data></Cell></Row>";
        tsv += "row" + QByteArray::number(i) + "\tx\n";
    }
    QTest::newRow("HTML") << "html" << html;
    QTest::newRow("XML") << "xml" << xmlBook(xml);
    QTest::newRow("TSV") << "tsv" << tsv;
}

void TestXlsText::keptRowsBoundTheTextsNotTheCounts() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    SheetCells cells(10);
    QString error;
    QVERIFY2(readerFor(kind)(bytes, cells, error), qPrintable(error));
    QCOMPARE(cells.rowCount(), 5000LL);
    QCOMPARE(cells.colCount(), 2LL);
    QStringList row;
    QVERIFY(cells.row(9, row));
    QCOMPARE(row, QStringList({"row9", "x"}));
    QVERIFY(!cells.row(10, row));
}

void TestXlsText::damagedCopiesNeverCrash_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("file");
    QTest::newRow("HTML") << "html"
                          << "sjis_meta.xls";
    QTest::newRow("HTML in UTF-16") << "html"
                                    << "utf16_bom.xls";
    QTest::newRow("XML") << "xml"
                         << "xml_values.xls";
}

void TestXlsText::damagedCopiesNeverCrash() {
    // Every prefix, and copies with bytes flipped: each read ends with cells or a reason.
    QFETCH(QString, kind);
    QFETCH(QString, file);
    const QByteArray good = fixture(file);
    const ReadFn read = readerFor(kind);
    auto check = [&](const QByteArray& bytes) {
        SheetCells cells;
        QString error;
        return read(bytes, cells, error) || !error.isEmpty();
    };
    for (qsizetype n = 0; n < good.size(); n += 5)
        QVERIFY2(check(good.first(n)), qPrintable(QString::number(n)));
    QRandomGenerator rng(2003);
    for (int i = 0; i < 2000; ++i) {
        QByteArray bytes = good;
        for (int k = 0; k < 1 + i % 6; ++k)
            bytes[rng.bounded(int(bytes.size()))] = char(rng.bounded(256));
        QVERIFY2(check(bytes), qPrintable(QString::number(i)));
    }
}

QTEST_APPLESS_MAIN(TestXlsText)
#include "tst_xlstext.moc"
