#pragma once
// Watches the X server from outside the programs timed: the top-level windows created and
// mapped, and when their contents change (the DAMAGE extension), on the monotonic clock of
// this process. Optionally types with XTEST.
#include "child.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#ifdef VARNOLT_BENCH_XTEST
#include <X11/extensions/XTest.h>
#endif

#include <functional>
#include <map>
#include <poll.h>

namespace bench {

class XWatch {
  public:
    XWatch() = default;
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;
    ~XWatch() {
        if (d_)
            XCloseDisplay(d_);
    }

    // False without a display or the DAMAGE extension.
    bool open() {
        d_ = XOpenDisplay(nullptr);
        if (!d_)
            return false;
        // The windows watched belong to other clients and may go at any moment.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        int error = 0;
        if (!XDamageQueryExtension(d_, &damageEvent_, &error))
            return false;
        XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
        XSync(d_, False);
        return true;
    }

    Display* display() const { return d_; }
    // When the window was first drawn.
    double firstPaint(Window w) { return windows_[w].firstDamage; }
    // When the window last changed.
    double lastChange(Window w) { return windows_[w].lastDamage; }
    // When the window of waitFirstPaint() was mapped.
    double mappedAt() const { return mappedAt_; }

    // The next window mapped is the next program's: windows seen so far stay watched but
    // count no more as new.
    void forget() {
        drain(0);
        for (auto& w : windows_)
            w.second.fresh = false;
        mapped_ = 0;
    }

    // The first top-level window mapped since forget() and the time of its first damage,
    // waiting up to timeoutMs, or until `gone` says the program has ended. Returns the damage
    // time (monotonic ms) or -1.
    double waitFirstPaint(double timeoutMs, Window* window = nullptr,
                          const std::function<bool()>& gone = {}) {
        return waitPaint(timeoutMs, window, gone, false);
    }

    // The same, to the window's first damage after it was mapped: when it is on the screen,
    // drawn (a program may draw before its window is shown).
    double waitVisible(double timeoutMs, Window* window = nullptr,
                       const std::function<bool()>& gone = {}) {
        return waitPaint(timeoutMs, window, gone, true);
    }

    // Returns once the window has not changed for quietMs (true), or after maxMs (false).
    bool waitQuiet(Window w, double quietMs, double maxMs) {
        const double end = monotonicMs() + maxMs;
        for (;;) {
            const double last = windows_[w].lastDamage;
            const double now = monotonicMs();
            if (now - last >= quietMs)
                return true;
            if (now >= end)
                return false;
            step(std::min(end, last + quietMs));
        }
    }

    // Marks the window's contents as seen, so that its next change reports anew.
    void subtract(Window w) {
        auto it = windows_.find(w);
        if (it == windows_.end())
            return;
        XDamageSubtract(d_, it->second.damage, None, None);
        XSync(d_, False);
        drain(0);
        it->second.changes = 0;
    }

    // The time of the window's first change after subtract(), or -1 after timeoutMs.
    double waitChange(Window w, double timeoutMs) {
        const double deadline = monotonicMs() + timeoutMs;
        for (;;) {
            if (windows_[w].changes > 0)
                return windows_[w].changeAt;
            if (!step(deadline))
                return -1;
        }
    }

