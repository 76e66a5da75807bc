// The OS/2 COM device stand-in over real lines: a pseudo-terminal the
// environment names, and descriptors inherited as handles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/console/console.h"
#include "host/os2_api/os2_com.h"
#include "host_support.h"

namespace krt {
namespace {

using hosttest::exited_with;
using hosttest::Pty;
using hosttest::read_some;
using hosttest::run_child;
using hosttest::write_all;

// Bytes waiting to be read on a socket, without reading them.
int waiting(int fd) {
    char buf[64];
    return static_cast<int>(recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT));
}

class Os2Com : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.ok());
        setenv("KRT_COM1", pty_.slave_path.c_str(), 1);
        uint16_t action = 0;
        ASSERT_EQ(DosOpen("COM1", &handle_, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x6012, 0), NO_ERROR);
        DCBINFO dcb{};
        ASSERT_EQ(DosDevIOCtl(&dcb, nullptr, ASYNC_GETDCBINFO, IOCTL_ASYNC, handle_), NO_ERROR);
        dcb.fbTimeout = 0x06;  // reads return at once
        ASSERT_EQ(DosDevIOCtl(nullptr, &dcb, ASYNC_SETDCBINFO, IOCTL_ASYNC, handle_), NO_ERROR);
    }
    void TearDown() override {
        DosClose(handle_);
        unsetenv("KRT_COM1");
    }
    uint16_t ioctl(void* data, void* parameters, uint16_t function) {
        return DosDevIOCtl(data, parameters, function, IOCTL_ASYNC, handle_);
    }

    Pty pty_;
    uint16_t handle_ = 0xFFFF;
};

TEST_F(Os2Com, LineControlAndRateReachTheTerminal) {
    // A pseudo-terminal keeps 8 data bits and no parity check whatever is
    // asked (Linux forces them); which parity (odd, mark, space) and the
    // stop bits show that each request arrived.
    struct Case {
        LINECONTROL lc;
        tcflag_t parity;
        bool two_stop;
    } cases[] = {
        {{8, 0, 0, 0}, 0, false},
        {{7, 2, 2, 0}, 0, true},
        {{7, 1, 0, 0}, PARODD, false},
        {{8, 3, 0, 0}, CMSPAR | PARODD, false},  // mark
        {{8, 4, 2, 0}, CMSPAR, true},            // space
    };
    uint16_t rate = 19200;
    ASSERT_EQ(ioctl(nullptr, &rate, ASYNC_SETBAUDRATE), NO_ERROR);
    for (const Case& c : cases) {
        LINECONTROL lc = c.lc;
        ASSERT_EQ(ioctl(nullptr, &lc, ASYNC_SETLINECTRL), NO_ERROR);
        const struct termios t = pty_.settings();
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parity) << int{c.lc.bParity};
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop) << int{c.lc.bStopBits};
        EXPECT_EQ(cfgetospeed(&t), B19200);
    }
    // A rate the terminal has no setting for is refused and changes nothing.
    rate = 12345;
    EXPECT_EQ(ioctl(nullptr, &rate, ASYNC_SETBAUDRATE), ERROR_INVALID_FUNCTION);
    const struct termios t = pty_.settings();
    EXPECT_EQ(cfgetospeed(&t), B19200);
}

TEST_F(Os2Com, FlowReplaceBitsAreTheTerminalsXonXoff) {
    for (const uint8_t bits : {uint8_t{0x03}, uint8_t{0x01}, uint8_t{0x00}}) {
        DCBINFO dcb{};
        ASSERT_EQ(ioctl(&dcb, nullptr, ASYNC_GETDCBINFO), NO_ERROR);
        dcb.fbFlowReplace = static_cast<uint8_t>((dcb.fbFlowReplace & ~0x03) | bits);
        ASSERT_EQ(ioctl(nullptr, &dcb, ASYNC_SETDCBINFO), NO_ERROR);
        const struct termios t = pty_.settings();
        EXPECT_EQ((t.c_iflag & IXON) != 0, (bits & 0x01) != 0) << int{bits};
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, (bits & 0x02) != 0) << int{bits};
    }
}

