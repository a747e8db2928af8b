/*
 * Keeps one cancel flag pointer per thread, which nested scopes replace and put back, so they must
 * end in reverse order.
 */
#include "cancel.h"

namespace files {

namespace {
thread_local const std::atomic<bool>* tFlag = nullptr;
} // namespace

CancelScope::CancelScope(const std::atomic<bool>* flag) : outer_(tFlag) {
    tFlag = flag;
}

CancelScope::~CancelScope() {
    tFlag = outer_;
}

const std::atomic<bool>* currentCancelFlag() {
    return tFlag;
}

bool cancelRequested() {
    // Without a flag, nothing counts as cancelled.
    return tFlag && tFlag->load(std::memory_order_relaxed);
}

QString cancelledText() {
    return QStringLiteral("読み込みを取り消しました");
}

} // namespace files
