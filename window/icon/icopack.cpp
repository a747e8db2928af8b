// Packs PNG images into a Windows icon file (.ico), each image kept as PNG as the icon format
// allows since Windows Vista: the program's icon for its resources, made at build time from
// the hicolor PNGs in data/icons. Runs on the build machine, so it needs nothing but C++.
// Usage: icopack OUT.ico IN.png...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void put16(std::string& out, unsigned v) {
    out += char(v & 0xFF);
    out += char(v >> 8 & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::uint32_t big32(const std::string& s, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(s[at])) << 24 |
           std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(s[at + 2])) << 8 |
           std::uint32_t(static_cast<unsigned char>(s[at + 3]));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: icopack OUT.ico IN.png...\n");
        return 2;
    }
    std::vector<std::string> images;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The signature, then the IHDR chunk with the width and height; at most 256 pixels.
        if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0 ||
            png.compare(12, 4, "IHDR") != 0 || big32(png, 16) == 0 || big32(png, 16) > 256 ||
            big32(png, 20) == 0 || big32(png, 20) > 256) {
            std::fprintf(stderr, "icopack: %s is no PNG image of up to 256 pixels\n", argv[i]);
            return 1;
        }
        images.push_back(std::move(png));
    }
    std::string out;
    put16(out, 0); // reserved
    put16(out, 1); // an icon
    put16(out, unsigned(images.size()));
    std::uint32_t offset = std::uint32_t(6 + 16 * images.size());
    for (const std::string& png : images) {
        out += char(big32(png, 16) & 0xFF); // 256 is written as 0
        out += char(big32(png, 20) & 0xFF);
        out += char(0); // no palette
        out += char(0);
        put16(out, 1);  // planes
        put16(out, 32); // bits per pixel
        put32(out, std::uint32_t(png.size()));
        put32(out, offset);
        offset += std::uint32_t(png.size());
    }
    for (const std::string& png : images)
        out += png;
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(out.data(), std::streamsize(out.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "icopack: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