TEST_F(Os2Com, AsynchronousWriteLeavesWhileTheProgramGoesOn) {
    // The call returns at once with the semaphore set; the bytes leave
    // while the program waits on it; the counts and the error word are
    // filled in when it clears.
    std::string block(4096, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    uint32_t semaphore = 0;
    uint16_t error = 0xFFFF;
    uint16_t written = 0;
    ASSERT_EQ(DosSemRequest(&semaphore, 0), NO_ERROR);
    ASSERT_EQ(DosWriteAsync(handle_, &semaphore, &error, block.data(), 4096, &written), NO_ERROR);
    std::string got;
    for (int i = 0; i < 200 && got.size() < block.size(); ++i) {
        got += read_some(pty_.master, block.size() - got.size(), 10);
        DosSemWait(&semaphore, 1);
    }
    EXPECT_EQ(got, block);
    EXPECT_EQ(DosSemWait(&semaphore, 2000), NO_ERROR);
    EXPECT_EQ(semaphore, 0u);
    EXPECT_EQ(written, 4096);
    EXPECT_EQ(error, NO_ERROR);
}

TEST_F(Os2Com, ReadsReturnWhatIsWaitingAndQueuesAreCounted) {
    uint8_t buf[64] = {};
    uint16_t read = 99;
    ASSERT_EQ(DosRead(handle_, buf, sizeof buf, &read), NO_ERROR);
    EXPECT_EQ(read, 0);
    ASSERT_TRUE(write_all(pty_.master, "hello"));
    RXQUEUE q{};
    for (int i = 0; i < 100 && q.cch == 0; ++i) {
        ASSERT_EQ(ioctl(&q, nullptr, ASYNC_GETINQUECOUNT), NO_ERROR);
        if (q.cch == 0) DosSleep(5);
    }
    EXPECT_EQ(q.cch, 5);
    EXPECT_EQ(q.cb, 4096);
    ASSERT_EQ(DosRead(handle_, buf, sizeof buf, &read), NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), read), "hello");
    uint8_t signals = 0;
    ASSERT_EQ(ioctl(&signals, nullptr, ASYNC_GETMODEMINPUT), NO_ERROR);
    EXPECT_EQ(signals & 0x80, 0x80);
}

