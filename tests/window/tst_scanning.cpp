// The scanning station: the tone of each check-in and its setting, and what assistive
// technology is told: names, the grids as tables, the announced outcome.
#define QT_STATICPLUGIN // the recording bridge below is linked in, not loaded
#include "dialogs.h"
#include "fakedialogs.h"
#include "formparts.h"
#include "gridaccessible.h"
#include "sounds.h"
#include "stringgrid.h"
#include "testroll.h"
#include "tones.h"
#include "unit1.h"
#include "waits.h"

#include <QAccessible>
#include <QAccessibleBridge>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

Q_DECLARE_METATYPE(QList<Tone>)

namespace {

struct RecordingPlayer : TonePlayer {
    QList<Tone> played;
    void play(Tone tone) override { played.append(tone); }
};

void fillRoll(core::RollCall& rc, const QList<QStringList>& rows) {
    setTestRoll(rc, {"確認", "ID", "クラス", "出席番号"}, rows);
}

void typeId(QLineEdit* edit, const QString& id) {
    for (QChar c : id)
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::keyClick(edit, Qt::Key_Return);
}

// Every accessibility event sent while a test runs: the object and the kind.
struct Heard {
    QObject* object;
    QAccessible::Event type;
    QString name; // of the interface the event is about
};
QList<Heard> heard;

// Stands where a screen reader's bridge would: the offscreen platform hands every event to
// the bridges it finds, while no screen reader has switched accessibility on.
class RecordingBridge : public QAccessibleBridge {
  public:
    void setRootObject(QAccessibleInterface*) override {}
    void notifyAccessibilityUpdate(QAccessibleEvent* e) override {
        QAccessibleInterface* iface = e->accessibleInterface();
        heard.append({e->object(), e->type(), iface ? iface->text(QAccessible::Name) : QString()});
    }
};

} // namespace

class RecordingBridgePlugin : public QAccessibleBridgePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QAccessibleBridgeFactoryInterface_iid FILE "recordingbridge.json")
  public:
    // Qt keeps the bridge to the end and does not delete it.
    QAccessibleBridge* create(const QString&) override {
        static RecordingBridge bridge;
        return &bridge;
    }
};
Q_IMPORT_PLUGIN(RecordingBridgePlugin)

namespace {

QAccessibleInterface* accessible(QObject* o) {
    return QAccessible::queryAccessibleInterface(o);
}

} // namespace

class TstScanning : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void tones_data();
    void tones();
    void settingMenu();
    void settingRemembered();
    void realPlayer();
    void deferredPlayer();
    void names_data();
    void names();
    void rollGridAsTable();
    void historyGridAsTable();
    void currentCell();
    void checkInAnnounced_data();
    void checkInAnnounced();
    void announcedOnceOnly();
    void sortMenuStartsOnItsItem();
    void recoveryOfferSpoken();
    void readerLineEnds_data();
    void readerLineEnds();
    void emptyEnter();

  private:
    TForm1* newForm();
    QTemporaryDir dir_;
    FakeDialogs dialogs_;
    RecordingPlayer player_;
    TForm1* form_ = nullptr;
};

void TstScanning::initTestCase() {
    // The settings go to Qt's test location, never to the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QFile::remove(QSettings(QStringLiteral("Varnolt"), QStringLiteral("Varnolt")).fileName());
}

TForm1* TstScanning::newForm() {
    auto* f = new TForm1(dialogs_);
    f->rollCall().setHistoryPath(dir_.filePath(QStringLiteral("hist.txt")));
    return f;
}

void TstScanning::init() {
    setAppTonePlayer(&player_);
    player_.played.clear();
    dialogs_.asked.clear();
    form_ = newForm();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_));
    heard.clear();
}

void TstScanning::cleanup() {
    setUnsaved(form_->rollCall(), false);
    delete form_;
    setAppTonePlayer(nullptr);
    QSettings(QStringLiteral("Varnolt"), QStringLiteral("Varnolt")).clear();
}

