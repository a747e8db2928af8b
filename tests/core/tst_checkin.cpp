// The check-in and its history: outcomes, counts, hist.txt bytes.
#include "rollcall.h"
#include "sametable.h"
#include "testroll.h"
#include "text8.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

using core::CheckInResult;
using core::RollCall;
using Outcome = CheckInResult::Outcome;

namespace {

// Loads `rows` below a header row, so rows[0] becomes table row 1. Cells are addressed as (column,
// row): column 0 holds the count and column 1 the ID, hence cell(0, 1) in the tests is the first
// student's count.
void loadRoll(RollCall& rc, const QList<QStringList>& rows) {
    setTestRoll(rc, {"確認", "ID", "クラス", "出席番号"}, rows);
}

// A file that cannot be opened reads as empty, just like an empty file, so a test that must tell
// the two apart asks QFile::exists() instead.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Qt Test runs each private slot as a test, feeds it the rows of the slot with the same name plus
// `_data`, and calls init() before each run. No roll state therefore passes from one test, or one
// data row, to the next.
class TstCheckIn : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void noRoll();
    void foundNotFoundRepeated();
    void sequenceAXA();
    void duplicateIdRows();
    void lastPendingStudent();
    void headerOnlyRoll();
    void emptyIdAfterCheckIn();
    void exactComparison();
    void counts_data();
    void counts();
    void parseCount_data();
    void parseCount();
    void fullStopRule_data();
    void fullStopRule();
    void historyTable();
    void historyLineBytes_data();
    void historyLineBytes();
    void historyAppendsToExisting();
    void stampAsQtFormats_data();
    void stampAsQtFormats();
    void historyUnwritable();
    void unwrittenLinesGoWithTheHistory();
    void lookupMatchesScan();

  private:
    // One folder serves the whole test object, so files in it outlive a single test; init()
    // removes hist.txt for that reason, but nothing else.
    QTemporaryDir dir_;
    // Optional so that emplace() can destroy the old roll call and build a new one in place, for
    // each test and for each round of lookupMatchesScan().
    std::optional<RollCall> rc_;
    QString histPath() const { return dir_.filePath(QStringLiteral("hist.txt")); }
};

// Sets up a roll call with no roll loaded, its own history file and a stopped clock. The time
// 09:05:07 on 2019/07/03 has single-digit parts, so the expected stamps also show the padding with
// zeros.
void TstCheckIn::init() {
    QFile::remove(histPath());
    rc_.emplace();
    rc_->FormCreate();
    rc_->setHistoryPath(histPath());
    rc_->setClock([] { return QDateTime(QDate(2019, 7, 3), QTime(9, 5, 7)); });
}

// Without a roll the ID is dropped: no message, no history entry, no file. The two history rows
// are the header and the blank last row, so after n recorded check-ins the table has n + 2 rows.
void TstCheckIn::noRoll() {
    const CheckInResult r = rc_->checkIn(QStringLiteral("A01"));
    QCOMPARE(r.outcome, Outcome::NoRoll);
    QVERIFY(!r.message && !r.progress && !r.recorded);
    QVERIFY(!QFile::exists(histPath()));
    QCOMPARE(rc_->historyTable().rowCount(), 2);
}

