// Undo in the window: the menu item and when it can be chosen, Ctrl+Z in the ID box and
// elsewhere, and what the window shows, says and plays after an undo.
#include "fakedialogs.h"
#include "formparts.h"
#include "sametable.h"
#include "testroll.h"
#include "tones.h"
#include "unit1.h"
#include "waits.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct RecordingPlayer : TonePlayer {
    QList<Tone> played;
    void play(Tone tone) override { played.append(tone); }
};

void typeId(QLineEdit* edit, const QString& id) {
    for (QChar c : id)
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::keyClick(edit, Qt::Key_Return);
}

QAction* undoAction(const TForm1* form) {
    return partOf<QAction>(form, "Undo");
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstUndoWindow : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void menuState();
    void ctrlZ_data();
    void ctrlZ();
    void shownSaidNotPlayed();

  private:
    void startRollCall(TForm1& form) {
        form.rollCall().setHistoryPath(histPath());
        const QString path = dir_.filePath(QStringLiteral("roll.csv"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\xEF\xBB\xBF確認,ID,クラス,出席番号\r\n,A01,1A,5\r\n,B02,1A,6\r\n,C03,1B,1\r\n");
        f.close();
        form.LoadRoll(path);
        QVERIFY(settled(form));
        ui(form).PageControl1->setCurrentIndex(0);
    }
    QString histPath() const { return dir_.filePath(QStringLiteral("hist.txt")); }

    QTemporaryDir dir_;
    FakeDialogs* dialogs_ = nullptr;
    TForm1* form_ = nullptr;
    RecordingPlayer player_;
};

void TstUndoWindow::init() {
    QFile::remove(histPath());
    setAppTonePlayer(&player_);
    player_.played.clear();
    dialogs_ = new FakeDialogs;
    form_ = new TForm1(*dialogs_);
    form_->show();
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_));
}

void TstUndoWindow::cleanup() {
    setUnsaved(form_->rollCall(), false);
    delete form_;
    delete dialogs_;
    setAppTonePlayer(nullptr);
}

// Greyed while nothing can be taken back: before a roll, after IDs that found no one, after
// the last undo, a sort, a load and a restore; a save leaves it.
void TstUndoWindow::menuState() {
    QMenu* edit = partOf<QMenu>(form_, "E1");
    QCOMPARE(edit->title(), QStringLiteral("編集(&E)"));
    QCOMPARE(edit->actions(), QList<QAction*>{undoAction(form_)});
    QAction* undo = undoAction(form_);
    QCOMPARE(undo->text(), QStringLiteral("直前の登録を取り消す(&U)"));
    QCOMPARE(undo->shortcut(), QKeySequence(QStringLiteral("Ctrl+Z")));
    QVERIFY(!undo->isEnabled());

    startRollCall(*form_);
    QLineEdit* box = ui(form_).Edit1;
    QVERIFY(!undo->isEnabled());
    typeId(box, QStringLiteral("ZZ"));
    QVERIFY(!undo->isEnabled());
    typeId(box, QStringLiteral("A01"));
    QVERIFY(undo->isEnabled());
    typeId(box, QStringLiteral("B02"));
    undo->trigger();
    QVERIFY(undo->isEnabled());
    undo->trigger();
    QVERIFY(!undo->isEnabled());
    QCOMPARE(form_->rollCall().fullRoll().cell(0, 1), QString());

    typeId(box, QStringLiteral("A01"));
    form_->SortGridsByColumn(QPoint(60, 5)); // the ID column's header
    QVERIFY(!undo->isEnabled());
    typeId(box, QStringLiteral("C03"));
    QVERIFY(undo->isEnabled());
    dialogs_->savePaths = {dir_.filePath(QStringLiteral("saved.csv"))};
    QVERIFY(form_->SaveRoll());
    QVERIFY(undo->isEnabled());
    typeId(box, QStringLiteral("B02"));
    dialogs_->answers = {QMessageBox::No};
    startRollCall(*form_);
    QVERIFY(!undo->isEnabled());

    // A restore: what the killed run could take back is not offered again.
    QTemporaryDir state;
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    {
        TForm1 ended(*dialogs_);
        startRollCall(ended);
        typeId(ui(ended).Edit1, QStringLiteral("A01"));
        QVERIFY(undoAction(&ended)->isEnabled());
        ended.endUnattended();
    }
    dialogs_->newSession();
    {
        TForm1 next(*dialogs_);
        dialogs_->offerAnswers = {{Dialogs::RecoveryChoice::Action::Restore, 0}};
        next.OfferRecovery();
        QVERIFY(settled(next));
        QCOMPARE(next.rollCall().fullRoll().cell(0, 1), QStringLiteral("1"));
        QVERIFY(!undoAction(&next)->isEnabled());
        setUnsaved(next.rollCall(), false);
    }
    qputenv("XDG_STATE_HOME", oldState);
}

