#pragma once
#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

// The About box: built once at start-up, shown modally, hidden again on OK.
class TAboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutBox(QWidget* parent = nullptr);

    QFrame* Panel1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Comments;
    QPushButton* OKButton;

  protected:
    void keyPressEvent(QKeyEvent* e) override;
};

// The program's own icon, drawn for this tool.
QIcon programIcon();
