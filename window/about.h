#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TAboutBox;
}

// The About box: built once at start-up, shown modally, hidden again on OK.
class TAboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutBox(QWidget* parent = nullptr);
    ~TAboutBox() override;

  protected:
    void keyPressEvent(QKeyEvent* e) override;

  private:
    std::unique_ptr<Ui::TAboutBox> ui; // the controls, by their design names
};

// The program's own icon, drawn for this tool.
QIcon programIcon();
