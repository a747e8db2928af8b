#pragma once
// Runs a program as a child process for the benchmarks that compare whole processes: its wall
// time from just before the spawn, its CPU time and peak memory as the kernel counts them
// (wait4), and its standard output. QProcess reports none of the kernel's figures.
#include "vmhwm.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

inline double monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

inline double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The 1-minute load average, to print beside figures taken on a shared machine.
inline QString loadAverage() {
    FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f)
        return QStringLiteral("?");
    double one = 0;
    const int n = std::fscanf(f, "%lf", &one);
    std::fclose(f);
    return n == 1 ? QString::number(one, 'f', 2) : QStringLiteral("?");
}

struct Exit {
    bool ok = false; // exited with status 0 (or was ended by us with SIGKILL when asked)
    int status = 0;
    double wallMs = 0;
    double cpuMs = 0; // user + system
    // Peak resident memory as wait4 counts it. Beware: Linux counts in it the memory of the
    // process that spawned the child, up to the exec; only a child larger than its parent
    // is measured by it. Read VmHWM where it matters.
    long maxRssKiB = 0;
    QByteArray out;
};

struct Options {
    QStringList env;         // "NAME=value" settings over this process's environment
    bool captureOut = false; // keep standard output (else /dev/null)
    bool captureErr = false; // standard error with it (else /dev/null)
    QString cwd;             // where the child starts, when given
};

inline Options keepOutput(bool withErrors = false) {
    Options o;
    o.captureOut = !withErrors;
    o.captureErr = withErrors;
    return o;
}

inline Options settings(const QStringList& env, const QString& cwd) {
    Options o;
    o.env = env;
    o.cwd = cwd;
    return o;
}

class Child {
  public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }

    // Starts argv[0] (a path).
    bool start(const QStringList& argv, const Options& o = Options()) {
        const QStringList& env = o.env;
        std::vector<QByteArray> args, envs;
        for (const QString& a : argv)
            args.push_back(a.toLocal8Bit());
        for (char** e = environ; *e; ++e) {
            const QByteArray kv(*e);
            const QByteArray name = kv.left(kv.indexOf('=') + 1);
            bool replaced = false;
            for (const QString& s : env)
                replaced = replaced || s.toLocal8Bit().startsWith(name);
            if (!replaced)
                envs.push_back(kv);
        }
        for (const QString& s : env)
            envs.push_back(s.toLocal8Bit());
        std::vector<char*> av, ev;
        for (QByteArray& a : args)
            av.push_back(a.data());
        av.push_back(nullptr);
        for (QByteArray& e : envs)
            ev.push_back(e.data());
        ev.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        int pipeFds[2] = {-1, -1};
        const bool pipeOut = o.captureOut || o.captureErr;
        if (pipeOut && pipe2(pipeFds, O_CLOEXEC) != 0)
            return false;
        if (o.captureOut)
            posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
        else
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        if (o.captureErr)
            posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 2);
        else
            posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const QByteArray dir = o.cwd.toLocal8Bit();
        if (!o.cwd.isEmpty())
            posix_spawn_file_actions_addchdir_np(&fa, dir.constData());
        startMs_ = monotonicMs();
        const int rc = posix_spawn(&pid_, av[0], &fa, nullptr, av.data(), ev.data());
        posix_spawn_file_actions_destroy(&fa);
        if (pipeOut) {
            close(pipeFds[1]);
            out_ = pipeFds[0];
        }
        if (rc != 0) {
            pid_ = -1;
            std::fprintf(stderr, "cannot start %s: %s\n", av[0], strerror(rc));
            return false;
        }
        return true;
    }

    pid_t pid() const { return pid_; }

    // Whether the child has ended (it is then reaped, and wait() answers at once).
    bool ended() {
        if (pid_ <= 0 || ended_)
            return true;
        int status = 0;
        rusage ru{};
        const pid_t r = wait4(pid_, &status, WNOHANG, &ru);
        if (r != pid_)
            return false;
        ended_ = true;
        endedStatus_ = status;
        endedUsage_ = ru;
        endedMs_ = monotonicMs();
        return true;
    }
    double startMs() const { return startMs_; }

    // Waits for the end (after SIGKILL when kill is set), reading the output meanwhile.
    Exit wait(bool killFirst = false) {
        Exit e;
        if (pid_ <= 0)
            return e;
        if (killFirst && !ended_)
            kill(pid_, SIGKILL);
        if (out_ >= 0) {
            char buf[65536];
            for (;;) {
                const ssize_t n = read(out_, buf, sizeof buf);
                if (n > 0)
                    e.out.append(buf, n);
                else if (n == 0 || errno != EINTR)
                    break;
            }
            close(out_);
            out_ = -1;
        }
        rusage ru{};
        int status = 0;
        if (ended_) {
            status = endedStatus_;
            ru = endedUsage_;
            e.wallMs = endedMs_ - startMs_;
        } else {
            while (wait4(pid_, &status, 0, &ru) < 0 && errno == EINTR) {
            }
            e.wallMs = monotonicMs() - startMs_;
        }
        ended_ = false;
        pid_ = -1;
        e.status = status;
        e.ok = (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
               (killFirst && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        e.cpuMs = (double(ru.ru_utime.tv_sec) + double(ru.ru_stime.tv_sec)) * 1e3 +
                  (double(ru.ru_utime.tv_usec) + double(ru.ru_stime.tv_usec)) / 1e3;
        e.maxRssKiB = ru.ru_maxrss;
        return e;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    double startMs_ = 0;
    bool ended_ = false; // reaped by ended()
    int endedStatus_ = 0;
    rusage endedUsage_{};
    double endedMs_ = 0;
};

// A running process's peak resident memory (VmHWM) in KiB, or -1.
inline long peakKiB(pid_t pid) {
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/status";
    return vmHwmKiB(path.constData());
}

// Runs a program to its end.
inline Exit run(const QStringList& argv, const Options& o = Options()) {
    Child c;
    if (!c.start(argv, o))
        return {};
    return c.wait();
}

} // namespace bench