void TstScanning::tones_data() {
    QTest::addColumn<bool>("roll");
    QTest::addColumn<bool>("soundOn");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QList<Tone>>("expected");
    using T = Tone;
    QTest::newRow("found") << true << true << QStringList{"A01"} << QList<T>{T::Found};
    QTest::newRow("not found") << true << true << QStringList{"Z9"} << QList<T>{T::NotFound};
    QTest::newRow("repeat ignored")
        << true << true << QStringList{"A01", "A01"} << QList<T>{T::Found};
    QTest::newRow("unknown twice, then found") << true << true << QStringList{"Z9", "Z9", "B02"}
                                               << QList<T>{T::NotFound, T::NotFound, T::Found};
    QTest::newRow("no roll") << false << true << QStringList{"A01"} << QList<T>{};
    QTest::newRow("count not a number") << true << true << QStringList{"C03"} << QList<T>{};
    QTest::newRow("sound off") << true << false << QStringList{"A01", "Z9"} << QList<T>{};
}

void TstScanning::tones() {
    QFETCH(bool, roll);
    QFETCH(bool, soundOn);
    QFETCH(QStringList, ids);
    QFETCH(QList<Tone>, expected);
    if (roll)
        fillRoll(form_->rollCall(),
                 {{"", "A01", "1A", "5"}, {"", "B02", "1A", "6"}, {"abc", "C03", "1B", "1"}});
    form_->sounds()->setEnabled(soundOn);
    ui(form_).PageControl1->setCurrentIndex(0);
    for (const QString& id : ids)
        typeId(ui(form_).Edit1, id);
    QCOMPARE(player_.played, expected);
}

void TstScanning::settingMenu() {
    const QList<QAction*> menus = ui(form_).MainMenu1->actions();
    QCOMPARE(menus.size(), 4);
    QCOMPARE(menus[0]->text(), QStringLiteral("ファイル(&F)"));
    QCOMPARE(menus[1]->text(), QStringLiteral("編集(&E)"));
    QCOMPARE(menus[2]->text(), QStringLiteral("設定(&T)"));
    QCOMPARE(menus[3]->text(), QStringLiteral("ヘルプ(&H)"));
    QMenu* t1 = form_->findChild<QMenu*>(QStringLiteral("T1"));
    QVERIFY(t1);
    QCOMPARE(t1->actions().size(), 1);
    QAction* beep = t1->actions().constFirst();
    QCOMPARE(beep->text(), QStringLiteral("音で知らせる(&B)"));
    QVERIFY(beep->isCheckable());
    QVERIFY(beep->isChecked()); // on when nothing was saved
    beep->trigger();
    QVERIFY(!form_->sounds()->enabled());
    fillRoll(form_->rollCall(), {{"", "A01", "1A", "5"}});
    ui(form_).PageControl1->setCurrentIndex(0);
    typeId(ui(form_).Edit1, QStringLiteral("A01"));
    QVERIFY(player_.played.isEmpty());
}

void TstScanning::settingRemembered() {
    form_->sounds()->action()->trigger(); // off
    delete form_;
    form_ = newForm();
    QVERIFY(!form_->sounds()->enabled());
    form_->sounds()->action()->trigger(); // on again
    delete form_;
    form_ = newForm();
    QVERIFY(form_->sounds()->enabled());
#ifndef Q_OS_WIN
    // Tests never write the user's own settings. (On Windows the settings stay in the registry
    // in test mode too; the Windows tests run in a Wine prefix of their own.)
    const QString file = QSettings(QStringLiteral("Varnolt"), QStringLiteral("Varnolt")).fileName();
    QVERIFY2(file.contains(QStringLiteral("qttest")), qPrintable(file));
#endif
}

