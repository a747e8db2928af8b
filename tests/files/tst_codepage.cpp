// The code page converter's iconv contract on the stateful encodings a page may declare
// (ISO-2022-JP, UTF-7), which Windows reads with a state of its own: the same text whole and
// cut anywhere into two calls, the same stops on bad and cut-off input; and the stateful code
// pages no converter reads are refused by name, on Linux and Windows alike.
#include "codepage.h"

#include <QtTest>

#include <cerrno>

namespace cp = files::codepage;

namespace {

struct Result {
    QString text;
    int err = 0;             // errno of the first stop, 0 when all was read
    qsizetype stoppedAt = 0; // bytes read before it
};

// Converts `parts` one after another as a chunked reader does: what a call leaves of its input
// (a character or shift sequence cut off, EINVAL) goes in front of the next part.
Result decode(const char* from, const QList<QByteArray>& parts, bool utf8Out = false) {
    Result r;
    cp::Converter cd = cp::open(utf8Out ? "UTF-8" : "UTF-16LE", from);
    if (cd == cp::kInvalid) {
        r.err = -1;
        return r;
    }
    QByteArray out, carry;
    qsizetype read = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        carry += parts[i];
        QByteArray buf(carry.size() * 4 + 16, Qt::Uninitialized);
        char* in = carry.data();
        size_t inLeft = size_t(carry.size());
        char* dst = buf.data();
        size_t dstLeft = size_t(buf.size());
        const size_t n = cp::convert(cd, &in, &inLeft, &dst, &dstLeft);
        const int err = n == size_t(-1) ? errno : 0;
        out.append(buf.constData(), dst - buf.constData());
        const qsizetype used = carry.size() - qsizetype(inLeft);
        read += used;
        carry.remove(0, used);
        const bool last = i + 1 == parts.size();
        if (err != 0 && (err != EINVAL || last)) {
            r.err = err;
            break;
        }
    }
    cp::close(cd);
    r.stoppedAt = read;
    r.text = utf8Out ? QString::fromUtf8(out)
                     : QString::fromUtf16(reinterpret_cast<const char16_t*>(out.constData()),
                                          out.size() / 2);
    return r;
}

const QByteArray kJis = "\x1b$B=P7g$NL>Jm\x1b(B A01 \x1b$B9b66\x1b(B";
const QString kJisText = QStringLiteral("出欠の名簿 A01 高橋");

} // namespace

class TestCodePage : public QObject {
    Q_OBJECT

  private slots:
    void reads_data();
    void reads();
    void readsCutAnywhere_data();
    void readsCutAnywhere();
    void stops_data();
    void stops();
    void flushEndsTheShift();
    void refusesByName_data();
    void refusesByName();
};

void TestCodePage::reads_data() {
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ISO-2022-JP") << QByteArray("ISO-2022-JP") << kJis << kJisText;
    QTest::newRow("ISO-2022-JP: its other name, JIS C 6226 and line breaks inside a run")
        << QByteArray("CSISO2022JP") << QByteArray("\x1b$@=P\r\n7g\x1b(Bx")
        << QStringLiteral("出\r\n欠x");
    QTest::newRow("ISO-2022-JP: JIS X 0201 Roman")
        << QByteArray("ISO-2022-JP") << QByteArray("\x1b(J\\~a\x1b(B\\~")
        << QStringLiteral("¥‾a\\~");
    QTest::newRow("ISO-2022-JP: an unknown escape sequence is the control character")
        << QByteArray("ISO-2022-JP") << QByteArray("\x1b(Ia") << QStringLiteral("\x1b(Ia");
    QTest::newRow("UTF-7") << QByteArray("UTF-7") << QByteArray("Hi Mom -+Jjo--!")
                           << QStringLiteral("Hi Mom -☺-!");
    QTest::newRow("UTF-7: a run ended by another character; a plus")
        << QByteArray("UTF-7") << QByteArray("A+ImIDkQ.+-") << QStringLiteral("A≢Α.+");
    QTest::newRow("UTF-7: a surrogate pair, a run to the end")
        << QByteArray("UTF-7") << QByteArray("+2DTdHg-x+ImI") << QStringLiteral("𝄞x≢");
}

void TestCodePage::reads() {
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    for (const bool utf8 : {false, true}) {
        const Result r = decode(from.constData(), {bytes}, utf8);
        QCOMPARE(r.err, 0);
        QCOMPARE(r.text, text);
    }
}

void TestCodePage::readsCutAnywhere_data() {
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ISO-2022-JP") << QByteArray("ISO-2022-JP") << kJis << kJisText;
    QTest::newRow("UTF-7") << QByteArray("UTF-7") << QByteArray("a+ZeVnLIqe-b+2DTdHg-+-c+ImIDkQ")
                           << QStringLiteral("a日本語b𝄞+c≢Α");
}

