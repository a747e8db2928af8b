// A second process for the fault tests:
//   faultwriter hist PREFIX COUNT    checks in COUNT IDs (COUNT < 0: until killed) in the
//                                    current folder's hist.txt
//   faultwriter save PATH            saves two different rolls to PATH, alternately, forever
#include "rollcall.h"
#include "rollfiles.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == u"hist") {
        core::RollCall rc;
        rc.FormCreate();
        rc.rollRowCount = 1; // a roll with no students: every ID is recorded, none found
        const long long count = args[3].toLongLong();
        for (long long i = 0; count < 0 || i < count; ++i) {
            const auto r = rc.checkIn(args[2] + u'-' + QString::number(i));
            if (!r.history || !r.history->ok)
                return 1;
        }
        return 0;
    }
    if (args.size() >= 3 && args[1] == u"save") {
        core::RollTable a(6, 1199), b(6, 1199);
        for (int r = 0; r < 1199; ++r) {
            a.assignRow(r, {"", "A" + QString::number(r), "クラス", "1", "名前 A", "x"});
            b.assignRow(r, {"1", "B" + QString::number(r), "組", "22", "名前 B", ""});
        }
        std::puts("saving");
        std::fflush(stdout);
        for (long long i = 0;; ++i)
            files::saveRollFile(i % 2 ? b : a, args[2]);
    }
    return 2;
}
