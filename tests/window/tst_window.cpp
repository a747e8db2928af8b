// The main window driven as a user drives it, offscreen.
#include "about.h"
#include "fakedialogs.h"
#include "formparts.h"
#include "sametable.h"
#include "stringgrid.h"
#include "testroll.h"
#include "unit1.h"
#include "version.h"
#include "waits.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Each row follows the fixed header: the check-in count, the ID, the class and the seat number. An
// empty first field stands for someone not checked in yet, and a check-in counts it up to "1".
void fillRoll(core::RollCall& rc, const QList<QStringList>& rows) {
    setTestRoll(rc, {"確認", "ID", "クラス", "出席番号"}, rows);
}

// Gives the window an outer size (frame included), which the layout formulas read.
void resizeOuter(QWidget* w, int width, int height) {
    // resize() sets the size without the frame, so the frame's share is taken off first. With no
    // frame drawn the difference is zero and both sizes are the same.
    const QSize frame = w->frameGeometry().size() - w->geometry().size();
    w->resize(width - frame.width(), height - frame.height());
}

// Adds the characters to whatever the box already holds, then presses Enter, which triggers the
// check-in. The box is not emptied first, so a test whose check-in leaves its ID there cannot
// simply call this again.
void typeId(QLineEdit* edit, const QString& id) {
    // Key events with their text: keyClicks cannot type non-ASCII text.
    for (QChar c : id)
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace

// Qt Test runs the private slots in the order declared, with init() and cleanup() around each one,
// and again around each row that a matching _data() slot supplies. Every run therefore starts with
// a new window and new fake dialogs. Helpers such as startRollCall() stand outside the slots
// section, or they would be taken for tests.
class TstWindow : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void startUp();
    void checkInSequence();
    void noRoll();
    void countNotInteger();
    void tabChangeClearsLastId();
    void panelColourResets_data();
    void panelColourResets();
    void historyWarning();
    void radioSwitch();
    void arrangeGrids_data();
    void arrangeGrids();
    void hitTest_data();
    void hitTest();
    void aboutBox();
    void aboutBoxReal();
    void handlersGuarded();
    void messageLineBreaks_data();
    void messageLineBreaks();
    void ctrlMChecksIn();
    void pasteKeepsFirstLine();
    void geometryStable();
    void recoveryQuestion_data();
    void recoveryQuestion();
    void recoveryOfferLists();
    void cleanEndLeavesNothing_data();
    void cleanEndLeavesNothing();
    void cleanEndKeepsWaitingLines();
    void closingQuestion_data();
    void closingQuestion();
    void endWhileQuestionOpen_data();
    void endWhileQuestionOpen();

  private:
    // Loads a saved roll into the window and makes the Registration tab current.
    void startRollCall(TForm1& form, const QByteArray& roll) {
        // The history goes into the test's folder before the load, so check-ins in this window
        // write there. A test that wants another history file must set its path after this call.
        form.rollCall().setHistoryPath(dir_.filePath(QStringLiteral("hist.txt")));
        const QString path = dir_.filePath(QStringLiteral("roll.csv"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(roll);
        f.close();
        form.LoadRoll(path);
        // The load has to be finished before the tab changes and IDs are typed. A failed check in
        // this helper returns from the helper alone; the calling test runs on with the failure
        // recorded.
        QVERIFY(settled(form));
        ui(form).PageControl1->setCurrentIndex(0);
    }

    // One folder for the whole test object, not one per test: files written by one test, hist.txt
    // above all, are still there for the next. Tests that count lines remove the file first or use
    // a name of their own.
    QTemporaryDir dir_;
    // Records what the window asks and supplies the prepared answers, so no test waits for a
    // person. Replaced for each run by init() and cleanup().
    FakeDialogs* dialogs_ = nullptr;
    TForm1* form_ = nullptr;
};

void TstWindow::init() {
    dialogs_ = new FakeDialogs;
    form_ = new TForm1(*dialogs_);
    // Set before any ID can be typed, so check-ins are logged in the temporary folder and not
    // wherever the window would write by default.
    form_->rollCall().setHistoryPath(dir_.filePath(QStringLiteral("hist.txt")));
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_));
}

void TstWindow::cleanup() {
    // A test may end with check-ins still unsaved; clearing the mark makes the deletion below a
    // clean end.
    setUnsaved(form_->rollCall(), false);
    // The window was built on *dialogs_, so it goes first, the reverse of the order in init().
    delete form_;
    delete dialogs_;
}

void TstWindow::startUp() {
    QCOMPARE(form_->windowTitle(), QStringLiteral("Quennet"));
    QCOMPARE(QApplication::applicationName().isEmpty(), false);
    // The window opens on the second tab (集計), not on Registration. Tests that type IDs switch to
    // index 0 themselves, and this switch is a real tab change that runs the preparation.
    QCOMPARE(ui(form_).PageControl1->currentIndex(), 1);
    // Three full-width spaces (U+3000) pad each tab title on both sides; ordinary spaces would not
    // compare equal.
    const QString pad(3, QChar(0x3000));
    QCOMPARE(ui(form_).PageControl1->tabText(0), pad + "登 録" + pad);
    QCOMPARE(ui(form_).PageControl1->tabText(1), pad + "集 計" + pad);
    QCOMPARE(ui(form_).PageControl1->tabText(2), pad + "履 歴" + pad);
    QVERIFY(ui(form_).RadioButton1->isChecked());
    QVERIFY(!ui(form_).RadioButton2->isChecked());
    QVERIFY(ui(form_).Label1->isHidden());
    QCOMPARE(ui(form_).Label1->text(), QStringLiteral("処理中です。しばらくお待ちください。"));
    QVERIFY(ui(form_).StringGrid1->isVisible());
    QVERIFY(ui(form_).StringGrid2->isHidden());
    // These two captions are the texts before any use. The message goes at the first change to the
    // Registration tab, the count at the first check-in.
    QCOMPARE(ui(form_).LabelCount->text(), QStringLiteral("処理／総数"));
    QCOMPARE(ui(form_).LabelMessage->text(), QStringLiteral("メッセージ"));
    QVERIFY(ui(form_).Edit1->text().isEmpty());
    QCOMPARE(ui(form_).Open->text(), QStringLiteral("名簿を開く(&O)"));
    QCOMPARE(ui(form_).Exit->text(), QStringLiteral("終了(&X)"));
    // cell() takes the column first and the row second. Row 0 is the header, so cell(0, 2) in the
    // tests below is the check-in count of the second person.
    QCOMPARE(form_->rollCall().fullRoll().cell(0, 0), QStringLiteral("出欠"));
    QVERIFY(dialogs_->asked.isEmpty()); // the tab set at start runs no preparation
}

