// Roll files against what a real day brings: sheets far wider than a roll, cells outside the
// .xls grid, paths that are no regular file, files that change while they are read, failures
// inside the XML parser's callbacks and on the shared-strings thread, and saves that fail.
#include "bookwriter.h"
#include "error.h"
#include "oserror.h"
#include "pfexcel.h"
#include "readers.h"
#include "readfile.h"
#include "rollfiles.h"
#include "sheetcells.h"
#include "testroll.h"
#include "xlsx_xml.h"

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using bookwriter::Cell;

namespace {

// The roll call as a teacher has it before a load: a roll on screen with a check-in.
void prepareRoll(core::RollCall& rc) {
    rc.FormCreate();
    rc.fullRoll().setCell(1, 1, QStringLiteral("A01"));
    rc.fullRoll().setCell(0, 1, QStringLiteral("1"));
    setRollCounts(rc, 5, 4);
    setUnsaved(rc, true);
}

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                               QDir::System);
}

bool isTempName(const QString& name) {
    static const QRegularExpression pattern(
        QStringLiteral("^roll\\.csv\\.varnolt-[A-Za-z0-9]{6}\\.tmp$"));
    return pattern.match(name).hasMatch();
}

core::RollTable smallRoll() {
    core::RollTable roll(2, 2);
    roll.assignRow(0, {"確認", "ID"});
    roll.assignRow(1, {"", "A01"});
    return roll;
}

// What the process has mapped now, in bytes (the address-space limit counts this).
qint64 addressSpace() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// State for the file-changing seam: what to do to the file after the first chunk.
QString gChangedPath;
QString gChange;

void changeFileOnce(qint64 bytesRead) {
    if (gChange.isEmpty() || bytesRead < (1 << 20))
        return;
    const QByteArray path = QFile::encodeName(gChangedPath);
    if (gChange == u"shrinks") {
        QVERIFY(::truncate(path.constData(), 100) == 0);
    } else if (gChange == u"grows") {
        QFile f(gChangedPath);
        QVERIFY(f.open(QIODevice::Append));
        f.write("x");
    } else if (gChange == u"rewritten") {
        QFile f(gChangedPath);
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.write("y"); // same size, new bytes, new time
    }
    gChange.clear();
}

// State for the parser seam, which both reading threads call: set before the read, and only
// the throw's claim changes during it.
QByteArray gThrowAt;
bool gThrowBadAlloc = false;
std::atomic<bool> gArmed{false};
std::thread::id gThrownOn;

void throwAtElement(const char* name) {
    if (!gArmed.load() || gThrowAt != name)
        return;
    bool armed = true;
    if (!gArmed.compare_exchange_strong(armed, false))
        return;
    gThrownOn = std::this_thread::get_id();
    if (gThrowBadAlloc)
        throw std::bad_alloc();
    throw std::runtime_error("injected");
}

} // namespace

class TstRollFaults : public QObject {
    Q_OBJECT
  private slots:
    void init() { dir_ = std::make_unique<QTemporaryDir>(); }
    void cleanup() {
        files::testing::afterChunk = nullptr;
        files::xlsx::testing::onElement = nullptr;
        dir_.reset();
    }

    void cellAddresses_data();
    void cellAddresses();
    void wideRanges_data();
    void wideRanges();
    void wideRangeRefusedWithinItsCells();
    void xlsGrid_data();
    void xlsGrid();
    void notRegularFiles_data();
    void notRegularFiles();
    void fileChangesDuringRead_data();
    void fileChangesDuringRead();
    void exceptionsInParserCallbacks_data();
    void exceptionsInParserCallbacks();
    void saveThroughLinkKeepsPermissions();
    void saveOverFolder();
    void killedDuringSave();
    void killedMidSave_data();
    void killedMidSave();
    void staleTempFiles_data();
    void staleTempFiles();

  private:
    QString tmp(const QString& name) const { return dir_->filePath(name); }
    std::unique_ptr<QTemporaryDir> dir_;
};

