// The workbook reader as a roll load uses it: calling order, counts, rows as texts, the
// reasons kept in lastError, and rolldump, which prints what the reader delivers.
#include "fixtures.h"
#include "oserror.h"
#include "pfexcel.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>

// Drives CPfExcel on fixture files and checks what a caller can see: return values, the opened
// flag, both counts, the row texts, fileName and lastError. Each test builds its own reader, so
// nothing carries over from one to the next. The two table-driven tests take their rows from the
// slot of the same name ending in _data, which Qt Test runs first. The last one goes through the
// rolldump program instead and compares its exit code and both output streams.
class TestPfExcel : public QObject {
    Q_OBJECT

  private slots:
    void newReaderAndEmptyPath();
    void openReadClose();
    void oneColumnRangeReadsOneText();
    void keptRowsBoundReadingNotCounting();
    void failedOpenAfterGoodOneResetsCounts();
    void formatByContent_data();
    void formatByContent();
    void pathUsedUnchanged();
    void rolldump_data();
    void rolldump();
};

void TestPfExcel::newReaderAndEmptyPath() {
    CPfExcel reader;
    QCOMPARE(reader.GetRowCount(), -1);
    QCOMPARE(reader.GetColCount(), -1);
    QVERIFY(!reader.opened);
    // The list starts with one text so that a failed ReadRow that cleared it or appended to it
    // would show.
    QStringList list{"kept"};
    QVERIFY(!reader.ReadRow(0, list));
    QCOMPARE(list, QStringList{"kept"});

    // An empty path is refused without a reason: the text set here must survive, so a caller
    // cannot count on lastError being fresh after every false.
    reader.lastError = QStringLiteral("earlier");
    QVERIFY(!reader.OpenBook(QString()));
    QCOMPARE(reader.lastError, QStringLiteral("earlier"));
    QCOMPARE(reader.GetRowCount(), -1);
    // Closing with no book open, even twice, must leave the counts at -1, the value for nothing
    // read.
    reader.CloseBook();
    reader.CloseBook();
    QCOMPARE(reader.GetRowCount(), -1);

    // A missing file does give a reason, with the system's text for ENOENT inside it, and fileName
    // takes the path although the open failed.
    QVERIFY(!reader.OpenBook(fixturePath("no such file.xlsx")));
    QCOMPARE(reader.lastError,
             QStringLiteral("ファイルを開けません（%1）").arg(core::reasonText(ENOENT)));
    QVERIFY(!reader.opened);
    QCOMPARE(reader.fileName, fixturePath("no such file.xlsx"));
}

void TestPfExcel::openReadClose() {
    CPfExcel reader;
    QVERIFY2(reader.OpenBook(fixturePath("xlsx/values.xlsx")), qPrintable(reader.lastError));
    QVERIFY(reader.opened);
    // The heading row counts too, so the valid indexes are 0 to 7 and ReadRow(8) below is the
    // first one past the end.
    QCOMPARE(reader.GetRowCount(), 8);
    QCOMPARE(reader.GetColCount(), 3);

    // Appends behind what the list holds; an error value reads as its text.
    QStringList list{"before"};
    QVERIFY(reader.ReadRow(5, list));
    QCOMPARE(list, QStringList({"before", "011", "#DIV/0!", "xy"}));
    QVERIFY(!reader.ReadRow(8, list));
    QVERIFY(!reader.ReadRow(-1, list));
    QCOMPARE(list.size(), 4);

    // Closing ends reading but keeps the counts at 8 and 3, and a second close does not reset
    // them. A caller must therefore look at opened, not at the counts, to know whether rows can be
    // read.
    reader.CloseBook();
    QVERIFY(!reader.opened);
    QCOMPARE(reader.GetRowCount(), 8);
    QCOMPARE(reader.GetColCount(), 3);
    QVERIFY(!reader.ReadRow(0, list));
    reader.CloseBook();
    QCOMPARE(reader.GetRowCount(), 8);
}

