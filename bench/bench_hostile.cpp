// Hostile pages saved as .xls against a plain roll page of about the same size: each hostile
// file loaded as the window loads it (loadRollFile), alternated round by round with the plain
// one, medians and the ratio printed with the outcome. Then how fast a load of a slow page is
// given up once cancelled (parseRollFile on a worker, as the window runs it). Reports figures;
// asserts nothing.
#include "child.h"
#include "rollfiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

constexpr qint64 kSize = 60LL << 20;

double cpuMs() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// head, then `unit` repeated up to about kSize bytes, then tail.
QString write(const QTemporaryDir& dir, const char* name, const QByteArray& head,
              const QByteArray& unit, const QByteArray& tail = QByteArray()) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", name);
    f.write(head);
    const QByteArray block = unit.repeated(qMax<qsizetype>(1, (1 << 20) / unit.size()));
    for (qint64 n = head.size(); n + block.size() <= kSize; n += block.size())
        f.write(block);
    f.write(tail);
    return path;
}

struct Timing {
    double wallMs, cpuMs;
    QString outcome;
};

Timing loadOnce(const QString& path) {
    core::RollCall rc;
    rc.FormCreate();
    const double c0 = cpuMs();
    const double t0 = bench::monotonicMs();
    const files::LoadOutcome out = files::loadRollFile(rc, path, files::RollBranch::Workbook);
    Timing t{bench::monotonicMs() - t0, cpuMs() - c0, QString()};
    switch (out.kind) {
    case files::LoadOutcome::Kind::Loaded:
        t.outcome = QStringLiteral("loaded");
        break;
    case files::LoadOutcome::Kind::TooManyRows:
        t.outcome = QStringLiteral("refused: too many rows");
        break;
    case files::LoadOutcome::Kind::TooManyColumns:
    case files::LoadOutcome::Kind::Unreadable:
        t.outcome = QStringLiteral("refused: ") + out.reason.section(u'\n', 0, 0);
        break;
    }
    return t;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    std::printf("Writing the pages (about %lld MB each) ...\n", kSize >> 20);
    // One table in which a row spanning 16,000 columns down 65,534 rows comes back every
    // 65,534 rows: every row's cell used to walk the covered columns (8 s for the rows alone).
    const QByteArray longRows = ("<tr><td>" + QByteArray(52, 'y')).repeated(65533);
    const QByteArray spanBlock =
        "<tr>" + QByteArray("<td rowspan=65534 colspan=1000>x").repeated(16) + longRows;
    const QByteArray plainBlock = "<tr>" + QByteArray("<td>x").repeated(16) + longRows;
    struct Page {
        const char* label;
        QString path;
    };
    const std::vector<Page> hostile = {
        {"rowspan/colspan", write(dir, "spans.xls", "<table>", spanBlock, "</table>")},
        {"15 million attributes", write(dir, "attributes.xls", "<table><tr><td ", "a=1 ", ">x")},
        {"15 million <br>", write(dir, "breaks.xls", "<table><tr><td>x", "<br>", "y")},
        {"12 million processing instructions",
         write(dir, "instructions.xls", "<table><tr><td>x", "<?a?>", "y")},
        // The same rows without the spans: what the parser costs for them, spans or not.
        {"the same table without spans",
         write(dir, "nospans.xls", "<table>", plainBlock, "</table>")},
    };
    const QString plain = write(dir, "plain.xls", "<table>",
                                "<tr><td>A0000001</td><td>" + QStringLiteral("山田 太郎").toUtf8() +
                                    "</td><td>1組</td></tr>\n",
                                "</table>");

    constexpr int kRounds = 5;
    std::printf("\nLoads alternated with the plain page, %d rounds, medians; load average %s\n\n",
                kRounds, qPrintable(bench::loadAverage()));
    std::printf("| page | ms (cpu) | plain page ms (cpu) | × wall | outcome |\n");
    std::printf("|---|---:|---:|---:|---|\n");
    double worst = 0;
    for (const Page& page : hostile) {
        std::vector<double> wall, cpu, plainWall, plainCpu;
        QString outcome;
        for (int round = 0; round < kRounds; ++round) {
            const Timing h = loadOnce(page.path);
            const Timing p = loadOnce(plain);
            wall.push_back(h.wallMs);
            cpu.push_back(h.cpuMs);
            plainWall.push_back(p.wallMs);
            plainCpu.push_back(p.cpuMs);
            outcome = h.outcome;
        }
        const double w = bench::median(wall), pw = bench::median(plainWall);
        worst = std::max(worst, w);
        std::printf("| %s | %.0f (%.0f) | %.0f (%.0f) | %.2f× | %s |\n", page.label, w,
                    bench::median(cpu), pw, bench::median(plainCpu), w / pw, qPrintable(outcome));
    }
    std::printf("\nslowest hostile page: %.0f ms (target under 1,000 ms)\n", worst);

    // A page that is slow by nature (15 million line breaks outside any cell), cancelled
    // 200 ms into its load: how long the worker takes to give up.
    const QString slow = write(dir, "elements.xls", "<table><tr><td>x</td></tr></table>", "<br>");
    std::vector<double> whole, after;
    for (int round = 0; round < 3; ++round) {
        whole.push_back(loadOnce(slow).wallMs);
        std::atomic<bool> cancel{false};
        std::atomic<bool> cancelled{false};
        double end = 0;
        std::thread worker([&] {
            const files::ParsedRoll parsed =
                files::parseRollFile(slow, files::RollBranch::Workbook, &cancel);
            end = bench::monotonicMs();
            cancelled = parsed.outcome.cancelled;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double raised = bench::monotonicMs();
        cancel = true;
        worker.join();
        after.push_back(cancelled ? end - raised : -1);
    }
    std::printf(
        "\n%lld MB of line breaks outside the table: a whole load %.0f ms; cancelled 200 ms in, "
        "given up %.1f ms after the cancel (median of 3; -1: finished first)\n",
        kSize >> 20, bench::median(whole), bench::median(after));
    std::printf("load average at the end: %s\n", qPrintable(bench::loadAverage()));
    return 0;
}
