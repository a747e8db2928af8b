// libFuzzer target for the .xlsx reader: any bytes must give cells or a reason.
//
// Input that starts with "PK" is read as a package as it stands. Any other input is a set of
// XML parts separated by kSeparator, in the order of kParts, which are stored uncompressed
// into a fresh package first: mutations then reach the XML handlers instead of dying in
// the deflate stream. Missing parts get a plain default.
#include "fuzz_reader.h"
#include "readers.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view kSeparator = "\n--part--\n";

struct Part {
    const char* name;
    const char* fallback;
};

constexpr std::array<Part, 5> kParts = {{
    {"_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"x/officeDocument\" "
                    "Target=\"xl/workbook.xml\"/></Relationships>"},
    {"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                        "</sheets></workbook>"},
    {"xl/_rels/workbook.xml.rels",
     "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" "
     "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"x/sharedStrings\" "
     "Target=\"sharedStrings.xml\"/></Relationships>"},
    {"xl/sharedStrings.xml", "<sst><si><t>a</t></si></sst>"},
    {"xl/worksheets/sheet1.xml", "<worksheet><sheetData/></worksheet>"},
}};

quint32 crc32(const QByteArray& data) {
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char b : data)
        c = table[(c ^ quint8(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void le(QByteArray& out, quint32 v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

// A zip of stored entries.
QByteArray storedZip(const QList<QByteArray>& parts) {
    QByteArray out, directory;
    for (size_t i = 0; i < kParts.size(); ++i) {
        const QByteArray name(kParts[i].name);
        const QByteArray& data = parts[qsizetype(i)];
        const quint32 crc = crc32(data);
        const quint32 offset = quint32(out.size());
        out += "PK\x03\x04";
        le(out, 20, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0, 4);
        le(out, crc, 4), le(out, quint32(data.size()), 4), le(out, quint32(data.size()), 4);
        le(out, quint32(name.size()), 2), le(out, 0, 2);
        out += name + data;
        directory += "PK\x01\x02";
        le(directory, 20, 2), le(directory, 20, 2), le(directory, 0, 2), le(directory, 0, 2);
        le(directory, 0, 4), le(directory, crc, 4), le(directory, quint32(data.size()), 4);
        le(directory, quint32(data.size()), 4), le(directory, quint32(name.size()), 2);
        le(directory, 0, 2), le(directory, 0, 2), le(directory, 0, 2), le(directory, 0, 2);
        le(directory, 0, 4), le(directory, offset, 4);
        directory += name;
    }
    const quint32 at = quint32(out.size());
    out += directory;
    out += "PK\x05\x06";
    le(out, 0, 4), le(out, quint32(kParts.size()), 2), le(out, quint32(kParts.size()), 2);
    le(out, quint32(directory.size()), 4), le(out, at, 4), le(out, 0, 2);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!input.startsWith("PK")) {
        QList<QByteArray> parts;
        qsizetype from = 0;
        while (parts.size() < qsizetype(kParts.size())) {
            const qsizetype at = input.indexOf(kSeparator.data(), from);
            parts << input.mid(from, at < 0 ? -1 : at - from);
            if (at < 0)
                break;
            from = at + qsizetype(kSeparator.size());
        }
        for (size_t i = size_t(parts.size()); i < kParts.size(); ++i)
            parts << QByteArray(kParts[i].fallback);
        input = storedZip(parts);
    }
    fuzzReader(files::readXlsx, input, files::SheetCells::kDefaultKeptRows, 512, 4);
    return 0;
}
