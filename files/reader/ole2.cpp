#include "ole2.h"

#include <QtEndian>
#include <algorithm>

namespace files::ole2 {

namespace {

constexpr quint32 kFreeSect = 0xFFFFFFFF;
constexpr quint32 kEndOfChain = 0xFFFFFFFE;
constexpr quint32 kNoStream = 0xFFFFFFFF;
constexpr qsizetype kHeaderSize = 512;
constexpr qsizetype kEntrySize = 128;
constexpr quint32 kMiniSectorSize = 64;
constexpr quint8 kTypeStream = 2;
constexpr quint8 kTypeRoot = 5;

const char kSignature[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};

quint16 u16(const char* p) {
    return qFromLittleEndian<quint16>(p);
}
quint32 u32(const char* p) {
    return qFromLittleEndian<quint32>(p);
}

QString corrupt(const char* detail) {
    return QStringLiteral("ファイルが壊れています（%1）").arg(QString::fromUtf8(detail));
}

quint64 ceilDiv(quint64 a, quint64 b) {
    return (a + b - 1) / b;
}

} // namespace

bool hasSignature(QByteArrayView data) {
    return data.size() >= 8 && std::equal(kSignature, kSignature + 8, data.data());
}

bool CompoundFile::open(QByteArrayView file, QString& error) {
    file_ = file;
    if (file.size() < kHeaderSize || !hasSignature(file)) {
        error = corrupt("ヘッダー");
        return false;
    }
    const char* h = file.data();
    const quint16 shift = u16(h + 0x1E);
    if (u16(h + 0x1C) != 0xFFFE || (shift != 9 && shift != 12) || u16(h + 0x20) != 6) {
        error = corrupt("ヘッダー");
        return false;
    }
    sectorSize_ = 1u << shift;
    // Version 3 files may leave garbage in the high half of stream sizes.
    version4_ = u16(h + 0x1A) == 4;
    miniCutoff_ = u32(h + 0x38);
    if (file.size() <= qsizetype(sectorSize_)) {
        error = corrupt("ヘッダー");
        return false;
    }
    // The header takes the first sector's place; a short last sector still counts.
    sectorCount_ = ceilDiv(quint64(file.size()) - sectorSize_, sectorSize_);

    std::vector<quint32> fatSectors;
    if (!loadDifat(fatSectors, error))
        return false;
    const quint32 perSector = sectorSize_ / 4;
    fat_.reserve(std::min<quint64>(quint64(fatSectors.size()) * perSector, sectorCount_));
    for (const quint32 s : fatSectors) {
        const quint64 off = (quint64(s) + 1) * sectorSize_;
        if (off + sectorSize_ > quint64(file.size())) {
            error = corrupt("FAT がファイルの外を指しています");
            return false;
        }
        // Entries past the file's last sector can never be followed.
        for (quint32 i = 0; i < perSector && fat_.size() < sectorCount_; ++i)
            fat_.push_back(u32(file.data() + off + 4 * i));
    }

    if (!loadDirectory(error))
        return false;

    const quint32 miniFatStart = u32(h + 0x3C);
    if (miniFatStart != kEndOfChain && miniFatStart != kFreeSect) {
        Stream mf;
        if (!readChain(miniFatStart, 0, true, mf, error))
            return false;
        miniFat_.resize(size_t(mf.data.size() / 4));
        for (size_t i = 0; i < miniFat_.size(); ++i)
            miniFat_[i] = u32(mf.data.data() + 4 * i);
    }
    return true;
}

bool CompoundFile::loadDifat(std::vector<quint32>& fatSectors, QString& error) const {
    const char* h = file_.data();
    const quint32 fatCount = u32(h + 0x2C);
    // Each FAT sector is a sector of the file: a larger count is a lie.
    if (fatCount == 0 || fatCount > sectorCount_) {
        error = corrupt("FAT");
        return false;
    }
    auto take = [&](quint32 id) {
        if (id >= sectorCount_)
            return false;
        fatSectors.push_back(id);
        return true;
    };
    for (int i = 0; i < 109 && fatSectors.size() < fatCount; ++i) {
        const quint32 id = u32(h + 0x4C + 4 * i);
        if (id == kFreeSect)
            continue;
        if (!take(id)) {
            error = corrupt("FAT がファイルの外を指しています");
            return false;
        }
    }
    // The rest of the list lives in a chain of DIFAT sectors, each ending in the next one's id.
    std::vector<bool> seen(sectorCount_);
    const quint32 perSector = sectorSize_ / 4 - 1;
    quint32 sector = u32(h + 0x44);
    while (fatSectors.size() < fatCount && sector != kEndOfChain && sector != kFreeSect) {
        const quint64 off = (quint64(sector) + 1) * sectorSize_;
        if (sector >= sectorCount_ || off + sectorSize_ > quint64(file_.size())) {
            error = corrupt("DIFAT がファイルの外を指しています");
            return false;
        }
        if (seen[sector]) {
            error = corrupt("DIFAT が循環しています");
            return false;
        }
        seen[sector] = true;
        const char* p = file_.data() + off;
        for (quint32 i = 0; i < perSector && fatSectors.size() < fatCount; ++i) {
            const quint32 id = u32(p + 4 * i);
            if (id == kFreeSect)
                continue;
            if (!take(id)) {
                error = corrupt("FAT がファイルの外を指しています");
                return false;
            }
        }
        sector = u32(p + 4 * perSector);
    }
    if (fatSectors.empty()) {
        error = corrupt("FAT");
        return false;
    }
    return true;
}

bool CompoundFile::chain(const std::vector<quint32>& table, quint32 start, quint64 limit,
                         quint64 wanted, std::vector<quint32>& out, QString& error) const {
    // `wanted` 0 follows the chain to its end; otherwise only as far as the stream's size
    // needs, since writers leave the link after the last sector unchecked.
    out.clear();
    std::vector<bool> seen(limit);
    quint32 s = start;
    while (s != kEndOfChain && (wanted == 0 || out.size() < wanted)) {
        if (s >= limit || s >= table.size()) {
            error = corrupt("セクタがファイルの外を指しています");
            return false;
        }
        if (seen[s]) {
            error = corrupt("セクタの連鎖が循環しています");
            return false;
        }
        seen[s] = true;
        out.push_back(s);
        s = table[s];
    }
    if (out.size() < wanted) {
        error = corrupt("ストリームが途中で切れています");
        return false;
    }
    return true;
}

bool CompoundFile::readChain(quint32 start, quint64 size, bool toEnd, Stream& out,
                             QString& error) const {
    out = {};
    if (!toEnd && size > sectorCount_ * sectorSize_) {
        error = corrupt("ストリームの大きさがファイルを超えています");
        return false;
    }
    if (!toEnd && size == 0)
        return true;
    std::vector<quint32> sectors;
    if (!chain(fat_, start, sectorCount_, toEnd ? 0 : ceilDiv(size, sectorSize_), sectors, error))
        return false;
    if (toEnd) {
        // Tables read to their chain's end: a short last sector gives what it holds.
        const quint64 last = (quint64(sectors.empty() ? 0 : sectors.back()) + 1) * sectorSize_;
        size = quint64(sectors.size()) * sectorSize_;
        if (!sectors.empty() && last + sectorSize_ > quint64(file_.size()))
            size -= last + sectorSize_ - quint64(file_.size());
    }
    if (size == 0)
        return true;

    bool inOrder = true;
    for (size_t i = 1; i < sectors.size() && inOrder; ++i)
        inOrder = sectors[i] == sectors[0] + i;
    const quint64 first = (quint64(sectors[0]) + 1) * sectorSize_;
    if (inOrder && first + size <= quint64(file_.size())) {
        out.data = file_.sliced(qsizetype(first), qsizetype(size));
        return true;
    }
    out.copy.resize(qsizetype(size));
    for (size_t i = 0; i < sectors.size(); ++i) {
        const quint64 off = (quint64(sectors[i]) + 1) * sectorSize_;
        const quint64 done = quint64(i) * sectorSize_;
        const quint64 n = std::min<quint64>(sectorSize_, size - done);
        if (off + n > quint64(file_.size())) {
            error = corrupt("ストリームが途中で切れています");
            return false;
        }
        std::copy_n(file_.data() + off, n, out.copy.data() + done);
    }
    out.data = out.copy;
    return true;
}

bool CompoundFile::loadDirectory(QString& error) {
    Stream dir;
    if (!readChain(u32(file_.data() + 0x30), 0, true, dir, error))
        return false;
    const qsizetype count = dir.data.size() / kEntrySize;
    if (count == 0) {
        error = corrupt("ディレクトリ");
        return false;
    }
    entries_.resize(size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        const char* p = dir.data.data() + i * kEntrySize;
        Entry& e = entries_[size_t(i)];
        const int chars = std::min<int>(u16(p + 0x40) / 2, 32);
        for (int c = 0; c < chars; ++c) {
            const quint16 ch = u16(p + 2 * c);
            if (ch == 0)
                break;
            e.name.append(QChar(ch));
        }
        e.type = quint8(p[0x42]);
        e.left = u32(p + 0x44);
        e.right = u32(p + 0x48);
        e.child = u32(p + 0x4C);
        e.start = u32(p + 0x74);
        e.size = version4_ ? qFromLittleEndian<quint64>(p + 0x78) : u32(p + 0x78);
    }
    if (entries_[0].type != kTypeRoot) {
        error = corrupt("ディレクトリ");
        return false;
    }
    // The root's children form a tree through their left and right links.
    std::vector<bool> seen(static_cast<size_t>(count));
    seen[0] = true;
    std::vector<quint32> pending{entries_[0].child};
    while (!pending.empty()) {
        const quint32 id = pending.back();
        pending.pop_back();
        if (id == kNoStream)
            continue;
        if (id >= quint64(count)) {
            error = corrupt("ディレクトリ");
            return false;
        }
        if (seen[id]) {
            error = corrupt("ディレクトリが循環しています");
            return false;
        }
        seen[id] = true;
        rootChildren_.push_back(int(id));
        pending.push_back(entries_[id].left);
        pending.push_back(entries_[id].right);
    }
    return true;
}

int CompoundFile::find(QStringView name) const {
    for (const int id : rootChildren_) {
        const Entry& e = entries_[size_t(id)];
        if (e.type == kTypeStream && name.compare(e.name, Qt::CaseInsensitive) == 0)
            return id;
    }
    return -1;
}

bool CompoundFile::loadMiniStream(QString& error) const {
    if (miniLoaded_)
        return true;
    const Entry& root = entries_[0];
    if (!readChain(root.start, root.size, false, miniStream_, error))
        return false;
    miniLoaded_ = true;
    return true;
}

bool CompoundFile::read(int entry, Stream& out, QString& error) const {
    out = {};
    const Entry& e = entries_[size_t(entry)];
    if (e.size == 0)
        return true;
    if (e.size >= miniCutoff_)
        return readChain(e.start, e.size, false, out, error);

    // Small streams live in 64-byte pieces of the mini stream, chained by the mini FAT.
    if (!loadMiniStream(error))
        return false;
    const QByteArrayView mini = miniStream_.data;
    if (e.size > quint64(mini.size())) {
        error = corrupt("ストリームの大きさがファイルを超えています");
        return false;
    }
    std::vector<quint32> sectors;
    if (!chain(miniFat_, e.start, ceilDiv(quint64(mini.size()), kMiniSectorSize),
               ceilDiv(e.size, kMiniSectorSize), sectors, error))
        return false;
    out.copy.resize(qsizetype(e.size));
    for (size_t i = 0; i < sectors.size(); ++i) {
        const quint64 off = quint64(sectors[i]) * kMiniSectorSize;
        const quint64 done = quint64(i) * kMiniSectorSize;
        const quint64 n = std::min<quint64>(kMiniSectorSize, e.size - done);
        if (off + n > quint64(mini.size())) {
            error = corrupt("ストリームが途中で切れています");
            return false;
        }
        std::copy_n(mini.data() + off, n, out.copy.data() + done);
    }
    out.data = out.copy;
    return true;
}

} // namespace files::ole2
