#pragma once
// Building blocks of the BIFF5/BIFF8 record stream inside a legacy workbook: record
// iteration, strings that run on into CONTINUE records, the shared string table and the
// 8-bit code pages of BIFF5.
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QtEndian>
#include <vector>

namespace files::biff {

inline quint16 u16(const char* p) {
    return qFromLittleEndian<quint16>(p);
}
inline quint32 u32(const char* p) {
    return qFromLittleEndian<quint32>(p);
}
double f64(const char* p);
// An RK value: a shortened double or a 30-bit integer, either possibly divided by 100.
double rkValue(quint32 rk);

struct Record {
    quint16 type = 0;
    QByteArrayView data;
};

// Walks the records of a stream from a given offset.
class Records {
  public:
    Records(QByteArrayView stream, qsizetype pos) : stream_(stream), pos_(pos) {}
    // The next record; false at the end of the stream or at a record whose header or
    // length runs past it, which overrun() then tells.
    bool next(Record& r);
    // Type of the record next() would give, or -1 when there is none.
    int peekType() const;
    bool overrun() const { return overrun_; }

  private:
    QByteArrayView stream_;
    qsizetype pos_;
    bool overrun_ = false;
};

// Reads a record together with the CONTINUE records after it. Plain bytes run straight on
// across a boundary; string characters resume after a fresh option byte that tells their
// width anew.
class Continued {
  public:
    Continued() = default;
    explicit Continued(QByteArrayView first) { add(first); }
    void add(QByteArrayView segment) { segs_.push_back(segment); }

    bool readU8(quint8& v);
    bool readU16(quint16& v);
    bool readU32(quint32& v);
    bool skip(quint64 n);
    bool atEnd();
    // Total bytes of all segments: an upper bound for any count read from them.
    qsizetype totalSize() const;
    // Appends `count` characters, 1 byte (Latin-1) or 2 bytes (UTF-16LE) wide.
    bool chars(quint32 count, bool wide, QString& out);
    // Appends one BIFF8 string: its length (2 bytes, or 1 with shortLength), option byte,
    // characters, then skips its rich-text runs and phonetic block.
    bool unicodeString(bool shortLength, QString& out);

  private:
    bool raw(char* dst, qsizetype n);

    std::vector<QByteArrayView> segs_;
    size_t seg_ = 0;
    qsizetype pos_ = 0;
};

// BIFF8's shared string table, all texts in one buffer.
class SharedStrings {
  public:
    // Reads the SST record's data (with its CONTINUE records). False when a string runs
    // past the table's bytes.
    bool parse(Continued& sst);
    qsizetype size() const { return qsizetype(starts_.size()) - 1; }
    QStringView at(qsizetype index) const;

  private:
    QString pool_;
    std::vector<quint32> starts_{0};
};

// Text of BIFF5 files, stored in the workbook's code page (its CODEPAGE record).
class CodePage {
  public:
    explicit CodePage(int codePage);
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;
    QString decode(QByteArrayView bytes);

  private:
    void* cd_ = nullptr;
};

} // namespace files::biff
