// XML spreadsheets (the spreadsheet program's 2003 XML format, often saved under .xls): one
// document of Workbook / Worksheet / Table / Row / Cell / Data, streamed through expat under
// the limits of the .xlsx reader. Values follow the same text rules as in a workbook.
#include "numtext.h"
#include "readers.h"
#include "valuetext.h"
#include "xlsx_xml.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace files {

namespace {

using namespace xlsx;

constexpr qint64 kSheetRows = 1'048'576;
constexpr qint64 kSheetCols = 16'384;
// Cells looked at in one sheet at most, as for .xlsx.
constexpr qint64 kMaxCells = 20'000'000;
// The whole document: a roll of 60,000 rows is some 10 MB of this format.
constexpr qint64 kMaxDocumentBytes = kMaxPartBytes;

// The elements the reader acts on, told by length and letters rather than by a chain of
// string comparisons on every element of the document.
enum class Element { Other, Workbook, ActiveSheet, Date1904, Worksheet, Row, Cell, Data };

Element elementOf(const char* n) {
    const size_t length = strlen(n);
    const auto is = [&](std::string_view what) { return memcmp(n, what.data(), length) == 0; };
    switch (length) {
    case 3:
        return is("Row") ? Element::Row : Element::Other;
    case 4:
        if (n[0] == 'C')
            return is("Cell") ? Element::Cell : Element::Other;
        return is("Data") ? Element::Data : Element::Other;
    case 8:
        if (n[0] == 'W')
            return is("Workbook") ? Element::Workbook : Element::Other;
        return is("Date1904") ? Element::Date1904 : Element::Other;
    case 9:
        return is("Worksheet") ? Element::Worksheet : Element::Other;
    case 11:
        return is("ActiveSheet") ? Element::ActiveSheet : Element::Other;
    default:
        return Element::Other;
    }
}

class SpreadsheetHandler final : public XmlHandler {
  public:
    // Reads the cells of worksheet `wanted` (from 0) into `cells`.
    SpreadsheetHandler(SheetCells& cells, qint64 wanted, bool date1904)
        : cells_(cells), wanted_(wanted), date1904_(date1904) {}

    // What the workbook says, as far as the parse went.
    qint64 activeSheet = 0;
    bool date1904 = false;
    qint64 worksheets = 0;
    // The first formula cell of the sheet read without a stored result.
    bool missingResult = false;
    qint64 missingRow = 0, missingCol = 0;

    void start(const char* name, const char** atts) override {
        ++depth_;
        if (inData_)
            return; // formatting inside a text (Font, B, Sup ...): only its characters count
        const Element element = elementOf(name);
        if (depth_ == 1) {
            if (element != Element::Workbook)
                fail(QStringLiteral(
                    "XML スプレッドシートではありません（Workbook 要素がありません）"));
            return;
        }
        if (element == Element::ActiveSheet) {
            setting_ = Setting::ActiveSheet;
            value_.clear();
            capturing_ = true;
        } else if (element == Element::Date1904) {
            date1904 = true;
        } else if (element == Element::Worksheet) {
            inSheet_ = worksheets++ == wanted_;
            row_ = -1;
        } else if (!inSheet_) {
            return;
        } else if (element == Element::Row) {
            startRow(atts);
        } else if (element == Element::Cell && inRow_) {
            startCell(atts);
        } else if (element == Element::Data && inCell_ && depth_ == cellDepth_ + 1) {
            // Only the cell's own value: a comment's text and a phonetic reading also come
            // in elements of the cell.
            startData(atts);
        }
    }

    void end(const char* name) override {
        --depth_;
        if (inData_) {
            if (depth_ == cellDepth_ && elementOf(name) == Element::Data) {
                inData_ = false;
                capturing_ = false;
            }
            return;
        }
        if (setting_ != Setting::None) {
            capturing_ = false;
            qint64 tab;
            if (setting_ == Setting::ActiveSheet && parseUnsigned(value_, 1 << 20, tab))
                activeSheet = tab;
            setting_ = Setting::None;
            return;
        }
        switch (elementOf(name)) {
        case Element::Worksheet:
            inSheet_ = false;
            break;
        case Element::Row:
            inRow_ = false;
            break;
        case Element::Cell:
            if (inCell_)
                endCell();
            break;
        default:
            break;
        }
    }

