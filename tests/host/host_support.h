// Helpers for tests of the real host layer: pseudo-terminals, bounded reads
// from the far side, and child processes for what changes the process itself
// (standard descriptors, the controlling terminal, signals).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace krt::hosttest {

// A pseudo-terminal. The test keeps a descriptor of the slave open, so the
// kernel keeps the slave's settings between the program's opens and the
// test can read them.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string slave_path;

    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave_path = ptsname(master);
        slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Pty() {
        close_master();
        if (slave >= 0) ::close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return master >= 0 && slave >= 0; }
    void close_master() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    struct termios settings() const {
        struct termios t {};
        tcgetattr(slave, &t);
        return t;
    }
};

inline bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until `count` bytes came or `ms` passed without one.
inline std::string read_some(int fd, std::size_t count, int ms = 2000) {
    std::string out;
    while (out.size() < count) {
        struct pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) break;
        char buf[4096];
        const std::size_t want = count - out.size() < sizeof buf ? count - out.size() : sizeof buf;
        const ssize_t n = ::read(fd, buf, want);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

inline int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

// Runs `body` in a child process that ends with its result as exit code, or
// by a signal. The child is killed after `limit_s` seconds. Returns the
// waitpid status.
inline pid_t start_child(const std::function<int()>& body, unsigned limit_s = 10) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(limit_s);
        _exit(body());
    }
    return pid;
}

inline int wait_child(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

inline int run_child(const std::function<int()>& body, unsigned limit_s = 10) {
    return wait_child(start_child(body, limit_s));
}

inline bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

}  // namespace krt::hosttest
