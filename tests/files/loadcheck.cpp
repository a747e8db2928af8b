// Loads one file as the window does (loadRollFile into a roll call) and says how it went:
// exit 0 loaded, 1 refused with a reason. Used to run hostile files under resource limits.
#include "rollfiles.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    core::RollCall rc;
    rc.FormCreate();
    // Files the window would not offer to the reader (fuzz seeds have no extension) go in as
    // workbooks, so that every one of them meets the reader.
    files::RollBranch branch = files::branchFor(path);
    if (branch == files::RollBranch::None)
        branch = files::RollBranch::Workbook;
    const files::LoadOutcome out = files::loadRollFile(rc, path, branch);
    switch (out.kind) {
    case files::LoadOutcome::Kind::Loaded:
        std::printf("loaded: %d rows\n", rc.rollRowCount());
        return 0;
    case files::LoadOutcome::Kind::TooManyRows:
        std::printf("refused: too many rows\n");
        return 1;
    case files::LoadOutcome::Kind::TooManyColumns:
        std::printf("refused: %s\n", qPrintable(out.reason));
        return 1;
    case files::LoadOutcome::Kind::Unreadable:
        std::printf("refused: %s\n", qPrintable(out.reason));
        return 1;
    }
    return 2;
}
