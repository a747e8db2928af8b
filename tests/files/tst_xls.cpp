// The legacy .xls reader on files from xlwt, LibreOffice and the fixture script's own BIFF
// writers (tests/files/fixtures/make_xls_fixtures.py), and on hostile files.
#include "biff.h"
#include "bookwriter.h"
#include "fixtures.h"
#include "readers.h"
#include "sheetcells.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

using files::SheetCells;

namespace {

QByteArray fixture(const QString& name) {
    return fixtureBytes(QStringLiteral("xls/") + name);
}

// Windows' code page 1258 keeps a letter and its tone mark apart where iconv joins them: the
// same text, compared there in the joined form.
QString composed(const QString& text) {
#ifdef Q_OS_WIN
    return text.normalized(QString::NormalizationForm_C);
#else
    return text;
#endif
}

QStringList rowOf(const SheetCells& cells, qint64 index) {
    QStringList out;
    if (!cells.row(index, out))
        out << QStringLiteral("<no row>");
    for (QString& text : out)
        text = composed(text);
    return out;
}

} // namespace

class TestXls : public QObject {
    Q_OBJECT

  private slots:
    void reads_data();
    void reads();
    void sharedStringsOutOfOrder();
    void farApartCellsStaySparse();
    void rowsPastTheKeptOnesStillCount();
    void refuses_data();
    void refuses();
    void formulaResultKinds_data();
    void formulaResultKinds();
    void codePageTexts_data();
    void codePageTexts();
    void damagedCopiesNeverCrash();
};

void TestXls::reads_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("firstRow");
    QTest::addColumn<qint64>("firstCol");
    QTest::addColumn<qint64>("rowCount");
    QTest::addColumn<qint64>("colCount");
    QTest::addColumn<QList<QStringList>>("rows"); // the range's first rows
    QTest::addColumn<QStringList>("lastRow");     // empty: not checked

    // xlwt: SST strings, RK and MULRK numbers, booleans, an error cell, a date, 16-digit card
    // numbers stored as numbers (every digit); the second tab is active.
    QTest::newRow("xlwt values")
        << "xlwt_values.xls" << 0LL << 0LL << 5LL << 6LL
        << QList<QStringList>{{"ID", "氏名", "点数", "出席", "登録日", "備考"},
                              {"1001", "山田 太郎", "87.5", "True", "45383", "Ａ組"},
                              {"1002", "佐藤 花子", "92", "False", "45384", ""},
                              {"1003", "Smith, John", "-0.25", "True", "45385.5", "引用\"符\""},
                              {"1.23456789012346E17", "4980000000031676", "1E-5", "#DIV/0!",
                               "4980000000031677", ""}}
        << QStringList();
    // Every value kind from C3 on, on the third tab behind a chart sheet; blank cells, an
    // embedded chart's records and a lying DIMENSIONS record lie outside the range. The book
    // has a RECALCID record, so its formula result "empty text" is one (E6).
    QTest::newRow("value kinds from C3")
        << "crafted_values.xls" << 2LL << 2LL << 5LL << 5LL
        << QList<QStringList>{{"ID", "氏名", "点数", "真偽", "誤り"},
                              {"1001", "山田 太郎", "2.5", "True", "#DIV/0!"},
                              {"1002", "12.34", "0.5", "False", "#N/A"},
                              {"1003", "式の文字列", "", "", ""},
                              {"-1.5E-6", "佐藤", "1000000000000000", "-7", "44927"}}
        << QStringList();
    // Shared strings cut every 40 bytes: characters resume with a fresh option byte that
    // switches width both ways; rich-text runs and a phonetic block span records too; a
    // formula's long text runs from STRING into CONTINUE records.
    QTest::newRow("strings across CONTINUE, one column")
        << "sst_continue.xls" << 1LL << 1LL << 6LL << 1LL
        << QList<QStringList>{{"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghij"},
                              {"abcdefghijklmnopqrstuvwxyz漢字かな交じり文"},
                              {"日本語の長い文字列がレコードをまたいで続くabc"},
                              {"ルビ付き"},
                              {"後"},
                              {QString(3000, u'長') + "end"}}
        << QStringList();
    QTest::newRow("xlwt one column")
        << "xlwt_one_column.xls" << 3LL << 1LL << 4LL << 1LL
        << QList<QStringList>{{"ID"}, {"A-001"}, {"A-002"}, {"A-003"}} << QStringList();
    // BIFF5 in a "Book" stream, small enough for the mini stream; second tab active.
    QTest::newRow("BIFF5 code page 932")
        << "biff5_cp932.xls" << 0LL << 0LL << 3LL << 2LL
        << QList<QStringList>{{"山田太郎", "ｶﾀｶﾅ表示"}, {"3.25", "42"}, {"False", "ｹｯｶ"}}
        << QStringList();
    QTest::newRow("BIFF5 code page 1252")
        << "biff5_cp1252.xls" << 0LL << 0LL << 3LL << 2LL
        << QList<QStringList>{{"café", "€ 5"}, {"3.25", "42"}, {"False", "naïve"}} << QStringList();
    // Each text ends in a letter the converter holds back; marks that follow a letter are
    // composed with it.
    QTest::newRow("BIFF5 code page 1258")
        << "biff5_cp1258.xls" << 0LL << 0LL << 3LL << 2LL
        << QList<QStringList>{{"Lê Văn Nam", "Trần Thị Ngọc"}, {"3.25", "42"}, {"False", "Nguyễn"}}
        << QStringList();
    // 4096-byte sectors with the stream's sectors out of order; then 120 FAT sectors, 11 of
    // them listed in a DIFAT sector.
    QTest::newRow("4096-byte sectors")
        << "sectors4096.xls" << 0LL << 0LL << 400LL << 2LL
        << QList<QStringList>{{"1", "名前0"}, {"2", "名前1"}} << QStringList{"400", "名前399"};
    QTest::newRow("DIFAT sector") << "difat.xls" << 0LL << 0LL << 400LL << 2LL
                                  << QList<QStringList>{{"1", "名前0"}}
                                  << QStringList{"400", "名前399"};
    // Written by LibreOffice: its SST needs CONTINUE records; cached formula results of each kind.
    QTest::newRow("LibreOffice")
        << "office.xls" << 1LL << 1LL << 301LL << 9LL
        << QList<QStringList>{{"ID", "氏名", "点数", "判定", "登録日", "", "", "", ""},
                              {"5000", "学生の名前その000（長い文字列で共有文字列表を大きくする）",
                               "0", "", "45383", "#DIV/0!", "True", "#N/A", ""}}
        << QStringList{"5299",  "学生の名前その299（長い文字列で共有文字列表を大きくする）",
                       "149.5", "合格",
                       "45682", "",
                       "",      "",
                       ""};
    QTest::newRow("active tab past the last sheet")
        << "active_out_of_range.xls" << 0LL << 0LL << 1LL << 1LL << QList<QStringList>{{"first"}}
        << QStringList();
    QTest::newRow("SST count claims billions")
        << "sst_huge_count.xls" << 0LL << 0LL << 2LL << 1LL << QList<QStringList>{{"ID"}, {"x"}}
        << QStringList();
}

