#include "about.h"

#include "ui_about.h"
#include "version.h"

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
    // Drawn once: the window, the About box and its picture share it. Never destroyed, so
    // that no pixmap outlives the application object at exit.
    static const QIcon* const icon = [] {
        auto* drawn = new QIcon;
        for (int s : {16, 24, 32, 48, 64, 128, 256})
            drawn->addPixmap(drawIcon(s));
        return drawn;
    }();
    return *icon;
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TAboutBox>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    ui->ProgramIcon->setPixmap(programIcon().pixmap(57, 57));
    ui->Version->setText(QStringLiteral("Version " VARNOLT_VERSION));
    // The two labels take the size of their text.
    ui->ProductName->adjustSize();
    ui->Version->adjustSize();
    connect(ui->OKButton, &QPushButton::clicked, this, [this] { done(1); });
    setWindowIcon(programIcon());
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::keyPressEvent(QKeyEvent* e) {
    // There is no cancel button, so Esc does not close the box.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}