void TstCheckIn::foundNotFoundRepeated() {
    loadRoll(*rc_, {{"", "A01", "1A", "5"}, {"", "A02", "1A", "6"}});
    CheckInResult r = rc_->checkIn(QStringLiteral("A01"));
    QCOMPARE(r.outcome, Outcome::Found);
    // The message lists heading and value for the columns from the ID on, each after a carriage
    // return; the count column is left out.
    QCOMPARE(*r.message, QStringLiteral("\rID ： A01\rクラス ： 1A\r出席番号 ： 5"));
    QCOMPARE(*r.progress, QStringLiteral("1／2"));
    QVERIFY(r.history && r.history->ok);
    QCOMPARE(rc_->fullRoll().cell(0, 1), QStringLiteral("1"));
    // What is left is the header and A02: a found student leaves the pending roll but stays in the
    // full one.
    QCOMPARE(rc_->pendingRoll().rowCount(), 2);
    QCOMPARE(rc_->pendingRoll().cell(1, 1), QStringLiteral("A02"));
    QCOMPARE(rc_->lastId(), QByteArray("A01"));
    QVERIFY(rc_->modified());

    r = rc_->checkIn(QStringLiteral("A01"));
    QCOMPARE(r.outcome, Outcome::Repeated);
    QVERIFY(!r.recorded && !r.message);
    QCOMPARE(rc_->fullRoll().cell(0, 1), QStringLiteral("1"));

    // The first check-in set the modified flag. It is cleared here so that the check below proves
    // that an unknown ID does not set it.
    setUnsaved(*rc_, false);
    r = rc_->checkIn(QStringLiteral("Z99"));
    QCOMPARE(r.outcome, Outcome::NotFound);
    QCOMPARE(*r.message, QStringLiteral("\r\r該当するIDがありません。"));
    QVERIFY(!r.progress && r.recorded);
    QVERIFY(!rc_->modified());
    QCOMPARE(rc_->lastId(), QByteArray("A01"));
    // Header, A01, Z99 and the blank row: the unknown ID is recorded, the repeated one is not.
    QCOMPARE(rc_->historyTable().rowCount(), 4);

    // The same student again after another found ID: count 2, pending roll and progress stay.
    rc_->checkIn(QStringLiteral("A02"));
    r = rc_->checkIn(QStringLiteral("A01"));
    QCOMPARE(rc_->fullRoll().cell(0, 1), QStringLiteral("2"));
    QCOMPARE(rc_->pendingRoll().rowCount(), 1);
    // Both students have left the pending roll, so progress is full; the second count for A01 does
    // not raise it further.
    QCOMPARE(*r.progress, QStringLiteral("2／2"));

    // Tab change to Registration clears lastId, so the same ID counts again.
    rc_->prepareRegistration();
    QVERIFY(rc_->lastId().isEmpty());
    rc_->checkIn(QStringLiteral("A01"));
    QCOMPARE(rc_->fullRoll().cell(0, 1), QStringLiteral("3"));
}

// An unknown ID between two equal ones does not break the repeat: only a found ID replaces lastId.
// The history holds A and X, which with header and blank row makes four rows.
void TstCheckIn::sequenceAXA() {
    loadRoll(*rc_, {{"", "A", "", ""}});
    rc_->checkIn(QStringLiteral("A"));
    const auto x = rc_->checkIn(QStringLiteral("X"));
    QCOMPARE(x.outcome, Outcome::NotFound);
    const auto a = rc_->checkIn(QStringLiteral("A"));
    QCOMPARE(a.outcome, Outcome::Repeated); // lastId is still A
    QCOMPARE(rc_->fullRoll().cell(0, 1), QStringLiteral("1"));
    QCOMPARE(rc_->historyTable().rowCount(), 4);
}