void TestXls::reads() {
    QFETCH(QString, file);
    QFETCH(qint64, firstRow);
    QFETCH(qint64, firstCol);
    QFETCH(qint64, rowCount);
    QFETCH(qint64, colCount);
    QFETCH(QList<QStringList>, rows);
    QFETCH(QStringList, lastRow);

    SheetCells cells;
    QString error;
    QVERIFY2(files::readXls(fixture(file), cells, error), qPrintable(error));
    QCOMPARE(error, QString());
    QCOMPARE(cells.firstRow(), firstRow);
    QCOMPARE(cells.firstCol(), firstCol);
    QCOMPARE(cells.rowCount(), rowCount);
    QCOMPARE(cells.colCount(), colCount);
    for (qsizetype i = 0; i < rows.size(); ++i)
        QCOMPARE(rowOf(cells, i), rows[i]);
    if (!lastRow.isEmpty())
        QCOMPARE(rowOf(cells, rowCount - 1), lastRow);
}

void TestXls::sharedStringsOutOfOrder() {
    // Row by row the cells jump back and forth across the string table, and some reuse
    // entries far behind: each must still get its own text.
    SheetCells cells;
    QString error;
    QVERIFY2(files::readXls(fixture("sst_out_of_order.xls"), cells, error), qPrintable(error));
    QCOMPARE(cells.rowCount(), 300);
    for (int i = 0; i < 300; ++i) {
        const QString a = QStringLiteral("a%1").arg(i, 3, 10, QChar(u'0'));
        const QString b = QStringLiteral("b%1").arg(i, 3, 10, QChar(u'0'));
        const QString c =
            i % 7 ? QString() : QStringLiteral("b%1").arg(299 - i, 3, 10, QChar(u'0'));
        QCOMPARE(rowOf(cells, i), QStringList({a, b, c}));
    }
}

