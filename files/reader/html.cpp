// HTML pages saved as .xls, as web-based school systems export their lists: the sheet is one
// table of the page (see TableReader for which). libxml2's HTML parser does the parsing, streamed
// through its SAX interface so that no document tree is built; the text reaches it already
// converted to UTF-8 here, so the encoding is decided once, before the parse.
#include "cancel.h"
#include "codepage.h"
#include "legacytext.h"
#include "readers.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace files {

namespace {

constexpr qint64 kSheetRows = 1'048'576;
constexpr qint64 kSheetCols = 16'384;
// The page at most: a roll of 60,000 rows is some 5 MB of HTML.
constexpr qint64 kMaxDocumentBytes = 64LL << 20;
// Elements open at once at most; exports nest a few levels deep.
constexpr int kMaxDepth = 256;
// Bytes of one cell's text at most; a cell holds 32767 characters.
constexpr size_t kMaxTextBytes = 1u << 20;
// Cells looked at at most, as for the workbook readers.
constexpr qint64 kMaxCells = 20'000'000;
// What browsers allow for spans.
constexpr qint64 kMaxColSpan = 1000;
constexpr qint64 kMaxRowSpan = 65534;
constexpr qsizetype kChunk = 256 * 1024;

QString corrupt(const QString& what) {
    return QStringLiteral("ファイルが壊れています（%1）").arg(what);
}

// ---- encoding ----------------------------------------------------------------------------

// The iconv name of a charset that a page declares, or empty when it names none we know.
QByteArray charsetName(QByteArray declared) {
    declared = declared.trimmed().toLower();
    // Japanese pages that say Shift_JIS are written in its Windows form (with ① and 髙).
    for (const char* sjis : {"shift_jis", "shift-jis", "sjis", "x-sjis", "windows-31j", "cp932",
                             "ms_kanji", "csshiftjis", "ms932"}) {
        if (declared == sjis)
            return "CP932";
    }
    if (declared == "utf-8" || declared == "utf8" || declared == "unicode-1-1-utf-8")
        return "UTF-8";
    // A page that reached us as bytes of an ASCII-based code is no UTF-16, whatever it says.
    if (declared.startsWith("utf-16") || declared == "unicode")
        return "UTF-8";
    if (declared == "euc-jp" || declared == "x-euc-jp")
        return "EUC-JP";
    if (declared == "iso-8859-1" || declared == "latin1" || declared == "us-ascii" ||
        declared == "ascii")
        return "CP1252"; // as browsers read them
    if (declared.isEmpty() || declared.size() > 40)
        return {};
    for (const char c : declared) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == ':'))
            return {};
    }
    return declared.toUpper();
}

// The charset of the first meta element near the top of the page that gives one
// (<meta charset=...> or <meta http-equiv=Content-Type content="...; charset=...">).
QByteArray metaCharset(QByteArrayView data) {
    const QByteArray head =
        data.first(std::min<qsizetype>(data.size(), 8192)).toByteArray().toLower();
    for (qsizetype at = head.indexOf("<meta"); at >= 0; at = head.indexOf("<meta", at + 5)) {
        const qsizetype close = head.indexOf('>', at);
        const QByteArray tag = head.mid(at, close < 0 ? -1 : close - at);
        qsizetype c = tag.indexOf("charset");
        if (c < 0)
            continue;
        c += 7;
        while (c < tag.size() && (tag[c] == ' ' || tag[c] == '\t'))
            ++c;
        if (c >= tag.size() || tag[c] != '=')
            continue;
        ++c;
        while (c < tag.size() &&
               (tag[c] == ' ' || tag[c] == '\t' || tag[c] == '"' || tag[c] == '\''))
            ++c;
        qsizetype e = c;
        while (e < tag.size() && tag[e] != '"' && tag[e] != '\'' && tag[e] != ';' &&
               tag[e] != ' ' && tag[e] != '/' && tag[e] != '>')
            ++e;
        return tag.mid(c, e - c);
    }
    return {};
}

// Text in some encoding to UTF-8, chunk by chunk. A byte sequence the encoding does not
// define becomes U+FFFD and the rest goes on; a sequence cut by a chunk's end is kept for the
// next; the converter is flushed at the end.
class ToUtf8 {
  public:
    explicit ToUtf8(const QByteArray& from) : cd_(codepage::open("UTF-8", from.constData())) {}
    ~ToUtf8() {
        if (valid())
            codepage::close(cd_);
    }
    ToUtf8(const ToUtf8&) = delete;
    ToUtf8& operator=(const ToUtf8&) = delete;
    bool valid() const { return cd_ != codepage::kInvalid; }

