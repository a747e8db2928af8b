#pragma once
// Answers the window's modal questions in tests and records what was asked.
#include "dialogs.h"
#include "error.h"

#include <QEventLoop>
#include <QList>
#include <QStringList>
#include <functional>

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
    // When set, each question runs a nested event loop, as a real one does, and calls
    // `whileOpen` from inside it with its text; the end of the session can come meanwhile.
    // The question then answers as it would have without the loop.
    std::function<void(const QString&)> whileOpen;
    bool holdOpen = false; // with whileOpen: the question stays open until the session ends
    QList<RecoveryChoice> offerAnswers; // answers of the recovery offer; none = later
    QList<QList<core::RecoveryStore::Unfinished>> offered;

    QMessageBox::StandardButton message(QWidget*, const QString& text, const QString& caption,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::Icon icon) override {
        throwIfEnding();
        asked.append({text, caption, buttons, icon});
        waitOpen(text);
        if (!answers.isEmpty())
            return answers.takeFirst();
        return buttons.testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::No;
    }
    QString openFile(QWidget*, const QString&) override {
        throwIfEnding();
        if (!openThrows.isEmpty())
            throw core::Error(openThrows);
        return openPaths.isEmpty() ? QString() : openPaths.takeFirst();
    }
    QString saveFile(QWidget*, const QString&, const QString&, const QString& last) override {
        throwIfEnding();
        saveLastPaths.append(last);
        waitOpen(QStringLiteral("save dialog"));
        return savePaths.isEmpty() ? QString() : savePaths.takeFirst();
    }
    RecoveryChoice offerRecovery(QWidget*,
                                 const QList<core::RecoveryStore::Unfinished>& left) override {
        throwIfEnding();
        offered.append(left);
        waitOpen(QStringLiteral("recovery offer"));
        return offerAnswers.isEmpty() ? RecoveryChoice{} : offerAnswers.takeFirst();
    }
    void showModal(QDialog* d) override {
        if (realModals)
            QtDialogs().showModal(d);
        else
            modals.append(d);
    }

    QEventLoop* loop = nullptr;

    // The next window of the test is a new session: questions are answered again.
    void newSession() { forgetEnd(); }

    void closeOpen() override {
        if (loop)
            loop->exit();
    }

    // The nested loop of an open question: it ends by itself once `whileOpen` has run and
    // its events are done, or at once when the session ends.
    void waitOpen(const QString& text) {
        if (whileOpen) {
            QEventLoop nested;
            loop = &nested;
            QMetaObject::invokeMethod(
                &nested,
                [this, text, &nested] {
                    whileOpen(text);
                    if (!holdOpen)
                        QMetaObject::invokeMethod(
                            &nested, [&nested] { nested.exit(); }, Qt::QueuedConnection);
                },
                Qt::QueuedConnection);
            nested.exec();
            loop = nullptr;
        }
        throwIfEnding();
    }

    QStringList texts() const {
        QStringList out;
        for (const auto& a : asked)
            out << a.text;
        return out;
    }
};
