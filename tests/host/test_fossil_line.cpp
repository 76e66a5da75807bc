// The FOSSIL driver over real Linux endpoints: the endpoint forms, bytes both
// ways, carrier, purges, transmitter state and waits on the line.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "host/console/console.h"
#include "host/dos/fossil_driver.h"
#include "host/line/com_names.h"
#include "host/line/endpoint.h"
#include "host/line/line.h"
#include "host_support.h"

namespace krt {
namespace {

using hosttest::elapsed_ms;
using hosttest::exited_with;
using hosttest::Pty;
using hosttest::read_some;
using hosttest::run_child;
using hosttest::start_child;
using hosttest::wait_child;
using hosttest::write_all;

constexpr uint16_t DX = 2;  // COM3
constexpr const char* ENV = "KRT_COM3";
constexpr uint16_t SIGNATURE = 0x1954;

uint16_t status() { return int14(0x0300, DX); }
bool byte_waiting() { return (status() & 0x0100) != 0; }
bool tx_empty() { return (status() & 0x4000) != 0; }
bool carrier() { return (status() & 0x0080) != 0; }

std::size_t send(const std::string& s) {
    return int14_write_block(DX, reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint16_t>(s.size()));
}

// Reads through status and request 02h, as the port layer does, until `count`
// bytes came or `ms` passed.
std::string receive(std::size_t count, int ms = 2000) {
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    while (out.size() < count && elapsed_ms(start) < ms) {
        if (byte_waiting()) {
            out += static_cast<char>(int14(0x0200, DX) & 0xFF);
        } else {
            line_wait(LineEvent::RX_READY, 10);
        }
    }
    return out;
}

// Waits until the status shows the carrier gone; true when it did in time.
bool carrier_drops_within(int ms) {
    const auto start = std::chrono::steady_clock::now();
    while (elapsed_ms(start) < ms) {
        if (!carrier()) return true;
        line_wait(LineEvent::RX_READY, 10);
    }
    return false;
}

// Hands `s` over as the port layer does: what the line does not take yet
// goes once it has room again.
bool send_paced(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        done += send(s.substr(done));
        if (done < s.size() && !line_wait(LineEvent::TX_ROOM, 100)) return false;
    }
    return true;
}

std::string all_byte_values() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

class DriverTest : public ::testing::Test {
protected:
    void TearDown() override {
        int14(0x0500, DX);
        unsetenv(ENV);
    }
    uint16_t init(const std::string& spec) {
        setenv(ENV, spec.c_str(), 1);
        return int14(0x0400, DX);
    }
};

// ---- The three endpoint kinds a far side can be reached by ----

enum class Kind { PTY, SOCKET_FD, TCP };

struct FarSide {
    Kind kind;
    Pty pty;
    int sock[2] = {-1, -1};
    int listener = -1;
    int peer = -1;
    std::string spec;

