// Legacy Excel workbooks: BIFF8 (Excel 97 and later) in a "Workbook" stream and BIFF5
// (Excel 5/95) in a "Book" stream, both inside a compound file. Only the active sheet's cell
// values are read (a formula's stored result among them); formats, formula expressions and
// everything else are passed over.
#include "biff.h"
#include "cancel.h"
#include "numtext.h"
#include "ole2.h"
#include "readers.h"
#include "valuetext.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace files {

namespace {

using biff::u16;
using biff::u32;

enum : quint16 {
    kFormula = 0x0006,
    kEof = 0x000A,
    kFilePass = 0x002F,
    kContinue = 0x003C,
    kWindow1 = 0x003D,
    kCodePage = 0x0042,
    kBoundSheet = 0x0085,
    kMulRk = 0x00BD,
    kRString = 0x00D6,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kDimensions = 0x0200,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kFormula3 = 0x0206,
    kString = 0x0207,
    kArray = 0x0221,
    kTable = 0x0236,
    kRk = 0x027E,
    kFormula4 = 0x0406,
    kShrFmla = 0x04BC,
    kRecalcId = 0x01C1,
    kBof2 = 0x0009,
    kBof3 = 0x0209,
    kBof4 = 0x0409,
    kBof = 0x0809,
};

constexpr quint8 kSheetWorksheet = 0;
constexpr quint8 kSheetChart = 2;

QString corrupt(const QString& detail) {
    return QStringLiteral("ファイルが壊れています（%1）").arg(detail);
}
QString oldFormat() {
    return QStringLiteral("BIFF2〜4 の古い形式には対応していません");
}
QString encrypted() {
    return QStringLiteral("暗号化されたブックは読み込めません");
}

QString errorText(quint8 code) {
    switch (code) {
    case 0x00:
        return QStringLiteral("#NULL!");
    case 0x07:
        return QStringLiteral("#DIV/0!");
    case 0x0F:
        return QStringLiteral("#VALUE!");
    case 0x17:
        return QStringLiteral("#REF!");
    case 0x1D:
        return QStringLiteral("#NAME?");
    case 0x24:
        return QStringLiteral("#NUM!");
    case 0x2B:
        return QStringLiteral("#GETTING_DATA");
    default:
        return QStringLiteral("#N/A");
    }
}

using biff::Records;

struct SheetEntry {
    quint32 offset;
    quint8 type;
};

class WorkbookReader {
  public:
    WorkbookReader(const ole2::Stream& stream, SheetCells& cells, QString& error)
        : stream_(stream), cells_(cells), error_(error) {}
    bool read();

  private:
    bool readGlobals(Records& recs);
    bool readSheet(quint32 offset);
    bool cell(const biff::Record& r);
    // Adds a cell through `add`, which stores it in cells_ and tells whether it fitted.
    template <typename Add> bool put(quint32 row, quint32 col, Add add);
    bool putText(quint32 row, quint32 col, auto&& text);
    bool putNumber(quint32 row, quint32 col, double value);
    void reserve(const biff::Record& dimensions);
    QString byteString(QByteArrayView data, bool& ok);
    bool flushFormulaString();
    bool formulaString(const biff::Record& r);