#ifdef Q_OS_WIN
// The real player, through Windows' PlaySound, on whatever audio output this machine has, or
// none: check-ins go on and show their outcome, and no message about sound ever comes.
void TstScanning::realPlayer() {
    SoundEffectPlayer real;
    setAppTonePlayer(&real);
    fillRoll(form_->rollCall(), {{"", "A01", "1A", "5"}, {"", "B02", "1A", "6"}});
    ui(form_).PageControl1->setCurrentIndex(0);
    typeId(ui(form_).Edit1, QStringLiteral("A01"));
    QCOMPARE(ui(form_).LabelCount->text(), QStringLiteral("1／2"));
    typeId(ui(form_).Edit1, QStringLiteral("Z9"));
    QCOMPARE(form_->panelColour(), TForm1::PanelColour::Red);
    typeId(ui(form_).Edit1, QStringLiteral("B02"));
    QCOMPARE(ui(form_).LabelCount->text(), QStringLiteral("2／2"));
    QVERIFY(dialogs_.asked.isEmpty());
    setAppTonePlayer(&player_);
}
#else
// The real Qt Multimedia player on whatever audio output this machine has, or none: each tone
// is loaded from the program's resources and asked to play. Check-ins go on and show their
// outcome while the sound thread is held up, as by a sound server that does not answer.
void TstScanning::realPlayer() {
    SoundEffectPlayer real;
    QSignalSpy ready(&real, &SoundEffectPlayer::ready);
    QVERIFY(ready.wait(testTimeoutMs()));
    setAppTonePlayer(&real);
    QSignalSpy played(&real, &SoundEffectPlayer::played);
    QSemaphore release;
    const auto releaseAnyway = qScopeGuard([&release] { release.release(); });
    real.runOnSoundThread([&release] { release.acquire(); });

    fillRoll(form_->rollCall(), {{"", "A01", "1A", "5"}, {"", "B02", "1A", "6"}});
    ui(form_).PageControl1->setCurrentIndex(0);
    typeId(ui(form_).Edit1, QStringLiteral("A01"));
    QCOMPARE(ui(form_).LabelCount->text(), QStringLiteral("1／2"));
    typeId(ui(form_).Edit1, QStringLiteral("Z9"));
    QCOMPARE(form_->panelColour(), TForm1::PanelColour::Red);
    typeId(ui(form_).Edit1, QStringLiteral("B02"));
    QCOMPARE(ui(form_).LabelCount->text(), QStringLiteral("2／2"));
    QTest::qWait(50); // the window goes on painting and handling events meanwhile
    QVERIFY(played.isEmpty());

    release.release();
    QTRY_COMPARE_WITH_TIMEOUT(played.size(), 3, testTimeoutMs());
    const QList<Tone> order{Tone::Found, Tone::NotFound, Tone::Found};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(played[i][0].value<Tone>(), order[i]);
        QCOMPARE(played[i][1].value<QSoundEffect::Status>(), QSoundEffect::Ready);
    }
    QVERIFY(dialogs_.asked.isEmpty()); // no message about sound, ever
    setAppTonePlayer(&player_);
}
#endif

// The player is made at the first tone when nothing loaded it before: that tone is played,
// and the player is made once only.
void TstScanning::deferredPlayer() {
    int made = 0;
    RecordingPlayer* inner = nullptr;
    DeferredTonePlayer deferred([&] {
        ++made;
        auto p = std::make_unique<RecordingPlayer>();
        inner = p.get();
        return p;
    });
    setAppTonePlayer(&deferred);
    const auto restore = qScopeGuard([this] { setAppTonePlayer(&player_); });
    QVERIFY(!deferred.loaded());

    fillRoll(form_->rollCall(), {{"", "A01", "1A", "5"}});
    ui(form_).PageControl1->setCurrentIndex(0);
    typeId(ui(form_).Edit1, QStringLiteral("A01"));
    QCOMPARE(made, 1);
    QCOMPARE(inner->played, QList<Tone>{Tone::Found});
    deferred.load();
    typeId(ui(form_).Edit1, QStringLiteral("Z9"));
    QCOMPARE(made, 1);
    QCOMPARE(inner->played, (QList<Tone>{Tone::Found, Tone::NotFound}));
}