void TstCheckIn::duplicateIdRows() {
    loadRoll(*rc_, {{"", "D", "first", ""}, {"", "D", "second", ""}, {"", "E", "", ""}});
    rc_->checkIn(QStringLiteral("D"));
    rc_->checkIn(QStringLiteral("E"));
    const auto r = rc_->checkIn(QStringLiteral("D"));
    // The count goes to the first matching row of the full roll both times, so the second D row
    // stays blank although its student has left the pending roll.
    QCOMPARE(rc_->fullRoll().cell(0, 1), QStringLiteral("2"));
    QCOMPARE(rc_->fullRoll().cell(0, 2), QString());
    QCOMPARE(rc_->pendingRoll().rowCount(), 1);
    // Progress follows the rows taken off the pending roll, not the rows with a count: three rows
    // are gone, while only two in the full roll carry a count.
    QCOMPARE(*r.progress, QStringLiteral("3／3"));

    // Duplicates apart: each check-in takes one row off the pending roll, the first match.
    loadRoll(*rc_, {{"", "D", "first", ""}, {"", "X", "", ""}, {"", "D", "second", ""}});
    // The last ID found above was D. Clearing it makes the next D count, whatever the load does
    // with lastId.
    rc_->prepareRegistration();
    rc_->checkIn(QStringLiteral("D"));
    QCOMPARE(rc_->pendingRoll().rowCount(), 3);
    QCOMPARE(rc_->pendingRoll().cell(1, 1), QStringLiteral("X"));
    QCOMPARE(rc_->pendingRoll().cell(2, 2), QStringLiteral("second"));
    rc_->checkIn(QStringLiteral("X"));
    rc_->checkIn(QStringLiteral("D"));
    QCOMPARE(rc_->fullRoll().cell(0, 1), QStringLiteral("2"));
    QCOMPARE(rc_->fullRoll().cell(0, 3), QString());
    QCOMPARE(rc_->pendingRoll().rowCount(), 1);
}

// Taking off the last student leaves the header row alone in the pending roll, and that row is
// then no longer a fixed one.
void TstCheckIn::lastPendingStudent() {
    loadRoll(*rc_, {{"", "A", "", ""}});
    const auto r = rc_->checkIn(QStringLiteral("A"));
    QCOMPARE(rc_->pendingRoll().rowCount(), 1);
    QCOMPARE(rc_->pendingRoll().fixedRows(), 0);
    QCOMPARE(*r.progress, QStringLiteral("1／1"));
}

// An unknown ID leaves lastId empty, so entering it again is a second NotFound and not a repeat.
// Both are recorded, giving 2 + 2 history rows.
void TstCheckIn::headerOnlyRoll() {
    loadRoll(*rc_, {});
    QCOMPARE(rc_->checkIn(QStringLiteral("A")).outcome, Outcome::NotFound);
    QCOMPARE(rc_->checkIn(QStringLiteral("A")).outcome, Outcome::NotFound);
    QCOMPARE(rc_->historyTable().rowCount(), 4);
}

// An empty ID is compared like any other. It counts as a repeat while lastId is empty, but once A
// has been found it matches the row whose ID cell is blank.
void TstCheckIn::emptyIdAfterCheckIn() {
    loadRoll(*rc_, {{"", "A", "", ""}, {"", "", "blank id", ""}});
    QCOMPARE(rc_->checkIn(QString()).outcome, Outcome::Repeated); // empty equals empty lastId
    rc_->checkIn(QStringLiteral("A"));
    const auto r = rc_->checkIn(QString());
    QCOMPARE(r.outcome, Outcome::Found);
    QCOMPARE(rc_->fullRoll().cell(0, 2), QStringLiteral("1"));
    QVERIFY(rc_->lastId().isEmpty());
    // The line of the empty ID starts right with the comma; the line break before it ends the line
    // of A.
    QVERIFY(readAll(histPath()).contains("\r\n, 2019/07/03, 09:05:07\r\n"));
}

