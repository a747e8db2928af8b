// Wide used ranges: a 1,199-row roll with stray cells out to column XFD, as .xlsx and as .xls,
// must be refused at the cost of the cells present (targets: under 0.5 s, peak RSS under
// 100 MB), and a roll of 1,199 rows whose range is 256 columns wide, the widest accepted, must
// load in under 50 ms. Each refusal runs in a process of its own, so that its peak RSS is its own.
// Reports figures; asserts nothing about time.
#include "bookwriter.h"
#include "rollfiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <vector>

namespace {

double cpuMs() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

long peakRssMb() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

const char* kindName(files::LoadOutcome::Kind k) {
    switch (k) {
    case files::LoadOutcome::Kind::Loaded:
        return "loaded";
    case files::LoadOutcome::Kind::TooManyRows:
        return "refused (rows)";
    case files::LoadOutcome::Kind::TooManyColumns:
        return "refused (columns)";
    case files::LoadOutcome::Kind::Unreadable:
        return "refused (unreadable)";
    }
    return "?";
}

// One load as the window does it; milliseconds.
double loadOnce(const QString& path, files::LoadOutcome& out) {
    core::RollCall rc;
    rc.FormCreate();
    QElapsedTimer t;
    t.start();
    out = files::loadRollFile(rc, path, files::branchFor(path));
    return double(t.nsecsElapsed()) / 1e6;
}

// The child: one load, then "ms<TAB>peak RSS MB<TAB>outcome<TAB>reason".
int child(const QString& path) {
    files::LoadOutcome out;
    const double ms = loadOnce(path, out);
    std::printf("%.1f\t%ld\t%s\t%s\n", ms, peakRssMb(), kindName(out.kind),
                qPrintable(out.reason.simplified()));
    return 0;
}

std::vector<bookwriter::Cell> strays(int rows) {
    std::vector<bookwriter::Cell> cells;
    for (int r = 0; r < rows; ++r)
        cells.push_back({r, 16383, QStringLiteral("メモ")});
    return cells;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--load")
        return child(QString::fromLocal8Bit(argv[2]));

    QTemporaryDir dir;
    struct Case {
        QString name, what;
    };
    std::vector<Case> wide;
    const auto oneStray = bookwriter::roll(1199, 6, strays(1));
    const auto everyRow = bookwriter::roll(1199, 6, strays(1199));
    for (const auto& [cells, tag, what] :
         {std::tuple{&oneStray, "xfd1", "one cell in XFD1"},
          std::tuple{&everyRow, "xfd_every_row", "a cell in XFD on every row"}}) {
        const QString base = dir.filePath(QStringLiteral("wide_%1").arg(tag));
        bookwriter::writeXlsx(base + ".xlsx", *cells);
        bookwriter::writeXls(base + ".xls", *cells);
        wide.push_back({base + ".xlsx", what});
        wide.push_back({base + ".xls", what});
    }

    std::printf("1,199 rows x 6 columns plus stray cells out to column XFD (a range of 1,199 x "
                "16,384); each load in a fresh process.\n\n");
    std::printf("| file | stray cells | size (KB) | refused in (ms) | peak RSS (MB) | outcome |\n"
                "|---|---|---:|---:|---:|---|\n");
    double worstMs = 0;
    long worstRss = 0;
    for (const Case& c : wide) {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--load"), c.name});
        p.waitForFinished(600'000);
        const QStringList f = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split('\t');
        if (f.size() < 3) {
            std::printf("| %s | %s | – | failed | – | – |\n",
                        qPrintable(QFileInfo(c.name).fileName()), qPrintable(c.what));
            continue;
        }
        worstMs = std::max(worstMs, f[0].toDouble());
        worstRss = std::max(worstRss, f[1].toLong());
        std::printf("| %s | %s | %lld | %s | %s | %s: %s |\n",
                    qPrintable(QFileInfo(c.name).fileName()), qPrintable(c.what),
                    QFileInfo(c.name).size() / 1024, qPrintable(f[0]), qPrintable(f[1]),
                    qPrintable(f[2]), qPrintable(f.value(3)));
    }
    std::printf("\nslowest refusal: %.1f ms (target under 500 ms); largest peak RSS: %ld MB "
                "(target under 100 MB)\n",
                worstMs, worstRss);

    // The widest rolls accepted, loaded as the window loads them: a roll of six columns with
    // a note in IV on every row (the range 1,199 x 256, the cells few), and every cell of
    // 1,199 x 256 filled.
    struct Roll {
        QString tag, what;
        std::vector<bookwriter::Cell> cells;
    };
    std::vector<bookwriter::Cell> notes;
    for (int r = 0; r < 1199; ++r)
        notes.push_back({r, 255, QStringLiteral("メモ")});
    const std::vector<Roll> rolls = {
        {QStringLiteral("notes_in_iv"), QStringLiteral("6 columns and a cell in IV on every row"),
         bookwriter::roll(1199, 6, notes)},
        {QStringLiteral("full_256"), QStringLiteral("every cell of 256 columns"),
         bookwriter::roll(1199, 256)},
    };
    std::printf("\nRolls of 1,199 rows whose range is 256 columns wide, the widest accepted; "
                "loadRollFile as the window calls it, median of 21 loads (wall and CPU time).\n\n"
                "| file | cells | size (KB) | load (ms) | cpu (ms) | outcome |\n"
                "|---|---|---:|---:|---:|---|\n");
    double sparseWorst = 0;
    for (const Roll& roll : rolls) {
        const QString base = dir.filePath(roll.tag);
        bookwriter::writeXlsx(base + ".xlsx", roll.cells);
        bookwriter::writeXls(base + ".xls", roll.cells);
        bookwriter::writeFile(base + ".csv", bookwriter::csvBytes(roll.cells));
        for (const char* ext : {".xlsx", ".xls", ".csv"}) {
            const QString path = base + ext;
            std::vector<double> wall, cpu;
            files::LoadOutcome out;
            for (int i = 0; i < 21; ++i) {
                const double c0 = cpuMs();
                wall.push_back(loadOnce(path, out));
                cpu.push_back(cpuMs() - c0);
            }
            std::sort(wall.begin(), wall.end());
            std::sort(cpu.begin(), cpu.end());
            if (roll.tag == u"notes_in_iv")
                sparseWorst = std::max(sparseWorst, wall[wall.size() / 2]);
            std::printf("| %s | %s | %lld | %.1f | %.1f | %s |\n",
                        qPrintable(QFileInfo(path).fileName()), qPrintable(roll.what),
                        QFileInfo(path).size() / 1024, wall[wall.size() / 2], cpu[cpu.size() / 2],
                        kindName(out.kind));
        }
    }
    std::printf("\nslowest median load of a roll with notes in IV: %.1f ms (target under 50 ms)\n",
                sparseWorst);
    return 0;
}
