// How output leaves on lines with no wire of their own: two programs joined
// directly (a socketpair, two pipes, a TCP connection), where the far side
// reads only when it is not itself waiting for its output to go; TCP's
// Nagle rule and unsent limit.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <string>
#include <thread>

#include "host/line/endpoint.h"
#include "host/line/line.h"
#include "host_support.h"

namespace krt {
namespace {

using host::LineEndpoint;
using hosttest::elapsed_ms;
using hosttest::exited_with;
using hosttest::read_some;
using hosttest::start_child;
using hosttest::wait_child;

std::size_t put(LineEndpoint& e, const std::string& s) {
    return e.write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string get(LineEndpoint& e, std::size_t count, int ms = 2000) {
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    while (out.size() < count && elapsed_ms(start) < ms) {
        const int c = e.read_byte();
        if (c >= 0) {
            out += static_cast<char>(c);
        } else {
            e.wait(LineEvent::RX_READY, 5);
        }
    }
    return out;
}

// A connected TCP pair on the loopback: [0] connects, [1] is accepted.
// `small_receive_buffer` keeps the accepted side's window small, so that
// the connecting side's output backs up as soon as nobody reads.
bool tcp_pair(int fds[2], bool small_receive_buffer = false) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (small_receive_buffer) {
        const int size = 4096;
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener, 1) == 0 &&
                    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    fds[0] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    fds[1] = -1;
    if (ok && connect(fds[0], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        fds[1] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    return fds[1] >= 0;
}

int int_option(int fd, int level, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    getsockopt(fd, level, name, &value, &len);
    return value;
}

// Each end writes a header and waits for it to leave before it reads
// anything, as a protocol engine does before it starts its reply timer.
// Neither wait may depend on the other side reading.
TEST(JoinedDirectly, BothEndsWaitForTheirOutputWhileNeitherReads) {
    struct Case {
        const char* name;
        int domain;
    } cases[] = {{"socketpair", AF_UNIX}, {"tcp", AF_INET}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        if (c.domain == AF_UNIX) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        } else {
            ASSERT_TRUE(tcp_pair(fds));
        }
        LineEndpoint left;
        LineEndpoint right;
        ASSERT_TRUE(left.open("fd:" + std::to_string(fds[0])));
        ASSERT_TRUE(right.open("fd:" + std::to_string(fds[1])));
        const std::string header = "**\x18" "B0100000023be50\r\n\x11";
        ASSERT_EQ(put(left, header), header.size());
        ASSERT_EQ(put(right, header + header), 2 * header.size());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(left.wait(LineEvent::TX_EMPTY, 500));
        EXPECT_TRUE(right.wait(LineEvent::TX_EMPTY, 500));
        EXPECT_LT(elapsed_ms(start), 400);
        EXPECT_TRUE(left.tx_empty());
        EXPECT_TRUE(right.tx_empty());
        EXPECT_EQ(get(left, 2 * header.size()), header + header);
        EXPECT_EQ(get(right, header.size()), header);
        left.close();
        right.close();
        close(fds[0]);
        close(fds[1]);
    }
}

// The same over two pipes, each program's standard input and output.
TEST(JoinedDirectly, TwoProgramsOnPipesWaitForTheirOutputWhileNeitherReads) {
    int ab[2];
    int ba[2];
    ASSERT_EQ(pipe2(ab, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(ba, O_CLOEXEC), 0);
    auto end = [](int in, int out, const char* says, const char* hears) {
        return [=] {
            dup2(in, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            LineEndpoint line;
            if (!line.open("-")) return 10;
            const std::string text = says;
            if (put(line, text) != text.size()) return 11;
            if (!line.wait(LineEvent::TX_EMPTY, 300)) return 12;  // 3 s
            if (get(line, std::string(hears).size()) != hears) return 13;
            return 0;
        };
    };
    const pid_t left = start_child(end(ba[0], ab[1], "from the left end", "right end here"));
    const pid_t right = start_child(end(ab[0], ba[1], "right end here", "from the left end"));
    for (int fd : {ab[0], ab[1], ba[0], ba[1]}) close(fd);
    EXPECT_TRUE(exited_with(wait_child(left), 0));
    EXPECT_TRUE(exited_with(wait_child(right), 0));
}

// A TCP socket the program is handed gets Nagle's rule turned off while it
// is the line, and its own options back when released.
TEST(TcpLine, HandedSocketRunsWithoutNagleAndGetsItsOptionsBack) {
    int fds[2];
    ASSERT_TRUE(tcp_pair(fds));
    ASSERT_EQ(int_option(fds[0], IPPROTO_TCP, TCP_NODELAY), 0);
    const int lowat_before = int_option(fds[0], IPPROTO_TCP, TCP_NOTSENT_LOWAT);
    {
        LineEndpoint line;
        ASSERT_TRUE(line.open("fd:" + std::to_string(fds[0])));
        EXPECT_NE(int_option(fds[0], IPPROTO_TCP, TCP_NODELAY), 0);
        EXPECT_EQ(int_option(fds[0], IPPROTO_TCP, TCP_NOTSENT_LOWAT), host::TCP_UNSENT_AHEAD);
        line.close();
    }
    EXPECT_EQ(int_option(fds[0], IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_EQ(int_option(fds[0], IPPROTO_TCP, TCP_NOTSENT_LOWAT), lowat_before);
    close(fds[0]);
    close(fds[1]);
}

// A block handed over in the port layer's 128-byte pieces reaches the line
// in one write when the program next waits: nothing before, all of it then.
TEST(TcpLine, BlockHandedOverInPiecesGoesInOneWrite) {
    int fds[2];
    ASSERT_TRUE(tcp_pair(fds));
    LineEndpoint line;
    ASSERT_TRUE(line.open("fd:" + std::to_string(fds[0])));
    std::string block(1029, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    for (std::size_t at = 0; at < block.size(); at += 128) {
        ASSERT_EQ(put(line, block.substr(at, 128)), std::min<std::size_t>(128, block.size() - at));
    }
    struct pollfd p {fds[1], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 20), 0) << "pieces went out one by one";
    line.wait(LineEvent::RX_READY, 0);
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    char got[2048];
    const ssize_t n = recv(fds[1], got, sizeof got, 0);
    EXPECT_EQ(n, static_cast<ssize_t>(block.size()));
    EXPECT_EQ(std::string(got, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), block);
    line.close();
    close(fds[0]);
    close(fds[1]);
}

// While the far side reads nothing, at most the unsent limit (and one
// gathered write) waits in the kernel unsent, so a resend request never
// waits behind more; room comes back, without a fixed sleep, as the far
// side reads.
TEST(TcpLine, UnsentOutputStaysWithinItsLimitAndRoomComesBackAsTheFarSideReads) {
    int fds[2];
    ASSERT_TRUE(tcp_pair(fds, true));
    LineEndpoint line;
    ASSERT_TRUE(line.open("fd:" + std::to_string(fds[0])));
    const std::string piece(128, 'n');
    std::size_t total = 0;
    for (int i = 0; i < 200000; ++i) {
        const std::size_t n = put(line, piece);
        total += n;
        if (n == 0 && !line.wait(LineEvent::TX_ROOM, 5)) break;
    }
    int unsent = -1;
    ASSERT_EQ(ioctl(fds[0], SIOCOUTQNSD, &unsent), 0);
    EXPECT_GT(unsent, 0) << "the far side's window never closed";
    EXPECT_LE(unsent, host::TCP_UNSENT_AHEAD + static_cast<int>(host::LINE_TX_STAGE));
    EXPECT_FALSE(line.tx_empty());
    EXPECT_FALSE(line.wait(LineEvent::TX_ROOM, 2));

    std::thread reader([&] { read_some(fds[1], total, 5000); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(line.wait(LineEvent::TX_ROOM, 300));
    EXPECT_TRUE(line.wait(LineEvent::TX_EMPTY, 300));
    EXPECT_LT(elapsed_ms(start), 2500);
    reader.join();
    line.close();
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace krt
