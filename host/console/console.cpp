// The operator's screen (standard output, or standard error when the line is
// standard input and output) and keyboard (the controlling terminal).
#include "host/console/console.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/clock/coarse_clock.h"
#include "host/line/line.h"
#include "host/restore/tty_restore.h"

namespace krt {
namespace {

constexpr int ESC = 0x1B;
// The key a terminal's escape sequence (arrow, function key) reads as: the
// value a DOS keyboard read gives first for an extended key, so that such a
// key is never taken for ESC.
constexpr uint8_t EXTENDED_KEY = 0;
// A display that takes nothing for this long is given up on.
constexpr int STALLED_DISPLAY_MS = 1000;

struct Keyboard {
    bool tried = false;
    int fd = -1;
    int slot = -1;
    uint8_t keys[64] = {};
    std::size_t head = 0;
    std::size_t tail = 0;
};
Keyboard keyboard;

void open_keyboard() {
    keyboard.tried = true;
    const int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct termios t {};
    // Not the line's terminal, and only while the program is in the
    // foreground: changing a terminal from the background stops the program.
    if (!isatty(fd) || line_holds_controlling_terminal() || tcgetpgrp(fd) != getpgrp() ||
        tcgetattr(fd, &t) != 0) {
        close(fd);
        return;
    }
    host::SavedDescriptor saved {};
    saved.fd = fd;
    saved.has_termios = true;
    saved.termios = t;
    keyboard.slot = host::tty_restore_record(saved);
    // Keys one at a time without echo; ISIG stays so that Ctrl-C still ends
    // the program (as ESC, through the signal handler). Enter reads as CR.
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        host::tty_restore_release(keyboard.slot);
        keyboard.slot = -1;
        close(fd);
        return;
    }
    keyboard.fd = fd;
}

// Length of the escape sequence at the start of `p` (ESC [ ... final, or
// ESC O x), 0 when none is complete there. A sequence arrives in one read; a
// lone ESC is the ESC key.
std::size_t escape_sequence_length(const uint8_t* p, std::size_t n) {
    if (n < 3 || p[0] != ESC) return 0;
    if (p[1] == 'O') return 3;
    if (p[1] != '[') return 0;
    for (std::size_t i = 2; i < n; ++i) {
        if (p[i] >= 0x40 && p[i] <= 0x7E) return i + 1;
        if (p[i] < 0x20 || p[i] > 0x3F) return 0;
    }
    return 0;
}

// The engines look for a key after every block; a person's key needs no
// more than a look every KEY_LOOK, and each look costs system calls.
constexpr std::chrono::milliseconds KEY_LOOK{20};

void read_keys() {
    if (keyboard.fd < 0) return;
    static std::chrono::steady_clock::time_point looked_at {};
    const auto now = host::coarse_now();
    if (now - looked_at < KEY_LOOK) return;
    looked_at = now;
    if (tcgetpgrp(keyboard.fd) != getpgrp()) return;
    uint8_t raw[sizeof keyboard.keys];
    const ssize_t n = read(keyboard.fd, raw, sizeof raw);
    if (n <= 0) return;
    keyboard.head = keyboard.tail = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n);) {
        const std::size_t seq = escape_sequence_length(raw + i, static_cast<std::size_t>(n) - i);
        keyboard.keys[keyboard.tail++] = seq > 0 ? EXTENDED_KEY : raw[i];
        i += seq > 0 ? seq : 1;
    }
}

bool same_file(int a, int b) {
    struct stat sa {}, sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// What standard input, output and error are does not change during a run:
// asked once. A socket that is standard input and output both is a
// connection (an inetd-style start hands one socket as all three), never
// an operator's screen: it is the line, or about to be, before the program
// has read which line to open.
struct StdStreams {
    bool out_is_connection;
    bool err_is_out;
};
const StdStreams& std_streams() {
    static const StdStreams streams = [] {
        struct stat out {};
        const bool socket = fstat(STDOUT_FILENO, &out) == 0 && S_ISSOCK(out.st_mode);
        return StdStreams{socket && same_file(STDIN_FILENO, STDOUT_FILENO), same_file(STDOUT_FILENO, STDERR_FILENO)};
    }();
    return streams;
}

// Where the display goes: standard output, standard error when the line is
// standard output, and nowhere (-1) when standard error is the line too.
int display_fd() {
    if (!line_uses_stdio() && !std_streams().out_is_connection) return STDOUT_FILENO;
    return std_streams().err_is_out ? -1 : STDERR_FILENO;
}

volatile std::sig_atomic_t resized = 0;
bool resize_watched = false;
ConsoleWaitHook wait_hook = nullptr;

bool contains_utf8(const char* value) {
    if (value == nullptr) return false;
    for (const char* p = value; *p != '\0'; ++p) {
        if (strncasecmp(p, "utf-8", 5) == 0 || strncasecmp(p, "utf8", 4) == 0) return true;
    }
    return false;
}

}  // namespace

ConsoleTerminal console_terminal() {
    ConsoleTerminal t {false, 25, 80};
    const int fd = display_fd();
    const char* term = std::getenv("TERM");
    if (!isatty(fd) || term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return t;
    t.addressable = true;
    struct winsize ws {};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        t.rows = ws.ws_row;
        t.cols = ws.ws_col;
    }
    if (!resize_watched) {
        resize_watched = true;
        struct sigaction sa {};
        sa.sa_handler = [](int) { resized = 1; };
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGWINCH, &sa, nullptr);
    }
    return t;
}

// The first of LC_ALL, LC_CTYPE and LANG that is set names the character set.
bool console_utf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return contains_utf8(value);
    }
    return false;
}

bool console_resized() {
    if (resized == 0) return false;
    resized = 0;
    return true;
}

bool console_tone(uint32_t hz, uint32_t ms) {
    const int fd = display_fd();
    // KIOCSOUND takes the timer divisor; only a virtual console answers it.
    const unsigned long divisor = hz > 0 ? 1193182ul / hz : 0;
    if (ioctl(fd, KIOCSOUND, divisor) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ioctl(fd, KIOCSOUND, 0ul);
    return true;
}

void console_set_restore_text(const char* text) { host::tty_restore_set_text(display_fd(), text); }

void console_set_wait_hook(ConsoleWaitHook hook) { wait_hook = hook; }

int32_t console_before_wait() { return wait_hook != nullptr ? wait_hook() : -1; }

void console_write(const char* text, std::size_t len) {
    const int fd = display_fd();
    if (fd < 0) return;
    std::fflush(fd == STDERR_FILENO ? stderr : stdout);
    while (len > 0) {
        const ssize_t n = write(fd, text, len);
        if (n > 0) {
            text += n;
            len -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The descriptor may share its open file with a non-blocking line.
        struct pollfd p {fd, POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && poll(&p, 1, STALLED_DISPLAY_MS) > 0) continue;
        return;
    }
}

// After a terminating signal the keyboard reads as ESC, first and for good,
// so that whatever polls it ends the way the operator's ESC ends it.
bool kbd_key_waiting() {
    if (host::termination_requested()) return true;
    if (!keyboard.tried) open_keyboard();
    if (keyboard.head == keyboard.tail) read_keys();
    return keyboard.head != keyboard.tail;
}

int kbd_read_key() {
    if (host::termination_requested()) return ESC;
    if (!kbd_key_waiting()) return -1;
    return keyboard.keys[keyboard.head++];
}

}  // namespace krt