    // Replaces `out` with the UTF-8 of `in` (after what was carried over).
    void convert(QByteArrayView in, bool last, QByteArray& out) {
        carry_.append(in.data(), in.size());
        out.resize(carry_.size() * 3 + 16);
        char* src = carry_.data();
        size_t srcLeft = size_t(carry_.size());
        char* dst = out.data();
        size_t dstLeft = size_t(out.size());
        while (srcLeft > 0) {
            if (codepage::convert(cd_, &src, &srcLeft, &dst, &dstLeft) != size_t(-1))
                break;
            if (errno == E2BIG) {
                const qsizetype used = dst - out.data();
                out.resize(out.size() * 2);
                dst = out.data() + used;
                dstLeft = size_t(out.size() - used);
                continue;
            }
            if (errno == EINVAL && !last)
                break; // cut by the chunk's end: finished with the next chunk
            // Undefined, or cut off at the very end: what a stateful encoding still holds,
            // one replacement, then on after that byte.
            room(dst, dstLeft, out);
            codepage::convert(cd_, nullptr, nullptr, &dst, &dstLeft);
            memcpy(dst, "\xEF\xBF\xBD", 3);
            dst += 3;
            dstLeft -= 3;
            ++src;
            --srcLeft;
        }
        if (last) {
            room(dst, dstLeft, out);
            codepage::convert(cd_, nullptr, nullptr, &dst, &dstLeft);
        }
        out.truncate(dst - out.data());
        carry_.remove(0, carry_.size() - qsizetype(srcLeft));
        // NUL would end the parser's strings early.
        if (out.contains('\0'))
            out.replace('\0', QByteArrayView("\xEF\xBF\xBD"));
    }

  private:
    // Room for a flush and a replacement character at dst.
    static void room(char*& dst, size_t& left, QByteArray& out) {
        if (left >= 32)
            return;
        const qsizetype used = dst - out.data();
        out.resize(out.size() + 32);
        dst = out.data() + used;
        left = size_t(out.size() - used);
    }

    codepage::Converter cd_;
    QByteArray carry_;
};

// ---- attributes ----------------------------------------------------------------------------

// Counts the attributes of each start tag in the text before the parser sees it. libxml2's
// HTML parser compares each attribute of an element with all the ones before it (to drop
// repeats), so one element with a hundred thousand differently named attributes costs it
// seconds, and a page of such elements minutes: a page with an element of more attributes
// than any export writes is refused here, before that work starts. The scan knows as much of
// HTML as that needs: tags and their quoted values, comments, and the text of scripts and
// style sheets, where a "<" starts no tag. It sees the text in chunks and keeps its place
// between them.
class AttributeScan {
  public:
    // More than any element of a real page has (an exporter's cell has a dozen at most);
    // few enough that the parser's comparisons stay cheap: at most 2,000 per element.
    static constexpr int kMaxAttributes = 64;

