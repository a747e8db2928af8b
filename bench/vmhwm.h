#pragma once
// Peak resident memory as the kernel counts it (VmHWM), from a /proc/<pid>/status file.
#include <cstdio>

// In KiB, or -1 when the file cannot be read.
inline long vmHwmKiB(const char* statusPath) {
    long kib = -1;
    if (FILE* f = std::fopen(statusPath, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld", &kib) == 1)
                break;
        std::fclose(f);
    }
    return kib;
}
