// One window per session: what a later start hands over, as the window reads it (hostile
// until parsed), and the hand-over itself between two starts of one session.
#include "singleinstance.h"
#include "waits.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

class TstSingleInstance : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void decode_data();
    void decode();
    void encodeRoundTrip();
    void handOver();
    void hostilePeer();

  private:
    QTemporaryDir runtime_;
};

void TstSingleInstance::initTestCase() {
    QVERIFY(runtime_.isValid());
    QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
}

void TstSingleInstance::decode_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("bad");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QStringList>("files");
    const QByteArray m = "varnolt-open/1\n";
    QTest::newRow("no file") << m + "\n" << false << true << QStringList{};
    QTest::newRow("two files") << m + "/a/名簿 2年.xls" + '\0' + "/b\nc.csv" + '\0' + "\n"
                               << false << true << QStringList{"/a/名簿 2年.xls", "/b\nc.csv"};
    QTest::newRow("marker still coming") << m.first(5) << false << false << QStringList{};
    QTest::newRow("path still coming") << m + "/a/ro" << false << false << QStringList{};
    QTest::newRow("end still coming") << m + "/a" + '\0' << false << false << QStringList{};
    QTest::newRow("other marker") << QByteArray("GET / HTTP/1.1\r\n") << true << false
                                  << QStringList{};
    QTest::newRow("relative path") << m + "roll.xlsx" + '\0' + "\n"
                                   << true << false << QStringList{};
    QTest::newRow("invalid UTF-8") << m + "/a\xff\xfe.xls" + '\0' + "\n"
                                   << true << false << QStringList{};
    QTest::newRow("bytes after the end") << m + "\nmore" << true << false << QStringList{};
    QTest::newRow("too long") << m + "/" + QByteArray(SingleInstance::kMaxMessage, 'a') << true
                              << false << QStringList{};
}

void TstSingleInstance::decode() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, bad);
    QFETCH(bool, complete);
    QFETCH(QStringList, files);
    bool isBad = true;
    const auto got = SingleInstance::decode(bytes, isBad);
    QCOMPARE(isBad, bad);
    QCOMPARE(got.has_value(), complete);
    if (got)
        QCOMPARE(*got, files);
}

void TstSingleInstance::encodeRoundTrip() {
    const QStringList files{QStringLiteral("/tmp/名簿 (1).xlsx"), QStringLiteral("/x/y.csv")};
    bool bad = true;
    QCOMPARE(SingleInstance::decode(SingleInstance::encode(files), bad), files);
    QVERIFY(!bad);
}

// The first start of a session listens; a later one hands its files over and is told that
// they were taken; a start in another session finds nobody.
void TstSingleInstance::handOver() {
    const QString session = QStringLiteral("xcb|:42");
    SingleInstance first(session);
    QVERIFY(!first.handOver({}));
#ifndef Q_OS_WIN // a named pipe there, not a file in the runtime folder
    QVERIFY(first.serverName().startsWith(runtime_.path()));
#endif
    QList<QStringList> opened;
    QVERIFY(first.listen([&opened](const QStringList& files) { opened << files; }));

    const QStringList files{QStringLiteral("/home/t/名簿.xlsx")};
    std::atomic<int> taken = -1;
    std::thread later([&] {
        SingleInstance second(session);
        taken = second.handOver(files) ? 1 : 0;
    });
    QTRY_VERIFY_WITH_TIMEOUT(taken != -1, testTimeoutMs());
    later.join();
    QCOMPARE(taken.load(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(opened, QList<QStringList>{files}, testTimeoutMs());

    std::atomic<int> elsewhere = -1;
    std::thread other([&] {
        SingleInstance start(QStringLiteral("xcb|:43"));
        elsewhere = start.handOver(files) ? 1 : 0;
    });
    QTRY_VERIFY_WITH_TIMEOUT(elsewhere != -1, testTimeoutMs());
    other.join();
    QCOMPARE(elsewhere.load(), 0);
    QCOMPARE(opened.size(), 1);

    // No session (a platform that shows on no screen): every start runs on its own.
    SingleInstance alone{QString()};
    QVERIFY(!alone.handOver(files));
    QVERIFY(!alone.listen([](const QStringList&) {}));
}

// A peer that sends something else, or never finishes, is dropped without an answer and
// opens nothing; the window goes on taking hand-overs.
void TstSingleInstance::hostilePeer() {
    const QString session = QStringLiteral("xcb|:44");
    SingleInstance first(session);
    QVERIFY(!first.handOver({}));
    int opened = 0;
    QVERIFY(first.listen([&opened](const QStringList&) { ++opened; }));

    QLocalSocket junk;
    junk.connectToServer(first.serverName());
    QVERIFY(junk.waitForConnected(testTimeoutMs()));
    QSignalSpy closed(&junk, &QLocalSocket::disconnected);
    junk.write(QByteArray(SingleInstance::kMaxMessage + 10, 'x'));
    QVERIFY(closed.wait(testTimeoutMs()));
    QCOMPARE(junk.bytesAvailable(), 0);

    QLocalSocket silent; // connects, sends half a message, and waits
    silent.connectToServer(first.serverName());
    QVERIFY(silent.waitForConnected(testTimeoutMs()));
    silent.write("varnolt-open/1\n/a");
    QSignalSpy dropped(&silent, &QLocalSocket::disconnected);
    QVERIFY(dropped.wait(testTimeoutMs()));
    QCOMPARE(opened, 0);

    std::atomic<int> taken = -1;
    std::thread later([&] {
        SingleInstance second(session);
        taken = second.handOver({}) ? 1 : 0;
    });
    QTRY_VERIFY_WITH_TIMEOUT(taken != -1, testTimeoutMs());
    later.join();
    QCOMPARE(taken.load(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(opened, 1, testTimeoutMs());
}

QTEST_MAIN(TstSingleInstance)
#include "tst_singleinstance.moc"