    // False when an element has too many attributes.
    bool feed(QByteArrayView text) {
        const char* p = text.data();
        const char* const end = p + text.size();
        while (p < end) {
            switch (state_) {
            case State::Text: {
                const auto* lt = static_cast<const char*>(memchr(p, '<', size_t(end - p)));
                if (!lt)
                    return true;
                p = lt + 1;
                state_ = State::Open;
                break;
            }
            case State::Open: {
                const char c = *p;
                if (isLetter(c)) {
                    state_ = State::Name;
                    nameLength_ = 0;
                    attributes_ = 0;
                    continue; // the letter is the name's first
                }
                if (c == '!') {
                    state_ = State::Bang;
                    dashes_ = 0;
                } else if (c == '/' || c == '?') {
                    state_ = State::Skip;
                } else {
                    state_ = State::Text;
                    continue;
                }
                ++p;
                break;
            }
            case State::Bang: // "<!", "<!-", then a comment, or a declaration
                if (*p == '-' && dashes_ < 2) {
                    ++dashes_;
                    ++p;
                    if (dashes_ == 2) {
                        state_ = State::Comment;
                        dashes_ = 0;
                    }
                } else {
                    state_ = State::Skip;
                }
                break;
            case State::Comment:
                for (; p < end; ++p) {
                    if (*p == '-') {
                        ++dashes_;
                    } else if (*p == '>' && dashes_ >= 2) {
                        state_ = State::Text;
                        ++p;
                        break;
                    } else {
                        dashes_ = 0;
                    }
                }
                break;
            case State::Skip: {
                const auto* gt = static_cast<const char*>(memchr(p, '>', size_t(end - p)));
                if (!gt)
                    return true;
                p = gt + 1;
                state_ = State::Text;
                break;
            }
            case State::Name:
                if (isSpace(*p) || *p == '>' || *p == '/') {
                    state_ = State::Between;
                    continue;
                }
                if (nameLength_ < sizeof name_)
                    name_[nameLength_] = char(*p | 0x20);
                ++nameLength_;
                ++p;
                break;
            case State::Between: // in a tag, where an attribute may begin
                if (isSpace(*p) || *p == '/') {
                    ++p;
                } else if (*p == '>') {
                    ++p;
                    endTag();
                } else if (*p == '=') {
                    state_ = State::BeforeValue;
                    ++p;
                } else {
                    if (++attributes_ > kMaxAttributes)
                        return false;
                    state_ = State::Attribute;
                }
                break;
            case State::Attribute:
                if (isSpace(*p) || *p == '>' || *p == '/' || *p == '=') {
                    state_ = State::Between;
                    continue;
                }
                ++p;
                break;
            case State::BeforeValue:
                if (isSpace(*p)) {
                    ++p;
                } else if (*p == '"' || *p == '\'') {
                    quote_ = *p++;
                    state_ = State::Quoted;
                } else if (*p == '>') {
                    state_ = State::Between;
                } else {
                    state_ = State::Unquoted;
                }
                break;
            case State::Quoted: {
                const auto* q = static_cast<const char*>(memchr(p, quote_, size_t(end - p)));
                if (!q)
                    return true;
                p = q + 1;
                state_ = State::Between;
                break;
            }
            case State::Unquoted:
                if (isSpace(*p) || *p == '>') {
                    state_ = State::Between;
                    continue;
                }
                ++p;
                break;
            case State::RawText: {
                // Up to the end tag of the script or style sheet.
                const auto* lt = static_cast<const char*>(memchr(p, '<', size_t(end - p)));
                if (!lt)
                    return true;
                p = lt + 1;
                state_ = State::RawOpen;
                matched_ = 0;
                break;
            }
            case State::RawOpen: // after "<" in a script: "/" and the element's name end it
                if (matched_ == 0 ? *p == '/'
                                  : matched_ <= nameLength_ && (*p | 0x20) == name_[matched_ - 1]) {
                    ++matched_;
                    ++p;
                    if (matched_ == nameLength_ + 1)
                        state_ = State::Skip;
                } else {
                    state_ = State::RawText;
                }
                break;
            }
        }
        return true;
    }

  private:
    enum class State {
        Text,
        Open,
        Bang,
        Comment,
        Skip,
        Name,
        Between,
        Attribute,
        BeforeValue,
        Quoted,
        Unquoted,
        RawText,
        RawOpen
    };
    static bool isLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
    static bool isSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    }
    void endTag() {
        const std::string_view name(name_, std::min(nameLength_, sizeof name_));
        state_ = nameLength_ <= sizeof name_ && (name == "script" || name == "style")
                     ? State::RawText
                     : State::Text;
    }

    State state_ = State::Text;
    char name_[6] = {};
    size_t nameLength_ = 0;
    int attributes_ = 0;
    int dashes_ = 0;
    size_t matched_ = 0;
    char quote_ = '"';
};

// ---- the table -----------------------------------------------------------------------------

// The elements the reader acts on. libxml2's HTML parser hands out element and attribute
// names in lower case, so a name is told by its length and letters, not by a chain of
// case-blind comparisons on every element of a page that may hold millions.
enum class Tag { Other, Table, Tr, Td, Th, Br, P, Div, Li };

Tag tagOf(const xmlChar* n) {
    switch (n[0]) {
    case 't':
        if (n[1] == 'r' && n[2] == '\0')
            return Tag::Tr;
        if (n[1] == 'd' && n[2] == '\0')
            return Tag::Td;
        if (n[1] == 'h' && n[2] == '\0')
            return Tag::Th;
        if (strcmp(reinterpret_cast<const char*>(n), "table") == 0)
            return Tag::Table;
        return Tag::Other;
    case 'b':
        return n[1] == 'r' && n[2] == '\0' ? Tag::Br : Tag::Other;
    case 'p':
        return n[1] == '\0' ? Tag::P : Tag::Other;
    case 'd':
        return n[1] == 'i' && n[2] == 'v' && n[3] == '\0' ? Tag::Div : Tag::Other;
    case 'l':
        return n[1] == 'i' && n[2] == '\0' ? Tag::Li : Tag::Other;
    default:
        return Tag::Other;
    }
}

