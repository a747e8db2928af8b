// The program's command line, run as a user runs it: --help and --version answer without a
// display and end with 0; an unknown option is refused with 1, without a display too.
#include "version.h"
#include "waits.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

// Starts the built binary as a child process for each table row and checks how it ended and what
// it wrote. answers_data fills the table and Qt Test calls answers once per row; the two are tied
// by column name and type, so a changed addColumn needs its QFETCH changed too. Rows share no
// state, as each run builds its own environment and process.
class TstCommandLine : public QObject {
    Q_OBJECT
  private slots:
    void answers_data();
    void answers();
};

void TstCommandLine::answers_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("display"); // false: neither X nor Wayland nor a Qt platform
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // a part of stdout
    QTest::addColumn<QString>("err"); // a part of stderr

    // The closing newline is part of the match, so a version with extra text after it fails.
    const QString version = QStringLiteral("Varnolt " VARNOLT_VERSION "\n");
    QTest::newRow("--version") << QStringList{"--version"} << false << 0 << version << "";
    QTest::newRow("-v") << QStringList{"-v"} << false << 0 << version << "";
    QTest::newRow("--version after a file")
        << QStringList{"roll.xlsx", "--version"} << false << 0 << version << "";
    QTest::newRow("--help") << QStringList{"--help"} << false << 0 << "[ファイル...]"
                            << "";
    QTest::newRow("--help on several files")
        << QStringList{"--help"} << false << 0 << "二つ以上のときは最初の一つを開き"
        << "";
    QTest::newRow("-h lists --version") << QStringList{"-h"} << false << 0 << "-v, --version"
                                        << "";
    QTest::newRow("unknown option, no window") << QStringList{"--bogus"} << true << 1 << ""
                                               << "bogus";
    QTest::newRow("unknown option, no display") << QStringList{"--bogus"} << false << 1 << ""
                                                << "bogus";
    // Qt's own option takes "xcb" as its value, and no display is there to connect to, so the
    // refusal has to come before the platform starts.
    QTest::newRow("unknown option after Qt's own")
        << QStringList{"-platform", "xcb", "--bogus"} << false << 1 << ""
        << "'bogus'";
    QTest::newRow("Qt's own option without its value") << QStringList{"-style"} << false << 1 << ""
                                                       << "style";
    QTest::newRow("unknown option beside --version")
        << QStringList{"--bogus", "--version"} << false << 1 << ""
        << "bogus";
}

void TstCommandLine::answers() {
    QFETCH(QStringList, args);
    QFETCH(bool, display);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child would otherwise inherit these from the session running the tests.
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(var));
    if (display)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VARNOLT_BINARY), args);
    // False on a timeout and also when the binary could not start; leaving here destroys p, which
    // kills a child still running.
    QVERIFY(p.waitForFinished(testTimeoutMs()));
    QString stdOut = QString::fromUtf8(p.readAllStandardOutput());
#ifdef Q_OS_WIN
    stdOut.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); // a text-mode stdout
#endif
    const QString stdErr = QString::fromUtf8(p.readAllStandardError());
    // Checked first because the exit code means nothing after a crash.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
    QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
    // For "--bogus --version" this shows that the version was not printed before the refusal.
    if (exitCode != 0)
        QVERIFY(stdOut.isEmpty());
}

QTEST_GUILESS_MAIN(TstCommandLine)
#include "tst_commandline.moc"
