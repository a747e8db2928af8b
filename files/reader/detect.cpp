#include "detect.h"

#include <algorithm>
#include <cstring>

namespace files {

namespace {

bool startsWith(QByteArrayView data, const char* magic, qsizetype n) {
    return data.size() >= n && memcmp(data.data(), magic, size_t(n)) == 0;
}

// The start of a text file, past a byte-order mark and white space, in lower case; of UTF-16
// text, the low bytes (enough to tell the markup).
QByteArray textStart(QByteArrayView data) {
    QByteArrayView v = data.first(std::min<qsizetype>(data.size(), 4096));
    QByteArray narrow;
    if (v.startsWith("\xFF\xFE") || v.startsWith("\xFE\xFF")) {
        for (qsizetype i = v[0] == '\xFF' ? 2 : 3; i < v.size(); i += 2)
            narrow += v[i];
        v = narrow;
    }
    if (v.startsWith("\xEF\xBB\xBF"))
        v = v.sliced(3);
    while (!v.isEmpty() &&
           (v.front() == ' ' || v.front() == '\t' || v.front() == '\r' || v.front() == '\n'))
        v = v.sliced(1);
    return v.toByteArray().toLower();
}

// Text rather than binary data: no control characters but tab, line ends, form feed and the
// end-of-file mark, or a byte-order mark of UTF-16 (whose text holds NUL bytes).
bool isText(QByteArrayView data) {
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF"))
        return true;
    const QByteArrayView start = data.first(std::min<qsizetype>(data.size(), 4096));
    return std::none_of(start.begin(), start.end(), [](char c) {
        return uchar(c) < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A;
    });
}

} // namespace

FileKind detectKind(QByteArrayView data, const QString& path, QString& reason) {
    if (startsWith(data, "PK\x03\x04", 4) || startsWith(data, "PK\x05\x06", 4))
        return FileKind::Xlsx;
    if (startsWith(data, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
        return FileKind::Ole2;
    if (path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return FileKind::Csv;

    if (data.isEmpty()) {
        reason = QStringLiteral("ファイルが空です");
        return FileKind::Refused;
    }
    const bool xls = path.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive);
    const QByteArray text = textStart(data);
    if (text.startsWith("<?xml") && text.contains("urn:schemas-microsoft-com:office:spreadsheet")) {
        if (xls)
            return FileKind::XmlSpreadsheet;
        reason = QStringLiteral("XML スプレッドシート形式には対応していません（.xlsx 形式で保存し"
                                "直してください）");
        return FileKind::Refused;
    }
    if (text.startsWith("<html") || text.startsWith("<!doctype html") ||
        text.startsWith("<table") || text.startsWith("<meta") || text.contains("<html") ||
        (text.startsWith("<") && text.contains("<table"))) {
        if (xls)
            return FileKind::Html;
        reason = QStringLiteral("HTML 形式のファイルは読み込めません（.xlsx 形式で保存し直して"
                                "ください）");
        return FileKind::Refused;
    }
    if (text.startsWith("<?xml") || text.startsWith("<")) {
        reason = QStringLiteral("XML 形式のファイルは読み込めません（.xlsx 形式で保存し直して"
                                "ください）");
        return FileKind::Refused;
    }
    // A bare BIFF stream begins with its BOF record: 0009 (BIFF2), 0209 (BIFF3), 0409 (BIFF4),
    // 0809 (BIFF5 and later, which Excel keeps inside an OLE2 file).
    if (data.size() >= 4 && data[0] == '\x09' &&
        (data[1] == '\x00' || data[1] == '\x02' || data[1] == '\x04' || data[1] == '\x08')) {
        const int length = uchar(data[2]) | (uchar(data[3]) << 8);
        if (length >= 4 && length <= 20) {
            reason = QStringLiteral("古い形式の Excel ファイル（Excel 4.0 以前）には対応していませ"
                                    "ん");
            return FileKind::Refused;
        }
    }
    if (xls && isText(data))
        return FileKind::Tsv;
    reason = QStringLiteral("Excel のブックでも CSV ファイルでもありません");
    return FileKind::Refused;
}

} // namespace files
