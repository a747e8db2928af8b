// Reader throughput: rolls of 1,199 and 60,000 rows by 6 columns as .xlsx, .xls and .csv, and
// of 1,199 rows as HTML, XML spreadsheet and tab-separated text named .xls, read through
// CPfExcel as a load reads them (every row turned into texts). Compared, in alternated rounds:
// - openpyxl, xlrd and the csv module reading the same files in Python, one process a round
//   (bench/readers_peer.py; its own timing leaves out the imports);
// - the floor of an .xlsx read: the sheet part inflated by libzip and parsed by expat with
//   handlers that do nothing, from the file's bytes in memory as our reader has them;
// - orcus-xlsx (Debian's liborcus-bin), whole process against ours as a whole process, when
//   it is installed.
// Also the cost per row at two sizes from loops in this one process, and a million-row sheet
// that must be opened or refused in about a second. Reports figures; asserts nothing.
//
//   bench_readers              the whole benchmark
//   bench_readers --read FILE  one read as a load does it, for the whole-process comparison
#include "child.h"
#include "pfexcel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <expat.h>
#include <limits>
#include <memory>
#include <sys/resource.h>
#include <zip.h>

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kPeer = QStringLiteral(VARNOLT_SOURCE_DIR "/bench/readers_peer.py");

struct Run {
    bool ok = false;
    QString error;
    qint64 cells = 0;
    double wallMs = 0;
    double cpuMs = 0;
};

double cpuMs() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Opens the file and reads every row, as a load does (with all rows kept, or the default).
Run readOnce(const QString& path, bool allRows) {
    Run run;
    const double c0 = cpuMs();
    const double t0 = bench::monotonicMs();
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
    run.wallMs = bench::monotonicMs() - t0;
    run.cpuMs = cpuMs() - c0;
    return run;
}

// The floor of an .xlsx read: the named parts inflated and parsed with no-op handlers, in
// the same 256 KiB chunks our reader uses, from the file's bytes read into memory.
struct ZipClose {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
void XMLCALL noStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL noEnd(void*, const XML_Char*) {}
void XMLCALL noText(void*, const XML_Char*, int) {}

bool expatPart(zip_t* zip, const char* name) {
    const zip_int64_t index = zip_name_locate(zip, name, 0);
    if (index < 0)
        return false;
    const std::unique_ptr<zip_file_t, FileClose> file(zip_fopen_index(zip, zip_uint64_t(index), 0));
    const std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!file || !parser)
        return false;
    XML_SetElementHandler(parser.get(), noStart, noEnd);
    XML_SetCharacterDataHandler(parser.get(), noText);
    constexpr int kChunk = 256 * 1024;
    for (;;) {
        void* buffer = XML_GetBuffer(parser.get(), kChunk);
        const zip_int64_t n = buffer ? zip_fread(file.get(), buffer, kChunk) : -1;
        if (n < 0 || XML_ParseBuffer(parser.get(), int(n), n == 0) != XML_STATUS_OK)
            return false;
        if (n == 0)
            return true;
    }
}

Run expatFloor(const QString& path, bool withSharedStrings) {
    Run run;
    const double c0 = cpuMs();
    const double t0 = bench::monotonicMs();
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = f.readAll();
        zip_error_t err;
        zip_error_init(&err);
        zip_source_t* src =
            zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &err);
        std::unique_ptr<zip_t, ZipClose> zip(src ? zip_open_from_source(src, ZIP_RDONLY, &err)
                                                 : nullptr);
        if (!zip && src)
            zip_source_free(src);
        run.ok = zip && expatPart(zip.get(), "xl/worksheets/sheet1.xml") &&
                 (!withSharedStrings || expatPart(zip.get(), "xl/sharedStrings.xml"));
        zip_error_fini(&err);
    }
    run.wallMs = bench::monotonicMs() - t0;
    run.cpuMs = cpuMs() - c0;
    return run;
}