TEST_F(Os2Com, SemaphoreWaitTimesOutWithItsCode) {
    uint32_t semaphore = 0;
    ASSERT_EQ(DosSemRequest(&semaphore, 0), NO_ERROR);
    EXPECT_EQ(DosSemWait(&semaphore, 0), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(DosSemRequest(&semaphore, 20), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(DosSemClear(&semaphore), NO_ERROR);
    EXPECT_EQ(DosSemWait(&semaphore, 0), NO_ERROR);
}

TEST(Os2ComHandles, InheritedDescriptorIsTheDeviceAndMissingOnesAreNot) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const auto handle = static_cast<uint16_t>(pair[0]);
    uint16_t written = 0;
    ASSERT_EQ(DosWrite(handle, "ping", 4, &written), NO_ERROR);
    EXPECT_EQ(written, 4);
    DosSleep(1);  // a socket's line gathers output until the program next waits
    EXPECT_EQ(read_some(pair[1], 4), "ping");
    // Line settings on a socket succeed without effect; its carrier holds.
    uint16_t rate = 38400;
    EXPECT_EQ(DosDevIOCtl(nullptr, &rate, ASYNC_SETBAUDRATE, IOCTL_ASYNC, handle), NO_ERROR);
    uint8_t signals = 0;
    ASSERT_EQ(DosDevIOCtl(&signals, nullptr, ASYNC_GETMODEMINPUT, IOCTL_ASYNC, handle), NO_ERROR);
    EXPECT_EQ(signals & 0x80, 0x80);
    EXPECT_EQ(DosClose(handle), NO_ERROR);
    EXPECT_EQ(fcntl(pair[0], F_GETFD), -1);  // closed, as its owner asked
    ::close(pair[1]);

    uint16_t action = 0;
    uint16_t opened = 0;
    EXPECT_EQ(DosDevIOCtl(&signals, nullptr, ASYNC_GETMODEMINPUT, IOCTL_ASYNC, 250), ERROR_INVALID_HANDLE);
    unsetenv("KRT_COM0");
    EXPECT_EQ(DosOpen("COM0", &opened, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x6012, 0), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(opened, 0xFFFF);
}

// The handle DosOpen answers is never the number of a descriptor the
// program inherited, and once closed it names nothing: a descriptor of that
// number, however it came, is neither read nor closed through it.
TEST(Os2ComHandles, OpenedHandleNamesOnlyTheDeviceItOpened) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    setenv("KRT_COM1", pty.slave_path.c_str(), 1);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_TRUE(write_all(pair[1], "fourteen bytes"));
    for (const bool inherited_first : {true, false}) {
        SCOPED_TRACE(inherited_first ? "descriptor there before the open" : "descriptor made after the close");
        constexpr int SIXTEEN = 16;
        if (inherited_first) {
            ASSERT_EQ(dup2(pair[0], SIXTEEN), SIXTEEN);
        }
        uint16_t handle = 0xFFFF;
        uint16_t action = 0;
        ASSERT_EQ(DosOpen("COM1", &handle, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x6012, 0), NO_ERROR);
        EXPECT_EQ(handle == SIXTEEN, !inherited_first);
        EXPECT_EQ(DosClose(handle), NO_ERROR);
        if (!inherited_first) {
            ASSERT_EQ(dup2(pair[0], SIXTEEN), SIXTEEN);
        }
        uint8_t zero = 0;
        EXPECT_EQ(DosDevIOCtl(nullptr, &zero, DEV_FLUSHINPUT, IOCTL_GENERAL, handle), ERROR_INVALID_HANDLE);
        uint8_t buf[16];
        uint16_t read = 0;
        EXPECT_EQ(DosRead(handle, buf, sizeof buf, &read), ERROR_INVALID_HANDLE);
        EXPECT_EQ(DosClose(handle), ERROR_INVALID_HANDLE);
        EXPECT_NE(fcntl(SIXTEEN, F_GETFD), -1) << "closed";
        EXPECT_EQ(waiting(SIXTEEN), 14) << "its bytes were read";
        ::close(SIXTEEN);
    }
    ::close(pair[0]);
    ::close(pair[1]);
    unsetenv("KRT_COM1");
}

// A handle that is no line (a regular file, a directory, /dev/null) names
// no COM device: nothing is written into it, and it stays open.
TEST(Os2ComHandles, OnlyTerminalsSocketsAndFifosAreLines) {
    char path[] = "/tmp/krt-os2-handle-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    unlink(path);
    const int dir = open("/tmp", O_RDONLY | O_DIRECTORY);
    const int null = open("/dev/null", O_RDWR);
    for (const int fd : {file, dir, null}) {
        SCOPED_TRACE(fd);
        ASSERT_GE(fd, 0);
        const auto handle = static_cast<uint16_t>(fd);
        DCBINFO dcb{};
        EXPECT_EQ(DosDevIOCtl(&dcb, nullptr, ASYNC_GETDCBINFO, IOCTL_ASYNC, handle), ERROR_INVALID_HANDLE);
        uint16_t written = 0;
        EXPECT_EQ(DosWrite(handle, "data", 4, &written), ERROR_INVALID_HANDLE);
        EXPECT_NE(fcntl(fd, F_GETFD), -1);
    }
    struct stat st {};
    ASSERT_EQ(fstat(file, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    for (const int fd : {file, dir, null}) ::close(fd);
}

// A handle that is standard output: the display goes to standard error,
// and nowhere when standard error is that line too; never into the line.
// A socket that is standard input and output both (an inetd-style start)
// is taken for the line from the start, before the handle is read.
TEST(Os2ComHandles, HandleThatIsStandardOutputMovesTheDisplayOff) {
    struct Case {
        const char* what;
        bool stdin_too;   // the socket is standard input as well
        bool stderr_too;  // and standard error
        bool before;      // the display writes before the line is open
    } cases[] = {
        {"standard output", false, false, false},
        {"standard output and error", false, true, false},
        {"standard input and output, before the open", true, false, true},
        {"all three, before the open", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int sock[2];
        int err[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock), 0);
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        const int status = run_child([&] {
            const int null = open("/dev/null", O_RDWR);
            dup2(c.stdin_too ? sock[0] : null, STDIN_FILENO);
            dup2(sock[0], STDOUT_FILENO);
            dup2(c.stderr_too ? sock[0] : err[1], STDERR_FILENO);
            const auto handle = static_cast<uint16_t>(sock[0]);
            if (c.before) console_write("shown", 5);
            uint8_t signals = 0;
            if (DosDevIOCtl(&signals, nullptr, ASYNC_GETMODEMINPUT, IOCTL_ASYNC, handle) != NO_ERROR) return 10;
            if (!c.before) console_write("shown", 5);
            uint16_t written = 0;
            if (DosWrite(handle, "line", 4, &written) != NO_ERROR || written != 4) return 11;
            DosSleep(1);  // a socket's output is gathered until the program next waits
            return 0;
        });
        EXPECT_TRUE(exited_with(status, 0)) << status;
        close(err[1]);
        close(sock[0]);
        EXPECT_EQ(read_some(sock[1], 16, 500), "line");
        EXPECT_EQ(read_some(err[0], 16, 200), c.stderr_too ? "" : "shown");
        close(sock[1]);
        close(err[0]);
    }
}

}  // namespace
}  // namespace krt