void TstWindow::checkInSequence() {
    fillRoll(form_->rollCall(), {{"", "A01", "1A", "5"}, {"", "学生", "2B", "6"}});
    ui(form_).PageControl1->setCurrentIndex(0);
    // Offscreen the window may not be the active one, and then the application has no focus widget
    // at all; the check accepts that case but not the focus on some other widget.
    QVERIFY(ui(form_).Edit1->hasFocus() || !QApplication::focusWidget());

    typeId(ui(form_).Edit1, QStringLiteral("A01"));
    // The message keeps CR between its lines, while the label is given LF for the same breaks. The
    // two are compared separately so that neither form slips into the other.
    QCOMPARE(form_->messageText(), QStringLiteral("\rID ： A01\rクラス ： 1A\r出席番号 ： 5"));
    QCOMPARE(ui(form_).LabelMessage->text(),
             QStringLiteral("\nID ： A01\nクラス ： 1A\n出席番号 ： 5"));
    QCOMPARE(form_->panelColour(), TForm1::PanelColour::BtnHighlight);
    // Checked in against total: one of the two people on the roll. The unknown Z9 below does not
    // count, so the next found ID makes it 2／2.
    QCOMPARE(ui(form_).LabelCount->text(), QStringLiteral("1／2"));
    QVERIFY(ui(form_).Edit1->text().isEmpty());

    typeId(ui(form_).Edit1, QStringLiteral("Z9"));
    QCOMPARE(form_->messageText(), QStringLiteral("\r\r該当するIDがありません。"));
    QCOMPARE(form_->panelColour(), TForm1::PanelColour::Red);
    QCOMPARE(ui(form_).Panel2->palette().color(QPalette::Window), QColor(Qt::red));

    typeId(ui(form_).Edit1, QStringLiteral("学生")); // Japanese text through key events
    QCOMPARE(form_->rollCall().fullRoll().cell(0, 2), QStringLiteral("1"));
    QCOMPARE(ui(form_).LabelCount->text(), QStringLiteral("2／2"));

    typeId(ui(form_).Edit1, QStringLiteral("学生")); // repeated: nothing but the box
    QCOMPARE(form_->rollCall().fullRoll().cell(0, 2), QStringLiteral("1"));
    // Three entries, A01, Z9 and 学生, make 5 rows, just as a single entry makes 3 in other tests.
    // The unknown ID is entered too, while the repeated 学生 adds nothing.
    QCOMPARE(form_->rollCall().historyTable().rowCount(), 5);
    QVERIFY(ui(form_).Edit1->text().isEmpty());
    QVERIFY(dialogs_->asked.isEmpty());
}

