// Loading into the engine without a window: a load gives every table of more than one row its
// fixed header row back, whatever the roll call before it left.
#include "rollcall.h"
#include "rollcolumns.h"
#include "rollfiles.h"
#include "sort.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString writeRoll(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

} // namespace

class TstRollLoad : public QObject {
    Q_OBJECT
  private slots:
    void headerRowComesBack_data();
    void headerRowComesBack();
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
    if (before == u"completed") {
        files::loadRollFile(rc, writeRoll(dir, "a.csv", "確認,ID\r\n,A01\r\n,B02\r\n"),
                            files::RollBranch::Csv);
        rc.checkIn(QStringLiteral("A01"));
        rc.checkIn(QStringLiteral("B02"));
        QCOMPARE(rc.pendingRoll().fixedRows(), 0); // within one roll the rule stands
        QCOMPARE(rc.progressText(), QStringLiteral("2／2"));
    } else {
        files::loadRollFile(rc, writeRoll(dir, "e.csv", before == u"empty" ? "" : "確認,ID\r\n"),
                            files::RollBranch::Csv);
        QCOMPARE(rc.fullRoll().fixedRows(), 0);
    }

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
    QVERIFY(files::savedRollBytes(rc.fullRoll()).startsWith("\xEF\xBB\xBF確認,ID,\r\n1,A01,"));
}

QTEST_GUILESS_MAIN(TstRollLoad)
#include "tst_rollload.moc"
