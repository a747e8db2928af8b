#include "dialogs.h"

#include "error.h"
#include "rollcall.h"

#include <QDialog>
#include <QFileDialog>

QMessageBox::StandardButton QtDialogs::message(QWidget* parent, const QString& text,
                                               const QString& caption,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::Icon icon) {
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// Qt's own file dialog, never the desktop's: a platform dialog (GTK, a portal) follows the
// session's locale, so under another locale it would come half in English and half in the
// Japanese of our buttons. Qt's dialog takes the Japanese translations loaded at start-up.
// On Windows the system's own dialog: it speaks the language of the system, which is the
// teacher's, and shows the places they know (OneDrive, network drives).
#ifdef Q_OS_WIN
constexpr QFileDialog::Options kFileDialogOptions = {};
#else
constexpr QFileDialog::Options kFileDialogOptions = QFileDialog::DontUseNativeDialog;
#endif

QString QtDialogs::openFile(QWidget* parent, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter, nullptr,
                                        kFileDialogOptions);
}

QString QtDialogs::saveFile(QWidget* parent, const QString& filter, const QString& suffix,
                            const QString& lastPath) {
    QFileDialog dialog(parent, QString(), lastPath, filter);
    dialog.setOptions(kFileDialogOptions);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    if (!lastPath.isEmpty())
        dialog.selectFile(lastPath);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void QtDialogs::showModal(QDialog* dialog) {
    dialog->exec();
}

void showStandardError(Dialogs& dialogs, QWidget* parent, const QString& text) {
    dialogs.message(parent, core::withFullStop(text), QStringLiteral("Varnolt"), QMessageBox::Ok,
                    QMessageBox::Critical);
}

void showCaughtError(Dialogs& dialogs, QWidget* parent) {
    try {
        throw;
    } catch (const core::Error& e) {
        showStandardError(dialogs, parent, e.message());
    } catch (const std::exception& e) {
        showStandardError(dialogs, parent, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showStandardError(dialogs, parent, QString()); // not one of ours: no text
    }
}

QMessageBox::StandardButton confirm(Dialogs& dialogs, QWidget* parent, const QString& text,
                                    QMessageBox::StandardButtons buttons) {
    return dialogs.message(parent, text, QStringLiteral("確認"), buttons, QMessageBox::NoIcon);
}
