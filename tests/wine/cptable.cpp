// Prints a code page's table as the platform converts it: every byte, and every lead byte
// with every trail byte for the double-byte code pages, one line each, "XX[YY] U+XXXX..." or
// "XX[YY] -" when undefined. Built for Linux (iconv) and for Windows (MultiByteToWideChar),
// so tests/wine/codepages.sh can compare the two conversions the readers use.
// Usage: cptable CODEPAGE_NUMBER
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace {

// The UTF-16 units of bytes, or empty when they are not one whole defined character.
std::u16string convert(unsigned cp, const std::string& bytes) {
#ifdef _WIN32
    wchar_t out[8];
    const int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()),
                                      out, 8);
    if (n <= 0)
        return {};
    return std::u16string(reinterpret_cast<const char16_t*>(out), size_t(n));
#else
    static iconv_t cd = iconv_t(-1);
    static unsigned opened = 0;
    if (opened != cp) {
        const std::string name = "CP" + std::to_string(cp);
        cd = iconv_open("UTF-16LE", name.c_str());
        opened = cp;
    }
    if (cd == iconv_t(-1))
        return {};
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char16_t out[8];
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* o = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof out;
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == size_t(-1) || inLeft != 0)
        return {};
    iconv(cd, nullptr, nullptr, &o, &outLeft); // a stateful code page's last character
    return std::u16string(out, size_t(reinterpret_cast<char16_t*>(o) - out));
#endif
}

void line(const std::string& bytes, const std::u16string& text) {
    for (unsigned char b : bytes)
        std::printf("%02X", b);
    if (text.empty()) {
        std::printf(" -\n");
        return;
    }
    for (char16_t u : text)
        std::printf(" U+%04X", unsigned(u));
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const unsigned cp = unsigned(std::strtoul(argv[1], nullptr, 10));
    const bool dbcs = cp == 932 || cp == 936 || cp == 949 || cp == 950;
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, char(b));
        const std::u16string t = convert(cp, one);
        if (!t.empty() || !dbcs) {
            line(one, t);
            continue;
        }
        // No character alone: a lead byte, or undefined. Every trail byte with it.
        bool any = false;
        for (int c = 0x40; c < 256; ++c) {
            const std::string two{char(b), char(c)};
            const std::u16string t2 = convert(cp, two);
            any = any || !t2.empty();
            line(two, t2);
        }
        if (!any)
            line(one, t);
    }
    return 0;
}
