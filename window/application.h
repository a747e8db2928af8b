#pragma once
#include <QApplication>

// The application object: an error that escapes a handler is shown in the standard error
// box, and the program goes on.
class Application : public QApplication {
    Q_OBJECT
  public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    // Qt's own dialogs and buttons in Japanese.
    void loadTranslations();
};

// The program's entry: start-up, the message loop, shut-down. Returns 0 in every case.
int runVarnolt(int argc, char** argv);
