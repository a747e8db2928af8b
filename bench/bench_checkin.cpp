// Cost of one check-in on a 1,198-student roll as the history grows.
#include "history.h"
#include "recovery.h"
#include "rollcall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Gives both rolls the same contents: row 0 holds the headings, rows 1 to students hold one
// student each. IDs are zero-padded to five digits (row 7 is S00007), the form medianCheckIn
// builds, so each ID it asks for exists here.
void fillRoll(core::RollCall& rc, int students) {
    for (auto* t : {&rc.fullRoll(), &rc.pendingRoll()}) {
        t->setColCount(6);
        t->setRowCount(students + 1);
        t->assignRow(0, {"確認", "ID", "クラス", "出席番号", "学生氏名", "備考"});
        for (int r = 1; r <= students; ++r)
            t->assignRow(r, {"", QStringLiteral("S%1").arg(r, 5, 10, QChar('0')), "1A",
                             QString::number(r), QStringLiteral("学生 %1").arg(r), ""});
    }
    core::Roll roll = rc.wholeRoll();
    roll.history.reset();
    // The count includes the heading row, so 1,198 students give 1,199 rows.
    roll.rowCount = students + 1;
    roll.colCount = 5;
    rc.replaceRoll(std::move(roll));
}

// The floor of a check-in: its hist.txt line appended alone, to the same file.
double medianAppend(const QString& path) {
    std::vector<double> samples;
    QElapsedTimer t;
    // The line is fixed and built before the clock starts, so each sample writes the same 30 bytes
    // and times no formatting.
    const QByteArray line("S01198, 2026/12/15, 10:00:00\r\n");
    for (int i = 0; i < 400; ++i) {
        t.start();
        core::appendHistoryLine(path, line);
        samples.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
    // nth_element only puts the element of index 200 in its sorted place, which is enough for a
    // median and cheaper than a sort. With 400 samples that is the upper of the two middle values.
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// Median time of 400 check-ins in microseconds. students must be above zero, being a divisor, and
// must match the roll that fillRoll made.
double medianCheckIn(core::RollCall& rc, int students = 1198) {
    std::vector<double> samples;
    QElapsedTimer t;
    // Steps of 7 run down from the last row and wrap: with 1,198 students i = 0 gives S01198, i =
    // 1 gives S01191, i = 171 gives S00001 and i = 172 gives S01192. As 7 and 1,198 share no
    // factor, the 400 IDs all differ; with 2 students they alternate between S00002 and S00001.
    for (int i = 0; i < 400; ++i) {
        // IDs spread over the roll, the last rows included, so the lookup is not trivial.
        const QString id =
            QStringLiteral("S%1").arg(students - (i * 7) % students, 5, 10, QChar('0'));
        t.start();
        rc.checkIn(id);
        samples.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    std::printf("Recovery data: one SQLite transaction per check-in (the log synced to the "
                "device by a second thread); a snapshot transaction at each load.\n\n");
    std::printf(
        "| history rows | median check-in (us) | with recovery data (us) | recovery "
        "cost (us) | snapshot at load (ms) | hist.txt append alone (us) | check-in / append "
        "|\n|---:|---:|---:|---:|---:|---:|---:|\n");
    double base = 0;
    double worst = 0;
    double worstCost = 0;
    double worstAppendRatio = 0;
    // The empty history must come first: its time becomes base, the divisor for every size.
    for (int history : {0, 10000, 100000}) {
        core::RollCall rc;
        rc.FormCreate();
        rc.setHistoryPath(dir.filePath(QStringLiteral("hist-%1.txt").arg(history)));
        fillRoll(rc, 1198);
        for (int i = 0; i < history; ++i) {
            // The rows go in while no journal is set. Their X prefix keeps them apart from the
            // roll's S IDs.
            rc.PushHistoryRow();
            rc.historyTable().setCell(0, 1, QStringLiteral("X%1").arg(i));
        }
        // Declared after rc, so it is destroyed first; the journal pointer must be cleared before
        // this scope ends.
        core::RecoveryStore store(dir.filePath(QStringLiteral("recovery-%1").arg(history)));
        QElapsedTimer t;
        t.start();
        // Called directly, ahead of setJournal, so that the snapshot is timed apart from the
        // check-ins.
        store.rollReplaced(rc);
        const double snapshotMs = double(t.nsecsElapsed()) / 1e6;
        // Alternated halves, so that a busy moment of the machine hits both alike.
        double plain = 0, kept = 0, append = 0;
        for (int round = 0; round < 2; ++round) {
            rc.setJournal(nullptr);
            // Each round adds half its median, so the sum is the mean of two: 40 and 44 give 42.
            plain += medianCheckIn(rc) / 2;
            rc.setJournal(&store);
            kept += medianCheckIn(rc) / 2;
            append += medianAppend(rc.historyPath()) / 2;
        }
        rc.setJournal(nullptr);
        if (history == 0)
            base = plain;
        worst = std::max(worst, plain / base);
        worstCost = std::max(worstCost, kept - plain);
        worstAppendRatio = std::max(worstAppendRatio, plain / append);
        std::printf("| %d | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f |\n", history, plain, kept,
                    kept - plain, snapshotMs, append, plain / append);
    }
    // The roll's size: the look-up must not grow with it. Fresh roll calls for each round,
    // alternated, so that each measures the same mix of found IDs leaving the pending roll.
    double small = 0, large = 0, largeAppend = 0;
    for (int round = 0; round < 3; ++round) {
        for (int students : {2, 1198}) {
            core::RollCall rc;
            rc.FormCreate();
            // The name depends on the student count alone, so the three rounds of one size share a
            // path although each has a fresh roll call.
            rc.setHistoryPath(dir.filePath(QStringLiteral("hist-size-%1.txt").arg(students)));
            fillRoll(rc, students);
            const double m = medianCheckIn(rc, students) / 3;
            (students == 2 ? small : large) += m;
            if (students == 1198)
                largeAppend += medianAppend(rc.historyPath()) / 3;
        }
    }
    std::printf("\n| students | median check-in (us) |\n|---:|---:|\n| 2 | %.1f |\n| 1198 | "
                "%.1f |\n",
                small, large);
    std::printf("\nlargest ratio to the empty history: %.2f\n", worst);
    std::printf("largest recovery cost per check-in: %.0f us (target: within 1,000 us)\n",
                worstCost);
    // The verdict uses the unrounded ratio: 2.004 prints as 2.00 and still counts as missed.
    std::printf("\nTargets:\n- check-in against its hist.txt append alone, worst history size: "
                "%.2f× (target ≤ 2×) — %s\n",
                worstAppendRatio, worstAppendRatio <= 2 ? "met" : "missed");
    std::printf("- check-in with 10,000 or 100,000 history rows against the empty history, "
                "largest: %.2f×\n",
                worst);
    std::printf("- check-in with 1,198 students against 2 students: %.2f× (target ≤ 1.2×) — %s\n",
                large / small, large / small <= 1.2 ? "met" : "missed");
    std::printf("- check-in with 1,198 students against its hist.txt append: %.2f× (target ≤ 3×) "
                "— %s\n",
                large / largeAppend, large / largeAppend <= 3 ? "met" : "missed");
    // A missed target shows only in the printed text, not in the exit status.
    return 0;
}
