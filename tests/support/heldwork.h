#pragma once
// A busy wait's work held or failed on its worker thread, through busytesting::beforeWork:
// the work chosen waits there, looking at its cancel flag every millisecond as a slow work
// does, until the test releases it or it is cancelled; or it throws. Relaxed atomics only, so
// that the hold itself orders nothing between the threads and a sanitizer still sees what the
// window and the work do to each other.
#include "error.h"
#include "loadprogress.h"
#include "waits.h"

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

struct HeldWork {
    enum class Fail { None, Memory, Error };

    // Works to let pass before the one that is held (0: the next).
    static inline std::atomic<int> skip{0};
    static inline std::atomic<bool> active{false};
    static inline std::atomic<bool> released{false};
    static inline std::atomic<bool> held{false};       // the held work is waiting now
    static inline std::atomic<bool> cancelSeen{false}; // the held work saw its flag raised
    static inline std::atomic<Fail> fail{Fail::None};

    // Holds (or fails) the work `skip` works from now, before it begins; or, with `afterIt`,
    // once it has done everything but end.
    static void arm(int skipWorks = 0, Fail how = Fail::None, bool afterIt = false) {
        skip.store(skipWorks, std::memory_order_relaxed);
        fail.store(how, std::memory_order_relaxed);
        released.store(false, std::memory_order_relaxed);
        held.store(false, std::memory_order_relaxed);
        cancelSeen.store(false, std::memory_order_relaxed);
        active.store(true, std::memory_order_relaxed);
        busytesting::beforeWork = afterIt ? nullptr : &hook;
        busytesting::afterWork = afterIt ? &hook : nullptr;
    }
    static void release() { released.store(true, std::memory_order_relaxed); }
    static void disarm() {
        release();
        active.store(false, std::memory_order_relaxed);
        busytesting::beforeWork = nullptr;
        busytesting::afterWork = nullptr;
    }
    static bool isHeld() { return held.load(std::memory_order_relaxed); }

    static void hook(const std::atomic<bool>& cancel) {
        if (!active.load(std::memory_order_relaxed))
            return;
        if (skip.fetch_sub(1, std::memory_order_relaxed) != 0)
            return;
        active.store(false, std::memory_order_relaxed);
        switch (fail.load(std::memory_order_relaxed)) {
        case Fail::Memory:
            throw std::bad_alloc();
        case Fail::Error:
            throw core::Error(QStringLiteral("読めない記録です"));
        case Fail::None:
            break;
        }
        held.store(true, std::memory_order_relaxed);
        // Bounded: a test that failed to release must not hang the run.
        QElapsedTimer waited;
        waited.start();
        while (!released.load(std::memory_order_relaxed) && waited.elapsed() < testTimeoutMs()) {
            if (cancel.load(std::memory_order_relaxed)) {
                cancelSeen.store(true, std::memory_order_relaxed);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        held.store(false, std::memory_order_relaxed);
    }
};
