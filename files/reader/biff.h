#pragma once
// Building blocks of the BIFF5/BIFF8 record stream inside a legacy workbook: record
// iteration, strings that run on into CONTINUE records, the shared string table and the
// 8-bit code pages of BIFF5. All of them read the stream in place.
#include "ole2.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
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
    qsizetype pos = 0; // of the data in the stream
    QByteArrayView data;
};

// Walks the records of a stream from a given offset.
class Records {
  public:
    Records(const ole2::Stream& stream, qsizetype pos) : stream_(stream), pos_(pos) {}
    // The next record, whose data stays valid until the next call; false at the end of the
    // stream or at a record whose length runs past it, which overrun() then tells.
    bool next(Record& r);
    bool overrun() const { return overrun_; }

  private:
    const ole2::Stream& stream_;
    qsizetype pos_;
    bool overrun_ = false;
    QByteArray scratch_;
};

// Reads record data, optionally running on into the CONTINUE records after it. Plain bytes
// run straight on across a boundary; string characters resume after a fresh option byte that
// tells their width anew.
class Continued {
  public:
    struct Mark {
        qsizetype pos, end;
    };
    // The data [pos, end) of one record; with `follow`, the CONTINUE records after it too.
    Continued(const ole2::Stream& stream, qsizetype pos, qsizetype end, bool follow)
        : stream_(stream), pos_(pos), end_(end), follow_(follow) {}

    bool readU8(quint8& v);
    bool readU16(quint16& v);
    bool readU32(quint32& v);
    bool skip(quint64 n);
    bool atEnd();
    Mark mark() const { return {pos_, end_}; }
    void seek(Mark m) {
        pos_ = m.pos, end_ = m.end;
        avail_ = 0;
    }
    // Appends `count` characters, 1 byte (Latin-1) or 2 bytes (UTF-16LE) wide, to `out`, or
    // only passes them when `out` is null.
    bool chars(quint32 count, bool wide, QString* out);
    // One BIFF8 string: its length (2 bytes, or 1 with shortLength), option byte, characters,
    // then its rich-text runs and phonetic block, which are skipped.
    bool unicodeString(bool shortLength, QString* out);

  private:
    bool nextRecord();
    bool raw(char* dst, qsizetype n);
    // Makes the bytes at pos_ that lie in one run of the stream (up to end_) readable at p_;
    // false at the record's end.
    bool fill();
    void advance(qsizetype n) {
        p_ += n;
        avail_ -= n;
        pos_ += n;
    }

    const ole2::Stream& stream_;
    qsizetype pos_, end_;
    bool follow_;
    // Most reads are a few bytes inside one run: they come straight from there.
    const char* p_ = nullptr;
    qsizetype avail_ = 0;
    QByteArray scratch_;
};

// BIFF8's shared string table. Checked whole once; a text is decoded when a cell asks for it,
// from the nearest of the places noted every few strings, so the table costs next to no
// memory whatever its size.
class SharedStrings {
  public:
    // Reads the SST record's data [pos, end) and its CONTINUE records. False when a string
    // runs past them.
    bool parse(const ole2::Stream& stream, qsizetype pos, qsizetype end);
    qsizetype size() const { return count_; }
    // Replaces `out` with entry `index` (< size()).
    void at(qsizetype index, QString& out) const;

  private:
    static constexpr qsizetype kStride = 32;
    // Where recent look-ups left off. Cells mostly ask for the entry after one asked for
    // before (a writer adds texts as it meets them), often taking turns with a few entries
    // used over and over: a look-up resumes at the closest of these instead of a mark.
    struct Cursor {
        qsizetype index = -1; // of the entry at `mark`
        Continued::Mark mark{};
        quint64 used = 0;
    };
    static constexpr int kCursors = 4;

    const ole2::Stream* stream_ = nullptr;
    std::vector<Continued::Mark> marks_;
    qsizetype count_ = 0;
    mutable Cursor cursors_[kCursors];
    mutable quint64 lookups_ = 0;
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
