/*
 * Reads named streams out of an OLE2 compound file held in memory, copying bytes only where a
 * range is split across the file or a stream is small. CompoundFile::open must succeed first: it
 * checks the header, gathers the FAT sector list, loads the FAT and directory, then prepares the
 * mini stream. After that find turns a name into a directory id and read turns the id into a
 * Stream. A Stream is a list of runs, each mapping a stretch of stream positions to a place in the
 * file. Such streams view the caller's buffer, so it must outlive them.
 */
#include "ole2.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace files::ole2 {

namespace {

constexpr quint32 kFreeSect = 0xFFFFFFFF;
constexpr quint32 kEndOfChain = 0xFFFFFFFE;
// Same value as kFreeSect, but it marks an absent link between directory entries, not an unused
// sector.
constexpr quint32 kNoStream = 0xFFFFFFFF;
constexpr qsizetype kHeaderSize = 512;
constexpr qsizetype kEntrySize = 128;
constexpr quint32 kMiniSectorSize = 64;
// The format fixes the mini stream cutoff at 4096 bytes; a header that claims another is not
// believed, so no stream larger than that is ever copied.
constexpr quint64 kMiniCutoff = 4096;
constexpr quint8 kTypeStream = 2;
constexpr quint8 kTypeRoot = 5;

const char kSignature[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};

// Header and table fields are read byte-wise through qFromLittleEndian, so p needs no alignment
// and the host's byte order does not matter.
quint16 u16(const char* p) {
    return qFromLittleEndian<quint16>(p);
}
quint32 u32(const char* p) {
    return qFromLittleEndian<quint32>(p);
}

QString corrupt(const char* detail) {
    return QStringLiteral("ファイルが壊れています（%1）").arg(QString::fromUtf8(detail));
}

// Counts the sectors a size needs: 1000 bytes in 512-byte sectors give 2, and 0 gives 0. The sum
// must not overflow, so callers check sizes taken from the file against a bound first.
quint64 ceilDiv(quint64 a, quint64 b) {
    return (a + b - 1) / b;
}

} // namespace

bool hasSignature(QByteArrayView data) {
    return data.size() >= 8 && std::equal(kSignature, kSignature + 8, data.data());
}

// Finds the run that holds pos, which must lie inside the stream. Reads tend to move forward, so
// the last run used and the one after it are tried before the binary search. The call updates
// last_ although it is const, so one Stream must not be read from two threads at once.
size_t Stream::locate(qsizetype pos) const {
    auto holds = [&](size_t i) {
        return i < runs_.size() && runs_[i].pos <= pos && pos < runs_[i].pos + runs_[i].length;
    };
    if (holds(last_))
        return last_;
    if (holds(last_ + 1))
        return last_ = last_ + 1;
    // This finds the first run starting past pos, and the run before it holds pos. With runs at 0,
    // 1536 and 2048, position 1600 stops at index 2 and gives index 1.
    const auto it = std::upper_bound(runs_.begin(), runs_.end(), pos,
                                     [](qsizetype p, const Run& r) { return p < r.pos; });
    return last_ = size_t(it - runs_.begin()) - 1;
}

// The caller must keep pos + n within the stream. The result views either the underlying bytes or
// scratch, so it must be used up before scratch is passed in again.
QByteArrayView Stream::bytes(qsizetype pos, qsizetype n, QByteArray& scratch) const {
    if (n <= 0)
        return {};
    size_t i = locate(pos);
    const Run& first = runs_[i];
    if (pos + n <= first.pos + first.length)
        return base_.sliced(first.filePos + (pos - first.pos), n);
    scratch.resize(n);
    // Runs follow each other without gaps in stream positions, so after the first one off is 0.
    // With a first run of 512 bytes, 100 bytes from position 500 are taken as 12 and then 88.
    for (qsizetype done = 0; done < n; ++i) {
        const Run& run = runs_[i];
        const qsizetype off = pos + done - run.pos;
        const qsizetype take = std::min(n - done, run.length - off);
        std::memcpy(scratch.data() + done, base_.data() + run.filePos + off, size_t(take));
        done += take;
    }
    return QByteArrayView(scratch).first(n);
}

