#pragma once
#include "dialogs.h"

#include <QApplication>
#include <memory>

// The application object: an error that escapes a handler is shown in the standard error
// box, and the program goes on.
class Application : public QApplication {
    Q_OBJECT
  public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    // Qt's own dialogs and buttons in Japanese.
    void loadTranslations();
    // The real modal dialogs, which the window is given.
    Dialogs& dialogs() { return dialogs_; }

  private:
    QtDialogs dialogs_;
};

class TForm1;

// SIGTERM, SIGHUP, SIGINT and the session manager's logout end the program in order, without
// the save question that nobody could answer; the unsaved check-ins stay in the recovery data.
// The returned object keeps the signals watched while it lives.
std::unique_ptr<QObject> endUnattendedOnLogout(QApplication& app, TForm1& form);

// Qt's own texts (buttons, dialogs, the command line help) in Japanese, whatever the locale.
void loadJapaneseTranslations(QCoreApplication& app);

// Files handed over by a later start (none: the window only comes to the front): the window,
// or its open dialog, comes to the front, and the files wait with the window's requests.
void openHandedOver(TForm1* form, const QStringList& files);

// The program's entry: the command line, start-up, the message loop, shut-down.
// `varnolt [FILE...]` loads the first FILE after the window is shown and the recovery offer
// is answered; a message names any further FILE, which is not loaded.
// --help and --version print and return 0 without a window (and need no display); an
// unknown option is reported on stderr and returns 1. Otherwise returns 0 in every case.
int runVarnolt(int argc, char** argv);