const char* attributeOf(const xmlChar** atts, const char* name) {
    for (; atts && *atts; atts += 2) {
        if (strcmp(reinterpret_cast<const char*>(atts[0]), name) == 0)
            return atts[1] ? reinterpret_cast<const char*>(atts[1]) : "";
    }
    return nullptr;
}

// A span attribute: digits at its start, as browsers read it; 1 when there are none.
qint64 spanOf(const char* v, qint64 most) {
    if (!v)
        return 1;
    while (*v == ' ' || *v == '\t' || *v == '\n' || *v == '\r')
        ++v;
    qint64 n = 0;
    bool any = false;
    for (; *v >= '0' && *v <= '9'; ++v) {
        any = true;
        n = std::min(n * 10 + (*v - '0'), most);
    }
    return any && n > 0 ? n : 1;
}

// The columns that rowspans from rows above still cover: for each column, the last row that
// reaches into it. Finding a row's next free column takes logarithmic time, however many
// columns a span covers, where walking them would cost a span's width on every row below it
// (a hostile page of wide, tall spans). A segment tree over the sheet's columns holds the
// least last row of each range; a span raises its columns to its last row (lazily, below a
// node that it covers whole). Rows count on across tables, so that a new table starts free
// of the spans of earlier ones without clearing anything.
class Coverage {
  public:
    // The first column from `from` on that `row` is free in; kSheetCols when there is none.
    qint64 nextFree(qint64 from, qint64 row) {
        if (least_.empty())
            return from;
        const qint64 c = find(1, 0, kSheetCols, from, row);
        return c < 0 ? kSheetCols : c;
    }
    // Columns [from, to) are covered through row `last`.
    void cover(qint64 from, qint64 to, qint64 last) {
        if (least_.empty()) {
            least_.assign(2 * size_t(kSheetCols), -1);
            raise_.assign(2 * size_t(kSheetCols), -1);
        }
        update(1, 0, kSheetCols, from, to, last);
    }

  private:
    void apply(size_t node, qint64 last) {
        least_[node] = std::max(least_[node], last);
        raise_[node] = std::max(raise_[node], last);
    }
    void push(size_t node) {
        if (raise_[node] >= 0) {
            apply(2 * node, raise_[node]);
            apply(2 * node + 1, raise_[node]);
            raise_[node] = -1;
        }
    }
    void update(size_t node, qint64 lo, qint64 hi, qint64 from, qint64 to, qint64 last) {
        if (to <= lo || hi <= from)
            return;
        if (from <= lo && hi <= to) {
            apply(node, last);
            return;
        }
        push(node);
        const qint64 mid = (lo + hi) / 2;
        update(2 * node, lo, mid, from, to, last);
        update(2 * node + 1, mid, hi, from, to, last);
        least_[node] = std::min(least_[2 * node], least_[2 * node + 1]);
    }
    qint64 find(size_t node, qint64 lo, qint64 hi, qint64 from, qint64 row) {
        if (hi <= from || least_[node] >= row)
            return -1;
        if (hi - lo == 1)
            return lo;
        push(node);
        const qint64 mid = (lo + hi) / 2;
        const qint64 left = find(2 * node, lo, mid, from, row);
        return left >= 0 ? left : find(2 * node + 1, mid, hi, from, row);
    }

    std::vector<qint64> least_; // by node: the least last row of its columns
    std::vector<qint64> raise_; // by node: a raise not yet passed to its children, or -1
};

// The text of one cell as a browser shows it: runs of white space fold into one space, as a
// browser shows them. A no-break space stays a space of its own between texts, and goes like
// a space at a cell's edges and a line's end (an exporter's "&nbsp;" in an empty cell, or
// after an ID). What lies between texts is written only when a text follows it.
class CellText {
  public:
    void clear() {
        text_.clear();
        breaks_ = 0;
        noBreakSpaces_ = 0;
        space_ = false;
        full_ = false;
    }
    const std::string& text() const { return text_; }
    // Line breaks and spaces at the end show nothing (an exporter's <td><br></td> is an empty
    // cell): a cell holds a value once a character has been written.
    bool holdsValue() const { return !text_.empty(); }
    // More than a cell may hold: the text stops growing from here.
    bool full() const { return full_; }

