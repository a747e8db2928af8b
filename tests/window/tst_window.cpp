// The main window driven as a user drives it, offscreen.
#include "about.h"
#include "fakedialogs.h"
#include "stringgrid.h"
#include "testroll.h"
#include "unit1.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

void fillRoll(core::RollCall& rc, const QList<QStringList>& rows) {
    setTestRoll(rc, {"確認", "ID", "クラス", "出席番号"}, rows);
}

// Gives the window an outer size (frame included), which the layout formulas read.
void resizeOuter(QWidget* w, int width, int height) {
    const QSize frame = w->frameGeometry().size() - w->geometry().size();
    w->resize(width - frame.width(), height - frame.height());
}

void typeId(QLineEdit* edit, const QString& id) {
    // Key events with their text: keyClicks cannot type non-ASCII text.
    for (QChar c : id)
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace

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
    void historyWarning();
    void radioSwitch();
    void arrangeGrids_data();
    void arrangeGrids();
    void hitTest_data();
    void hitTest();
    void aboutBox();
    void aboutBoxReal();

  private:
    QTemporaryDir dir_;
    FakeDialogs* dialogs_ = nullptr;
    TForm1* form_ = nullptr;
};

void TstWindow::init() {
    dialogs_ = new FakeDialogs;
    form_ = new TForm1;
    form_->rollCall().setHistoryPath(dir_.filePath(QStringLiteral("hist.txt")));
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_));
}

void TstWindow::cleanup() {
    form_->rollCall().modified = false;
    delete form_;
    delete dialogs_;
}

void TstWindow::startUp() {
    QCOMPARE(form_->windowTitle(), QStringLiteral("Quennet"));
    QCOMPARE(QApplication::applicationName().isEmpty(), false);
    QCOMPARE(form_->PageControl1->currentIndex(), 1);
    const QString pad(3, QChar(0x3000));
    QCOMPARE(form_->PageControl1->tabText(0), pad + "登 録" + pad);
    QCOMPARE(form_->PageControl1->tabText(1), pad + "集 計" + pad);
    QCOMPARE(form_->PageControl1->tabText(2), pad + "履 歴" + pad);
    QVERIFY(form_->RadioButton1->isChecked());
    QVERIFY(!form_->RadioButton2->isChecked());
    QVERIFY(form_->Label1->isHidden());
    QCOMPARE(form_->Label1->text(), QStringLiteral("処理中です。しばらくお待ちください。"));
    QVERIFY(form_->StringGrid1->isVisible());
    QVERIFY(form_->StringGrid2->isHidden());
    QCOMPARE(form_->LabelCount->text(), QStringLiteral("処理／総数"));
    QCOMPARE(form_->LabelMessage->text(), QStringLiteral("メッセージ"));
    QVERIFY(form_->Edit1->text().isEmpty());
    QCOMPARE(form_->Open->text(), QStringLiteral("名簿を開く(&O)"));
    QCOMPARE(form_->Exit->text(), QStringLiteral("終了(&X)"));
    QCOMPARE(form_->rollCall().fullRoll().cell(0, 0), QStringLiteral("出欠"));
    QVERIFY(dialogs_->asked.isEmpty()); // the tab set at start runs no preparation
}

void TstWindow::checkInSequence() {
    fillRoll(form_->rollCall(), {{"", "A01", "1A", "5"}, {"", "学生", "2B", "6"}});
    form_->PageControl1->setCurrentIndex(0);
    QVERIFY(form_->Edit1->hasFocus() || !QApplication::focusWidget());

    typeId(form_->Edit1, QStringLiteral("A01"));
    QCOMPARE(form_->messageText(), QStringLiteral("\rID ： A01\rクラス ： 1A\r出席番号 ： 5"));
    QCOMPARE(form_->LabelMessage->text(),
             QStringLiteral("\nID ： A01\nクラス ： 1A\n出席番号 ： 5"));
    QCOMPARE(form_->panelColour(), core::PanelColour::BtnHighlight);
    QCOMPARE(form_->LabelCount->text(), QStringLiteral("1／2"));
    QVERIFY(form_->Edit1->text().isEmpty());

    typeId(form_->Edit1, QStringLiteral("Z9"));
    QCOMPARE(form_->messageText(), QStringLiteral("\r\r該当するIDがありません。"));
    QCOMPARE(form_->panelColour(), core::PanelColour::Red);
    QCOMPARE(form_->Panel2->palette().color(QPalette::Window), QColor(Qt::red));

    typeId(form_->Edit1, QStringLiteral("学生")); // Japanese text through key events
    QCOMPARE(form_->rollCall().fullRoll().cell(0, 2), QStringLiteral("1"));
    QCOMPARE(form_->LabelCount->text(), QStringLiteral("2／2"));

    typeId(form_->Edit1, QStringLiteral("学生")); // repeated: nothing but the box
    QCOMPARE(form_->rollCall().fullRoll().cell(0, 2), QStringLiteral("1"));
    QCOMPARE(form_->rollCall().historyTable().rowCount(), 5);
    QVERIFY(form_->Edit1->text().isEmpty());
    QVERIFY(dialogs_->asked.isEmpty());
}

