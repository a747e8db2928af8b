#include "xlsx_xml.h"

#include "cancel.h"

// The library is built with DTD support (Debian's is); the header hides the declarations of
// the entity-amplification limits unless this is set.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

namespace files::xlsx {

namespace {

constexpr int kChunk = 256 * 1024;
// A package with more entries than any workbook has: refused before libzip allocates them.
constexpr quint64 kMaxEntries = 10'000;

// expat's allocations go through a budget, so that no token, name or attribute list can
// take more than kMaxParserMemory. The functions take no context, so the budget of the
// parser being created is found through a thread-local pointer; each block records its own.
struct Budget {
    size_t used = 0;
};
thread_local Budget* tCurrentBudget = nullptr;

struct BlockHeader {
    size_t size;
    Budget* budget;
};
static_assert(sizeof(BlockHeader) == 16);

void* budgetMalloc(size_t size) {
    Budget* b = tCurrentBudget;
    if (!b || size > kMaxParserMemory - b->used)
        return nullptr;
    auto* h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!h)
        return nullptr;
    h->size = size;
    h->budget = b;
    b->used += size;
    return h + 1;
}

void budgetFree(void* p) {
    if (!p)
        return;
    auto* h = static_cast<BlockHeader*>(p) - 1;
    h->budget->used -= h->size;
    std::free(h);
}

// Makes a budget the one new blocks are charged to, for as long as it lives.
class BudgetScope {
  public:
    explicit BudgetScope(Budget* b) : outer_(tCurrentBudget) { tCurrentBudget = b; }
    ~BudgetScope() { tCurrentBudget = outer_; }
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;

  private:
    Budget* outer_;
};

void* budgetRealloc(void* p, size_t size) {
    if (!p)
        return budgetMalloc(size);
    auto* h = static_cast<BlockHeader*>(p) - 1;
    Budget* b = h->budget;
    if (size > h->size && size - h->size > kMaxParserMemory - b->used)
        return nullptr;
    auto* n = static_cast<BlockHeader*>(std::realloc(h, sizeof(BlockHeader) + size));
    if (!n)
        return nullptr;
    b->used = b->used - n->size + size;
    n->size = size;
    return n + 1;
}

const char* localName(const char* name) {
    const char* colon = strrchr(name, ':');
    return colon ? colon + 1 : name;
}

struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
struct FileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct SourceFree {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};

struct Run {
    XML_Parser parser;
    XmlHandler* handler;
    int depth = 0;
    QString reason;               // set by the guards below
    std::exception_ptr exception; // thrown inside a callback, rethrown after the parse
    void stop(const QString& why) {
        if (reason.isEmpty())
            reason = why;
        XML_StopParser(parser, XML_FALSE);
    }
    bool done() const { return !reason.isEmpty() || exception || handler->failed(); }
};

// Every callback runs its work through here: an exception may not unwind through expat, so
// it is kept and the parse stopped; Package::parse throws it again once expat has returned.
template <typename F> void guarded(void* ud, F&& work) noexcept {
    auto* run = static_cast<Run*>(ud);
    try {
        work(run);
    } catch (...) {
        if (!run->exception)
            run->exception = std::current_exception();
        XML_StopParser(run->parser, XML_FALSE);
    }
}

void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char** atts) {
    guarded(ud, [&](Run* run) {
        if (run->done())
            return;
        if (++run->depth > kMaxDepth) {
            run->stop(corrupt(QStringLiteral("XML の入れ子が深すぎます")));
            return;
        }
        const char* local = localName(name);
        if (testing::onElement)
            testing::onElement(local);
        run->handler->start(local, atts);
    });
}

void XMLCALL onEnd(void* ud, const XML_Char* name) {
    guarded(ud, [&](Run* run) {
        --run->depth;
        if (run->done())
            return;
        run->handler->end(localName(name));
    });
}

void XMLCALL onText(void* ud, const XML_Char* s, int len) {
    guarded(ud, [&](Run* run) {
        if (run->handler->capturing() && !run->done())
            run->handler->text(s, len);
    });
}

// No part of a workbook has a document type: any declaration is refused outright, which
// also rules out entity expansion and external entities.
void XMLCALL onDoctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    guarded(ud, [](Run* run) { run->stop(QStringLiteral("不正な XML です（DTD は使えません）")); });
}

void XMLCALL onEntityDecl(void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
    guarded(ud, [](Run* run) { run->stop(QStringLiteral("不正な XML です（DTD は使えません）")); });
}

int XMLCALL onExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                             const XML_Char*) {
    return XML_STATUS_ERROR;
}

