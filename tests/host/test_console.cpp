// The operator's screen and keyboard. Each case runs in a child process with
// its own standard descriptors and, where it needs one, a pseudo-terminal as
// its controlling terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "host/console/console.h"
#include "host/dos/fossil_driver.h"
#include "host/line/line.h"
#include "host_support.h"

namespace krt {
namespace {

using hosttest::exited_with;
using hosttest::Pty;
using hosttest::read_some;
using hosttest::run_child;
using hosttest::start_child;
using hosttest::wait_child;
using hosttest::write_all;

TEST(Console, TextGoesToStandardOutputWholeAndUnchanged) {
    int out[2];
    int err[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const int status = run_child([&] {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        unsetenv("KRT_COM1");
        console_write("ab\0c\r\n", 6);
        // With a line on standard input and output, the display moves to
        // standard error, even before that line opens.
        setenv("KRT_COM1", "-", 1);
        console_write("moved", 5);
        return 0;
    });
    EXPECT_TRUE(exited_with(status, 0)) << status;
    close(out[1]);
    close(err[1]);
    EXPECT_EQ(read_some(out[0], 100, 200), std::string("ab\0c\r\n", 6));
    EXPECT_EQ(read_some(err[0], 100, 200), "moved");
    close(out[0]);
    close(err[0]);
}

TEST(Keyboard, WithoutAControllingTerminalNoKeyEverWaits) {
    const int status = run_child([] {
        setsid();  // a new session has no controlling terminal
        for (int i = 0; i < 3; ++i) {
            if (kbd_key_waiting()) return 1;
            if (kbd_read_key() != -1) return 2;
        }
        return 0;
    });
    EXPECT_TRUE(exited_with(status, 0)) << status;
}

// A child whose controlling terminal is the pty. It reports each key it
// reads on `keys` until it reads 'q', then ends by exit(0), or is sent `sig`
// twice: the first reads as ESC (reported as 'E'), the second ends it.
pid_t start_keyboard_child(const Pty& pty, int keys, int sig) {
    return start_child([&pty, keys, sig] {
        setsid();
        const int fd = open(pty.slave_path.c_str(), O_RDWR);  // becomes the controlling terminal
        if (fd < 0) return 30;
        if (kbd_key_waiting()) return 31;
        struct termios t {};
        tcgetattr(fd, &t);
        if ((t.c_lflag & (ICANON | ECHO)) != 0) return 32;
        if ((t.c_lflag & ISIG) == 0) return 33;  // Ctrl-C still ends the program
        if (write(keys, "r", 1) != 1) return 34;
        const auto start = std::chrono::steady_clock::now();
        while (hosttest::elapsed_ms(start) < 5000) {
            if (!kbd_key_waiting()) {
                usleep(2000);
                continue;
            }
            const int key = kbd_read_key();
            const char c = static_cast<char>(key);
            if (key < 0 || write(keys, &c, 1) != 1) return 35;
            if (key == 'q') {
                if (sig == 0) std::exit(0);
                raise(sig);
                if (!kbd_key_waiting() || kbd_read_key() != 0x1B || write(keys, "E", 1) != 1) return 37;
                raise(sig);      // a second signal changes nothing
                raise(SIGALRM);  // the grace period, over at once, ends it by the first
                return 38;
            }
        }
        return 36;
    });
}

class KeyboardEnd : public ::testing::TestWithParam<int> {};

TEST_P(KeyboardEnd, KeysArriveOneAtATimeAndTheTerminalIsRestored) {
    const int sig = GetParam();
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const struct termios before = pty.settings();
    ASSERT_TRUE(before.c_lflag & ICANON);
    int keys[2];
    ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);

    const pid_t child = start_keyboard_child(pty, keys[1], sig);
    ASSERT_EQ(read_some(keys[0], 1), "r");
    // Each write is a separate keypress, written once the child has read
    // the one before; a terminal's escape sequence (an arrow, F1) is one
    // extended key, never ESC.
    std::string got;
    for (const char* press : {"x", "\x1b[A", "\x1b", "\r", "\x1bOP", "\x1b[15~", "q"}) {
        ASSERT_TRUE(write_all(pty.master, press));
        const std::string key = read_some(keys[0], 1);
        got += key;
        if (key.empty()) break;
    }
    if (sig != 0) got += read_some(keys[0], 1);
    EXPECT_EQ(got, std::string("x\0\x1b\r\0\0qE", sig == 0 ? 7 : 8));
    const int status = wait_child(child);
    if (sig == 0) {
        EXPECT_TRUE(exited_with(status, 0)) << status;
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    }
    const struct termios after = pty.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    close(keys[0]);
    close(keys[1]);
}

INSTANTIATE_TEST_SUITE_P(ExitOrSignal, KeyboardEnd, ::testing::Values(0, SIGTERM, SIGINT));

TEST(Keyboard, TheLineIsNeverTakenForTheKeyboard) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = start_child([&] {
        setsid();
        const int fd = open(pty.slave_path.c_str(), O_RDWR);
        if (fd < 0) return 40;
        dup2(fd, STDIN_FILENO);
        dup2(fd, STDOUT_FILENO);
        setenv("KRT_COM1", "-", 1);
        if (int14(0x0400, 0) != 0x1954) return 41;
        if (write(ready[1], "r", 1) != 1) return 42;
        if (!line_wait(LineEvent::RX_READY, 300)) return 43;
        if (kbd_key_waiting()) return 44;
        if ((int14(0x0300, 0) & 0x0100) == 0) return 45;
        if (int14(0x0200, 0) != 'k') return 46;
        return 0;
    });
    ASSERT_EQ(read_some(ready[0], 1), "r");
    ASSERT_TRUE(write_all(pty.master, "k"));
    const int status = wait_child(child);
    EXPECT_TRUE(exited_with(status, 0)) << status;
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
}  // namespace krt