void TstWindow::noRoll() {
    // Without a roll the tab change still runs its preparation, which empties the message label.
    ui(form_).PageControl1->setCurrentIndex(0);
    typeId(ui(form_).Edit1, QStringLiteral("A01"));
    QCOMPARE(dialogs_->asked.size(), 1);
    QCOMPARE(dialogs_->asked[0].text, QStringLiteral("名簿がありません。"));
    QCOMPARE(dialogs_->asked[0].caption, QStringLiteral("確認"));
    QCOMPARE(dialogs_->asked[0].icon, QMessageBox::NoIcon);
    QCOMPARE(dialogs_->asked[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // After this box the ID is cleared, unlike in countNotInteger(), where an error ends the
    // check-in before the box is emptied.
    QVERIFY(ui(form_).Edit1->text().isEmpty());
    QCOMPARE(ui(form_).LabelMessage->text(), QString()); // emptied by the tab change only
}

void TstWindow::countNotInteger() {
    // The count column holds text that cannot be counted up, so the check-in fails halfway with a
    // conversion error.
    fillRoll(form_->rollCall(), {{"abc", "A01", "1A", "5"}});
    ui(form_).PageControl1->setCurrentIndex(0);
    typeId(ui(form_).Edit1, QStringLiteral("A01"));
    QCOMPARE(dialogs_->asked.size(), 1);
    QCOMPARE(dialogs_->asked[0].text, QStringLiteral("'abc' は整数ではありません."));
    // The caption and the critical icon are those of the standard error box, the same one
    // handlersGuarded() reaches through another handler.
    QCOMPARE(dialogs_->asked[0].caption, QStringLiteral("Varnolt"));
    QCOMPARE(dialogs_->asked[0].icon, QMessageBox::Critical);
    QCOMPARE(ui(form_).Edit1->text(), QStringLiteral("A01")); // the ID stays in the box
    // The error comes after the first steps of the check-in: the roll call already counts as
    // modified and the history has its one entry (3 rows). A change in the order of those steps
    // shows up here.
    QVERIFY(form_->rollCall().modified());
    QCOMPARE(form_->rollCall().historyTable().rowCount(), 3);
}

void TstWindow::tabChangeClearsLastId() {
    fillRoll(form_->rollCall(), {{"", "A01", "1A", "5"}});
    ui(form_).PageControl1->setCurrentIndex(0);
    typeId(ui(form_).Edit1, QStringLiteral("X"));
    QCOMPARE(form_->panelColour(), TForm1::PanelColour::Red);
    // A found ID is remembered as the last one; typed again straight away it would be ignored as a
    // repeat, as checkInSequence() shows.
    typeId(ui(form_).Edit1, QStringLiteral("A01"));
    ui(form_).PageControl1->setCurrentIndex(2); // to History: nothing changes
    QCOMPARE(form_->rollCall().lastId(), QByteArray("A01"));
    ui(form_).PageControl1->setCurrentIndex(1);
    // Coming back to Registration has run its preparation: the last ID, the message and the panel
    // colour are all reset. The visit to History alone left the last ID in place.
    ui(form_).PageControl1->setCurrentIndex(0);
    QVERIFY(form_->rollCall().lastId().isEmpty());
    QCOMPARE(ui(form_).LabelMessage->text(), QString());
    QCOMPARE(form_->panelColour(), TForm1::PanelColour::BtnHighlight);
    // With the last ID forgotten, the same A01 is no repeat any more and its count goes from 1 to
    // 2.
    typeId(ui(form_).Edit1, QStringLiteral("A01"));
    QCOMPARE(form_->rollCall().fullRoll().cell(0, 1), QStringLiteral("2"));
}

void TstWindow::panelColourResets_data() {
    // Each way back from the red panel on its own, with nothing else between.
    QTest::addColumn<bool>("tabChange");
    // The flag picks the branch in panelColourResets(): false types a known ID, true leaves the
    // tab and returns.
    QTest::newRow("a found ID after an unknown one") << false;
    QTest::newRow("a tab change after an unknown one") << true;
}

void TstWindow::panelColourResets() {
    QFETCH(bool, tabChange);
    fillRoll(form_->rollCall(), {{"", "A01", "1A", "5"}});
    ui(form_).PageControl1->setCurrentIndex(0);
    typeId(ui(form_).Edit1, QStringLiteral("X"));
    // Confirms the starting point; without it the final check would also pass if the panel had
    // never turned red.
    QCOMPARE(form_->panelColour(), TForm1::PanelColour::Red);
    if (tabChange) {
        ui(form_).PageControl1->setCurrentIndex(1);
        QCOMPARE(form_->panelColour(), TForm1::PanelColour::Red); // only the Registration tab
        ui(form_).PageControl1->setCurrentIndex(0);
    } else {
        typeId(ui(form_).Edit1, QStringLiteral("A01"));
    }
    QCOMPARE(form_->panelColour(), TForm1::PanelColour::BtnHighlight);
    QVERIFY(ui(form_).Panel2->palette().color(QPalette::Window) != QColor(Qt::red));
}

// hist.txt that cannot be written: one warning (with the folder), the lines wait; once the
// file can be written they go out, at the next check-in or by the retry a few seconds later,
// with one notice of how many.
void TstWindow::historyWarning() {
    // Earlier tests have logged into the same hist.txt, and the line count further down needs a
    // file that starts empty.
    QFile::remove(dir_.filePath(QStringLiteral("hist.txt")));
    // A folder with the name of the file: opening it for writing fails whatever rights the user
    // has, so this works for root as well, where a read-only file would not block anything.
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("blocked/hist.txt")));
    auto& rc = form_->rollCall();
    fillRoll(rc, {{"", "A", "", ""}, {"", "B", "", ""}});
    ui(form_).PageControl1->setCurrentIndex(0);
    rc.setHistoryPath(dir_.filePath(QStringLiteral("blocked/hist.txt")));
    typeId(ui(form_).Edit1, QStringLiteral("A"));
    typeId(ui(form_).Edit1, QStringLiteral("B"));
    QCOMPARE(dialogs_->asked.size(), 1); // once, not at every check-in
    QVERIFY(dialogs_->asked[0].text.startsWith(
        QStringLiteral("履歴ファイル hist.txt に書き込めません。")));
    QVERIFY(dialogs_->asked[0].text.contains(QStringLiteral("blocked")));
    QCOMPARE(rc.fullRoll().cell(0, 2), QStringLiteral("1")); // the check-in went on
    // Both lines wait in memory in the order of the check-ins, although only the first one brought
    // up a warning.
    QCOMPARE(rc.unwrittenHistory().size(), 2);
    rc.setHistoryPath(dir_.filePath(QStringLiteral("hist.txt")));
    // A again is no repeat, because B came in between. This check-in writes the waiting lines
    // first and then its own.
    typeId(ui(form_).Edit1, QStringLiteral("A"));
    QCOMPARE(dialogs_->asked.size(), 2);
    // The notice counts the lines that had waited, A and B. The third line went out normally and
    // is not included.
    QCOMPARE(dialogs_->asked[1].text,
             QStringLiteral("書き込めなかった履歴 2 行を hist.txt に書き込みました。"));
    QFile hist(dir_.filePath(QStringLiteral("hist.txt")));
    QVERIFY(hist.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = hist.readAll().split('\n');
    // Three lines, each ended by LF, split into four parts, the last one empty. The order A, B, A
    // shows that the waiting lines did not land behind the newer one.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[0].startsWith("A, ") && lines[1].startsWith("B, ") && lines[2].startsWith("A, "));
    hist.close();
    // Blocked a second time. B is typed because A was the last ID and would be ignored as a
    // repeat.
    rc.setHistoryPath(dir_.filePath(QStringLiteral("blocked/hist.txt")));
    typeId(ui(form_).Edit1, QStringLiteral("B"));
    QCOMPARE(dialogs_->asked.size(), 3); // again after a write succeeded in between
    // No check-in follows: the retry writes the line once the way is clear.
    QVERIFY(QDir(dir_.path()).rmdir(QStringLiteral("blocked/hist.txt")));
    // The wait keeps the event loop running, which the retry needs to fire. The 30 seconds are an
    // upper limit; the check ends as soon as the fourth message is there.
    QTRY_COMPARE_WITH_TIMEOUT(dialogs_->asked.size(), 4, 30000);
    QCOMPARE(dialogs_->asked[3].text,
             QStringLiteral("書き込めなかった履歴 1 行を hist.txt に書き込みました。"));
    QVERIFY(rc.unwrittenHistory().isEmpty());
    QFile retried(dir_.filePath(QStringLiteral("blocked/hist.txt")));
    QVERIFY(retried.open(QIODevice::ReadOnly));
    QVERIFY(retried.readAll().startsWith("B, "));
}

void TstWindow::radioSwitch() {
    QTest::mouseClick(ui(form_).RadioButton2, Qt::LeftButton);
    QVERIFY(ui(form_).StringGrid1->isHidden());
    QVERIFY(ui(form_).StringGrid2->isVisible());
    QTest::mouseClick(ui(form_).RadioButton1, Qt::LeftButton);
    QVERIFY(ui(form_).StringGrid1->isVisible());
    QVERIFY(ui(form_).StringGrid2->isHidden());
    // A click on the button that is already checked must leave the grids as they are and not
    // toggle them.
    QTest::mouseClick(ui(form_).RadioButton1, Qt::LeftButton);
    QVERIFY(ui(form_).StringGrid1->isVisible());
}

void TstWindow::arrangeGrids_data() {
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("q");
    // The expected widths fit 480 pixels shared by the columns after the first, rounded down: 480
    // / 4 = 120 for 5 columns, 480 / 7 = 68 for 8.
    QTest::newRow("5 columns") << 5 << 120;
    QTest::newRow("8 columns") << 8 << 68;
}

void TstWindow::arrangeGrids() {
    QFETCH(int, cols);
    QFETCH(int, q);
    // Both rolls get the same number of columns, since StringGrid1 and StringGrid2 are checked
    // against the same widths.
    form_->rollCall().fullRoll().setColCount(cols);
    form_->rollCall().pendingRoll().setColCount(cols);
    resizeOuter(form_, 600, 450);
    // Makes sure the outer size really is what the numbers below are based on: 560 is 600 less 40,
    // and 310 is 450 less 140.
    QCOMPARE(form_->frameGeometry().size(), QSize(600, 450));
    form_->ArrangeGrids();
    for (StringGrid* g : {ui(form_).StringGrid1, ui(form_).StringGrid2, ui(form_).StringGrid3}) {
        QCOMPARE(g->width(), 560);
        QCOMPARE(g->height(), 310);
    }
    for (StringGrid* g : {ui(form_).StringGrid1, ui(form_).StringGrid2}) {
        QCOMPARE(g->colWidth(0), 50);
        for (int c = 1; c < cols; ++c)
            QCOMPARE(g->colWidth(c), q);
    }
    // StringGrid3 has fixed widths of its own, independent of the roll's columns. They add up to
    // 530, the same sum as 50 + 4 × 120 in the 5-column case.
    QCOMPARE(ui(form_).StringGrid3->colWidth(0), 100);
    QCOMPARE(ui(form_).StringGrid3->colWidth(1), 430);
    QCOMPARE(ui(form_).StringGrid1->pos(), QPoint(8, 33));
    QCOMPARE(ui(form_).StringGrid3->pos(), QPoint(8, 32));
}

void TstWindow::hitTest_data() {
    QTest::addColumn<bool>("fixedRow");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("col"); // -1: no cell
    QTest::addColumn<int>("row");
    // Columns 50 then 120 wide, rows 24 high, 1-pixel lines.
    QTest::newRow("header, column 0") << true << QPoint(10, 5) << 0 << 0;
    QTest::newRow("header, column 2") << true << QPoint(50 + 1 + 121 + 5, 20) << 2 << 0;
    QTest::newRow("data row 1") << true << QPoint(60, 30) << 1 << 1;
    QTest::newRow("data row 3") << true << QPoint(60, 25 * 3 + 2) << 1 << 3;
    // With a fixed header row, a point above the grid still counts as row 0. To the left of the
    // grid there is no such rule, and the next row expects no cell.
    QTest::newRow("above the grid") << true << QPoint(60, -40) << 1 << 0;
    QTest::newRow("left of the grid") << true << QPoint(-3, 5) << -1 << -1;
    // Five columns end at 51 + 4 × 121 = 535 and five rows at 25 × 5 = 125; the points here and in
    // the next row lie 2 pixels beyond.
    QTest::newRow("past the last column") << true << QPoint(51 + 4 * 121 + 2, 5) << -1 << -1;
    QTest::newRow("below the last row") << true << QPoint(60, 25 * 5 + 2) << -1 << -1;
    // A table that lost its fixed row: row 0 scrolls like the others, nothing lies above it.
    QTest::newRow("no fixed row, top row") << false << QPoint(60, 5) << 1 << 0;
    QTest::newRow("no fixed row, row 2") << false << QPoint(60, 25 * 2 + 2) << 1 << 2;
    QTest::newRow("no fixed row, above the grid") << false << QPoint(60, -3) << -1 << -1;
}

void TstWindow::hitTest() {
    QFETCH(bool, fixedRow);
    QFETCH(QPoint, point);
    QFETCH(int, col);
    QFETCH(int, row);
    if (!fixedRow) {
        form_->rollCall().fullRoll().setRowCount(1); // a table cut to one row loses it
        // Growing back to 5 rows does not bring the fixed row back, which gives the grid under
        // test the usual size without a fixed header.
        form_->rollCall().fullRoll().setRowCount(5);
        // The table was changed behind the grid's back, so the grid is told before its cells are
        // looked up.
        ui(form_).StringGrid1->tableChanged();
    }
    resizeOuter(form_, 600, 450);
    // Gives the columns the widths 50 and 120 that the points in the data rows are worked out
    // from.
    form_->ArrangeGrids();
    const auto cell = ui(form_).StringGrid1->cellAt(point);
    // A negative column stands for "no cell"; the expected row is -1 as well and needs no check of
    // its own.
    if (col < 0) {
        QVERIFY(!cell);
        return;
    }
    QVERIFY(cell);
    QCOMPARE(cell->col, col);
    QCOMPARE(cell->row, row);
}

void TstWindow::aboutBox() {
    form_->AboutClick();
    // The fake dialogs record the box instead of running it, so AboutClick() returns at once and
    // the box can be examined.
    QCOMPARE(dialogs_->modals.size(), 1);
    auto* box = qobject_cast<TAboutBox*>(dialogs_->modals[0]);
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("バージョン情報"));
    QCOMPARE(ui(box).ProductName->text(), QStringLiteral("Varnolt"));
    QCOMPARE(ui(box).Version->text(), QStringLiteral("Version " VARNOLT_VERSION));
    QCOMPARE(box->size(), QSize(298, 213));
    QVERIFY(ui(box).OKButton->isDefault());
}