    explicit FarSide(Kind k) : kind(k) {
        switch (kind) {
            case Kind::PTY:
                spec = pty.slave_path;
                peer = pty.master;
                break;
            case Kind::SOCKET_FD:
                socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock);
                spec = "fd:" + std::to_string(sock[0]);
                peer = sock[1];
                break;
            case Kind::TCP: {
                listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                struct sockaddr_in a {};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
                listen(listener, 1);
                socklen_t len = sizeof a;
                getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
                spec = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
                break;
            }
        }
    }
    ~FarSide() {
        hang_up();
        for (int fd : {sock[0], listener}) {
            if (fd >= 0) close(fd);
        }
    }
    // After the driver connected.
    void accept_connection() {
        if (kind == Kind::TCP) peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    // True once `count` bytes the far side wrote wait unread on the line's
    // side of the kernel (over TCP: all it wrote was acknowledged), within
    // `ms`: a pty hands what its master took to the other side later.
    bool delivered(int count, int ms = 2000) const {
        const auto start = std::chrono::steady_clock::now();
        do {
            int n = 0;
            switch (kind) {
                case Kind::PTY:
                    if (ioctl(pty.slave, FIONREAD, &n) == 0 && n >= count) return true;
                    break;
                case Kind::SOCKET_FD:
                    if (ioctl(sock[0], FIONREAD, &n) == 0 && n >= count) return true;
                    break;
                case Kind::TCP:
                    if (ioctl(peer, SIOCOUTQ, &n) == 0 && n == 0) return true;
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (elapsed_ms(start) < ms);
        return false;
    }
    void hang_up() {
        if (kind == Kind::PTY) {
            pty.close_master();
        } else if (peer >= 0) {
            close(peer);
        }
        peer = -1;
    }
};

class EachEndpoint : public DriverTest, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        far_ = std::make_unique<FarSide>(GetParam());
        ASSERT_EQ(init(far_->spec), SIGNATURE) << far_->spec;
        far_->accept_connection();
        ASSERT_GE(far_->peer, 0);
    }
    void TearDown() override {
        DriverTest::TearDown();
        far_.reset();
    }
    std::unique_ptr<FarSide> far_;
};

// The driver's transmit buffer is written out when the program next waits
// (or looks at its input, or asks whether its output has gone), as a real
// driver's is while the program goes on.
void program_waits() { line_pause(1); }

TEST_P(EachEndpoint, EveryByteValueCrossesUnchangedBothWays) {
    const std::string bytes = all_byte_values() + "\r\n\n\r\x11\x13";
    EXPECT_EQ(send(bytes), bytes.size());
    program_waits();
    EXPECT_EQ(read_some(far_->peer, bytes.size()), bytes);

    ASSERT_TRUE(write_all(far_->peer, bytes));
    EXPECT_EQ(receive(bytes.size()), bytes);
    EXPECT_FALSE(byte_waiting());
}

TEST_P(EachEndpoint, SingleByteRequestIsTakenAndSent) {
    EXPECT_NE(int14(0x0B00 | 'K', DX), 0);
    program_waits();
    EXPECT_EQ(read_some(far_->peer, 1), "K");
}

TEST_P(EachEndpoint, CarrierHoldsUntilTheFarSideHangsUp) {
    EXPECT_TRUE(carrier());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(carrier());
    far_->hang_up();
    const auto start = std::chrono::steady_clock::now();
    // The wait for a byte ends at the hang-up rather than running its course.
    EXPECT_TRUE(line_wait(LineEvent::RX_READY, 300));
    EXPECT_LT(elapsed_ms(start), 2000);
    EXPECT_TRUE(carrier_drops_within(2000));
    EXPECT_FALSE(byte_waiting());
}

TEST_P(EachEndpoint, PurgeInputDropsBufferedAndPendingBytes) {
    ASSERT_TRUE(write_all(far_->peer, "buffered"));
    ASSERT_EQ(receive(1), "b");  // the rest now sits in the receive buffer
    ASSERT_TRUE(write_all(far_->peer, "pending"));
    ASSERT_TRUE(far_->delivered(7));
    int14(0x0A00, DX);
    EXPECT_FALSE(byte_waiting());
    ASSERT_TRUE(write_all(far_->peer, "Z"));
    EXPECT_EQ(receive(2, 300), "Z");
    EXPECT_TRUE(carrier());
}

TEST_P(EachEndpoint, WaitForAByteEndsWhenOneArrives) {
    // The clock starts before the writer does: starting a thread can take
    // longer than its sleep on a slow (sanitized) build.
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([peer = far_->peer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        write_all(peer, "x");
    });
    const bool arrived = line_wait(LineEvent::RX_READY, 300);
    const int64_t ms = elapsed_ms(start);
    writer.join();
    EXPECT_TRUE(arrived);
    EXPECT_GE(ms, 30);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(receive(1), "x");
}

TEST_P(EachEndpoint, WaitForAByteRunsItsCourseOnASilentLine) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(line_wait(LineEvent::RX_READY, 5));
    const int64_t ms = elapsed_ms(start);
    EXPECT_GE(ms, 45);
    EXPECT_LT(ms, 1000);
    EXPECT_TRUE(line_wait(LineEvent::TX_ROOM, 5));
}

