// A drag source for the end-to-end test: a small window that starts dragging the files
// given on its command line when the mouse is pressed in it, as a file manager does.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

class Source : public QWidget {
  public:
    QList<QUrl> urls;

  protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setUrls(urls);
        drag->setMimeData(mime);
        drag->exec(Qt::CopyAction);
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
