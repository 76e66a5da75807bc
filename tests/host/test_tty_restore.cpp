// The line's terminal gets its settings back however the program ends: at
// exit without a release, and when a signal ends it. A terminating signal
// first reads as ESC on the keyboard; later ones change nothing, and the end
// of the grace period ends the program by the first.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "host/console/console.h"
#include "host/dos/fossil_driver.h"
#include "host/line/line.h"
#include "host/restore/tty_restore.h"
#include "host_support.h"

namespace krt {
namespace {

using hosttest::exited_with;
using hosttest::Pty;
using hosttest::read_some;
using hosttest::run_child;
using hosttest::start_child;
using hosttest::wait_child;

bool same_settings(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag;
}

// A child that takes the pty as its line, says so on `ready`, then either
// ends by exit(3) without releasing the line or waits to be killed, saying
// "t" once a terminating signal has been heard.
pid_t start_line_child(const Pty& pty, int ready, bool exit_at_once, bool ignore_hangup = false) {
    return start_child([&pty, ready, exit_at_once, ignore_hangup] {
        if (ignore_hangup) std::signal(SIGHUP, SIG_IGN);
        setenv("KRT_COM1", pty.slave_path.c_str(), 1);
        if (int14(0x0400, 0) != 0x1954) return 20;
        if (write(ready, "r", 1) != 1) return 21;
        if (exit_at_once) std::exit(3);
        bool told = false;
        for (;;) {
            usleep(1000);  // not pause(): a signal may come before it
            if (!told && host::termination_requested()) told = write(ready, "t", 1) == 1;
        }
    });
}

// What follows the first terminating signal at once: nothing, the same
// signal again, or another terminating one.
enum class Second { NONE, SAME_SIGNAL, OTHER_SIGNAL };

class LineRestore : public ::testing::TestWithParam<std::tuple<int, Second>> {};

// The first signal leaves the program running with the line as it was and
// the keyboard reading ESC, and so does a second one right behind it (the
// clean-up the first started must run to its end); the end of the grace
// period then ends it by the first signal, the terminal restored.
TEST_P(LineRestore, SignalReadsAsEscThenTheGraceEndsTheProgramWithTheTerminalRestored) {
    const auto [sig, second] = GetParam();
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const struct termios before = pty.settings();
    ASSERT_TRUE(before.c_lflag & ICANON);
    int ready[2];
    int ask[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(ask, O_CLOEXEC), 0);

    const pid_t child = start_child([&pty, &ask, w = ready[1]] {
        setsid();  // no keyboard: only the signal makes a key
        setenv("KRT_COM1", pty.slave_path.c_str(), 1);
        if (int14(0x0400, 0) != 0x1954) return 20;
        if (kbd_key_waiting()) return 21;
        if (write(w, "r", 1) != 1) return 22;
        // Keys are looked at between waits, as the engines do.
        for (int i = 0; i < 500 && !kbd_key_waiting(); ++i) line_wait(LineEvent::RX_READY, 1);
        if (kbd_read_key() != 0x1B || kbd_read_key() != 0x1B) return 23;
        // The grace period is running.
        const unsigned left = alarm(0);
        alarm(left);
        const char report[2] = {'e', static_cast<char>(left)};
        if (write(w, report, 2) != 2) return 24;
        // Asked after the second signal: still here, keys still ESC.
        char question = 0;
        while (read(ask[0], &question, 1) != 1) {
        }
        const char alive[2] = {'a', static_cast<char>(kbd_read_key() == 0x1B ? 'k' : '-')};
        if (write(w, alive, 2) != 2) return 25;
        for (;;) pause();
    });
    ASSERT_EQ(read_some(ready[0], 1), "r");
    EXPECT_FALSE(pty.settings().c_lflag & ICANON);  // raw while the line is in use
    const int other = second == Second::OTHER_SIGNAL ? (sig == SIGINT ? SIGTERM : SIGINT) : sig;
    kill(child, sig);
    if (second != Second::NONE) kill(child, other);
    const std::string report = read_some(ready[0], 2);
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0], 'e');
    EXPECT_GT(report[1], 0);
    EXPECT_LE(report[1], static_cast<char>(host::TERMINATION_GRACE));
    EXPECT_FALSE(pty.settings().c_lflag & ICANON);  // still the program's
    // The child reads the question only once every signal sent is handled.
    ASSERT_EQ(write(ask[1], "?", 1), 1);
    EXPECT_EQ(read_some(ready[0], 2), "ak");
    kill(child, SIGALRM);  // the grace period is over
    const int status = wait_child(child);
    // Of two signals pending together, either may be handled first.
    EXPECT_TRUE(WIFSIGNALED(status) && (WTERMSIG(status) == sig || WTERMSIG(status) == other)) << status;

