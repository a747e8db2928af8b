// Writes the program's icon as PNG files in the hicolor sizes: iconpng OUT_DIR
#include "about.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QIcon icon = programIcon();
    for (int s : {16, 24, 32, 48, 64, 128, 256}) {
        const QString dir =
            QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(s);
        QDir().mkpath(dir);
        if (!icon.pixmap(s, s).save(dir + QStringLiteral("/io.varnolt.Varnolt.png")))
            return 1;
    }
    return 0;
}
