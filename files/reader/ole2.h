#pragma once
// The compound file (OLE2) container of legacy Office files: a small FAT file system inside
// one file. Only what a workbook needs is read: the streams directly under the root storage.
//
// Every table, chain and size in the file is checked before use: a chain that loops, a
// sector past the end of the file or a size beyond the file's bytes ends the read with a
// reason, never with a hang or an allocation the bytes cannot back.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <vector>

namespace files::ole2 {

// True when `data` starts with the compound file signature.
bool hasSignature(QByteArrayView data);

// A stream's bytes: a view into the file when its sectors lie in order, otherwise a copy.
struct Stream {
    QByteArrayView data;
    QByteArray copy;
};

class CompoundFile {
  public:
    // Reads the header, the sector tables and the root storage's entries of `file`, which
    // must outlive this object.
    bool open(QByteArrayView file, QString& error);
    // Entry index of the stream with this name directly under the root storage (names compare
    // case-insensitively, as the format does), or -1.
    int find(QStringView name) const;
    bool read(int entry, Stream& out, QString& error) const;

  private:
    struct Entry {
        QString name;
        quint8 type = 0;
        quint32 left = 0, right = 0, child = 0;
        quint32 start = 0;
        quint64 size = 0;
    };

    bool loadDifat(std::vector<quint32>& fatSectors, QString& error) const;
    bool chain(const std::vector<quint32>& table, quint32 start, quint64 limit, quint64 wanted,
               std::vector<quint32>& out, QString& error) const;
    bool readChain(quint32 start, quint64 size, bool toEnd, Stream& out, QString& error) const;
    bool loadDirectory(QString& error);
    bool loadMiniStream(QString& error) const;

    QByteArrayView file_;
    quint32 sectorSize_ = 512;
    quint32 miniCutoff_ = 4096;
    bool version4_ = false;
    quint64 sectorCount_ = 0; // sectors that start inside the file
    std::vector<quint32> fat_;
    std::vector<quint32> miniFat_;
    std::vector<Entry> entries_;
    std::vector<int> rootChildren_;
    // The mini stream is needed only when the wanted stream is small; read on first use.
    mutable bool miniLoaded_ = false;
    mutable Stream miniStream_;
};

} // namespace files::ole2
