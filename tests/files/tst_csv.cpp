// CSV files: fields as written, RFC 4180 quoting, UTF-8 or code page 932.
#include "fixtures.h"
#include "legacytext.h"
#include "readers.h"
#include "sheetcells.h"
#include "sheetrows.h"

#include <QFile>
#include <QtTest>

using files::SheetCells;

namespace {

// Puts csv/ in front of the name, so a table row gives the bare file name.
QByteArray fixture(const QString& name) {
    return fixtureBytes(QStringLiteral("csv/") + name);
}

} // namespace

// The reading tests hand bytes to readCsv with a fresh SheetCells and an error string, then look
// at the cells or, for refusals, at the message. decodeCp932 and isValidUtf8 are also called
// directly, so a wrong decoder shows there and not just as a wrong cell. Qt Test runs each slot
// once per row of its _data slot, so column names and types must match the QFETCH lines.
class TestCsv : public QObject {
    Q_OBJECT

  private slots:
    void fields_data();
    void fields();
    void encodingByEvidence_data();
    void encodingByEvidence();
    void files_data();
    void files();
    void refuses_data();
    void refuses();
    void keptRowsBoundTheTextsNotTheCounts();
    void cp932Decoding_data();
    void cp932Decoding();
    void utf8Validity_data();
    void utf8Validity();
};

void TestCsv::fields_data() {
    QTest::addColumn<QByteArray>("bytes");
    // Zero-based place of the range's top left cell. The rows stream 0LL, not 0, because Qt Test
    // insists on the column's exact type and a plain 0 is an int.
    QTest::addColumn<qint64>("firstRow");
    QTest::addColumn<qint64>("firstCol");
    QTest::addColumn<Rows>("rows");

    QTest::newRow("CR LF, text kept as written")
        << QByteArray("ID,n\r\n007,1.50\r\n") << 0LL << 0LL << Rows{{"ID", "n"}, {"007", "1.50"}};
    QTest::newRow("LF and a last line without end")
        << QByteArray("a,b\nc,d") << 0LL << 0LL << Rows{{"a", "b"}, {"c", "d"}};
    // The final CR ends row b and opens no third, empty row.
    QTest::newRow("lone CR ends a line")
        << QByteArray("a\rb\r") << 0LL << 0LL << Rows{{"a"}, {"b"}};
    // Inside quotes a CR LF belongs to the text, so two physical lines make the first row, and a
    // doubled quote gives one.
    QTest::newRow("quotes hold commas, quotes and line breaks")
        << QByteArray("\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\"\r\nx,\"\",y\r\n") << 0LL << 0LL
        << Rows{{"a,b", "say \"hi\"", "two\r\nlines"}, {"x", "", "y"}};
    // Quotes count only when they open a field: after the closing one, cd is added to ab, and the
    // quote in e"f is plain text.
    QTest::newRow("text after a closing quote, a quote inside a field")
        << QByteArray("\"ab\"cd,e\"f\n") << 0LL << 0LL << Rows{{"abcd", "e\"f"}};
    QTest::newRow("unclosed quote runs to the end")
        << QByteArray("a,\"b\nc,d\n") << 0LL << 0LL << Rows{{"a", "b\nc,d\n"}};
    QTest::newRow("spaces kept") << QByteArray(" a , b \n") << 0LL << 0LL << Rows{{" a ", " b "}};
    // A saved roll: the count column is empty for students not yet checked in, yet the
    // header's "確認" keeps the range at column 0.
    QTest::newRow("empty fields are not used cells")
        << QByteArray("\xEF\xBB\xBF確認,ID\r\n,001\r\n,002\r\n") << 0LL << 0LL
        << Rows{{"確認", "ID"}, {"", "001"}, {"", "002"}};
    QTest::newRow("range from the first field with a value")
        << QByteArray("\n,,\n,,x,\n,,,y\n\n") << 2LL << 2LL << Rows{{"x", ""}, {"", "y"}};
    // The mark has to go before fields are split: left in place, it would stand ahead of the
    // quote, which would then no longer open the field.
    QTest::newRow("byte-order mark skipped")
        << QByteArray("\xEF\xBB\xBF\"q\"\r\n") << 0LL << 0LL << Rows{{"q"}};
    QTest::newRow("empty file: the single cell A1") << QByteArray() << 0LL << 0LL << Rows{{""}};
    QTest::newRow("commas only: the single cell A1")
        << QByteArray(",,,\r\n,\r\n") << 0LL << 0LL << Rows{{""}};
    // 5C, a backslash on its own, is the second byte of both ソ (83 5C) and 表 (95 5C), so the bytes
    // must be decoded in pairs.
    QTest::newRow("code page 932 without a byte-order mark")
        << QByteArray("\x8A\x6D\x94\x46,\x83\x5C\x95\x5C\x8E\xA6\r\n") << 0LL << 0LL
        << Rows{{"確認", "ソ表示"}};
    QTest::newRow("valid UTF-8 without a byte-order mark")
        << QByteArray("確認,①\n") << 0LL << 0LL << Rows{{"確認", "①"}};
}

