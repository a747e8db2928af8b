#pragma once
// Every modal question of the window goes through this interface, so that tests can answer
// them without a real modal loop.
#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual QMessageBox::StandardButton message(QWidget* parent, const QString& text,
                                                const QString& caption,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::Icon icon) = 0;
    // The chosen path, or an empty text when the user cancelled.
    virtual QString openFile(QWidget* parent, const QString& filter) = 0;
    virtual QString saveFile(QWidget* parent, const QString& filter, const QString& suffix,
                             const QString& lastPath) = 0;
    virtual void showModal(QDialog* dialog) = 0;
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
};

// The standard error box: caption "Varnolt", the critical icon, OK, the full-stop rule.
void showStandardError(Dialogs& dialogs, QWidget* parent, const QString& text);
// Shows the error being handled (call inside a catch block) in the standard error box: its
// message for our errors and standard exceptions, no text for anything else.
void showCaughtError(Dialogs& dialogs, QWidget* parent);
// A "確認" box with OK (or the given buttons) and no icon.
QMessageBox::StandardButton confirm(Dialogs& dialogs, QWidget* parent, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok);
