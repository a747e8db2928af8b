// Writes the check-in tones as 16-bit mono PCM WAV files. Run at build time, so that the
// sounds are ours and their recipe is here, not a binary in the repository.
//   tonegen found OUT.wav     a short high tone
//   tonegen notfound OUT.wav  a longer, low double tone
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

constexpr int kRate = 44100;

struct Beep {
    double hz;
    double seconds;
    double pauseAfter; // silence after the beep, in seconds
};

// A sine with a little of its second and third harmonics, so that a low tone is still heard
// on small laptop speakers; 8 ms fades at both ends keep the speaker from clicking.
void appendBeep(std::vector<int16_t>& pcm, const Beep& b) {
    const int n = int(b.seconds * kRate);
    const int fade = int(0.008 * kRate);
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        const double w = 2 * std::numbers::pi * b.hz * t;
        double v = std::sin(w) + 0.3 * std::sin(2 * w) + 0.15 * std::sin(3 * w);
        double gain = 0.45 / 1.45;
        if (i < fade)
            gain *= double(i) / fade;
        else if (i >= n - fade)
            gain *= double(n - 1 - i) / fade;
        pcm.push_back(int16_t(std::lround(v * gain * 32767)));
    }
    pcm.insert(pcm.end(), size_t(b.pauseAfter * kRate), 0);
}

void put16(std::FILE* f, uint16_t v) {
    const unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
}
void put32(std::FILE* f, uint32_t v) {
    put16(f, uint16_t(v));
    put16(f, uint16_t(v >> 16));
}

bool writeWav(const char* path, const std::vector<int16_t>& pcm) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    const uint32_t data = uint32_t(pcm.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    put32(f, 36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);        // size of the format chunk
    put16(f, 1);         // PCM
    put16(f, 1);         // mono
    put32(f, kRate);     // samples per second
    put32(f, kRate * 2); // bytes per second
    put16(f, 2);         // bytes per frame
    put16(f, 16);        // bits per sample
    std::fwrite("data", 1, 4, f);
    put32(f, data);
    for (int16_t s : pcm)
        put16(f, uint16_t(s));
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tonegen found|notfound OUT.wav\n");
        return 2;
    }
    // Each tone ends in 0.3 s of silence: Qt's sound effect stops the audio stream about
    // 0.1 s before its last samples have been heard, and what it cuts off is then silence.
    std::vector<int16_t> pcm;
    if (std::strcmp(argv[1], "found") == 0) {
        appendBeep(pcm, {1568.0, 0.12, 0.3}); // G6
    } else if (std::strcmp(argv[1], "notfound") == 0) {
        appendBeep(pcm, {392.0, 0.22, 0.09}); // G4, twice
        appendBeep(pcm, {392.0, 0.22, 0.3});
    } else {
        std::fprintf(stderr, "tonegen: unknown tone %s\n", argv[1]);
        return 2;
    }
    if (!writeWav(argv[2], pcm)) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