void TstCheckIn::exactComparison() {
    loadRoll(*rc_, {{"", "a01", "", ""}, {"", "１２", "", ""}, {"", " B", "", ""}});
    // None of these may match: letter case, full-width digits and spaces at either end all count
    // as differences. The misses leave lastId alone, so none can turn into a repeat.
    for (const char* id : {"A01", "12", "B", "B "})
        QCOMPARE(rc_->checkIn(QString::fromUtf8(id)).outcome, Outcome::NotFound);
    QCOMPARE(rc_->checkIn(QStringLiteral("１２")).outcome, Outcome::Found);
    // The comparison is that of the 8-bit texts: a roll cell holding a lone surrogate (a
    // broken .xls text) matches the ID whose 8-bit text is the same, also with a surrogate
    // of its own and with emoji (pairs) in either.
    loadRoll(*rc_,
             {{"", QString::fromUtf16(u"X\xD800", 2), "", ""}, {"", QStringLiteral("😀1"), "", ""}});
    for (const QString& id : {QString::fromUtf16(u"X\xDC00", 2), QStringLiteral("😀1")}) {
        // The expected outcome is worked out from toText8() itself, so the test holds whatever
        // bytes a lone surrogate becomes; it only demands that the check-in agrees with that
        // conversion.
        const bool same = core::toText8(id) == core::toText8(rc_->fullRoll().cell(1, 1)) ||
                          core::toText8(id) == core::toText8(rc_->fullRoll().cell(1, 2));
        rc_->prepareRegistration();
        QCOMPARE(rc_->checkIn(id).outcome, same ? Outcome::Found : Outcome::NotFound);
    }
}

void TstCheckIn::counts_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after"); // empty: the error box
    QTest::newRow("empty") << ""
                           << "1";
    QTest::newRow("leading zeros") << "007"
                                   << "8";
    QTest::newRow("leading space") << " 5"
                                   << "6";
    QTest::newRow("negative") << "-3"
                              << "-2";
    QTest::newRow("hex") << "$A"
                         << "11";
    QTest::newRow("letters") << "abc"
                             << "";
    // 2147483647 is still a valid count, but one more does not fit 32 bits, so it ends in the same
    // error as a text that is no number.
    QTest::newRow("max wraps no more") << "2147483647"
                                       << "";
    QTest::newRow("past 32 bits") << "2147483648"
                                  << "";
}

// Covers both ends of a count: a readable one goes up by one and is written back as plain decimal,
// so "007" becomes "8" and "$A" (10) becomes "11"; any other stops the check-in halfway.
void TstCheckIn::counts() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    loadRoll(*rc_, {{before, "A", "1A", "5"}});
    const auto r = rc_->checkIn(QStringLiteral("A"));
    if (!after.isEmpty()) {
        QCOMPARE(r.outcome, Outcome::Found);
        QCOMPARE(rc_->fullRoll().cell(0, 1), after);
        return;
    }
    // The history is already written and modified set; nothing else moved.
    QCOMPARE(r.outcome, Outcome::CountNotInteger);
    QCOMPARE(r.errorText, QStringLiteral("'%1' は整数ではありません").arg(before));
    QVERIFY(!r.message && !r.progress && r.recorded);
    QVERIFY(rc_->modified());
    QCOMPARE(rc_->fullRoll().cell(0, 1), before);
    QCOMPARE(rc_->pendingRoll().rowCount(), 2);
    // lastId is set only once the count has gone through. Were it set earlier, the second Enter
    // below would be taken as a repeat and add no history entry.
    QVERIFY(rc_->lastId().isEmpty());
    QCOMPARE(rc_->historyTable().rowCount(), 3);
    // A further Enter runs the whole check-in again, with a further history entry.
    rc_->checkIn(QStringLiteral("A"));
    QCOMPARE(rc_->historyTable().rowCount(), 4);
}

// Accepted are leading spaces, a sign, and hexadecimal digits after `$`, `x` or `0x`. A tab,
// anything after the digits, or a prefix without digits makes the text invalid. The value 0 in
// failing rows is a filler that parseCount() does not look at.
void TstCheckIn::parseCount_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "42" << true << 42;
    QTest::newRow("plus") << "+7" << true << 7;
    QTest::newRow("spaces then sign") << "  -12" << true << -12;
    QTest::newRow("dollar hex") << "$ff" << true << 255;
    QTest::newRow("x hex") << "X1F" << true << 31;
    QTest::newRow("0x hex") << "0x10" << true << 16;
    // The cast gives the lowest int as an int. Written as -2147483648 the literal would have a
    // wider type, and Qt Test insists on the type of the column.
    QTest::newRow("min") << "-2147483648" << true << int(0x80000000);
    QTest::newRow("below min") << "-2147483649" << false << 0;
    QTest::newRow("trailing space") << "5 " << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("hex prefix only") << "$" << false << 0;
    QTest::newRow("decimal point") << "1.0" << false << 0;
    QTest::newRow("tab") << "\t5" << false << 0;
    QTest::newRow("full-width digit") << "５" << false << 0;
    // Nine hexadecimal digits, 2 to the power of 32, need 33 bits.
    QTest::newRow("long hex") << "$100000000" << false << 0;
}

