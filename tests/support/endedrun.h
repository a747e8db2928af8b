#pragma once
// A run of the window that ended with an unsaved check-in (as at a logout), its data left in
// the recovery folder of XDG_STATE_HOME for the next start to offer: roll E01, E02, with E02
// checked in.
#include "fakedialogs.h"
#include "unit1.h"
#include "waits.h"

#include <QDir>
#include <QFile>
#include <QTest>

inline void leaveEndedRun(FakeDialogs& dialogs, const QDir& scratch) {
    dialogs.newSession();
    {
        TForm1 ended(dialogs);
        ended.rollCall().setHistoryPath(scratch.filePath(QStringLiteral("hist.txt")));
        const QString path = scratch.filePath(QStringLiteral("ended.csv"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("確認,ID\r\n,E01\r\n,E02\r\n");
        f.close();
        ended.LoadRoll(path);
        QVERIFY(settled(ended));
        ended.rollCall().checkIn(QStringLiteral("E02"));
        ended.endUnattended(); // a logout: no question, the data stays
    }
    dialogs.newSession();
}