void TstScanning::names_data() {
    QTest::addColumn<QString>("object");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name"); // empty: the control's own text
    QTest::newRow("ID box") << "Edit1" << int(QAccessible::EditableText) << "学生ID";
    QTest::newRow("message") << "LabelMessage" << int(QAccessible::StaticText) << "";
    QTest::newRow("progress") << "LabelCount" << int(QAccessible::StaticText) << "";
    QTest::newRow("all") << "RadioButton1" << int(QAccessible::RadioButton) << "全て";
    QTest::newRow("pending") << "RadioButton2" << int(QAccessible::RadioButton) << "未確認のみ";
    QTest::newRow("full roll") << "StringGrid1" << int(QAccessible::Table) << "名簿（全て）";
    QTest::newRow("pending roll") << "StringGrid2" << int(QAccessible::Table)
                                  << "名簿（未確認のみ）";
    QTest::newRow("history") << "StringGrid3" << int(QAccessible::Table) << "履歴";
}

void TstScanning::names() {
    QFETCH(QString, object);
    QFETCH(int, role);
    QFETCH(QString, name);
    auto* w = form_->findChild<QWidget*>(object);
    QVERIFY(w);
    QAccessibleInterface* iface = accessible(w);
    QVERIFY(iface);
    QCOMPARE(int(iface->role()), role);
    if (name.isEmpty())
        name = qobject_cast<QLabel*>(w)->text();
    QCOMPARE(iface->text(QAccessible::Name), name);
    QVERIFY(!iface->text(QAccessible::Description).isEmpty());
}

void TstScanning::rollGridAsTable() {
    fillRoll(form_->rollCall(), {{"", "A01", "1A", "5"}, {"", "B02", "2B", "6"}});
    for (StringGrid* g : {ui(form_).StringGrid1, ui(form_).StringGrid2})
        g->tableChanged();
    QAccessibleInterface* grid = accessible(ui(form_).StringGrid2);
    QAccessibleTableInterface* table = grid->tableInterface();
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->columnCount(), 4);
    QCOMPARE(table->columnDescription(1), QStringLiteral("ID"));
    QCOMPARE(table->columnDescription(3), QStringLiteral("出席番号"));
    QAccessibleInterface* cell = table->cellAt(1, 2);
    QVERIFY(cell);
    QCOMPARE(cell->role(), QAccessible::Cell);
    QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("2B"));
    QCOMPARE(cell->parent(), grid);
    QAccessibleTableCellInterface* ci = cell->tableCellInterface();
    QVERIFY(ci);
    QCOMPARE(ci->rowIndex(), 1);
    QCOMPARE(ci->columnIndex(), 2);
    QCOMPARE(ci->table(), grid);
    QCOMPARE(ci->columnHeaderCells().size(), 1);
    QCOMPARE(ci->columnHeaderCells()[0]->text(QAccessible::Name), QStringLiteral("クラス"));
    QCOMPARE(ci->columnHeaderCells()[0]->role(), QAccessible::ColumnHeader);
    QVERIFY(!cell->rect().isEmpty()); // in view, on the screen where the grid is

    // Children: the header row, then each student row, cell by cell.
    QCOMPARE(grid->childCount(), 3 * 4);
    QCOMPARE(grid->child(1)->text(QAccessible::Name), QStringLiteral("ID"));
    QCOMPARE(grid->child(4 + 1)->text(QAccessible::Name), QStringLiteral("A01"));
    QCOMPARE(grid->indexOfChild(cell), 2 * 4 + 2);
    QCOMPARE(grid->childAt(cell->rect().center().x(), cell->rect().center().y()), cell);

    // A check-in takes A01 out of the pending roll: the table answers with the new rows.
    ui(form_).PageControl1->setCurrentIndex(0);
    typeId(ui(form_).Edit1, QStringLiteral("A01"));
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("B02"));
    QCOMPARE(
        accessible(ui(form_).StringGrid1)->tableInterface()->cellAt(0, 0)->text(QAccessible::Name),
        QStringLiteral("1"));
}