void TstCheckIn::parseCount() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    const auto v = core::parseCount(text);
    QCOMPARE(v.has_value(), ok);
    if (ok)
        QCOMPARE(*v, value);
}

// The rows fit a comparison of the last character with '.': a comma (U+002C) sorts below it and
// stays as it is, while 。 and kana sort above it and get a stop added, even though 。 already ends
// the sentence. An empty text stays empty.
void TstCheckIn::fullStopRule_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("japanese end") << "'abc' は整数ではありません"
                                  << "'abc' は整数ではありません.";
    QTest::newRow("ideographic stop") << "終わり。"
                                      << "終わり。.";
    QTest::newRow("already stop") << "done."
                                  << "done.";
    QTest::newRow("comma below dot") << "a,"
                                     << "a,";
    QTest::newRow("empty") << ""
                           << "";
}

void TstCheckIn::fullStopRule() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(core::withFullStop(text), shown);
}

// The newest entry stands in row 1 and pushes the older ones down. Three entries, the header and
// the blank last row make five rows.
void TstCheckIn::historyTable() {
    loadRoll(*rc_, {});
    for (const char* id : {"A", "B", "C"})
        rc_->checkIn(QString::fromLatin1(id));
    const auto& h = rc_->historyTable();
    QCOMPARE(h.rowCount(), 5);
    QCOMPARE(h.cell(0, 1), QStringLiteral("C"));
    QCOMPARE(h.cell(0, 2), QStringLiteral("B"));
    QCOMPARE(h.cell(0, 3), QStringLiteral("A"));
    QCOMPARE(h.cell(1, 3), QStringLiteral("2019/07/03 09:05:07"));
    QCOMPARE(h.cell(0, 4), QString());
    QCOMPARE(h.rowCells(0), QStringList({"ID", "日時"}));
}

void TstCheckIn::historyLineBytes_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain") << "A01" << QByteArray("A01, 2019/07/03, 09:05:07\r\n");
    // The ID is written as it is, without quotes or escapes, so a comma in it looks like a field
    // separator in the file.
    QTest::newRow("comma in id") << "A,1" << QByteArray("A,1, 2019/07/03, 09:05:07\r\n");
    QTest::newRow("japanese") << "学生"
                              << QByteArray("\xE5\xAD\xA6\xE7\x94\x9F, 2019/07/03, 09:05:07\r\n");
}

void TstCheckIn::historyLineBytes() {
    QFETCH(QString, id);
    QFETCH(QByteArray, line);
    loadRoll(*rc_, {});
    rc_->checkIn(id);
    QCOMPARE(readAll(histPath()), line);
    QCOMPARE(rc_->historyTable().cell(0, 1), id);
}

// The date and time written by hand are what Qt's pattern formatting gives.
void TstCheckIn::stampAsQtFormats_data() {
    QTest::addColumn<QDateTime>("at");
    QTest::newRow("midnight, new year") << QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0));
    QTest::newRow("last second") << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59));
    QTest::newRow("three-digit year") << QDateTime(QDate(987, 6, 5), QTime(4, 3, 2));
    QTest::newRow("five-digit year") << QDateTime(QDate(12345, 10, 20), QTime(10, 20, 30));
    QTest::newRow("invalid") << QDateTime();
}