void TstWindow::noRoll() {
    form_->PageControl1->setCurrentIndex(0);
    typeId(form_->Edit1, QStringLiteral("A01"));
    QCOMPARE(dialogs_->asked.size(), 1);
    QCOMPARE(dialogs_->asked[0].text, QStringLiteral("名簿がありません。"));
    QCOMPARE(dialogs_->asked[0].caption, QStringLiteral("確認"));
    QCOMPARE(dialogs_->asked[0].icon, QMessageBox::NoIcon);
    QCOMPARE(dialogs_->asked[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(form_->Edit1->text().isEmpty());
    QCOMPARE(form_->LabelMessage->text(), QString()); // emptied by the tab change only
}

void TstWindow::countNotInteger() {
    fillRoll(form_->rollCall(), {{"abc", "A01", "1A", "5"}});
    form_->PageControl1->setCurrentIndex(0);
    typeId(form_->Edit1, QStringLiteral("A01"));
    QCOMPARE(dialogs_->asked.size(), 1);
    QCOMPARE(dialogs_->asked[0].text, QStringLiteral("'abc' は整数ではありません."));
    QCOMPARE(dialogs_->asked[0].caption, QStringLiteral("Varnolt"));
    QCOMPARE(dialogs_->asked[0].icon, QMessageBox::Critical);
    QCOMPARE(form_->Edit1->text(), QStringLiteral("A01")); // the ID stays in the box
    QVERIFY(form_->rollCall().modified);
    QCOMPARE(form_->rollCall().historyTable().rowCount(), 3);
}

void TstWindow::tabChangeClearsLastId() {
    fillRoll(form_->rollCall(), {{"", "A01", "1A", "5"}});
    form_->PageControl1->setCurrentIndex(0);
    typeId(form_->Edit1, QStringLiteral("X"));
    QCOMPARE(form_->panelColour(), core::PanelColour::Red);
    typeId(form_->Edit1, QStringLiteral("A01"));
    form_->PageControl1->setCurrentIndex(2); // to History: nothing changes
    QCOMPARE(form_->rollCall().lastId, QByteArray("A01"));
    form_->PageControl1->setCurrentIndex(1);
    form_->PageControl1->setCurrentIndex(0);
    QVERIFY(form_->rollCall().lastId.isEmpty());
    QCOMPARE(form_->LabelMessage->text(), QString());
    QCOMPARE(form_->panelColour(), core::PanelColour::BtnHighlight);
    typeId(form_->Edit1, QStringLiteral("A01"));
    QCOMPARE(form_->rollCall().fullRoll().cell(0, 1), QStringLiteral("2"));
}

void TstWindow::historyWarning() {
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("blocked/hist.txt")));
    auto& rc = form_->rollCall();
    fillRoll(rc, {{"", "A", "", ""}, {"", "B", "", ""}});
    form_->PageControl1->setCurrentIndex(0);
    rc.setHistoryPath(dir_.filePath(QStringLiteral("blocked/hist.txt")));
    typeId(form_->Edit1, QStringLiteral("A"));
    typeId(form_->Edit1, QStringLiteral("B"));
    QCOMPARE(dialogs_->asked.size(), 1); // once, not at every check-in
    QVERIFY(dialogs_->asked[0].text.startsWith(
        QStringLiteral("履歴ファイル hist.txt に書き込めません。")));
    QVERIFY(dialogs_->asked[0].text.contains(QStringLiteral("blocked")));
    QCOMPARE(rc.fullRoll().cell(0, 2), QStringLiteral("1")); // the check-in went on
    rc.setHistoryPath(dir_.filePath(QStringLiteral("hist.txt")));
    typeId(form_->Edit1, QStringLiteral("A"));
    rc.setHistoryPath(dir_.filePath(QStringLiteral("blocked/hist.txt")));
    typeId(form_->Edit1, QStringLiteral("B"));
    QCOMPARE(dialogs_->asked.size(), 2); // again after a write succeeded in between
}