// The floor of an XML spreadsheet's read: the whole document parsed by expat with no-op
// handlers, in the same 256 KiB chunks, from the file's bytes read into memory.
Run expatDocument(const QString& path) {
    Run run;
    const double c0 = cpuMs();
    const double t0 = bench::monotonicMs();
    QFile f(path);
    const std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (f.open(QIODevice::ReadOnly) && parser) {
        const QByteArray bytes = f.readAll();
        XML_SetElementHandler(parser.get(), noStart, noEnd);
        XML_SetCharacterDataHandler(parser.get(), noText);
        constexpr qsizetype kChunk = 256 * 1024;
        run.ok = true;
        for (qsizetype at = 0; run.ok;) {
            const qsizetype n = std::min(kChunk, bytes.size() - at);
            const bool last = at + n == bytes.size();
            run.ok = XML_Parse(parser.get(), bytes.constData() + at, int(n), last) == XML_STATUS_OK;
            at += n;
            if (last)
                break;
        }
    }
    run.wallMs = bench::monotonicMs() - t0;
    run.cpuMs = cpuMs() - c0;
    return run;
}

// One read by a Python peer, in a process of its own.
Run peerOnce(const QString& reader, const QString& path) {
    Run run;
    const bench::Exit e =
        bench::run({kPython, kPeer, QStringLiteral("time"), reader, path}, bench::keepOutput());
    const QList<QByteArray> p = e.out.trimmed().split('\t');
    if (e.ok && p.size() == 3) {
        run.ok = true;
        run.cells = p[0].toLongLong();
        run.wallMs = p[1].toDouble() * 1e3;
        run.cpuMs = p[2].toDouble() * 1e3;
    } else {
        run.error = QStringLiteral("peer failed");
    }
    return run;
}

struct Series {
    std::vector<double> wall, cpu;
    qint64 cells = 0;
    bool ok = true;
    QString error;
    void add(const Run& r) {
        ok = ok && r.ok;
        if (!r.ok && error.isEmpty())
            error = r.error;
        cells = r.cells;
        wall.push_back(r.wallMs);
        cpu.push_back(r.cpuMs);
    }
    double wallMs() const { return bench::median(wall); }
    double cpuMs() const { return bench::median(cpu); }
};

QString ms(double v) {
    return QString::number(v, 'f', v < 10 ? 2 : 1);
}