    void focus(Window w) {
        XSetInputFocus(d_, w, RevertToPointerRoot, CurrentTime);
        XSync(d_, False);
    }

#ifdef VARNOLT_BENCH_XTEST
    // Presses and releases the key of one character (or of a keysym given by name).
    void key(KeySym sym, bool shift = false) {
        const KeyCode code = XKeysymToKeycode(d_, sym);
        const KeyCode shiftCode = XKeysymToKeycode(d_, XK_Shift_L);
        if (shift)
            XTestFakeKeyEvent(d_, shiftCode, True, CurrentTime);
        XTestFakeKeyEvent(d_, code, True, CurrentTime);
        XTestFakeKeyEvent(d_, code, False, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(d_, shiftCode, False, CurrentTime);
        XFlush(d_);
    }
    // A click of the first button at a point of the window.
    void click(Window w, int x, int y) {
        Window child = 0;
        int rx = 0, ry = 0;
        XTranslateCoordinates(d_, w, DefaultRootWindow(d_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(d_, DefaultScreen(d_), rx, ry, CurrentTime);
        XTestFakeButtonEvent(d_, 1, True, CurrentTime);
        XTestFakeButtonEvent(d_, 1, False, CurrentTime);
        XFlush(d_);
    }
    void type(const QString& text) {
        for (const QChar c : text) {
            const char ch = c.toLatin1();
            key(XStringToKeysym(QByteArray(1, ch).constData()), c.isUpper());
        }
    }
#endif

  private:
    double waitPaint(double timeoutMs, Window* window, const std::function<bool()>& gone,
                     bool afterMap) {
        const double deadline = monotonicMs() + timeoutMs;
        for (;;) {
            if (mapped_) {
                const Seen& s = windows_[mapped_];
                const double at = afterMap ? s.damageAfterMap : s.firstDamage;
                if (at > 0) {
                    if (window)
                        *window = mapped_;
                    return at;
                }
            }
            if (gone && gone())
                return -1;
            // In slices, so that a program that ends without a window is noticed.
            if (!step(std::min(deadline, monotonicMs() + 100)) && monotonicMs() >= deadline)
                return -1;
        }
    }

    struct Seen {
        Damage damage = 0;
        double firstDamage = -1;
        double damageAfterMap = -1;
        double lastDamage = 0;
        double changeAt = -1;
        int changes = 0;
        bool fresh = true; // created since the last forget()
    };

    // Handles the events that came, waiting for one until the deadline. False on timeout.
    bool step(double deadline) {
        if (!XPending(d_)) {
            const double wait = deadline - monotonicMs();
            if (wait <= 0)
                return false;
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            if (poll(&p, 1, std::max(1, int(wait))) <= 0 && !XPending(d_))
                return monotonicMs() < deadline;
        }
        drain(1);
        return true;
    }

    void drain(int atLeast) {
        while (atLeast > 0 || XPending(d_)) {
            XEvent e;
            XNextEvent(d_, &e);
            --atLeast;
            const double now = monotonicMs();
            if (e.type == DestroyNotify) {
                windows_.erase(e.xdestroywindow.window);
            } else if (e.type == CreateNotify && !e.xcreatewindow.override_redirect) {
                Seen& s = windows_[e.xcreatewindow.window];
                // Before the window can be drawn: a program draws only once it is mapped.
                s.damage = XDamageCreate(d_, e.xcreatewindow.window, XDamageReportNonEmpty);
                XFlush(d_);
            } else if (e.type == MapNotify && !mapped_ && windows_.count(e.xmap.window) &&
                       windows_[e.xmap.window].fresh) {
                mapped_ = e.xmap.window;
                mappedAt_ = now;
            } else if (e.type == damageEvent_ + XDamageNotify) {
                const auto* n = reinterpret_cast<const XDamageNotifyEvent*>(&e);
                auto it = windows_.find(n->drawable);
                if (it == windows_.end())
                    continue;
                Seen& s = it->second;
                if (s.firstDamage < 0)
                    s.firstDamage = now;
                if (s.damageAfterMap < 0 && n->drawable == mapped_)
                    s.damageAfterMap = now;
                s.lastDamage = now;
                if (s.changes++ == 0)
                    s.changeAt = now;
                // Reported again only after a subtract: take it at once, to hear the next one.
                XDamageSubtract(d_, s.damage, None, None);
                XFlush(d_);
            }
        }
    }

    Display* d_ = nullptr;
    int damageEvent_ = 0;
    std::map<Window, Seen> windows_;
    Window mapped_ = 0;
    double mappedAt_ = 0;
};

} // namespace bench
