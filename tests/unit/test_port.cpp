// Port operations on the scripted line: output queue, stall rule, reader
// timing, attention codes, cancel, carrier and the FOSSIL requests issued.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "host/com_names.h"
#include "link/clock.h"
#include "link/port.h"
#include "support/fixture.h"

namespace krt {
namespace {

using testing::ScriptedTest;
using testing::sent_text;

class Port : public ScriptedTest {};

// True when any request recorded by the scripted line matches the given text exactly.
bool requested(const std::string& request) {
    for (const std::string& r : scripted::line_requests())
        if (r == request) return true;
    return false;
}

TEST_F(Port, QueueWritesAfter128BytesAndFlushSendsTheRest) {
    // The 128th byte fills the queue and is written out at once. The 129th waits in the queue
    // until com_flush.
    for (int i = 0; i < 129; ++i) com_putc(static_cast<uint8_t>(i));
    EXPECT_EQ(scripted::sent().size(), 128u);
    com_flush();
    ASSERT_EQ(scripted::sent().size(), 129u);
    EXPECT_EQ(scripted::sent()[128], 128);
}

TEST_F(Port, FlushWithoutCarrierDropsTheQueue) {
    com_putc('A');
    com_putc('B');
    scripted::drop_carrier();
    // Without carrier the flush discards A and B instead of keeping them, so the flush after
    // carrier returns sends nothing.
    com_flush();
    scripted::raise_carrier();
    com_flush();
    EXPECT_TRUE(scripted::sent().empty());
}

TEST_F(Port, PutcWaitGoesAheadOfTheQueue) {
    com_putc('A');
    com_putc('B');
    // com_putc_wait sends its byte before the queued A and B, which gives "XAB".
    EXPECT_EQ(com_putc_wait('X'), 0);
    com_flush();
    EXPECT_EQ(sent_text(), "XAB");
}

TEST_F(Port, GetcTimeoutZeroReturnsAtOnce) {
    EXPECT_EQ(com_getc(0), TIMEOUT);
    EXPECT_EQ(scripted::now_cs(), 0);
}

TEST_F(Port, GetcOnSilentLineWaitsItsTimeout) {
    // The timeout counts tenths of a second, so 30 waits 300 hundredths on the virtual clock, with
    // up to 10 hundredths of slack.
    EXPECT_EQ(com_getc(30), TIMEOUT);
    EXPECT_GE(scripted::now_cs(), 300);
    EXPECT_LE(scripted::now_cs(), 310);
}

TEST_F(Port, GetcReturnsAsSoonAsAByteArrives) {
    // A byte delivered at 55 hundredths ends the wait at 55, well before the 1000 that the timeout
    // allows.
    scripted::deliver("Q", 55);
    EXPECT_EQ(com_getc(100), 'Q');
    EXPECT_EQ(scripted::now_cs(), 55);
}

TEST_F(Port, GetcReportsCarrierLossButReturnsWaitingBytes) {
    scripted::deliver("Z");
    scripted::drop_carrier();
    // Bytes that are already waiting come first; RCDO is returned only once the input is empty.
    EXPECT_EQ(com_getc(10), 'Z');
    EXPECT_EQ(com_getc(10), RCDO);
}

TEST_F(Port, CarrierDetectionOffNeverGivesRcdo) {
    // With carrier detection off, a dropped carrier gives a plain TIMEOUT, and com_carrier keeps
    // reporting 1.
    settings.dcd_detect = 0;
    scripted::drop_carrier();
    EXPECT_EQ(com_getc(5), TIMEOUT);
    EXPECT_EQ(com_carrier(), 1);
}

// DTR is lowered only when drop_dtr and dcd_detect are both 1.
TEST_F(Port, DropDtrOnlyWhenCarrierIsWatched) {
    struct Case {
        int16_t drop_dtr, dcd_detect;
        bool lowered;
    } cases[] = {{1, 1, true}, {1, 0, false}, {0, 1, false}};
    for (const Case& c : cases) {
        scripted::reset();
        scripted::clear_line_requests();
        settings.drop_dtr = c.drop_dtr;
        settings.dcd_detect = c.dcd_detect;
        scripted::drop_carrier();
        com_carrier();
        EXPECT_EQ(requested("dtr off"), c.lowered) << c.drop_dtr << c.dcd_detect;
    }
}

TEST_F(Port, AttentionCodesSkipAndPause) {
    // A string of only \xDD bytes sends nothing.
    com_send_string("\xDD\xDD");
    EXPECT_TRUE(scripted::sent().empty());

    int64_t arrival = -1;
    scripted::set_peer([&](const uint8_t*, std::size_t) { arrival = scripted::now_cs(); });
    com_send_string("A\xDE" "B");
    EXPECT_EQ(sent_text(), "AB");
    // \xDE itself is not sent, and the last write reaches the peer at 100 hundredths or later.
    EXPECT_GE(arrival, 100);
}

TEST_F(Port, CancelSendsSequenceAndText) {
    scripted::deliver("junk");
    // The cancel purges the pending "junk", then sends ten 0x18, ten 0x08 and the text.
    com_cancel();
    EXPECT_EQ(sent_text(), std::string(10, '\x18') + std::string(10, '\x08') +
                               "\r\nKRT: Transfer cancelled\r\n");
    EXPECT_TRUE(requested("purge input"));
}

TEST_F(Port, CancelWithoutCarrierOnlyPurgesInput) {
    scripted::drop_carrier();
    // Without carrier the cancel sends nothing, but it still purges the input.
    com_cancel();
    EXPECT_TRUE(scripted::sent().empty());
    EXPECT_TRUE(requested("purge input"));
}

TEST_F(Port, SpeedCodesAndPortNumber) {
    // The FOSSIL request names eight rates by code; any other rate leaves
    // the line as it is.
    struct Case {
        uint32_t speed;
        const char* configured;  // nullptr: no speed request
    } cases[] = {{38400, "configure 38400 8N1"}, {2400, "configure 2400 8N1"}, {19200, "configure 19200 8N1"},
                 {9600, "configure 9600 8N1"},   {57600, nullptr},             {0, nullptr},
                 // Rates beyond 16 bits are not their low 16 bits (65536 + 9600, 65536 + 38400).
                 {75136, nullptr}, {103936, nullptr}, {115200, nullptr}};
    // Port 1 opens COM2, so settings.port counts from 0.
    settings.port = 1;
    com_init();
    EXPECT_EQ(scripted::line_requests(), (std::vector<std::string>{"open " + host::endpoint_spec_for_com(2)}));
    for (const Case& c : cases) {
        scripted::clear_line_requests();
        // Every rate returns 0, even one that produces no request. 75136 and 103936 share their
        // low 16 bits with 9600 and 38400, yet they still get no request.
        EXPECT_EQ(com_set_speed(c.speed, 'N', 8, 1), 0);
        const std::vector<std::string> expected =
            c.configured == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.configured};
        EXPECT_EQ(scripted::line_requests(), expected) << c.speed;
    }
}

TEST_F(Port, FlowMaskAtStartUpAndOverride) {
    // Flow-control mask 7 for ZMODEM (XON/XOFF on output), 2 otherwise; the
    // CTS handshake always.
    for (char protocol : {'z', 'x'}) {
        settings = Settings{};
        settings.protocol = protocol;
        scripted::clear_line_requests();
        // Start-up issues rts-cts twice and then the protocol's mask, and the override issues that
        // same mask again.
        com_configure();
        const std::string configured =
            protocol == 'z' ? "flow xon-transmit rts-cts" : "flow rts-cts";
        EXPECT_EQ(scripted::line_requests(),
                  (std::vector<std::string>{"flow rts-cts", "flow rts-cts", configured}));
        com_xon_override();
        EXPECT_EQ(scripted::line_requests().back(), configured);
    }
}

TEST_F(Port, PartialWritesAdvanceUntilAllIsTaken) {
    std::size_t calls = 0;
    scripted::set_tx_room(50);
    // The peer refills the room for the first four writes. Five writes of 50 bytes take all 200.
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
    // This runs at exit in the death-test child. It writes the virtual time and the number of "XON
    // override" messages to stderr, where the EXPECT_EXIT pattern matches them.
    const std::string& text = scripted::console();
    int overrides = 0;
    for (std::size_t at = text.find("XON override"); at != std::string::npos;
         at = text.find("XON override", at + 1))
        ++overrides;
    std::fprintf(stderr, "[t=%lld overrides=%d]", static_cast<long long>(scripted::now_cs()),
                 overrides);
}

// 600 byte attempts at 10 hundredths each end at t=6000, with exit code 1 and one override.
TEST_F(Port, StalledPutcWaitOverridesThenEnds) {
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

// 600 block attempts at 15 hundredths each end at t=9000.
TEST_F(Port, StalledWriteIsPacedAtFifteenHundredths) {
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

}  // namespace
}  // namespace krt
