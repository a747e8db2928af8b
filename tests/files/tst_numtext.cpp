// Numbers and logical values as a roll load shows them.
#include "numtext.h"

#include <QRandomGenerator>
#include <QtTest>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
// numberChars fills buf and returns the length, which is passed on so that no terminator is
// needed.
QString numberText(double value) {
    char buf[files::kNumberChars];
    return QString::fromLatin1(buf, files::numberChars(value, buf));
}
} // namespace

// numberChars turns a double into text, and isNumberText tells whether a text already has exactly
// that form. The two must change together: whatever isNumberText accepts has to come back
// unchanged from strtod and numberChars. Tables pin the edges, and random values with fixed seeds
// cover the ground between, the same on each run.
class TestNumText : public QObject {
    Q_OBJECT

  private slots:
    void numbers_data();
    void numbers();
    void roundsToFifteenDigits();
    void textsKeptAsWritten_data();
    void textsKeptAsWritten();
    void logicalValues();
};

void TestNumText::numbers_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0.1+0.2") << 0.1 + 0.2 << "0.3";
    QTest::newRow("1/3") << 1.0 / 3 << "0.333333333333333";
    QTest::newRow("2/3 rounds up") << 2.0 / 3 << "0.666666666666667";
    QTest::newRow("123") << 123.0 << "123";
    QTest::newRow("2.50") << 2.50 << "2.5";
    QTest::newRow("-2.5") << -2.5 << "-2.5";
    QTest::newRow("-0") << -0.0 << "0";
    QTest::newRow("999999999999999") << 999999999999999.0 << "999999999999999";
    // Not an integer, so it is rounded to 15 digits, which carries into a 16th place and brings
    // the exponent form. 1e15 itself, an exact integer, is written out in full.
    QTest::newRow("rounds to 1E15") << 999999999999999.9 << "1E15";
    // Integers below 2^53 keep every digit: two 16-digit card numbers stay two IDs.
    QTest::newRow("1E15 exactly") << 1e15 << "1000000000000000";
    QTest::newRow("card number") << 4980000000031676.0 << "4980000000031676";
    QTest::newRow("next card number") << -4980000000031677.0 << "-4980000000031677";
    QTest::newRow("2^53 - 1") << 9007199254740991.0 << "9007199254740991";
    // The first integer outside the exact range: back to 15 digits and an exponent.
    QTest::newRow("2^53") << 9007199254740992.0 << "9.00719925474099E15";
    QTest::newRow("not an integer past 15 digits") << 498000000003167.6 << "498000000003168";
    QTest::newRow("123456789012345678") << 123456789012345678.0 << "1.23456789012346E17";
    QTest::newRow("-1.5E20") << -1.5e20 << "-1.5E20";
    QTest::newRow("1E-5") << 1e-5 << "1E-5";
    QTest::newRow("0.0001") << 0.0001 << "0.0001";
    QTest::newRow("-0.00012") << -0.00012 << "-0.00012";
    QTest::newRow("9.99999999999999E-5") << 9.99999999999999e-5 << "9.99999999999999E-5";
    // Sixteen nines round up to 0.0001 and are written plainly, while the fifteen above keep their
    // exponent: the form is chosen after rounding.
    QTest::newRow("rounds to 0.0001") << 9.999999999999999e-5 << "0.0001";
    // Fifteen digits of the stored value, not the shortest text that reads back as it.
    QTest::newRow("5E-324") << 5e-324 << "4.94065645841247E-324";
    QTest::newRow("max") << std::numeric_limits<double>::max() << "1.79769313486232E308";
    QTest::newRow("1.5E-6") << 1.5e-6 << "1.5E-6";
    QTest::newRow("serial date and time") << 45383.75 << "45383.75";
    QTest::newRow("100000") << 100000.0 << "100000";
    QTest::newRow("12.5E10") << 12.5e10 << "125000000000";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "#NUM!";
    QTest::newRow("nan") << std::nan("") << "#NUM!";
}