// The real modal loop: Esc leaves the box open, Enter presses OK.
void TstWindow::aboutBoxReal() {
    dialogs_->realModals = true;
    // The result is kept here and checked after the loop. A failing check inside the timer
    // function would return before Enter is pressed and leave the modal box open.
    bool escKeptOpen = false;
    // Has to be set up before AboutClick(), which does not return until the box is closed; the
    // timer fires inside the box's own event loop.
    QTimer::singleShot(50, form_, [&] {
        QTest::keyClick(ui(form_).AboutBox, Qt::Key_Escape);
        escKeptOpen = ui(form_).AboutBox->isVisible();
        QTest::keyClick(ui(ui(form_).AboutBox).OKButton, Qt::Key_Return);
    });
    form_->AboutClick();
    dialogs_->realModals = false;
    QVERIFY(escKeptOpen);
    QVERIFY(ui(form_).AboutBox->isHidden());
}

// An error inside any handler reaches the standard error box, and the window goes on.
void TstWindow::handlersGuarded() {
    // The fake open dialog throws this text in place of returning a file name, so the error arises
    // in the middle of OpenClick().
    dialogs_->openThrows = QStringLiteral("開けません");
    form_->OpenClick();
    QCOMPARE(dialogs_->asked.size(), 1);
    // The error box adds the final full stop itself; the thrown text has none.
    QCOMPARE(dialogs_->asked[0].text, QStringLiteral("開けません."));
    QCOMPARE(dialogs_->asked[0].caption, QStringLiteral("Varnolt"));
    QCOMPARE(dialogs_->asked[0].icon, QMessageBox::Critical);
}

