// .xlsx workbooks: the package's relationships lead to the workbook, its active sheet and the
// shared strings; the sheet's cells are streamed into SheetCells.
#include "cancel.h"
#include "legacytext.h"
#include "numtext.h"
#include "readers.h"
#include "valuetext.h"
#include "xlsx_xml.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace files {

namespace {

using namespace xlsx;

// The sheet limits are one-based counts: the last valid cell is XFD1048576, stored as row 1048575
// and column 16383. parseCellRef, startRow and startCell check against them, so positions handed
// to SheetCells stay inside the grid.
constexpr qint64 kSheetRows = 1'048'576;
constexpr qint64 kSheetCols = 16'384;
// Cells looked at in one sheet at most (a full roll has a few thousand).
constexpr qint64 kMaxCells = 20'000'000;
// The shared-string table: strings and their total length in UTF-16 units.
constexpr qint64 kMaxSharedStrings = 4'000'000;
// 16 << 20 is 16,777,216 units, far below what a quint32 holds. SharedStringsHandler relies on
// that when it stores pool offsets as quint32, so raising this limit means looking at that cast
// too.
constexpr qint64 kMaxSharedChars = 16LL << 20;
constexpr size_t kMaxRelationships = 100'000;
constexpr size_t kMaxSheets = 100'000;

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Call only after isHex has accepted the character. Setting bit 0x20 turns 'F' into 'f', which
// gives 5 + 10 = 15.
int hexValue(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Appends a string as the file stores it: UTF-8, with characters that XML cannot hold
// written as _xHHHH_ (an underscore itself before such a pattern is _x005F_).
void appendXString(std::string_view s, std::vector<char16_t>& out) {
    size_t from = 0;
    for (;;) {
        // Both "a_x000A_b" and a plain "_x" come through here. The first gives 'a', the unit
        // 0x000A and 'b'; the second is copied as it stands.
        const size_t u = s.find("_x", from);
        // The pattern takes seven characters from the underscore. find() returns the earliest
        // "_x", so when this one lies too near the end no later one can fit either, and the rest
        // is plain text.
        if (u == std::string_view::npos || u + 7 > s.size()) {
            appendUtf8(s.substr(from), out);
            return;
        }
        if (isHex(s[u + 2]) && isHex(s[u + 3]) && isHex(s[u + 4]) && isHex(s[u + 5]) &&
            s[u + 6] == '_') {
            appendUtf8(s.substr(from, u - from), out);
            // The four digits make one UTF-16 unit, pushed without conversion, so a character
            // outside the basic plane needs two patterns in a row, one for each surrogate.
            out.push_back(static_cast<char16_t>((hexValue(s[u + 2]) << 12) |
                                                (hexValue(s[u + 3]) << 8) |
                                                (hexValue(s[u + 4]) << 4) | hexValue(s[u + 5])));
            // The search goes on behind the closing underscore. In "_x005F_x000A_" the first seven
            // characters give "_", and the remaining "x000A_" no longer starts a pattern, so the
            // result is the literal text "_x000A_".
            from = u + 7;
        } else {
            // Only the two characters "_x" are passed over, because a real pattern may follow at
            // once: "_x_x0041_" becomes "_xA". The cuts fall next to ASCII characters, so no UTF-8
            // sequence is split between two appendUtf8 calls.
            appendUtf8(s.substr(from, u + 2 - from), out);
            from = u + 2;
        }
    }
}

// "AB12" → zero-based row and column.
bool parseCellRef(const char* r, qint64& row, qint64& col) {
    // Letters are digits of a base-26 number without a zero: A is 1, Z is 26, AA is 27. "AB12"
    // gives c = 1 * 26 + 2 = 28 and n = 12, hence column 27 and row 11. XFD gives 16384, the last
    // column allowed.
    qint64 c = 0;
    int letters = 0;
    for (; (*r >= 'A' && *r <= 'Z') || (*r >= 'a' && *r <= 'z'); ++r) {
        // Capping letters at three and digits at seven keeps both sums small however long the
        // input is; the range check below does the exact limiting.
        if (++letters > 3)
            return false;
        c = c * 26 + ((*r | 0x20) - 'a' + 1);
    }
    qint64 n = 0;
    int digits = 0;
    for (; *r >= '0' && *r <= '9'; ++r) {
        if (++digits > 7)
            return false;
        n = n * 10 + (*r - '0');
    }
    // Whatever is left after the digits makes the reference invalid, so "A1:B2" and "$A$1" are
    // refused, as are "A", "12" and "A0". row and col are written only on success.
    if (*r || letters == 0 || digits == 0 || c > kSheetCols || n < 1 || n > kSheetRows)
        return false;
    row = n - 1;
    col = c - 1;
    return true;
}

// ---- package paths ---------------------------------------------------------------------

std::string percentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A percent sign without two hex digits behind it stays as it is, so "50%" survives and
        // "a%20b" becomes "a b". Backslashes in the raw text turn into slashes, but one decoded
        // from %5C does not.
        if (s[i] == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
            out += char((hexValue(s[i + 1]) << 4) | hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i] == '\\' ? '/' : s[i];
        }
    }
    return out;
}