// Ctrl+Z takes back a check-in where the focus is, but in an ID box holding text, where it
// stays the box's own undo; in the empty box with nothing to take back it does nothing (the
// box never brings back the ID it was emptied of).
void TstUndoWindow::ctrlZ_data() {
    QTest::addColumn<QString>("scanned");
    QTest::addColumn<QString>("inBox"); // typed into the box, no Enter
    QTest::addColumn<bool>("onTally");  // the focus on the tally tab's grid
    QTest::addColumn<bool>("undone");
    QTest::newRow("empty box") << "A01" << QString() << false << true;
    QTest::newRow("text in the box") << "A01"
                                     << "B0" << false << false;
    QTest::newRow("on the tally grid") << "A01" << QString() << true << true;
    QTest::newRow("nothing to take back") << "ZZ" << QString() << false << false;
}

void TstUndoWindow::ctrlZ() {
    QFETCH(QString, scanned);
    QFETCH(QString, inBox);
    QFETCH(bool, onTally);
    QFETCH(bool, undone);
    startRollCall(*form_);
    QLineEdit* box = ui(form_).Edit1;
    typeId(box, scanned);
    const QByteArray hist = readAll(histPath());
    for (QChar c : inBox)
        QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QWidget* target = box;
    if (onTally) {
        ui(form_).PageControl1->setCurrentIndex(1);
        target = ui(form_).StringGrid1;
    }
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
    const bool counted = scanned == u"A01" && !undone;
    QCOMPARE(form_->rollCall().fullRoll().cell(0, 1), counted ? QStringLiteral("1") : QString());
    QCOMPARE(readAll(histPath()).count("取消"), undone ? 1 : 0);
    QCOMPARE(readAll(histPath()).size() > hist.size(), undone);
    if (!inBox.isEmpty())
        QVERIFY(box->text() != inBox); // the box took its own undo
    else
        QCOMPARE(box->text(), QString());
    QVERIFY(dialogs_->asked.isEmpty());
}

// After an unknown ID (red panel): the panel neutral again, the message and the progress of
// the undo, a history row, the notification with the same words and the new progress, and
// no tone.
void TstUndoWindow::shownSaidNotPlayed() {
    startRollCall(*form_);
    QLineEdit* box = ui(form_).Edit1;
    typeId(box, QStringLiteral("B02"));
    typeId(box, QStringLiteral("A01"));
    typeId(box, QStringLiteral("ZZ"));
    QCOMPARE(form_->panelColour(), TForm1::PanelColour::Red);
    player_.played.clear();
    undoAction(form_)->trigger();
    QCOMPARE(form_->panelColour(), TForm1::PanelColour::BtnHighlight);
    // A loaded file's roll has one column more than its used range, as a check-in shows.
    QCOMPARE(form_->messageText(),
             QStringLiteral("登録を取り消しました\rID ： A01\rクラス ： 1A\r出席番号 ： 5\r ： "));
    QCOMPARE(ui(form_).LabelMessage->text(),
             QStringLiteral("登録を取り消しました\nID ： A01\nクラス ： 1A\n出席番号 ： 5\n ： "));
    QCOMPARE(ui(form_).LabelCount->text(), QStringLiteral("1／3"));
    QVERIFY(player_.played.isEmpty());
    const core::RollTable& history = form_->rollCall().historyTable();
    QCOMPARE(history.cell(0, 1), QStringLiteral("A01"));
    QVERIFY(history.cell(1, 1).endsWith(QStringLiteral(" 取消")));
    QCOMPARE(history.cell(1, 1).size(), QStringLiteral("yyyy/mm/dd hh:mm:ss 取消").size());
    auto* notice = form_->findChild<QWidget*>(QStringLiteral("CheckInNotice"));
    QVERIFY(notice && notice->isVisible());
    QCOMPARE(notice->accessibleName(),
             QStringLiteral("登録を取り消しました。ID A01、クラス 1A、出席番号 5。3人中1人"));
    QVERIFY(readAll(histPath()).endsWith(", 取消\r\n"));
    // The same student scanned again at once counts again.
    typeId(box, QStringLiteral("A01"));
    QCOMPARE(form_->rollCall().fullRoll().cell(0, 1), QStringLiteral("1"));
    QCOMPARE(player_.played, QList<Tone>{Tone::Found});
}

QTEST_MAIN(TstUndoWindow)
#include "tst_undo.moc"