// A range one column wide must still arrive as a list holding one text, the same shape as a wider
// row.
void TestPfExcel::oneColumnRangeReadsOneText() {
    CPfExcel reader;
    QVERIFY(reader.OpenBook(fixturePath("xlsx/one_column.xlsx")));
    QCOMPARE(reader.GetColCount(), 1);
    QStringList list;
    QVERIFY(reader.ReadRow(0, list));
    QCOMPARE(list, QStringList{"ID"});
}

void TestPfExcel::keptRowsBoundReadingNotCounting() {
    CPfExcel reader;
    // The limit is set before OpenBook. With 2, rows 0 and 1 can be read and row 2 is refused,
    // while GetRowCount still tells all 8, so the count is no bound for a reading loop once a
    // limit is set.
    reader.setKeptRows(2);
    QVERIFY(reader.OpenBook(fixturePath("xlsx/values.xlsx")));
    QCOMPARE(reader.GetRowCount(), 8);
    QStringList list;
    QVERIFY(reader.ReadRow(1, list));
    QVERIFY(!reader.ReadRow(2, list));
}

// Unlike CloseBook, a failed open drops the counts of the book before it: 8 and 3 become -1, and
// no row of the earlier book can be read.
void TestPfExcel::failedOpenAfterGoodOneResetsCounts() {
    CPfExcel reader;
    QVERIFY(reader.OpenBook(fixturePath("xlsx/values.xlsx")));
    QVERIFY(!reader.OpenBook(fixturePath("hostile/zip_bomb.xlsx")));
    QVERIFY(!reader.opened);
    QCOMPARE(reader.GetRowCount(), -1);
    QCOMPARE(reader.GetColCount(), -1);
    QStringList list;
    QVERIFY(!reader.ReadRow(0, list));
}

void TestPfExcel::formatByContent_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("name");    // the copy's name
    QTest::addColumn<QString>("outcome"); // "rows=R cols=C" or a part of the reason

    QTest::newRow(".xlsx") << "xlsx/values.xlsx"
                           << "a.xlsx"
                           << "rows=8 cols=3";
    QTest::newRow(".xls") << "xls/xlwt_values.xls"
                          << "a.xls"
                          << "rows=5 cols=6";
    // The content wins over the name here: the same workbook gives the same 8 rows and 3 columns
    // under .csv.
    QTest::newRow("workbook named .csv") << "xlsx/values.xlsx"
                                         << "a.csv"
                                         << "rows=8 cols=3";
    // CSV text is accepted by its extension, in either case of letters; the next row refuses the
    // same bytes under .txt.
    QTest::newRow("CSV named .CSV") << "csv/saved_roll.csv"
                                    << "a.CSV"
                                    << "rows=5 cols=5";
    QTest::newRow("CSV named .txt") << "csv/saved_roll.csv"
                                    << "a.txt"
                                    << "Excel のブックでも CSV ファイルでもありません";
    QTest::newRow("empty") << "hostile/empty.xlsx"
                           << "a.xlsx"
                           << "ファイルが空です";
    // What the spreadsheet program opens under .xls, whatever the content, is read under
    // .xls only.
    QTest::newRow("HTML named .xls") << "hostile/html.xls"
                                     << "a.XLS"
                                     << "rows=1 cols=1";
    QTest::newRow("HTML named .xlsx") << "hostile/html.xls"
                                      << "a.xlsx"
                                      << "HTML 形式";
    QTest::newRow("UTF-16 HTML named .xls") << "xlstext/utf16_bom.xls"
                                            << "a.xls"
                                            << "rows=2 cols=4";
    QTest::newRow("XML spreadsheet named .xls") << "xlstext/xml_values.xls"
                                                << "a.xls"
                                                << "rows=7 cols=5";
    QTest::newRow("XML spreadsheet named .xlsx") << "xlstext/xml_values.xls"
                                                 << "a.xlsx"
                                                 << "XML スプレッドシート形式";
    QTest::newRow("tab-separated text named .xls") << "xlstext/tsv_utf8.xls"
                                                   << "a.xls"
                                                   << "rows=5 cols=4";
    QTest::newRow("tab-separated UTF-16BE named .xls") << "xlstext/tsv_unicode_be.xls"
                                                       << "a.xls"
                                                       << "rows=5 cols=4";
    // Commas do not split cells under .xls: this file comes out one column wide, where the
    // tab-separated ones above give four.
    QTest::newRow("CSV named .xls: one column") << "xls/not_xls.xls"
                                                << "a.xls"
                                                << "rows=2 cols=1";
    // Plain text under .xlsx gets the general refusal, while HTML and XML spreadsheets under that
    // name get a reason naming their format.
    QTest::newRow("tab-separated text named .xlsx")
        << "xlstext/tsv_utf8.xls"
        << "a.xlsx"
        << "Excel のブックでも CSV ファイルでもありません";
    QTest::newRow("BIFF4 stream") << "hostile/biff4.xls"
                                  << "a.xls"
                                  << "古い形式";
    QTest::newRow("xlsb") << "hostile/binary.xlsb"
                          << "a.xlsb"
                          << "xlsb 形式には対応していません";
    QTest::newRow("encrypted workbook") << "xls/encrypted_xlsx.xls"
                                        << "a.xlsx"
                                        << "暗号化";
    QTest::newRow("garbage") << "hostile/garbage.xls"
                             << "a.xls"
                             << "Excel のブックでも";
}

