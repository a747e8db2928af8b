#pragma once
// Waits in tests: each waits for a condition, never for a fixed time, within one generous
// bound. VARNOLT_TEST_TIMEOUT_SCALE (a number, 1 when unset) scales every bound at once, for
// a machine that is busy or slow (a sanitizer build).
#include <QTest>

#include <cstdlib>

inline double testTimeoutScale() {
    const QByteArray v = qgetenv("VARNOLT_TEST_TIMEOUT_SCALE");
    bool ok = false;
    const double scale = v.toDouble(&ok);
    return ok && scale > 0 ? scale : 1.0;
}

// The bound of a wait in milliseconds: `ms` scaled.
inline int testTimeoutMs(int ms = 60000) {
    return int(ms * testTimeoutScale());
}

// True once `condition` holds; false when the bound passed first.
template <typename F> bool waitUntil(F&& condition) {
    return QTest::qWaitFor(std::forward<F>(condition), testTimeoutMs());
}

// Every request of the window has ended (a load, a restore, a save).
template <typename Form> bool settled(Form& form) {
    return waitUntil([&form] { return form.requests().idle(); });
}
