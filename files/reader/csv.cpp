// CSV files, and tab-separated text as the spreadsheet program opens it under .xls: RFC 4180
// fields (with the tab in place of the comma), every field kept as the text written in the
// file.
#include "cancel.h"
#include "legacytext.h"
#include "readers.h"

#include <cstring>
#include <string>

namespace files {

namespace {

// A sheet's size: a file past it cannot be shown as one sheet.
constexpr qint64 kMaxRows = 1'048'576;
constexpr qint64 kMaxCols = 16'384;

bool isAscii(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// A byte-order mark of UTF-16, as the spreadsheet program writes its Unicode text.
bool utf16Marked(QByteArrayView data) {
    return data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF");
}

bool readDelimited(QByteArrayView data, char separator, const QString& kind, SheetCells& cells,
                   QString& error) {
    // UTF-16 is read as the UTF-8 it converts to (at most half as long again).
    QByteArray converted;
    if (utf16Marked(data)) {
        const bool little = data[0] == '\xFF';
        const QByteArrayView units = data.sliced(2, (data.size() - 2) / 2 * 2);
        QString text(units.size() / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const auto* u = reinterpret_cast<const uchar*>(units.data() + 2 * i);
            text[i] = QChar(little ? u[0] | (u[1] << 8) : (u[0] << 8) | u[1]);
        }
        converted = "\xEF\xBB\xBF" + text.toUtf8();
        data = converted;
    }
    const char* p = data.data();
    const char* const end = p + data.size();
    if (data.size() > 0 && memchr(p, '\0', static_cast<size_t>(data.size()))) {
        error = QStringLiteral("%1ではありません（NUL 文字を含みます）").arg(kind);
        return false;
    }
    // A byte-order mark says UTF-8; without one, the bytes decide (see utf8Explains).
    bool utf8 = true;
    if (data.size() >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        p += 3;
    else
        utf8 = utf8Explains(data);
    Cp932Decoder cp932;
    // Every kept field takes at least two bytes of the file with its separator.
    cells.reserve(data.size() / 2 + 1, data.size());

    qint64 row = 0, col = 0;
    std::string scratch; // a quoted field without its quotes
    auto putField = [&](std::string_view field) {
        if (field.empty())
            return true; // an empty field is not a used cell
        if (row >= kMaxRows || col >= kMaxCols) {
            error = row >= kMaxRows
                        ? QStringLiteral("%1の行が多すぎます（1048576 行まで）").arg(kind)
                        : QStringLiteral("%1の列が多すぎます（16384 列まで）").arg(kind);
            return false;
        }
        if (!cells.wants(row)) {
            cells.touch(row, col);
            return true;
        }
        const bool ok = utf8 || isAscii(field)
                            ? cells.addUtf8(row, col, field)
                            : cells.addText(row, col,
                                            cp932.decode(QByteArrayView(field.data(),
                                                                        qsizetype(field.size()))));
        if (!ok)
            error = QStringLiteral("%1が大きすぎます").arg(kind);
        return ok;
    };
    auto isBreak = [separator](char c) { return c == separator || c == '\r' || c == '\n'; };

    while (p < end) {
        std::string_view field;
        if (*p != '"') {
            const char* s = p;
            while (p < end && !isBreak(*p))
                ++p;
            field = std::string_view(s, static_cast<size_t>(p - s));
        } else {
            // Quoted: commas, line breaks and doubled quotes inside; an unclosed quote runs
            // to the end of the file. Text after the closing quote is kept as written.
            ++p;
            scratch.clear();
            while (p < end) {
                const auto* q = static_cast<const char*>(memchr(p, '"', size_t(end - p)));
                if (!q) {
                    scratch.append(p, size_t(end - p));
                    p = end;
                    break;
                }
                scratch.append(p, size_t(q - p));
                p = q + 1;
                if (p < end && *p == '"') {
                    scratch += '"';
                    ++p;
                    continue;
                }
                const char* s = p;
                while (p < end && !isBreak(*p))
                    ++p;
                scratch.append(s, size_t(p - s));
                break;
            }
            field = scratch;
        }
        if (!putField(field))
            return false;
        if (p == end)
            break;
        if (*p == separator) {
            ++col;
            ++p;
            continue;
        }
        // CR LF, LF or a lone CR ends the line.
        if (*p == '\r' && p + 1 < end && p[1] == '\n')
            ++p;
        ++p;
        ++row;
        col = 0;
        if ((row & 0xFFF) == 0 && cancelRequested()) {
            error = cancelledText();
            return false;
        }
    }
    return true;
}

} // namespace

bool readCsv(QByteArrayView data, SheetCells& cells, QString& error) {
    return readDelimited(data, ',', QStringLiteral("CSV ファイル"), cells, error);
}

bool readTsv(QByteArrayView data, SheetCells& cells, QString& error) {
    return readDelimited(data, '\t', QStringLiteral("タブ区切りのテキストファイル"), cells, error);
}

} // namespace files