// The part a relationship target names: "/xl/workbook.xml" from the package root, anything
// else relative to the folder of the part that holds the relationship.
std::string resolveTarget(const std::string& sourcePart, std::string_view target) {
    // Decoding comes before the split into segments, so an encoded slash or dot takes part in the
    // path logic below like a plain one.
    const std::string t = percentDecoded(target);
    std::string joined;
    if (!t.empty() && t[0] == '/') {
        joined = t;
    } else {
        const size_t slash = sourcePart.rfind('/');
        joined = (slash == std::string::npos ? std::string() : sourcePart.substr(0, slash + 1)) + t;
    }
    // The segments are views into joined, which must stay alive and unchanged until out has been
    // built.
    std::vector<std::string_view> parts;
    std::string_view rest(joined);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view seg = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (seg.empty() || seg == ".")
            continue;
        // A ".." with nothing left to remove is dropped, so a path cannot climb above the package
        // root. From "xl/workbook.xml", the target "../docs/./a.xml" gives "docs/a.xml". The
        // result has no leading slash, the form in which Reader names parts to the package.
        if (seg == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(seg);
    }
    std::string out;
    for (const auto& seg : parts) {
        if (!out.empty())
            out += '/';
        out += seg;
    }
    return out;
}

// "xl/workbook.xml" → "xl/_rels/workbook.xml.rels"; "" (the package) → "_rels/.rels".
std::string relsPartOf(const std::string& part) {
    const size_t slash = part.rfind('/');
    if (slash == std::string::npos)
        return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Setting bit 0x20 folds ASCII letters, which is enough for the ".bin" tail it is used with. It is
// no general comparison: it also treats '@' and '`' as equal.
bool endsWithNoCase(std::string_view s, std::string_view tail) {
    if (s.size() < tail.size())
        return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        const char a = s[s.size() - tail.size() + i];
        if ((a | 0x20) != (tail[i] | 0x20))
            return false;
    }
    return true;
}

// ---- relationships ---------------------------------------------------------------------

struct Relationship {
    std::string id, type, target;
    bool external = false;
};

// Collects the entries of one .rels part in file order. Duplicates are kept, and the lookups
// return the first match. The pointers they return go into rels and hold only as long as that
// vector is not changed.
class RelsHandler final : public XmlHandler {
  public:
    std::vector<Relationship> rels;

    void start(const char* name, const char** atts) override {
        if (strcmp(name, "Relationship") != 0)
            return;
        if (rels.size() >= kMaxRelationships) {
            fail(corrupt(QStringLiteral("関係情報が多すぎます")));
            return;
        }
        Relationship r;
        if (const char* v = attribute(atts, "Id"))
            r.id = v;
        if (const char* v = attribute(atts, "Type"))
            r.type = v;
        if (const char* v = attribute(atts, "Target"))
            r.target = v;
        if (const char* v = attribute(atts, "TargetMode"))
            r.external = strcmp(v, "External") == 0;
        rels.push_back(std::move(r));
    }
    void end(const char*) override {}
    void text(const char*, int) override {}

