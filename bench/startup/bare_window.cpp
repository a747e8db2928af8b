// The yardsticks of the start-up and Enter benchmarks, built on Qt Widgets alone:
//   bare_window          a QMainWindow with a menu bar, a QTabWidget and a few labels
//   bare_window --line   a QLineEdit and a QLabel; Enter shows the text in the label and
//                        empties the box, as a check-in does
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstring>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--line") == 0) {
        QWidget w;
        auto* layout = new QVBoxLayout(&w);
        auto* edit = new QLineEdit;
        auto* label = new QLabel(QStringLiteral("ID を入力してください"));
        layout->addWidget(edit);
        layout->addWidget(label);
        QObject::connect(edit, &QLineEdit::returnPressed, [edit, label] {
            label->setText(edit->text() + QStringLiteral(" を確認しました"));
            edit->clear();
        });
        w.resize(480, 160);
        w.show();
        edit->setFocus();
        return app.exec();
    }
    QMainWindow w;
    for (const char* menu : {"ファイル", "編集", "設定", "ヘルプ"}) {
        QMenu* m = w.menuBar()->addMenu(QString::fromUtf8(menu));
        m->addAction(QStringLiteral("開く"));
        m->addAction(QStringLiteral("保存"));
    }
    auto* tabs = new QTabWidget;
    for (const char* tab : {"登録", "集計", "履歴"}) {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        for (int i = 0; i < 3; ++i)
            layout->addWidget(new QLabel(QString::fromUtf8(tab) + QStringLiteral(" %1").arg(i)));
        tabs->addTab(page, QString::fromUtf8(tab));
    }
    w.setCentralWidget(tabs);
    w.resize(800, 600);
    w.show();
    return app.exec();
}