void TstScanning::historyGridAsTable() {
    fillRoll(form_->rollCall(), {{"", "A01", "1A", "5"}});
    ui(form_).PageControl1->setCurrentIndex(0);
    typeId(ui(form_).Edit1, QStringLiteral("A01"));
    typeId(ui(form_).Edit1, QStringLiteral("Z9"));
    QAccessibleTableInterface* table = accessible(ui(form_).StringGrid3)->tableInterface();
    QVERIFY(table);
    const core::RollTable& h = form_->rollCall().historyTable();
    // The entries a sighted user sees, not the empty row the table keeps below them.
    QCOMPARE(h.rowCount(), 4);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->columnCount(), 2);
    QCOMPARE(table->cellAt(0, 0)->text(QAccessible::Name), QStringLiteral("Z9")); // newest first
    QCOMPARE(table->cellAt(1, 0)->text(QAccessible::Name), QStringLiteral("A01"));
    QCOMPARE(table->cellAt(0, 1)->text(QAccessible::Name), h.cell(1, 1));
    QCOMPARE(table->cellAt(h.rowCount(), 0), nullptr);
    QCOMPARE(accessible(ui(form_).StringGrid3)->childCount(), 3 * 2);
    // Before a load the roll grids show no student, only their headers; the headers are
    // still found through row 0, as a screen reader's bridge looks for them.
    delete form_;
    form_ = newForm();
    for (StringGrid* g : {ui(form_).StringGrid1, ui(form_).StringGrid3}) {
        QAccessibleTableInterface* empty = accessible(g)->tableInterface();
        QCOMPARE(empty->rowCount(), 0);
        const auto headers = empty->cellAt(0, 0)->tableCellInterface()->columnHeaderCells();
        QCOMPARE(headers.size(), 1);
        QCOMPARE(headers[0]->text(QAccessible::Name), g->table().cell(0, 0));
    }
}