    const ole2::Stream& stream_;
    SheetCells& cells_;
    QString& error_;
    bool biff8_ = true;
    int codePage_ = 0;
    std::optional<biff::CodePage> decoder_;
    std::vector<SheetEntry> sheets_;
    std::optional<quint16> activeTab_;
    biff::SharedStrings sst_;
    // A formula whose text result comes in the STRING record after it.
    std::optional<std::pair<quint32, quint32>> pendingString_;
    // Written by the spreadsheet program, which computes every result it stores; writers that
    // compute nothing leave it out.
    bool recalcId_ = false;
    bool reserved_ = false;
    QString text_; // reused for each decoded text
};

bool WorkbookReader::read() {
    Records recs(stream_, 0);
    biff::Record bof;
    if (!recs.next(bof)) {
        error_ = corrupt(QStringLiteral("ブックの先頭"));
        return false;
    }
    if (bof.type == kBof2 || bof.type == kBof3 || bof.type == kBof4) {
        error_ = oldFormat();
        return false;
    }
    if (bof.type != kBof || bof.data.size() < 4) {
        error_ = corrupt(QStringLiteral("ブックの先頭"));
        return false;
    }
    const quint16 version = u16(bof.data.data());
    if (version < 0x0500) {
        error_ = oldFormat();
        return false;
    }
    biff8_ = version >= 0x0600;
    if (!readGlobals(recs))
        return false;

    // WINDOW1's tab index counts every sheet, charts included; Excel opens on that tab. A
    // chart there has no cells to give (as in .xlsx); for a tab that is no sheet at all, the
    // first worksheet stands in.
    const SheetEntry* sheet = nullptr;
    if (activeTab_ && *activeTab_ < sheets_.size()) {
        if (sheets_[*activeTab_].type == kSheetChart) {
            error_ = QStringLiteral("アクティブなシートはグラフです（セルがありません）");
            return false;
        }
        if (sheets_[*activeTab_].type == kSheetWorksheet)
            sheet = &sheets_[*activeTab_];
    }
    for (size_t i = 0; !sheet && i < sheets_.size(); ++i) {
        if (sheets_[i].type == kSheetWorksheet)
            sheet = &sheets_[i];
    }
    if (!sheet) {
        error_ = QStringLiteral("ワークシートがありません");
        return false;
    }
    return readSheet(sheet->offset);
}

bool WorkbookReader::readGlobals(Records& recs) {
    std::optional<std::pair<qsizetype, qsizetype>> sst;
    biff::Record r;
    while (recs.next(r)) {
        const char* d = r.data.data();
        switch (r.type) {
        case kFilePass:
            error_ = encrypted();
            return false;
        case kCodePage:
            if (r.data.size() >= 2)
                codePage_ = u16(d);
            break;
        case kWindow1:
            // A workbook with several windows keeps the first one's tab.
            if (r.data.size() >= 12 && !activeTab_)
                activeTab_ = u16(d + 10);
            break;
        case kBoundSheet:
            if (r.data.size() < 6) {
                error_ = corrupt(QStringLiteral("シート一覧"));
                return false;
            }
            sheets_.push_back({u32(d), quint8(d[5])});
            break;
        case kRecalcId:
            recalcId_ = true;
            break;
        case kSst:
            // Its CONTINUE records follow; the table is read once the globals are known.
            if (biff8_ && !sst)
                sst.emplace(r.pos, r.pos + r.data.size());
            break;
        default:
            break;
        }
        if (r.type == kEof)
            break;
    }
    if (recs.overrun()) {
        error_ = corrupt(QStringLiteral("レコードがストリームを超えています"));
        return false;
    }
    if (sst && !sst_.parse(stream_, sst->first, sst->second)) {
        error_ = corrupt(QStringLiteral("共有文字列表"));
        return false;
    }
    if (!biff8_)
        decoder_.emplace(codePage_);
    return true;
}

bool WorkbookReader::readSheet(quint32 offset) {
    biff::Record r;
    Records recs(stream_, offset);
    if (offset >= quint64(stream_.size()) || !recs.next(r) || r.type != kBof) {
        error_ = corrupt(QStringLiteral("シートの位置"));
        return false;
    }
    // Embedded charts sit inside a worksheet as their own BOF..EOF blocks.
    int depth = 1;
    for (quint32 seen = 1; recs.next(r); ++seen) {
        if ((seen & 0xFFFF) == 0 && cancelRequested()) {
            error_ = cancelledText();
            return false;
        }
        if (r.type == kString) {
            if (depth == 1 && pendingString_ && !formulaString(r))
                return false;
            continue;
        }
        // Only these may stand between a formula and its STRING record.
        if (pendingString_ && r.type != kShrFmla && r.type != kArray && r.type != kTable &&
            r.type != kContinue && !flushFormulaString())
            return false;
        if (r.type == kBof || r.type == kBof2 || r.type == kBof3 || r.type == kBof4) {
            ++depth;
            continue;
        }
        if (r.type == kEof) {
            if (--depth == 0)
                break;
            continue;
        }
        if (r.type == kDimensions && depth == 1 && !reserved_) {
            reserved_ = true;
            reserve(r);
        }
        if (depth == 1 && !cell(r))
            return false;
    }
    if (recs.overrun()) {
        error_ = corrupt(QStringLiteral("レコードがストリームを超えています"));
        return false;
    }
    return !pendingString_ || flushFormulaString();
}

template <typename Add> bool WorkbookReader::put(quint32 row, quint32 col, Add add) {
    // Texts of rows past those a roll can use are never built; they only widen the range.
    if (!cells_.wants(row)) {
        cells_.touch(row, col);
        return true;
    }
    if (!add()) {
        error_ = QStringLiteral("セルが多すぎます");
        return false;
    }
    return true;
}

bool WorkbookReader::putText(quint32 row, quint32 col, auto&& text) {
    return put(row, col, [&] { return cells_.addText(row, col, text()); });
}

bool WorkbookReader::putNumber(quint32 row, quint32 col, double value) {
    return put(row, col, [&] {
        char buf[kNumberChars];
        return cells_.addUtf8(row, col, std::string_view(buf, size_t(numberChars(value, buf))));
    });
}

void WorkbookReader::reserve(const biff::Record& dimensions) {
    // DIMENSIONS claims the sheet's rows and columns ahead of its cells. The claim only sizes
    // the cell store once, instead of letting it grow: it is held to the kept rows and to the
    // cells the rest of the stream can hold (one in 6 bytes at the densest, in MULRK).
    const char* d = dimensions.data.data();
    qint64 rows, cols;
    if (biff8_ && dimensions.data.size() >= 12) {
        rows = qint64(u32(d + 4)) - u32(d);
        cols = qint64(u16(d + 10)) - u16(d + 8);
    } else if (!biff8_ && dimensions.data.size() >= 8) {
        rows = qint64(u16(d + 2)) - u16(d);
        cols = qint64(u16(d + 6)) - u16(d + 4);
    } else {
        return;
    }
    if (rows <= 0 || cols <= 0)
        return;
    const qint64 cells =
        std::min(std::min(rows, cells_.keptRows()) * cols, (stream_.size() - dimensions.pos) / 6);
    // Roll texts are short: names, numbers, dates.
    cells_.reserve(cells, cells * 6);
}

bool WorkbookReader::formulaString(const biff::Record& r) {
    QString text;
    bool ok = true;
    if (biff8_) {
        // A long text result runs on into CONTINUE records.
        biff::Continued c(stream_, r.pos, r.pos + r.data.size(), true);
        ok = c.unicodeString(false, &text);
    } else {
        text = byteString(r.data, ok);
    }
    if (!ok) {
        error_ = corrupt(QStringLiteral("数式の文字列"));
        return false;
    }
    const auto [row, col] = *pendingString_;
    pendingString_.reset();
    return putText(row, col, [&] { return std::move(text); });
}

bool WorkbookReader::flushFormulaString() {
    // A text result without its STRING record is no stored result (some writers leave it so
    // for the spreadsheet program to compute).
    const auto [row, col] = *pendingString_;
    pendingString_.reset();
    error_ = recalculationNeeded(row, col);
    return false;
}

QString WorkbookReader::byteString(QByteArrayView data, bool& ok) {
    // BIFF5 text: a 2-byte length, then bytes in the workbook's code page.
    ok = data.size() >= 2 && u16(data.data()) <= data.size() - 2;
    return ok ? decoder_->decode(data.sliced(2, u16(data.data()))) : QString();
}

bool WorkbookReader::cell(const biff::Record& r) {
    const QByteArrayView data = r.data;
    const char* d = data.data();
    if (data.size() < 6)
        return true;
    const quint32 row = u16(d);
    const quint32 col = u16(d + 2);
    auto broken = [&](const char* what) {
        error_ = corrupt(QString::fromUtf8(what));
        return false;
    };
    // The format's grid: 256 columns, and 65,536 rows in BIFF8 (all that the field holds) or
    // 16,384 in BIFF5. A cell outside it is a broken record, whatever wrote it.
    const bool isCell = r.type == kNumber || r.type == kRk || r.type == kMulRk ||
                        r.type == kLabelSst || r.type == kLabel || r.type == kRString ||
                        r.type == kBoolErr || r.type == kFormula || r.type == kFormula3 ||
                        r.type == kFormula4;
    const quint32 lastCol =
        r.type == kMulRk ? col + quint32(std::max<qsizetype>((data.size() - 6) / 6, 1)) - 1 : col;
    if (isCell && (lastCol >= 256 || row >= (biff8_ ? 65536u : 16384u))) {
        error_ =
            corrupt(QStringLiteral("セル %1 がシートの範囲外です").arg(cellAddress(row, lastCol)));
        return false;
    }

    switch (r.type) {
    case kNumber:
        if (data.size() < 14)
            return broken("数値セル");
        return putNumber(row, col, biff::f64(d + 6));
    case kRk:
        if (data.size() < 10)
            return broken("数値セル");
        return putNumber(row, col, biff::rkValue(u32(d + 6)));
    case kMulRk: {
        // Column of the first cell, then 6 bytes (format, RK) per cell, then the last column.
        const qsizetype count = (data.size() - 6) / 6;
        for (qsizetype i = 0; i < count; ++i) {
            const char* rk = d + 4 + 6 * i + 2;
            if (!putNumber(row, col + quint32(i), biff::rkValue(u32(rk))))
                return false;
        }
        return true;
    }
    case kLabelSst: {
        if (data.size() < 10)
            return broken("文字列セル");
        const quint32 index = u32(d + 6);
        if (index >= quint64(sst_.size()))
            return broken("文字列番号が範囲外です");
        return put(row, col, [&] {
            sst_.at(index, text_);
            return cells_.addText(row, col, text_);
        });
    }
    case kLabel:
    case kRString: {
        bool ok = true;
        if (biff8_) {
            biff::Continued c(stream_, r.pos + 6, r.pos + data.size(), false);
            text_.resize(0);
            ok = c.unicodeString(false, &text_);
        } else {
            text_ = byteString(data.sliced(6), ok);
        }
        if (!ok)
            return broken("文字列セル");
        return put(row, col, [&] { return cells_.addText(row, col, text_); });
    }
    case kBoolErr:
        if (data.size() < 8)
            return broken("論理値セル");
        if (d[7])
            return putText(row, col, [&] { return errorText(quint8(d[6])); });
        return putText(row, col, [&] { return boolText(d[6] != 0); });
    case kFormula:
    case kFormula3:
    case kFormula4: {
        if (data.size() < 14)
            return broken("数式セル");
        // The cached result: a double, or a tagged value marked by 0xFFFF in its top bytes.
        if (u16(d + 12) != 0xFFFF)
            return putNumber(row, col, biff::f64(d + 6));
        switch (quint8(d[6])) {
        case 0:
            pendingString_.emplace(row, col);
            return true;
        case 1:
            return putText(row, col, [&] { return boolText(d[8] != 0); });
        case 2:
            return putText(row, col, [&] { return errorText(quint8(d[8])); });
        case 3:
            // The empty text. Writers that compute no formula store it for every result, and
            // they write no RECALCID: without one, it is a placeholder, not a result.
            if (biff8_ && !recalcId_) {
                error_ = recalculationNeeded(row, col);
                return false;
            }
            return putText(row, col, [] { return QString(); });
        default:
            // No writer stores another kind of result: the record is damaged.
            error_ = corrupt(
                QStringLiteral("セル %1 の数式の結果の種類が不正です").arg(cellAddress(row, col)));
            return false;
        }
    }
    default:
        return true;
    }
}

} // namespace