// The far side goes while bytes it sent still wait unread and output is
// still on its way (a peer that answers and closes a TCP connection): the
// carrier goes, the transmitter counts as empty, and what was received can
// still be read.
TEST_P(EachEndpoint, FarSideGoneWithBytesUnreadIsACarrierLoss) {
    ASSERT_TRUE(write_all(far_->peer, "\x06" "ab"));
    ASSERT_EQ(receive(1), "\x06");  // the rest waits in the receive buffer
    far_->hang_up();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(send("\r\nKRT: Done.\r\n"), 14u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(line_wait(LineEvent::TX_EMPTY, 300));
    EXPECT_TRUE(carrier_drops_within(2000));
    EXPECT_LT(elapsed_ms(start), 2500);
    EXPECT_TRUE(tx_empty());
    EXPECT_EQ(receive(2), "ab");
}

TEST_P(EachEndpoint, TransmitterEmptiesOnceTheFarSideHasTheBytes) {
    ASSERT_EQ(send("abc"), 3u);
    program_waits();
    EXPECT_EQ(read_some(far_->peer, 3), "abc");
    EXPECT_TRUE(line_wait(LineEvent::TX_EMPTY, 100));
    EXPECT_TRUE(tx_empty());
}

std::string kind_name(const ::testing::TestParamInfo<Kind>& param) {
    switch (param.param) {
        case Kind::PTY: return "Pty";
        case Kind::SOCKET_FD: return "SocketFd";
        case Kind::TCP: return "Tcp";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EachEndpoint, ::testing::Values(Kind::PTY, Kind::SOCKET_FD, Kind::TCP), kind_name);

// ---- Endpoints that do not open ----

TEST_F(DriverTest, EndpointsThatCannotOpenGetNoSignature) {
    // A TCP port nobody listens on: bind one, note it, close it.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    const std::string refused = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    const std::string read_only = "fd:" + std::to_string(pipe_fds[0]);

    for (const std::string& spec : {std::string("/nonexistent/ttyS9"), std::string("fd:abc"), std::string("fd:"),
                                    std::string("fd:999999"), std::string("fd:-1"), read_only, refused,
                                    std::string("tcp:127.0.0.1"), std::string("tcp::23"),
                                    std::string("tcp:127.0.0.1:99999"), std::string("")}) {
        EXPECT_NE(init(spec), SIGNATURE) << spec;
        EXPECT_EQ(status(), 0) << spec;
        EXPECT_EQ(send("x"), 0u) << spec;
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST_F(DriverTest, EachComPortHasItsOwnVariableAndElseItsSerialDevice) {
    unsetenv(ENV);
    unsetenv("KRT_COM12");
    EXPECT_EQ(host::endpoint_spec_for_com(3), "/dev/ttyS2");
    EXPECT_EQ(host::endpoint_spec_for_com(12), "/dev/ttyS11");
    setenv(ENV, "tcp:localhost:2323", 1);
    EXPECT_EQ(host::endpoint_spec_for_com(3), "tcp:localhost:2323");
    EXPECT_EQ(host::endpoint_spec_for_com(12), "/dev/ttyS11");
}

TEST_F(DriverTest, RequestsForAnotherPortAreNotAnswered) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(init(pty.slave_path), SIGNATURE);
    EXPECT_NE(status(), 0);
    EXPECT_EQ(int14(0x0300, DX + 1), 0);
    EXPECT_EQ(int14_write_block(DX + 1, reinterpret_cast<const uint8_t*>("x"), 1), 0);
}

// ---- Pseudo-terminals ----

TEST_F(DriverTest, PtyIsRawWhileOpenAndRestoredWithoutHangUpOnRelease) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    struct termios before = pty.settings();
    before.c_cflag |= HUPCL;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);

    ASSERT_EQ(init(pty.slave_path), SIGNATURE);
    const struct termios raw = pty.settings();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(raw.c_oflag & OPOST);
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON | ISTRIP));
    EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(raw.c_cflag & (PARENB | HUPCL));

    int14(0x0500, DX);
    const struct termios after = pty.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
    EXPECT_EQ(status(), 0);  // released
}

