// Loading and saving rolls through the window: menu, drop, the save question, saved bytes.
#include "fakedialogs.h"
#include "formparts.h"
#include "oserror.h"
#include "rollcolumns.h"
#include "rowtext.h"
#include "stringgrid.h"
#include "testroll.h"
#include "unit1.h"
#include "waits.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>

namespace {

// The fixtures folder is fixed at build time through the VARNOLT_FIXTURES macro, which has to
// expand to a string literal for QStringLiteral to accept it.
const QString kFixtures = QStringLiteral(VARNOLT_FIXTURES);
const QByteArray kBom("\xEF\xBB\xBF");

// Gives an empty array when the file cannot be opened, so a save that wrote nothing shows up as a
// failed comparison of contents.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces any old contents. The file is closed when f goes out of scope, so the bytes are on the
// path before the caller starts a load. A failed QVERIFY marks the test as failed but returns from
// this helper only; the caller runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// Drives a real TForm1 whose dialogs are replaced by FakeDialogs: a test queues answers and paths,
// triggers a load or save, and then reads what was asked, the roll and the files. A load is still
// running when LoadRoll returns, so its results may be checked only after settled().
class TstRollFiles : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void loadWorkbook_data();
    void loadWorkbook();
    void loadSavedCsv();
    void extensions_data();
    void extensions();
    void capacity_data();
    void capacity();
    void unreadableKeepsRoll();
    void openDialogCancel();
    void questionBeforeLoad_data();
    void questionBeforeLoad();
    void questionAtShutDown();
    void savedBytesDefault();
    void savedBytesAfterSort();
    void saveFailures_data();
    void saveFailures();
    void saveOverOpenFile();
    void roundTrip();
    void drop();
    void headerRowComesBack_data();
    void headerRowComesBack();

  private:
    QString tmp(const QString& name) const { return dir_->filePath(name); }
    // Loads a file from the fixtures folder and waits for the load to end. As in writeFile, a
    // failed QVERIFY leaves just this helper, not the calling test.
    void loadFixture(const QString& name) {
        form_->LoadRoll(kFixtures + u'/' + name);
        QVERIFY(settled(*form_));
        QVERIFY(settled(*form_));
    }
    // Looks the roll call up through form_ on each use, so it follows the form when a test
    // replaces it.
    core::RollCall& rc() { return form_->rollCall(); }

    std::unique_ptr<QTemporaryDir> dir_;
    // Both raw pointers belong to the test. The form is built on a reference to the dialogs, so it
    // has to be deleted before them.
    FakeDialogs* dialogs_ = nullptr;
    TForm1* form_ = nullptr;
};

// Runs before each data row, so no roll, queued answer or file carries over. The history goes to
// the temporary folder before the window is shown.
void TstRollFiles::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    dialogs_ = new FakeDialogs;
    form_ = new TForm1(*dialogs_);
    rc().setHistoryPath(tmp(QStringLiteral("hist.txt")));
    form_->show();
}

// Clears the unsaved mark first, because deleting a form with unsaved check-ins asks the save
// question (see questionAtShutDown). The form goes before the dialogs it refers to, and the folder
// last.
void TstRollFiles::cleanup() {
    setUnsaved(rc(), false);
    delete form_;
    delete dialogs_;
    dir_.reset();
}

void TstRollFiles::loadWorkbook_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("xlsx") << "roll.xlsx";
    QTest::newRow("xls") << "roll.xls";
}

