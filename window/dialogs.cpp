#include "dialogs.h"

#include "accessibility.h"
#include "error.h"
#include "rollcall.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

QMessageBox::StandardButton QtDialogs::message(QWidget* parent, const QString& text,
                                               const QString& caption,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::Icon icon) {
    throwIfEnding();
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    const int answer = run(box);
    // Esc and the title bar's close button give Cancel where the box has it; where it has no
    // Cancel, Esc is refused by the box itself.
    return static_cast<QMessageBox::StandardButton>(answer);
}

int QtDialogs::run(QDialog& dialog) {
    throwIfEnding();
    QDialog* const outer = open_;
    open_ = &dialog;
    const int result = dialog.exec();
    open_ = outer;
    throwIfEnding();
    return result;
}

void QtDialogs::closeOpen() {
    if (open_)
        open_->done(QDialog::Rejected);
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
    QFileDialog dialog(parent, QString(), QString(), filter);
    dialog.setOptions(kFileDialogOptions);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (run(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString QtDialogs::saveFile(QWidget* parent, const QString& filter, const QString& suffix,
                            const QString& lastPath) {
    QFileDialog dialog(parent, QString(), lastPath, filter);
    dialog.setOptions(kFileDialogOptions);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    if (!lastPath.isEmpty())
        dialog.selectFile(lastPath);
    if (run(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void QtDialogs::showModal(QDialog* dialog) {
    run(*dialog);
}

// One list of every roll call that earlier runs left unsaved, with what each would bring
// back; the keyboard reaches all of it (arrows in the list, Enter restores, Alt+D deletes,
// Esc leaves them for a later start).
Dialogs::RecoveryChoice
QtDialogs::offerRecovery(QWidget* parent, const QList<core::RecoveryStore::Unfinished>& left) {
    throwIfEnding();
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("確認"));
    dialog.setObjectName(QStringLiteral("RecoveryOffer"));
    const QString question = QStringLiteral("前回の出欠が保存されていません。復元しますか？");
    // A screen reader says a dialog's description with its title, as it says a message box's
    // text: the question is heard as the dialog opens.
    dialog.setAccessibleDescription(question);
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QLabel(question);
    layout->addWidget(text);
    // A table rather than a tree: a screen reader reads a table's cells with their headers.
    const QStringList headers{QStringLiteral("名簿"), QStringLiteral("最終変更"),
                              QStringLiteral("未保存の出欠"), QStringLiteral("進み具合")};
    auto* list = new QTableWidget(int(left.size()), int(headers.size()));
    list->setObjectName(QStringLiteral("RecoveryList"));
    list->setAccessibleName(QStringLiteral("保存されていない出欠"));
    list->setHorizontalHeaderLabels(headers);
    list->verticalHeader()->hide();
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setTabKeyNavigation(false); // Tab goes on to the buttons
    list->setWordWrap(false);
    for (int row = 0; row < left.size(); ++row) {
        const auto& u = left[row];
        const QStringList texts{u.source.isEmpty() ? QStringLiteral("（名前なし）") : u.source,
                                u.changed.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")),
                                QStringLiteral("%1人").arg(u.unsaved), u.progress};
        for (int col = 0; col < texts.size(); ++col)
            list->setItem(row, col, new QTableWidgetItem(texts[col]));
        // Said as words, not as "2024 slash 5 slash 1" or "3 slash 1198".
        list->item(row, 1)->setData(Qt::AccessibleTextRole,
                                    u.changed.toString(QStringLiteral("yyyy年M月d日 H時m分s秒")));
        list->item(row, 3)->setData(Qt::AccessibleTextRole, spokenProgress(u.progress));
    }
    // The chosen entry in full, said with the list: with one entry, the usual case, no arrow
    // key ever moves to it.
    const auto describe = [list, headers] {
        QStringList parts;
        for (int col = 0; col < headers.size(); ++col) {
            if (const QTableWidgetItem* item = list->item(list->currentRow(), col)) {
                const QString said = item->data(Qt::AccessibleTextRole).toString();
                parts << headers[col] + u' ' + (said.isEmpty() ? item->text() : said);
            }
        }
        list->setAccessibleDescription(parts.join(u'、'));
    };
    QObject::connect(list, &QTableWidget::currentCellChanged, &dialog, describe);
    list->setCurrentCell(0, 0);
    list->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list->horizontalHeader()->setStretchLastSection(true);
    text->setBuddy(list);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox;
    QPushButton* restore =
        buttons->addButton(QStringLiteral("復元(&R)"), QDialogButtonBox::AcceptRole);
    QPushButton* remove =
        buttons->addButton(QStringLiteral("削除(&D)"), QDialogButtonBox::DestructiveRole);
    QPushButton* later =
        buttons->addButton(QStringLiteral("後で(&L)"), QDialogButtonBox::RejectRole);
    restore->setDefault(true);
    layout->addWidget(buttons);
    RecoveryChoice choice;
    QObject::connect(restore, &QPushButton::clicked, &dialog, [&] {
        choice.action = RecoveryChoice::Action::Restore;
        dialog.accept();
    });
    QObject::connect(remove, &QPushButton::clicked, &dialog, [&] {
        choice.action = RecoveryChoice::Action::Discard;
        dialog.accept();
    });
    QObject::connect(later, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(list, &QTableWidget::itemActivated, &dialog, [&] { restore->click(); });
    list->setFocus();
    dialog.resize(dialog.sizeHint().expandedTo(QSize(480, 200)));
    const int row = run(dialog) == QDialog::Accepted ? list->currentRow() : -1;
    if (row < 0)
        return {};
    choice.index = row;
    if (choice.action == RecoveryChoice::Action::Discard &&
        confirm(
            *this, parent,
            QStringLiteral("「%1」の保存されていない出欠を削除しますか？削除すると元に戻せません。")
                .arg(list->item(row, 0)->text()),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return offerRecovery(parent, left);
    return choice;
}

void showStandardError(Dialogs& dialogs, QWidget* parent, const QString& text) {
    dialogs.message(parent, core::withFullStop(text), QStringLiteral("Varnolt"), QMessageBox::Ok,
                    QMessageBox::Critical);
}

void showCaughtError(Dialogs& dialogs, QWidget* parent) {
    try {
        throw;
    } catch (const EndRequested&) {
        return; // not an error: the session is ending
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