void TestCsv::fields() {
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, firstRow);
    QFETCH(qint64, firstCol);
    QFETCH(Rows, rows);
    SheetCells cells;
    QString error;
    QVERIFY2(files::readCsv(bytes, cells, error), qPrintable(error));
    compareSheet(cells, firstRow, firstCol, rows);
}

// The counts for the katakana row: C3 BD is one good sequence, while 8A, 94 and C4 are three bad
// bytes. Three outnumber one, so code page 932 is chosen.
void TestCsv::encodingByEvidence_data() {
    // Without a byte-order mark the bytes decide: UTF-8 unless the bytes outside well-formed
    // UTF-8 outnumber its well-formed multi-byte sequences, then code page 932.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Rows>("rows");
    QTest::newRow("UTF-8 with one stray byte") << QByteArray("確認,氏名\n,山田\x81太郎\n")
                                               << Rows{{"確認", "氏名"}, {"", "山田\uFFFD太郎"}};
    // Two good characters against two bad bytes is a tie, which stays UTF-8. Each byte of the cut
    // sequence gets its own U+FFFD.
    QTest::newRow("UTF-8 with a sequence cut short")
        << QByteArray("名前,ab\xE3\x81\n") << Rows{{"名前", "ab\uFFFD\uFFFD"}};
    // E9 would open a three-byte sequence, but the LF after it must still end the row, not be
    // swallowed with it.
    QTest::newRow("UTF-8 with a Latin-1 letter")
        << QByteArray("氏名,caf\xE9\n山田,太郎\n") << Rows{{"氏名", "caf\uFFFD"}, {"山田", "太郎"}};
    // Four bad bytes of a code page 932 name against ten good UTF-8 characters.
    QTest::newRow("UTF-8 with a field in code page 932")
        << QByteArray("ID,氏名\n1,山田太郎\n2,佐藤花子\n3,\xFB\xFC\x8B\xB4\n")
        << Rows{{"ID", "氏名"},
                {"1", "山田太郎"},
                {"2", "佐藤花子"},
                {"3", "\uFFFD\uFFFD\uFFFD\uFFFD"}};
    // Half-width katakana can make a well-formed UTF-8 pair (ﾃｽ), but not many.
    QTest::newRow("code page 932 with a pair that is also UTF-8")
        << QByteArray("\x8A\x6D\x94\x46,\xC3\xBD\xC4\n") << Rows{{"確認", "ﾃｽﾄ"}};
    // A sequence counts once, whatever its length: the three bytes of あ are one against the one
    // bad FF.
    QTest::newRow("as many good sequences as bad bytes: UTF-8")
        << QByteArray("\xE3\x81\x82,\xFF\n") << Rows{{"あ", "\uFFFD"}};
    // Without the mark, two bad bytes and no good sequence would make this 確認 in code page 932.
    QTest::newRow("byte-order mark wins over the evidence")
        << QByteArray("\xEF\xBB\xBF\x8A\x6D\x94\x46\n") << Rows{{"\uFFFDm\uFFFDF"}};
}

// Compares the texts only; where the range starts is checked in fields().
void TestCsv::encodingByEvidence() {
    QFETCH(QByteArray, bytes);
    QFETCH(Rows, rows);
    SheetCells cells;
    QString error;
    QVERIFY2(files::readCsv(bytes, cells, error), qPrintable(error));
    QCOMPARE(rowsOf(cells), rows);
}

// Plain literals fit the QString column here because Qt Test converts a streamed char string to
// QString; byte columns need QByteArray spelled out.
void TestCsv::files_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<Rows>("rows");
    QTest::newRow("roll saved by this tool")
        << "saved_roll.csv"
        << Rows{{"確認", "ID", "クラス", "出席番号", "学生氏名"},
                {"", "007", "1組", "1", "山田 太郎"},
                {"2", "008", "1組", "2", "佐藤, 花子"},
                {"", "009", "1組", "3", "改行\r\nあり"},
                {"", "0\"10", "1組", "4", ""}};
    // 髙 and ① are in code page 932's vendor extensions, not in JIS X 0208, so a strict Shift_JIS
    // decoder would not do.
    QTest::newRow("Shift_JIS") << "shift_jis.csv"
                               << Rows{{"確認", "ID", "氏名"},
                                       {"", "S01", "髙橋 ①"},
                                       {"1", "S02", "ソ表示"}};
}