    void append(const xmlChar* s, int len) {
        if (full_)
            return;
        for (int i = 0; i < len; ++i) {
            const char c = char(s[i]);
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                space();
                continue;
            }
            if (uchar(c) == 0xC2 && i + 1 < len && s[i + 1] == 0xA0) {
                if (!text_.empty() || breaks_ > 0)
                    ++noBreakSpaces_;
                ++i;
                continue;
            }
            put(c);
        }
        if (text_.size() > kMaxTextBytes || noBreakSpaces_ > qint64(kMaxTextBytes))
            full_ = true;
    }
    void space() {
        if (!text_.empty() || breaks_ > 0)
            space_ = true;
    }
    // Spaces of either kind before a line's end show nothing, as at the cell's end.
    void lineBreak() {
        if (full_)
            return;
        ++breaks_;
        space_ = false;
        noBreakSpaces_ = 0;
        // More breaks than a cell's text may hold: too long now rather than after millions
        // more, even though breaks that no text follows would show nothing.
        if (breaks_ > qint64(kMaxTextBytes))
            full_ = true;
    }
    // Where a paragraph or a row of a nested table begins or ends: one line break, unless
    // the text is still empty or one is already due.
    void blockBoundary() {
        if (!text_.empty() && breaks_ == 0)
            breaks_ = 1;
        space_ = false;
        noBreakSpaces_ = 0;
    }

  private:
    void put(char c) {
        if (breaks_ > 0) {
            text_.append(size_t(breaks_), '\n');
            breaks_ = 0;
        } else if (space_ && !text_.empty() && text_.back() != '\n') {
            text_ += ' ';
        }
        space_ = false;
        if (noBreakSpaces_ > 0) {
            text_.append(size_t(noBreakSpaces_), ' ');
            noBreakSpaces_ = 0;
        }
        text_ += c;
    }

    std::string text_;
    qint64 breaks_ = 0;        // line breaks due before the next text
    qint64 noBreakSpaces_ = 0; // no-break spaces due before the next text
    bool space_ = false;       // a space due before the next text
    bool full_ = false;
};

// The table read. Every table counts the cells of its own that hold a value; a table nested in
// a cell is a table of its own, whose cells count for it, not for the table around it, while
// its text is also that cell's text. The table with the most such cells is read (of equals,
// the first to end: an inner table before the one around it): the roll, not a layout table
// around it, a cover sheet or a heading beside it; and a roll with small tables in some of its
// cells stays the roll, those cells holding the small tables' text. The spreadsheet program's
// web export marks the sheet's table (inside an element with x:publishsource): that one is
// read whatever else the page holds, unless none of its cells holds a value. All the tables
// open at a time are read side by side, so the page is parsed once.
class TableReader {
  public:
    TableReader(SheetCells& cells, xmlParserCtxtPtr& parser, qint64 inputBytes)
        : cells_(cells), parser_(parser),
          maxNoise_(kMaxNoise + inputBytes / kNoiseBytesPerAllowance), best_(keptRows()) {}

    bool failed() const { return !reason_.isEmpty() || exception_; }
    const QString& reason() const { return reason_; }
    // An exception may not unwind through the parser's frames: each callback runs its work
    // through here, which keeps the exception and stops the parse; readHtml throws it again
    // once the parser has returned.
    template <typename F> void guarded(F&& work) noexcept {
        try {
            work(*this);
        } catch (...) {
            if (!exception_)
                exception_ = std::current_exception();
            if (parser_)
                xmlStopParser(parser_);
        }
    }
    void rethrow() const {
        if (exception_)
            std::rethrow_exception(exception_);
    }
    // The marked table is complete: nothing else can take its place.
    bool done() const { return done_; }

    // The table chosen, into the reader's cells; false when the page has none, or when the
    // choice cannot be read (see failed()).
    bool finish() {
        // Tables the page never closed end with it, the innermost first.
        for (; tables_ > 0 && !done_ && !failed(); --tables_) {
            if (tables_ <= kMaxLevels)
                endTable(tables_ - 1);
        }
        if (failed() || !found_)
            return false;
        if (bestOverlong_) {
            fail(corrupt(QStringLiteral("セルの文字列が長すぎます")));
            return false;
        }
        cells_ = std::move(best_);
        return true;
    }