// The same expectations hold for both workbook formats, and for the full and the pending table
// alike, since nobody is checked in after a load.
void TstRollFiles::loadWorkbook() {
    QFETCH(QString, file);
    setTestRoll(rc(), {"確認", "ID"}, {{"", "kept"}});
    rc().checkIn(QStringLiteral("kept")); // the last ID, which a load keeps
    // The check-in above would otherwise make the load ask the save question, and the check for no
    // dialogs would fail.
    setUnsaved(rc(), false);
    // Starts from a tab other than the one a load shows, so that the index of 1 checked below
    // proves a switch.
    form_->setTabIndex(2);
    loadFixture(file);
    QVERIFY2(dialogs_->asked.isEmpty(), qPrintable(dialogs_->texts().join(u'|')));
    for (const core::RollTable* t : {&rc().fullRoll(), &rc().pendingRoll()}) {
        QCOMPARE(t->rowCount(), 4);
        QCOMPARE(t->colCount(), 5);
        QCOMPARE(t->rowCells(0),
                 QStringList({"確認", "学籍番号", "クラス", "出席番号", "学生氏名"}));
        QCOMPARE(t->rowCells(2), QStringList({"", "A02", "1A", "2", "佐藤, 花子"}));
    }
    // The row count includes the header: 4 rows for three students, hence 0／3 below. The roll's
    // column count is 4 where the tables have 5 columns, one less.
    QCOMPARE(rc().rollRowCount(), 4);
    QCOMPARE(rc().rollColCount(), 4);
    QCOMPARE(rc().lastId(), QByteArray("kept"));
    QVERIFY(!rc().modified());
    QCOMPARE(ui(form_).PageControl1->currentIndex(), 1);
    QVERIFY(ui(form_).Label1->isHidden());
    QCOMPARE(ui(form_).LabelCount->text(), QStringLiteral("0／3"));
    QCOMPARE(ui(form_).StringGrid1->colWidth(0), 50);
}

// A count already in the file is kept as text in the first column of both tables, but it does not
// count as progress: A01 comes in with 2, is still pending, and the label starts at 0／2.
void TstRollFiles::loadSavedCsv() {
    const QString path = tmp(QStringLiteral("saved.csv"));
    writeFile(path, kBom + "確認,ID,名前\r\n2,A01,\"山田 太郎\"\r\n,A02,花子\r\n");
    form_->LoadRoll(path);
    QVERIFY(settled(*form_));
    QVERIFY(dialogs_->asked.isEmpty());
    QCOMPARE(rc().fullRoll().colCount(), 4); // one more than the file; the last stays empty
    QCOMPARE(wholeColumn(rc().fullRoll(), 0), QStringList({"確認", "2", ""}));
    QCOMPARE(rc().pendingRoll().rowCells(1), QStringList({"2", "A01", "山田 太郎", ""}));
    QCOMPARE(ui(form_).LabelCount->text(), QStringLiteral("0／2"));
}

void TstRollFiles::extensions_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("loads");
    QTest::newRow("no extension") << "class" << false;
    // The dot belongs to the folder. Taking everything after the last dot of the whole path would
    // give "2024/class" as the extension.
    QTest::newRow("dot in a folder only") << "rolls.2024/class" << false;
    QTest::newRow("other extension") << "class.txt" << false;
    QTest::newRow("two dots") << "class.old.xlsx" << true;
    QTest::newRow("upper case") << "ROLL.XLSX" << true;
    QTest::newRow("mixed case csv") << "class.Csv" << true;
}

// The save question comes before the extension is judged. After a refusal the roll is as it was
// and still marked unsaved, even though the question was answered with No.
void TstRollFiles::extensions() {
    QFETCH(QString, name);
    QFETCH(bool, loads);
    const QString path = tmp(name);
    // One of the names has a folder in it, which must exist before the file can be written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Names ending in "sv" in any case get CSV text; the others get a real workbook, so a refusal
    // can only be due to the name and not to the contents.
    if (name.endsWith(QStringLiteral("sv"), Qt::CaseInsensitive))
        writeFile(path, "確認,ID\r\n,A01\r\n");
    else
        QVERIFY(QFile::copy(kFixtures + QStringLiteral("/roll.xlsx"), path));
    setUnsaved(rc(), true);
    dialogs_->answers = {QMessageBox::No};
    form_->LoadRoll(path);
    QVERIFY(settled(*form_));
    QCOMPARE(dialogs_->asked.first().text, QStringLiteral("出欠を保存しますか？")); // asked first
    if (loads) {
        QCOMPARE(dialogs_->asked.size(), 1);
        QCOMPARE(rc().fullRoll().cell(1, 1), QStringLiteral("A01"));
        QVERIFY(!rc().modified());
    } else {
        QCOMPARE(dialogs_->texts().last(), QStringLiteral("Excelファイルを指定してください。"));
        QCOMPARE(rc().rollRowCount(), 0);
        QVERIFY(rc().modified());
    }
}