    void text(const char* s, int len) override {
        if (value_.size() + size_t(len) > kMaxTextBytes) {
            fail(corrupt(QStringLiteral("セルの文字列が長すぎます")));
            return;
        }
        value_.append(s, size_t(len));
    }

  private:
    enum class Setting { None, ActiveSheet };
    enum class Kind { String, Number, Boolean, DateTime, Error };

    void startRow(const char** atts) {
        qint64 index;
        if (const char* v = attribute(atts, "Index")) {
            if (!parseUnsigned(v, kSheetRows, index) || index < 1 || index - 1 <= row_) {
                fail(corrupt(QStringLiteral("行番号が不正です")));
                return;
            }
            row_ = index - 1;
        } else {
            ++row_;
        }
        if (row_ >= kSheetRows) {
            fail(corrupt(QStringLiteral("行が多すぎます")));
            return;
        }
        // Span: rows of the same format that follow, written once.
        qint64 span = 0;
        if (const char* v = attribute(atts, "Span"); v && !parseUnsigned(v, kSheetRows, span)) {
            fail(corrupt(QStringLiteral("行番号が不正です")));
            return;
        }
        rowEnd_ = row_;
        row_ += span;
        inRow_ = true;
        nextCol_ = 0;
    }

    void startCell(const char** atts) {
        if (++cellsSeen_ > kMaxCells) {
            fail(QStringLiteral("ファイルが大きすぎます（セルが多すぎます）"));
            return;
        }
        qint64 index, across = 0;
        if (const char* v = attribute(atts, "Index")) {
            if (!parseUnsigned(v, kSheetCols, index) || index < 1 || index - 1 < nextCol_) {
                fail(corrupt(QStringLiteral("セルの位置が不正です")));
                return;
            }
            col_ = index - 1;
        } else {
            col_ = nextCol_;
        }
        // A merged area's value lies in its first cell; the cells it covers hold none.
        if (const char* v = attribute(atts, "MergeAcross");
            v && !parseUnsigned(v, kSheetCols, across)) {
            fail(corrupt(QStringLiteral("セルの位置が不正です")));
            return;
        }
        if (col_ >= kSheetCols) {
            fail(corrupt(QStringLiteral("列が多すぎます")));
            return;
        }
        nextCol_ = col_ + across + 1;
        inCell_ = true;
        cellDepth_ = depth_;
        hasData_ = false;
        hasFormula_ = attribute(atts, "Formula") != nullptr;
        value_.clear();
    }

    void startData(const char** atts) {
        hasData_ = true;
        inData_ = true;
        capturing_ = true;
        value_.clear();
        kind_ = Kind::String;
        if (const char* t = attribute(atts, "Type")) {
            if (strcmp(t, "Number") == 0)
                kind_ = Kind::Number;
            else if (strcmp(t, "Boolean") == 0)
                kind_ = Kind::Boolean;
            else if (strcmp(t, "DateTime") == 0)
                kind_ = Kind::DateTime;
            else if (strcmp(t, "Error") == 0)
                kind_ = Kind::Error;
        }
    }