// The shift state outlives a call: a page converted in chunks reads as it reads whole.
void TestCodePage::readsCutAnywhere() {
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
        for (const bool utf8 : {false, true}) {
            const Result r = decode(from.constData(), {bytes.left(cut), bytes.mid(cut)}, utf8);
            QVERIFY2(r.err == 0, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            QVERIFY2(r.text == text,
                     qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(r.text)));
        }
    }
}

void TestCodePage::stops_data() {
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("err");
    QTest::addColumn<qsizetype>("at"); // -1: somewhere in the run
    QTest::addColumn<QString>("before");
    QTest::newRow("ISO-2022-JP: an 8-bit byte")
        << QByteArray("ISO-2022-JP") << QByteArray("a\x1b$B=P\xb7g") << EILSEQ << qsizetype(6)
        << QStringLiteral("a出");
    QTest::newRow("ISO-2022-JP: an escape sequence cut off")
        << QByteArray("ISO-2022-JP") << QByteArray("a\x1b$") << EINVAL << qsizetype(1)
        << QStringLiteral("a");
    QTest::newRow("ISO-2022-JP: a character cut off")
        << QByteArray("ISO-2022-JP") << QByteArray("\x1b$B=P7") << EINVAL << qsizetype(5)
        << QStringLiteral("出");
    QTest::newRow("UTF-7: a character outside its alphabet")
        << QByteArray("UTF-7") << QByteArray("a~") << EILSEQ << qsizetype(1) << QStringLiteral("a");
    QTest::newRow("UTF-7: a run ended with bits left")
        << QByteArray("UTF-7") << QByteArray("+AGEA-") << EILSEQ << qsizetype(5)
        << QStringLiteral("a");
    QTest::newRow("UTF-7: a high surrogate alone")
        << QByteArray("UTF-7") << QByteArray("+2DQAYQ-") << EILSEQ << qsizetype(-1) << QString();
    QTest::newRow("UTF-7: a plus at the end")
        << QByteArray("UTF-7") << QByteArray("a+") << EINVAL << qsizetype(1) << QStringLiteral("a");
}

void TestCodePage::stops() {
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, bytes);
    QFETCH(int, err);
    QFETCH(qsizetype, at);
    QFETCH(QString, before);
    const Result r = decode(from.constData(), {bytes});
    QCOMPARE(r.err, err);
    if (at >= 0)
        QCOMPARE(r.stoppedAt, at);
    QCOMPARE(r.text, before);
}

// A flush (the readers' step after a byte they mark) goes back to the initial state, as iconv
// does: what follows reads as ASCII until the next escape sequence or run.
void TestCodePage::flushEndsTheShift() {
    for (const auto& [from, shift] : {std::pair{"ISO-2022-JP", QByteArray("\x1b$B=P")},
                                      std::pair{"UTF-7", QByteArray("+ZeU")}}) {
        cp::Converter cd = cp::open("UTF-16LE", from);
        QVERIFY(cd != cp::kInvalid);
        QByteArray in = shift;
        char16_t out[16];
        char* src = in.data();
        size_t srcLeft = size_t(in.size());
        char* dst = reinterpret_cast<char*>(out);
        size_t dstLeft = sizeof out;
        QVERIFY(cp::convert(cd, &src, &srcLeft, &dst, &dstLeft) == 0);
        QCOMPARE(cp::convert(cd, nullptr, nullptr, &dst, &dstLeft), size_t(0));
        char* const after = dst;
        QByteArray more = "ZeU";
        src = more.data();
        srcLeft = size_t(more.size());
        QVERIFY(cp::convert(cd, &src, &srcLeft, &dst, &dstLeft) == 0);
        cp::close(cd);
        QCOMPARE(QString::fromUtf16(reinterpret_cast<char16_t*>(after), (dst - after) / 2),
                 QStringLiteral("ZeU"));
    }
}

void TestCodePage::refusesByName_data() {
    QTest::addColumn<QByteArray>("from");
    // ISO-2022 for Korean and Chinese, HZ and ISCII, in Windows' numbers.
    for (const char* name : {"CP50225", "CP50227", "CP50229", "CP52936", "CP57002"})
        QTest::newRow(name) << QByteArray(name);
}

void TestCodePage::refusesByName() {
    QFETCH(QByteArray, from);
    QCOMPARE(cp::open("UTF-16LE", from.constData()), cp::kInvalid);
}

QTEST_APPLESS_MAIN(TestCodePage)
#include "tst_codepage.moc"