    // Types are long URIs whose leading part differs between the transitional and strict variants
    // of the format, so only the end is compared. The slash in a suffix such as "/sharedStrings"
    // makes the whole last segment match.
    const Relationship* byType(std::string_view suffix) const {
        for (const auto& r : rels) {
            if (endsWith(r.type, suffix))
                return &r;
        }
        return nullptr;
    }
    const Relationship* byId(std::string_view id) const {
        for (const auto& r : rels) {
            if (r.id == id)
                return &r;
        }
        return nullptr;
    }
};

// ---- workbook --------------------------------------------------------------------------

class WorkbookHandler final : public XmlHandler {
  public:
    struct Sheet {
        std::string name, relId;
    };
    bool isWorkbook = false;
    bool date1904 = false;
    bool fullCalcOnLoad = false;
    qint64 activeTab = 0;
    std::vector<Sheet> sheets;

    void start(const char* name, const char** atts) override {
        // The first element decides whether the part is a workbook at all; its name is compared
        // once and it is not looked at further.
        if (!seenRoot_) {
            seenRoot_ = true;
            isWorkbook = strcmp(name, "workbook") == 0;
            if (!isWorkbook)
                fail(QStringLiteral("Excel のブックではありません"));
            return;
        }
        if (strcmp(name, "workbookPr") == 0) {
            const char* v = attribute(atts, "date1904");
            date1904 = v && (strcmp(v, "1") == 0 || strcmp(v, "true") == 0);
        } else if (strcmp(name, "calcPr") == 0) {
            const char* v = attribute(atts, "fullCalcOnLoad");
            fullCalcOnLoad = v && (strcmp(v, "1") == 0 || strcmp(v, "true") == 0);
        } else if (strcmp(name, "workbookView") == 0 && !seenView_) {
            seenView_ = true;
            qint64 tab;
            if (const char* v = attribute(atts, "activeTab"); v && parseUnsigned(v, 1 << 20, tab))
                activeTab = tab;
        } else if (strcmp(name, "sheet") == 0) {
            if (sheets.size() >= kMaxSheets) {
                fail(corrupt(QStringLiteral("シートが多すぎます")));
                return;
            }
            Sheet s;
            if (const char* v = attribute(atts, "name"))
                s.name = v;
            // The relationship id is in a namespace of its own, usually written r:id, and the
            // prefix is up to the file. It must not be confused with the plain sheetId attribute,
            // which plays no part in finding the sheet.
            if (const char* v = prefixedAttribute(atts, "id"))
                s.relId = v;
            sheets.push_back(std::move(s));
        }
    }
    void end(const char*) override {}
    void text(const char*, int) override {}

  private:
    bool seenRoot_ = false;
    bool seenView_ = false;
};

// ---- shared strings --------------------------------------------------------------------

// The texts of si/t and si/r/t, end to end; never the phonetic runs (rPh) that give a
// reading of the string.
class SharedStringsHandler final : public XmlHandler {
  public:
    std::vector<char16_t> pool;
    // Always one longer than the number of strings and never decreasing. The strings "ab", "" and
    // "c" give 0, 2, 2, 3, so at(1) runs from 2 to 2 and is empty.
    std::vector<quint32> starts; // where each string begins in pool; one more marks the end

    SharedStringsHandler() { starts.push_back(0); }
    qint64 count() const { return qint64(starts.size()) - 1; }
    // Does not check the index; the caller must have compared it with count() first. The view
    // points into pool and becomes invalid once pool grows.
    QStringView at(qint64 i) const {
        return QStringView(pool.data() + starts[size_t(i)],
                           starts[size_t(i) + 1] - starts[size_t(i)]);
    }

    // Names told by their letters, not by string comparisons: a table has millions of them.
    static bool isSi(const char* n) { return n[0] == 's' && n[1] == 'i' && n[2] == '\0'; }
    static bool isRPh(const char* n) {
        return n[0] == 'r' && n[1] == 'P' && n[2] == 'h' && n[3] == '\0';
    }
    static bool isT(const char* n) { return n[0] == 't' && n[1] == '\0'; }