    void start(const xmlChar* name, const xmlChar** atts) {
        if (failed() || done_)
            return;
        if (cancelRequested()) {
            fail(cancelledText());
            return;
        }
        if (++depth_ > kMaxDepth) {
            fail(corrupt(QStringLiteral("HTML の入れ子が深すぎます")));
            return;
        }
        if (publishDepth_ == 0 && atts && attributeOf(atts, "x:publishsource"))
            publishDepth_ = depth_;
        const Tag tag = tagOf(name);
        if (tag == Tag::Table) {
            for (int i = 0; i < openLevels(); ++i) {
                if (levels_[size_t(i)].inCell)
                    levels_[size_t(i)].cellHoldsTable = true;
            }
            if (++tables_ <= kMaxLevels)
                startTable(tables_ - 1);
            return;
        }
        if (tables_ == 0)
            return;
        // In the tables around the innermost, this is text of a nested table in their cell.
        const int around = std::min(tables_ - 1, kMaxLevels);
        if (tag == Tag::Br || tag == Tag::Tr || tag == Tag::Td || tag == Tag::Th) {
            for (int i = 0; i < around; ++i) {
                Level& l = levels_[size_t(i)];
                if (!l.inCell)
                    continue;
                if (tag == Tag::Br) {
                    l.cell.lineBreak();
                    grew(l, false);
                } else if (tag == Tag::Tr) {
                    l.cell.blockBoundary();
                } else {
                    l.cell.space();
                }
            }
        }
        if (tables_ > kMaxLevels)
            return; // nested too deep to be a table of its own: text of the cells around
        Level& l = levels_[size_t(tables_ - 1)];
        switch (tag) {
        case Tag::Tr:
            startRow(l);
            break;
        case Tag::Td:
        case Tag::Th:
            endCell(l);
            if (!l.inRow)
                startRow(l);
            startCell(l, atts);
            break;
        case Tag::Br:
            if (l.inCell) {
                l.cell.lineBreak();
                grew(l, true);
            }
            break;
        case Tag::P:
        case Tag::Div:
        case Tag::Li:
            if (l.inCell)
                l.cell.blockBoundary();
            break;
        default:
            break;
        }
    }

    void end(const xmlChar* name) {
        if (failed() || done_)
            return;
        if (depth_ == publishDepth_)
            publishDepth_ = 0;
        --depth_;
        const Tag tag = tagOf(name);
        if (tag == Tag::Table) {
            if (tables_ == 0)
                return;
            if (tables_ <= kMaxLevels)
                endTable(tables_ - 1);
            --tables_;
            return;
        }
        if (tables_ == 0 || tables_ > kMaxLevels)
            return;
        Level& l = levels_[size_t(tables_ - 1)];
        switch (tag) {
        case Tag::Td:
        case Tag::Th:
            endCell(l);
            break;
        case Tag::Tr:
            endCell(l);
            l.inRow = false;
            break;
        case Tag::P:
        case Tag::Div:
        case Tag::Li:
            if (l.inCell)
                l.cell.blockBoundary();
            break;
        default:
            break;
        }
    }

    // Character data: the innermost table's open cell, and the open cells of the tables
    // around it, which hold it as the text of a nested table.
    void text(const xmlChar* s, int len) {
        if (failed() || done_)
            return;
        for (int i = 0; i < openLevels(); ++i) {
            Level& l = levels_[size_t(i)];
            if (!l.inCell)
                continue;
            l.cell.append(s, len);
            grew(l, i == tables_ - 1);
        }
    }

    // Parser errors and processing instructions: a page has a few. Each costs the parser a
    // formatted message or more; a flood of them is no roll, and is refused before it costs
    // seconds.
    void noise() {
        if (cancelRequested() && !failed())
            fail(cancelledText());
        if (++noise_ > maxNoise_ && !failed())
            fail(corrupt(QStringLiteral("HTML の誤りが多すぎます")));
    }

  private:
    static constexpr qint64 kMaxNoise = 100'000;
    static constexpr qint64 kNoiseBytesPerAllowance = 64;
    // Tables read side by side at most: a layout table or two around a roll whose cells hold
    // small tables nest four deep. A table nested deeper is text of the cells around it.
    static constexpr int kMaxLevels = 8;

    // One open table.
    struct Level {
        explicit Level(int keptRows) : cells(keptRows) {}
        SheetCells cells;
        qint64 count = 0; // its own cells that hold a value
        bool marked = false;
        bool overlong = false; // a cell with a nested table grew past what a cell may hold
        bool inRow = false;
        bool inCell = false;
        bool cellHoldsTable = false; // the open cell holds a nested table
        qint64 row = -1, col = 0, cellCol = 0;
        CellText cell;
        // Spans, with rows counted across the tables at this depth (see Coverage).
        Coverage coverage;
        qint64 rowBase = 0;      // the table's first row
        qint64 lastCovered = -1; // the last row any span reaches
    };