void TestCsv::files() {
    QFETCH(QString, file);
    QFETCH(Rows, rows);
    SheetCells cells;
    QString error;
    QVERIFY2(files::readCsv(fixture(file), cells, error), qPrintable(error));
    QCOMPARE(rowsOf(cells), rows);
}

// The last row has 123 lines of 16384 fields, 2015232 cells in all, with neither the row nor the
// column limit passed.
void TestCsv::refuses_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    // The length is given because the constructor would otherwise stop at the NUL and leave a,b, a
    // valid file.
    QTest::newRow("NUL bytes") << QByteArray("a,b\0c", 5) << "NUL 文字";
    // 16384 commas put the x in column 16385, one past a sheet's last.
    QTest::newRow("16385 columns") << QByteArray(16384, ',') + "x"
                                   << "列が多すぎます";
    // 1048576 line ends put the x in row 1048577, one past a sheet's last.
    QTest::newRow("1048577 rows") << QByteArray(1048576, '\n') + "x"
                                  << "行が多すぎます";
    // 16384 columns fit a sheet, but 123 such lines are past the kept cells' limit.
    QTest::newRow("more kept cells than any roll")
        << (QByteArray("x,").repeated(16383) + "x\n").repeated(123) << "大きすぎます";
}

void TestCsv::refuses() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    SheetCells cells;
    QString error;
    QVERIFY(!files::readCsv(bytes, cells, error));
    // Looks for a part of the message, so the words around it may change.
    QVERIFY2(error.contains(reason), qPrintable(error));
}

// With a limit of 10, rows 0 to 9 keep their texts and the other 4990 are only counted.
void TestCsv::keptRowsBoundTheTextsNotTheCounts() {
    QByteArray bytes;
    for (int i = 0; i < 5000; ++i)
        bytes += "row" + QByteArray::number(i) + ",x\r\n";
    SheetCells cells(10);
    QString error;
    QVERIFY(files::readCsv(bytes, cells, error));
    QCOMPARE(cells.rowCount(), 5000LL);
    QCOMPARE(cells.colCount(), 2LL);
    QStringList row;
    QVERIFY(cells.row(9, row));
    QCOMPARE(row, QStringList({"row9", "x"}));
    // Row 10 is within rowCount() yet has no texts, so callers must heed what row() returns and
    // not rely on the count.
    QVERIFY(!cells.row(10, row));
}

void TestCsv::cp932Decoding_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::newRow("kana and kanji") << QByteArray("\x83\x5C\x95\x5C\x8E\xA6") << "ソ表示" << true;
    // 87 40 is a NEC special character, FB FC an IBM extension, and ED 40 is from NEC's own copy
    // of the IBM set.
    QTest::newRow("NEC and IBM extensions")
        << QByteArray("\x87\x40\xFB\xFC\xED\x40") << "①髙纊" << true;
    // 5C stays a backslash, not a yen sign, and 81 5F becomes the full-width form, so the two
    // remain distinct.
    QTest::newRow("backslash and full-width reverse solidus")
        << QByteArray("\\\x81\x5F") << "\\＼" << true;
    QTest::newRow("half-width katakana") << QByteArray("\xB1\xB2") << "ｱｲ" << true;
    // A0 alone is undefined, but the same byte after the lead byte 82 completes あ.
    QTest::newRow("undefined byte replaced, rest decoded")
        << QByteArray("a\xA0\x82\xA0") << "a\uFFFDあ" << false;
    QTest::newRow("lead byte cut off at the end") << QByteArray("a\x82") << "a\uFFFD" << false;
}

void TestCsv::cp932Decoding() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(bool, ok);
    // Starts as the opposite of what is expected, so a decoder that never sets the flag fails.
    bool decodedOk = !ok;
    QCOMPARE(files::decodeCp932(bytes, &decodedOk), text);
    QCOMPARE(decodedOk, ok);
}

void TestCsv::utf8Validity_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ASCII") << QByteArray("plain text, longer than eight bytes") << true;
    QTest::newRow("kana and an emoji") << QByteArray("かな\xF0\x9F\x98\x80") << true;
    // C0 AF would be 2F, a slash, in two bytes where one is enough.
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
    // ED A0 80 would be U+D800.
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
    // F4 90 80 80 would be U+110000, the first value past the end.
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
    QTest::newRow("cut off") << QByteArray("abc\xE3\x81") << false;
    // 8A can only continue a sequence, and none is open.
    QTest::newRow("Shift_JIS") << QByteArray("\x8A\x6D\x94\x46") << false;
}

void TestCsv::utf8Validity() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(files::isValidUtf8(bytes), valid);
}

QTEST_APPLESS_MAIN(TestCsv)
#include "tst_csv.moc"