void TstRollFaults::cellAddresses_data() {
    QTest::addColumn<qint64>("row");
    QTest::addColumn<qint64>("col");
    QTest::addColumn<QString>("address");
    QTest::newRow("A1") << 0LL << 0LL << "A1";
    QTest::newRow("Z") << 0LL << 25LL << "Z1";
    QTest::newRow("AA") << 0LL << 26LL << "AA1";
    QTest::newRow("AZ") << 9LL << 51LL << "AZ10";
    QTest::newRow("BA") << 0LL << 52LL << "BA1";
    QTest::newRow("ZZ") << 0LL << 701LL << "ZZ1";
    QTest::newRow("AAA") << 0LL << 702LL << "AAA1";
    QTest::newRow(".xls corner") << 65535LL << 255LL << "IV65536";
    QTest::newRow(".xlsx corner") << 1048575LL << 16383LL << "XFD1048576";
}

void TstRollFaults::cellAddresses() {
    QFETCH(qint64, row);
    QFETCH(qint64, col);
    QFETCH(QString, address);
    QCOMPARE(files::cellAddress(row, col), address);
}

void TstRollFaults::wideRanges_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("rows"); // of the roll written from A1
    QTest::addColumn<int>("cols");
    QTest::addColumn<QList<QPoint>>("strays"); // more cells: x the column, y the row
    QTest::addColumn<int>("kind");             // LoadOutcome::Kind
    QTest::addColumn<int>("columns");          // loaded or refused width
    QTest::addColumn<QString>("farCell");

    using K = files::LoadOutcome::Kind;
    const int loaded = int(K::Loaded), wide = int(K::TooManyColumns);
    for (const char* f : {"xlsx", "xls", "csv"})
        QTest::addRow("%s 256 columns", f)
            << f << 5 << 256 << QList<QPoint>{} << loaded << 256 << "";
    QTest::newRow("xlsx 257 columns")
        << "xlsx" << 5 << 257 << QList<QPoint>{} << wide << 257 << "IW1";
    QTest::newRow("xlsx stray in XFD1")
        << "xlsx" << 5 << 6 << QList<QPoint>{{16383, 0}} << wide << 16384 << "XFD1";
    QTest::newRow("xlsx strays in XFD, the topmost named")
        << "xlsx" << 5 << 6 << QList<QPoint>{{16383, 4}, {16383, 2}, {300, 0}} << wide << 16384
        << "XFD3";
    QTest::newRow("xlsx 256 wide from column B")
        << "xlsx" << 0 << 0 << QList<QPoint>{{1, 0}, {256, 1}, {1, 2}} << loaded << 256 << "";
    QTest::newRow("xlsx 1,200 rows and wide: the rows decide")
        << "xlsx" << 1200 << 2 << QList<QPoint>{{300, 0}} << int(K::TooManyRows) << 0 << "";
    // A saved roll carries the counts in its first column: one column more than a workbook.
    QTest::newRow("csv 257 columns") << "csv" << 5 << 257 << QList<QPoint>{} << loaded << 257 << "";
    QTest::newRow("csv 258 columns")
        << "csv" << 5 << 258 << QList<QPoint>{} << wide << 258 << "IX1";
    QTest::newRow("csv stray far right")
        << "csv" << 5 << 6 << QList<QPoint>{{9999, 3}} << wide << 10000 << "NTP4";
}

void TstRollFaults::wideRanges() {
    QFETCH(QString, format);
    QFETCH(int, rows);
    QFETCH(int, cols);
    QFETCH(QList<QPoint>, strays);
    QFETCH(int, kind);
    QFETCH(int, columns);
    QFETCH(QString, farCell);

    std::vector<Cell> cells = bookwriter::roll(rows, cols);
    for (const QPoint& p : strays)
        cells.push_back({p.y(), p.x(), QStringLiteral("メモ")});
    const QString path = tmp(QStringLiteral("roll.") + format);
    if (format == u"xlsx")
        QVERIFY(bookwriter::writeXlsx(path, cells));
    else if (format == u"xls")
        QVERIFY(bookwriter::writeXls(path, cells));
    else
        QVERIFY(bookwriter::writeFile(path, bookwriter::csvBytes(cells)));

    core::RollCall rc;
    prepareRoll(rc);
    const auto out = files::loadRollFile(rc, path, files::branchFor(path));
    QCOMPARE(int(out.kind), kind);
    using K = files::LoadOutcome::Kind;
    if (out.kind == K::Loaded) {
        QCOMPARE(rc.rollColCount(), columns);
        QCOMPARE(rc.fullRoll().colCount(), columns + 1);
        return;
    }
    // Refused before anything was touched: the roll on screen and its check-in stay.
    QCOMPARE(rc.rollRowCount(), 5);
    QCOMPARE(rc.fullRoll().cell(1, 1), QStringLiteral("A01"));
    QCOMPARE(rc.fullRoll().cell(0, 1), QStringLiteral("1"));
    QVERIFY(rc.modified());
    if (out.kind != K::TooManyColumns)
        return;
    QCOMPARE(out.columns, columns);
    QCOMPARE(out.farCell, farCell);
    const int limit = format == u"csv" ? 257 : 256;
    const QString text = QStringLiteral("名簿の列が多すぎます（%1 列、%2 列まで）。\n"
                                        "セル %3 までデータがあります。"
                                        "不要なデータを削除してから開いてください。");
    QCOMPARE(out.reason, text.arg(columns).arg(limit).arg(farCell));
}

