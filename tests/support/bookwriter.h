#pragma once
// Small workbooks made on the spot for tests and benchmarks, so that large or odd files need
// not be committed: one sheet of cells as .xlsx (texts in shared strings, as spreadsheet
// programs write them), as .xls (BIFF8 or BIFF5 inside a compound file) or as CSV. The cells
// may lie anywhere the file's fields can say, also where a spreadsheet program would not put
// them (an .xls column past IV). Links libzip.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <deque>
#include <vector>
#include <zip.h>

namespace bookwriter {

struct Cell {
    qint64 row, col; // from 0
    QString text;
    bool number = false; // written as a number; `text` holds its digits
    // Written as it stands in place of the value, for what no writer's value looks like: in
    // .xlsx the rest of the c element after its r attribute (` t="str"><f>A1</f></c>`), in
    // .xls the data of a record of type `rawType` after the row and column.
    QByteArray raw = {};
    quint16 rawType = 0;
};

inline QString address(qint64 row, qint64 col) {
    QString letters;
    for (qint64 n = col + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'A' + char16_t((n - 1) % 26)));
    return letters + QString::number(row + 1);
}

inline std::vector<Cell> sorted(std::vector<Cell> cells) {
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        return a.row < b.row || (a.row == b.row && a.col < b.col);
    });
    return cells;
}

inline QByteArray xmlEscaped(const QString& s) {
    return s.toHtmlEscaped().toUtf8();
}

// ---- .csv -------------------------------------------------------------------------------

// As the tool saves a roll: UTF-8, CR LF; no field needs quotes.
inline QByteArray csvBytes(const std::vector<Cell>& unsorted) {
    const std::vector<Cell> cells = sorted(unsorted);
    QByteArray out;
    qint64 row = 0, col = 0;
    for (const Cell& c : cells) {
        for (; row < c.row; ++row, col = 0)
            out += "\r\n";
        for (; col < c.col; ++col)
            out += ',';
        out += c.text.toUtf8();
    }
    return out + "\r\n";
}

// ---- .xlsx ------------------------------------------------------------------------------

