// Time of one header click (both roll tables sorted by one column) on a 1,199-row roll, next
// to the literal exchange sort that rewrites two rows through their row texts per exchange.
#include "literalsort.h"
#include "rolltable.h"
#include "rowtext.h"
#include "sort.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRows = 1199; // the largest roll a load accepts, header row included
constexpr int kCols = 6;
constexpr int kRuns = 11;

bool sameTables(const core::RollTable& a, const core::RollTable& b) {
    if (a.rowCount() != b.rowCount())
        return false;
    for (int r = 0; r <= a.rowCount(); ++r)
        for (int c = 0; c < a.colCount() + 2; ++c)
            if (a.cell(c, r) != b.cell(c, r))
                return false;
    return true;
}

// A loaded roll in shuffled order, as after an earlier sort: a few check-ins in column 0,
// IDs, class, number in class, a Japanese name and a mostly empty remark. The pending copy
// holds the rows without a check-in.
void makeRoll(core::RollTable& full, core::RollTable& pending) {
    static const QStringList family{"佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺",   "山本",
                                    "中村", "小林", "加藤", "吉田", "山田", "佐々木", "山口",
                                    "松本", "井上", "木村", "林",   "斎藤", "清水"};
    static const QStringList given{"太郎", "花子", "翔",     "陽菜", "蓮", "結衣", "大輝",
                                   "美咲", "悠真", "さくら", "湊",   "葵", "健太", "優奈"};
    static const QStringList remarks{"欠席届", "遅刻", "公欠", "要確認"};
    QRandomGenerator rng(1199);
    std::vector<QStringList> students;
    for (int s = 0; s < kRows - 1; ++s) {
        const int year = 1 + s / 400;
        const QString cls = QStringLiteral("%1%2").arg(year).arg(QChar(u'A' + (s / 40) % 10));
        QString count;
        if (rng.bounded(100) < 15)
            count = rng.bounded(10) == 0 ? QStringLiteral("2") : QStringLiteral("1");
        const QString name = family[rng.bounded(int(family.size()))] + QChar(0x3000) +
                             given[rng.bounded(int(given.size()))];
        const QString remark =
            rng.bounded(100) < 5 ? remarks[rng.bounded(int(remarks.size()))] : QString();
        students.push_back({count, QStringLiteral("2%1K%2").arg(5 - year).arg(1000 + s * 7 % 9973),
                            cls, QString::number(s % 40 + 1), name, remark});
    }
    std::shuffle(students.begin(), students.end(), rng);
    const QStringList head{"確認", "学籍番号", "クラス", "出席番号", "学生氏名", "備考"};
    full.assignRow(0, head);
    pending.assignRow(0, head);
    int p = 1;
    for (int r = 0; r < kRows - 1; ++r) {
        full.assignRow(r + 1, students[r]);
        if (students[r][0].isEmpty())
            pending.assignRow(p++, students[r]);
    }
    pending.setRowCount(p);
}

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

struct Worst {
    double product = 0;
    double ratio = 1e300;
    bool same = true;
};

// One click per column on the given tables: the product's median over kRuns copies, and the
// literal sort once.
void clickEachColumn(const char* title, const core::RollTable& full, const core::RollTable& pending,
                     Worst& worst) {
    std::printf("\n%s\n\n| column | product, both tables (ms) | literal, both tables (ms) | "
                "ratio | identical |\n|---:|---:|---:|---:|:---:|\n",
                title);
    for (int col = 0; col < kCols; ++col) {
        // Copies made before any timing, so that no run pays for freeing the previous one.
        std::vector<core::RollTable> fulls(kRuns, full), pendings(kRuns, pending);
        std::vector<double> samples;
        for (int run = 0; run < kRuns; ++run) {
            QElapsedTimer t;
            t.start();
            core::SortTableByColumn(fulls[run], col);
            core::SortTableByColumn(pendings[run], col);
            samples.push_back(msSince(t));
        }
        std::nth_element(samples.begin(), samples.begin() + kRuns / 2, samples.end());
        const double product = samples[kRuns / 2];

        core::RollTable slowFull = full, slowPending = pending;
        QElapsedTimer t;
        t.start();
        literalSort(slowFull, col);
        literalSort(slowPending, col);
        const double literal = msSince(t);

        const bool same =
            sameTables(fulls.back(), slowFull) && sameTables(pendings.back(), slowPending);
        worst.same = worst.same && same;
        worst.product = std::max(worst.product, product);
        worst.ratio = std::min(worst.ratio, literal / product);
        std::printf("| %d | %.3f | %.1f | %.0f | %s |\n", col, product, literal, literal / product,
                    same ? "yes" : "NO");
        std::fflush(stdout);
    }
}

} // namespace

int main() {
    core::RollTable full(kCols, kRows), pending(kCols, kRows);
    makeRoll(full, pending);
    std::printf("Roll: %d rows in the full table, %d in the pending table, %d columns. "
                "Product: median of %d runs; literal: one run.\n",
                full.rowCount(), pending.rowCount(), kCols, kRuns);
    Worst worst;
    clickEachColumn("Click on each column of the roll as loaded:", full, pending, worst);
    // After one click, rows that moved hold " " in their empty cells, so later clicks meet
    // keys of " " next to empty ones.
    core::SortTableByColumn(full, 1);
    core::SortTableByColumn(pending, 1);
    clickEachColumn("Click on each column after a click on column 1:", full, pending, worst);
    std::printf("\nslowest product click: %.3f ms (target under 20 ms); smallest ratio: %.0f "
                "(target at least 100); results identical: %s\n",
                worst.product, worst.ratio, worst.same ? "yes" : "NO");
    return 0;
}
