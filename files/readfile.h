#pragma once
// The bytes of a roll file, read whole into memory. Never mapped: a mapped file that another
// program shrinks kills the reader with SIGBUS. Only a regular file is read; a FIFO, a device
// or a folder is refused without blocking, and a file that changes while it is read is
// refused rather than read half old, half new.
#include <QByteArray>
#include <QString>

namespace files {

// True with the whole file in `out`; false with a reason for the user in `reason`.
bool readFileBytes(const QString& path, qint64 maxBytes, QByteArray& out, QString& reason);

namespace testing {
// Called after each chunk that readFileBytes reads, with the bytes read so far, on the thread
// that reads (a test changes the file here, at a known point of the read, or slows a load).
inline void (*afterChunk)(qint64 bytesRead) = nullptr;
} // namespace testing

} // namespace files