TEST_F(DriverTest, SpeedCodesSetTheTerminalRate) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(init(pty.slave_path), SIGNATURE);
    const struct {
        uint8_t code;
        speed_t rate;
    } table[] = {{0, B19200}, {1, B38400}, {2, B300}, {3, B600}, {4, B1200}, {5, B2400}, {6, B4800}, {7, B9600}};
    for (const auto& row : table) {
        int14(static_cast<uint16_t>(row.code * 32 + 3), DX);
        const struct termios t = pty.settings();
        EXPECT_EQ(cfgetospeed(&t), row.rate) << int(row.code);
        EXPECT_EQ(cfgetispeed(&t), row.rate) << int(row.code);
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8)) << int(row.code);
    }
}

TEST_F(DriverTest, FlowMaskMapsOntoTerminalFlowControl) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(init(pty.slave_path), SIGNATURE);
    const struct {
        uint8_t mask;
        bool ixon, ixoff, crtscts;
    } table[] = {{0x0, false, false, false}, {0x1, true, false, false}, {0x2, false, false, true},
                 {0x7, true, false, true},   {0x8, false, true, false}, {0xB, true, true, true}};
    for (const auto& row : table) {
        int14(static_cast<uint16_t>(0x0FF0 + row.mask), DX);
        const struct termios t = pty.settings();
        EXPECT_EQ((t.c_iflag & IXON) != 0, row.ixon) << int(row.mask);
        EXPECT_EQ((t.c_iflag & IXANY) != 0, row.ixon) << int(row.mask);  // any byte restarts output
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, row.ixoff) << int(row.mask);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, row.crtscts) << int(row.mask);
    }
}

TEST_F(DriverTest, PtyOutputPurgeDiscardsWhatTheOtherSideHasNotRead) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(init(pty.slave_path), SIGNATURE);
    const std::string ahead(12000, 'a');
    for (std::size_t at = 0; at < ahead.size(); at += 1000) ASSERT_EQ(send(ahead.substr(at, 1000)), 1000u);
    int14(0x0900, DX);
    ASSERT_EQ(send("END"), 3u);
    EXPECT_TRUE(line_wait(LineEvent::TX_EMPTY, 100));
    const std::string got = read_some(pty.master, ahead.size() + 3, 300);
    // Only what the other side's line discipline already held survives.
    EXPECT_LE(got.size(), host::PTY_UNPURGEABLE + 3);
    EXPECT_EQ(got.substr(got.size() < 3 ? 0 : got.size() - 3), "END");
    EXPECT_EQ(got.find_first_not_of('a'), got.size() - 3);
}

// A pty's transmitter empties as a UART at the terminal's rate would: 384
// bytes at 38400 bps are 100 ms of line time. The other side reads at once.
TEST_F(DriverTest, PtyTransmitterEmptiesAtTheTerminalRate) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(init(pty.slave_path), SIGNATURE);
    int14(0x0023, DX);  // 38400 bps
    EXPECT_TRUE(tx_empty());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(send_paced(std::string(384, 'r')));
    EXPECT_EQ(read_some(pty.master, 384).size(), 384u);
    EXPECT_FALSE(tx_empty());
    EXPECT_TRUE(line_wait(LineEvent::TX_EMPTY, 300));
    const int64_t ms = elapsed_ms(start);
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, 1000);
    EXPECT_TRUE(tx_empty());
    // Once the transmitter has emptied, a purge takes nothing back, even
    // from another side slower to read than the rate.
    ASSERT_TRUE(send_paced(std::string(384, 's')));
    EXPECT_TRUE(line_wait(LineEvent::TX_EMPTY, 300));
    int14(0x0900, DX);
    EXPECT_EQ(read_some(pty.master, 384), std::string(384, 's'));
    // The pty takes a few milliseconds of line time ahead (6 ms: 23 bytes at
    // 38400 bps), as a UART's FIFO does, then nothing until the counted queue
    // is down to the refill mark; the wait for room ends there, before the
    // line runs dry.
    std::size_t taken = 0;
    while (taken < 4096) {
        const std::size_t n = send(std::string(100, 'p'));
        if (n == 0) break;
        taken += n;
    }
    EXPECT_GE(taken, 10u);
    EXPECT_LE(taken, 24u);
    for (int slice = 0; slice < 20; ++slice) {
        ASSERT_TRUE(line_wait(LineEvent::TX_ROOM, 300));
        EXPECT_FALSE(tx_empty()) << "the line ran dry before the program was woken";
        const std::size_t n = send(std::string(100, 'q'));
        EXPECT_GT(n, 0u);
        EXPECT_LE(n, 24u);
    }
    // A purge leaves at most what cannot be taken back.
    int14(0x0900, DX);
    const auto purged = std::chrono::steady_clock::now();
    EXPECT_TRUE(line_wait(LineEvent::TX_EMPTY, 300));
    EXPECT_LT(elapsed_ms(purged), 1500);
}