void TstWindow::messageLineBreaks_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("shown");
    // A CR LF pair has to become one break. Turning each CR into LF on its own would give "a\n\nb"
    // here.
    QTest::newRow("CR LF") << "a\r\nb"
                           << "a\nb";
    QTest::newRow("lone CR") << "a\rb"
                             << "a\nb";
    QTest::newRow("lone LF") << "a\nb"
                             << "a\nb";
    // Two pairs stay two breaks: pairs are joined, but repeated breaks are not merged into one.
    QTest::newRow("CR LF CR LF") << "a\r\n\r\nb"
                                 << "a\n\nb";
}

void TstWindow::messageLineBreaks() {
    QFETCH(QString, field);
    QFETCH(QString, shown);
    setTestRoll(form_->rollCall(), {"確認", "ID", "備考"}, {{"", "A01", field}});
    ui(form_).PageControl1->setCurrentIndex(0);
    typeId(ui(form_).Edit1, QStringLiteral("A01"));
    // The field's own line breaks stay untouched in the message text; they are evened out on the
    // way to the label, where the CR between the entries becomes LF too.
    QCOMPARE(form_->messageText(), "\rID ： A01\r備考 ： " + field); // kept as the engine gave it
    QCOMPARE(ui(form_).LabelMessage->text(), "\nID ： A01\n備考 ： " + shown);
}