    void start(const char* name, const char**) override {
        if (isSi(name)) {
            inItem_ = true;
            phonetic_ = 0;
            text_.clear();
        } else if (isRPh(name)) {
            ++phonetic_;
        } else if (isT(name)) {
            // The flag is settled anew at each t element. In an item with a t of its own and an
            // rPh holding another t, the first is captured and the second is not, because
            // phonetic_ is 1 there.
            capturing_ = inItem_ && phonetic_ == 0;
        }
    }
    void end(const char* name) override {
        if (isT(name)) {
            capturing_ = false;
        } else if (isRPh(name)) {
            --phonetic_;
        } else if (isSi(name) && inItem_) {
            inItem_ = false;
            // Each si element adds one entry, even when it has no text. Skipping empty ones would
            // shift the indices of all strings after them, and cells would show the wrong text.
            if (count() >= kMaxSharedStrings) {
                fail(QStringLiteral("ファイルが大きすぎます（共有文字列が多すぎます）"));
                return;
            }
            appendXString(text_, pool);
            // The length is checked after appending, so pool may exceed the limit by one string
            // before the failure. The check has to come before the cast below, which it keeps
            // within range.
            if (qint64(pool.size()) > kMaxSharedChars) {
                fail(QStringLiteral("ファイルが大きすぎます（共有文字列が長すぎます）"));
                return;
            }
            starts.push_back(quint32(pool.size()));
        }
    }
    void text(const char* s, int len) override {
        // An element's text may arrive in several pieces, and an item may consist of several runs,
        // so the limit applies to the sum in UTF-8 bytes.
        if (text_.size() + size_t(len) > kMaxTextBytes) {
            fail(corrupt(QStringLiteral("文字列が長すぎます")));
            return;
        }
        text_.append(s, size_t(len));
    }

  private:
    bool inItem_ = false;
    int phonetic_ = 0;
    std::string text_;
};

// ---- the sheet -------------------------------------------------------------------------

class SheetHandler final : public XmlHandler {
  public:
    SheetHandler(SheetCells& cells, bool date1904, bool fullCalcOnLoad)
        : cells_(cells), date1904_(date1904), fullCalcOnLoad_(fullCalcOnLoad) {}

    // The highest shared-string index used; the table is read alongside and checked after.
    qint64 maxShared = -1;

    void start(const char* name, const char** atts) override {
        if (!seenRoot_) {
            seenRoot_ = true;
            if (strcmp(name, "chartsheet") == 0)
                fail(QStringLiteral("アクティブなシートはグラフです（セルがありません）"));
            return;
        }
        // Branching on the first letter avoids running string comparisons over the many c, v and t
        // elements of a large sheet.
        switch (name[0]) {
        case 'c':
            if (name[1] == '\0' && inData_)
                startCell(atts);
            return;
        case 'v':
            // The value starts afresh at v and at is, but not at t: the runs of an inline string
            // therefore join into one text.
            if (name[1] == '\0' && inCell_) {
                hasValue_ = true;
                value_.clear();
                capturing_ = true;
            }
            return;
        case 'f':
            // Only the presence of a formula is noted. Its text is not captured, so it cannot get
            // into value_.
            if (name[1] == '\0' && inCell_)
                hasFormula_ = true;
            return;
        case 'r':
            if (strcmp(name, "row") == 0 && inData_)
                startRow(atts);
            else if (strcmp(name, "rPh") == 0 && inInline_)
                ++phonetic_;
            return;
        case 'i':
            if (name[1] == 's' && name[2] == '\0' && inCell_) {
                inInline_ = true;
                hasInline_ = true;
                phonetic_ = 0;
                value_.clear();
            }
            return;
        case 't':
            if (name[1] == '\0' && inInline_ && phonetic_ == 0)
                capturing_ = true;
            return;
        case 's':
            if (strcmp(name, "sheetData") == 0)
                inData_ = true;
            return;
        default:
            return;
        }
    }