    int keptRows() const { return int(std::min<qint64>(cells_.keptRows(), INT_MAX)); }
    int openLevels() const { return std::min(tables_, kMaxLevels); }

    void fail(const QString& reason) {
        if (reason_.isEmpty())
            reason_ = reason;
        if (parser_)
            xmlStopParser(parser_);
    }

    // After a cell's text grew: too long a text of its own refuses the page at once (a flood
    // of text or line breaks is no roll); one that a nested table made too long only keeps its
    // table from being read, as that may be a layout table around the roll.
    void grew(Level& l, bool own) {
        if (!l.cell.full())
            return;
        if (own && !l.cellHoldsTable)
            fail(corrupt(QStringLiteral("セルの文字列が長すぎます")));
        else
            l.overlong = true;
    }

    void startTable(int level) {
        if (levels_.size() <= size_t(level))
            levels_.emplace_back(keptRows());
        bool insideMarked = false;
        for (int i = 0; i < level; ++i)
            insideMarked = insideMarked || levels_[size_t(i)].marked;
        Level& l = levels_[size_t(level)];
        l.cells = SheetCells(keptRows());
        l.count = 0;
        l.marked = publishDepth_ > 0 && !insideMarked;
        l.overlong = false;
        l.inRow = false;
        l.inCell = false;
        l.row = -1;
        l.col = 0;
        l.rowBase = std::max(l.rowBase, l.lastCovered + 1);
    }

    void endTable(int level) {
        Level& l = levels_[size_t(level)];
        endCell(l);
        l.inRow = false;
        if (failed())
            return;
        if (l.marked && l.count > 0) {
            if (l.overlong) {
                fail(corrupt(QStringLiteral("セルの文字列が長すぎます")));
                return;
            }
            best_ = std::move(l.cells);
            bestOverlong_ = false;
            found_ = true;
            done_ = true;
            return;
        }
        if (!found_ || l.count > bestCount_) {
            best_ = std::move(l.cells);
            bestCount_ = l.count;
            bestOverlong_ = l.overlong;
            found_ = true;
        }
    }

    void startRow(Level& l) {
        endCell(l);
        if (++l.row >= kSheetRows) {
            fail(QStringLiteral("表の行が多すぎます（1048576 行まで）"));
            return;
        }
        l.inRow = true;
        l.col = 0;
    }

    void startCell(Level& l, const xmlChar** atts) {
        if (++cellsSeen_ > kMaxCells) {
            fail(QStringLiteral("ファイルが大きすぎます（セルが多すぎます）"));
            return;
        }
        // Cells that a rowspan from above reaches into are passed over.
        l.col = l.coverage.nextFree(l.col, l.rowBase + l.row);
        const qint64 colspan = spanOf(attributeOf(atts, "colspan"), kMaxColSpan);
        const qint64 rowspan = spanOf(attributeOf(atts, "rowspan"), kMaxRowSpan);
        if (l.col + colspan > kSheetCols) {
            fail(QStringLiteral("表の列が多すぎます（16384 列まで）"));
            return;
        }
        // A merged area's text lies in its top-left cell; the cells it covers hold none.
        if (rowspan > 1) {
            const qint64 last = l.rowBase + l.row + rowspan - 1;
            l.coverage.cover(l.col, l.col + colspan, last);
            l.lastCovered = std::max(l.lastCovered, last);
        }
        l.cellCol = l.col;
        l.col += colspan;
        l.inCell = true;
        l.cellHoldsTable = false;
        l.cell.clear();
    }

    void endCell(Level& l) {
        if (!l.inCell)
            return;
        l.inCell = false;
        // An empty cell holds no value: it is no used cell.
        if (!l.cell.holdsValue() || failed())
            return;
        ++l.count;
        if (!l.cells.wants(l.row)) {
            l.cells.touch(l.row, l.cellCol);
            return;
        }
        if (!l.cells.addUtf8(l.row, l.cellCol, l.cell.text()))
            fail(QStringLiteral("ファイルが大きすぎます（読み込むセルが多すぎます）"));
    }

    SheetCells& cells_;
    xmlParserCtxtPtr& parser_;
    const qint64 maxNoise_;
    QString reason_;
    std::exception_ptr exception_;
    int depth_ = 0;
    int publishDepth_ = 0;
    int tables_ = 0;            // open table elements
    std::vector<Level> levels_; // by depth: the open tables, and those once open that deep
    bool found_ = false;        // best_ holds a table
    bool done_ = false;
    SheetCells best_;
    qint64 bestCount_ = 0;
    bool bestOverlong_ = false;
    qint64 cellsSeen_ = 0;
    qint64 noise_ = 0;
};

