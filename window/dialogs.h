#pragma once
// Every modal question of the window goes through this interface, so that tests can answer
// them without a real modal loop.
#include "recovery.h"

#include <QList>
#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

// Thrown out of a dialog when the session ends while it is open (a signal, a logout): the
// dialog is closed without an answer, and whatever asked stops where it is. Handlers let it
// pass quietly (see guardedHandler).
struct EndRequested {};

class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // The ended roll calls a start found: restore one, delete one (after the user confirmed
    // it), or leave them all for a later start.
    struct RecoveryChoice {
        enum class Action { Later, Restore, Discard };
        Action action = Action::Later;
        qsizetype index = -1;
    };
    virtual RecoveryChoice offerRecovery(QWidget* parent,
                                         const QList<core::RecoveryStore::Unfinished>& left) = 0;

    // The session ends: the open dialog, if any, is closed without an answer, and every later
    // question throws EndRequested at once.
    void requestEnd() {
        ending_ = true;
        closeOpen();
    }
    bool ending() const { return ending_; }

    virtual QMessageBox::StandardButton message(QWidget* parent, const QString& text,
                                                const QString& caption,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::Icon icon) = 0;
    // The chosen path, or an empty text when the user cancelled.
    virtual QString openFile(QWidget* parent, const QString& filter) = 0;
    virtual QString saveFile(QWidget* parent, const QString& filter, const QString& suffix,
                             const QString& lastPath) = 0;
    virtual void showModal(QDialog* dialog) = 0;

  protected:
    void throwIfEnding() const {
        if (ending_)
            throw EndRequested{};
    }
    // Ends the loop of the dialog that is open, if any.
    virtual void closeOpen() {}
    // For dialogs that outlive a session (tests run many in one process).
    void forgetEnd() { ending_ = false; }

  private:
    bool ending_ = false;
};

class QtDialogs : public Dialogs {
  public:
    QMessageBox::StandardButton message(QWidget* parent, const QString& text,
                                        const QString& caption,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::Icon icon) override;
    QString openFile(QWidget* parent, const QString& filter) override;
    QString saveFile(QWidget* parent, const QString& filter, const QString& suffix,
                     const QString& lastPath) override;
    void showModal(QDialog* dialog) override;
    RecoveryChoice offerRecovery(QWidget* parent,
                                 const QList<core::RecoveryStore::Unfinished>& left) override;

  protected:
    void closeOpen() override;

  private:
    QDialog* open_ = nullptr;
    // Runs a dialog's loop; throws EndRequested when the session ended meanwhile.
    int run(QDialog& dialog);
};

// The standard error box: caption "Varnolt", the critical icon, OK, the full-stop rule.
void showStandardError(Dialogs& dialogs, QWidget* parent, const QString& text);
// Shows the error being handled (call inside a catch block) in the standard error box: its
// message for our errors and standard exceptions, no text for anything else; nothing for the
// end of the session.
void showCaughtError(Dialogs& dialogs, QWidget* parent);
// A "確認" box with OK (or the given buttons) and no icon.
QMessageBox::StandardButton confirm(Dialogs& dialogs, QWidget* parent, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok);