// Copies the fixture under the row's name before opening it, so the reader sees the name under
// test and not the fixture's own extension.
void TestPfExcel::formatByContent() {
    QFETCH(QString, source);
    QFETCH(QString, name);
    QFETCH(QString, outcome);
    // A new folder for each row: names such as a.xls repeat in the table, and QFile::copy does not
    // overwrite an existing file.
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(QFile::copy(fixturePath(source), path));
    CPfExcel reader;
    const bool ok = reader.OpenBook(path);
    // Both outcomes become one text, so a row that expects a refusal but opens fails with its
    // counts in the message, and the other way round.
    const QString got =
        ok ? QStringLiteral("rows=%1 cols=%2").arg(reader.GetRowCount()).arg(reader.GetColCount())
           : reader.lastError;
    QVERIFY2(got.contains(outcome), qPrintable(got));
}

void TestPfExcel::pathUsedUnchanged() {
    // Spaces, characters beyond any code page, and a path longer than 260 characters.
    QTemporaryDir dir;
    // The last character lies outside the 16-bit range and takes two UTF-16 units in the QString.
    QString folder = dir.filePath(QStringLiteral("名 簿 \U0001F600"));
    // Each turn adds a folder with a 16-character name, so the whole path passes 300 characters
    // while every single name stays well within the file system's limit.
    while (folder.size() < 300)
        folder += QStringLiteral("/0123456789abcdef");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/出席 ①.xlsx");
    QVERIFY(QFile::copy(fixturePath("xlsx/values.xlsx"), path));
    CPfExcel reader;
    QVERIFY2(reader.OpenBook(path), qPrintable(reader.lastError));
    QCOMPARE(reader.fileName, path);
}

