// The reasons shown for failed file operations: every error number a user meets has a text
// of its own in the user's language; any other falls back to the system's text.
#include "oserror.h"

#include <QTest>
#include <cerrno>
#include <cstring>

class TstOsError : public QObject {
    Q_OBJECT
  private slots:
    void ownTexts_data();
    void ownTexts();
    void fallback();
};

void TstOsError::ownTexts_data() {
    QTest::addColumn<int>("err");
    for (const int e : {ENOENT, EACCES, EPERM, EROFS, ENOSPC,
#ifdef EDQUOT // neither this nor ESTALE is in the Windows C library
                        EDQUOT, ESTALE,
#endif
                        EISDIR, ENOTDIR, ENAMETOOLONG, EIO, EBUSY, ETXTBSY, ELOOP, EMFILE, ENFILE,
                        EFBIG, ENXIO, ENOMEM})
        QTest::newRow(strerror(e)) << e;
}

void TstOsError::ownTexts() {
    QFETCH(int, err);
    const QString text = core::reasonText(err);
    // Japanese through and through: no letter of the system's English text, no number.
    QVERIFY(!text.isEmpty());
    for (const QChar c : text)
        QVERIFY2(c.unicode() >= 0x3000, qPrintable(text));
}

void TstOsError::fallback() {
    const QString text = core::reasonText(EXDEV);
    QVERIFY2(text.startsWith(QString::fromLocal8Bit(strerror(EXDEV))), qPrintable(text));
    QVERIFY2(text.contains(QString::number(EXDEV)), qPrintable(text));
}

QTEST_GUILESS_MAIN(TstOsError)
#include "tst_oserror.moc"
