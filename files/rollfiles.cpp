#include "rollfiles.h"

#include "error.h"
#include "pfexcel.h"
#include "rowtext.h"
#include "text8.h"

#include <QFileInfo>
#include <QSaveFile>

namespace files {

RollBranch branchFor(const QString& path) {
    // Paths here use "/" only; a dot in a folder name is no extension.
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0 || dot < path.lastIndexOf(u'/'))
        return RollBranch::None;
    const QString ext = path.mid(dot).toLower();
    if (ext == u".csv")
        return RollBranch::Csv;
    if (ext == u".xlsx" || ext == u".xls")
        return RollBranch::Workbook;
    return RollBranch::None;
}

LoadOutcome loadRollFile(core::RollCall& rc, const QString& path, RollBranch branch) {
    LoadOutcome out;
    CPfExcel reader;
    if (!reader.OpenBook(path)) {
        out.reason = reader.lastError;
        reader.CloseBook();
        return out;
    }
    const qint32 cols = reader.GetColCount();
    const qint32 rows = reader.GetRowCount();
    if (rows >= core::kRollCapacity) {
        // Refused before anything is cleared: the roll on screen keeps its check-ins.
        out.kind = LoadOutcome::Kind::TooManyRows;
        reader.CloseBook();
        return out;
    }
    QList<QStringList> read;
    read.reserve(rows);
    for (qint32 i = 0; i < rows; ++i) {
        QStringList list;
        if (!reader.ReadRow(i, list))
            break;
        if (branch == RollBranch::Workbook)
            list.prepend(QString());
        read.append(list);
    }
    reader.CloseBook();

    for (core::RollTable* t : {&rc.fullRoll(), &rc.pendingRoll()}) {
        t->setRowCount(core::kRollCapacity);
        for (int r = 0; r < core::kRollCapacity; ++r)
            t->clearRow(r);
        t->setColCount(cols + 1);
        t->setRowCount(rows);
        // A table that lost its fixed row when a roll call was completed, or with an empty
        // roll, gets it back: the header would otherwise be sorted and searched as a student.
        t->restoreHeaderRow();
        for (qsizetype r = 0; r < read.size(); ++r)
            t->assignRow(int(r), read[r]);
        t->setCell(0, 0, QStringLiteral("確認"));
    }
    rc.rollColCount = cols;
    rc.rollRowCount = rows;
    rc.modified = false;
    rc.rollReplaced();
    out.kind = LoadOutcome::Kind::Loaded;
    return out;
}

QByteArray savedRollBytes(const core::RollTable& full) {
    QByteArray bytes(core::kText8Bom);
    for (int r = 0; r < full.rowCount(); ++r) {
        bytes += core::toText8(core::GetRowText(full, r));
        bytes += "\r\n";
    }
    return bytes;
}

void saveRollFile(const core::RollTable& full, const QString& path) {
    const QString shown = QFileInfo(path).absoluteFilePath();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw core::Error(
            QStringLiteral("ファイル %1 を作成できません。%2").arg(shown, file.errorString()));
    const QByteArray bytes = savedRollBytes(full);
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw core::Error(
            QStringLiteral("ファイル %1 に書き込めません。%2").arg(shown, file.errorString()));
}

} // namespace files
