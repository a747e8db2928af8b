// A second process for the fault tests:
//   faultwriter hist PREFIX COUNT    checks in COUNT IDs (COUNT < 0: until killed) in the
//                                    current folder's hist.txt
//   faultwriter save PATH            saves two different rolls to PATH, alternately, forever
//   faultwriter checkin ID           one check-in; prints the outcome and, when hist.txt was
//                                    not written, its path and the reason
//   faultwriter saveonce PATH        saves a roll to PATH once; prints the error, exit 1, on
//   failure
//   faultwriter savehang PATH [named] saves a roll to PATH and stops for good once its bytes
//                                    are written, before the file is in place; prints "writing"
//                                    there ("named": the temporary file is named from the start)
#include "error.h"
#include "rollcall.h"
#include "rollfiles.h"
#include "testroll.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

namespace {

core::RollTable sampleRoll(const QString& tag) {
    core::RollTable t(6, 1199);
    for (int r = 0; r < 1199; ++r)
        t.assignRow(r, {"", tag + QString::number(r), "クラス", "1", "名前 " + tag, "x"});
    return t;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == u"hist") {
        core::RollCall rc;
        rc.FormCreate();
        setRollCounts(rc, 1, 0); // a roll with no students: every ID is recorded, none found
        const long long count = args[3].toLongLong();
        for (long long i = 0; count < 0 || i < count; ++i) {
            const auto r = rc.checkIn(args[2] + u'-' + QString::number(i));
            if (!r.history || !r.history->ok)
                return 1;
        }
        return 0;
    }
    if (args.size() >= 3 && args[1] == u"save") {
        const core::RollTable a = sampleRoll(QStringLiteral("A"));
        const core::RollTable b = sampleRoll(QStringLiteral("B"));
        std::puts("saving");
        std::fflush(stdout);
        for (long long i = 0;; ++i)
            files::saveRollFile(i % 2 ? b : a, args[2]);
    }
    if (args.size() >= 3 && args[1] == u"checkin") {
        core::RollCall rc;
        rc.FormCreate();
        setRollCounts(rc, 1, 0);
        const auto r = rc.checkIn(args[2]);
        std::printf("outcome %d\n", int(r.outcome));
        if (r.history && !r.history->ok)
            std::printf("history %s\nreason %s\n", qPrintable(r.history->path),
                        qPrintable(r.history->reason));
        return 0;
    }
    if (args.size() >= 3 && args[1] == u"saveonce") {
        try {
            files::saveRollFile(sampleRoll(QStringLiteral("N")), args[2]);
        } catch (const core::Error& e) {
            std::printf("%s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (args.size() >= 3 && args[1] == u"savehang") {
        files::testing::namedTempFile = args.size() >= 4 && args[3] == u"named";
        files::testing::duringSave = [] {
            std::puts("writing");
            std::fflush(stdout);
            for (;;)
                ::pause();
        };
        files::saveRollFile(sampleRoll(QStringLiteral("H")), args[2]);
        return 3; // never reached
    }
    return 2;
}
