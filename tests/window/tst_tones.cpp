// The tone data built into the program (window/tones/tonegen.cpp), checked as data: whatever
// plays it (Qt Multimedia on Linux, PlaySound on Windows; Wine's PlaySound cuts tones short, so
// they cannot be judged by ear there), each is a whole 16-bit mono PCM WAV file of the length
// of its beeps, never clipped, with faded ends and silence after its last beep.
#include "tones.h"

#include <QFile>
#include <QtEndian>
#include <QtTest>

#include <cstdlib>

class TstTones : public QObject {
    Q_OBJECT

  private slots:
    void wholeAndClean_data();
    void wholeAndClean();
};

void TstTones::wholeAndClean_data() {
    QTest::addColumn<Tone>("tone");
    QTest::addColumn<double>("seconds");      // beeps and pauses, as tonegen writes them
    QTest::addColumn<double>("soundSeconds"); // to the end of the last beep
    QTest::newRow("found") << Tone::Found << 0.12 + 0.3 << 0.12;
    QTest::newRow("not found") << Tone::NotFound << 0.22 + 0.09 + 0.22 + 0.3 << 0.22 + 0.09 + 0.22;
}

void TstTones::wholeAndClean() {
    QFETCH(Tone, tone);
    QFETCH(double, seconds);
    QFETCH(double, soundSeconds);
    QFile f(toneResource(tone));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray wav = f.readAll();
    QVERIFY(wav.size() > 44);
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(wav.constData() + at); };
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(wav.constData() + at); };
    QCOMPARE(wav.left(4), QByteArray("RIFF"));
    QCOMPARE(u32(4), quint32(wav.size() - 8));
    QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
    QCOMPARE(u16(20), quint16(1)); // PCM
    QCOMPARE(u16(22), quint16(1)); // mono
    const quint32 rate = u32(24);
    QCOMPARE(rate, quint32(44100));
    QCOMPARE(u16(34), quint16(16));
    QCOMPARE(wav.mid(36, 4), QByteArray("data"));
    const quint32 bytes = u32(40);
    QCOMPARE(qsizetype(bytes), wav.size() - 44);
    const qsizetype samples = qsizetype(bytes / 2);
    QVERIFY(std::abs(double(samples) / rate - seconds) < 0.01);

    const auto sample = [&](qsizetype i) {
        return int(qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * i));
    };
    int peak = 0;
    qsizetype lastSound = 0;
    for (qsizetype i = 0; i < samples; ++i) {
        peak = std::max(peak, std::abs(sample(i)));
        if (sample(i) != 0)
            lastSound = i;
    }
    QVERIFY2(peak > 8000 && peak < 32000, qPrintable(QString::number(peak))); // heard, unclipped
    QVERIFY(std::abs(sample(0)) < 100);                                       // faded in
    QVERIFY(std::abs(double(lastSound) / rate - soundSeconds) < 0.01);        // then silence
    QVERIFY(std::abs(sample(lastSound)) < 300);                               // faded out
}

QTEST_GUILESS_MAIN(TstTones)
#include "tst_tones.moc"
