// CSV files: RFC 4180 fields, every field kept as the text written in the file.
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

} // namespace

bool readCsv(QByteArrayView data, SheetCells& cells, QString& error) {
    const char* p = data.data();
    const char* const end = p + data.size();
    if (data.size() > 0 && memchr(p, '\0', static_cast<size_t>(data.size()))) {
        error = QStringLiteral("CSV ファイルではありません（NUL 文字を含みます）");
        return false;
    }
    // A byte-order mark says UTF-8; without one, text that is not valid UTF-8 is taken for
    // code page 932, as Japanese Windows programs write CSV files.
    bool utf8 = true;
    if (data.size() >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        p += 3;
    else
        utf8 = isValidUtf8(data);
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
                        ? QStringLiteral("CSV ファイルの行が多すぎます（1048576 行まで）")
                        : QStringLiteral("CSV ファイルの列が多すぎます（16384 列まで）");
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
            error = QStringLiteral("CSV ファイルが大きすぎます");
        return ok;
    };
    auto isBreak = [](char c) { return c == ',' || c == '\r' || c == '\n'; };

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
        if (*p == ',') {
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
    }
    return true;
}

} // namespace files
