#pragma once
// The compound file (OLE2) container of legacy Office files: a small FAT file system inside
// one file. Only what a workbook needs is read: the streams directly under the root storage.
//
// Every table, chain and size in the file is checked before use: a chain that loops, a
// sector past the end of the file or a size beyond the file's bytes ends the read with a
// reason, never with a hang. Streams are read in place, so memory stays a small fraction of
// the file's size whatever its tables claim.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <vector>

namespace files::ole2 {

// True when `data` starts with the compound file signature.
bool hasSignature(QByteArrayView data);

// A stream's bytes where they lie: runs of consecutive sectors in the file. Small streams,
// which live in 64-byte pieces of the mini stream, are copied (they are under 4 KB).
class Stream {
  public:
    Stream() = default;
    Stream(Stream&&) = default;
    Stream& operator=(Stream&&) = default;

    qsizetype size() const { return size_; }
    // Bytes [pos, pos + n), which must lie inside the stream: a view into the file when they
    // sit in one run, otherwise a copy in `scratch`.
    QByteArrayView bytes(qsizetype pos, qsizetype n, QByteArray& scratch) const;
    // As many of bytes [pos, pos + n) as lie in one run, never copied: at least one byte
    // when n > 0 and pos lies inside the stream.
    QByteArrayView span(qsizetype pos, qsizetype n) const;

  private:
    friend class CompoundFile;
    struct Run {
        qsizetype pos;     // in the stream
        qsizetype filePos; // in `base_`
        qsizetype length;
    };
    size_t locate(qsizetype pos) const;

    QByteArrayView base_;
    QByteArray copy_;
    std::vector<Run> runs_;
    qsizetype size_ = 0;
    mutable size_t last_ = 0; // reads are mostly sequential
};

class CompoundFile {
  public:
    // Reads the header, the sector tables and the root storage's entries of `file`, which
    // must outlive this object and the streams it hands out.
    bool open(QByteArrayView file, QString& error);
    // Entry id of the stream with this name directly under the root storage (names compare
    // case-insensitively, as the format does), or -1.
    qint64 find(QStringView name) const;
    bool read(qint64 entry, Stream& out, QString& error) const;

  private:
    struct Entry {
        quint8 type = 0;
        quint32 left = 0, right = 0, child = 0;
        quint32 start = 0;
        quint64 size = 0;
    };

    Entry entry(quint32 id) const;
    QString entryName(quint32 id) const;
    bool loadDifat(std::vector<quint32>& fatSectors, QString& error) const;
    template <class Next>
    bool chain(Next next, quint64 tableSize, quint32 start, quint64 limit, quint64 wanted,
               std::vector<quint32>& out, QString& error) const;
    bool readChain(quint32 start, quint64 size, bool toEnd, Stream& out, QString& error) const;
    bool loadDirectory(QString& error);

    QByteArrayView file_;
    quint32 sectorSize_ = 512;
    bool version4_ = false;
    quint64 sectorCount_ = 0; // sectors that start inside the file
    std::vector<quint32> fat_;
    Stream directory_;
    Stream miniFat_;
    Stream miniStream_;
    QString miniError_;
    std::vector<quint32> rootChildren_;
    mutable QByteArray scratch_;
};

} // namespace files::ole2
