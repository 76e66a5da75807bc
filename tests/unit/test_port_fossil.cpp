// The FOSSIL backend on the scripted line: the rates the speed request can
// name, the flow-control mask, and the stall rule of its block and byte
// writes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/line/com_names.h"
#include "link/port.h"
#include "support/fixture.h"

namespace krt {
namespace {

using testing::ScriptedTest;

class FossilPort : public ScriptedTest {};

TEST_F(FossilPort, SpeedCodesAndPortNumber) {
    // The FOSSIL request names eight rates by code; any other rate leaves
    // the line as it is.
    struct Case {
        uint32_t speed;
        const char* configured;  // nullptr: no speed request
    } cases[] = {{38400, "configure 38400 8N1"}, {2400, "configure 2400 8N1"}, {19200, "configure 19200 8N1"},
                 {9600, "configure 9600 8N1"},   {57600, nullptr},             {0, nullptr},
                 // Rates beyond 16 bits are not their low 16 bits (65536 + 9600, 65536 + 38400).
                 {75136, nullptr}, {103936, nullptr}, {115200, nullptr}};
    settings.port = 1;
    com_init();
    EXPECT_EQ(scripted::line_requests(), (std::vector<std::string>{"open " + host::endpoint_spec_for_com(2)}));
    for (const Case& c : cases) {
        scripted::clear_line_requests();
        EXPECT_EQ(com_set_speed(c.speed, 'N', 8, 1), 0);
        const std::vector<std::string> expected =
            c.configured == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.configured};
        EXPECT_EQ(scripted::line_requests(), expected) << c.speed;
    }
}

TEST_F(FossilPort, FlowMaskAtStartUpAndOverride) {
    // Flow-control mask 7 for ZMODEM (XON/XOFF on output), 2 otherwise; the
    // CTS handshake always.
    for (char protocol : {'z', 'x'}) {
        settings = Settings{};
        settings.protocol = protocol;
        scripted::clear_line_requests();
        com_configure();
        const std::string configured =
            protocol == 'z' ? "flow xon-transmit rts-cts" : "flow rts-cts";
        EXPECT_EQ(scripted::line_requests(),
                  (std::vector<std::string>{"flow rts-cts", "flow rts-cts", configured}));
        com_xon_override();
        EXPECT_EQ(scripted::line_requests().back(), configured);
    }
}

TEST_F(FossilPort, PartialWritesAdvanceUntilAllIsTaken) {
    std::size_t calls = 0;
    scripted::set_tx_room(50);
    scripted::set_peer([&](const uint8_t*, std::size_t) {
        if (++calls < 5) scripted::set_tx_room(50);
    });
    std::vector<uint8_t> data(200, 'x');
    com_write(data.data(), 200);
    EXPECT_EQ(scripted::sent().size(), 200u);
}

// A stalled transmitter: the override after 350 failed attempts, the end after
// 600; the virtual time at exit shows the pacing of each operation.
void report_time() {
    const std::string& text = scripted::console();
    int overrides = 0;
    for (std::size_t at = text.find("XON override"); at != std::string::npos;
         at = text.find("XON override", at + 1))
        ++overrides;
    std::fprintf(stderr, "[t=%lld overrides=%d]", static_cast<long long>(scripted::now_cs()),
                 overrides);
}

TEST_F(FossilPort, StalledPutcWaitOverridesThenEnds) {
    scripted::set_tx_room(0);
    scripted::set_console_echo(true);
    EXPECT_EXIT(
        {
            std::atexit(report_time);
            com_putc_wait('A');
        },
        ::testing::ExitedWithCode(1),
        "XON override.*Communications timeout, transfer aborted.*\\[t=6000 overrides=1\\]");
}

TEST_F(FossilPort, StalledWriteIsPacedAtFifteenHundredths) {
    scripted::set_tx_room(0);
    scripted::set_console_echo(true);
    uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EXIT(
        {
            std::atexit(report_time);
            com_write(data, 4);
        },
        ::testing::ExitedWithCode(1), "XON override.*Communications timeout.*\\[t=9000 overrides=1\\]");
}

// The moment of the override: the stall is stopped by the scripted host's
// step cap (one wait per pause of the stall) just before and just at the
// attempt that overrides, the 351st (fewer than 250 attempts left of 600).
// A stalled byte write pauses 10 hundredths an attempt, a block write 15
// (two waits).
void stall_until_the_cap(bool block_write) {
    std::signal(SIGABRT, [](int) {
        report_time();
        std::_Exit(3);
    });
    uint8_t data[4] = {1, 2, 3, 4};
    if (block_write)
        com_write(data, 4);
    else
        com_putc_wait('A');
}

TEST_F(FossilPort, XonOverrideComesAtTheThreeHundredFiftyFirstFailedAttempt) {
    struct Case {
        bool block_write;
        int64_t waits;  // the step cap
        const char* report;
    };
    const Case cases[] = {
        {false, 349, "\\[t=3490 overrides=0\\]"},
        {false, 350, "XON override.*\\[t=3500 overrides=1\\]"},
        {true, 699, "\\[t=5245 overrides=0\\]"},
        {true, 700, "XON override.*\\[t=5250 overrides=1\\]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.waits) + (c.block_write ? " block" : " byte"));
        scripted::reset();
        scripted::set_tx_room(0);
        scripted::set_console_echo(true);
        scripted::set_max_waits(c.waits);
        EXPECT_EXIT(stall_until_the_cap(c.block_write), ::testing::ExitedWithCode(3), c.report);
    }
}

}  // namespace
}  // namespace krt