// A plain name is a fixture. "csv:N" makes a CSV of N rows with the header counted, and "wide:N"
// one of N columns. The number in the refusal differs between workbook and CSV, so each row
// carries its own text.
void TstRollFiles::capacity_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("1199 rows") << "roll1199.xlsx" << true << "";
    QTest::newRow("1200 rows") << "roll1200.xlsx" << false << "1199人までしか対応していません。";
    QTest::newRow("1200 csv rows") << "csv:1200" << false << "1200人までしか対応していません。";
    // KN is column 300 in spreadsheet letters: K is 11 and N is 14, and 11 × 26 + 14 = 300. The
    // row is 1 because the last filled cell is in the header.
    const QString wide = QStringLiteral("名簿の列が多すぎます（300 列、257 列まで）。\n"
                                        "セル KN1 までデータがあります。"
                                        "不要なデータを削除してから開いてください。");
    QTest::newRow("300 csv columns") << "wide:300" << false << wide;
}

// A load that is too large must be refused before the roll on screen is touched, so the test first
// puts a check-in there and compares the state afterwards.
void TstRollFiles::capacity() {
    QFETCH(QString, file);
    QFETCH(bool, accepted);
    QFETCH(QString, refusal);
    // A roll with an unsaved check-in on screen.
    loadFixture(QStringLiteral("roll.xlsx"));
    form_->setTabIndex(0);
    QChar enter(13);
    ui(form_).Edit1->setText(QStringLiteral("A02"));
    form_->Edit1KeyPress(enter);
    QVERIFY(rc().modified());
    const QString progress = ui(form_).LabelCount->text();

    dialogs_->answers = {QMessageBox::No};
    if (file.startsWith(QStringLiteral("wide:"))) {
        // For "wide:300" this writes 確認, 299 commas and メモ, which makes 300 fields with text in
        // the last one. The student row stays short, so the header alone sets the width.
        writeFile(tmp(QStringLiteral("wide.csv")),
                  "確認" + QByteArray(file.mid(5).toInt() - 1, ',') + "メモ\r\n,A01\r\n");
        form_->LoadRoll(tmp(QStringLiteral("wide.csv")));
        QVERIFY(settled(*form_));
    } else if (file.startsWith(QStringLiteral("csv:"))) {
        QByteArray bytes = "確認,ID\r\n";
        // With "csv:1200" i runs from 1 to 1199, which together with the header gives 1200 rows.
        for (int i = 1; i < file.mid(4).toInt(); ++i)
            bytes += ",S" + QByteArray::number(i) + "\r\n";
        writeFile(tmp(QStringLiteral("big.csv")), bytes);
        form_->LoadRoll(tmp(QStringLiteral("big.csv")));
        QVERIFY(settled(*form_));
    } else {
        loadFixture(file);
    }
    if (accepted) {
        // 1199 rows are the header and 1198 students, so the last student is in row 1198.
        QCOMPARE(rc().rollRowCount(), 1199);
        QCOMPARE(ui(form_).LabelCount->text(), QStringLiteral("0／1198"));
        QCOMPARE(rc().fullRoll().cell(1, 1198), QStringLiteral("S01198"));
        return;
    }
    QCOMPARE(dialogs_->texts().last(), refusal);
    // Refused before anything was cleared: the roll and its check-in stay.
    QCOMPARE(rc().rollRowCount(), 4);
    // A02 is in row 2 of the full roll and keeps its count. The check-in took it out of the
    // pending roll, which leaves the header and two students, 3 rows.
    QCOMPARE(rc().fullRoll().cell(0, 2), QStringLiteral("1"));
    QCOMPARE(rc().pendingRoll().rowCount(), 3);
    QVERIFY(rc().modified());
    QCOMPARE(ui(form_).LabelCount->text(), progress);
    QVERIFY(ui(form_).Label1->isHidden());
}