// A status request while received bytes wait still shows output on its way,
// and the carrier: the look that runs for every byte read skips nothing.
TEST_F(DriverTest, StatusWithBytesWaitingShowsOutputOnItsWay) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(init(pty.slave_path), SIGNATURE);
    int14(0x0023, DX);  // 38400 bps
    ASSERT_TRUE(write_all(pty.master, "abc"));
    ASSERT_EQ(receive(1), "a");  // "bc" wait in the receive buffer
    ASSERT_EQ(send(std::string(384, 'o')), 23u);  // 6 ms of line time
    EXPECT_EQ(status() & 0x4180, 0x0180);  // byte waiting, carrier, not empty
    EXPECT_EQ(read_some(pty.master, 23).size(), 23u);
    EXPECT_TRUE(line_wait(LineEvent::TX_EMPTY, 300));
    EXPECT_EQ(status() & 0x4180, 0x4180);
    pty.close_master();
    EXPECT_TRUE(carrier_drops_within(2000));
    EXPECT_EQ(receive(2), "bc");
}

// A pty the program set no rate on (as when it runs unthrottled) is as fast
// as its far side reads: it takes what it can and is empty once written. A
// purge still takes back what was written since a drain, never what a drain
// saw leave.
TEST_F(DriverTest, PtyWithoutARateTakesWhatItCan) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(init(pty.slave_path), SIGNATURE);
    ASSERT_EQ(send(std::string(4000, 'f')), 4000u);
    EXPECT_TRUE(line_wait(LineEvent::TX_EMPTY, 0));  // gone as soon as the program waits
    ASSERT_EQ(read_some(pty.master, 4000).size(), 4000u);
    ASSERT_EQ(send(std::string(300, 'd')), 300u);
    EXPECT_TRUE(line_wait(LineEvent::TX_EMPTY, 0));
    int14(0x0900, DX);
    EXPECT_EQ(read_some(pty.master, 300), std::string(300, 'd'));
    ASSERT_EQ(send(std::string(8000, 'x')), 8000u);
    int14(0x0900, DX);
    EXPECT_LE(read_some(pty.master, 8000, 200).size(), static_cast<std::size_t>(host::PTY_UNPURGEABLE));
}