QString zipReason(int code, const char* text) {
    switch (code) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
        return QStringLiteral("暗号化された ZIP ファイルには対応していません");
    case ZIP_ER_COMPNOTSUPP:
        return QStringLiteral("対応していない圧縮方式のファイルです");
    case ZIP_ER_CRC:
        return corrupt(QStringLiteral("ZIP のデータが壊れています"));
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
        return corrupt(QStringLiteral("圧縮データが壊れています"));
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_EOF:
    case ZIP_ER_MULTIDISK:
        return corrupt(QStringLiteral("ZIP 形式として読めません"));
    case ZIP_ER_MEMORY:
        return QStringLiteral("メモリが足りません");
    default:
        return corrupt(QStringLiteral("ZIP: %1").arg(QString::fromUtf8(text)));
    }
}

QString zipReason(zip_error_t* error) {
    return zipReason(zip_error_code_zip(error), zip_error_strerror(error));
}

quint16 le16(const unsigned char* p) {
    return quint16(p[0] | (p[1] << 8));
}
quint32 le32(const unsigned char* p) {
    return quint32(le16(p)) | (quint32(le16(p + 2)) << 16);
}
quint64 le64(const unsigned char* p) {
    return quint64(le32(p)) | (quint64(le32(p + 4)) << 32);
}

// The largest entry count that any end-of-central-directory record near the end of the
// file claims (libzip allocates by it).
quint64 claimedEntries(const unsigned char* data, qint64 size) {
    quint64 most = 0;
    const qint64 from = std::max<qint64>(0, size - 22 - 65'535 - 20);
    for (qint64 i = size - 22; i >= from; --i) {
        const unsigned char* e = data + i;
        if (memcmp(e, "PK\x05\x06", 4) != 0)
            continue;
        quint64 count = std::max(le16(e + 8), le16(e + 10));
        if (count == 0xFFFF && i >= 20 && memcmp(e - 20, "PK\x06\x07", 4) == 0) {
            const quint64 at = le64(e - 20 + 8);
            if (size >= 56 && at <= quint64(size) - 56 && memcmp(data + at, "PK\x06\x06", 4) == 0)
                count = std::max(le64(data + at + 24), le64(data + at + 32));
        }
        most = std::max(most, count);
    }
    return most;
}

} // namespace

void XmlHandler::fail(const QString& reason) {
    if (reason_.isEmpty())
        reason_ = reason;
    capturing_ = false;
    if (parser_)
        XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
}

const char* attribute(const char** atts, const char* local) {
    for (; *atts; atts += 2) {
        if (strcmp(localName(*atts), local) == 0)
            return atts[1];
    }
    return nullptr;
}

const char* prefixedAttribute(const char** atts, const char* local) {
    for (; *atts; atts += 2) {
        const char* name = localName(*atts);
        if (name != *atts && strcmp(name, local) == 0)
            return atts[1];
    }
    return nullptr;
}

QString corrupt(const QString& what) {
    return QStringLiteral("ファイルが壊れています（%1）").arg(what);
}

void Package::Discard::operator()(struct zip* z) const {
    zip_discard(z);
}

bool Package::open(const char* data, qint64 size, QString& error, std::atomic<qint64>* budget,
                   const std::atomic<bool>* stop) {
    if (budget)
        budget_ = budget;
    stop_ = stop;
    if (size >= 22 &&
        claimedEntries(reinterpret_cast<const unsigned char*>(data), size) > kMaxEntries) {
        error = corrupt(QStringLiteral("ZIP の項目が多すぎます"));
        return false;
    }
    zip_error_t zerr;
    zip_error_init(&zerr);
    struct ErrorFini {
        zip_error_t* e;
        ~ErrorFini() { zip_error_fini(e); }
    } fini{&zerr};
    std::unique_ptr<zip_source_t, SourceFree> src(
        zip_source_buffer_create(data, zip_uint64_t(size), 0, &zerr));
    if (!src) {
        error = zipReason(&zerr);
        return false;
    }
    zip_.reset(zip_open_from_source(src.get(), ZIP_RDONLY, &zerr));
    if (!zip_) {
        error = zipReason(&zerr);
        return false;
    }
    src.release(); // the archive owns it now
    return true;
}

qint64 Package::find(const std::string& name) const {
    zip_int64_t i = zip_name_locate(zip_.get(), name.c_str(), 0);
    if (i < 0)
        i = zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE);
    return i;
}

qint64 Package::statedSize(qint64 index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (index < 0 || zip_stat_index(zip_.get(), zip_uint64_t(index), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_SIZE))
        return 0;
    return qint64(std::min<zip_uint64_t>(st.size, zip_uint64_t(kMaxPartBytes)));
}

