/*
 * Opens a workbook file in one go and then serves its rows from memory. OpenBook reads the whole
 * file, lets the detected kind choose a reader, and fills a cell store; ReadRow draws on that
 * store until CloseBook or the next OpenBook drops it. The kept-rows setting is taken up when
 * OpenBook creates the store, so it has to be set before.
 */
#include "pfexcel.h"

#include "detect.h"
#include "error.h"
#include "readers.h"
#include "readfile.h"
#include "sheetcells.h"

#include <limits>
#include <new>

namespace {

// A roll is a few hundred kilobytes; a file past this is not read.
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
    farCell_.clear();
    if (fileName.isEmpty())
        return false;

    // The readers fill this local store, and cells_ receives it only once the checks below have
    // passed, so a refused file leaves no half-read sheet behind.
    auto cells = std::make_unique<files::SheetCells>(keptRows_);
    QString error;
    bool ok = false;
    // A failure the readers do not foresee (memory running out, above all) refuses this file
    // like any other; the reader raises nothing of its own.
    try {
        QByteArray data;
        if (!files::readFileBytes(fileName, kMaxFileBytes, data, error)) {
            lastError = error;
            return false;
        }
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
        case files::FileKind::Tsv:
            ok = files::readTsv(data, *cells, error);
            break;
        case files::FileKind::Html:
            ok = files::readHtml(data, *cells, error);
            break;
        case files::FileKind::XmlSpreadsheet:
            ok = files::readXmlSpreadsheet(data, *cells, error);
            break;
        case files::FileKind::Refused:
            break;
        }
    } catch (const std::bad_alloc&) {
        // An exception leaves ok false, so the text set here reaches lastError below.
        error = QStringLiteral("メモリが足りません");
    } catch (const core::Error& e) {
        error = e.message();
    } catch (const std::exception&) {
        error = QStringLiteral("読み込みの途中で予期しないエラーが起きました");
    }
    if (!ok) {
        lastError = error.isEmpty() ? QStringLiteral("ファイルを読み込めません") : error;
        return false;
    }
    // Tested before the casts to qint32 below, which could not hold 2147483648 or more.
    constexpr qint64 kMaxCount = std::numeric_limits<qint32>::max();
    if (cells->rowCount() > kMaxCount || cells->colCount() > kMaxCount) {
        lastError = QStringLiteral("シートの範囲が大きすぎます");
        return false;
    }
    // Taken before the move, which leaves the local pointer empty.
    farCell_ = files::cellAddress(cells->farRow(), cells->farCol());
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
    // The counts, fileName and farCell_ keep their values; opened is what stops ReadRow from using
    // the dropped store.
    opened = false;
    cells_.reset();
}
