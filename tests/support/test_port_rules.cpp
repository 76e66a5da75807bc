// The port operations every program shares, on the scripted line: output
// queue, reader timing, carrier rule, attention codes and cancel. The same
// table runs over each backend (FOSSIL and OS/2); what differs between them
// comes from support/port_facts.h.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/port.h"
#include "support/fixture.h"
#include "support/port_facts.h"

namespace krt {
namespace {

using testing::port_facts;
using testing::ScriptedTest;
using testing::sent_text;

// Port adds nothing to ScriptedTest, so every test below starts from its fresh settings and a line
// whose opening requests have been cleared.
class Port : public ScriptedTest {};

// Matches whole request texts only; neither the order nor the number of matching requests is
// checked.
bool requested(const std::string& request) {
    for (const std::string& r : scripted::line_requests())
        if (r == request) return true;
    return false;
}

// With a queue of 128 (FOSSIL) the loop puts bytes 0 to 128: the first 128 are handed over as the
// queue fills, and byte 128 stays queued until com_flush sends it.
TEST_F(Port, QueueIsHandedOverWhenFullAndFlushSendsTheRest) {
    const std::size_t queue = port_facts.queue_size;
    for (std::size_t i = 0; i <= queue; ++i) com_putc(static_cast<uint8_t>(i));
    EXPECT_EQ(scripted::sent().size(), queue);
    com_flush();
    ASSERT_EQ(scripted::sent().size(), queue + 1);
    // The expected value is truncated to a byte just as the value put was, so a queue of 4096
    // expects 0.
    EXPECT_EQ(scripted::sent()[queue], static_cast<uint8_t>(queue));
}

// A block put at once reaches the driver in the same hand-overs as its
// bytes put one by one, whatever the queue already held.
TEST_F(Port, BlockPutIsHandedOverAsItsBytesWouldBe) {
    const std::size_t queue = port_facts.queue_size;
    // Held counts and lengths are chosen to hit an empty queue, a nearly full one, an exact fill,
    // a spill just past it and several whole queues.
    for (const std::size_t held : {std::size_t{0}, std::size_t{1}, queue - 1}) {
        for (const std::size_t len : {std::size_t{0}, std::size_t{1}, queue - held, queue + 3, 3 * queue + 5}) {
            SCOPED_TRACE(std::to_string(held) + " then " + std::to_string(len));
            std::vector<uint8_t> bytes(held + len);
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
            for (std::size_t i = 0; i < held; ++i) com_putc(bytes[i]);
            // The held bytes stay queued because held is below the queue size; clearing here keeps
            // only the hand-overs that the block itself causes.
            scripted::clear_sent();
            com_put_block(bytes.data() + held, len);
            // This snapshot before the flush is compared at 423 and the one after it at 425, so
            // both the hand-overs and the flushed rest must match the byte-by-byte replay.
            const std::vector<uint8_t> at_once = scripted::sent();
            com_flush();
            const std::vector<uint8_t> all_at_once = scripted::sent();
            scripted::clear_sent();
            for (std::size_t i = 0; i < held; ++i) com_putc(bytes[i]);
            scripted::clear_sent();
            for (std::size_t i = held; i < bytes.size(); ++i) com_putc(bytes[i]);
            EXPECT_EQ(scripted::sent(), at_once);
            com_flush();
            EXPECT_EQ(scripted::sent(), all_at_once);
            scripted::clear_sent();
        }
    }
}

// The second flush after carrier returns sends nothing, which shows the queued bytes were
// discarded, not just held back.
TEST_F(Port, FlushWithoutCarrierDropsTheQueue) {
    com_putc('A');
    com_putc('B');
    scripted::drop_carrier();
    com_flush();
    scripted::raise_carrier();
    com_flush();
    EXPECT_TRUE(scripted::sent().empty());
}

// com_putc_wait returns 0 and its byte reaches the line at once, while A and B wait in the queue
// until the flush.
TEST_F(Port, PutcWaitGoesAheadOfTheQueue) {
    com_putc('A');
    com_putc('B');
    EXPECT_EQ(com_putc_wait('X'), 0);
    com_flush();
    EXPECT_EQ(sent_text(), "XAB");
}

TEST_F(Port, GetcTimeoutZeroReturnsAtOnce) {
    EXPECT_EQ(com_getc(0), TIMEOUT);
    EXPECT_EQ(scripted::now_cs(), 0);
}

// Thirty tenths make 30 polls: 300 virtual hundredths with FOSSIL's poll of 10, or 900 with OS/2's
// 30, with up to 10 more allowed.
TEST_F(Port, GetcOnSilentLineWaitsItsTimeout) {
    // One poll interval per tenth asked for, and no more.
    EXPECT_EQ(com_getc(30), TIMEOUT);
    EXPECT_GE(scripted::now_cs(), 30 * port_facts.poll_cs);
    EXPECT_LE(scripted::now_cs(), 30 * port_facts.poll_cs + 10);
}

TEST_F(Port, GetcReturnsAsSoonAsAByteArrives) {
    // The byte is scheduled to arrive at hundredth 55, so the clock must stop there, well before
    // the 100 tenths run out.
    scripted::deliver("Q", 55);
    EXPECT_EQ(com_getc(100), 'Q');
    EXPECT_EQ(scripted::now_cs(), 55);
}

TEST_F(Port, GetcReportsCarrierLossButReturnsWaitingBytes) {
    scripted::deliver("Z");
    scripted::drop_carrier();
    // A byte already waiting is read despite the lost carrier; RCDO comes only once input is
    // empty.
    EXPECT_EQ(com_getc(10), 'Z');
    EXPECT_EQ(com_getc(10), RCDO);
}

// With carrier detection off, a lost carrier is ignored: the read times out and com_carrier
// reports 1.
TEST_F(Port, CarrierDetectionOffNeverGivesRcdo) {
    settings.dcd_detect = 0;
    scripted::drop_carrier();
    EXPECT_EQ(com_getc(5), TIMEOUT);
    EXPECT_EQ(com_carrier(), 1);
}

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
    com_send_string("\xDD\xDD");
    EXPECT_TRUE(scripted::sent().empty());

    int64_t arrival = -1;
    scripted::set_peer([&](const uint8_t*, std::size_t) { arrival = scripted::now_cs(); });
    // The literal is split after \xDE so that the hex escape does not also take B as one of its
    // digits.
    com_send_string("A\xDE" "B");
    EXPECT_EQ(sent_text(), "AB");
    // The peer hook records when the last hand-over happened, so B cannot arrive before the pause
    // code's length: 100 hundredths on FOSSIL, 30 on OS/2.
    EXPECT_GE(arrival, port_facts.attention_pause_cs);
}

TEST_F(Port, CancelSendsSequenceAndText) {
    scripted::deliver("junk");
    com_cancel();
    // Ten 0x18 bytes, then ten 0x08 bytes, then the program's tag in the text; the delivered
    // "junk" is purged, not echoed.
    EXPECT_EQ(sent_text(), std::string(10, '\x18') + std::string(10, '\x08') +
                               "\r\n" + std::string(port_facts.tag) + ": Transfer cancelled\r\n");
    EXPECT_TRUE(requested("purge input"));
}

// Without carrier, nothing is written, but input is still purged.
TEST_F(Port, CancelWithoutCarrierOnlyPurgesInput) {
    scripted::drop_carrier();
    com_cancel();
    EXPECT_TRUE(scripted::sent().empty());
    EXPECT_TRUE(requested("purge input"));
}

}  // namespace
}  // namespace krt