void TestXls::farApartCellsStaySparse() {
    // A1 and IV65536: the whole BIFF8 grid as the range, held as two cells.
    SheetCells cells;
    QString error;
    QVERIFY2(files::readXls(fixture("far_cells.xls"), cells, error), qPrintable(error));
    QCOMPARE(cells.rowCount(), 65536);
    QCOMPARE(cells.colCount(), 256);
    const QStringList first = rowOf(cells, 0);
    QCOMPARE(first.size(), 256);
    QCOMPARE(first.front(), QStringLiteral("ID"));
}

void TestXls::rowsPastTheKeptOnesStillCount() {
    SheetCells cells(3);
    QString error;
    QVERIFY2(files::readXls(fixture("sectors4096.xls"), cells, error), qPrintable(error));
    QCOMPARE(cells.rowCount(), 400);
    QCOMPARE(rowOf(cells, 2), (QStringList{"3", "名前2"}));
    QStringList out;
    QVERIFY(!cells.row(3, out));
}

void TestXls::refuses_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason"); // part of the error text

    const QString broken = QStringLiteral("ファイルが壊れています");
    const QString notXls = QStringLiteral("Excel 97-2003 形式（.xls）のファイルではありません");
    const QString old = QStringLiteral("BIFF2〜4 の古い形式には対応していません");
    const QString locked = QStringLiteral("暗号化されたブックは読み込めません");

    QTest::newRow("empty file") << "empty.xls" << notXls;
    QTest::newRow("CSV named .xls") << "not_xls.xls" << notXls;
    QTest::newRow("cut in half") << "truncated.xls" << broken;
    QTest::newRow("signature then noise") << "garbage.xls" << broken;
    QTest::newRow("FAT chain loop") << "fat_loop.xls"
                                    << "循環";
    QTest::newRow("FAT link past the end") << "sector_past_end.xls"
                                           << "ファイルの外";
    QTest::newRow("stream start past the end") << "start_past_end.xls"
                                               << "ファイルの外";
    QTest::newRow("stream larger than the file") << "stream_too_big.xls"
                                                 << "ストリームの大きさ";
    QTest::newRow("mini FAT loop") << "minifat_loop.xls"
                                   << "循環";
    QTest::newRow("DIFAT loop") << "difat_loop.xls"
                                << "DIFAT が循環";
    QTest::newRow("FAT count beyond the file") << "fat_count_lie.xls" << broken + "（FAT）";
    QTest::newRow("directory loop") << "dir_loop.xls"
                                    << "ディレクトリが循環";
    QTest::newRow("directory link out of range") << "dir_bad_id.xls" << broken + "（ディレクトリ）";
    QTest::newRow("record past the stream") << "record_overrun.xls"
                                            << "レコードがストリームを超え";
    QTest::newRow("shared string index") << "sst_index_out_of_range.xls"
                                         << "文字列番号";
    QTest::newRow("shared string cut short") << "sst_string_cut.xls"
                                             << "共有文字列表";
    QTest::newRow("sheet offset past the stream") << "sheet_offset_past_end.xls"
                                                  << "シートの位置";
    // A chart has no cells: refused as in .xlsx, rather than reading another sheet.
    QTest::newRow("active tab on a chart sheet") << "active_chart.xls"
                                                 << "アクティブなシートはグラフです";
    QTest::newRow("only a chart sheet") << "no_worksheet.xls"
                                        << "アクティブなシートはグラフです";
    QTest::newRow("text formula without its STRING record")
        << "formula_no_string.xls"
        << "数式の計算結果が保存されていません（セル B2）";
    // Every result "empty text" and no RECALCID: placeholders of a writer that computes nothing.
    QTest::newRow("xlwt formulas") << "xlwt_formula.xls"
                                   << "数式の計算結果が保存されていません（セル B2）";
    QTest::newRow("FILEPASS") << "encrypted_filepass.xls" << locked;
    QTest::newRow("encrypted .xlsx") << "encrypted_xlsx.xls" << locked;
    QTest::newRow("no Workbook stream") << "no_workbook_stream.xls"
                                        << "Workbook ストリーム";
    QTest::newRow("BIFF2") << "biff2_raw.xls" << old;
    QTest::newRow("BIFF4") << "biff4_raw.xls" << old;
    QTest::newRow("BIFF4 version in a compound file") << "biff4_in_ole.xls" << old;
}

