// Undo of a check-in: random roll calls against a literal model in which an undo puts back
// copies of the tables taken before its check-in; the state an undo leaves in the odd cases;
// what it writes to hist.txt and to the recovery data, and a replay of that data.
#include "literalsort.h"
#include "recovery.h"
#include "rollcall.h"
#include "rollfiles.h"
#include "rowtext.h"
#include "sametable.h"
#include "testroll.h"
#include "text8.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <vector>

using core::RollCall;
using core::RollTable;
using Outcome = core::CheckInResult::Outcome;

namespace {

const QDateTime kStart(QDate(2026, 12, 15), QTime(9, 0));

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The roll call as its rules read, done literally: loops over cells, whole tables copied
// before each check-in that finds a student, and an undo that puts the copies back.
struct Model {
    RollTable full{5, 5};
    RollTable pending{5, 5};
    RollTable history{2, 2};
    QByteArray lastId;
    int rollRows = 0;
    bool modified = false;
    int unsaved = 0;
    int saves = 0;
    QByteArray hist; // hist.txt
    int tick = 0;
    struct Before {
        RollTable full;
        RollTable pending;
        QByteArray lastId;
        int saves; // before the check-in: counted as unsaved while no save followed
        QByteArray id;
    };
    std::vector<Before> undoable;

    QString progress() const {
        if (rollRows == 0)
            return QStringLiteral("処理／総数");
        return QString::number(rollRows - pending.rowCount()) + u'／' +
               QString::number(rollRows - 1);
    }

    void record(const QByteArray& id, const QString& mark) {
        const QDateTime at = kStart.addSecs(tick++);
        hist += id + ", " + at.toString(QStringLiteral("yyyy/MM/dd, HH:mm:ss")).toUtf8();
        hist += mark.isEmpty() ? QByteArray() : (", " + mark).toUtf8();
        hist += "\r\n";
        const int n = history.rowCount();
        for (int i = n - 1; i >= 2; --i)
            history.copyRow(i - 1, i);
        history.setRowCount(n + 1);
        history.setCell(0, 1, core::fromText8(id));
        QString stamp = at.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
        if (!mark.isEmpty())
            stamp += u' ' + mark;
        history.setCell(1, 1, stamp);
    }

    void checkIn(const QString& text) {
        const QByteArray id = core::toText8(text);
        if (rollRows == 0 || id == lastId)
            return;
        record(id, {});
        int row = 1;
        while (row < rollRows && core::toText8(full.cell(1, row)) != id)
            ++row;
        if (row == rollRows)
            return;
        modified = true;
        qint32 count = 0;
        if (!full.cell(0, row).isEmpty()) {
            const auto parsed = core::parseCount(full.cell(0, row));
            if (!parsed || *parsed == std::numeric_limits<qint32>::max())
                return;
            count = *parsed;
        }
        undoable.push_back({full, pending, lastId, saves, id});
        full.setCell(0, row, QString::number(count + 1));
        ++unsaved;
        for (int r = 1; r < pending.rowCount(); ++r) {
            if (core::toText8(pending.cell(1, r)) != id)
                continue;
            const int n = pending.rowCount();
            for (int i = r + 1; i <= n - 1; ++i)
                pending.copyRow(i, i - 1);
            pending.clearRow(n - 1);
            pending.setRowCount(n - 1);
            break;
        }
        lastId = id;
    }

    void undo() {
        if (undoable.empty())
            return;
        Before b = std::move(undoable.back());
        undoable.pop_back();
        record(b.id, QStringLiteral("取消"));
        full = b.full;
        pending = b.pending;
        lastId = b.lastId;
        modified = true;
        if (b.saves == saves)
            --unsaved;
    }

    void sort(int table, int col) {
        literalSort(table == 0 ? full : pending, col);
        undoable.clear();
    }

    QByteArray save() {
        QByteArray bytes("\xEF\xBB\xBF");
        for (int r = 0; r < full.rowCount(); ++r)
            bytes += core::toText8(core::FormatRowText(full.rowCells(r))) + "\r\n";
        modified = false;
        unsaved = 0;
        ++saves;
        return bytes;
    }