// One expat parser as every XML part is read here: its memory counted by a budget, our
// handlers, no DTD, entity and amplification limits; freed before its budget, and detached
// from the handler (which may stop it only while it runs) at the end.
class SafeParser {
  public:
    explicit SafeParser(XmlHandler& handler) : scope_(&budget_), handler_(handler) {
        static const XML_Memory_Handling_Suite memory = {budgetMalloc, budgetRealloc, budgetFree};
        parser_.reset(XML_ParserCreate_MM(nullptr, &memory, nullptr));
        XML_Parser const p = parser_.get();
        run = Run{p, &handler, 0, QString(), nullptr};
        if (!p)
            return;
        handler.parser_ = p;
        XML_SetUserData(p, &run);
        XML_SetElementHandler(p, onStart, onEnd);
        XML_SetCharacterDataHandler(p, onText);
        XML_SetStartDoctypeDeclHandler(p, onDoctype);
        XML_SetEntityDeclHandler(p, onEntityDecl);
        XML_SetExternalEntityRefHandler(p, onExternalEntity);
        XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, 100.0f);
        XML_SetBillionLaughsAttackProtectionActivationThreshold(p, 1u << 20);
    }
    ~SafeParser() { handler_.parser_ = nullptr; }
    SafeParser(const SafeParser&) = delete;
    SafeParser& operator=(const SafeParser&) = delete;

    XML_Parser parser() const { return parser_.get(); }
    // False, with the reason, when expat could not make the parser.
    bool ready(QString& error) const {
        if (!parser_)
            error = QStringLiteral("メモリが足りません");
        return parser_ != nullptr;
    }
    // An exception that a callback caught goes on from the parse's caller.
    void rethrowCaught() const {
        if (run.exception)
            std::rethrow_exception(run.exception);
    }

    // The reason of a parse that expat ended with an error.
    QString failure(const XmlHandler& handler) const {
        XML_Parser const p = parser_.get();
        if (!run.reason.isEmpty())
            return run.reason;
        if (handler.failed())
            return handler.reason();
        if (XML_GetErrorCode(p) == XML_ERROR_NO_MEMORY)
            return corrupt(QStringLiteral("XML の要素が大きすぎます"));
        return corrupt(QStringLiteral("XML エラー: %1、%2 行目")
                           .arg(QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(p))))
                           .arg(XML_GetCurrentLineNumber(p)));
    }

    Run run;

  private:
    // Declared in this order so that the parser is freed first, while its budget still lives.
    Budget budget_;
    BudgetScope scope_;
    XmlHandler& handler_;
    std::unique_ptr<XML_ParserStruct, ParserFree> parser_;
};

bool Package::parse(qint64 index, XmlHandler& handler, qint64 maxBytes, QString& error) {
    const std::unique_ptr<zip_file_t, FileClose> owned(
        zip_fopen_index(zip_.get(), zip_uint64_t(index), 0));
    zip_file_t* const file = owned.get();
    if (!file) {
        error = zipReason(zip_get_error(zip_.get()));
        return false;
    }
    SafeParser safe(handler);
    if (!safe.ready(error))
        return false;
    XML_Parser const parser = safe.parser();

    bool ok = false;
    qint64 total = 0;
    for (;;) {
        void* buffer = XML_GetBuffer(parser, kChunk);
        if (!buffer) {
            error = corrupt(QStringLiteral("XML の要素が大きすぎます"));
            break;
        }
        const zip_int64_t n = zip_fread(file, buffer, kChunk);
        if (n < 0) {
            error = zipReason(zip_file_get_error(file));
            break;
        }
        // Only the bytes actually inflated count; the entry's stated size is not trusted.
        total += n;
        if (stop_ && stop_->load(std::memory_order_relaxed)) {
            error = QStringLiteral("中断しました");
            break;
        }
        if (cancelRequested()) {
            error = cancelledText();
            break;
        }
        if (total > maxBytes || budget_->fetch_sub(n, std::memory_order_relaxed) - n < 0) {
            error = QStringLiteral("ファイルが大きすぎます（展開後のデータが上限を超えています）");
            break;
        }
        if (XML_ParseBuffer(parser, int(n), n == 0) != XML_STATUS_OK) {
            error = safe.failure(handler);
            break;
        }
        if (n == 0) {
            ok = !handler.failed();
            if (!ok)
                error = handler.reason();
            break;
        }
    }
    safe.rethrowCaught();
    return ok;
}

bool parseXml(QByteArrayView data, XmlHandler& handler, qint64 maxBytes, QString& error) {
    if (data.size() > maxBytes) {
        error = QStringLiteral("ファイルが大きすぎます（%1 MB まで）").arg(maxBytes >> 20);
        return false;
    }
    SafeParser safe(handler);
    if (!safe.ready(error))
        return false;
    XML_Parser const parser = safe.parser();

    bool ok = true;
    for (qsizetype at = 0;;) {
        const qsizetype n = std::min<qsizetype>(kChunk, data.size() - at);
        const bool last = at + n == data.size();
        if (XML_Parse(parser, data.data() + at, int(n), last) != XML_STATUS_OK) {
            error = safe.failure(handler);
            ok = false;
            break;
        }
        at += n;
        if (last)
            break;
        if (cancelRequested()) {
            error = cancelledText();
            ok = false;
            break;
        }
    }
    safe.rethrowCaught();
    if (ok && handler.failed()) {
        error = handler.reason();
        ok = false;
    }
    return ok;
}

} // namespace files::xlsx
