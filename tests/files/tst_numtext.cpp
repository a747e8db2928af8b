// Numbers and logical values as a roll load shows them.
#include "numtext.h"

#include <QtTest>

#include <cmath>
#include <limits>

class TestNumText : public QObject {
    Q_OBJECT

  private slots:
    void numbers_data();
    void numbers();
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
    QTest::newRow("1E15") << 1e15 << "1E15";
    QTest::newRow("999999999999999") << 999999999999999.0 << "999999999999999";
    QTest::newRow("rounds to 1E15") << 999999999999999.9 << "1E15";
    QTest::newRow("123456789012345678") << 123456789012345678.0 << "1.23456789012346E17";
    QTest::newRow("-1.5E20") << -1.5e20 << "-1.5E20";
    QTest::newRow("1E-5") << 1e-5 << "1E-5";
    QTest::newRow("0.0001") << 0.0001 << "0.0001";
    QTest::newRow("-0.00012") << -0.00012 << "-0.00012";
    QTest::newRow("9.99999999999999E-5") << 9.99999999999999e-5 << "9.99999999999999E-5";
    QTest::newRow("rounds to 0.0001") << 9.999999999999999e-5 << "0.0001";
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
    QCOMPARE(files::numberText(value), text);
    char buf[files::kNumberChars];
    QCOMPARE(QString::fromLatin1(buf, files::numberChars(value, buf)), text);
}

void TestNumText::logicalValues() {
    QCOMPARE(files::boolText(true), QStringLiteral("True"));
    QCOMPARE(files::boolText(false), QStringLiteral("False"));
}

QTEST_APPLESS_MAIN(TestNumText)
#include "tst_numtext.moc"