// A 1,199-row roll with a stray cell in XFD on every row is refused at the cost of its cells:
// nothing of rows x 16,384 is ever made (that took some 500 MB).
void TstRollFaults::wideRangeRefusedWithinItsCells() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's shadow memory needs the address space");
#endif
    std::vector<Cell> strays;
    for (int r = 0; r < 1199; ++r)
        strays.push_back({r, 16383, QStringLiteral("メモ")});
    const QString path = tmp(QStringLiteral("wide.xlsx"));
    QVERIFY(bookwriter::writeXlsx(path, bookwriter::roll(1199, 6, strays)));
    core::RollCall rc;
    prepareRoll(rc);
    const qint64 now = addressSpace();
    QVERIFY(now > 0);
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    rlimit tight = old;
    tight.rlim_cur = rlim_t(now + (256LL << 20));
    QCOMPARE(setrlimit(RLIMIT_AS, &tight), 0);
    files::LoadOutcome out;
    try {
        out = files::loadRollFile(rc, path, files::RollBranch::Workbook);
    } catch (...) {
        setrlimit(RLIMIT_AS, &old);
        QFAIL("the load ran out of address space");
    }
    setrlimit(RLIMIT_AS, &old);
    QCOMPARE(int(out.kind), int(files::LoadOutcome::Kind::TooManyColumns));
    QCOMPARE(out.farCell, QStringLiteral("XFD1"));
}

void TstRollFaults::xlsGrid_data() {
    QTest::addColumn<bool>("biff8");
    QTest::addColumn<bool>("mulrk");
    QTest::addColumn<QList<QPoint>>("numbers"); // cells beside a header in A1: x col, y row
    QTest::addColumn<QString>("refusal");       // empty: read

    QTest::newRow("BIFF8 column IV") << true << false << QList<QPoint>{{255, 1}} << "";
    QTest::newRow("BIFF8 column IW") << true << false << QList<QPoint>{{256, 1}} << "IW2";
    QTest::newRow("BIFF8 column XFD") << true << false << QList<QPoint>{{16383, 0}} << "XFD1";
    QTest::newRow("BIFF8 row 65536") << true << false << QList<QPoint>{{1, 65535}} << "";
    QTest::newRow("BIFF8 MULRK ending in IV")
        << true << true << QList<QPoint>{{253, 1}, {254, 1}, {255, 1}} << "";
    QTest::newRow("BIFF8 MULRK running past IV")
        << true << true << QList<QPoint>{{254, 1}, {255, 1}, {256, 1}} << "IW2";
    QTest::newRow("BIFF5 row 16384") << false << false << QList<QPoint>{{0, 16383}} << "";
    QTest::newRow("BIFF5 row 16385") << false << false << QList<QPoint>{{0, 16384}} << "A16385";
    QTest::newRow("BIFF5 column IW") << false << false << QList<QPoint>{{256, 0}} << "IW1";
}

void TstRollFaults::xlsGrid() {
    QFETCH(bool, biff8);
    QFETCH(bool, mulrk);
    QFETCH(QList<QPoint>, numbers);
    QFETCH(QString, refusal);
    std::vector<Cell> cells{{0, 0, QStringLiteral("ID")}};
    for (const QPoint& p : numbers)
        cells.push_back({p.y(), p.x(), QString::number(p.x()), true});
    files::SheetCells sheet;
    QString error;
    const bool ok = files::readXls(bookwriter::xlsBytes(cells, biff8, mulrk), sheet, error);
    if (refusal.isEmpty()) {
        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(sheet.farCol(), numbers.last().x());
        return;
    }
    QVERIFY(!ok);
    QCOMPARE(error,
             QStringLiteral("ファイルが壊れています（セル %1 がシートの範囲外です）").arg(refusal));
}