void TestNumText::numbers() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(numberText(value), text);
    char buf[files::kNumberChars];
    QCOMPARE(QString::fromLatin1(buf, files::numberChars(value, buf)), text);
}

void TestNumText::roundsToFifteenDigits() {
    // Any double, and decimals as people type them: the text reads back as the value
    // rounded to 15 significant digits.
    QRandomGenerator rng(15);
    for (int i = 0; i < 200000; ++i) {
        double value;
        // Odd turns take 64 random bits as a double, which reaches every exponent; infinities and
        // NaNs are skipped. Even turns make short decimals, such as 12345 / 10^2 = 123.45.
        if (i % 2) {
            const quint64 bits = rng.generate64();
            memcpy(&value, &bits, sizeof value);
            if (!std::isfinite(value))
                continue;
        } else {
            value = double(rng.bounded(100000000)) / std::pow(10.0, rng.bounded(12));
        }
        // One char more than numberChars may need, for the NUL that strtod stops at.
        char text[files::kNumberChars + 1];
        text[files::numberChars(value, text)] = '\0';
        // Precision 14 means 14 digits after the point, 15 in all. Writing ends at 39 to leave
        // room for the NUL.
        char rounded[40];
        *std::to_chars(rounded, rounded + 39, value, std::chars_format::scientific, 14).ptr = '\0';
        // Integers below 2^53 are exact instead.
        if (std::fabs(value) < 9007199254740992.0 && value == std::trunc(value))
            *std::to_chars(rounded, rounded + 39, value, std::chars_format::fixed).ptr = '\0';
        // Compared as doubles because the spellings differ: E15 here, e+15 from to_chars.
        if (std::strtod(text, nullptr) != std::strtod(rounded, nullptr))
            QFAIL(qPrintable(QStringLiteral("%1 gave %2").arg(rounded, text)));
    }
}

void TestNumText::textsKeptAsWritten_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("kept");
    // Leading zeros do not count towards the 15 digits, so 0.000123456789012345 is kept.
    for (const char* t :
         {"0", "7", "-12", "999999999999999", "0.5", "-0.25", "0.0001", "0.00012", "45383.75",
          "99999.9999999999", "0.000123456789012345", "1000000000000000", "-9007199254740991"})
        QTest::newRow(t) << QByteArray(t) << true;
    // Each of these would change in conversion: 007 to 7, 2.50 to 2.5, 1E15 to 1000000000000000,
    // 0.00001 to 1E-5.
    for (const char* t :
         {"", "-", "-0", "007", "2.50", "1.", ".5", "1e3", "1E15", "0.00001", "9007199254740992",
          "12345678901234567", "1234567890.123456", "+1", "1.5 ", "0x10"})
        QTest::newRow(t) << QByteArray(t) << false;
}

void TestNumText::textsKeptAsWritten() {
    QFETCH(QByteArray, text);
    QFETCH(bool, kept);
    QCOMPARE(files::isNumberText(text.toStdString()), kept);
    // Random digit strings: whatever is kept as written is exactly what conversion gives.
    if (QTest::currentDataTag() != QLatin1String("0"))
        return;
    // Reached only for the row tagged 0, so the loop runs once and not for every row. Without that
    // row it would not run at all.
    QRandomGenerator rng(1200);
    for (int i = 0; i < 200000; ++i) {
        std::string s;
        const int n = 1 + rng.bounded(20);
        // The first character is drawn from all 12, later ones from the first 11, so a minus can
        // only lead.
        for (int k = 0; k < n; ++k)
            s += "0123456789.-"[rng.bounded(k == 0 ? 12 : 11)];
        // Checks one direction only: a text refused without need passes here, and only the table
        // of kept texts would show it.
        if (files::isNumberText(s))
            QCOMPARE(numberText(std::strtod(s.c_str(), nullptr)).toStdString(), s);
    }
}

void TestNumText::logicalValues() {
    QCOMPARE(files::boolText(true), QStringLiteral("True"));
    QCOMPARE(files::boolText(false), QStringLiteral("False"));
}

QTEST_APPLESS_MAIN(TestNumText)
#include "tst_numtext.moc"