// XON/XOFF on output: an XOFF holds output until the next received byte,
// whatever it is, so a corrupted byte that reads as XOFF cannot hold it for
// longer than the peer's next byte. That byte is data like any other.
TEST_F(DriverTest, HeldOutputGoesOnAtTheNextReceivedByte) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(init(pty.slave_path), SIGNATURE);
    int14(0x0FF1, DX);
    ASSERT_TRUE(write_all(pty.master, "\x13"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The driver's transmit buffer fills; nothing leaves.
    std::size_t taken = 0;
    for (std::size_t n = 1; n > 0 && taken < 100000; taken += n) n = send(std::string(1000, 'h'));
    EXPECT_LE(taken, host::LINE_TX_STAGE);
    EXPECT_EQ(int14(0x0B00 | 'h', DX), 0);
    EXPECT_FALSE(line_wait(LineEvent::TX_EMPTY, 5));
    EXPECT_EQ(read_some(pty.master, 1, 100), "");
    ASSERT_TRUE(write_all(pty.master, "x"));
    EXPECT_EQ(receive(1), "x");
    EXPECT_TRUE(line_wait(LineEvent::TX_EMPTY, 100));
    EXPECT_EQ(read_some(pty.master, taken), std::string(taken, 'h'));
    // XOFF ... XON still works as flow control.
    ASSERT_TRUE(write_all(pty.master, "\x13"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(send("again"), 5u);
    EXPECT_FALSE(line_wait(LineEvent::TX_EMPTY, 5));
    EXPECT_EQ(read_some(pty.master, 1, 100), "");
    ASSERT_TRUE(write_all(pty.master, "\x11"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(line_wait(LineEvent::TX_EMPTY, 100));
    EXPECT_EQ(read_some(pty.master, 5), "again");
    EXPECT_FALSE(byte_waiting());  // XON and XOFF themselves are not data
}

TEST_F(DriverTest, LockedRateHoldsWhateverRateIsAsked) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(init(pty.slave_path + "@115200"), SIGNATURE);
    const struct termios opened = pty.settings();
    EXPECT_EQ(cfgetospeed(&opened), B115200);
    for (uint16_t ax : {uint16_t{0x0023}, uint16_t{0x00E3}, uint16_t{0x0043}}) {
        int14(ax, DX);
        const struct termios t = pty.settings();
        EXPECT_EQ(cfgetospeed(&t), B115200) << ax;
        EXPECT_EQ(cfgetispeed(&t), B115200) << ax;
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8)) << ax;
    }
    int14(0x0500, DX);
    // A rate a terminal cannot run at does not open the line.
    EXPECT_NE(init(pty.slave_path + "@115201"), SIGNATURE);
}

TEST(LockedRate, OnlyATrailingNumberIsARate) {
    const struct {
        const char* spec;
        const char* base;
        uint32_t rate;
    } table[] = {
        {"/dev/ttyUSB0@115200", "/dev/ttyUSB0", 115200},
        {"tcp:[::1]:2323@9600", "tcp:[::1]:2323", 9600},
        {"fd:3@57600", "fd:3", 57600},
        {"-@38400", "-", 38400},
        {"/dev/ttyUSB0", "/dev/ttyUSB0", 0},
        {"/dev/by-name/a@b", "/dev/by-name/a@b", 0},
        {"/dev/x@", "/dev/x@", 0},
        {"/dev/x@0", "/dev/x@0", 0},
        {"@9600", "@9600", 0},
        {"/dev/x@12345678901", "/dev/x@12345678901", 0},
        {"/dev/x@96 00", "/dev/x@96 00", 0},
    };
    for (const auto& row : table) {
        std::string base;
        uint32_t rate = 1;
        host::split_locked_rate(row.spec, base, rate);
        EXPECT_EQ(base, row.base) << row.spec;
        EXPECT_EQ(rate, row.rate) << row.spec;
    }
}

// ---- Sockets and descriptors ----

// A socket the far side does not read: writes never wait, and what the
// kernel took is on its way, so the transmitter is empty although the far
// side has read nothing (it may itself be waiting for its own output to go).
TEST_F(DriverTest, WritesNeverWaitAndTheKernelsBytesHaveLeft) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(init("fd:" + std::to_string(sv[0])), SIGNATURE);
    EXPECT_TRUE(tx_empty());

    const std::string block(4096, 'q');
    std::size_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    std::size_t taken = 1;
    for (int i = 0; i < 100000 && taken != 0; ++i) {
        taken = send(block);
        total += taken;
        if (taken == 0) {
            line_wait(LineEvent::TX_ROOM, 0);  // gathered output goes
            taken = send(block);
            total += taken;
        }
    }
    EXPECT_EQ(taken, 0u) << "the socket never filled";
    EXPECT_LT(elapsed_ms(start), 5000);
    EXPECT_EQ(int14(0x0B00 | 'x', DX), 0);
    EXPECT_FALSE(tx_empty());  // the gathered bytes wait for room
    EXPECT_FALSE(line_wait(LineEvent::TX_ROOM, 5));
    EXPECT_FALSE(line_wait(LineEvent::TX_EMPTY, 5));

    // As the far side reads, room comes back and the gathered rest follows.
    std::size_t got = read_some(sv[1], total - host::LINE_TX_STAGE).size();
    EXPECT_TRUE(line_wait(LineEvent::TX_ROOM, 100));
    EXPECT_TRUE(line_wait(LineEvent::TX_EMPTY, 100));
    EXPECT_TRUE(tx_empty());
    got += read_some(sv[1], total - got).size();
    EXPECT_EQ(got, total);
    close(sv[1]);
    close(sv[0]);
}

TEST_F(DriverTest, BytesSentBeforeAHangUpAreReadBeforeTheCarrierGoes) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(init("fd:" + std::to_string(sv[0])), SIGNATURE);
    ASSERT_TRUE(write_all(sv[1], "last words"));
    close(sv[1]);
    ASSERT_TRUE(line_wait(LineEvent::RX_READY, 100));
    EXPECT_EQ(receive(10), "last words");
    EXPECT_TRUE(carrier_drops_within(1000));
    // Output into a dead line is taken and dropped, never an error or a signal.
    EXPECT_EQ(send("lost"), 4u);
    EXPECT_NE(int14(0x0B00 | 'x', DX), 0);
    EXPECT_TRUE(tx_empty());
    EXPECT_EQ(int14(0x0200, DX) & 0x8000, 0x8000);  // a read that waits ends too
    close(sv[0]);
}

