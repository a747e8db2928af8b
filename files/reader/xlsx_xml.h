#pragma once
// Streaming XML over the parts of a zip package: each part is inflated in fixed chunks
// straight into expat, never held whole. Every limit that keeps a hostile package from
// costing unbounded time or memory lives here.
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct zip;

namespace files::xlsx {

namespace testing {
// Called with the local name of every element parsed, on the thread that parses it (the
// shared strings' "si" on their own thread); a test throws from here to see a failure inside
// the parser's callbacks carried out to the caller.
inline void (*onElement)(const char* name) = nullptr;
} // namespace testing

// Inflated bytes read from one part at most; past this the package is refused. expat reads
// a sheet at about 70 MB/s, so this bounds the time spent on any file to about a second
// (a roll of 60,000 rows is some 15 MB).
inline constexpr qint64 kMaxPartBytes = 64LL << 20;
// ... and from all parts together.
inline constexpr qint64 kMaxPackageBytes = 80LL << 20;
// Smaller parts (relationships, the workbook) have a tighter bound.
inline constexpr qint64 kMaxSmallPartBytes = 8LL << 20;
// Memory expat may hold for one part (its buffer, names and attributes).
inline constexpr size_t kMaxParserMemory = 32u << 20;
inline constexpr int kMaxDepth = 256;
// Bytes of one text (a value or a string) at most; a cell holds 32767 characters.
inline constexpr size_t kMaxTextBytes = 1u << 20;

// A handler sees element local names (any namespace prefix dropped) and may stop the parse
// with a reason.
class SafeParser;

class XmlHandler {
  public:
    virtual ~XmlHandler() = default;
    virtual void start(const char* name, const char** atts) = 0;
    virtual void end(const char* name) = 0;
    // Character data, only while capturing() is true.
    virtual void text(const char* s, int len) = 0;
    bool capturing() const { return capturing_; }
    bool failed() const { return !reason_.isEmpty(); }
    const QString& reason() const { return reason_; }

  protected:
    void fail(const QString& reason);
    bool capturing_ = false;

  private:
    friend class SafeParser; // attaches the running parser, which fail() stops
    QString reason_;
    void* parser_ = nullptr;
};

// The value of attribute `local` (prefix ignored) or nullptr.
const char* attribute(const char** atts, const char* local);
// Whether the attribute's name has a namespace prefix ("r:id" has, "sheetId" has not).
const char* prefixedAttribute(const char** atts, const char* local);

QString corrupt(const QString& what);

// The package's parts, by name.
class Package {
  public:
    Package() = default;
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // `budget` (inflated bytes left) may be shared with another Package on the same data,
    // read on another thread; `stop` ends a parse early when the other side has failed.
    bool open(const char* data, qint64 size, QString& error, std::atomic<qint64>* budget = nullptr,
              const std::atomic<bool>* stop = nullptr);
    // Index of the part with this name (exact, then ignoring case as the package format
    // says), or -1.
    qint64 find(const std::string& name) const;
    // The inflated size the package states for a part: a hint, never trusted.
    qint64 statedSize(qint64 index) const;
    // Runs the part through expat into `handler`. An exception thrown by the handler is
    // caught inside expat's callback, the parse is stopped, and the exception is thrown again
    // from here, once expat has returned: none ever unwinds through expat's frames.
    bool parse(qint64 index, XmlHandler& handler, qint64 maxBytes, QString& error);

  private:
    struct Discard {
        void operator()(struct zip* z) const;
    };
    std::unique_ptr<struct zip, Discard> zip_;
    std::atomic<qint64> ownBudget_{kMaxPackageBytes};
    std::atomic<qint64>* budget_ = &ownBudget_;
    const std::atomic<bool>* stop_ = nullptr;
};

// Runs an XML document held in memory (not in a package) through expat into `handler`, under
// the same limits as a package's part, exceptions included; a document longer than maxBytes
// is refused unread.
bool parseXml(QByteArrayView data, XmlHandler& handler, qint64 maxBytes, QString& error);

} // namespace files::xlsx