    void load(const files::ParsedRoll& parsed) {
        full = RollTable(parsed.colCount + 1, parsed.rowCount);
        for (int r = 0; r < parsed.rows.size(); ++r)
            for (int c = 0; c < parsed.rows[r].size() && c < full.colCount(); ++c)
                full.setCell(c, r, parsed.rows[r][c]);
        full.setCell(0, 0, QStringLiteral("確認"));
        pending = full;
        rollRows = parsed.rowCount;
        modified = false;
        unsaved = 0;
        undoable.clear();
    }
};

// The engine against the model: an empty text when they agree, else what differs.
QString differences(const RollCall& rc, const Model& m, const QString& histPath) {
    QStringList out;
    if (!sameTable(rc.fullRoll(), m.full))
        out << QStringLiteral("full roll");
    if (!sameTable(rc.pendingRoll(), m.pending))
        out << QStringLiteral("pending roll");
    if (!sameTable(rc.historyTable(), m.history))
        out << QStringLiteral("history table");
    if (rc.progressText() != m.progress())
        out << QStringLiteral("progress %1 / %2").arg(rc.progressText(), m.progress());
    if (rc.lastId() != m.lastId)
        out << QStringLiteral("lastId");
    if (rc.modified() != m.modified)
        out << QStringLiteral("modified");
    if (rc.unsavedCheckIns() != m.unsaved)
        out << QStringLiteral("unsaved %1 / %2").arg(rc.unsavedCheckIns()).arg(m.unsaved);
    if (rc.canUndo() == m.undoable.empty())
        out << QStringLiteral("canUndo");
    if (readAll(histPath) != m.hist)
        out << QStringLiteral("hist.txt");
    return out.join(QStringLiteral(", "));
}

// A roll file in the form the tool saves: the count column first, duplicate IDs, counts that
// are no integer and counts at the top of the range among the students.
QByteArray randomRollFile(QRandomGenerator& g) {
    static const char* const ids[] = {"S1", "S2", "S3", "S4", "D", "D", "", "Ｓ５"};
    static const char* const counts[] = {"",   "",   "",    "",           "1",  "007",
                                         " 5", "x7", "abc", "2147483647", "-3", "2147483646"};
    QByteArray bytes("\xEF\xBB\xBF");
    bytes += core::toText8(QStringLiteral("確認,ID,氏名,組")) + "\r\n";
    const int students = g.bounded(1, 8);
    for (int i = 0; i < students; ++i) {
        const QStringList row{QString::fromUtf8(counts[g.bounded(int(std::size(counts)))]),
                              QString::fromUtf8(ids[g.bounded(int(std::size(ids)))]),
                              QStringLiteral("生徒%1").arg(i), g.bounded(2) ? "1A" : "1B"};
        bytes += core::toText8(core::FormatRowText(row)) + "\r\n";
    }
    return bytes;
}

QString randomId(QRandomGenerator& g, const RollCall& rc) {
    switch (g.bounded(10)) {
    case 0:
        return QStringLiteral("Z9"); // not on the roll
    case 1:
        return QString(); // empty
    case 2:
        return core::fromText8(rc.lastId()); // a repeat
    default:
        return rc.rollRowCount() > 1 ? rc.fullRoll().cell(1, g.bounded(1, rc.rollRowCount()))
                                     : QStringLiteral("S1");
    }
}

// The data as a kill would leave it this moment, read by a replay.
core::ReplayResult replayNow(const core::RecoveryStore& store, RollCall& rc) {
    QTemporaryDir copy;
    const QString db = copy.filePath(QStringLiteral("roll.db"));
    for (const char* side : {"", "-wal"}) {
        const QString from = store.dataPath() + QLatin1StringView(side);
        if (QFileInfo::exists(from) && !QFile::copy(from, db + QLatin1StringView(side)))
            return core::ReplayResult::Missing;
    }
    return core::RecoveryStore::replay(db, rc);
}

QString replayDifferences(const RollCall& rc, const core::RecoveryStore& store) {
    RollCall back;
    if (replayNow(store, back) != core::ReplayResult::Restored)
        return QStringLiteral("replay failed");
    QStringList out;
    if (!sameTable(rc.fullRoll(), back.fullRoll()) ||
        !sameTable(rc.pendingRoll(), back.pendingRoll()) ||
        !sameTable(rc.historyTable(), back.historyTable()))
        out << QStringLiteral("replayed tables");
    if (rc.progressText() != back.progressText() || rc.modified() != back.modified() ||
        rc.unsavedCheckIns() != back.unsavedCheckIns())
        out << QStringLiteral("replayed state");
    return out.join(QStringLiteral(", "));
}

bool runSql(const QString& db, const QByteArray& sql) {
    sqlite3* h = nullptr;
    bool ok = sqlite3_open(db.toUtf8().constData(), &h) == SQLITE_OK &&
              sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(h);
    return ok;
}

} // namespace

