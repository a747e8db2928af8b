#pragma once
// Byte texts from files into UTF-16: UTF-8 (what this platform writes) and code page 932
// (Shift_JIS as Japanese Windows writes it), the two encodings a roll's CSV file comes in.
#include <QByteArrayView>
#include <QString>

#include <string_view>
#include <vector>

namespace files {

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool isValidUtf8(QByteArrayView bytes);

// Whether text without a byte-order mark is taken for UTF-8 rather than code page 932, by the
// evidence of its bytes: UTF-8 unless the bytes that are not part of a well-formed UTF-8
// sequence outnumber the well-formed multi-byte sequences. Text in code page 932 makes almost
// no well-formed multi-byte UTF-8 sequence (its lead bytes 0x81-0x9F are UTF-8 continuation
// bytes), while a UTF-8 file with a few stray bytes has many more good sequences than bad bytes.
bool utf8Explains(QByteArrayView bytes);

// Appends the UTF-16 form of UTF-8 bytes to `out`; a malformed sequence gives U+FFFD.
void appendUtf8(std::string_view bytes, std::vector<char16_t>& out);

// Decodes code page 932 through the C library's iconv. Bytes that the code page does not
// define become U+FFFD and clear *ok (when given); the rest of the text still decodes.
QString decodeCp932(QByteArrayView bytes, bool* ok = nullptr);

// The same, keeping the converter open across many short texts (a CSV file's fields).
class Cp932Decoder {
  public:
    Cp932Decoder();
    ~Cp932Decoder();
    Cp932Decoder(const Cp932Decoder&) = delete;
    Cp932Decoder& operator=(const Cp932Decoder&) = delete;

    // False when the C library has no converter for code page 932.
    bool valid() const { return cd_ != reinterpret_cast<void*>(-1); }
    QString decode(QByteArrayView bytes, bool* ok = nullptr);

  private:
    void* cd_;
};

} // namespace files