void TstWindow::radioSwitch() {
    QTest::mouseClick(form_->RadioButton2, Qt::LeftButton);
    QVERIFY(form_->StringGrid1->isHidden());
    QVERIFY(form_->StringGrid2->isVisible());
    QTest::mouseClick(form_->RadioButton1, Qt::LeftButton);
    QVERIFY(form_->StringGrid1->isVisible());
    QVERIFY(form_->StringGrid2->isHidden());
    QTest::mouseClick(form_->RadioButton1, Qt::LeftButton);
    QVERIFY(form_->StringGrid1->isVisible());
}

void TstWindow::arrangeGrids_data() {
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("q");
    QTest::newRow("5 columns") << 5 << 120;
    QTest::newRow("8 columns") << 8 << 68;
}

void TstWindow::arrangeGrids() {
    QFETCH(int, cols);
    QFETCH(int, q);
    form_->rollCall().fullRoll().setColCount(cols);
    form_->rollCall().pendingRoll().setColCount(cols);
    resizeOuter(form_, 600, 450);
    QCOMPARE(form_->frameGeometry().size(), QSize(600, 450));
    form_->ArrangeGrids();
    for (StringGrid* g : {form_->StringGrid1, form_->StringGrid2, form_->StringGrid3}) {
        QCOMPARE(g->width(), 560);
        QCOMPARE(g->height(), 310);
    }
    for (StringGrid* g : {form_->StringGrid1, form_->StringGrid2}) {
        QCOMPARE(g->colWidth(0), 50);
        for (int c = 1; c < cols; ++c)
            QCOMPARE(g->colWidth(c), q);
    }
    QCOMPARE(form_->StringGrid3->colWidth(0), 100);
    QCOMPARE(form_->StringGrid3->colWidth(1), 430);
    QCOMPARE(form_->StringGrid1->pos(), QPoint(8, 33));
    QCOMPARE(form_->StringGrid3->pos(), QPoint(8, 32));
}

void TstWindow::hitTest_data() {
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("col"); // -1: no cell
    QTest::addColumn<int>("row");
    // Columns 50 then 120 wide, rows 24 high, 1-pixel lines.
    QTest::newRow("header, column 0") << QPoint(10, 5) << 0 << 0;
    QTest::newRow("header, column 2") << QPoint(50 + 1 + 121 + 5, 20) << 2 << 0;
    QTest::newRow("data row 1") << QPoint(60, 30) << 1 << 1;
    QTest::newRow("data row 3") << QPoint(60, 25 * 3 + 2) << 1 << 3;
    QTest::newRow("above the grid") << QPoint(60, -40) << 1 << 0;
    QTest::newRow("left of the grid") << QPoint(-3, 5) << -1 << -1;
    QTest::newRow("past the last column") << QPoint(51 + 4 * 121 + 2, 5) << -1 << -1;
    QTest::newRow("below the last row") << QPoint(60, 25 * 5 + 2) << -1 << -1;
}

void TstWindow::hitTest() {
    QFETCH(QPoint, point);
    QFETCH(int, col);
    QFETCH(int, row);
    resizeOuter(form_, 600, 450);
    form_->ArrangeGrids();
    const auto cell = form_->StringGrid1->cellAt(point);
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
    QCOMPARE(dialogs_->modals.size(), 1);
    auto* box = qobject_cast<TAboutBox*>(dialogs_->modals[0]);
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("バージョン情報"));
    QCOMPARE(box->ProductName->text(), QStringLiteral("Varnolt"));
    QCOMPARE(box->Version->text(), QStringLiteral("Version 1.20"));
    QCOMPARE(box->size(), QSize(298, 213));
    QVERIFY(box->OKButton->isDefault());
}

// The real modal loop: Esc leaves the box open, Enter presses OK.
void TstWindow::aboutBoxReal() {
    setAppDialogs(nullptr);
    bool escKeptOpen = false;
    QTimer::singleShot(50, form_, [&] {
        QTest::keyClick(form_->AboutBox, Qt::Key_Escape);
        escKeptOpen = form_->AboutBox->isVisible();
        QTest::keyClick(form_->AboutBox->OKButton, Qt::Key_Return);
    });
    form_->AboutClick();
    setAppDialogs(dialogs_);
    QVERIFY(escKeptOpen);
    QVERIFY(form_->AboutBox->isHidden());
}

QTEST_MAIN(TstWindow)
#include "tst_window.moc"