class TstUndo : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void againstModel();
    void checkInUndoCheckIn();
    void exactlyBefore_data();
    void exactlyBefore();
    void passesOverAndEnds();
    void newListAndUnsaved();
    void replayedUndo();
    void damagedUndoRefused_data();
    void damagedUndoRefused();
    void stepDecodeBounded();

  private:
    QTemporaryDir dir_;
    std::optional<RollCall> rc_;
    std::shared_ptr<int> tick_;
    QString histPath() const { return dir_.filePath(QStringLiteral("hist.txt")); }
    void loadRoll(const QList<QStringList>& rows) {
        setTestRoll(*rc_, {"確認", "ID", "氏名"}, rows);
    }
};

void TstUndo::init() {
    QFile::remove(histPath());
    rc_.emplace();
    rc_->FormCreate();
    rc_->setHistoryPath(histPath());
    tick_ = std::make_shared<int>(0);
    rc_->setClock([tick = tick_] { return kStart.addSecs((*tick)++); });
}

// 200 roll calls of 60 random steps each (seeded: a failure names its seed): after every
// step the three tables, the progress text, lastId, the flags and hist.txt equal the model's,
// every saved file equals the model's bytes, and the recovery data (of every fourth) replays
// to the same roll call, also with snapshots taken between a check-in and its undo.
void TstUndo::againstModel() {
    for (quint32 seed = 1; seed <= 200; ++seed) {
        QRandomGenerator g(seed);
        QTemporaryDir dir;
        const QString hist = dir.filePath(QStringLiteral("hist.txt"));
        // Every fourth roll call keeps its changes: each is synced to the disk.
        const bool kept = seed % 4 == 0;
        core::RecoveryStore store(dir.filePath(QStringLiteral("rec")));
        RollCall rc;
        rc.FormCreate();
        rc.setHistoryPath(hist);
        auto tick = std::make_shared<int>(0);
        rc.setClock([tick] { return kStart.addSecs((*tick)++); });
        if (kept)
            rc.setJournal(&store);
        Model m;
        m.full = rc.fullRoll();
        m.pending = rc.pendingRoll();
        m.history = rc.historyTable();
        QStringList saved; // the files this roll call saved
        QString steps;

        auto load = [&](const QString& path) {
            const files::ParsedRoll parsed = files::parseRollFile(path, files::RollBranch::Csv);
            if (parsed.outcome.kind != files::LoadOutcome::Kind::Loaded)
                return false;
            files::applyParsedRoll(rc, parsed);
            m.load(parsed);
            return true;
        };
        const QString first = dir.filePath(QStringLiteral("roll0.csv"));
        QVERIFY(writeAll(first, randomRollFile(g)));
        QVERIFY(load(first));

        for (int step = 0; step < 60; ++step) {
            const int kind = g.bounded(100);
            if (kind < 45) {
                const QString id = randomId(g, rc);
                steps += QStringLiteral(" in(%1)").arg(id);
                rc.checkIn(id);
                m.checkIn(id);
            } else if (kind < 70) {
                steps += QStringLiteral(" undo");
                const core::UndoResult r = rc.undo();
                QCOMPARE(r.undone, !m.undoable.empty());
                m.undo();
                if (r.undone)
                    QCOMPARE(r.progress, m.progress());
            } else if (kind < 77) {
                const int table = g.bounded(2);
                const int col = g.bounded(rc.fullRoll().colCount());
                steps += QStringLiteral(" sort(%1,%2)").arg(table).arg(col);
                rc.sortTable(table, col);
                m.sort(table, col);
            } else if (kind < 84) {
                const QString path = dir.filePath(QStringLiteral("saved%1.csv").arg(saved.size()));
                steps += QStringLiteral(" save");
                files::saveRollFile(rc.fullRoll(), path);
                rc.markSaved();
                QVERIFY2(readAll(path) == m.save(),
                         qPrintable(QStringLiteral("seed %1:%2 saved").arg(seed).arg(steps)));
                saved << path;
            } else if (kind < 90) {
                // The last saved file or a new roll.
                QString path;
                if (!saved.isEmpty() && g.bounded(2)) {
                    path = saved.back();
                } else {
                    path = dir.filePath(QStringLiteral("roll%1.csv").arg(step + 1));
                    QVERIFY(writeAll(path, randomRollFile(g)));
                }
                steps += QStringLiteral(" load");
                QVERIFY(load(path));
            } else if (kind < 95) {
                steps += QStringLiteral(" tab");
                rc.prepareRegistration();
                m.lastId.clear();
            } else if (kept) {
                // A whole snapshot, as after a failed write or when the store compacts.
                steps += QStringLiteral(" snapshot");
                store.rollReplaced(rc);
            }
            const QString diff = differences(rc, m, hist);
            QVERIFY2(diff.isEmpty(),
                     qPrintable(QStringLiteral("seed %1:%2: %3").arg(seed).arg(steps, diff)));
        }
        if (!kept)
            continue;
        QVERIFY(store.failure().isEmpty());
        const QString diff = replayDifferences(rc, store);
        QVERIFY2(diff.isEmpty(),
                 qPrintable(QStringLiteral("seed %1:%2: %3").arg(seed).arg(steps, diff)));
    }
}