// The current cell is the focused child; moving it tells the assistive tool.
void TstScanning::currentCell() {
    fillRoll(form_->rollCall(), {{"", "A01", "1A", "5"}, {"", "B02", "2B", "6"}});
    ui(form_).StringGrid1->tableChanged();
    ui(form_).StringGrid1->setFocus();
    QVERIFY(ui(form_).StringGrid1->hasFocus());
    heard.clear();
    QTest::keyClick(ui(form_).StringGrid1, Qt::Key_Down);
    QTest::keyClick(ui(form_).StringGrid1, Qt::Key_Right);
    QAccessibleInterface* grid = accessible(ui(form_).StringGrid1);
    QAccessibleInterface* focus = grid->focusChild();
    QVERIFY(focus);
    QCOMPARE(focus->text(QAccessible::Name), QStringLiteral("B02"));
    QVERIFY(focus->state().focused);
    QVERIFY(!grid->tableInterface()->cellAt(0, 1)->state().focused);
    QStringList focused; // the cells told of, in order; a cell has no object of its own
    for (const Heard& h : heard) {
        if (h.type == QAccessible::Focus && h.object == nullptr)
            focused << h.name;
    }
    // Down to the count cell of B02 (empty), then right to its ID.
    QCOMPARE(focused, QStringList({"", "B02"}));
    QCOMPARE(grid->tableInterface()->selectedCellCount(), 1);

    // A range dragged with the mouse: its cells are the selected ones.
    StringGrid* g = ui(form_).StringGrid1;
    const QPoint from = g->cellRect(1, 1)->center();
    const QPoint to = g->cellRect(2, 2)->center();
    QTest::mousePress(g->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(g->viewport(), to);
    QTest::mouseRelease(g->viewport(), Qt::LeftButton, {}, to);
    QCOMPARE(grid->tableInterface()->selectedCellCount(), 4);
    QStringList selected;
    for (QAccessibleInterface* cell : grid->tableInterface()->selectedCells()) {
        QVERIFY(cell->state().selected);
        selected << cell->text(QAccessible::Name);
    }
    QCOMPARE(selected, QStringList({"A01", "1A", "B02", "2B"}));
}

void TstScanning::checkInAnnounced_data() {
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("spoken"); // notifications shown at the last Enter
    const QString found = QStringLiteral("ID A01、クラス 1A、出席番号 5。3人中1人");
    QTest::newRow("found") << QStringList{"A01"} << QStringList{found};
    QTest::newRow("empty field left out")
        << QStringList{"B02"} << QStringList{QStringLiteral("ID B02、出席番号 6。3人中1人")};
    QTest::newRow("not found") << QStringList{"Z9"} << QStringList{"該当するIDがありません。"};
    QTest::newRow("not found again")
        << QStringList{"Z9", "Z9"} << QStringList{"該当するIDがありません。"};
    QTest::newRow("repeat ignored") << QStringList{"A01", "A01"} << QStringList{};
    QTest::newRow("count not a number") << QStringList{"C03"} << QStringList{};
}

// Each outcome is a notification that appears with the outcome's words as its name: what a
// screen reader presents whatever has the focus.
void TstScanning::checkInAnnounced() {
    QFETCH(QStringList, ids);
    QFETCH(QStringList, spoken);
    fillRoll(form_->rollCall(),
             {{"", "A01", "1A", "5"}, {"", "B02", "", "6"}, {"abc", "C03", "1B", "1"}});
    ui(form_).PageControl1->setCurrentIndex(0);
    for (int i = 0; i < ids.size(); ++i) {
        heard.clear();
        typeId(ui(form_).Edit1, ids[i]);
    }
    QStringList shown;
    for (const Heard& h : heard) {
        if (h.type != QAccessible::ObjectShow || !h.object)
            continue;
        QAccessibleInterface* iface = accessible(h.object);
        if (iface && iface->role() == QAccessible::Notification)
            shown << h.name;
    }
    QCOMPARE(shown, spoken);
    QVERIFY(ui(form_).Edit1->hasFocus()); // the box keeps the focus for the next ID
}

namespace {

// The notifications shown among the events heard: the words a screen reader was given.
QStringList notificationsShown() {
    QStringList shown;
    for (const Heard& h : heard) {
        if (h.type != QAccessible::ObjectShow || !h.object)
            continue;
        QAccessibleInterface* iface = accessible(h.object);
        if (iface && iface->role() == QAccessible::Notification)
            shown << h.name;
    }
    return shown;
}

} // namespace

// An outcome is told when it happens, never again: not when its tab is shown anew (a
// notification left shown would appear with it), nor after a load.
void TstScanning::announcedOnceOnly() {
    fillRoll(form_->rollCall(), {{"", "A01", "1A", "5"}, {"", "B02", "", "6"}});
    QTabWidget* tabs = ui(form_).PageControl1;
    tabs->setCurrentIndex(0);
    heard.clear();
    typeId(ui(form_).Edit1, QStringLiteral("A01"));
    QCOMPARE(notificationsShown().size(), 1);
    heard.clear();
    for (int tab : {1, 0, 2, 0})
        tabs->setCurrentIndex(tab);
    fillRoll(form_->rollCall(), {{"", "C03", "1A", "5"}});
    tabs->setCurrentIndex(1);
    tabs->setCurrentIndex(0);
    QCOMPARE(notificationsShown(), QStringList());
    // Nothing left for a screen reader to find either.
    for (QWidget* w : form_->findChildren<QWidget*>()) {
        QAccessibleInterface* iface = accessible(w);
        if (iface && iface->role() == QAccessible::Notification) {
            QVERIFY(!w->isVisible());
            QVERIFY(iface->text(QAccessible::Name).isEmpty());
        }
    }
    // The next outcome is told as before, also one on another tab (an undo from the menu).
    heard.clear();
    typeId(ui(form_).Edit1, QStringLiteral("C03"));
    QCOMPARE(notificationsShown(), QStringList({"ID C03、クラス 1A、出席番号 5。1人中1人"}));
    tabs->setCurrentIndex(1);
    heard.clear();
    form_->findChild<QAction*>(QStringLiteral("Undo"))->trigger();
    QCOMPARE(notificationsShown(),
             QStringList({"登録を取り消しました。ID C03、クラス 1A、出席番号 5。1人中0人"}));
}

// The Menu key opens the sort menu on its item: the item is current, and hovered as after
// Down, which is what has Qt tell a screen reader of it.
void TstScanning::sortMenuStartsOnItsItem() {
    fillRoll(form_->rollCall(), {{"", "A01", "1A", "5"}, {"", "B02", "2B", "6"}});
    ui(form_).StringGrid1->tableChanged();
    ui(form_).StringGrid1->setFocus();
    auto* menu = ui(form_).StringGrid1->findChild<QMenu*>(QStringLiteral("SortMenu"));
    QVERIFY(menu);
    QSignalSpy hovered(menu->actions().constFirst(), &QAction::hovered);
    QTest::keyClick(ui(form_).StringGrid1, Qt::Key_Menu);
    QCOMPARE(QApplication::activePopupWidget(), menu);
    QCOMPARE(menu->activeAction(), menu->actions().constFirst());
    QCOMPARE(hovered.size(), 1);
    menu->close();
}

// The recovery offer as a screen reader finds it: the question as the dialog's description,
// the entries as a table with column headers, the chosen one in full as the table's
// description, the progress in words.
void TstScanning::recoveryOfferSpoken() {
    core::RecoveryStore::Unfinished older, newer;
    older.source = QStringLiteral("1組.xlsx");
    older.changed = QDateTime(QDate(2024, 5, 1), QTime(9, 5, 7));
    older.unsaved = 3;
    older.progress = QStringLiteral("3／1198");
    newer = older;
    newer.source.clear();
    newer.unsaved = 1;
    newer.progress = QStringLiteral("1／30");
    QString description, entry, afterDown, progressCell;
    QStringList headers;
    int rows = -1;
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        const auto close = qScopeGuard([dialog] { dialog->reject(); }); // also on a failure
        description = accessible(dialog)->text(QAccessible::Description);
        auto* list = dialog->findChild<QTableWidget*>(QStringLiteral("RecoveryList"));
        QVERIFY(list);
        QCOMPARE(dialog->focusWidget(), list);
        QAccessibleInterface* iface = accessible(list);
        QAccessibleTableInterface* table = iface->tableInterface();
        QVERIFY(table);
        rows = table->rowCount();
        for (int c = 0; c < table->columnCount(); ++c)
            headers << table->columnDescription(c);
        progressCell = table->cellAt(0, 3)->text(QAccessible::Name);
        entry = iface->text(QAccessible::Description);
        QTest::keyClick(list, Qt::Key_Down);
        afterDown = iface->text(QAccessible::Description);
        QTest::keyClick(list, Qt::Key_Escape);
    });
    QtDialogs dialogs;
    const Dialogs::RecoveryChoice choice = dialogs.offerRecovery(form_, {older, newer});
    QCOMPARE(choice.action, Dialogs::RecoveryChoice::Action::Later);
    QCOMPARE(description, QStringLiteral("前回の出欠が保存されていません。復元しますか？"));
    QCOMPARE(rows, 2);
    QCOMPARE(headers, QStringList({"名簿", "最終変更", "未保存の出欠", "進み具合"}));
    QCOMPARE(progressCell, QStringLiteral("1198人中3人"));
    QCOMPARE(entry,
             QStringLiteral("名簿 1組.xlsx、最終変更 2024年5月1日 9時5分7秒、未保存の出欠 3人、"
                            "進み具合 1198人中3人"));
    QCOMPARE(afterDown, QStringLiteral("名簿 （名前なし）、最終変更 2024年5月1日 9時5分7秒、"
                                       "未保存の出欠 1人、進み具合 30人中1人"));
}