void TstRollFaults::notRegularFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO") << "fifo"
                          << "通常のファイルではありません（名前付きパイプ）";
    QTest::newRow("folder") << "folder" << core::reasonText(EISDIR);
    QTest::newRow("device") << "device"
                            << "通常のファイルではありません（装置）";
    QTest::newRow("missing") << "missing"
                             << "ファイルを開けません（" + core::reasonText(ENOENT) + "）";
    QTest::newRow("folder missing on the way")
        << "notdir"
        << "ファイルを開けません（" + core::reasonText(ENOTDIR) + "）";
}

// Refused with the reason and at once: a FIFO with no writer must not hold the open.
void TstRollFaults::notRegularFiles() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QString path = tmp(QStringLiteral("roll.xlsx"));
    if (kind == u"fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == u"folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == u"device") {
        path = QStringLiteral("/dev/null");
    } else if (kind == u"notdir") {
        QVERIFY(bookwriter::writeFile(tmp(QStringLiteral("plain")), "x"));
        path = tmp(QStringLiteral("plain/roll.xlsx"));
    }
    CPfExcel reader;
    auto opening = std::async(std::launch::async, [&] { return reader.OpenBook(path); });
    if (opening.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Let a blocked open go, so that the test can end and say so.
        const int w = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (w >= 0)
            ::close(w);
        opening.wait();
        QFAIL("the open blocked");
    }
    QVERIFY(!opening.get());
    QCOMPARE(reader.lastError, reason);
    // The window shows the same reason.
    core::RollCall rc;
    prepareRoll(rc);
    const auto out = files::loadRollFile(rc, path, files::RollBranch::Workbook);
    QCOMPARE(int(out.kind), int(files::LoadOutcome::Kind::Unreadable));
    QCOMPARE(out.reason, reason);
}

void TstRollFaults::fileChangesDuringRead_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("unchanged") << "";
    QTest::newRow("shrinks") << "shrinks";
    QTest::newRow("grows") << "grows";
    QTest::newRow("rewritten, same size") << "rewritten";
}

// The change comes after the first chunk, at the same point of every run.
void TstRollFaults::fileChangesDuringRead() {
    QFETCH(QString, change);
    const QString path = tmp(QStringLiteral("big.csv"));
    QByteArray bytes;
    while (bytes.size() < (3 << 20))
        bytes += "S0001,山田 太郎,1組,12345678901234567890\r\n";
    QVERIFY(bookwriter::writeFile(path, bytes));
    // An old time, so that a rewrite within the clock's tick still shows.
    const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    gChangedPath = path;
    gChange = change;
    files::testing::afterChunk = changeFileOnce;
    QByteArray read;
    QString reason;
    const bool ok = files::readFileBytes(path, 128 << 20, read, reason);
    QVERIFY(gChange.isEmpty()); // the seam acted
    if (change.isEmpty()) {
        QVERIFY2(ok, qPrintable(reason));
        QCOMPARE(read, bytes);
        return;
    }
    QVERIFY(!ok);
    QVERIFY(read.isEmpty());
    QCOMPARE(reason, QStringLiteral("読み込みの途中でファイルが変更されました（もう一度開いてくださ"
                                    "い）"));
}

void TstRollFaults::exceptionsInParserCallbacks_data() {
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<QString>("exception");
    QTest::addColumn<bool>("onWorker"); // the shared strings' own thread
    QTest::addColumn<QString>("reason");
    const QString unexpected = QStringLiteral("読み込みの途中で予期しないエラーが起きました");
    const QString memory = QStringLiteral("メモリが足りません");
    QTest::newRow("relationships")
        << QByteArray("Relationship") << "runtime" << false << unexpected;
    QTest::newRow("sheet cell") << QByteArray("c") << "runtime" << false << unexpected;
    QTest::newRow("sheet cell, out of memory") << QByteArray("c") << "bad_alloc" << false << memory;
    QTest::newRow("shared string") << QByteArray("si") << "runtime" << true << unexpected;
    QTest::newRow("shared string, out of memory")
        << QByteArray("si") << "bad_alloc" << true << memory;
}