    void endCell() {
        inCell_ = false;
        const qint64 row = rowEnd_;
        // A formula's result is its Data. None, an empty one that no text result explains, or
        // a number that is none (a blank) is what writers that compute nothing leave: noted,
        // and the sheet refused once it is known to be the one read. Without a formula, a
        // cell with no Data has a style alone.
        if (hasFormula_ &&
            (!hasData_ || (value_.empty() && kind_ != Kind::String) || !readableResult())) {
            if (!missingResult) {
                missingResult = true;
                missingRow = row;
                missingCol = col_;
            }
            cells_.touch(row, col_);
            return;
        }
        if (!hasData_)
            return;
        if (!cells_.wants(row)) {
            cells_.touch(row, col_);
            return;
        }
        bool kept = true;
        switch (kind_) {
        case Kind::String:
        case Kind::Error:
            kept = cells_.addUtf8(row, col_, value_);
            break;
        case Kind::Boolean: {
            double d;
            if (!parseNumber(value_, d)) {
                fail(corrupt(QStringLiteral("論理値が不正です")));
                return;
            }
            kept = cells_.addUtf8(row, col_, d != 0 ? "True" : "False");
            break;
        }
        case Kind::Number:
        case Kind::DateTime: {
            if (kind_ == Kind::Number && isNumberText(value_)) {
                kept = cells_.addUtf8(row, col_, value_);
                break;
            }
            double d;
            const bool ok =
                kind_ == Kind::Number ? parseNumber(value_, d) : parseIsoDate(value_, date1904_, d);
            if (!ok) {
                fail(corrupt(kind_ == Kind::Number ? QStringLiteral("数値が不正です")
                                                   : QStringLiteral("日付が不正です")));
                return;
            }
            char buf[kNumberChars];
            kept = cells_.addUtf8(row, col_, std::string_view(buf, size_t(numberChars(d, buf))));
            break;
        }
        }
        if (!kept)
            fail(QStringLiteral("ファイルが大きすぎます（読み込むセルが多すぎます）"));
    }

    // Whether the Data of a number, date or logical value reads as one.
    bool readableResult() const {
        double d;
        switch (kind_) {
        case Kind::Number:
        case Kind::Boolean:
            return isNumberText(value_) || parseNumber(value_, d);
        case Kind::DateTime:
            return parseIsoDate(value_, date1904_, d);
        case Kind::String:
        case Kind::Error:
            return true;
        }
        return true;
    }

    SheetCells& cells_;
    const qint64 wanted_;
    const bool date1904_;
    int depth_ = 0;
    int cellDepth_ = 0;
    Setting setting_ = Setting::None;
    bool inSheet_ = false;
    bool inRow_ = false;
    bool inCell_ = false;
    bool inData_ = false;
    bool hasData_ = false;
    bool hasFormula_ = false;
    Kind kind_ = Kind::String;
    qint64 row_ = -1;    // the last row a Row element took (its span included)
    qint64 rowEnd_ = -1; // the row of the cells being read
    qint64 col_ = 0, nextCol_ = 0;
    qint64 cellsSeen_ = 0;
    std::string value_;
};

} // namespace

bool readXmlSpreadsheet(QByteArrayView data, SheetCells& cells, QString& error) {
    // The sheet to read and the date system are settings of the workbook that come before its
    // worksheets; should a file give them after, the parse runs again with them known.
    qint64 wanted = 0;
    bool date1904 = false;
    for (int pass = 0; pass < 2; ++pass) {
        SheetCells read(int(std::min<qint64>(cells.keptRows(), std::numeric_limits<int>::max())));
        read.reserve(data.size() / 60, data.size() / 8);
        SpreadsheetHandler handler(read, wanted, date1904);
        if (!parseXml(data, handler, kMaxDocumentBytes, error))
            return false;
        if (handler.worksheets == 0) {
            error = QStringLiteral("ブックにシートがありません");
            return false;
        }
        // The sheet that is active when the book opens; the first when that names none.
        const qint64 active = handler.activeSheet < handler.worksheets ? handler.activeSheet : 0;
        if (active == wanted && handler.date1904 == date1904) {
            if (handler.missingResult) {
                error = recalculationNeeded(handler.missingRow, handler.missingCol);
                return false;
            }
            cells = std::move(read);
            return true;
        }
        wanted = active;
        date1904 = handler.date1904;
    }
    error = corrupt(QStringLiteral("アクティブなシートが決まりません"));
    return false;
}

} // namespace files