void TstScanning::readerLineEnds_data() {
    QTest::addColumn<QList<int>>("keys");   // after each ID
    QTest::addColumn<QStringList>("texts"); // what each key types
    const int ctrlJ = (Qt::ControlModifier | Qt::Key_J).toCombined();
    const int cr = int(Qt::Key_Return);
    QTest::newRow("LF (Ctrl+J)") << QList<int>{ctrlJ} << QStringList{"\n"};
    QTest::newRow("CR LF") << QList<int>{cr, ctrlJ} << QStringList{"\r", "\n"};
    // As a system may give an LF: a key of its own with the character, or Ctrl+J without it.
    QTest::newRow("LF, another key") << QList<int>{int(Qt::Key_unknown)} << QStringList{"\n"};
    QTest::newRow("LF, Ctrl+J without text") << QList<int>{ctrlJ} << QStringList{""};
    QTest::newRow("CR") << QList<int>{cr} << QStringList{"\r"};
    QTest::newRow("Ctrl+M") << QList<int>{(Qt::ControlModifier | Qt::Key_M).toCombined()}
                            << QStringList{"\r"};
    QTest::newRow("keypad Enter") << QList<int>{(Qt::KeypadModifier | Qt::Key_Enter).toCombined()}
                                  << QStringList{"\r"};
}

