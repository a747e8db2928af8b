#include "pfexcel.h"

#include "detect.h"
#include "readers.h"
#include "sheetcells.h"

#include <QFile>

#include <limits>

namespace {

// A roll is a few hundred kilobytes; a file past this is not read (a mapped file's pages
// count towards the reader's memory).
constexpr qint64 kMaxFileBytes = 128LL << 20;

} // namespace

CPfExcel::CPfExcel() : keptRows_(files::SheetCells::kDefaultKeptRows) {}

CPfExcel::~CPfExcel() {
    CloseBook();
}

bool CPfExcel::OpenBook(const QString& path) {
    opened = false;
    rowCount = -1;
    colCount = -1;
    fileName = path;
    cells_.reset();
    if (fileName.isEmpty())
        return false;

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        lastError = QStringLiteral("ファイルを開けません: %1").arg(file.errorString());
        return false;
    }
    const qint64 size = file.size();
    if (size > kMaxFileBytes) {
        lastError = QStringLiteral("ファイルが大きすぎます（128 MB まで）");
        return false;
    }
    // Mapped when the system can; read otherwise (a pipe, some file systems).
    uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    QByteArray bytes;
    QByteArrayView data;
    if (mapped) {
        data = QByteArrayView(mapped, size);
    } else {
        bytes = file.read(kMaxFileBytes + 1);
        if (file.error() != QFileDevice::NoError) {
            lastError = QStringLiteral("ファイルを開けません: %1").arg(file.errorString());
            return false;
        }
        if (bytes.size() > kMaxFileBytes) {
            lastError = QStringLiteral("ファイルが大きすぎます（128 MB まで）");
            return false;
        }
        data = bytes;
    }

    auto cells = std::make_unique<files::SheetCells>(keptRows_);
    QString error;
    bool ok = false;
    switch (files::detectKind(data, fileName, error)) {
    case files::FileKind::Xlsx:
        ok = files::readXlsx(data, *cells, error);
        break;
    case files::FileKind::Ole2:
        ok = files::readXls(data, *cells, error);
        break;
    case files::FileKind::Csv:
        ok = files::readCsv(data, *cells, error);
        break;
    case files::FileKind::Refused:
        break;
    }
    if (mapped)
        file.unmap(mapped);
    if (!ok) {
        lastError = error.isEmpty() ? QStringLiteral("ファイルを読み込めません") : error;
        return false;
    }
    constexpr qint64 kMaxCount = std::numeric_limits<qint32>::max();
    if (cells->rowCount() > kMaxCount || cells->colCount() > kMaxCount) {
        lastError = QStringLiteral("シートの範囲が大きすぎます");
        return false;
    }
    cells_ = std::move(cells);
    colCount = qint32(cells_->colCount());
    rowCount = qint32(cells_->rowCount());
    opened = true;
    return true;
}

bool CPfExcel::ReadRow(qint32 index, QStringList& list) {
    if (!opened)
        return false;
    return cells_->row(index, list);
}

void CPfExcel::CloseBook() {
    opened = false;
    cells_.reset();
}