// Check-in, undo, the same ID again: the count, the pending roll and three hist.txt lines,
// the middle one the undo's.
void TstUndo::checkInUndoCheckIn() {
    loadRoll({{"", "S1", "山田"}, {"", "S2", "佐藤"}, {"", "S3", "鈴木"}});
    QCOMPARE(rc_->checkIn(QStringLiteral("S1")).outcome, Outcome::Found);
    QCOMPARE(rc_->fullRoll().cell(0, 1), QStringLiteral("1"));
    QVERIFY(rc_->canUndo());

    const core::UndoResult u = rc_->undo();
    QVERIFY(u.undone && u.history && u.history->ok);
    QCOMPARE(u.message, QStringLiteral("登録を取り消しました\rID ： S1\r氏名 ： 山田"));
    QCOMPARE(u.progress, QStringLiteral("0／3"));
    QCOMPARE(rc_->fullRoll().cell(0, 1), QString());
    QCOMPARE(rc_->pendingRoll().rowCount(), 4);
    QCOMPARE(rc_->pendingRoll().rowCells(1), (QStringList{"", "S1", "山田"}));
    QVERIFY(rc_->lastId().isEmpty());
    QVERIFY(rc_->modified());
    QVERIFY(!rc_->canUndo());

    QCOMPARE(rc_->checkIn(QStringLiteral("S1")).outcome, Outcome::Found);
    QCOMPARE(rc_->fullRoll().cell(0, 1), QStringLiteral("1"));
    QCOMPARE(rc_->pendingRoll().rowCount(), 3);
    QCOMPARE(rc_->pendingRoll().cell(1, 1), QStringLiteral("S2"));
    QCOMPARE(readAll(histPath()), QStringLiteral("S1, 2026/12/15, 09:00:00\r\n"
                                                 "S1, 2026/12/15, 09:00:01, 取消\r\n"
                                                 "S1, 2026/12/15, 09:00:02\r\n")
                                      .toUtf8());
    const RollTable& h = rc_->historyTable();
    QCOMPARE(h.rowCount(), 5);
    QCOMPARE(h.rowCells(2), (QStringList{"S1", "2026/12/15 09:00:01 取消"}));
    QCOMPARE(h.rowCells(3), (QStringList{"S1", "2026/12/15 09:00:00"}));
}