// 30 IDs from a reader that types 5 ms apart, whatever it ends a code with: 30 check-ins, one
// hist.txt line each.
void TstScanning::readerLineEnds() {
    QFETCH(QList<int>, keys);
    QFETCH(QStringList, texts);
    QList<QStringList> rows;
    QStringList ids;
    for (int i = 1; i <= 30; ++i) {
        ids << QStringLiteral("S%1").arg(i, 5, 10, QChar(u'0'));
        rows << QStringList{"", ids.last(), "1A", QString::number(i)};
    }
    fillRoll(form_->rollCall(), rows);
    QTemporaryDir dir;
    const QString hist = dir.filePath(QStringLiteral("hist.txt"));
    form_->rollCall().setHistoryPath(hist);
    ui(form_).PageControl1->setCurrentIndex(0);
    QLineEdit* edit = ui(form_).Edit1;
    for (const QString& id : ids) {
        for (QChar c : id)
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier, 5);
        for (int i = 0; i < keys.size(); ++i) {
            const auto code = Qt::Key(keys[i] & ~Qt::KeyboardModifierMask);
            const auto mods = Qt::KeyboardModifiers(keys[i] & Qt::KeyboardModifierMask);
            QTest::sendKeyEvent(QTest::Click, edit, code, texts[i], mods, 5);
        }
    }
    QCOMPARE(ui(form_).LabelCount->text(), QStringLiteral("30／30"));
    QVERIFY(edit->text().isEmpty());
    QFile f(hist);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QStringList written;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.isEmpty())
            written << QString::fromUtf8(line.first(line.indexOf(',')));
    }
    QCOMPARE(written, ids);
}

// An Enter on an empty box does what it always did (an empty ID after a check-in is recorded);
// an LF there is no Enter: it can only be the end of a CR LF.
void TstScanning::emptyEnter() {
    fillRoll(form_->rollCall(), {{"", "A01", "1A", "5"}});
    ui(form_).PageControl1->setCurrentIndex(0);
    QLineEdit* edit = ui(form_).Edit1;
    typeId(edit, QStringLiteral("A01"));
    QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_J, QStringLiteral("\n"), Qt::ControlModifier);
    QCOMPARE(form_->rollCall().historyTable().rowCount(), 3);
    QTest::keyClick(edit, Qt::Key_Return);
    const core::RollTable& h = form_->rollCall().historyTable();
    QCOMPARE(h.rowCount(), 4);
    QCOMPARE(h.cell(0, 1), QString());
    QCOMPARE(h.cell(0, 2), QStringLiteral("A01"));
}

QTEST_MAIN(TstScanning)
#include "tst_scanning.moc"