bool readXls(QByteArrayView data, SheetCells& cells, QString& error) {
    error.clear();
    if (!ole2::hasSignature(data)) {
        // Before Excel 5 a workbook was a bare BIFF stream, with no compound file around it.
        if (data.size() >= 4) {
            const quint16 type = u16(data.data());
            if (type == kBof2 || type == kBof3 || type == kBof4 ||
                (type == kBof && data.size() >= 6 && u16(data.data() + 4) < 0x0500)) {
                error = oldFormat();
                return false;
            }
        }
        error = QStringLiteral("Excel 97-2003 形式（.xls）のファイルではありません");
        return false;
    }
    ole2::CompoundFile file;
    if (!file.open(data, error))
        return false;
    // An encrypted .xlsx travels in a compound file too.
    if (file.find(u"EncryptionInfo") >= 0 || file.find(u"EncryptedPackage") >= 0) {
        error = encrypted();
        return false;
    }
    qint64 entry = file.find(u"Workbook");
    if (entry < 0)
        entry = file.find(u"Book");
    if (entry < 0) {
        error = QStringLiteral("ブックのデータ（Workbook ストリーム）がありません");
        return false;
    }
    ole2::Stream stream;
    if (!file.read(entry, stream, error))
        return false;
    return WorkbookReader(stream, cells, error).read();
}

} // namespace files