// What came before a check-in, and the check-in: its undo leaves the tables (the history
// apart), the progress text and lastId exactly as they were before it.
void TstUndo::exactlyBefore_data() {
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("id");
    const QList<QStringList> plain{{"", "A", "a"}, {"", "B", "b"}, {"", "C", "c"}};
    QTest::newRow("first row") << plain << QStringList() << "A";
    QTest::newRow("middle row, after others") << plain << QStringList{"C", "X"} << "B";
    QTest::newRow("last pending student: its header row fixed again")
        << QList<QStringList>{{"", "A", "a"}} << QStringList() << "A";
    QTest::newRow("count 007, space 5, hexadecimal")
        << QList<QStringList>{{"007", "A", ""}, {" 5", "B", ""}, {"x7", "C", ""}}
        << QStringList{"B", "C"} << "A";
    QTest::newRow("second check-in: not pending any more") << plain << QStringList{"A", "B"} << "A";
    QTest::newRow("duplicate ID, second row")
        << QList<QStringList>{{"", "D", "first"}, {"", "E", ""}, {"", "D", "second"}}
        << QStringList{"D", "E"} << "D";
    QTest::newRow("empty ID row after a check-in")
        << QList<QStringList>{{"", "A", ""}, {"", "", "blank"}} << QStringList{"A"} << "";
    QTest::newRow("after a tab change") << plain << QStringList{"A", "*tab"} << "B";
    QTest::newRow("after a sort") << plain << QStringList{"*sort", "C"} << "A";
}

void TstUndo::exactlyBefore() {
    QFETCH(QList<QStringList>, rows);
    QFETCH(QStringList, before);
    QFETCH(QString, id);
    loadRoll(rows);
    for (const QString& b : before) {
        if (b == u"*tab")
            rc_->prepareRegistration();
        else if (b == u"*sort")
            rc_->sortTable(1, 2);
        else
            rc_->checkIn(b);
    }
    const core::Roll was = rc_->wholeRoll();
    const QByteArray lastId = rc_->lastId();
    const QString progress = rc_->progressText();
    QCOMPARE(rc_->checkIn(id).outcome, Outcome::Found);
    const core::UndoResult u = rc_->undo();
    QVERIFY(u.undone);
    QVERIFY(sameTable(rc_->fullRoll(), was.full));
    QVERIFY(sameTable(rc_->pendingRoll(), was.pending));
    QCOMPARE(rc_->lastId(), lastId);
    QCOMPARE(rc_->progressText(), progress);
    QCOMPARE(u.progress, progress);
    // The ID indexes follow: the same check-in again gives the same result.
    const auto again = rc_->checkIn(id);
    QCOMPARE(again.outcome, Outcome::Found);
    rc_->undo();
    QVERIFY(sameTable(rc_->pendingRoll(), was.pending));
}

// Undo passes over IDs that found no student and counts that are no integer, takes back the
// found ones one by one, newest first, and then does nothing: no line, no row.
void TstUndo::passesOverAndEnds() {
    loadRoll({{"", "A", ""}, {"abc", "B", ""}, {"", "C", ""}});
    QCOMPARE(rc_->checkIn(QStringLiteral("A")).outcome, Outcome::Found);
    QCOMPARE(rc_->checkIn(QStringLiteral("C")).outcome, Outcome::Found);
    QCOMPARE(rc_->checkIn(QStringLiteral("nobody")).outcome, Outcome::NotFound);
    QCOMPARE(rc_->checkIn(QStringLiteral("B")).outcome, Outcome::CountNotInteger);
    QCOMPARE(rc_->undo().fields, QStringLiteral("\rID ： C\r氏名 ： "));
    QCOMPARE(rc_->lastId(), QByteArray("A"));
    QCOMPARE(rc_->undo().fields, QStringLiteral("\rID ： A\r氏名 ： "));
    QCOMPARE(rc_->fullRoll().cell(0, 2), QStringLiteral("abc"));
    QVERIFY(!rc_->canUndo());
    const QByteArray hist = readAll(histPath());
    const int rows = rc_->historyTable().rowCount();
    const core::UndoResult none = rc_->undo();
    QVERIFY(!none.undone && !none.history);
    QCOMPARE(readAll(histPath()), hist);
    QCOMPARE(rc_->historyTable().rowCount(), rows);
    QCOMPARE(hist.count("取消"), 2);
}