    struct termios expected = before;
    expected.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    EXPECT_TRUE(same_settings(pty.settings(), expected));
    for (int fd : {ready[0], ready[1], ask[0], ask[1]}) close(fd);
}

INSTANTIATE_TEST_SUITE_P(Signals, LineRestore,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM, SIGHUP),
                                            ::testing::Values(Second::NONE, Second::SAME_SIGNAL,
                                                              Second::OTHER_SIGNAL)));

// A write past the file-size limit fails, as on a full disk, once the line
// is open; the program goes on.
TEST(FileSizeLimit, AWritePastTheLimitFailsInsteadOfEndingTheProgram) {
    char path[] = "/tmp/krt-fsize-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const int status = run_child([&] {
        setenv("KRT_COM1", pty.slave_path.c_str(), 1);
        if (int14(0x0400, 0) != 0x1954) return 30;
        struct rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 1000;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 31;
        const std::string data(2000, 'd');
        const ssize_t first = write(fd, data.data(), data.size());
        const ssize_t second = write(fd, data.data(), data.size());
        if (first != 1000) return 32;
        if (second != -1 || errno != EFBIG) return 33;
        return 0;
    });
    EXPECT_TRUE(exited_with(status, 0)) << status;
    close(fd);
    unlink(path);
}

TEST(LineRestoreAtExit, ExitWithoutReleaseRestoresTheTerminal) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const struct termios before = pty.settings();
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);

    const int status = wait_child(start_line_child(pty, ready[1], true));
    EXPECT_TRUE(exited_with(status, 3)) << status;
    EXPECT_EQ(read_some(ready[0], 1), "r");
    struct termios expected = before;
    expected.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    EXPECT_TRUE(same_settings(pty.settings(), expected));
    close(ready[0]);
    close(ready[1]);
}

TEST(LineRestoreAtExit, AnIgnoredHangUpSignalStaysIgnored) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);

    const pid_t child = start_line_child(pty, ready[1], false, true);
    ASSERT_EQ(read_some(ready[0], 1), "r");
    kill(child, SIGHUP);
    usleep(20000);
    kill(child, SIGHUP);
    usleep(50000);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the child ended on an ignored SIGHUP";
    // SIGTERM is heard: the end of its grace period ends the program by it.
    kill(child, SIGTERM);
    EXPECT_EQ(read_some(ready[0], 1), "t");
    kill(child, SIGALRM);
    status = wait_child(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(pty.settings().c_lflag & ICANON);
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
}  // namespace krt

namespace krt {
namespace {

// The display's restore text reaches the terminal when a signal ends the
// program, and not at a normal exit, where the display tidies up itself.
TEST(DisplayRestoreText, WrittenWhenASignalEndsTheProgramNotAtANormalExit) {
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "signal" : "exit");
        int screen[2];
        int ready[2];
        ASSERT_EQ(pipe2(screen, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        const pid_t child = hosttest::start_child([&] {
            host::tty_restore_install();
            host::tty_restore_set_text(screen[1], "\x1b[?25h");
            if (write(ready[1], "r", 1) != 1) return 20;
            if (!by_signal) std::exit(3);
            while (!host::termination_requested()) usleep(1000);
            if (write(ready[1], "t", 1) != 1) return 21;
            for (;;) pause();
        });
        ASSERT_EQ(hosttest::read_some(ready[0], 1), "r");
        if (by_signal) {
            kill(child, SIGTERM);
            kill(child, SIGTERM);
            EXPECT_EQ(hosttest::read_some(ready[0], 1), "t");
            kill(child, SIGALRM);  // the grace period is over
        }
        const int status = hosttest::wait_child(child);
        EXPECT_EQ(WIFSIGNALED(status), by_signal) << status;
        close(screen[1]);
        EXPECT_EQ(hosttest::read_some(screen[0], 16), by_signal ? "\x1b[?25h" : "");
        close(screen[0]);
        close(ready[0]);
        close(ready[1]);
    }
}

}  // namespace
}  // namespace krt
