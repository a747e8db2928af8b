// Reader throughput: rolls of 1,199 and 60,000 rows by 6 columns as .xlsx, .xls and .csv, and
// of 1,199 rows as HTML, XML spreadsheet and tab-separated text named .xls, read through
// CPfExcel as a load reads them (every row turned into texts), against
// openpyxl and xlrd reading the same files in Python (bench/readers_peer.py), and a
// million-row sheet that must be opened or refused in about a second. Reports figures;
// asserts nothing about time.
#include "pfexcel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <limits>
#include <sys/resource.h>

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kPeer = QStringLiteral(VARNOLT_SOURCE_DIR "/bench/readers_peer.py");

struct Run {
    bool ok = false;
    QString error;
    qint64 cells = 0;
    double wall = 0; // seconds, best of the repeats
    double cpu = 0;
};

double cpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

long peakRssMb() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// Opens the file and reads every row, as a load does (with all rows kept, or the default).
Run readAll(const QString& path, bool allRows, int repeats) {
    Run best;
    for (int i = 0; i < repeats; ++i) {
        Run run;
        QElapsedTimer t;
        const double c0 = cpuSeconds();
        t.start();
        CPfExcel reader;
        if (allRows)
            reader.setKeptRows(std::numeric_limits<int>::max());
        run.ok = reader.OpenBook(path);
        if (run.ok) {
            QStringList row;
            for (qint32 r = 0; r < reader.GetRowCount(); ++r) {
                row.clear();
                if (!reader.ReadRow(r, row))
                    break;
                run.cells += row.size();
            }
        } else {
            run.error = reader.lastError;
        }
        reader.CloseBook();
        run.wall = double(t.nsecsElapsed()) / 1e9;
        run.cpu = cpuSeconds() - c0;
        if (i == 0 || run.wall < best.wall)
            best = run;
    }
    return best;
}

QString rate(double cellsPerSecond) {
    return cellsPerSecond <= 0 ? QStringLiteral("–")
                               : QString::number(cellsPerSecond / 1e6, 'f', 2) + " M";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    std::printf("Generating rolls with %s %s ...\n", qPrintable(kPython), qPrintable(kPeer));
    std::fflush(stdout);
    QProcess gen;
    gen.start(kPython, {kPeer, QStringLiteral("generate"), dir.path()});
    if (!gen.waitForFinished(600'000) || gen.exitCode() != 0) {
        std::fprintf(stderr, "generation failed: %s\n", gen.readAllStandardError().constData());
        return 1;
    }
    const QStringList all =
        QString::fromUtf8(gen.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QStringList rolls;
    QString huge;
    for (const QString& f : all) {
        if (f.contains(QLatin1String("huge_")))
            huge = f;
        else
            rolls << f;
    }

    // Ours.
    QMap<QString, Run> ours;
    for (const QString& f : rolls) {
        ours[f] = readAll(f, true, f.contains(QLatin1String("60000")) ? 3 : 10);
        const Run& r = ours[f];
        std::printf("  %-18s %s  %9lld cells  %8.1f ms (cpu %.1f ms)  %s\n",
                    qPrintable(QFileInfo(f).fileName()), r.ok ? "ok " : "ERR", r.cells,
                    r.wall * 1e3, r.cpu * 1e3, qPrintable(r.error));
        std::fflush(stdout);
    }

    // The peers, in one Python process.
    QProcess peer;
    peer.start(kPython, QStringList{kPeer, QStringLiteral("time")} + rolls);
    peer.waitForFinished(1'800'000);
    // file → reader → cells per second of wall time, and of CPU time
    QMap<QString, QMap<QString, double>> peerRate, peerCpuRate;
    for (const QString& line : QString::fromUtf8(peer.readAllStandardOutput()).split('\n')) {
        const QStringList p = line.split('\t');
        if (p.size() == 5 && p[3].toDouble() > 0 && p[4].toDouble() > 0) {
            peerRate[p[0]][p[1]] = p[2].toDouble() / p[3].toDouble();
            peerCpuRate[p[0]][p[1]] = p[2].toDouble() / p[4].toDouble();
        }
    }
    if (peer.exitCode() != 0)
        std::fprintf(stderr, "peer: %s\n", peer.readAllStandardError().constData());

    // Ratios by wall time, and in brackets by CPU time: the machine may be shared, and our
    // CPU time counts both threads of an .xlsx read.
    std::printf("\n| file | cells | ours cells/s | openpyxl cells/s | xlrd cells/s | csv module "
                "cells/s | × openpyxl (cpu) | × xlrd (cpu) |\n"
                "|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const QString& f : rolls) {
        const Run& r = ours[f];
        const double mine = r.ok && r.wall > 0 ? double(r.cells) / r.wall : 0;
        const double mineCpu = r.ok && r.cpu > 0 ? double(r.cells) / r.cpu : 0;
        const auto& pr = peerRate.value(f);
        const auto& pc = peerCpuRate.value(f);
        auto ratio = [&](const char* name) {
            const double p = pr.value(QLatin1String(name));
            const double c = pc.value(QLatin1String(name));
            if (p <= 0 || mine <= 0)
                return QStringLiteral("–");
            return QStringLiteral("%1× (%2×)")
                .arg(mine / p, 0, 'f', 1)
                .arg(c > 0 && mineCpu > 0 ? mineCpu / c : 0.0, 0, 'f', 1);
        };
        std::printf("| %s | %lld | %s | %s | %s | %s | %s | %s |\n",
                    qPrintable(QFileInfo(f).fileName()), r.cells,
                    qPrintable(r.ok ? rate(mine) : QStringLiteral("failed: ") + r.error),
                    qPrintable(rate(pr.value("openpyxl"))), qPrintable(rate(pr.value("xlrd"))),
                    qPrintable(rate(pr.value("csv"))), qPrintable(ratio("openpyxl")),
                    qPrintable(ratio("xlrd")));
    }

    // Cost per row should not grow with the roll.
    std::printf("\nPer row (linearity):\n");
    for (const char* ext : {".xlsx", ".xls", ".csv"}) {
        const Run small = ours.value(dir.filePath(QStringLiteral("roll_1199") + ext));
        const Run large = ours.value(dir.filePath(QStringLiteral("roll_60000") + ext));
        if (small.ok && large.ok)
            std::printf("  %-5s 1,199 rows %.2f µs/row, 60,000 rows %.2f µs/row\n", ext,
                        small.wall / 1199 * 1e6, large.wall / 60000 * 1e6);
    }

    // A million rows by ten columns, as a load opens it (texts kept for 1,200 rows only).
    const Run h = readAll(huge, false, 1);
    std::printf("\nhuge_1000000x10.xlsx (%.1f MB): %s in %.2f s (cpu %.2f s)%s%s\n",
                QFileInfo(huge).size() / 1e6, h.ok ? "opened" : "refused", h.wall, h.cpu,
                h.ok ? "" : ": ", qPrintable(h.error));
    std::printf("peak RSS of this process: %ld MB\n", peakRssMb());
    return 0;
}