// A sort, a load and a restore start a new list; a save does not. An undo of a check-in made
// since the last save counts it off the unsaved ones; `modified` is set after every undo.
void TstUndo::newListAndUnsaved() {
    const QList<QStringList> rows{{"", "A", ""}, {"", "B", ""}, {"", "C", ""}};
    loadRoll(rows);
    rc_->checkIn(QStringLiteral("A"));
    rc_->sortTable(0, 1);
    QVERIFY(!rc_->canUndo());
    rc_->checkIn(QStringLiteral("B"));
    loadRoll(rows);
    QVERIFY(!rc_->canUndo());

    rc_->checkIn(QStringLiteral("A"));
    rc_->markSaved();
    rc_->checkIn(QStringLiteral("B"));
    QCOMPARE(rc_->unsavedCheckIns(), 1);
    rc_->undo();
    QCOMPARE(rc_->unsavedCheckIns(), 0);
    QVERIFY(rc_->modified());
    rc_->markSaved();
    rc_->undo(); // A, checked in before the first save: still in the list
    QCOMPARE(rc_->unsavedCheckIns(), 0);
    QVERIFY(rc_->modified());
    QCOMPARE(rc_->fullRoll().cell(0, 1), QString());

    rc_->checkIn(QStringLiteral("C"));
    core::Roll roll = rc_->wholeRoll();
    rc_->replaceRoll(std::move(roll)); // a restore
    QVERIFY(!rc_->canUndo());
}

// An undo is one change in the recovery data, written before the window shows it, and whole:
// a replay gives the state after it even when its check-in lies before the last snapshot.
// A restored roll call starts a new list.
void TstUndo::replayedUndo() {
    core::RecoveryStore store(dir_.filePath(QStringLiteral("rec")));
    rc_->setJournal(&store);
    loadRoll({{"", "A", "a"}, {"", "B", "b"}, {"", "C", "c"}});
    rc_->checkIn(QStringLiteral("A"));
    rc_->checkIn(QStringLiteral("B"));
    store.rollReplaced(*rc_); // a snapshot between the check-ins and their undos
    rc_->checkIn(QStringLiteral("C"));
    rc_->undo();
    rc_->undo();
    QCOMPARE(replayDifferences(*rc_, store), QString());
    rc_->markSaved();
    rc_->undo();
    QCOMPARE(replayDifferences(*rc_, store), QString());
    QCOMPARE(rc_->pendingRoll().rowCount(), 4);

    RollCall back;
    QCOMPARE(replayNow(store, back), core::ReplayResult::Restored);
    QCOMPARE(back.historyTable().cell(1, 1), rc_->historyTable().cell(1, 1));
    QVERIFY(back.historyTable().cell(1, 1).endsWith(QStringLiteral(" 取消")));
    QVERIFY(!back.canUndo());
    QVERIFY(back.modified());
}