void TestXls::refuses() {
    QFETCH(QString, file);
    QFETCH(QString, reason);
    SheetCells cells;
    QString error;
    QVERIFY(!files::readXls(fixture(file), cells, error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

// A formula's stored result in BIFF8: a number, or a kind in its first byte with 0xFFFF in
// its last two (written on the spot by tests/support/bookwriter.h).
void TestXls::formulaResultKinds_data() {
    QTest::addColumn<QByteArray>("result"); // the 8 bytes of the result
    QTest::addColumn<QString>("shown");     // B2's text, or empty when refused
    QTest::addColumn<QString>("reason");    // part of the error text when refused
    QTest::newRow("logical value") << QByteArray::fromHex("010001000000FFFF") << "True"
                                   << "";
    QTest::newRow("error value") << QByteArray::fromHex("020007000000FFFF") << "#DIV/0!"
                                 << "";
    QTest::newRow("unknown kind") << QByteArray::fromHex("090000000000FFFF") << ""
                                  << "セル B2 の数式の結果の種類が不正です";
}

void TestXls::formulaResultKinds() {
    QFETCH(QByteArray, result);
    QFETCH(QString, shown);
    QFETCH(QString, reason);
    // FORMULA: format, result, flags, chain, then a formula of no tokens.
    QByteArray formula = QByteArray::fromHex("0F00") + result + QByteArray(8, '\0');
    std::vector<bookwriter::Cell> cells{{0, 0, QStringLiteral("ID")},
                                        {0, 1, QStringLiteral("番号")},
                                        {1, 0, QStringLiteral("S1001")},
                                        {1, 1, QString(), false, formula, 0x0006}};
    SheetCells read;
    QString error;
    const bool ok = files::readXls(bookwriter::xlsBytes(cells), read, error);
    if (!reason.isEmpty()) {
        QVERIFY(!ok);
        QVERIFY2(error.contains(reason), qPrintable(error));
        return;
    }
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(rowOf(read, 1), QStringList({"S1001", shown}));
}

void TestXls::codePageTexts_data() {
    // BIFF5 texts through iconv: a stateful code page gives its last letter only when the
    // conversion is flushed, and a letter it holds comes before what replaces a bad byte.
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("1258: last letter") << 1258 << QByteArray("L\xEA V\xE3n Nam") << "Lê Văn Nam";
    QTest::newRow("1258: a combining mark at the end")
        << 1258 << QByteArray("Nguy\xEA\xDEn H\x61\xCC") << "Nguyễn Hà";
#ifdef Q_OS_WIN
    // Windows' table gives a byte that iconv leaves undefined the C1 control of its number.
    QTest::newRow("1258: undefined byte after a held letter")
        << 1258 << QByteArray("Na\x81m") << "Na\u0081m";
#else
    QTest::newRow("1258: undefined byte after a held letter")
        << 1258 << QByteArray("Na\x81m") << "Na\uFFFDm";
#endif
    QTest::newRow("932: kana and a lead byte cut off")
        << 932 << QByteArray("\x83\x5C\x95\x5C\x82") << "ソ表\uFFFD";
    QTest::newRow("1252: euro") << 1252 << QByteArray("\x80 5") << "€ 5";
}

void TestXls::codePageTexts() {
    QFETCH(int, codePage);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    files::biff::CodePage decoder(codePage);
    QCOMPARE(composed(decoder.decode(bytes)), text);
}

void TestXls::damagedCopiesNeverCrash() {
    // Every prefix of a small file and a few thousand byte flips: each read ends with cells or
    // with a reason (the sanitizer and fuzz builds make a crash or overrun loud).
    const QByteArray good = fixture("crafted_values.xls");
    auto check = [](const QByteArray& bytes) {
        SheetCells cells;
        QString error;
        if (!files::readXls(bytes, cells, error) && error.isEmpty())
            return false;
        return true;
    };
    for (qsizetype n = 0; n < good.size(); n += 7)
        QVERIFY2(check(good.first(n)), qPrintable(QString::number(n)));
    QRandomGenerator rng(42);
    for (int i = 0; i < 3000; ++i) {
        QByteArray bytes = good;
        for (int k = 0; k < 4; ++k)
            bytes[rng.bounded(int(bytes.size()))] = char(rng.bounded(256));
        QVERIFY2(check(bytes), qPrintable(QString::number(i)));
    }
}

QTEST_GUILESS_MAIN(TestXls)
#include "tst_xls.moc"
