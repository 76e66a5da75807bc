// What only the OS/2 backend does, on the scripted line: buffer sizes from
// the environment, line settings, the carrier's answer, its delays, the
// close, the inherited handle and the priority.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/settings.h"
#include "link/clock.h"
#include "link/port.h"
#include "support/fixture.h"

namespace krt {
namespace {

using testing::ScriptedTest;

class Os2Port : public ScriptedTest {
protected:
    void TearDown() override {
        unsetenv("RBUF");
        unsetenv("TBUF");
        ScriptedTest::TearDown();
    }
    // Starts the port again as the program does, with what the test set.
    static void restart() {
        com_init();
        scripted::clear_line_requests();
    }
    static bool requested(const std::string& request) {
        for (const std::string& r : scripted::line_requests())
            if (r == request) return true;
        return false;
    }
};

TEST_F(Os2Port, ReceiveBufferSizeFromRbuf) {
    // The first refill takes what the buffer holds; RBUF above 4096 is
    // 4096, and no size, or anything but digits, is the default.
    struct Case {
        const char* rbuf;  // nullptr: unset
        int64_t first_read;
    } cases[] = {{"8192", 4096}, {"100", 100}, {"0", 4096},  {"-5", 4096},          {"many", 4096},
                 {nullptr, 4096}, {"12abc", 4096}, {" 12", 4096}, {"+12", 4096}, {"12 ", 4096},
                 {"", 4096},      {"4096", 4096},  {"99999999999999999999012", 4096}};
    for (const Case& c : cases) {
        scripted::reset();
        if (c.rbuf != nullptr) setenv("RBUF", c.rbuf, 1); else unsetenv("RBUF");
        restart();
        scripted::deliver(std::string(5000, 'r'));
        EXPECT_EQ(com_getc(0), 'r');
        EXPECT_EQ(scripted::read_count(), c.first_read) << (c.rbuf ? c.rbuf : "unset");
    }
}

TEST_F(Os2Port, SendingEmptiesTheDriverWhenItHoldsMoreThanHalfTheBuffer) {
    // RBUF 8192 gives a buffer of 4096 and a threshold of 2048: a byte sent
    // while the driver holds 2049 bytes moves them into the buffer first;
    // one sent while it holds 2048 does not.
    setenv("RBUF", "8192", 1);
    for (const std::size_t waiting : {std::size_t{2049}, std::size_t{2048}}) {
        scripted::reset();
        restart();
        scripted::deliver(std::string(waiting, 'w'));
        com_putc_wait('A');
        EXPECT_EQ(scripted::read_count(), waiting > 2048 ? static_cast<int64_t>(waiting) : 0) << waiting;
        EXPECT_EQ(testing::sent_text(), "A");
    }
}

TEST_F(Os2Port, TbufSetsTheBlockSize) {
    // Digits only: a number with anything around it is the default 4096.
    struct Case {
        const char* tbuf;
        int bytes;
        std::vector<std::size_t> blocks;
    } cases[] = {{"100", 250, {100, 100, 50}},
                 {"12abc", 5000, {4096, 904}},
                 {" 12", 5000, {4096, 904}},
                 {"5000", 5000, {4096, 904}}};
    for (const Case& c : cases) {
        scripted::reset();
        setenv("TBUF", c.tbuf, 1);
        restart();
        std::vector<std::size_t> blocks;
        scripted::set_peer([&](const uint8_t*, std::size_t n) { blocks.push_back(n); });
        for (int i = 0; i < c.bytes; ++i) com_putc('t');
        com_flush();
        EXPECT_EQ(blocks, c.blocks) << c.tbuf;
    }
}

TEST_F(Os2Port, ParityLettersAndRates) {
    struct Case {
        uint32_t speed;
        char parity;
        int data_bits, stop_bits;
        int result;
        const char* configured;  // the last line request, nullptr none
    } cases[] = {
        {38400, 'N', 8, 1, 1, "configure 38400 8N1"},
        {38400, 'n', 8, 1, 1, "configure 38400 8N1"},
        {2400, 'e', 7, 2, 1, "configure 2400 7E2"},
        // The rate is set before the letter is read; the line keeps its
        // last good line control.
        {9600, 'X', 8, 1, 0, "configure 9600 7E2"},
        // The driver's rate is a 16-bit word: a rate above it is not set at all.
        {115200, 'N', 8, 1, 0, nullptr},
    };
    for (const Case& c : cases) {
        scripted::clear_line_requests();
        scripted::clear_console();
        EXPECT_EQ(com_set_speed(c.speed, c.parity, c.data_bits, c.stop_bits), c.result) << c.speed << c.parity;
        const auto& r = scripted::line_requests();
        EXPECT_EQ(r.empty() ? std::string() : r.back(), c.configured ? c.configured : "") << c.speed << c.parity;
        EXPECT_EQ(scripted::console() == "! Bad parity, error 0058\n", c.parity == 'X') << scripted::console();
    }
}

TEST_F(Os2Port, CarrierIsBitSevenOfTheModemSignals) {
    EXPECT_EQ(com_carrier(), 0x80);
    scripted::drop_carrier();
    EXPECT_EQ(com_carrier(), 0);
}

TEST_F(Os2Port, DelaysSleepThreeMillisecondsPerHundredth) {
    // Ten polls of 30 ms on a silent line; a pause of a second's worth
    // sleeps 300 ms; deadlines follow the clock.
    EXPECT_EQ(com_getc(10), TIMEOUT);
    EXPECT_EQ(scripted::now_cs(), 30);
    const int64_t before = scripted::now_cs();
    delay_cs(100);
    EXPECT_EQ(scripted::now_cs() - before, 30);
    const int32_t deadline = timer_start(1000);
    delay_cs(300);
    EXPECT_FALSE(timer_expired(deadline));
    delay_cs(4000);
    EXPECT_TRUE(timer_expired(deadline));
}

TEST_F(Os2Port, CloseAfterCarrierLossDoesNotWaitForTheTransmitter) {
    settings.port = 0;
    scripted::set_tx_empty(false);
    scripted::drop_carrier();
    const int64_t before = scripted::now_cs();
    com_deinit();
    EXPECT_LE(scripted::now_cs() - before, 1);
    EXPECT_EQ(scripted::line_requests(),
              (std::vector<std::string>{"purge input", "purge output", "resume output", "close"}));
}

TEST_F(Os2Port, InheritedHandleIsClosedOnlyWhenAPortWasNamed) {
    struct Case {
        int16_t port;
        bool closed;
    } cases[] = {{2, true}, {-1, false}};
    for (const Case& c : cases) {
        settings.port = c.port;
        settings.handle = 7;
        scripted::clear_line_requests();
        com_init();
        com_deinit();
        EXPECT_EQ(requested("open fd:7"), true) << c.port;
        EXPECT_EQ(requested("close inherited"), c.closed) << c.port;
    }
}

// At exit the priority classes asked for, as the parent cannot see them.
void report_priority() {
    std::string classes;
    for (const uint16_t c : scripted::priority_classes()) classes += std::to_string(c);
    std::fprintf(stderr, "[classes=%s]", classes.c_str());
}

TEST_F(Os2Port, PortThatCannotBeOpenedEndsTheStartUp) {
    // No device, or an inherited handle that names nothing: the start-up
    // ends with 255, and the exit handler still puts the regular priority
    // class back.
    scripted::set_console_echo(true);
    for (const int16_t handle : {int16_t{-1}, int16_t{9}}) {
        settings.handle = handle;
        scripted::set_line_opens(false);
        EXPECT_EXIT(
            {
                std::atexit(report_priority);
                std::atexit([] { com_deinit(); });
                com_init();
            },
            ::testing::ExitedWithCode(255),
            handle == -1 ? "! COM_OPEN, error 0x0002\n.*\\[classes=2\\]" : "! COM_OPEN, error 0x0006\n.*\\[classes=2\\]");
    }
}

TEST_F(Os2Port, PriorityRaisedAtConfigurationAndRefusalIsShown) {
    settings.speed = 38400;
    for (const bool refused : {false, true}) {
        scripted::reset();
        scripted::set_priority_refused(refused);
        com_configure();
        EXPECT_EQ(scripted::priority_classes(), std::vector<uint16_t>{3});
        EXPECT_EQ(scripted::console().find("Can't set OS/2 task priority!\n") != std::string::npos, refused);
    }
}

TEST_F(Os2Port, XonXoffBothWaysOnlyForZmodem) {
    for (const char protocol : {'z', 'x'}) {
        settings.protocol = protocol;
        settings.speed = 38400;
        restart();
        com_configure();
        const std::string& last = scripted::line_requests().back();
        EXPECT_EQ(last, protocol == 'z' ? "flow xon-transmit xon-receive" : "resume output") << protocol;
    }
}

}  // namespace
}  // namespace krt
