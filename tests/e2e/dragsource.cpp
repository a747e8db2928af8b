// A drag source for the end-to-end test: a small window that starts dragging the files
// given on its command line when the mouse is pressed in it, as a file manager does. It
// prints "started" when a drag runs and "ended copy" or "ended ignore" when it is over, so
// the test can wait for each.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

class Source : public QWidget {
  public:
    QList<QUrl> urls;

  protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setUrls(urls);
        drag->setMimeData(mime);
        // Runs inside the drag's own event loop, so once the pointer is grabbed.
        QTimer::singleShot(0, [] {
            std::puts("started");
            std::fflush(stdout);
        });
        const Qt::DropAction done = drag->exec(Qt::CopyAction);
        std::puts(done == Qt::CopyAction ? "ended copy" : "ended ignore");
        std::fflush(stdout);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Source w;
    for (int i = 1; i < argc; ++i)
        w.urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
    w.setWindowTitle(QStringLiteral("dragsource"));
    w.setGeometry(700, 100, 200, 200);
    w.show();
    return app.exec();
}
