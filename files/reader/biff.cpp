#include "biff.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace files::biff {

double f64(const char* p) {
    const quint64 bits = qFromLittleEndian<quint64>(p);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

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
    const char* p = stream_.data() + pos_;
    const quint16 length = biff::u16(p + 2);
    if (pos_ + 4 + length > stream_.size()) {
        overrun_ = true;
        return false;
    }
    r.type = biff::u16(p);
    r.data = stream_.sliced(pos_ + 4, length);
    pos_ += 4 + length;
    return true;
}

int Records::peekType() const {
    if (pos_ + 4 > stream_.size())
        return -1;
    return biff::u16(stream_.data() + pos_);
}

bool Continued::raw(char* dst, qsizetype n) {
    while (n > 0) {
        if (seg_ >= segs_.size())
            return false;
        const QByteArrayView s = segs_[seg_];
        const qsizetype take = std::min(n, s.size() - pos_);
        if (dst) {
            std::memcpy(dst, s.data() + pos_, size_t(take));
            dst += take;
        }
        n -= take;
        pos_ += take;
        if (pos_ == s.size()) {
            ++seg_;
            pos_ = 0;
        }
    }
    return true;
}

bool Continued::readU8(quint8& v) {
    char b[1];
    if (!raw(b, 1))
        return false;
    v = quint8(b[0]);
    return true;
}

bool Continued::readU16(quint16& v) {
    char b[2];
    if (!raw(b, 2))
        return false;
    v = biff::u16(b);
    return true;
}

bool Continued::readU32(quint32& v) {
    char b[4];
    if (!raw(b, 4))
        return false;
    v = biff::u32(b);
    return true;
}

bool Continued::skip(quint64 n) {
    while (n > 0) {
        if (seg_ >= segs_.size())
            return false;
        const qsizetype left = segs_[seg_].size() - pos_;
        if (n < quint64(left)) {
            pos_ += qsizetype(n);
            return true;
        }
        n -= quint64(left);
        ++seg_;
        pos_ = 0;
    }
    return true;
}

bool Continued::atEnd() {
    while (seg_ < segs_.size() && pos_ == segs_[seg_].size()) {
        ++seg_;
        pos_ = 0;
    }
    return seg_ >= segs_.size();
}

qsizetype Continued::totalSize() const {
    qsizetype n = 0;
    for (const QByteArrayView s : segs_)
        n += s.size();
    return n;
}

bool Continued::chars(quint32 count, bool wide, QString& out) {
    while (count > 0) {
        if (seg_ >= segs_.size())
            return false;
        const QByteArrayView s = segs_[seg_];
        const qsizetype avail = s.size() - pos_;
        if (avail < (wide ? 2 : 1)) {
            // The rest of the characters sit in the next record, after their own option byte.
            ++seg_;
            pos_ = 0;
            if (seg_ >= segs_.size() || segs_[seg_].isEmpty())
                return false;
            wide = segs_[seg_][0] & 1;
            pos_ = 1;
            continue;
        }
        const qsizetype n = std::min<qsizetype>(count, wide ? avail / 2 : avail);
        const qsizetype old = out.size();
        out.resize(old + n);
        char16_t* d = reinterpret_cast<char16_t*>(out.data()) + old;
        const char* p = s.data() + pos_;
        if (wide) {
            for (qsizetype i = 0; i < n; ++i)
                d[i] = biff::u16(p + 2 * i);
        } else {
            for (qsizetype i = 0; i < n; ++i)
                d[i] = static_cast<unsigned char>(p[i]);
        }
        pos_ += wide ? 2 * n : n;
        count -= quint32(n);
    }
    return true;
}

bool Continued::unicodeString(bool shortLength, QString& out) {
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

bool SharedStrings::parse(Continued& sst) {
    quint32 total = 0, unique = 0;
    if (!sst.readU32(total) || !sst.readU32(unique))
        return false;
    // A string takes at least three bytes, so the bytes, not the claimed count, bound the
    // table; every character takes at least one byte.
    const qsizetype bytes = sst.totalSize();
    starts_.reserve(size_t(std::min<qsizetype>(unique, bytes / 3)) + 1);
    // Past 64 Mi characters the pool grows as needed rather than by the upper bound.
    pool_.reserve(std::min<qsizetype>(bytes, qsizetype(1) << 26));
    for (quint32 i = 0; i < unique && !sst.atEnd(); ++i) {
        if (!sst.unicodeString(false, pool_))
            return false;
        starts_.push_back(quint32(pool_.size()));
    }
    return true;
}

QStringView SharedStrings::at(qsizetype index) const {
    const quint32 from = starts_[size_t(index)];
    return QStringView(pool_).sliced(from, starts_[size_t(index) + 1] - from);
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
    iconv_t cd = iconv_open("UTF-16LE", iconvName(codePage).constData());
    if (cd != iconv_t(-1))
        cd_ = cd;
}

CodePage::~CodePage() {
    if (cd_)
        iconv_close(static_cast<iconv_t>(cd_));
}

QString CodePage::decode(QByteArrayView bytes) {
    if (!cd_ || std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0; }))
        return QString::fromLatin1(bytes);
    // No code page makes more than one UTF-16 unit of a byte.
    QString out(bytes.size(), Qt::Uninitialized);
    auto cd = static_cast<iconv_t>(cd_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    char* dst = reinterpret_cast<char*>(out.data());
    size_t outLeft = size_t(out.size()) * 2;
    while (inLeft > 0 && outLeft >= 2) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) != size_t(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL)
            break;
        // A byte the code page does not map, or a lead byte cut off: mark it and go on.
        *dst++ = char(0xFD);
        *dst++ = char(0xFF);
        outLeft -= 2;
        ++in;
        --inLeft;
    }
    out.truncate(qsizetype(reinterpret_cast<QChar*>(dst) - out.constData()));
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
    for (QChar& c : out)
        c = QChar(qFromLittleEndian<quint16>(&c));
#endif
    return out;
}

} // namespace files::biff
