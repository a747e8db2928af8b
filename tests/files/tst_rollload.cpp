// Loading into the engine without a window: a load gives every table of more than one row its
// fixed header row back, whatever the roll call before it left.
#include "cancel.h"
#include "fixtures.h"
#include "readers.h"
#include "rollcall.h"
#include "rollcolumns.h"
#include "rollfiles.h"
#include "sort.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The bytes reach the disk unchanged, and f closes on return, so a call can stand inside the
// argument list of a load.
QString writeRoll(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

} // namespace

// Qt Test runs each slot once for every row of the slot named like it with _data added. Every roll
// test builds its own RollCall and temporary folder, so no state passes between rows.
class TstRollLoad : public QObject {
    Q_OBJECT
  private slots:
    void headerRowComesBack_data();
    void headerRowComesBack();
    void cancelStopsTheReaders_data();
    void cancelStopsTheReaders();
    void cancelledLoadLeavesTheRoll();
};

void TstRollLoad::headerRowComesBack_data() {
    QTest::addColumn<QString>("before");
    QTest::newRow("roll call completed") << "completed";
    QTest::newRow("empty roll loaded") << "empty";
    QTest::newRow("header-only roll loaded") << "header";
}

void TstRollLoad::headerRowComesBack() {
    QFETCH(QString, before);
    QTemporaryDir dir;
    core::RollCall rc;
    rc.FormCreate();
    rc.setHistoryPath(dir.filePath(QStringLiteral("hist.txt")));
    // Checking in both students empties the pending table down to its header, which then loses its
    // fixed row. That is the state the second load must undo.
    if (before == u"completed") {
        files::loadRollFile(rc, writeRoll(dir, "a.csv", "確認,ID\r\n,A01\r\n,B02\r\n"),
                            files::RollBranch::Csv);
        rc.checkIn(QStringLiteral("A01"));
        rc.checkIn(QStringLiteral("B02"));
        QCOMPARE(rc.pendingRoll().fixedRows(), 0); // within one roll the rule stands
        QCOMPARE(rc.progressText(), QStringLiteral("2／2"));
    } else {
        // Either file leaves at most one row, so no row is fixed before the second load.
        files::loadRollFile(rc, writeRoll(dir, "e.csv", before == u"empty" ? "" : "確認,ID\r\n"),
                            files::RollBranch::Csv);
        QCOMPARE(rc.fullRoll().fixedRows(), 0);
    }

    // The IDs are deliberately out of order, so the sorts below have to move rows. Were row 0 not
    // fixed, "ID" would sort as data and land between B02 and S03.
    const auto out = files::loadRollFile(
        rc, writeRoll(dir, "b.csv", "確認,ID\r\n,S03\r\n,B02\r\n,A01\r\n"), files::RollBranch::Csv);
    QCOMPARE(out.kind, files::LoadOutcome::Kind::Loaded);
    QCOMPARE(rc.fullRoll().fixedRows(), 1);
    QCOMPARE(rc.pendingRoll().fixedRows(), 1);
    rc.sortTable(0, 1);
    rc.sortTable(1, 1);
    QCOMPARE(wholeColumn(rc.fullRoll(), 1), QStringList({"ID", "A01", "B02", "S03"}));
    QCOMPARE(wholeColumn(rc.pendingRoll(), 1), QStringList({"ID", "A01", "B02", "S03"}));
    for (const char* id : {"S03", "A01", "B02"})
        QCOMPARE(rc.checkIn(QString::fromLatin1(id)).outcome, core::CheckInResult::Outcome::Found);
    QCOMPARE(rc.progressText(), QStringLiteral("3／3"));
    // A01 arrived second yet its first column holds 1, so that value is not the order of arrival.
    // The saved text starts with a UTF-8 byte order mark.
    QVERIFY(files::savedRollBytes(rc.fullRoll()).startsWith("\xEF\xBB\xBF確認,ID,\r\n1,A01,"));
}

void TstRollLoad::cancelStopsTheReaders_data() {
    using Read = bool (*)(QByteArrayView, files::SheetCells&, QString&);
    // The function pointer travels as an integer, because a test column needs a type known to Qt's
    // meta-type system. The cast in cancelStopsTheReaders must name exactly the same signature.
    QTest::addColumn<quintptr>("read");
    QTest::addColumn<QByteArray>("bytes");
    QByteArray xmlRows, tsv;
    // 20000 rows give about 1.1 MB of XML and 80 kB of tab-separated text. A reader that looks at
    // the flag only now and then must reach a look before its input ends, or it would succeed.
    for (int i = 0; i < 20000; ++i) {
        xmlRows += "<Row><Cell><Data ss:Type=\"String\">x</Data></Cell></Row>";
        tsv += "a\tb\n";
    }
    const auto row = [](Read r) { return quintptr(r); };
    QTest::newRow("HTML") << row(files::readHtml)
                          << "<table>" + QByteArray("<tr><td>1").repeated(10);
    QTest::newRow("XML spreadsheet")
        << row(files::readXmlSpreadsheet)
        << "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" xmlns:ss=\"urn:"
           "schemas-microsoft-com:office:spreadsheet\"><Worksheet><Table>" +
               xmlRows + "</Table></Worksheet></Workbook>";
    QTest::newRow("xlsx") << row(files::readXlsx)
                          << fixtureBytes(QStringLiteral("xlsx/values.xlsx"));
    QTest::newRow("tab-separated") << row(files::readTsv) << tsv;
}

void TstRollLoad::cancelStopsTheReaders() {
    // A raised flag ends each reader at its first look, with the reason of a cancel.
    QFETCH(quintptr, read);
    QFETCH(QByteArray, bytes);
    const auto readFn =
        reinterpret_cast<bool (*)(QByteArrayView, files::SheetCells&, QString&)>(read);
    files::SheetCells cells;
    QString error;
    QVERIFY2(readFn(bytes, cells, error), qPrintable(error)); // reads whole without a flag
    // The readers take no flag argument; the scope makes this one visible to them. Declared first,
    // the flag outlives the scope that holds its address.
    const std::atomic<bool> raised{true};
    const files::CancelScope scope(&raised);
    files::SheetCells again;
    QVERIFY(!readFn(bytes, again, error));
    QCOMPARE(error, files::cancelledText());
}

void TstRollLoad::cancelledLoadLeavesTheRoll() {
    QTemporaryDir dir;
    core::RollCall rc;
    rc.FormCreate();
    rc.setHistoryPath(dir.filePath(QStringLiteral("hist.txt")));
    files::loadRollFile(rc, writeRoll(dir, "a.csv", "確認,ID\r\n,A01\r\n"), files::RollBranch::Csv);
    rc.checkIn(QStringLiteral("A01"));
    const std::atomic<bool> raised{true};
    // Parsing is not given rc, so only applyParsedRoll could change the roll. Here the flag is
    // passed directly, without a CancelScope.
    const files::ParsedRoll parsed = files::parseRollFile(
        writeRoll(dir, "b.csv", "確認,ID\r\n,S03\r\n"), files::RollBranch::Csv, &raised);
    QVERIFY(parsed.outcome.cancelled);
    QCOMPARE(parsed.outcome.kind, files::LoadOutcome::Kind::Unreadable);
    // Applying the cancelled result must keep A01 rather than bring in S03, and must not clear the
    // modified state left by A01's check-in.
    files::applyParsedRoll(rc, parsed);
    QCOMPARE(wholeColumn(rc.fullRoll(), 1), QStringList({"ID", "A01"}));
    QVERIFY(rc.modified());
}

QTEST_GUILESS_MAIN(TstRollLoad)
#include "tst_rollload.moc"
