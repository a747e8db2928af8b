#include "about.h"

#include "version.h"

#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>

namespace {

// A roll sheet with a check mark: 32 x 32, few colours, readable at small sizes.
QPixmap drawIcon(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    p.setPen(QPen(QColor(0x20, 0x30, 0x60), 1.5));
    p.setBrush(QColor(0xF8, 0xF8, 0xF0));
    p.drawRoundedRect(QRectF(5.5, 2.5, 21, 27), 2, 2);
    p.setPen(QPen(QColor(0x60, 0x70, 0x90), 1.5));
    for (int i = 0; i < 4; ++i)
        p.drawLine(QPointF(13, 9 + i * 5), QPointF(23, 9 + i * 5));
    p.setPen(QPen(QColor(0x10, 0x90, 0x30), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(8, 17);
    tick.lineTo(12, 22);
    tick.lineTo(20, 10);
    p.drawPath(tick);
    return pm;
}

} // namespace

QIcon programIcon() {
    QIcon icon;
    for (int s : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(drawIcon(s));
    return icon;
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("バージョン情報"));
    setFixedSize(298, 213);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPointSize(8);
    setFont(f);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(8, 8, 281, 161);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(16, 17, 57, 57);
    ProgramIcon->setPixmap(programIcon().pixmap(57, 57));
    ProgramIcon->setScaledContents(true);

    ProductName = new QLabel(QStringLiteral("Varnolt"), Panel1);
    ProductName->setObjectName(QStringLiteral("ProductName"));
    ProductName->move(71, 17);
    ProductName->adjustSize();

    Version = new QLabel(QStringLiteral("Version " VARNOLT_VERSION), Panel1);
    Version->setObjectName(QStringLiteral("Version"));
    Version->move(71, 41);
    Version->adjustSize();

    Comments = new QLabel(
        QStringLiteral("本ソフトを使用することによりPCに生じる損害その他本ソフトに関して生じる"
                       "あらゆる損害について一切責任を負いません。"),
        Panel1);
    Comments->setObjectName(QStringLiteral("Comments"));
    Comments->setGeometry(8, 104, 260, 40);
    Comments->setWordWrap(true);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(111, 180, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, [this] { done(1); });
    setWindowIcon(programIcon());
}

void TAboutBox::keyPressEvent(QKeyEvent* e) {
    // There is no cancel button, so Esc does not close the box.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}
