// The line's terminal gets its settings back however the program ends: at
// exit without a release, and when a signal ends it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "host/fossil_driver.h"
#include "host_support.h"

namespace krt {
namespace {

using hosttest::exited_with;
using hosttest::Pty;
using hosttest::read_some;
using hosttest::start_child;
using hosttest::wait_child;

bool same_settings(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag;
}

// A child that takes the pty as its line, says so on `ready`, then either
// ends by exit(3) without releasing the line or waits to be killed.
pid_t start_line_child(const Pty& pty, int ready, bool exit_at_once, bool ignore_hangup = false) {
    return start_child([&pty, ready, exit_at_once, ignore_hangup] {
        if (ignore_hangup) std::signal(SIGHUP, SIG_IGN);
        setenv("KRT_COM1", pty.slave_path.c_str(), 1);
        if (int14(0x0400, 0) != 0x1954) return 20;
        if (write(ready, "r", 1) != 1) return 21;
        if (exit_at_once) std::exit(3);
        for (;;) pause();
    });
}

class LineRestore : public ::testing::TestWithParam<int> {};

TEST_P(LineRestore, SignalEndingTheProgramRestoresTheTerminal) {
    const int sig = GetParam();
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const struct termios before = pty.settings();
    ASSERT_TRUE(before.c_lflag & ICANON);
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);

    const pid_t child = start_line_child(pty, ready[1], false);
    ASSERT_EQ(read_some(ready[0], 1), "r");
    EXPECT_FALSE(pty.settings().c_lflag & ICANON);  // raw while the line is in use
    kill(child, sig);
    const int status = wait_child(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;

    struct termios expected = before;
    expected.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    EXPECT_TRUE(same_settings(pty.settings(), expected));
    close(ready[0]);
    close(ready[1]);
}

INSTANTIATE_TEST_SUITE_P(Signals, LineRestore, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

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
    usleep(50000);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the child ended on an ignored SIGHUP";
    kill(child, SIGTERM);
    status = wait_child(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(pty.settings().c_lflag & ICANON);
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
}  // namespace krt