// A throw inside expat's callback or on the shared-strings thread is a clean refusal, leaves
// nothing behind (the sanitizer build checks for leaks) and the next read works as before.
void TstRollFaults::exceptionsInParserCallbacks() {
    QFETCH(QByteArray, element);
    QFETCH(QString, exception);
    QFETCH(bool, onWorker);
    QFETCH(QString, reason);
    const QString path = tmp(QStringLiteral("roll.xlsx"));
    QVERIFY(bookwriter::writeXlsx(path, bookwriter::roll(200, 6)));
    gThrowAt = element;
    gThrowBadAlloc = exception == u"bad_alloc";
    gThrownOn = {};
    gArmed = true;
    files::xlsx::testing::onElement = throwAtElement;
    CPfExcel reader;
    QVERIFY(!reader.OpenBook(path));
    QCOMPARE(reader.lastError, reason);
    QVERIFY(!gArmed); // thrown
    QCOMPARE(gThrownOn != std::this_thread::get_id(), onWorker);

    files::xlsx::testing::onElement = nullptr;
    QVERIFY2(reader.OpenBook(path), qPrintable(reader.lastError));
    QCOMPARE(reader.GetRowCount(), 200);
    QStringList row;
    QVERIFY(reader.ReadRow(199, row));
    QCOMPARE(row.value(1), QStringLiteral("名前199-1"));
}

// As QSaveFile did: a link stays a link and the file it names is replaced, keeping its
// permissions; nothing is left beside it.
void TstRollFaults::saveThroughLinkKeepsPermissions() {
    const QString real = tmp(QStringLiteral("real.csv"));
    const QString link = tmp(QStringLiteral("link.csv"));
    QVERIFY(bookwriter::writeFile(real, "old\r\n"));
    QCOMPARE(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    QVERIFY(QFile::link(real, link));
    const core::RollTable roll = smallRoll();
    files::saveRollFile(roll, link);
    QVERIFY(QFileInfo(link).isSymLink());
    QFile f(real);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), files::savedRollBytes(roll));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(real).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TstRollFaults::saveOverFolder() {
    const QString target = tmp(QStringLiteral("roll.csv"));
    QVERIFY(QDir().mkdir(target));
    try {
        files::saveRollFile(core::RollTable(2, 2), target);
        QFAIL("saved over a folder");
    } catch (const core::Error& e) {
        QCOMPARE(e.message(), QStringLiteral("ファイル %1 を作成できません。%2")
                                  .arg(target, core::reasonText(EISDIR)));
    }
    QVERIFY(QFileInfo(target).isDir());
}

// Killed in the middle of a stream of saves, the file is one whole roll or the other; a
// temporary file left by a kill at the wrong moment goes with the next save.
void TstRollFaults::killedDuringSave() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("roll.csv"));
    for (int round = 0; round < 5; ++round) {
        auto w = std::make_unique<QProcess>();
        w->setWorkingDirectory(dir.path());
        w->start(QStringLiteral(FAULTWRITER), {QStringLiteral("save"), path});
        QVERIFY(w->waitForReadyRead(30000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 30000); // one save has completed
        QTest::qWait(5 + round * 13);
        ::kill(pid_t(w->processId()), SIGKILL);
        QVERIFY(w->waitForFinished());
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray bytes = saved.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QVERIFY(bytes.endsWith("\r\n"));
        const QList<QByteArray> lines = bytes.mid(3).split('\n');
        QCOMPARE(lines.size(), 1199 + 1);
        const bool isA = lines[0].startsWith(",A0,");
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            QVERIFY(lines[i].contains(isA ? ",A" : ",B"));
        for (const QString& name : entries(dir.path()))
            QVERIFY2(name == u"roll.csv" || isTempName(name), qPrintable(name));
    }
    files::saveRollFile(smallRoll(), path);
    QCOMPARE(entries(dir.path()), QStringList{"roll.csv"});
}

// A save killed before its file is complete: an unnamed file leaves nothing; a named one (a
// file system without unnamed files) leaves it, and the next save removes it, as it removes
// an older leftover. The old roll is whole throughout.
void TstRollFaults::killedMidSave_data() {
    QTest::addColumn<bool>("named");
    QTest::newRow("unnamed until whole") << false;
    QTest::newRow("named from the start") << true;
}