// The first dialog is the save question, the second the error. The error names the file without
// its folder.
void TstRollFiles::unreadableKeepsRoll() {
    loadFixture(QStringLiteral("roll.xlsx"));
    setUnsaved(rc(), true);
    dialogs_->answers = {QMessageBox::No};
    loadFixture(QStringLiteral("garbage.xlsx"));
    QCOMPARE(dialogs_->asked.size(), 2);
    const auto& box = dialogs_->asked[1];
    QVERIFY(box.text.startsWith(QStringLiteral("名簿を読み込めませんでした。\ngarbage.xlsx\n")));
    // The reason after the file name is not pinned to a wording; the text only has to be longer
    // than the fixed part.
    QVERIFY(box.text.size() >
            QStringLiteral("名簿を読み込めませんでした。\ngarbage.xlsx\n").size());
    QCOMPARE(box.caption, QStringLiteral("確認"));
    QCOMPARE(rc().rollRowCount(), 4);
    QCOMPARE(rc().fullRoll().cell(1, 1), QStringLiteral("A01"));
    QVERIFY(rc().modified());
}

// With no path queued the open dialog counts as cancelled, and the save question must not appear
// even though there are unsaved check-ins. The second click has a path and goes through to the
// load.
void TstRollFiles::openDialogCancel() {
    setUnsaved(rc(), true);
    form_->OpenClick();
    QVERIFY(settled(*form_)); // cancelled: not even the save question
    QVERIFY(dialogs_->asked.isEmpty());
    dialogs_->openPaths = {kFixtures + QStringLiteral("/roll.xls")};
    dialogs_->answers = {QMessageBox::No};
    form_->OpenClick();
    QVERIFY(settled(*form_));
    QCOMPARE(rc().rollRowCount(), 4);
}

void TstRollFiles::questionBeforeLoad_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("savePath"); // empty: the save dialog is cancelled
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("yes") << int(QMessageBox::Yes) << "before.csv" << true << true;
    QTest::newRow("no") << int(QMessageBox::No) << "" << false << true;
    // A way back: the roll on screen stays with its counts.
    QTest::newRow("yes, then cancel") << int(QMessageBox::Yes) << "" << false << false;
    QTest::newRow("cancel, Esc or close") << int(QMessageBox::Cancel) << "" << false << false;
}