inline bool writeXlsx(const QString& path, const std::vector<Cell>& unsorted) {
    const std::vector<Cell> cells = sorted(unsorted);
    QByteArray sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                       "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                       "main\"><sheetData>";
    QByteArray strings;
    int stringCount = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        if (i == 0 || cells[i - 1].row != c.row)
            sheet += "<row r=\"" + QByteArray::number(c.row + 1) + "\">";
        sheet += "<c r=\"" + address(c.row, c.col).toLatin1() + "\"";
        if (!c.raw.isEmpty()) {
            sheet += c.raw;
        } else if (c.number) {
            sheet += "><v>" + c.text.toLatin1() + "</v></c>";
        } else {
            sheet += " t=\"s\"><v>" + QByteArray::number(stringCount++) + "</v></c>";
            strings += "<si><t>" + xmlEscaped(c.text) + "</t></si>";
        }
        if (i + 1 == cells.size() || cells[i + 1].row != c.row)
            sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    const QByteArray count = QByteArray::number(stringCount);
    const QByteArray sst = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                           "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                           "main\" count=\"" +
                           count + "\" uniqueCount=\"" + count + "\">" + strings + "</sst>";
    const QByteArray rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const QByteArray pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
    const QByteArray ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
    const std::vector<std::pair<const char*, QByteArray>> parts = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
         "Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
         "relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
             ct +
             "sheet.main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" "
             "ContentType=\"" +
             ct + "worksheet+xml\"/><Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" +
             ct + "sharedStrings+xml\"/></Types>"},
        {"_rels/.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                        "<Relationships xmlns=\"" +
                            pkg + "\"><Relationship Id=\"rId1\" Type=\"" + rel +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<workbook "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
             rel +
             "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
             "</workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"" +
             pkg + "\"><Relationship Id=\"rId1\" Type=\"" + rel +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
             rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", sheet},
        {"xl/sharedStrings.xml", sst},
    };
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    for (const auto& [name, bytes] : parts) {
        // The bytes stay alive in `parts` until zip_close() has written them.
        zip_source_t* src = zip_source_buffer(z, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        if (!src || zip_file_add(z, name, src, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

// ---- .xls -------------------------------------------------------------------------------

inline void put16(QByteArray& b, quint16 v) {
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}
inline void put32(QByteArray& b, quint32 v) {
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}
inline void record(QByteArray& b, quint16 type, const QByteArray& data) {
    put16(b, type);
    put16(b, quint16(data.size()));
    b += data;
}

// The workbook stream: globals naming one worksheet, then the sheet's cells. Rows and columns
// are written as the 16-bit fields hold them, unchecked.
// With `mulrk`, number cells side by side in a row go into one MULRK record, as Excel writes
// them (the numbers must be integers that fit in 30 bits).
inline QByteArray biffStream(const std::vector<Cell>& unsorted, bool biff8, bool mulrk = false) {
    const std::vector<Cell> cells = sorted(unsorted);
    auto bof = [&](quint16 kind) {
        QByteArray d;
        put16(d, biff8 ? 0x0600 : 0x0500);
        put16(d, kind);
        put16(d, 0x0DBB);
        put16(d, 0x07CC);
        if (biff8) {
            put32(d, 0);
            put32(d, 0x06);
        }
        return d;
    };
    QByteArray globals;
    record(globals, 0x0809, bof(0x0005));
    QByteArray sheetName = "Sheet1";
    QByteArray bound;
    put32(bound, 0); // the sheet's offset, set below
    bound += '\0';   // visible
    bound += '\0';   // worksheet
    bound += char(sheetName.size());
    if (biff8)
        bound += '\0'; // 8-bit characters
    bound += sheetName;
    const qsizetype boundAt = globals.size() + 4;
    record(globals, 0x0085, bound);
    record(globals, 0x000A, {});
    qToLittleEndian(quint32(globals.size()), globals.data() + boundAt);

    QByteArray sheet;
    record(sheet, 0x0809, bof(0x0010));
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        size_t run = i;
        while (mulrk && c.number && run + 1 < cells.size() && cells[run + 1].number &&
               cells[run + 1].row == c.row && cells[run + 1].col == cells[run].col + 1)
            ++run;
        if (run > i) {
            QByteArray d;
            put16(d, quint16(c.row));
            put16(d, quint16(c.col));
            for (size_t k = i; k <= run; ++k) {
                put16(d, 0x0F);
                put32(d, quint32(cells[k].text.toInt()) << 2 | 2); // an integer RK
            }
            put16(d, quint16(cells[run].col));
            record(sheet, 0x00BD, d);
            i = run;
            continue;
        }
        QByteArray d;
        put16(d, quint16(c.row));
        put16(d, quint16(c.col));
        if (!c.raw.isEmpty()) {
            record(sheet, c.rawType, d + c.raw);
            continue;
        }
        put16(d, 0x0F);
        if (c.number) {
            char f[8];
            qToLittleEndian(c.text.toDouble(), f);
            d.append(f, 8);
            record(sheet, 0x0203, d);
        } else if (biff8) {
            put16(d, quint16(c.text.size()));
            d += '\x01'; // UTF-16LE characters
            for (const QChar ch : c.text)
                put16(d, ch.unicode());
            record(sheet, 0x0204, d);
        } else {
            const QByteArray latin = c.text.toLatin1();
            put16(d, quint16(latin.size()));
            d += latin;
            record(sheet, 0x0204, d);
        }
    }
    record(sheet, 0x000A, {});
    QByteArray stream = globals + sheet;
    // Smaller streams go into the mini stream, which this writer does not make.
    if (stream.size() < 4096)
        stream.append(4096 - stream.size(), '\0');
    return stream;
}

// A compound file holding one stream: the stream's sectors, then one directory sector, then
// the FAT. Sectors of 512 bytes (version 3), or of 4096 bytes (version 4) for a stream too
// large for the 109 FAT sectors that the header lists.
inline QByteArray compoundFile(const QString& streamName, const QByteArray& stream) {
    constexpr quint32 kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;
    const int shift = stream.size() < (6 << 20) ? 9 : 12;
    const qsizetype size = qsizetype(1) << shift;
    const quint32 perFat = quint32(size / 4);
    const quint32 streamSectors = quint32((stream.size() + size - 1) / size);
    quint32 fatSectors = 1;
    while ((streamSectors + 1 + fatSectors) > fatSectors * perFat)
        ++fatSectors;
    const quint32 dirSector = streamSectors;
    QByteArray out;
    out += QByteArray::fromHex("D0CF11E0A1B11AE1");
    out += QByteArray(16, '\0');
    put16(out, 0x003E);
    put16(out, shift == 9 ? 3 : 4);
    put16(out, 0xFFFE);
    put16(out, quint16(shift));
    put16(out, 6);
    out += QByteArray(6, '\0');
    put32(out, shift == 9 ? 0 : 1); // directory sectors (version 3: always 0)
    put32(out, fatSectors);
    put32(out, dirSector);
    put32(out, 0);
    put32(out, 4096);
    put32(out, kEnd); // no mini FAT
    put32(out, 0);
    put32(out, kEnd); // no DIFAT sectors
    put32(out, 0);
    for (quint32 i = 0; i < 109; ++i)
        put32(out, i < fatSectors ? dirSector + 1 + i : kFree);
    out.append(size - out.size(), '\0'); // the header fills the first sector

    QByteArray body = stream;
    body.append(qsizetype(streamSectors) * size - stream.size(), '\0');
    auto entry = [](const QString& name, quint8 type, quint32 child, quint32 start, quint32 bytes) {
        QByteArray e;
        for (const QChar ch : name)
            put16(e, ch.unicode());
        e.append(64 - e.size(), '\0');
        put16(e, quint16(name.isEmpty() ? 0 : (name.size() + 1) * 2));
        e += char(type);
        e += '\x01'; // black
        put32(e, 0xFFFFFFFF);
        put32(e, 0xFFFFFFFF);
        put32(e, child);
        e += QByteArray(16 + 4 + 16, '\0');
        put32(e, start);
        put32(e, bytes);
        put32(e, 0);
        return e;
    };
    QByteArray directory = entry(QStringLiteral("Root Entry"), 5, 1, kEnd, 0);
    directory += entry(streamName, 2, 0xFFFFFFFF, 0, quint32(stream.size()));
    while (directory.size() < size)
        directory += entry(QString(), 0, 0xFFFFFFFF, 0, 0);
    body += directory;
    QByteArray fat;
    for (quint32 s = 0; s < streamSectors; ++s)
        put32(fat, s + 1 < streamSectors ? s + 1 : kEnd);
    put32(fat, kEnd); // the directory
    for (quint32 i = 0; i < fatSectors; ++i)
        put32(fat, kFatSect);
    fat.append(qsizetype(fatSectors) * size - fat.size(), '\xFF');
    return out + body + fat;
}

inline QByteArray xlsBytes(const std::vector<Cell>& cells, bool biff8 = true, bool mulrk = false) {
    return compoundFile(biff8 ? QStringLiteral("Workbook") : QStringLiteral("Book"),
                        biffStream(cells, biff8, mulrk));
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline bool writeXls(const QString& path, const std::vector<Cell>& cells, bool biff8 = true) {
    return writeFile(path, xlsBytes(cells, biff8));
}

// A roll: a header row and `rows` - 1 students, `cols` columns from A, plus `extra` cells.
inline std::vector<Cell> roll(int rows, int cols, std::vector<Cell> extra = {}) {
    std::vector<Cell> cells;
    cells.reserve(size_t(rows) * size_t(cols) + extra.size());
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (r == 0)
                cells.push_back(
                    {r, c, c == 0 ? QStringLiteral("ID") : QStringLiteral("列%1").arg(c)});
            else if (c == 0)
                cells.push_back({r, c, QStringLiteral("S%1").arg(r, 5, 10, QChar(u'0'))});
            else if (c % 3 == 2)
                cells.push_back({r, c, QString::number(r * 7 + c), true});
            else
                cells.push_back({r, c, QStringLiteral("名前%1-%2").arg(r).arg(c)});
        }
    }
    cells.insert(cells.end(), extra.begin(), extra.end());
    return cells;
}

} // namespace bookwriter
