#pragma once
// Answers the window's modal questions in tests and records what was asked.
#include "dialogs.h"
#include "error.h"

#include <QList>
#include <QStringList>

struct FakeDialogs : Dialogs {
    struct Asked {
        QString text;
        QString caption;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon;
    };
    QList<Asked> asked;
    QList<QMessageBox::StandardButton> answers; // taken in order; OK/Yes-less default below
    QStringList openPaths;                      // answers of the open dialog; empty = cancel
    QStringList savePaths;                      // answers of the save dialog; empty = cancel
    QStringList saveLastPaths;                  // the name each save dialog offered
    QList<QDialog*> modals;
    QString openThrows; // when set: the open dialog fails with this error

    bool realModals = false; // when set: modal dialogs run their real loop

    QMessageBox::StandardButton message(QWidget*, const QString& text, const QString& caption,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::Icon icon) override {
        asked.append({text, caption, buttons, icon});
        if (!answers.isEmpty())
            return answers.takeFirst();
        return buttons.testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::No;
    }
    QString openFile(QWidget*, const QString&) override {
        if (!openThrows.isEmpty())
            throw core::Error(openThrows);
        return openPaths.isEmpty() ? QString() : openPaths.takeFirst();
    }
    QString saveFile(QWidget*, const QString&, const QString&, const QString& last) override {
        saveLastPaths.append(last);
        return savePaths.isEmpty() ? QString() : savePaths.takeFirst();
    }
    void showModal(QDialog* d) override {
        if (realModals)
            QtDialogs().showModal(d);
        else
            modals.append(d);
    }

    QStringList texts() const {
        QStringList out;
        for (const auto& a : asked)
            out << a.text;
        return out;
    }
};