void TestPfExcel::rolldump_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    // Real tabs part the cells, so a tab inside a cell is printed as \t, a line feed as \n and a
    // backslash doubled: the cell of row 008 holds a, tab, b, backslash, c, line feed, d. The
    // control character 0x01 passes through as it is.
    QTest::newRow("rows with escapes")
        << "xlsx/values.xlsx" << 0
        << QByteArray("rows=8 cols=3\nID\t氏名\t値\n007\t山田 太郎\t0.3\n008\ta\\tb\\\\c\\nd\t2.5\n"
                      "009\tTrue\tFalse\n010\t45383\t0.75\n011\t#DIV/0!\txy\n"
                      "012\t6\tctl\x01_x0041_\n013\t-2.5\t1.23456789012346E17\n")
        << QByteArray();
    // Empty cells are printed too: with cols=5 every line has four tabs, even when the first or
    // last cell is empty.
    QTest::newRow("CSV line break")
        << "csv/saved_roll.csv" << 0
        << QByteArray("rows=5 cols=5\n確認\tID\tクラス\t出席番号\t学生氏名\n"
                      "\t007\t1組\t1\t山田 太郎\n"
                      "2\t008\t1組\t2\t佐藤, 花子\n"
                      "\t009\t1組\t3\t改行\\r\\nあり\n"
                      "\t0\"10\t1組\t4\t\n")
        << QByteArray();
    QTest::newRow("HTML under .xls") << "xlstext/sjis_meta.xls" << 0
                                     << QByteArray("rows=8 cols=4\nID\t氏名\tクラス\t備考\n"
                                                   "007\t山田 太郎\t1組\ta & b < c\n"
                                                   "008\t髙橋 ①子\t1組\t\n"
                                                   "009\tSmith, John\t2組\t二行\\nの備考\n"
                                                   "010\t伊藤 次郎\t\t①& x\n"
                                                   "\t佐藤 花子\t2組\t\n"
                                                   "011\t広い\t\t右\n"
                                                   "012\t\t\t右2\n")
                                     << QByteArray();
    // The blank fifth row is counted and printed as six tabs, which keeps the row numbers of those
    // below it.
    QTest::newRow("XML spreadsheet under .xls")
        << "xlstext/lo_2003.xls" << 0
        << QByteArray("rows=7 cols=7\nID\t氏名\tクラス\t備考\t点数\t登録日\t真偽\n"
                      "007\t山田 太郎\t1組\ta & b < c\t87.5\t45383\t1\n"
                      "008\t髙橋 ①子\t1組\t\t92\t\t\n"
                      "009\tSmith, John\t2組\t二行\\nの備考\t-0.25\t\t\n"
                      "\t\t\t\t\t\t\n"
                      "merged across\t\t\tmerged down\t\t\t\n"
                      "1.23456789012346E17\t\t\t\t\t\t\n")
        << QByteArray();
    QTest::newRow("tab-separated text under .xls")
        << "xlstext/tsv_unicode.xls" << 0
        << QByteArray("rows=5 cols=4\nID\t氏名\tクラス\t備考\n007\t山田 太郎\t1組\ta & b < c\n"
                      "008\t髙橋 ①子\t1組\t\n009\tSmith, John\t2組\t二行\\nの備考\n"
                      "010\tsay \"hi\"\t\\ttab\t\n")
        << QByteArray();
    // A refused file gives exit code 1, the reason as one line on standard error and nothing on
    // standard output, not even the counts.
    QTest::newRow("refused") << "hostile/shared_index_out_of_range.xlsx" << 1 << QByteArray()
                             << QByteArray(
                                    "ファイルが壊れています（共有文字列の番号が範囲外です）\n");
}

void TestPfExcel::rolldump() {
    QFETCH(QString, file);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    // Found relative to the test's own folder, so this depends on the layout of the build tree;
    // where the tool is absent the row is skipped, not failed.
    const QString tool = QCoreApplication::applicationDirPath() + "/../../tools/rolldump";
    if (!QFile::exists(tool))
        QSKIP("rolldump is not built");
    QProcess p;
    // The path goes as one list element with no shell between, so it needs no quoting.
    p.start(tool, {fixturePath(file)});
    // Also false when the program could not start. The exit code and the complete output are there
    // once it has finished.
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), exitCode);
    QCOMPARE(p.readAllStandardOutput(), out);
    QCOMPARE(p.readAllStandardError(), err);
}

// Creates the application object before the tests run, which applicationDirPath in rolldump needs.
// The moc file is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_MAIN(TestPfExcel)
#include "tst_pfexcel.moc"