TEST_F(DriverTest, InheritedDescriptorGetsItsFlagsBackOnRelease) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const int before = fcntl(sv[0], F_GETFL);
    ASSERT_EQ(before & O_NONBLOCK, 0);
    ASSERT_EQ(init("fd:" + std::to_string(sv[0])), SIGNATURE);
    EXPECT_NE(fcntl(sv[0], F_GETFL) & O_NONBLOCK, 0);
    int14(0x0500, DX);
    EXPECT_EQ(fcntl(sv[0], F_GETFL), before);
    // Not the driver's to close.
    EXPECT_TRUE(write_all(sv[0], "still open"));
    close(sv[0]);
    close(sv[1]);
}

// ---- Standard input and output ----

TEST(StdioLine, DashUsesStandardInputAndOutputAndMovesTheDisplayToStandardError) {
    int sv[2];
    int err[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const pid_t child = start_child([&] {
        dup2(sv[0], STDIN_FILENO);
        dup2(sv[0], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        unsetenv(ENV);
        if (line_uses_stdio()) return 10;
        setenv("KRT_COM1", "-", 1);
        if (!line_uses_stdio()) return 11;  // before the line opens, too
        if (int14(0x0400, 0) != SIGNATURE) return 12;
        if (!line_uses_stdio()) return 13;
        if ((fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK) == 0) return 14;
        console_write("shown", 5);
        const uint8_t hello[] = {'h', 'i'};
        if (int14_write_block(0, hello, 2) != 2) return 15;
        if (!line_wait(LineEvent::RX_READY, 500)) return 16;
        if ((int14(0x0300, 0) & 0x0180) != 0x0180) return 17;
        const uint8_t c = static_cast<uint8_t>(int14(0x0200, 0) + 1);
        int14(0x0B00 | c, 0);
        int14(0x0500, 0);
        if ((fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK) != 0) return 18;
        return 0;
    });
    close(err[1]);
    close(sv[0]);
    EXPECT_EQ(read_some(sv[1], 2), "hi");
    EXPECT_TRUE(write_all(sv[1], "A"));
    EXPECT_EQ(read_some(sv[1], 1), "B");
    EXPECT_EQ(read_some(err[0], 5), "shown");
    const int status = wait_child(child);
    EXPECT_TRUE(exited_with(status, 0)) << status;
    close(sv[1]);
    close(err[0]);
}

}  // namespace
}  // namespace krt
