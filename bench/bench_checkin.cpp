// Cost of one check-in on a 1,198-student roll as the history grows.
#include "rollcall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void fillRoll(core::RollCall& rc, int students) {
    for (auto* t : {&rc.fullRoll(), &rc.pendingRoll()}) {
        t->setColCount(6);
        t->setRowCount(students + 1);
        t->assignRow(0, {"確認", "ID", "クラス", "出席番号", "学生氏名", "備考"});
        for (int r = 1; r <= students; ++r)
            t->assignRow(r, {"", QStringLiteral("S%1").arg(r, 5, 10, QChar('0')), "1A",
                             QString::number(r), QStringLiteral("学生 %1").arg(r), ""});
    }
    rc.rollRowCount = students + 1;
    rc.rollColCount = 5;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    std::printf("| history rows | median check-in (us) |\n|---:|---:|\n");
    double base = 0;
    double worst = 0;
    for (int history : {0, 10000, 100000}) {
        core::RollCall rc;
        rc.FormCreate();
        rc.setHistoryPath(dir.filePath(QStringLiteral("hist-%1.txt").arg(history)));
        fillRoll(rc, 1198);
        for (int i = 0; i < history; ++i)
            rc.recordHistory(QByteArray("X") + QByteArray::number(i));
        std::vector<double> samples;
        QElapsedTimer t;
        for (int i = 0; i < 400; ++i) {
            // IDs spread over the roll, the last rows included, so the lookup is not trivial.
            const QString id = QStringLiteral("S%1").arg(1198 - (i * 7) % 1198, 5, 10, QChar('0'));
            t.start();
            rc.checkIn(id);
            samples.push_back(double(t.nsecsElapsed()) / 1000.0);
        }
        std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
        const double median = samples[samples.size() / 2];
        if (history == 0)
            base = median;
        worst = std::max(worst, median / base);
        std::printf("| %d | %.1f |\n", history, median);
    }
    std::printf("\nlargest ratio to the empty history: %.2f\n", worst);
    return 0;
}
