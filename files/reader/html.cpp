// HTML pages saved as .xls, as web-based school systems export their lists: the sheet is one
// table of the page. libxml2's HTML parser does the parsing, streamed through its SAX
// interface so that no document tree is built; the text reaches it already converted to
// UTF-8 here, so the encoding is decided once, before the parse.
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

// ---- the table -----------------------------------------------------------------------------

bool is(const xmlChar* name, const char* what) {
    return xmlStrcasecmp(name, reinterpret_cast<const xmlChar*>(what)) == 0;
}

const char* attributeOf(const xmlChar** atts, const char* name) {
    for (; atts && *atts; atts += 2) {
        if (is(atts[0], name))
            return atts[1] ? reinterpret_cast<const char*>(atts[1]) : "";
    }
    return nullptr;
}

// A span attribute: digits at its start, as browsers read it; 1 when there are none.
qint64 spanOf(const xmlChar** atts, const char* name, qint64 most) {
    const char* v = attributeOf(atts, name);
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

class TableReader {
  public:
    TableReader(SheetCells& cells, xmlParserCtxtPtr& parser) : cells_(cells), parser_(parser) {}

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
    bool found() const { return chosen_ != Chosen::None; }
    // The chosen table is complete and no other can take its place.
    bool done() const { return done_; }

    void start(const xmlChar* name, const xmlChar** atts) {
        if (failed() || done_)
            return;
        if (++depth_ > kMaxDepth) {
            fail(corrupt(QStringLiteral("HTML の入れ子が深すぎます")));
            return;
        }
        // The spreadsheet program's own web export puts the sheet's table in an element
        // marked with x:publishsource.
        if (publishDepth_ == 0 && attributeOf(atts, "x:publishsource"))
            publishDepth_ = depth_;
        if (is(name, "table")) {
            if (++tables_ == 1)
                startTable();
            return;
        }
        if (!reading_)
            return;
        if (tables_ > 1) {
            // A table inside a cell: its text belongs to that cell.
            if (inCell_ && is(name, "br"))
                lineBreak();
            else if (inCell_ && is(name, "tr"))
                blockBoundary();
            else if (inCell_ && (is(name, "td") || is(name, "th")))
                space();
            return;
        }
        if (is(name, "tr")) {
            startRow();
        } else if (is(name, "td") || is(name, "th")) {
            endCell();
            if (!inRow_)
                startRow();
            startCell(atts);
        } else if (inCell_) {
            if (is(name, "br"))
                lineBreak();
            else if (is(name, "p") || is(name, "div") || is(name, "li"))
                blockBoundary();
        }
    }

    void end(const xmlChar* name) {
        if (failed() || done_)
            return;
        if (depth_ == publishDepth_)
            publishDepth_ = 0;
        --depth_;
        if (is(name, "table")) {
            if (tables_ > 0 && --tables_ == 0)
                endTable();
            return;
        }
        if (!reading_ || tables_ > 1)
            return;
        if (is(name, "td") || is(name, "th")) {
            endCell();
        } else if (is(name, "tr")) {
            endCell();
            inRow_ = false;
        } else if (inCell_ && (is(name, "p") || is(name, "div") || is(name, "li"))) {
            blockBoundary();
        }
    }

    // Character data: runs of white space fold into one space, as a browser shows them; a
    // no-break space stays a space of its own.
    void text(const xmlChar* s, int len) {
        if (!inCell_ || failed() || done_)
            return;
        for (int i = 0; i < len; ++i) {
            const char c = char(s[i]);
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                space();
                continue;
            }
            if (uchar(c) == 0xC2 && i + 1 < len && s[i + 1] == 0xA0) {
                put(' ');
                ++i;
                continue;
            }
            put(c);
        }
        if (text_.size() > kMaxTextBytes)
            fail(corrupt(QStringLiteral("セルの文字列が長すぎます")));
    }

  private:
    enum class Chosen { None, First, Marked };

    void fail(const QString& reason) {
        if (reason_.isEmpty())
            reason_ = reason;
        if (parser_)
            xmlStopParser(parser_);
    }

    void startTable() {
        const bool marked = publishDepth_ > 0;
        // The first table, unless a later one is marked as the sheet.
        if (chosen_ == Chosen::None || (chosen_ == Chosen::First && marked)) {
            if (chosen_ != Chosen::None)
                cells_ = SheetCells(int(std::min<qint64>(cells_.keptRows(), INT_MAX)));
            chosen_ = marked ? Chosen::Marked : Chosen::First;
            reading_ = true;
            row_ = -1;
            inRow_ = false;
            coveredThrough_.clear();
        }
    }

    void endTable() {
        if (!reading_)
            return;
        endCell();
        reading_ = false;
        inRow_ = false;
        if (chosen_ == Chosen::Marked)
            done_ = true;
    }

    void startRow() {
        endCell();
        if (++row_ >= kSheetRows) {
            fail(QStringLiteral("表の行が多すぎます（1048576 行まで）"));
            return;
        }
        inRow_ = true;
        col_ = 0;
    }

    bool covered(qint64 col) const {
        return col < qint64(coveredThrough_.size()) && coveredThrough_[size_t(col)] >= row_;
    }

    void startCell(const xmlChar** atts) {
        if (++cellsSeen_ > kMaxCells) {
            fail(QStringLiteral("ファイルが大きすぎます（セルが多すぎます）"));
            return;
        }
        // Cells that a rowspan from above reaches into are passed over.
        while (covered(col_))
            ++col_;
        const qint64 colspan = spanOf(atts, "colspan", kMaxColSpan);
        const qint64 rowspan = spanOf(atts, "rowspan", kMaxRowSpan);
        if (col_ + colspan > kSheetCols) {
            fail(QStringLiteral("表の列が多すぎます（16384 列まで）"));
            return;
        }
        // A merged area's text lies in its top-left cell; the cells it covers hold none.
        if (rowspan > 1) {
            if (qint64(coveredThrough_.size()) < col_ + colspan)
                coveredThrough_.resize(size_t(col_ + colspan), -1);
            for (qint64 c = col_; c < col_ + colspan; ++c)
                coveredThrough_[size_t(c)] =
                    std::max(coveredThrough_[size_t(c)], row_ + rowspan - 1);
        }
        cellCol_ = col_;
        col_ += colspan;
        inCell_ = true;
        text_.clear();
        breaks_ = 0;
        space_ = false;
    }

    void endCell() {
        if (!inCell_)
            return;
        inCell_ = false;
        // Line breaks and spaces at the end show nothing (an exporter's <td><br></td> is an
        // empty cell); an empty cell holds no value: it is no used cell.
        if (text_.empty() || failed())
            return;
        if (!cells_.wants(row_)) {
            cells_.touch(row_, cellCol_);
            return;
        }
        if (!cells_.addUtf8(row_, cellCol_, text_))
            fail(QStringLiteral("ファイルが大きすぎます（読み込むセルが多すぎます）"));
    }

    // What lies between texts is written only when a text follows it.
    void space() {
        if (!text_.empty() || breaks_ > 0)
            space_ = true;
    }
    void lineBreak() {
        ++breaks_;
        space_ = false;
    }
    // Where a paragraph or a row of a nested table begins or ends: one line break, unless
    // the text is still empty or one is already due.
    void blockBoundary() {
        if (!text_.empty() && breaks_ == 0)
            breaks_ = 1;
        space_ = false;
    }
    void put(char c) {
        if (breaks_ > 0) {
            text_.append(size_t(std::min<qint64>(breaks_, qint64(kMaxTextBytes) + 1)), '\n');
            breaks_ = 0;
        } else if (space_ && !text_.empty() && text_.back() != '\n') {
            text_ += ' ';
        }
        space_ = false;
        text_ += c;
    }

    SheetCells& cells_;
    xmlParserCtxtPtr& parser_;
    QString reason_;
    std::exception_ptr exception_;
    int depth_ = 0;
    int publishDepth_ = 0;
    int tables_ = 0; // open table elements
    Chosen chosen_ = Chosen::None;
    bool reading_ = false; // inside the chosen table
    bool done_ = false;
    bool inRow_ = false;
    bool inCell_ = false;
    qint64 row_ = -1, col_ = 0, cellCol_ = 0;
    qint64 cellsSeen_ = 0;
    std::vector<qint64> coveredThrough_; // by column: the last row a rowspan reaches
    std::string text_;
    qint64 breaks_ = 0;  // line breaks due before the next text
    bool space_ = false; // a space due before the next text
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
// The parser's complaints about a page are not for the user: it reads what it can.
void quiet(void*, const char*, ...) {}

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
    sax.warning = quiet;
    sax.error = quiet;
    sax.fatalError = quiet;
    xmlInitParser();
    xmlParserCtxtPtr parser = nullptr;
    TableReader reader(cells, parser);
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
    cells.reserve(data.size() / 30, data.size() / 4);

    QByteArray utf8;
    for (qsizetype at = 0;;) {
        const qsizetype n = std::min<qsizetype>(kChunk, data.size() - at);
        const bool last = at + n == data.size();
        converter->convert(data.sliced(at, n), last, utf8);
        htmlParseChunk(parser, utf8.constData(), int(utf8.size()), last);
        at += n;
        if (last || reader.failed() || reader.done())
            break;
    }
    reader.rethrow();
    if (reader.failed()) {
        error = reader.reason();
        return false;
    }
    if (!reader.found()) {
        error = QStringLiteral("HTML ファイルに表がありません");
        return false;
    }
    return true;
}

} // namespace files