// Ctrl+M is the carriage return a single-line box of the original platform passes on.
void TstWindow::ctrlMChecksIn() {
    fillRoll(form_->rollCall(), {{"", "A01", "1A", "5"}});
    ui(form_).PageControl1->setCurrentIndex(0);
    // Typed without typeId(), whose Enter would check the ID in before Ctrl+M gets its turn.
    for (QChar c : QStringLiteral("A01"))
        QTest::sendKeyEvent(QTest::Click, ui(form_).Edit1, Qt::Key_unknown, QString(c),
                            Qt::NoModifier);
    QTest::keyClick(ui(form_).Edit1, Qt::Key_M, Qt::ControlModifier);
    QCOMPARE(form_->rollCall().fullRoll().cell(0, 1), QStringLiteral("1"));
    QVERIFY(ui(form_).Edit1->text().isEmpty());
    QTest::keyClick(ui(form_).Edit1, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    // Three rows are one history entry: the Ctrl+M check-in was logged, and the press with Shift
    // added nothing.
    QCOMPARE(form_->rollCall().historyTable().rowCount(), 3); // not a carriage return
}

// A paste with a line break keeps its first line: nothing can forge a hist.txt line.
void TstWindow::pasteKeepsFirstLine() {
    fillRoll(form_->rollCall(), {{"", "S001", "1A", "5"}});
    // A file of its own, since hist.txt may hold lines of earlier tests and the exact number of
    // lines matters here.
    const QString histPath = dir_.filePath(QStringLiteral("paste-hist.txt"));
    form_->rollCall().setHistoryPath(histPath);
    ui(form_).PageControl1->setCurrentIndex(0);
    QApplication::clipboard()->setText(QStringLiteral("S001\r\nFAKE, 2020/01/01, 00:00:00\r\n"));
    ui(form_).Edit1->paste();
    QCOMPARE(ui(form_).Edit1->text(), QStringLiteral("S001"));
    QTest::keyClick(ui(form_).Edit1, Qt::Key_Return);
    // The engine cuts at a line break too, whatever put the text into the box.
    ui(form_).Edit1->blockSignals(true);
    ui(form_).Edit1->setText(QStringLiteral("X9\nFAKE, 2020/01/01, 00:00:00"));
    ui(form_).Edit1->blockSignals(false);
    QTest::keyClick(ui(form_).Edit1, Qt::Key_Return);
    QFile hist(histPath);
    QVERIFY(hist.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = hist.readAll().split('\n');
    QCOMPARE(lines.size(), 3); // two lines and the empty text after the last LF
    QVERIFY(lines[0].startsWith("S001, "));
    // X9 is not on the roll but is logged all the same, so the file shows where its text was cut.
    QVERIFY(lines[1].startsWith("X9, "));
    QCOMPARE(form_->rollCall().fullRoll().cell(0, 1), QStringLiteral("1"));
}

// What the window shows never changes its size: 100 check-ins on a 256-column roll.
void TstWindow::geometryStable() {
    QStringList header{"確認", "ID"};
    // c runs from 2 to 256 and adds 255 names, which together with 確認 and ID makes 257: the
    // check-in count and 256 other columns.
    for (int c = 2; c < 257; ++c)
        header << QStringLiteral("項目%1").arg(c);
    QList<QStringList> rows;
    for (int r = 0; r < 100; ++r) {
        QStringList row{"", QStringLiteral("S%1").arg(r)};
        for (int c = 2; c < 257; ++c)
            row << QStringLiteral("とても長い内容の欄 %1-%2").arg(r).arg(c);
        rows << row;
    }
    setTestRoll(form_->rollCall(), header, rows);
    form_->ArrangeGrids();
    ui(form_).PageControl1->setCurrentIndex(0);
    // Lets pending layout work finish first; otherwise a late layout step could pass for a change
    // caused by a check-in.
    QApplication::processEvents();
    const QRect before = form_->geometry();
    // Compared as well because a minimum size that grows with the message text would sooner or
    // later push the window larger, even if its geometry has held so far.
    const QSize minimum = form_->minimumSizeHint();
    for (int r = 0; r < 100; ++r) {
        typeId(ui(form_).Edit1, QStringLiteral("S%1").arg(r));
        // Layout changes caused by new label text are applied in the event loop, so the size is
        // compared only after it has run.
        QApplication::processEvents();
        QCOMPARE(form_->geometry(), before);
    }
    QCOMPARE(form_->minimumSizeHint(), minimum);
    QCOMPARE(ui(form_).LabelCount->text(), QStringLiteral("100／100"));
}

// A run that ended with unsaved check-ins is offered at the next start: 復元 brings back the
// roll call as it was, 削除 throws it away, 後で keeps it for a later start.
void TstWindow::recoveryQuestion_data() {
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("offeredAgain");
    using Action = Dialogs::RecoveryChoice::Action;
    // Restoring or deleting settles the ended run, so a later start has nothing to offer; Later
    // must leave it in place.
    QTest::newRow("restore") << int(Action::Restore) << false;
    QTest::newRow("delete") << int(Action::Discard) << false;
    QTest::newRow("later, Esc or close") << int(Action::Later) << true;
}

void TstWindow::recoveryQuestion() {
    QFETCH(int, action);
    QFETCH(bool, offeredAgain);
    using Action = Dialogs::RecoveryChoice::Action;
    QTemporaryDir state;
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    // Recovery data is kept below this folder. A new empty one, set before the windows of this
    // test are built, keeps the data of other runs out of the offer.
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    core::RollCall before;
    QString progress;
    {
        // The inner block is one run of the program: the window is gone at its end, and only what
        // was stored on disk passes to the next one.
        TForm1 ended(*dialogs_);
        startRollCall(ended, "確認,ID,名前\r\n,A01,山田\r\n,B02,佐藤\r\n,C03,鈴木\r\n");
        // A found ID, an unknown one, a sort and another found ID: the recovery data has to bring
        // back check-ins, history and the sorting in between.
        typeId(ui(ended).Edit1, QStringLiteral("B02"));
        typeId(ui(ended).Edit1, QStringLiteral("ZZ"));
        ended.SortGridsByColumn(QPoint(60, 5)); // header click on the ID column
        typeId(ui(ended).Edit1, QStringLiteral("C03"));
        // A copy, not a reference, since it is compared after the ended window has been destroyed.
        before = ended.rollCall();
        progress = ui(ended).LabelCount->text();
        ended.endUnattended(); // a logout: no question, the data stays
    }
    dialogs_->newSession();
    QVERIFY(dialogs_->asked.isEmpty());
    {
        TForm1 next(*dialogs_);
        // An answer is an action and the position in the offered list it applies to; here the list
        // has the single entry 0.
        dialogs_->offerAnswers = {{Action(action), 0}};
        next.OfferRecovery();
        QVERIFY(settled(next));
        QCOMPARE(dialogs_->offered.size(), 1);
        const auto& offered = dialogs_->offered[0];
        QCOMPARE(offered.size(), 1);
        QCOMPARE(offered[0].source, QStringLiteral("roll.csv"));
        // B02 and C03. The unknown ZZ is in the history but changes no count, so it is not among
        // the unsaved check-ins.
        QCOMPARE(offered[0].unsaved, 2);
        QCOMPARE(offered[0].progress, QStringLiteral("2／3"));
        QVERIFY(offered[0].changed.secsTo(QDateTime::currentDateTime()) < 600);
        const core::RollCall& rc = next.rollCall();
        if (Action(action) == Action::Restore) {
            QVERIFY(sameTable(rc.fullRoll(), before.fullRoll()));
            QVERIFY(sameTable(rc.pendingRoll(), before.pendingRoll()));
            QVERIFY(sameTable(rc.historyTable(), before.historyTable()));
            // B02 is the middle one of three, so it stays in row 2 whichever way the ID column was
            // sorted.
            QCOMPARE(rc.fullRoll().cell(0, 2), QStringLiteral("1"));
            QCOMPARE(ui(next).LabelCount->text(), progress);
            // Restored check-ins are still unsaved; the roll call must go on counting as modified,
            // or closing would lose them without a question.
            QVERIFY(rc.modified());
            // The header row and three people.
            QCOMPARE(rc.rollRowCount(), 4);
            setUnsaved(next.rollCall(), false); // ends clean
        } else {
            // Deleting or postponing loads nothing: the roll is empty and the count label still
            // has its text from the start.
            QCOMPARE(rc.rollRowCount(), 0);
            QCOMPARE(ui(next).LabelCount->text(), QStringLiteral("処理／総数"));
        }
    }
    dialogs_->offered.clear();
    // A third start with no answer prepared shows what the choice before it left behind.
    TForm1 third(*dialogs_);
    third.OfferRecovery();
    QVERIFY(settled(third));
    QCOMPARE(dialogs_->offered.size(), offeredAgain ? 1 : 0);
    QVERIFY(dialogs_->asked.isEmpty());
    qputenv("XDG_STATE_HOME", oldState);
}

// Every ended roll call in one list, newest first; deleting one keeps the list open for the
// others, and a restore leaves the rest for a later start.
void TstWindow::recoveryOfferLists() {
    QTemporaryDir state;
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    // Three ended runs, each with a different ID checked in, so the restored table tells which of
    // them was picked.
    for (const char* id : {"A01", "B02", "C03"}) {
        TForm1 ended(*dialogs_);
        startRollCall(ended, "確認,ID\r\n,A01\r\n,B02\r\n,C03\r\n");
        typeId(ui(ended).Edit1, QString::fromLatin1(id));
        ended.endUnattended();
        // Distinct change times: the next run starts once the clock has moved on.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Waits until the clock is at least 2 ms further on. Runs with equal change times would
        // have no definite order in a list sorted by time.
        QVERIFY(waitUntil([now] { return QDateTime::currentMSecsSinceEpoch() > now + 1; }));
    }
    dialogs_->newSession();
    using Action = Dialogs::RecoveryChoice::Action;
    {
        TForm1 next(*dialogs_);
        // Positions refer to the list as it stands at each offer. First it is C03, B02, A01 and
        // entry 0 deletes C03; then B02, A01 remain and entry 1 restores A01.
        dialogs_->offerAnswers = {{Action::Discard, 0}, {Action::Restore, 1}};
        next.OfferRecovery();
        QVERIFY(settled(next));
        QCOMPARE(dialogs_->offered.size(), 2);
        QCOMPARE(dialogs_->offered[0].size(), 3);
        QCOMPARE(dialogs_->offered[1].size(), 2);
        // Row 1 belongs to A01 in all three files, so a "1" there can come only from the run that
        // checked in A01.
        QCOMPARE(next.rollCall().fullRoll().cell(0, 1), QStringLiteral("1")); // the oldest: A01
        setUnsaved(next.rollCall(), false);
    }
    dialogs_->offered.clear();
    TForm1 third(*dialogs_);
    third.OfferRecovery();
    QVERIFY(settled(third));
    QCOMPARE(dialogs_->offered.size(), 1);
    QCOMPARE(dialogs_->offered[0].size(), 1); // B02's, neither restored nor deleted
    qputenv("XDG_STATE_HOME", oldState);
}

// A clean end leaves nothing to restore: saved, declined, or nothing changed since the load.
void TstWindow::cleanEndLeavesNothing_data() {
    QTest::addColumn<QString>("end");
    // The text selects the steps in cleanEndLeavesNothing(): yes and no answer the question at the
    // end, menu saves before it, unchanged types an ID that is not on the roll.
    QTest::newRow("saved at the question") << "yes";
    QTest::newRow("declined at the question") << "no";
    QTest::newRow("saved from the menu") << "menu";
    QTest::newRow("not found only") << "unchanged";
}

void TstWindow::cleanEndLeavesNothing() {
    QFETCH(QString, end);
    QTemporaryDir state;
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    {
        TForm1 ended(*dialogs_);
        startRollCall(ended, "確認,ID\r\n,A01\r\n");
        typeId(ui(ended).Edit1, end == u"unchanged" ? QStringLiteral("ZZ") : QStringLiteral("A01"));
        // One path serves whichever save comes up, the one from the menu or the one after a Yes at
        // the end.
        dialogs_->savePaths = {dir_.filePath(QStringLiteral("saved.csv"))};
        if (end == u"menu")
            ended.SaveClick();
        dialogs_->answers = {end == u"no" ? QMessageBox::No : QMessageBox::Yes};
        ended.hide();
        // close() is not called here, so a question about unsaved check-ins comes from
        // FormDestroy() itself.
        ended.FormDestroy();
    }
    // Drops what the ended run asked; the check below is about the new start alone.
    dialogs_->asked.clear();
    TForm1 next(*dialogs_);
    next.OfferRecovery();
    QVERIFY(settled(next));
    QVERIFY(dialogs_->asked.isEmpty());
    // entryList() is also empty for a folder that does not exist, so the check holds whether or
    // not the recovery folder was created.
    QVERIFY(QDir(state.filePath(QStringLiteral("varnolt/recovery")))
                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                .isEmpty());
    qputenv("XDG_STATE_HOME", oldState);
}

// hist.txt lines that still wait at a clean end stay in the recovery data: the next start
// offers them, and a restore writes them with the notice.
void TstWindow::cleanEndKeepsWaitingLines() {
    QTemporaryDir state;
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    // The folder "later" does not exist yet, so hist.txt cannot be created in it and the line has
    // to wait.
    const QString later = dir_.filePath(QStringLiteral("later/hist.txt"));
    {
        TForm1 ended(*dialogs_);
        startRollCall(ended, "確認,ID\r\n,A01\r\n");
        // After startRollCall(), which sets the history path itself and would undo this.
        ended.rollCall().setHistoryPath(later);
        typeId(ui(ended).Edit1, QStringLiteral("ZZ")); // not found: nothing unsaved
        ended.hide();
        ended.FormDestroy();
    }
    // Now the file can be created, so the restore is able to write the line that waited.
    QVERIFY(QDir().mkpath(QFileInfo(later).path()));
    dialogs_->asked.clear();
    using Action = Dialogs::RecoveryChoice::Action;
    dialogs_->offerAnswers = {{Action::Restore, 0}};
    TForm1 next(*dialogs_);
    // Set before the offer, because the restore writes the waiting line to the path in force at
    // that moment.
    next.rollCall().setHistoryPath(later);
    next.OfferRecovery();
    QVERIFY(settled(next));
    QCOMPARE(dialogs_->offered.size(), 1);
    // The notice is the whole list: with no unsaved check-in and a writable file there is neither
    // a question nor a warning.
    QCOMPARE(dialogs_->texts(),
             QStringList{"書き込めなかった履歴 1 行を hist.txt に書き込みました。"});
    QFile hist(later);
    QVERIFY(hist.open(QIODevice::ReadOnly));
    QVERIFY(hist.readAll().startsWith("ZZ, "));
    // Once the line is in the file nothing waits any more, and this second clean end must clear
    // the recovery data that the first one kept.
    next.hide();
    next.FormDestroy();
    QVERIFY(QDir(state.filePath(QStringLiteral("varnolt/recovery")))
                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                .isEmpty());
    qputenv("XDG_STATE_HOME", oldState);
}

// The closing question with a way back: キャンセル (also Esc and the title bar's close button)
// and a cancelled save dialog keep the window with its counts and their recovery data.
void TstWindow::closingQuestion_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("savePicked");
    QTest::addColumn<bool>("closed");
    QTest::newRow("cancel, Esc or close") << int(QMessageBox::Cancel) << false << false;
    // Yes alone does not close the window: without a chosen file nothing has been saved, so this
    // ends like a cancel.
    QTest::newRow("yes, save dialog cancelled") << int(QMessageBox::Yes) << false << false;
    QTest::newRow("yes, saved") << int(QMessageBox::Yes) << true << true;
    QTest::newRow("no") << int(QMessageBox::No) << false << true;
}

void TstWindow::closingQuestion() {
    QFETCH(int, answer);
    QFETCH(bool, savePicked);
    QFETCH(bool, closed);
    startRollCall(*form_, "確認,ID\r\n,A01\r\n,B02\r\n");
    typeId(ui(form_).Edit1, QStringLiteral("A01"));
    // Fetched while the check-in is unsaved, so the same path can be checked after the window has
    // closed.
    const QString data = form_->recovery().dataPath();
    dialogs_->answers = {QMessageBox::StandardButton(answer)};
    // With no path prepared, the fake save dialog behaves as if it had been cancelled.
    if (savePicked)
        dialogs_->savePaths = {dir_.filePath(QStringLiteral("closing.csv"))};
    // QWidget::close() returns false when the window refuses the close event, which is how a
    // cancel shows up here.
    QCOMPARE(form_->close(), closed);
    QCOMPARE(dialogs_->texts(), QStringList{"出欠を保存しますか？"});
    QCOMPARE(dialogs_->asked[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QCOMPARE(form_->isVisible(), !closed);
    if (!closed) {
        QVERIFY(form_->rollCall().modified());
        QCOMPARE(form_->rollCall().fullRoll().cell(0, 1), QStringLiteral("1"));
        QVERIFY(QFileInfo::exists(data));
        return;
    }
    dialogs_->asked.clear();
    form_->FormDestroy(); // answered once: not asked again at the end
    QVERIFY(dialogs_->asked.isEmpty());
    QVERIFY(!QFileInfo::exists(data)); // saved or declined: nothing to restore
}

// The session ends (a signal, a logout) while a question is open: the question closes with
// no answer, what asked it stops (no load, no close, no save), and the data stays for the next
// start. The questions run a real nested loop here, in which the end arrives.
void TstWindow::endWhileQuestionOpen_data() {
    QTest::addColumn<QString>("where");
    // For "load" and "close" the end arrives during the first question; for "loadsave" that
    // question is answered Yes and the end arrives in the save dialog behind it.
    QTest::newRow("save question before a load") << "load";
    QTest::newRow("save dialog after yes") << "loadsave";
    QTest::newRow("closing question") << "close";
}

void TstWindow::endWhileQuestionOpen() {
    QFETCH(QString, where);
    startRollCall(*form_, "確認,ID\r\n,A01\r\n,B02\r\n");
    typeId(ui(form_).Edit1, QStringLiteral("A01"));
    const QString data = form_->recovery().dataPath();
    const QString other = dir_.filePath(QStringLiteral("other.csv"));
    {
        QFile f(other);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("確認,ID\r\n,Z9\r\n");
    }
    QStringList open;
    // Called with the text of each question while it is open; the file dialog reports itself as
    // "save dialog".
    dialogs_->whileOpen = [&](const QString& text) {
        open << text;
        if (where != u"loadsave" || text == u"save dialog")
            form_->endUnattended();
    };
    // Answers that would lead to a save are prepared on purpose: if one were still used after the
    // end has arrived, never.csv would appear.
    dialogs_->answers = {QMessageBox::Yes};
    dialogs_->savePaths = {dir_.filePath(QStringLiteral("never.csv"))};
    if (where == u"close")
        form_->close();
    else
        form_->LoadRoll(other);
    // The function refers to local variables of this test, so it must not stay set after the test
    // returns.
    dialogs_->whileOpen = nullptr;
    QCOMPARE(open.first(), QStringLiteral("出欠を保存しますか？"));
    QVERIFY(!QFileInfo::exists(dir_.filePath(QStringLiteral("never.csv"))));
    QCOMPARE(form_->rollCall().fullRoll().cell(1, 1), QStringLiteral("A01")); // not loaded
    QCOMPARE(form_->rollCall().fullRoll().cell(0, 1), QStringLiteral("1"));
    QVERIFY(form_->rollCall().modified());
    // How many questions were recorded depends on the case; what matters is that FormDestroy()
    // adds none.
    const int asked = int(dialogs_->asked.size());
    form_->hide();
    form_->FormDestroy(); // the end of the program: nothing more is asked
    QCOMPARE(dialogs_->asked.size(), asked);
    QVERIFY(QFileInfo::exists(data)); // kept for the next start
    delete form_;
    dialogs_->newSession();
    // cleanup() works on form_ and deletes it, so a fresh window has to take the place of the
    // deleted one.
    form_ = new TForm1(*dialogs_);
    // The data was kept as it should be, so the test removes it itself; otherwise it would lie
    // there as an ended roll call for a later start. The store is given the folder that holds the
    // data file.
    core::RecoveryStore::remove(QFileInfo(data).path());
}

QTEST_MAIN(TstWindow)
#include "tst_window.moc"