void TstRollFaults::killedMidSave() {
    QFETCH(bool, named);
    const QString path = tmp(QStringLiteral("roll.csv"));
    files::saveRollFile(smallRoll(), path);
    const QString older = tmp(QStringLiteral("roll.csv.varnolt-0ld3r1.tmp"));
    QVERIFY(bookwriter::writeFile(older, "left by an older kill"));
    QProcess w;
    QStringList args{QStringLiteral("savehang"), path};
    if (named)
        args << QStringLiteral("named");
    w.start(QStringLiteral(FAULTWRITER), args);
    QByteArray out;
    while (!out.contains("writing") && w.waitForReadyRead(30000))
        out += w.readAllStandardOutput();
    QVERIFY(out.contains("writing"));
    ::kill(pid_t(w.processId()), SIGKILL);
    QVERIFY(w.waitForFinished());
    QStringList left = entries(dir_->path());
    left.removeOne(QStringLiteral("roll.csv"));
    QVERIFY(!QFile::exists(older)); // removed as the killed save began
    QCOMPARE(left.size(), named ? 1 : 0);
    if (named)
        QVERIFY2(isTempName(left[0]), qPrintable(left[0]));
    QFile old(path);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), files::savedRollBytes(smallRoll()));
    files::saveRollFile(smallRoll(), path);
    QCOMPARE(entries(dir_->path()), QStringList{"roll.csv"});
}

// Only what a save left is removed: a plain file of this user, with the temporary name of a
// save to this target, that no running save holds. Anything else stays as it was.
void TstRollFaults::staleTempFiles_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    const QString ours = QStringLiteral("roll.csv.varnolt-Ab12Cd.tmp");
    QTest::newRow("left by a kill") << ours << "file" << true;
    QTest::newRow("a running save's") << ours << "locked" << false;
    QTest::newRow("link to a file outside") << ours << "link" << false;
    QTest::newRow("folder") << ours << "folder" << false;
    QTest::newRow("FIFO") << ours << "fifo" << false;
    QTest::newRow("second name of a file") << ours << "hardlink" << false;
    QTest::newRow("another user's") << ours << "nobody" << false;
    QTest::newRow("user's backup") << "roll.csv.backup"
                                   << "file" << false;
    QTest::newRow("older pattern") << "roll.csv.Ab12Cd"
                                   << "file" << false;
    QTest::newRow("five letters") << "roll.csv.varnolt-Ab12C.tmp"
                                  << "file" << false;
    QTest::newRow("another roll's") << "roll2.csv.varnolt-Ab12Cd.tmp"
                                    << "file" << false;
    QTest::newRow("other letters") << "roll.csv.varnolt-Ab1-Cd.tmp"
                                   << "file" << false;
}

void TstRollFaults::staleTempFiles() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    const QString path = tmp(QStringLiteral("roll.csv"));
    const QString planted = tmp(name);
    QTemporaryDir outsideDir;
    const QString outside = outsideDir.filePath(QStringLiteral("outside.txt"));
    QVERIFY(bookwriter::writeFile(outside, "outside"));
    const QByteArray plantedName = QFile::encodeName(planted);
    int held = -1;
    if (kind == u"link") {
        QVERIFY(QFile::link(outside, planted));
    } else if (kind == u"folder") {
        QVERIFY(QDir().mkdir(planted));
    } else if (kind == u"fifo") {
        QCOMPARE(::mkfifo(plantedName.constData(), 0600), 0);
    } else if (kind == u"hardlink") {
        QCOMPARE(::link(QFile::encodeName(outside).constData(), plantedName.constData()), 0);
    } else {
        QVERIFY(bookwriter::writeFile(planted, "left"));
        if (kind == u"locked") {
            held = ::open(plantedName.constData(), O_RDONLY | O_CLOEXEC);
            QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
        } else if (kind == u"nobody") {
            if (::geteuid() != 0)
                QSKIP("only root gives a file away");
            QCOMPARE(::chown(plantedName.constData(), 65534, 65534), 0);
        }
    }
    files::saveRollFile(smallRoll(), path);
    if (held >= 0)
        ::close(held);
    struct stat st {};
    QCOMPARE(::lstat(plantedName.constData(), &st) != 0, removed);
    QFile out(outside);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.readAll(), QByteArray("outside"));
    QStringList left = entries(dir_->path());
    left.removeOne(QStringLiteral("roll.csv"));
    QCOMPARE(left, removed ? QStringList() : QStringList{name});
}

QTEST_GUILESS_MAIN(TstRollFaults)
#include "tst_rollfaults.moc"
