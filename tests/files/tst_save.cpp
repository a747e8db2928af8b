// A save over a roll that another program holds open, the everyday case on Windows (a roll
// open in the spreadsheet program): Windows refuses to replace the file, and the message says
// why, with the path as Windows writes it; the old file stays whole and nothing is left beside
// it. Elsewhere an open file is replaced like any other.
#include "error.h"
#include "rollfiles.h"
#include "rolltable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestSave : public QObject {
    Q_OBJECT

  private slots:
    void overAFileHeldOpen_data();
    void overAFileHeldOpen();
    void staleTempFiles_data();
    void staleTempFiles();
};

namespace {

core::RollTable smallRoll() {
    core::RollTable full(2, 2);
    full.setCell(1, 0, QStringLiteral("ID"));
    full.setCell(1, 1, QStringLiteral("A01"));
    return full;
}

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

void TestSave::overAFileHeldOpen_data() {
    QTest::addColumn<QIODevice::OpenMode>("mode");
    QTest::newRow("open for reading") << QIODevice::OpenMode(QIODevice::ReadOnly);
    QTest::newRow("open for writing") << QIODevice::OpenMode(QIODevice::ReadWrite);
}

void TestSave::overAFileHeldOpen() {
    QFETCH(QIODevice::OpenMode, mode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("名簿 1年.csv"));
    const QByteArray old = "old roll\r\n";
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    core::RollTable full(2, 2);
    full.setCell(1, 0, QStringLiteral("ID"));
    full.setCell(1, 1, QStringLiteral("A01"));
    // Qt opens a file sharing reading and writing but not deletion, as the spreadsheet
    // program does.
    QFile holder(path);
    QVERIFY(holder.open(mode));
    QString message;
    try {
        files::saveRollFile(full, path);
    } catch (const core::Error& e) {
        message = e.message();
    }
    holder.close();
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray now = f.readAll();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("名簿 1年.csv")});
#ifdef Q_OS_WIN
    QCOMPARE(message, QStringLiteral("ファイル %1 に書き込めません。ほかのプログラムで開かれて"
                                     "います。そのプログラムで閉じてから保存してください")
                          .arg(QDir::toNativeSeparators(path)));
    QVERIFY(message.contains(u'\\') && !message.contains(u'/'));
    QCOMPARE(now, old);
#else
    QVERIFY2(message.isEmpty(), qPrintable(message));
    QCOMPARE(now, files::savedRollBytes(full));
#endif
}

// What a killed save left beside its target (a plain file with the save's temporary name) goes
// at the next save; anything else with a like name stays. On every system, under a Japanese
// name; the kinds of file that only POSIX can plant are tried in tst_rollfaults.
void TestSave::staleTempFiles_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("removed");
    const QString ours = QStringLiteral("名簿 1年.csv.varnolt-Ab12Cd.tmp");
    QTest::newRow("left by a kill") << ours << false << true;
    QTest::newRow("folder") << ours << true << false;
    QTest::newRow("user's backup") << QStringLiteral("名簿 1年.csv.backup") << false << false;
    QTest::newRow("five letters") << QStringLiteral("名簿 1年.csv.varnolt-Ab12C.tmp") << false
                                  << false;
    QTest::newRow("another roll's")
        << QStringLiteral("名簿 2年.csv.varnolt-Ab12Cd.tmp") << false << false;
    QTest::newRow("other letters")
        << QStringLiteral("名簿 1年.csv.varnolt-Ab1-Cd.tmp") << false << false;
}

void TestSave::staleTempFiles() {
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(bool, removed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = QStringLiteral("名簿 1年.csv");
    const QString planted = dir.filePath(name);
    if (folder) {
        QVERIFY(QDir().mkdir(planted));
    } else {
        QFile f(planted);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("left");
    }
    files::saveRollFile(smallRoll(), dir.filePath(target));
    QStringList want{target};
    if (!removed)
        want << name;
    want.sort();
    QCOMPARE(entries(dir.path()), want);
    QFile saved(dir.filePath(target));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), files::savedRollBytes(smallRoll()));
}

QTEST_GUILESS_MAIN(TestSave)
#include "tst_save.moc"