void onStart(void* ud, const xmlChar* name, const xmlChar** atts) {
    static_cast<TableReader*>(ud)->guarded([&](TableReader& r) { r.start(name, atts); });
}
void onEnd(void* ud, const xmlChar* name) {
    static_cast<TableReader*>(ud)->guarded([&](TableReader& r) { r.end(name); });
}
void onText(void* ud, const xmlChar* s, int len) {
    static_cast<TableReader*>(ud)->guarded([&](TableReader& r) { r.text(s, len); });
}
// Scripts and style sheets are no text of the page.
void onScript(void*, const xmlChar*, int) {}
// The parser's complaints about a page are not for the user: it reads what it can. They are
// counted, as are processing instructions.
void onError(void* ud, const char*, ...) {
    static_cast<TableReader*>(ud)->guarded([](TableReader& r) { r.noise(); });
}
void onInstruction(void* ud, const xmlChar*, const xmlChar*) {
    static_cast<TableReader*>(ud)->guarded([](TableReader& r) { r.noise(); });
}

} // namespace

bool readHtml(QByteArrayView data, SheetCells& cells, QString& error) {
    if (data.size() > kMaxDocumentBytes) {
        error = QStringLiteral("ファイルが大きすぎます（HTML は 64 MB まで）");
        return false;
    }
    // The encoding: a byte-order mark, else the page's meta charset, else the bytes decide
    // as for CSV files (UTF-8, or code page 932).
    QByteArray from;
    if (data.startsWith("\xEF\xBB\xBF")) {
        from = "UTF-8";
        data = data.sliced(3);
    } else if (data.startsWith("\xFF\xFE")) {
        from = "UTF-16LE";
        data = data.sliced(2);
    } else if (data.startsWith("\xFE\xFF")) {
        from = "UTF-16BE";
        data = data.sliced(2);
    } else {
        from = charsetName(metaCharset(data));
    }
    if (from.isEmpty())
        from = utf8Explains(data) ? "UTF-8" : "CP932";
    auto converter = std::make_unique<ToUtf8>(from);
    if (!converter->valid())
        converter = std::make_unique<ToUtf8>(utf8Explains(data) ? "UTF-8" : "CP932");
    if (!converter->valid()) {
        error = QStringLiteral("文字コードを変換できません");
        return false;
    }

    htmlSAXHandler sax;
    memset(&sax, 0, sizeof sax);
    sax.startElement = onStart;
    sax.endElement = onEnd;
    sax.characters = onText;
    sax.ignorableWhitespace = onText;
    sax.cdataBlock = onScript;
    sax.processingInstruction = onInstruction;
    sax.warning = onError;
    sax.error = onError;
    sax.fatalError = onError;
    xmlInitParser();
    xmlParserCtxtPtr parser = nullptr;
    TableReader reader(cells, parser, data.size());
    parser = htmlCreatePushParserCtxt(&sax, &reader, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
    if (!parser) {
        error = QStringLiteral("メモリが足りません");
        return false;
    }
    struct Free {
        xmlParserCtxtPtr& p;
        ~Free() { htmlFreeParserCtxt(p); }
    } freeParser{parser};
    // Nothing is fetched; the text is UTF-8 already, whatever the page declares.
    htmlCtxtUseOptions(parser, HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC | HTML_PARSE_RECOVER);

    QByteArray utf8;
    AttributeScan attributes;
    for (qsizetype at = 0;;) {
        const qsizetype n = std::min<qsizetype>(kChunk, data.size() - at);
        const bool last = at + n == data.size();
        converter->convert(data.sliced(at, n), last, utf8);
        if (!attributes.feed(utf8)) {
            error = corrupt(QStringLiteral("1 つの要素の属性が多すぎます（%1 個まで）")
                                .arg(AttributeScan::kMaxAttributes));
            return false;
        }
        htmlParseChunk(parser, utf8.constData(), int(utf8.size()), last);
        at += n;
        if (last || reader.failed() || reader.done())
            break;
        if (cancelRequested()) {
            error = cancelledText();
            return false;
        }
    }
    reader.rethrow();
    if (reader.failed()) {
        error = reader.reason();
        return false;
    }
    if (!reader.finish()) {
        error = reader.failed() ? reader.reason() : QStringLiteral("HTML ファイルに表がありません");
        return false;
    }
    return true;
}

} // namespace files