QString name(const QString& path) {
    return QFileInfo(path).fileName();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--read") == 0) {
        const Run r = readOnce(QString::fromLocal8Bit(argv[2]), true);
        std::printf("%lld\n", r.cells);
        return r.ok ? 0 : 1;
    }
    QTemporaryDir dir;
    std::printf("Generating rolls with %s %s ...\n", qPrintable(kPython), qPrintable(kPeer));
    std::fflush(stdout);
    const bench::Exit gen =
        bench::run({kPython, kPeer, QStringLiteral("generate"), dir.path()}, bench::keepOutput());
    if (!gen.ok) {
        std::fprintf(stderr, "generation failed\n");
        return 1;
    }
    QStringList rolls;
    QString huge;
    for (const QString& f : QString::fromUtf8(gen.out).split('\n', Qt::SkipEmptyParts)) {
        if (f.contains(QLatin1String("huge_")))
            huge = f;
        else
            rolls << f;
    }

    // Ours, the floor and the Python peers by turns, each file in its own rounds; every other
    // round the peers go first, so that a busy moment of the machine hits all alike.
    std::printf("\nMedians of alternated rounds (ours, the expat floor and each peer once a "
                "round); the peers are timed inside their process, without the imports.\n\n"
                "| file | cells | rounds | ours ms (cpu) | peer | peer ms (cpu) | × wall | × cpu "
                "| load avg |\n|---|---:|---:|---:|---|---:|---:|---:|---:|\n");
    std::fflush(stdout);
    QMap<QString, Series> ours, floorSheet, floorBoth, floorXml;
    double worstFloor = 0, worstXml = 0;
    for (const QString& f : rolls) {
        QStringList peers;
        if (f.endsWith(QLatin1String(".xlsx")))
            peers = {QStringLiteral("openpyxl"), QStringLiteral("xlrd")};
        else if (f.endsWith(QLatin1String("_tsv.xls")))
            peers = {QStringLiteral("csv-tab")};
        else if (f.endsWith(QLatin1String("_html.xls")) ||
                 f.endsWith(QLatin1String("_xml2003.xls")))
            peers = {};
        else if (f.endsWith(QLatin1String(".xls")))
            peers = {QStringLiteral("xlrd")};
        else if (f.endsWith(QLatin1String(".csv")))
            peers = {QStringLiteral("csv")};
        const bool xlsx = f.endsWith(QLatin1String(".xlsx"));
        const bool large = f.contains(QLatin1String("60000"));
        const int rounds = peers.isEmpty() ? 21 : large ? 5 : 9;
        const QString load = bench::loadAverage();
        QMap<QString, Series> peerRuns;
        readOnce(f, true); // the file in the page cache, the code paged in
        for (int round = 0; round < rounds; ++round) {
            auto runPeers = [&] {
                for (const QString& p : peers)
                    peerRuns[p].add(peerOnce(p, f));
            };
            if (round % 2)
                runPeers();
            ours[f].add(readOnce(f, true));
            if (xlsx) {
                floorSheet[f].add(expatFloor(f, false));
                floorBoth[f].add(expatFloor(f, true));
            }
            if (f.endsWith(QLatin1String("_xml2003.xls")))
                floorXml[f].add(expatDocument(f));
            if (!(round % 2))
                runPeers();
        }
        const Series& o = ours[f];
        const QString oursText = o.ok ? ms(o.wallMs()) + " (" + ms(o.cpuMs()) + ")"
                                      : QStringLiteral("failed: ") + o.error;
        if (peers.isEmpty())
            std::printf("| %s | %lld | %d | %s | – | – | – | – | %s |\n", qPrintable(name(f)),
                        o.cells, rounds, qPrintable(oursText), qPrintable(load));
        for (const QString& p : peers) {
            const Series& s = peerRuns[p];
            std::printf("| %s | %lld | %d | %s | %s | %s | %s | %s | %s |\n", qPrintable(name(f)),
                        o.cells, rounds, qPrintable(oursText), qPrintable(p),
                        qPrintable(s.ok ? ms(s.wallMs()) + " (" + ms(s.cpuMs()) + ")"
                                        : QStringLiteral("failed")),
                        qPrintable(QString::number(s.wallMs() / o.wallMs(), 'f', 1) + "×"),
                        qPrintable(QString::number(s.cpuMs() / o.cpuMs(), 'f', 1) + "×"),
                        qPrintable(load));
        }
        std::fflush(stdout);
    }

    std::printf("\nThe floor of an .xlsx read: the sheet part inflated (libzip) and parsed by "
                "expat with no-op handlers, in the same rounds (medians):\n\n"
                "| file | ours ms (cpu) | sheet alone ms | ours / sheet | sheet and shared "
                "strings ms | ours / both |\n|---|---:|---:|---:|---:|---:|\n");
    for (const QString& f : rolls) {
        if (!floorSheet.contains(f))
            continue;
        const Series &o = ours[f], &s = floorSheet[f], &b = floorBoth[f];
        if (!s.ok || !b.ok) {
            std::printf("| %s | floor failed |\n", qPrintable(name(f)));
            continue;
        }
        worstFloor = std::max(worstFloor, o.wallMs() / s.wallMs());
        std::printf("| %s | %s (%s) | %s | %.2f× | %s | %.2f× |\n", qPrintable(name(f)),
                    qPrintable(ms(o.wallMs())), qPrintable(ms(o.cpuMs())),
                    qPrintable(ms(s.wallMs())), o.wallMs() / s.wallMs(), qPrintable(ms(b.wallMs())),
                    o.wallMs() / b.wallMs());
    }
    std::printf("\nThe floor of an XML spreadsheet's read: the document parsed by expat with "
                "no-op handlers, in the same rounds (medians):\n\n"
                "| file | ours ms (cpu) | expat alone ms (cpu) | ours / expat |\n"
                "|---|---:|---:|---:|\n");
    for (const QString& f : rolls) {
        if (!floorXml.contains(f))
            continue;
        const Series &o = ours[f], &x = floorXml[f];
        if (!x.ok) {
            std::printf("| %s | floor failed |\n", qPrintable(name(f)));
            continue;
        }
        std::printf("| %s | %s (%s) | %s (%s) | %.2f× |\n", qPrintable(name(f)),
                    qPrintable(ms(o.wallMs())), qPrintable(ms(o.cpuMs())),
                    qPrintable(ms(x.wallMs())), qPrintable(ms(x.cpuMs())), o.wallMs() / x.wallMs());
        worstXml = std::max(worstXml, o.wallMs() / x.wallMs());
    }
    std::fflush(stdout);

    // orcus as a whole process against ours as a whole process (this program with --read,
    // which loads Qt Core and the readers only), by turns.
    double orcusRatio = 0;
    double orcusMarginal = 0;
    double oursSmall = 0, orcusSmall = 0; // medians on the 1,199-row roll
    const QString orcus = QStandardPaths::findExecutable(QStringLiteral("orcus-xlsx"));
    if (orcus.isEmpty()) {
        std::printf("\norcus-xlsx not installed (Debian's liborcus-bin): no orcus comparison.\n");
    } else {
        std::printf("\nWhole processes by turns, 7 rounds, medians: ours (`bench_readers --read`, "
                    "every cell turned into text) against `orcus-xlsx -f none` (loads the "
                    "document model, writes nothing):\n\n| file | ours ms (cpu) | orcus ms "
                    "(cpu) | × wall | × cpu | load avg |\n|---|---:|---:|---:|---:|---:|\n");
        const QString self = QCoreApplication::applicationFilePath();
        for (const QString& f : rolls) {
            if (!f.endsWith(QLatin1String(".xlsx")))
                continue;
            const QString load = bench::loadAverage();
            // Once as CSV, to see that orcus reads the whole sheet (it ends a file it cannot
            // read quietly, with status 0).
            const QString out = dir.filePath(QStringLiteral("orcus-") + name(f));
            bench::run(
                {orcus, QStringLiteral("-f"), QStringLiteral("csv"), QStringLiteral("-o"), out, f});
            qint64 lines = 0;
            for (const QString& csv : QDir(out).entryList({QStringLiteral("*.csv")})) {
                QFile file(QDir(out).filePath(csv));
                const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : "";
                lines += text.count('\n') + (text.endsWith('\n') || text.isEmpty() ? 0 : 1);
            }
            bool ok = lines == ours.value(f).cells / 6;
            std::vector<double> ow, oc, pw, pc;
            for (int round = 0; round < 7; ++round) {
                for (int side = 0; side < 2; ++side) {
                    const bool mine = (side + round) % 2 == 0;
                    const bench::Exit e =
                        mine ? bench::run({self, QStringLiteral("--read"), f})
                             : bench::run({orcus, QStringLiteral("-f"), QStringLiteral("none"), f},
                                          bench::keepOutput(true));
                    // orcus-xlsx 0.17 ends a run that loaded the file with status 1 (also when
                    // it wrote its output); whether it read every row is checked below.
                    ok = ok && (mine ? e.ok : WIFEXITED(e.status) && WEXITSTATUS(e.status) <= 1);
                    (mine ? ow : pw).push_back(e.wallMs);
                    (mine ? oc : pc).push_back(e.cpuMs);
                }
            }
            const double ratio = bench::median(pw) / bench::median(ow);
            if (f.contains(QLatin1String("60000")) && ok) {
                orcusRatio = ratio;
                if (oursSmall > 0)
                    orcusMarginal =
                        (bench::median(pw) - orcusSmall) / (bench::median(ow) - oursSmall);
            } else if (ok) {
                oursSmall = bench::median(ow);
                orcusSmall = bench::median(pw);
            }
            std::printf("| %s | %s (%s) | %s (%s) | %.2f× | %.2f× | %s |%s\n", qPrintable(name(f)),
                        qPrintable(ms(bench::median(ow))), qPrintable(ms(bench::median(oc))),
                        qPrintable(ms(bench::median(pw))), qPrintable(ms(bench::median(pc))), ratio,
                        bench::median(pc) / bench::median(oc), qPrintable(load),
                        ok ? "" : " (orcus did not read every row, or a run failed)");
            std::fflush(stdout);
        }
        if (orcusMarginal > 0)
            std::printf("\nThe 58,801 rows more, without what a process and a file cost whatever "
                        "their size (60,000-row times less 1,199-row times): orcus / ours %.2f×\n",
                        orcusMarginal);
    }

    // Cost per row at two sizes, from loops in this process: the small roll read 50 times
    // against the large one once (about the same rows), alternated, 5 rounds.
    std::printf("\nPer row, in-process loops (1,199 rows read 50 times, 60,000 rows once, by "
                "turns, 5 rounds, medians):\n\n| format | 1,199 rows µs/row | 60,000 rows "
                "µs/row | large / small |\n|---|---:|---:|---:|\n");
    for (const char* ext : {".xlsx", ".xls", ".csv"}) {
        const QString small = dir.filePath(QStringLiteral("roll_1199") + ext);
        const QString large = dir.filePath(QStringLiteral("roll_60000") + ext);
        std::vector<double> perSmall, perLarge;
        for (int round = 0; round < 5; ++round) {
            double t0 = bench::monotonicMs();
            for (int i = 0; i < 50; ++i)
                readOnce(small, true);
            perSmall.push_back((bench::monotonicMs() - t0) * 1e3 / (50.0 * 1199));
            t0 = bench::monotonicMs();
            readOnce(large, true);
            perLarge.push_back((bench::monotonicMs() - t0) * 1e3 / 60000.0);
        }
        std::printf("| %s | %.3f | %.3f | %.2f |\n", ext, bench::median(perSmall),
                    bench::median(perLarge), bench::median(perLarge) / bench::median(perSmall));
    }

    // A million rows by ten columns, as a load opens it (texts kept for 1,200 rows only).
    const Run h = readOnce(huge, false);
    std::printf("\nhuge_1000000x10.xlsx (%.1f MB): %s in %.2f s (cpu %.2f s)%s%s\n",
                QFileInfo(huge).size() / 1e6, h.ok ? "opened" : "refused", h.wallMs / 1e3,
                h.cpuMs / 1e3, h.ok ? "" : ": ", qPrintable(h.error));
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("peak RSS of this process: %ld MB\n", u.ru_maxrss / 1024);

    std::printf("\nTargets:\n");
    std::printf("- .xlsx read against the expat floor (sheet alone), worst: %.2f× (target ≤ "
                "1.5×) — %s\n",
                worstFloor, worstFloor > 0 && worstFloor <= 1.5 ? "met" : "missed");
    std::printf("- XML spreadsheet read against expat alone: %.2f× (target ≤ 1.4×) — %s\n",
                worstXml, worstXml > 0 && worstXml <= 1.4 ? "met" : "missed");
    if (orcusRatio > 0)
        std::printf("- orcus against ours on 60,000 × 6 .xlsx (whole process): %.2f× (target ≥ "
                    "3×) — %s (the rows beyond 1,199 alone: %.2f×)\n",
                    orcusRatio, orcusRatio >= 3 ? "met" : "missed", orcusMarginal);
    else
        std::printf("- at least 3× orcus on 60,000 × 6 .xlsx: not measured\n");
    std::printf("- load average at the end: %s\n", qPrintable(bench::loadAverage()));
    return 0;
}