// The table's stamp has a space between date and time where the file's line has a comma and a
// space. Both are checked against Qt, including years without four digits and an invalid time, for
// which toString() gives an empty text.
void TstCheckIn::stampAsQtFormats() {
    QFETCH(QDateTime, at);
    QCOMPARE(core::historyStamp(at), at.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")));
    QCOMPARE(core::historyLine("X", at),
             "X, " + at.toString(QStringLiteral("yyyy/MM/dd, HH:mm:ss")).toLatin1() + "\r\n");
    // What a restore writes of a line that waited: the same bytes from the table's cell.
    QCOMPARE(core::historyLineFromStamp("X", core::historyStamp(at)), core::historyLine("X", at));
    // With the last argument true the stamp gives the line that records an undo instead.
    QCOMPARE(core::historyLineFromStamp("X", core::historyStamp(at), true),
             core::historyUndoLine("X", at));
}

void TstCheckIn::historyAppendsToExisting() {
    {
        // The block closes the file, and so flushes it, before the check-in appends to it.
        QFile f(histPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old line\r\n");
    }
    loadRoll(*rc_, {});
    rc_->checkIn(QStringLiteral("N"));
    QCOMPARE(readAll(histPath()), QByteArray("old line\r\nN, 2019/07/03, 09:05:07\r\n"));
}

void TstCheckIn::historyUnwritable() {
    // A folder in the place of the file: it cannot be opened for writing, even as root.
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("blocked/hist.txt")));
    rc_->setHistoryPath(dir_.filePath(QStringLiteral("blocked/hist.txt")));
    loadRoll(*rc_, {{"", "A", "", ""}});
    const auto r = rc_->checkIn(QStringLiteral("A"));
    QCOMPARE(r.outcome, Outcome::Found); // the check-in goes on
    QVERIFY(r.history && !r.history->ok);
    QVERIFY(!r.history->reason.isEmpty());
    QVERIFY(r.history->path.endsWith(QStringLiteral("blocked/hist.txt")));
    // The table in memory gets the entry even though the file did not.
    QCOMPARE(rc_->historyTable().cell(0, 1), QStringLiteral("A"));
}

// The lines that wait belong to the history: a restore brings its own, a load keeps them.
void TstCheckIn::unwrittenLinesGoWithTheHistory() {
    // The folder does not exist, so the file cannot be created and the line has to wait in memory.
    rc_->setHistoryPath(dir_.filePath(QStringLiteral("missing/hist.txt")));
    loadRoll(*rc_, {{"", "A", "", ""}});
    rc_->checkIn(QStringLiteral("A"));
    const QList<QByteArray> waiting{"A, 2019/07/03, 09:05:07\r\n"};
    QCOMPARE(rc_->unwrittenHistory(), waiting);
    loadRoll(*rc_, {{"", "B", "", ""}});
    QCOMPARE(rc_->unwrittenHistory(), waiting);
    RollCall restored;
    restored.replaceRoll(rc_->wholeRoll());
    QCOMPARE(restored.unwrittenHistory(), waiting);
    // Replacing with the roll of a new roll call, which has no waiting lines, empties the list:
    // the lines are replaced, not added to.
    restored.replaceRoll(RollCall().wholeRoll());
    QVERIFY(restored.unwrittenHistory().isEmpty());
}