// Undo records that are not what the tool writes: the replay refuses the data whole.
void TstUndo::damagedUndoRefused_data() {
    QTest::addColumn<QByteArray>("sql");
    QTest::newRow("not a step") << QByteArray("UPDATE changes SET id = x'0100' WHERE kind = 5");
    QTest::newRow("length past the end")
        << QByteArray("UPDATE changes SET id = x'ffffff7f41' WHERE kind = 5");
    QTest::newRow("row beyond the roll")
        << QByteArray("UPDATE changes SET id = x'0100000035' || substr(id, 6) "
                      "WHERE kind = 5");
    QTest::newRow("another student's ID")
        << QByteArray("UPDATE changes SET id = replace(id, CAST('B' AS BLOB), CAST('C' AS BLOB)) "
                      "WHERE kind = 5");
    QTest::newRow("header row not fixed before")
        << QByteArray("UPDATE changes SET id = x'01000000320100000032' || x'0100000030' || "
                      "substr(id, 16) WHERE kind = 5");
    QTest::newRow("a row too many")
        << QByteArray("UPDATE changes SET id = id || x'0100000041' WHERE kind = 5");
    QTest::newRow("undo before any roll") << QByteArray("UPDATE meta SET v = 0 WHERE k = 'rows'");
    QTest::newRow("a thousand undos")
        << QByteArray("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                      "1000) INSERT INTO changes(kind, id, stamp, tbl, col) "
                      "SELECT kind, id, stamp, tbl, col FROM changes, n WHERE kind = 5");
}

void TstUndo::damagedUndoRefused() {
    QFETCH(QByteArray, sql);
    QTemporaryDir dir;
    QString db;
    {
        core::RecoveryStore store(dir.filePath(QStringLiteral("rec")));
        rc_->setJournal(&store);
        loadRoll({{"", "A", "a"}, {"", "B", "b"}, {"", "C", "c"}});
        rc_->checkIn(QStringLiteral("B"));
        rc_->undo();
        rc_->setJournal(nullptr);
        RollCall whole;
        QCOMPARE(replayNow(store, whole), core::ReplayResult::Restored);
        db = dir.filePath(QStringLiteral("copy.db"));
        QVERIFY(QFile::copy(store.dataPath(), db));
        if (QFileInfo::exists(store.dataPath() + QStringLiteral("-wal")))
            QVERIFY(QFile::copy(store.dataPath() + QStringLiteral("-wal"),
                                db + QStringLiteral("-wal")));
    }
    QVERIFY(runSql(db, sql));
    RollCall back;
    QCOMPARE(core::RecoveryStore::replay(db, back), core::ReplayResult::Damaged);
}

// Any bytes: a step or none, never a read past the end; every byte of a step matters.
void TstUndo::stepDecodeBounded() {
    core::UndoStep step;
    step.id = "S1";
    step.fullRow = 12;
    step.countBefore = QStringLiteral("007");
    step.pendingRow = 3;
    step.pendingCells = QStringList{"", "S1", "山田 太郎"};
    step.pendingFixedRows = 1;
    const QByteArray bytes = step.encode();
    const auto back = core::UndoStep::decode(bytes);
    QVERIFY(back);
    QCOMPARE(back->encode(), bytes);
    QCOMPARE(back->pendingCells, step.pendingCells);
    for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
        const auto part = core::UndoStep::decode(bytes.first(cut));
        QVERIFY(!part || part->encode() == bytes.first(cut));
    }
    QRandomGenerator g(7);
    for (int i = 0; i < 20000; ++i) {
        QByteArray mutated = bytes;
        for (int k = g.bounded(1, 4); k > 0; --k)
            mutated[g.bounded(int(mutated.size()))] = char(g.bounded(256));
        if (const auto d = core::UndoStep::decode(mutated)) {
            QVERIFY(d->pendingFixedRows == 0 || d->pendingFixedRows == 1);
            QVERIFY(d->fullRow <= 1200 && d->pendingRow <= 1200);
        }
    }
    // The widest row a load makes: a saved roll of 257 columns in a table of 258.
    step.pendingCells = QStringList(258, QStringLiteral("x"));
    QVERIFY(core::UndoStep::decode(step.encode()));
    QVERIFY(!core::UndoStep::decode(QByteArray()));
    QVERIFY(!core::UndoStep::decode(QByteArray(4, '\xff')));
}

QTEST_GUILESS_MAIN(TstUndo)
#include "tst_undo.moc"