// Never copies, so it may return fewer than n bytes: 200 bytes asked at position 400 of a 512-byte
// run give 112. A caller that needs them all goes on from where the result ends.
QByteArrayView Stream::span(qsizetype pos, qsizetype n) const {
    if (n <= 0)
        return {};
    const Run& run = runs_[locate(pos)];
    const qsizetype off = pos - run.pos;
    return base_.sliced(run.filePos + off, std::min(n, run.length - off));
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
    // Past this check the file holds at least one byte after the header's sector, so the unsigned
    // subtraction below cannot wrap and sectorCount_ is at least 1.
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
    // Sector ids count from the sector after the header, hence the + 1: with 512-byte sectors, id
    // 0 starts at byte 512. The sum is done in 64 bits because a 32-bit id times the sector size
    // can exceed 32 bits.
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
    // The mini stream matters only for small streams: a broken one fails their read alone.
    const quint32 miniFatStart = u32(h + 0x3C);
    // Entry 0 may be read here because loadDirectory has made sure that it exists and is the root.
    const Entry root = entry(0);
    if (miniFatStart != kEndOfChain && miniFatStart != kFreeSect &&
        !readChain(miniFatStart, 0, true, miniFat_, miniError_))
        return true;
    // The result is dropped on purpose: a failure leaves its text in miniError_, which read
    // reports when a small stream is asked for.
    readChain(root.start, root.size, false, miniStream_, miniError_);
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
    // The header has room for 109 ids: 0x4C + 109 * 4 is 512, exactly its end.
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
    // The last slot of a DIFAT sector is the link to the next one, so a 512-byte sector lists 127
    // ids, not 128.
    const quint32 perSector = sectorSize_ / 4 - 1;
    quint32 sector = u32(h + 0x44);
    while (fatSectors.size() < fatCount && sector != kEndOfChain && sector != kFreeSect) {
        const quint64 off = (quint64(sector) + 1) * sectorSize_;
        if (sector >= sectorCount_ || off + sectorSize_ > quint64(file_.size())) {
            error = corrupt("DIFAT がファイルの外を指しています");
            return false;
        }
        // Without this check, a sector that lists only free slots and links to itself would keep
        // the loop going forever, as fatSectors would not grow.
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
    // Finding fewer ids than fatCount is accepted as long as there is one. The FAT is then
    // shorter, and chain rejects a sector whose entry is not in it.
    if (fatSectors.empty()) {
        error = corrupt("FAT");
        return false;
    }
    return true;
}

// Walks a chain of sector ids for both the FAT and the mini FAT; next looks up the link in either
// table. It is called only with ids below both limit and tableSize, so it needs no bounds check of
// its own. As no id may repeat, the walk ends after at most limit steps.
template <class Next>
bool CompoundFile::chain(Next next, quint64 tableSize, quint32 start, quint64 limit, quint64 wanted,
                         std::vector<quint32>& out, QString& error) const {
    // `wanted` 0 follows the chain to its end; otherwise only as far as the stream's size
    // needs, since writers leave the link after the last sector unchecked.
    out.clear();
    std::vector<bool> seen(limit);
    quint32 s = start;
    while (s != kEndOfChain && (wanted == 0 || out.size() < wanted)) {
        if (s >= limit || s >= tableSize) {
            error = corrupt("セクタがファイルの外を指しています");
            return false;
        }
        if (seen[s]) {
            error = corrupt("セクタの連鎖が循環しています");
            return false;
        }
        seen[s] = true;
        out.push_back(s);
        s = next(s);
    }
    // The chain reached its end mark before covering the stream's size. With wanted 0 this cannot
    // happen, and a chain that ends at once gives an empty list.
    if (out.size() < wanted) {
        error = corrupt("ストリームが途中で切れています");
        return false;
    }
    return true;
}

// Builds a Stream over the file's own bytes from a FAT chain. With toEnd set, size is ignored on
// entry and worked out from the chain's length; otherwise size decides how many sectors are
// followed.
bool CompoundFile::readChain(quint32 start, quint64 size, bool toEnd, Stream& out,
                             QString& error) const {
    out = Stream();
    out.base_ = file_;
    // This comes before ceilDiv because a version 4 size has 64 bits and could overflow its sum.
    if (!toEnd && size > sectorCount_ * sectorSize_) {
        error = corrupt("ストリームの大きさがファイルを超えています");
        return false;
    }
    if (!toEnd && size == 0)
        return true;
    std::vector<quint32> sectors;
    if (!chain([this](quint32 s) { return fat_[s]; }, fat_.size(), start, sectorCount_,
               toEnd ? 0 : ceilDiv(size, sectorSize_), sectors, error))
        return false;
    if (toEnd) {
        // Tables read to their chain's end: a short last sector gives what it holds.
        size = quint64(sectors.size()) * sectorSize_;
        if (!sectors.empty()) {
            // This is where the last sector would end if it were whole. In a file of 1300 bytes
            // with 512-byte sectors, sector 1 would end at 1536, so 236 bytes come off and it
            // gives 276. Only the chain's last sector is trimmed: a short one earlier fails the
            // check in the loop below.
            const quint64 end = (quint64(sectors.back()) + 2) * sectorSize_;
            if (end > quint64(file_.size()))
                size -= end - quint64(file_.size());
        }
    }
    for (size_t i = 0; i < sectors.size(); ++i) {
        const quint64 off = (quint64(sectors[i]) + 1) * sectorSize_;
        const quint64 n = std::min<quint64>(sectorSize_, size - quint64(i) * sectorSize_);
        if (off + n > quint64(file_.size())) {
            error = corrupt("ストリームが途中で切れています");
            return false;
        }
        // Sectors that lie side by side in the file are merged into one run, which lets bytes and
        // span return longer views. Sectors 5, 6, 7 and 9 of 512 bytes become two runs, of 1536
        // and 512 bytes.
        if (!out.runs_.empty() &&
            quint64(out.runs_.back().filePos + out.runs_.back().length) == off)
            out.runs_.back().length += qsizetype(n);
        else
            out.runs_.push_back({out.size_, qsizetype(off), qsizetype(n)});
        out.size_ += qsizetype(n);
    }
    return true;
}

// The id must be below the number of entries in the directory. The fields are copied out, so the
// Entry stays good when scratch_ is next overwritten.
CompoundFile::Entry CompoundFile::entry(quint32 id) const {
    const char* p = directory_.bytes(qsizetype(id) * kEntrySize, kEntrySize, scratch_).data();
    Entry e;
    e.type = quint8(p[0x42]);
    e.left = u32(p + 0x44);
    e.right = u32(p + 0x48);
    e.child = u32(p + 0x4C);
    e.start = u32(p + 0x74);
    e.size = version4_ ? qFromLittleEndian<quint64>(p + 0x78) : u32(p + 0x78);
    return e;
}

QString CompoundFile::entryName(quint32 id) const {
    const char* p = directory_.bytes(qsizetype(id) * kEntrySize, kEntrySize, scratch_).data();
    QString name;
    // The stored length is in bytes. The cap of 32 units keeps the loop inside the 64 bytes before
    // the length field, whatever length the entry claims.
    const int chars = std::min<int>(u16(p + 0x40) / 2, 32);
    for (int c = 0; c < chars && u16(p + 2 * c) != 0; ++c)
        name.append(QChar(u16(p + 2 * c)));
    return name;
}

bool CompoundFile::loadDirectory(QString& error) {
    if (!readChain(u32(file_.data() + 0x30), 0, true, directory_, error))
        return false;
    const quint64 count = quint64(directory_.size()) / kEntrySize;
    // The count is tested first because entry(0) needs one whole entry to read.
    if (count == 0 || entry(0).type != kTypeRoot) {
        error = corrupt("ディレクトリ");
        return false;
    }
    // The root's children form a tree through their left and right links.
    std::vector<bool> seen(count);
    // Marking the root as seen makes a link back to it count as a cycle.
    seen[0] = true;
    // An explicit stack keeps a long one-sided tree from causing deep recursion. Only left and
    // right are followed from here, so entries inside a nested storage are not collected.
    std::vector<quint32> pending{entry(0).child};
    while (!pending.empty()) {
        const quint32 id = pending.back();
        pending.pop_back();
        if (id == kNoStream)
            continue;
        if (id >= count) {
            error = corrupt("ディレクトリ");
            return false;
        }
        if (seen[id]) {
            error = corrupt("ディレクトリが循環しています");
            return false;
        }
        seen[id] = true;
        rootChildren_.push_back(id);
        const Entry e = entry(id);
        pending.push_back(e.left);
        pending.push_back(e.right);
    }
    return true;
}

// Scans the collected entries one by one, so it does not rely on the tree being sorted. Storages
// are skipped even when their name matches. The -1 for no match must not be passed on to read.
qint64 CompoundFile::find(QStringView name) const {
    for (const quint32 id : rootChildren_) {
        if (entry(id).type == kTypeStream && name.compare(entryName(id), Qt::CaseInsensitive) == 0)
            return id;
    }
    return -1;
}

// The size alone decides where the data lives: 4096 bytes and up are read through the FAT,
// anything smaller through the mini FAT.
bool CompoundFile::read(qint64 id, Stream& out, QString& error) const {
    const Entry e = entry(quint32(id));
    if (e.size >= kMiniCutoff)
        return readChain(e.start, e.size, false, out, error);

    // Small streams live in 64-byte pieces of the mini stream, chained by the mini FAT.
    out = Stream();
    if (e.size == 0)
        return true;
    if (!miniError_.isEmpty()) {
        error = miniError_;
        return false;
    }
    if (e.size > quint64(miniStream_.size())) {
        error = corrupt("ストリームの大きさがファイルを超えています");
        return false;
    }
    std::vector<quint32> sectors;
    auto next = [this](quint32 s) {
        return u32(miniFat_.bytes(qsizetype(s) * 4, 4, scratch_).data());
    };
    if (!chain(next, quint64(miniFat_.size()) / 4, e.start,
               ceilDiv(quint64(miniStream_.size()), kMiniSectorSize),
               ceilDiv(e.size, kMiniSectorSize), sectors, error))
        return false;
    out.copy_.resize(qsizetype(e.size));
    for (size_t i = 0; i < sectors.size(); ++i) {
        const qsizetype off = qsizetype(sectors[i]) * kMiniSectorSize;
        const qsizetype done = qsizetype(i) * kMiniSectorSize;
        const qsizetype n = std::min<qsizetype>(kMiniSectorSize, qsizetype(e.size) - done);
        // The last piece of the mini stream may be partial: 100 bytes make two pieces, and the
        // second holds only 36. Its id passes the limit given to chain, so the length is checked
        // here as well.
        if (off + n > miniStream_.size()) {
            error = corrupt("ストリームが途中で切れています");
            return false;
        }
        // The view may point into scratch_, so it is copied out before the next call reuses that
        // buffer.
        std::memcpy(out.copy_.data() + done, miniStream_.bytes(off, n, scratch_).data(), size_t(n));
    }
    // Unlike a large stream, this one views its own copy_. The view is taken after the resize,
    // which may move the buffer.
    out.base_ = out.copy_;
    out.size_ = out.copy_.size();
    if (out.size_ > 0)
        out.runs_.push_back({0, 0, out.size_});
    return true;
}

} // namespace files::ole2
