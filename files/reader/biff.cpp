/*
 * Decodes the low-level pieces of a BIFF workbook stream: numbers, records, strings that run on
 * into CONTINUE records, the shared string table, and 8-bit text in a code page. Records walks
 * whole records, while Continued reads one record's body and its continuations as a single run of
 * bytes. SharedStrings is built on Continued and keeps positions instead of texts: parse goes over
 * the table once, and at decodes a string again from the nearest known position. It therefore
 * needs parse first, and the stream alive during look-ups. CodePage stands apart and holds one
 * converter for its lifetime.
 */
#include "biff.h"

#include "codepage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace files::biff {

double f64(const char* p) {
    const quint64 bits = qFromLittleEndian<quint64>(p);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Bit 1 selects a 30-bit signed integer; otherwise the upper 30 bits are the top of a double whose
// other bits are zero. Bit 0 divides by 100. So 49383 is 12345 with both bits set and gives
// 123.45, and 0x3FF00000 gives 1.
double rkValue(quint32 rk) {
    double v;
    if (rk & 2) {
        v = double(qint32(rk) >> 2);
    } else {
        const quint64 bits = quint64(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 1) ? v / 100 : v;
}

bool Records::next(Record& r) {
    if (pos_ + 4 > stream_.size())
        return false;
    const QByteArrayView head = stream_.bytes(pos_, 4, scratch_);
    // Type and length are copied out before the next bytes() call, which gets the same scratch
    // buffer.
    r.type = biff::u16(head.data());
    const quint16 length = biff::u16(head.data() + 2);
    if (pos_ + 4 + length > stream_.size()) {
        // Tells a record cut off by the end of the stream from a plain end, where fewer than 4
        // bytes are left.
        overrun_ = true;
        return false;
    }
    r.pos = pos_ + 4;
    r.data = stream_.bytes(r.pos, length, scratch_);
    pos_ = r.pos + length;
    return true;
}

bool Continued::nextRecord() {
    constexpr quint16 kContinue = 0x003C;
    if (!follow_ || end_ + 4 > stream_.size())
        return false;
    const QByteArrayView head = stream_.bytes(end_, 4, scratch_);
    const quint16 length = biff::u16(head.data() + 2);
    if (biff::u16(head.data()) != kContinue || end_ + 4 + length > stream_.size())
        return false;
    pos_ = end_ + 4;
    end_ = pos_ + length;
    // Zero makes the next fill() fetch from the new position instead of going on with the old run.
    avail_ = 0;
    return true;
}

// Makes p_ and avail_ describe the bytes at pos_ within the current record. Crossing into the next
// record is left to the callers, because chars() has to read an option byte there.
bool Continued::fill() {
    if (avail_ > 0)
        return true;
    if (pos_ >= end_)
        return false;
    const QByteArrayView run = stream_.span(pos_, end_ - pos_);
    p_ = run.data();
    avail_ = run.size();
    return true;
}

// Joins bytes across breaks in the stream's runs and between records, so a 4-byte value split 1
// and 3 comes out whole.
bool Continued::raw(char* dst, qsizetype n) {
    while (n > 0) {
        if (!fill()) {
            if (!nextRecord())
                return false;
            continue;
        }
        const qsizetype take = std::min(n, avail_);
        if (dst) {
            std::memcpy(dst, p_, size_t(take));
            dst += take;
        }
        advance(take);
        n -= take;
    }
    return true;
}

bool Continued::readU8(quint8& v) {
    if (fill() && avail_ >= 1) {
        v = quint8(*p_);
        advance(1);
        return true;
    }
    char b[1];
    if (!raw(b, 1))
        return false;
    v = quint8(b[0]);
    return true;
}

bool Continued::readU16(quint16& v) {
    if (fill() && avail_ >= 2) {
        v = biff::u16(p_);
        advance(2);
        return true;
    }
    char b[2];
    if (!raw(b, 2))
        return false;
    v = biff::u16(b);
    return true;
}

bool Continued::readU32(quint32& v) {
    if (fill() && avail_ >= 4) {
        v = biff::u32(p_);
        advance(4);
        return true;
    }
    char b[4];
    if (!raw(b, 4))
        return false;
    v = biff::u32(b);
    return true;
}

bool Continued::skip(quint64 n) {
    while (n > 0) {
        if (pos_ == end_) {
            if (!nextRecord())
                return false;
            continue;
        }
        const quint64 take = std::min<quint64>(n, quint64(end_ - pos_));
        if (take <= quint64(avail_)) {
            advance(qsizetype(take));
        } else {
            // Jumping past the current run makes p_ stale, so avail_ is zeroed and the next fill()
            // starts afresh.
            pos_ += qsizetype(take);
            avail_ = 0;
        }
        n -= take;
    }
    return true;
}

bool Continued::atEnd() {
    // A loop, since a CONTINUE record may be empty; a true answer means that no unread byte is
    // left in the chain.
    while (pos_ == end_) {
        if (!nextRecord())
            return true;
    }
    return false;
}

// Characters can change width on the way: 10 of them may come as 4 single bytes and then, after a
// new option byte, as 6 two-byte units. With a null out they are just passed over.
bool Continued::chars(quint32 count, bool wide, QString* out) {
    while (count > 0) {
        if (end_ - pos_ < (wide ? 2 : 1)) {
            // The rest of the characters sit in the next record, after their own option byte.
            if (!nextRecord() || !fill())
                return false;
            wide = *p_ & 1;
            advance(1);
            continue;
        }
        fill();
        const char* p = p_;
        qsizetype n = 1;
        char split[2];
        if (wide && avail_ < 2) {
            // A character cut in two where the stream's sectors part.
            raw(split, 2);
            p = split;
        } else {
            n = std::min<qsizetype>(count, wide ? avail_ / 2 : avail_);
            advance(wide ? 2 * n : n);
        }
        if (out) {
            const qsizetype old = out->size();
            out->resize(old + n);
            char16_t* d = reinterpret_cast<char16_t*>(out->data()) + old;
            if (wide) {
                for (qsizetype i = 0; i < n; ++i)
                    d[i] = biff::u16(p + 2 * i);
            } else {
                for (qsizetype i = 0; i < n; ++i)
                    d[i] = static_cast<unsigned char>(p[i]);
            }
        }
        count -= quint32(n);
    }
    return true;
}

bool Continued::unicodeString(bool shortLength, QString* out) {
    quint16 count = 0;
    quint8 flags = 0;
    if (shortLength) {
        quint8 c = 0;
        if (!readU8(c))
            return false;
        count = c;
    } else if (!readU16(count)) {
        return false;
    }
    if (!readU8(flags))
        return false;
    quint16 runs = 0;
    quint32 phonetic = 0;
    if ((flags & 0x08) && !readU16(runs))
        return false;
    if ((flags & 0x04) && !readU32(phonetic))
        return false;
    // Rich-text runs (4 bytes each) and the phonetic block only dress the text up.
    return chars(count, flags & 0x01, out) && skip(quint64(runs) * 4 + phonetic);
}

bool SharedStrings::parse(const ole2::Stream& stream, qsizetype pos, qsizetype end) {
    stream_ = &stream;
    Continued sst(stream, pos, end, true);
    quint32 total = 0, unique = 0;
    if (!sst.readU32(total) || !sst.readU32(unique))
        return false;
    // The loop ends with the bytes, not with the claimed count. A string takes 3 bytes at
    // least, which bounds the marks without growing the vector past its need.
    marks_.reserve(size_t((stream.size() - pos) / (3 * kStride) + 1));
    for (quint32 i = 0; i < unique && !sst.atEnd(); ++i) {
        // atEnd() has already stepped into the record where this string begins, so the mark points
        // at the string itself.
        if (i % kStride == 0)
            marks_.push_back(sst.mark());
        if (!sst.unicodeString(false, nullptr))
            return false;
        ++count_;
    }
    return true;
}

// The index must be below the number of strings parse counted. Each cursor remembers the position
// after an earlier look-up, so at(8) following at(7) begins right at string 8; a cursor is used
// only if it lies between the stride mark and the index.
void SharedStrings::at(qsizetype index, QString& out) const {
    qsizetype from = index / kStride * kStride;
    Continued::Mark start = marks_[size_t(index / kStride)];
    Cursor* slot = nullptr;
    for (Cursor& c : cursors_) {
        if (c.index >= from && c.index <= index) {
            from = c.index;
            start = c.mark;
            slot = &c;
        }
    }
    if (!slot) {
        // No cursor helps, so the one unused for longest is overwritten.
        slot = &cursors_[0];
        for (Cursor& c : cursors_) {
            if (c.used < slot->used)
                slot = &c;
        }
    }
    Continued sst(*stream_, 0, 0, true);
    sst.seek(start);
    for (; from < index; ++from)
        sst.unicodeString(false, nullptr);
    out.resize(0);
    sst.unicodeString(false, &out);
    *slot = {index + 1, sst.mark(), ++lookups_};
}

namespace {

QByteArray iconvName(int codePage) {
    switch (codePage) {
    case 367:
        return "ASCII";
    case 10000:
    case 32768:
        return "MACINTOSH";
    case 32769:
        return "CP1252";
    default:
        return "CP" + QByteArray::number(codePage);
    }
}

} // namespace

CodePage::CodePage(int codePage) {
    // No CODEPAGE record, or one for UTF-16 that BIFF5 cannot hold: Excel's Western default.
    if (codePage <= 0 || codePage == 1200)
        codePage = 1252;
    codepage::Converter cd = codepage::open("UTF-16LE", iconvName(codePage).constData());
    // A code page the converter does not know leaves cd_ unset, and decode() then reads each byte
    // as Latin-1.
    if (cd != codepage::kInvalid)
        cd_ = cd;
}

CodePage::~CodePage() {
    if (cd_)
        codepage::close(cd_);
}

QString CodePage::decode(QByteArrayView bytes) {
    if (!cd_ || std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0; }))
        return QString::fromLatin1(bytes);
    // No code page makes more than one UTF-16 unit of a byte.
    QString out(bytes.size(), Qt::Uninitialized);
    codepage::Converter cd = cd_;
    // Clears shift state left by the previous call, since one converter serves all calls.
    codepage::convert(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    char* dst = reinterpret_cast<char*>(out.data());
    size_t outLeft = size_t(out.size()) * 2;
    while (inLeft > 0 && outLeft >= 2) {
        if (codepage::convert(cd, &in, &inLeft, &dst, &outLeft) != size_t(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL)
            break;
        // A byte the code page does not map, or a lead byte cut off: mark it and go on, after
        // the letter a stateful code page may still hold.
        codepage::convert(cd, nullptr, nullptr, &dst, &outLeft);
        if (outLeft < 2)
            break;
        *dst++ = char(0xFD);
        *dst++ = char(0xFF);
        outLeft -= 2;
        ++in;
        --inLeft;
    }
    // A stateful code page (1258 holds each letter back for a combining mark that may follow)
    // gives its last character only when flushed.
    codepage::convert(cd, nullptr, nullptr, &dst, &outLeft);
    // Multi-byte characters need fewer units than bytes, so the unused tail is cut off.
    out.truncate(qsizetype(reinterpret_cast<QChar*>(dst) - out.constData()));
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
    // The converter was opened for UTF-16LE, so its units are swapped here.
    for (QChar& c : out)
        c = QChar(qFromLittleEndian<quint16>(&c));
#endif
    return out;
}

} // namespace files::biff
