// The real open and save dialogs on an X server, with the GTK platform theme and an English
// locale (set by the test's environment): they are Qt's own dialogs, in Japanese throughout.
#include "application.h"
#include "dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QTimer>
#include <QTreeView>

namespace {

// Every text the dialog shows to the user: labels, buttons, list headers, filters.
QStringList shownTexts(QWidget* dialog) {
    QStringList texts;
    for (auto* l : dialog->findChildren<QLabel*>())
        if (l->isVisible())
            texts << l->text();
    for (auto* b : dialog->findChildren<QAbstractButton*>())
        if (b->isVisible())
            texts << b->text();
    for (auto* c : dialog->findChildren<QComboBox*>())
        if (c->isVisible())
            for (int i = 0; i < c->count(); ++i)
                texts << c->itemText(i);
    for (auto* v : dialog->findChildren<QTreeView*>())
        if (v->isVisible() && v->model())
            for (int i = 0; i < v->model()->columnCount(); ++i)
                texts << v->model()->headerData(i, Qt::Horizontal).toString();
    // The places on the left ("Computer", the home folder).
    if (auto* side = dialog->findChild<QListView*>(QStringLiteral("sidebar")))
        for (int i = 0; i < side->model()->rowCount(); ++i)
            texts << side->model()->index(i, 0).data().toString();
    texts.removeAll(QString());
    for (QString& t : texts)
        t.remove(u'&'); // access keys
    return texts;
}

} // namespace

class TstFileDialogsGtk : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void japanese_data();
    void japanese();
};

void TstFileDialogsGtk::initTestCase() {
    if (qgetenv("QT_QPA_PLATFORMTHEME") != "gtk3")
        QSKIP("run with QT_QPA_PLATFORMTHEME=gtk3");
    // Without our choice, the theme would put its own dialog in place of Qt's: the
    // QFileDialog widget then stays off the screen. (Skipped when the theme is not installed.)
    QFileDialog plain;
    plain.open();
    const bool themed = plain.testAttribute(Qt::WA_DontShowOnScreen);
    plain.reject();
    if (!themed)
        QSKIP("the GTK platform theme (qt6-gtk-platformtheme) is not in use");
    loadJapaneseTranslations(*qApp);
}

void TstFileDialogsGtk::japanese_data() {
    QTest::addColumn<bool>("save");
    QTest::newRow("open") << false;
    QTest::newRow("save") << true;
}

void TstFileDialogsGtk::japanese() {
    QFETCH(bool, save);
    QStringList texts;
    bool ownDialog = false;
    QTimer::singleShot(500, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog) {
            ownDialog = dialog->isVisible() && !dialog->testAttribute(Qt::WA_DontShowOnScreen);
            texts = shownTexts(dialog);
            dialog->reject();
        }
    });
    QtDialogs dialogs;
    const QString path = save ? dialogs.saveFile(nullptr, QStringLiteral("csv (*.csv)"),
                                                 QStringLiteral("csv"), QString())
                              : dialogs.openFile(nullptr, QStringLiteral("Excel (*.xlsx *.xls)"));
    QVERIFY(path.isEmpty());
    QVERIFY2(ownDialog, "the platform theme's dialog was used");
    const QByteArray shown = texts.join(QStringLiteral(" | ")).toUtf8();
    QVERIFY2(texts.contains(QStringLiteral("キャンセル(C)")), shown);
    QVERIFY2(texts.contains(save ? QStringLiteral("保存(S)") : QStringLiteral("開く(O)")), shown);
    for (const char* english : {"Cancel", "Open", "Save", "File name:", "Files of type:",
                                "Look in:", "Name", "Size", "Type", "Date Modified", "Computer"})
        QVERIFY2(!texts.contains(QString::fromLatin1(english)), shown);
}

QTEST_MAIN(TstFileDialogsGtk)
#include "filedialogs_gtk.moc"