// Whatever the answer, the roll is either replaced and no longer unsaved, or kept with its count
// and still unsaved. Cancelling the save dialog after Yes also stops the load.
void TstRollFiles::questionBeforeLoad() {
    QFETCH(int, answer);
    QFETCH(QString, savePath);
    QFETCH(bool, saved);
    QFETCH(bool, loaded);
    loadFixture(QStringLiteral("roll.xlsx"));
    // Stands in for a check-in of A01, who is in row 1.
    rc().fullRoll().setCell(0, 1, QStringLiteral("1"));
    setUnsaved(rc(), true);
    dialogs_->answers = {QMessageBox::StandardButton(answer)};
    if (!savePath.isEmpty())
        dialogs_->savePaths = {tmp(savePath)};
    loadFixture(QStringLiteral("roll.xls"));
    QCOMPARE(dialogs_->asked.size(), 1);
    QCOMPARE(dialogs_->asked[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QCOMPARE(dialogs_->asked[0].icon, QMessageBox::NoIcon);
    QCOMPARE(QFile::exists(tmp(QStringLiteral("before.csv"))), saved);
    // The leading line break ties the 1 to the start of a record, so it can only be A01's count.
    if (saved)
        QVERIFY(readAll(tmp(QStringLiteral("before.csv"))).contains("\r\n1,A01,"));
    QCOMPARE(rc().fullRoll().cell(0, 1), loaded ? QString() : QStringLiteral("1"));
    QCOMPARE(rc().modified(), !loaded);
}

// Deleting the form asks the save question and completes the save before delete returns, so the
// file can be read at once. Row 3 of the fixture is B01.
void TstRollFiles::questionAtShutDown() {
    loadFixture(QStringLiteral("roll.xlsx"));
    rc().fullRoll().setCell(0, 3, QStringLiteral("1"));
    setUnsaved(rc(), true);
    dialogs_->answers = {QMessageBox::Yes};
    dialogs_->savePaths = {tmp(QStringLiteral("end.csv"))};
    delete form_;
    form_ = nullptr;
    QCOMPARE(dialogs_->texts(), QStringList({"出欠を保存しますか？"}));
    QVERIFY(readAll(tmp(QStringLiteral("end.csv"))).contains("\r\n1,B01,"));
    form_ = new TForm1(*dialogs_); // for cleanup()
}

// Saves the form as it starts, with no roll loaded: the default header, whose first cell is 出欠,
// and four empty rows. Five empty fields make four commas.
void TstRollFiles::savedBytesDefault() {
    dialogs_->savePaths = {tmp(QStringLiteral("default"))}; // the dialog adds the suffix
    form_->SaveClick();
    QByteArray expected = kBom + "出欠,ID,クラス,出席番号,学生氏名\r\n";
    for (int i = 0; i < 4; ++i)
        expected += ",,,,\r\n";
    QCOMPARE(readAll(tmp(QStringLiteral("default"))), expected);
    // The dialog offers the name chosen last.
    dialogs_->savePaths = {QString()};
    // An empty path cancels this second save dialog; it is opened just to see which path it
    // offers.
    form_->SaveClick();
    QCOMPARE(dialogs_->saveLastPaths.last(), tmp(QStringLiteral("default")));
}

void TstRollFiles::savedBytesAfterSort() {
    loadFixture(QStringLiteral("roll.xlsx"));
    rc().fullRoll().setCell(3, 1, QString()); // an empty cell in a row that will move
    form_->resize(560, 420);
    form_->ArrangeGrids();
    // Column 0 is 50 wide plus a line of 1, so x = 51 + 2 falls just inside column 1. The next
    // click skips three more columns of equal width and lands in column 4, the name; the width is
    // read after ArrangeGrids, so the point fits the current layout.
    form_->SortGridsByColumn(QPoint(51 + 2, 5)); // header of column 1, the ID: no move
    form_->SortGridsByColumn(QPoint(51 + 3 * (ui(form_).StringGrid1->colWidth(1) + 1) + 2, 5));
    dialogs_->savePaths = {tmp(QStringLiteral("sorted.csv"))};
    form_->SaveClick();
    const QByteArray bytes = readAll(tmp(QStringLiteral("sorted.csv")));
    // The header must still be first after the sort. The checks below cover the quoting: the
    // emptied cell comes out as a quoted space, a name with a comma is quoted, and quotes inside a
    // name are doubled.
    QVERIFY(bytes.startsWith(kBom + "確認,学籍番号,クラス,出席番号,学生氏名\r\n"));
    QVERIFY2(bytes.contains(",A01,1A,\" \",\"山田 太郎\"\r\n"), bytes.constData());
    QVERIFY(bytes.contains("\"佐藤, 花子\"") && bytes.contains("\"鈴木 \"\"一郎\"\"\""));
    QVERIFY(bytes.endsWith("\r\n"));
}

void TstRollFiles::saveFailures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message"); // %1: the full path
    // ENOTDIR is what the system reports when a plain file stands where a folder is needed; EFBIG
    // is what a write past the file size limit gives once its signal is ignored.
    QTest::newRow("folder is a file")
        << "notdir"
        << "ファイル %1 を作成できません。" + core::reasonText(ENOTDIR);
    QTest::newRow("disk full midway") << "fsize"
                                      << "ファイル %1 に書き込めません。" + core::reasonText(EFBIG);
}

// A failed save leaves the old file exactly as it was and modified set.
void TstRollFiles::saveFailures() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    // 1199 rows take more than 4096 bytes, so in the size case the save fails after part of the
    // data has been written.
    loadFixture(QStringLiteral("roll1199.xlsx"));
    setUnsaved(rc(), true);
    QString target = tmp(QStringLiteral("roll.csv"));
    writeFile(target, "old contents\r\n");
    if (kind == u"notdir") {
        writeFile(tmp(QStringLiteral("plain")), "x");
        // The parent of this path is the plain file just written, so nothing can be created there.
        target = tmp(QStringLiteral("plain/roll.csv"));
    }
    dialogs_->savePaths = {target};
    rlimit old{};
    if (kind == u"fsize") {
        // Writes past 4 KiB fail as on a full disk; the signal is turned into an error.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again without privileges.
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    form_->SaveClick();
    // The limit holds for the whole process. It is lifted before the checks, since a failing check
    // returns at once and would leave it in force for the tests that follow.
    if (kind == u"fsize")
        setrlimit(RLIMIT_FSIZE, &old);
    QCOMPARE(dialogs_->asked.size(), 1);
    QCOMPARE(dialogs_->asked[0].caption, QStringLiteral("Varnolt"));
    QCOMPARE(dialogs_->asked[0].icon, QMessageBox::Critical);
    QCOMPARE(dialogs_->asked[0].text,
             core::withFullStop(message.arg(QFileInfo(target).absoluteFilePath())));
    QVERIFY(rc().modified());
    QCOMPARE(readAll(tmp(QStringLiteral("roll.csv"))), QByteArray("old contents\r\n"));
    // No temporary file is left behind next to the old one.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden).filter(".csv").size(), 1);
}

// Another program holding the old file open keeps reading the old file whole; the path
// names the complete new one.
void TstRollFiles::saveOverOpenFile() {
    const QString target = tmp(QStringLiteral("open.csv"));
    writeFile(target, "old contents\r\n");
    // Opened before the save and read only after it. If the save truncated and rewrote the file in
    // place, this handle would see the new bytes; a new file put under the same name leaves it on
    // the old one.
    QFile holder(target);
    QVERIFY(holder.open(QIODevice::ReadOnly));
    setUnsaved(rc(), true);
    dialogs_->savePaths = {target};
    form_->SaveClick();
    QVERIFY(dialogs_->asked.isEmpty());
    QVERIFY(!rc().modified());
    QCOMPARE(holder.readAll(), QByteArray("old contents\r\n"));
    QVERIFY(readAll(target).startsWith(kBom + "出欠,ID,"));
}

// Saves a roll call and loads it back. The counts survive as text in the first column, while the
// progress starts again at 0／3.
void TstRollFiles::roundTrip() {
    loadFixture(QStringLiteral("roll.xlsx"));
    form_->setTabIndex(0);
    QChar enter(13);
    // An immediate repeat of the last ID is ignored. B01 in between makes the second A02 count, so
    // A02 ends with 2 and B01 with 1.
    for (const char* id : {"A02", "B01", "A02"}) {
        rc().prepareRegistration();
        ui(form_).Edit1->setText(QString::fromLatin1(id));
        form_->Edit1KeyPress(enter);
    }
    dialogs_->savePaths = {tmp(QStringLiteral("result.csv"))};
    form_->SaveClick();
    QVERIFY(!rc().modified());
    form_->LoadRoll(tmp(QStringLiteral("result.csv")));
    QVERIFY(settled(*form_));
    // The save cleared the unsaved mark, so this load asks nothing.
    QVERIFY(dialogs_->asked.isEmpty());
    QCOMPARE(wholeColumn(rc().fullRoll(), 0), QStringList({"確認", "", "2", "1"}));
    // The file has five columns; the sixth, empty one is added by loading a CSV.
    QCOMPARE(rc().fullRoll().rowCells(2), QStringList({"2", "A02", "1A", "2", "佐藤, 花子", ""}));
    QCOMPARE(rc().pendingRoll().rowCount(), 4); // every row is pending again
    QCOMPARE(ui(form_).LabelCount->text(), QStringLiteral("0／3"));
}

void TstRollFiles::drop() {
    // Sends the enter event and, if it is accepted, the drop, as a real drag would; returns
    // whether the enter was accepted. The mime data lives in this lambda, so the window must take
    // the path while it handles the drop, before the load has ended.
    auto dropOn = [](QWidget* target, const QStringList& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return true;
    };
    const QString xls = kFixtures + QStringLiteral("/roll.xls");
    const QString big = kFixtures + QStringLiteral("/roll1199.xlsx");
    form_->RadioButton2Click();
    // With the pending roll chosen, its grid turns the drag away at the enter event, so no load
    // starts.
    QVERIFY(!dropOn(ui(form_).StringGrid2->viewport(), {xls}));
    QCOMPARE(rc().rollRowCount(), 0);
    form_->RadioButton1Click();
    // The second file would give 1199 rows, so 4 rows show that it was left out.
    QVERIFY(dropOn(ui(form_).StringGrid1->viewport(), {xls, big}));
    QVERIFY(settled(*form_));
    QCOMPARE(rc().rollRowCount(), 4); // only the first file of a drop
}

// A completed roll call, or an empty roll, leaves a table without its fixed row; the next load
// gives it back, so a header click, the check-ins and the saved file treat the header as one.
void TstRollFiles::headerRowComesBack_data() {
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("roll call completed")
        << QByteArray("確認,ID\r\n,A01\r\n,B02\r\n") << QStringList({"A01", "B02"});
    QTest::newRow("empty roll") << QByteArray() << QStringList();
}

// Each case first brings the tables into the state without a header row, then loads a normal roll
// and tries sorting, check-ins and saving on it.
void TstRollFiles::headerRowComesBack() {
    QFETCH(QByteArray, first);
    QFETCH(QStringList, ids);
    // Sends a real key event to the box instead of calling the handler, so the path from keyboard
    // to roll call is covered too.
    auto checkIn = [this](const QString& id) {
        ui(form_).Edit1->setText(id);
        QTest::keyClick(ui(form_).Edit1, Qt::Key_Return);
    };
    writeFile(tmp(QStringLiteral("first.csv")), first);
    form_->LoadRoll(tmp(QStringLiteral("first.csv")));
    QVERIFY(settled(*form_));
    ui(form_).PageControl1->setCurrentIndex(0);
    for (const QString& id : ids)
        checkIn(id);
    // For the save question that the check-ins of the completed roll raise before the next load.
    dialogs_->answers = {QMessageBox::No};
    // The students are in descending order so that the sort shows. A header sorted along with them
    // would end up in the middle: A01, B02, ID, S03.
    writeFile(tmp(QStringLiteral("next.csv")), "確認,ID,名前\r\n,S03,c\r\n,B02,b\r\n,A01,a\r\n");
    form_->LoadRoll(tmp(QStringLiteral("next.csv")));
    QVERIFY(settled(*form_));
    QCOMPARE(ui(form_).PageControl1->currentIndex(), 1);
    ui(form_).RadioButton2->click(); // the pending roll is where the fault showed
    // x = 60 is past the 51 pixels of the first column, so this clicks the ID header. Sorting in
    // one grid has to reorder the pending and the full roll alike.
    QTest::mouseClick(ui(form_).StringGrid2->viewport(), Qt::LeftButton, {}, QPoint(60, 5));
    QCOMPARE(wholeColumn(rc().pendingRoll(), 1), QStringList({"ID", "A01", "B02", "S03"}));
    QCOMPARE(wholeColumn(rc().fullRoll(), 1), QStringList({"ID", "A01", "B02", "S03"}));
    // The load switched to tab 1; the ID box is on tab 0.
    ui(form_).PageControl1->setCurrentIndex(0);
    for (const char* id : {"S03", "A01", "B02"})
        checkIn(QString::fromLatin1(id));
    QCOMPARE(form_->panelColour(), TForm1::PanelColour::BtnHighlight);
    QCOMPARE(ui(form_).LabelCount->text(), QStringLiteral("3／3"));
    dialogs_->savePaths = {tmp(QStringLiteral("out.csv"))};
    form_->SaveClick();
    // The fourth column is the empty one a CSV load adds. After the sort it is written as a quoted
    // space in the student rows and as nothing in the header.
    QCOMPARE(readAll(tmp(QStringLiteral("out.csv"))),
             kBom + "確認,ID,名前,\r\n1,A01,a,\" \"\r\n1,B02,b,\" \"\r\n1,S03,c,\" \"\r\n");
}

// The tests create widgets, so they need the full QApplication that this macro sets up.
QTEST_MAIN(TstRollFiles)
#include "tst_rollfiles.moc"