// The constant-time look-up gives what the literal scan gives: over random rolls with
// duplicate IDs and look-alike texts, and random check-ins, sorts, direct cell writes and
// removals, each check-in counts the first matching row of the full roll and takes the first
// matching row off the pending roll, exactly as the scan in 8-bit text would.
void TstCheckIn::lookupMatchesScan() {
    // A small pool, so that duplicates and repeats are frequent. It mixes texts that differ only
    // in case, width or a trailing space, two lone surrogates, and the empty ID.
    const QStringList pool{"A1",
                           "a1",
                           "Ａ1",
                           "A1 ",
                           "B2",
                           "😀",
                           QString::fromUtf16(u"X\xD800", 2),
                           QString::fromUtf16(u"X\xDC00", 2),
                           "",
                           "C3"};
    // The reference: the first row below the header whose 8-bit ID is equal, or -1. The end is
    // passed in because the full roll is searched up to rollRowCount() and the pending roll up to
    // its own row count.
    auto scan = [](const core::RollTable& t, int end, const QByteArray& id8) {
        for (int row = 1; row < end; ++row)
            if (core::toText8(t.cell(1, row)) == id8)
                return row;
        return -1;
    };
    auto any = [&](QRandomGenerator& rng) { return pool[int(rng.bounded(int(pool.size())))]; };
    // A fixed seed gives the same sequence in each run, so a failure can be repeated.
    QRandomGenerator rng(20261215);
    for (int round = 0; round < 40; ++round) {
        rc_.emplace();
        rc_->FormCreate();
        // The history is not under test here, so its lines are thrown away.
        rc_->setHistoryPath(QStringLiteral("/dev/null"));
        QList<QStringList> rows;
        const int students = int(rng.bounded(1, 40));
        for (int r = 0; r < students; ++r)
            rows << QStringList{"", any(rng), QString::number(rng.bounded(5)), ""};
        loadRoll(*rc_, rows);
        for (int step = 0; step < 120; ++step) {
            // The values 0 to 3 change the state between check-ins; 4 to 9 are check-ins. A 2 also
            // becomes one when the pending roll is down to its header.
            const int op = int(rng.bounded(10));
            if (op == 0) {
                rc_->sortTable(int(rng.bounded(2)), int(rng.bounded(3)));
            } else if (op == 1) {
                auto& t = rng.bounded(2) ? rc_->fullRoll() : rc_->pendingRoll();
                // Changes an ID without going through a check-in, so a look-up that remembers old
                // IDs would be caught. The upper bound is exclusive, so the row can be rowCount()
                // itself, one past the last.
                t.setCell(1, int(rng.bounded(1, t.rowCount() + 1)), any(rng));
            } else if (op == 2 && rc_->pendingRoll().rowCount() > 1) {
                rc_->RemovePendingRow(int(rng.bounded(1, rc_->pendingRoll().rowCount())));
            } else if (op == 3) {
                rc_->prepareRegistration();
            } else {
                const QString id = any(rng);
                const QByteArray id8 = core::toText8(id);
                // Copies from before the check-in. The expected change is made on them by hand and
                // the whole tables are compared afterwards, which also shows any cell or row that
                // moved without cause.
                core::RollTable full = rc_->fullRoll();
                core::RollTable pending = rc_->pendingRoll();
                const int f = scan(full, rc_->rollRowCount(), id8);
                const int p = scan(pending, pending.rowCount(), id8);
                // Has to be read before checkIn(), which replaces lastId when it finds the
                // student.
                const bool repeat = id8 == rc_->lastId();
                const auto r = rc_->checkIn(id);
                if (repeat) {
                    QCOMPARE(r.outcome, Outcome::Repeated);
                    continue;
                }
                QCOMPARE(r.outcome == Outcome::NotFound, f < 0);
                if (f >= 0) {
                    // Column 0 starts blank and changes only through check-ins, so parseCount()
                    // has a value here whenever the cell is not empty.
                    const QString count = full.cell(0, f);
                    full.setCell(
                        0, f, QString::number(count.isEmpty() ? 1 : *core::parseCount(count) + 1));
                    // The full roll can hold a match when the pending roll has none left, since
                    // its row may have been taken off or its ID overwritten; then only the count
                    // changes.
                    if (p > 0)
                        pending.removeRowShift(p);
                }
                QVERIFY(sameTable(rc_->fullRoll(), full));
                QVERIFY(sameTable(rc_->pendingRoll(), pending));
            }
        }
    }
}

// Runs the tests without creating an application object; they call the roll call directly and need
// no event loop.
QTEST_APPLESS_MAIN(TstCheckIn)
#include "tst_checkin.moc"
