#include "rollloader.h"

#include <QMetaObject>

namespace files {

RollLoader::RollLoader(QObject* parent) : QObject(parent) {}

RollLoader::~RollLoader() {
    cancel_ = true;
    join();
}

void RollLoader::start(const QString& path, RollBranch branch) {
    join();
    cancel_ = false;
    done_ = false;
    result_ = ParsedRoll();
    worker_ = std::thread([this, path, branch] {
        ParsedRoll parsed;
        try {
            parsed = parseRollFile(path, branch, &cancel_);
        } catch (...) {
            // Memory running out while the rows are copied: the load fails like any other.
            parsed = ParsedRoll();
            parsed.outcome.reason = QStringLiteral("メモリが足りません");
        }
        result_ = std::move(parsed);
        done_ = true;
        // Delivered on this object's thread, and dropped if the object is gone by then.
        QMetaObject::invokeMethod(this, &RollLoader::finished, Qt::QueuedConnection);
    });
}

void RollLoader::cancel() {
    cancel_ = true;
}

ParsedRoll RollLoader::takeResult() {
    join();
    return std::move(result_);
}

void RollLoader::join() {
    if (worker_.joinable())
        worker_.join();
}

} // namespace files