    void end(const char* name) override {
        switch (name[0]) {
        case 'c':
            if (name[1] == '\0' && inCell_)
                endCell();
            return;
        case 'v':
        case 't':
            if (name[1] == '\0')
                capturing_ = false;
            return;
        case 'r':
            // Only rPh elements inside an inline string are counted on the way in, so one found
            // elsewhere must not take the count below zero and block later text.
            if (strcmp(name, "rPh") == 0 && phonetic_ > 0)
                --phonetic_;
            return;
        case 'i':
            if (name[1] == 's' && name[2] == '\0')
                inInline_ = false;
            return;
        case 's':
            if (strcmp(name, "sheetData") == 0)
                inData_ = false;
            return;
        default:
            return;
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
    enum class Kind { Number, Shared, String, Inline, Boolean, Error, Date };

    void startRow(const char** atts) {
        // A row without r follows the previous row.
        qint64 r;
        // r="5" sets row_ to 4, and a following row without r becomes 5. Since row_ starts at -1,
        // a first row without r is row 0. Numbers need not increase.
        if (const char* v = attribute(atts, "r")) {
            if (!parseUnsigned(v, kSheetRows, r) || r < 1) {
                fail(corrupt(QStringLiteral("行番号が不正です")));
                return;
            }
            row_ = r - 1;
        } else {
            ++row_;
            if (row_ >= kSheetRows) {
                fail(corrupt(QStringLiteral("行が多すぎます")));
                return;
            }
        }
        // One before the first column, so that a cell without r at the start of the row lands in
        // column 0.
        col_ = -1;
    }

    void startCell(const char** atts) {
        // Every cell element counts, empty and unwanted ones included: the limit bounds the work
        // done, not the cells kept.
        if (++cellsSeen_ > kMaxCells) {
            fail(QStringLiteral("ファイルが大きすぎます（セルが多すぎます）"));
            return;
        }
        inCell_ = true;
        hasValue_ = hasInline_ = hasFormula_ = false;
        // Each cell's text starts empty: no text of the cell before may stand in for a value
        // this one lacks.
        value_.clear();
        // Cells without a type, and those whose type is not listed below, are treated as numbers.
        kind_ = Kind::Number;
        const char* ref = nullptr;
        for (const char** a = atts; *a; a += 2) {
            const char* n = *a;
            if (n[0] == 'r' && n[1] == '\0') {
                ref = a[1];
            } else if (n[0] == 't' && n[1] == '\0') {
                const char* t = a[1];
                if (strcmp(t, "s") == 0)
                    kind_ = Kind::Shared;
                else if (strcmp(t, "str") == 0)
                    kind_ = Kind::String;
                else if (strcmp(t, "inlineStr") == 0)
                    kind_ = Kind::Inline;
                else if (strcmp(t, "b") == 0)
                    kind_ = Kind::Boolean;
                else if (strcmp(t, "e") == 0)
                    kind_ = Kind::Error;
                else if (strcmp(t, "d") == 0)
                    kind_ = Kind::Date;
            }
        }
        // A cell's own reference decides both row and column, whatever the enclosing row says, and
        // row_ is left alone. col_ follows it, so a cell without r after C7 goes to column D.
        if (ref) {
            if (!parseCellRef(ref, cellRow_, cellCol_)) {
                fail(corrupt(QStringLiteral("セルの位置が不正です")));
                return;
            }
        } else {
            // A cell without r follows the previous cell of its row.
            if (row_ < 0)
                row_ = 0;
            cellRow_ = row_;
            cellCol_ = col_ + 1;
            if (cellCol_ >= kSheetCols) {
                fail(corrupt(QStringLiteral("列が多すぎます")));
                return;
            }
        }
        col_ = cellCol_;
    }

    void endCell() {
        inCell_ = false;
        capturing_ = false;
        // A formula counts whatever its result, the empty text included; one without a stored
        // result cannot be shown as the spreadsheet program would (there is no formula engine
        // here), nor can the results a workbook asks to recompute on opening: they may be
        // stale, or placeholders (writers that compute nothing store 0). Otherwise a cell with
        // a style alone, or an empty value, is not a used cell.
        if (hasFormula_) {
            // An element with nothing in it still sets its flag, so a text formula with an empty v
            // has a result, the empty string. For numbers, booleans, errors and shared strings an
            // empty value is no result, and the whole read fails.
            const bool hasResult = kind_ == Kind::Inline ? hasInline_ || hasValue_ : hasValue_;
            if (!hasResult || (value_.empty() && kind_ != Kind::String && kind_ != Kind::Inline)) {
                fail(recalculationNeeded(cellRow_, cellCol_));
                return;
            }
            // This refuses the first formula cell met even though it has a stored value. A
            // workbook with the flag set but no formulas on this sheet reads normally.
            if (fullCalcOnLoad_) {
                fail(recalculationOnLoad(cellRow_, cellCol_));
                return;
            }
        } else if (kind_ == Kind::Inline ? !hasInline_ : (!hasValue_ || value_.empty())) {
            return;
        }
        // Cells in rows that are not wanted go through the same parsing and checks below and are
        // merely not stored. A damaged value is therefore reported no matter which rows were asked
        // for.
        const bool wanted = cells_.wants(cellRow_);
        bool kept = true;
        switch (kind_) {
        case Kind::Shared: {
            qint64 index;
            if (!parseUnsigned(value_, kMaxSharedStrings, index)) {
                fail(corrupt(QStringLiteral("共有文字列の番号が範囲外です")));
                return;
            }
            // Recorded for unwanted rows too, so that an index beyond the table is found wherever
            // it stands in the sheet.
            maxShared = std::max(maxShared, index);
            if (wanted)
                kept = cells_.addShared(cellRow_, cellCol_, quint32(index));
            break;
        }
        case Kind::String:
        case Kind::Inline:
            if (wanted) {
                scratch_.clear();
                appendXString(value_, scratch_);
                kept = cells_.addText(cellRow_, cellCol_,
                                      QStringView(scratch_.data(), qsizetype(scratch_.size())));
            }
            break;
        case Kind::Error:
            if (wanted)
                kept = cells_.addUtf8(cellRow_, cellCol_, value_);
            break;
        case Kind::Boolean: {
            const std::string_view v = trimmed(value_);
            double d = 0;
            // "1" and "true" give True, "0" and "false" give False, and any other nonzero number
            // counts as True. Unreadable text also comes out as false here, which is why validity
            // is tested next, before truth is used.
            const bool truth = v == "true" || (v != "false" && parseNumber(v, d) && d != 0);
            if (v != "true" && v != "false" && !parseNumber(v, d)) {
                fail(hasFormula_ ? recalculationNeeded(cellRow_, cellCol_)
                                 : corrupt(QStringLiteral("論理値が不正です")));
                return;
            }
            if (wanted)
                kept = cells_.addUtf8(cellRow_, cellCol_, truth ? "True" : "False");
            break;
        }
        case Kind::Number:
        case Kind::Date: {
            // Most numbers are written the way they are shown: kept as they stand.
            if (kind_ == Kind::Number && isNumberText(value_)) {
                if (wanted)
                    kept = cells_.addUtf8(cellRow_, cellCol_, value_);
                break;
            }
            double d;
            // Dates take the same path as numbers from here on. date1904_ goes along because the
            // two date systems number the same day 1462 apart.
            const bool ok =
                kind_ == Kind::Number ? parseNumber(value_, d) : parseIsoDate(value_, date1904_, d);
            if (!ok) {
                // A formula's stored number that is none (a writer's blank) is no result.
                fail(hasFormula_
                         ? recalculationNeeded(cellRow_, cellCol_)
                         : corrupt(kind_ == Kind::Number ? QStringLiteral("数値が不正です")
                                                         : QStringLiteral("日付が不正です")));
                return;
            }
            if (wanted) {
                char buf[kNumberChars];
                // numberChars returns the length it wrote into buf, so the text is passed with
                // that length and not as a terminated string.
                kept = cells_.addUtf8(cellRow_, cellCol_,
                                      std::string_view(buf, size_t(numberChars(d, buf))));
            }
            break;
        }
        }
        if (!wanted)
            cells_.touch(cellRow_, cellCol_);
        // The add calls return false when SheetCells takes no more. kept stays true for unwanted
        // cells, as nothing was offered.
        if (!kept)
            fail(QStringLiteral("ファイルが大きすぎます（読み込むセルが多すぎます）"));
    }

    SheetCells& cells_;
    const bool date1904_;
    const bool fullCalcOnLoad_;
    bool seenRoot_ = false;
    bool inData_ = false;
    bool inCell_ = false;
    bool inInline_ = false;
    bool hasValue_ = false;
    bool hasInline_ = false;
    bool hasFormula_ = false;
    int phonetic_ = 0;
    Kind kind_ = Kind::Number;
    // Where the last row and cell stood, used to place those without r. cellRow_ and cellCol_ hold
    // the position of the cell now open and may lie in another row.
    qint64 row_ = -1, col_ = -1;
    qint64 cellRow_ = 0, cellCol_ = 0;
    qint64 cellsSeen_ = 0;
    std::string value_;
    // Kept between cells so that its memory is reused instead of being allocated again for every
    // text cell.
    std::vector<char16_t> scratch_;
};

// ---- reading ---------------------------------------------------------------------------

class Reader {
  public:
    Reader(QByteArrayView data, SheetCells& cells, QString& error)
        : data_(data), cells_(cells), error_(error) {}

    bool read() {
        if (!package_.open(data_.data(), data_.size(), error_, &budget_))
            return false;
        std::string workbook;
        if (!findWorkbook(workbook))
            return false;

        WorkbookHandler book;
        if (!parsePart(workbook, book, kMaxSmallPartBytes, true))
            return false;
        if (book.sheets.empty()) {
            error_ = QStringLiteral("ブックにシートがありません");
            return false;
        }
        RelsHandler rels;
        if (!parsePart(relsPartOf(workbook), rels, kMaxSmallPartBytes, true))
            return false;

        // The sheet that is active when the book opens; the first when the view names none.
        const auto& sheet =
            book.sheets[size_t(book.activeTab < qint64(book.sheets.size()) ? book.activeTab : 0)];
        const Relationship* sheetRel = rels.byId(sheet.relId);
        if (!sheetRel || sheetRel->external || sheetRel->target.empty()) {
            error_ = corrupt(QStringLiteral("シート「%1」の場所がわかりません")
                                 .arg(QString::fromUtf8(sheet.name)));
            return false;
        }
        // The shared strings are read on a second thread while the sheet is read here: the
        // sheet's cells only note the indices, filled in once both are done.
        std::string sharedPart;
        // A workbook may do without this table. shared then stays empty, which is an error only if
        // a cell refers to it.
        if (const Relationship* sst = rels.byType("/sharedStrings"); sst && !sst->external)
            sharedPart = resolveTarget(workbook, sst->target);
        SharedStringsHandler shared;
        QString sharedError;
        bool sharedOk = true;
        std::atomic<bool> stop{false};
        enum { kNoFailure, kSharedFailed, kSheetFailed };
        std::atomic<int> firstFailure{kNoFailure};
        // The exchange succeeds only while no failure is recorded, so the first side to fail keeps
        // its place. The expected value is a local copy because a failed exchange overwrites it.
        const auto failFirst = [&](int side) {
            int none = kNoFailure;
            firstFailure.compare_exchange_strong(none, side);
            stop = true;
        };
        const std::string sheetPart = resolveTarget(workbook, sheetRel->target);
        // A cell takes some twenty bytes of XML at the least.
        const qint64 sheetSize = package_.statedSize(package_.find(sheetPart));
        // Room is reserved by estimate: a sheet stated at 2,000,000 bytes gives 100,000 and
        // 500,000.
        cells_.reserve(sheetSize / 20, sheetSize / 4);
        SheetHandler sheetHandler(cells_, book.date1904, book.fullCalcOnLoad);
        // An exception on the worker (memory running out) ends its side like a failure and
        // is thrown again here once the thread has been joined. Nothing that may throw
        // stands between the worker's start and the guard that joins it.
        std::exception_ptr sharedException;
        std::thread worker;
        if (!sharedPart.empty() && package_.find(sharedPart) >= 0) {
            // The initialiser in the capture runs on this thread, so the caller's cancel flag is
            // picked up here and then put in force on the worker by CancelScope. The rest is
            // captured by reference: shared, sharedOk, sharedError and sharedException belong to
            // the worker until it is joined and must not be read earlier.
            worker = std::thread([&, cancel = currentCancelFlag()] {
                const CancelScope scope(cancel);
                try {
                    Package own;
                    // The worker opens its own Package over the same bytes, so neither thread uses
                    // the other's. They do share budget_, which makes the limit on inflated bytes
                    // hold for both together, and stop lets a failure on the sheet's side end this
                    // one early.
                    sharedOk = own.open(data_.data(), data_.size(), sharedError, &budget_, &stop) &&
                               own.parse(own.find(sharedPart), shared, kMaxPartBytes, sharedError);
                } catch (...) {
                    sharedException = std::current_exception();
                    sharedOk = false;
                }
                if (!sharedOk)
                    failFirst(kSharedFailed);
            });
        }
        struct Join {
            std::thread& t;
            std::atomic<bool>& stop;
            // Destroying a thread that is still joinable ends the program, so this must run on
            // every way out. While an exception is passing through, the worker is told to stop
            // first, so that the join need not wait for the whole table. Otherwise it waits for
            // the table to be finished.
            ~Join() {
                if (t.joinable()) {
                    if (std::uncaught_exceptions() > 0)
                        stop = true;
                    t.join();
                }
            }
        };
        bool ok;
        {
            Join join{worker, stop};
            ok = parsePart(sheetPart, sheetHandler, kMaxPartBytes, true);
            if (!ok)
                failFirst(kSheetFailed);
        }
        if (sharedException)
            std::rethrow_exception(sharedException);
        // The side that failed first has the reason; the other may only have been stopped.
        if (firstFailure == kSharedFailed) {
            error_ = sharedError;
            return false;
        }
        if (!ok || !sharedOk)
            return false;
        // at() does no bounds check, so this must come before resolveShared. Without any shared
        // cell maxShared is -1 and passes even with an empty table; index 0 against an empty table
        // fails.
        if (sheetHandler.maxShared >= shared.count()) {
            error_ = corrupt(QStringLiteral("共有文字列の番号が範囲外です"));
            return false;
        }
        if (!cells_.resolveShared([&](quint32 i) { return shared.at(i); })) {
            error_ = QStringLiteral("ファイルが大きすぎます（読み込むセルが多すぎます）");
            return false;
        }
        return true;
    }

  private:
    bool findWorkbook(std::string& workbook) {
        RelsHandler root;
        // Missing root relationships are tolerated, since the usual part names are tried below;
        // relationships that are present but unreadable are not.
        const qint64 rootRels = package_.find("_rels/.rels");
        if (rootRels >= 0 && !package_.parse(rootRels, root, kMaxSmallPartBytes, error_))
            return false;
        // A relationship, once found, is final: if its part is missing, the usual names are not
        // tried and the check further down reports it. The empty source part makes the target
        // relative to the package root.
        if (const Relationship* r = root.byType("/officeDocument"); r && !r->external)
            workbook = resolveTarget(std::string(), r->target);
        else if (package_.find("xl/workbook.xml") >= 0)
            workbook = "xl/workbook.xml";
        else if (package_.find("xl/workbook.bin") >= 0)
            workbook = "xl/workbook.bin";
        // Tested before looking for the part, so that a binary workbook gets its own message
        // instead of failing later as XML.
        if (endsWithNoCase(workbook, ".bin")) {
            error_ = QStringLiteral("xlsb 形式には対応していません");
            return false;
        }
        if (workbook.empty() || package_.find(workbook) < 0) {
            // OpenDocument files are ZIP packages as well and carry an entry called mimetype,
            // which allows a more helpful message.
            error_ = package_.find("mimetype") >= 0
                         ? QStringLiteral("OpenDocument 形式には対応していません")
                         : QStringLiteral("Excel のブックではありません（ブック本体がありません）");
            return false;
        }
        return true;
    }

    // A missing part is an error only when required; otherwise the call succeeds and the handler
    // stays as it was constructed.
    bool parsePart(const std::string& part, XmlHandler& handler, qint64 maxBytes, bool required) {
        const qint64 index = package_.find(part);
        if (index < 0) {
            if (required)
                error_ = corrupt(QStringLiteral("%1 がありません").arg(QString::fromUtf8(part)));
            return !required;
        }
        return package_.parse(index, handler, maxBytes, error_);
    }

    QByteArrayView data_;
    SheetCells& cells_;
    QString& error_;
    // Declared before package_, which is given its address: members are destroyed in reverse
    // order, so the counter outlives the package that uses it.
    std::atomic<qint64> budget_{kMaxPackageBytes}; // inflated bytes left, both threads
    Package package_;
};

} // namespace

// When this returns false, cells may already hold part of the sheet, with shared strings still
// noted as indices, so the caller should discard them. Exceptions such as running out of memory
// pass through to the caller, including those raised on the worker thread.
bool readXlsx(QByteArrayView data, SheetCells& cells, QString& error) {
    return Reader(data, cells, error).read();
}

} // namespace files
