// The SEAlink sender against scripted receivers: the window, numbered
// replies, Overdrive and the resume request.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "block_fixture.h"
#include "blockproto/block_engines.h"
#include "common/file_info.h"
#include "common/settings.h"
#include "host/scripted/scripted_host.h"

namespace krt::blocktest {
namespace {

// A SEAlink receiver seen from the line: every frame and EOT the sender
// puts out, with the virtual time, and an answer chosen by the test.
class SealinkPeer {
public:
    struct Sent {
        int32_t block;  // widened by counting: frames are sent in a known order
        uint8_t number;
        std::string data;
        int64_t at;
        bool check_ok;
        bool fresh = false;  // taken as the next block of the file
    };
    std::vector<Sent> frames;
    std::vector<int64_t> eots;
    std::string other;
    int64_t delay = 1;
    bool serial = false;  // at most one reply per hundredth
    bool crc = true;
    // Answer to a frame (block 0 is the header); default: numbered ACK.
    std::function<std::string(const Sent&)> answer = [](const Sent& s) { return numbered(ACK_C, s.block); };
    // Answer to an EOT; default: the numbered ACK, twice.
    std::function<std::string(int index)> eot_answer;
    int32_t eot_number = 0;
    std::string file;  // data blocks accepted in order
    std::string header;

    void attach() {
        splitter_.crc = crc;
        scripted::set_peer([this](const uint8_t* d, std::size_t n) {
            for (const Item& item : splitter_.feed(d, n)) on_item(item);
        });
    }
    // An Overdrive receiver: it acknowledges the header and any block it
    // already holds, and no fresh data block.
    std::string overdrive(const Sent& s) const {
        if (s.block == 0 || (!s.fresh && s.check_ok && s.block < expected_)) return numbered(ACK_C, s.block);
        return {};
    }
    // Data blocks taken, in the order they came (blocks sent again left out).
    std::vector<int32_t> fresh_numbers() const {
        std::vector<int32_t> v;
        for (const Sent& s : frames)
            if (s.fresh) v.push_back(s.block);
        return v;
    }
    std::vector<int32_t> numbers() const {
        std::vector<int32_t> v;
        for (const Sent& s : frames) v.push_back(s.block);
        return v;
    }

private:
    void on_item(const Item& item) {
        std::string reply;
        if (item.kind == Item::BYTE) {
            other += static_cast<char>(item.byte);
            return;
        }
        if (item.kind == Item::EOT) {
            eots.push_back(scripted::now_cs());
            reply = eot_answer ? eot_answer(static_cast<int>(eots.size()) - 1)
                               : numbered(ACK_C, eot_number) + numbered(ACK_C, eot_number);
        } else {
            // Frames follow each other or jump back or ahead by less than
            // 128 blocks: the block is the one nearest to the one after the
            // frame before with this low byte.
            const int32_t guess = last_block_ + 1;
            const int32_t block = guess + static_cast<int8_t>(static_cast<uint8_t>(item.frame.number - (guess & 0xFF)));
            last_block_ = block;
            Sent s{block, item.frame.number, item.frame.data, scripted::now_cs(), item.frame.check_ok};
            if (block == expected_ && item.frame.check_ok) {
                s.fresh = true;
                if (block == 0)
                    header = s.data;
                else
                    file += s.data;
                ++expected_;
            }
            frames.push_back(s);
            reply = answer(s);
        }
        if (reply.empty()) return;
        // Replies leave one after another, as on a serial line.
        const int64_t at = std::max(scripted::now_cs() + delay, last_reply_at_ + (serial ? 1 : 0));
        last_reply_at_ = at;
        scripted::deliver(reply, at - scripted::now_cs());
    }
    int64_t last_reply_at_ = 0;
    FrameSplitter splitter_;
    int32_t expected_ = 0;
    int32_t last_block_ = -1;
};

class SealinkSend : public BlockTest {
protected:
    SealinkPeer peer;
    std::string content;

    void prepare(std::size_t blocks, int16_t window, bool overdrive = false) {
        content = pattern(blocks * 128 - 17);
        prepare_send('s', "data.bin", content);
        settings.window = window;
        settings.streaming = overdrive ? 1 : 0;
        peer.eot_number = static_cast<int32_t>(blocks) + 1;
        peer.attach();
    }
    // Each case of a table starts on a fresh fixture and a fresh receiver.
    void start_over() {
        TearDown();
        SetUp();
        peer = SealinkPeer{};
    }
    std::string padded() const {
        std::string p = content;
        p.resize((content.size() + 127) / 128 * 128, '\x1a');
        return p;
    }
    // Frames sent after the first `from`.
    std::vector<int32_t> numbers_from(std::size_t from) const {
        const std::vector<int32_t> all = peer.numbers();
        return std::vector<int32_t>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    }
};

std::vector<int32_t> range(int32_t first, int32_t last) {
    std::vector<int32_t> v;
    for (int32_t i = first; i <= last; ++i) v.push_back(i);
    return v;
}

TEST_F(SealinkSend, WholeFileUnderTheWindow) {
    prepare(40, 6);
    feed(numbered('C', 0));
    ASSERT_EQ(sealink_send(1), 0);
    EXPECT_EQ(peer.header.substr(8, 9), std::string("DATA.BIN\0", 9));
    EXPECT_EQ(peer.header.substr(25, 10), std::string("KRT v3.01\0", 10));
    EXPECT_EQ(peer.file, padded());
    EXPECT_EQ(peer.numbers(), range(0, 40));
    EXPECT_EQ(peer.eots.size(), 1u);
    EXPECT_EQ(file_info.errors, 0);
    EXPECT_TRUE(console_has("\r ACK block 0 =="));
}

TEST_F(SealinkSend, HeaderWithCrcThenWindowWithoutWaiting) {
    prepare(20, 6);
    peer.answer = [](const SealinkPeer::Sent& s) { return s.block == 0 ? numbered(ACK_C, 0) : std::string(); };
    feed(numbered('C', 0));
    EXPECT_EQ(sealink_send(1), -1);  // nothing acknowledged after the header
    // The numbered 'C' already opens the window (blocks up to 5 may follow
    // the header at once); the ACK of the header lets out block 6.
    ASSERT_EQ(peer.numbers(), range(0, 6));
    EXPECT_TRUE(peer.frames[0].check_ok);
    EXPECT_LT(peer.frames[6].at - peer.frames[0].at, 5);
    EXPECT_TRUE(console_has("\n Fatal timeout\n"));
    // 20 s after the last transmission step.
    EXPECT_GE(scripted::now_cs(), peer.frames[6].at + 2000);
    EXPECT_LT(scripted::now_cs(), peer.frames[6].at + 2100);
    EXPECT_NE(peer.other.find(std::string(10, CAN_C)), std::string::npos);
}

TEST_F(SealinkSend, NumberedNakGoesBack) {
    prepare(12, 6);
    int naks = 1;
    peer.answer = [&](const SealinkPeer::Sent& s) {
        if (s.block == 8 && naks-- > 0) return numbered(NAK_C, 5);  // next block is 9
        if (s.block <= 2 || s.block > 8 || naks < 0) return numbered(ACK_C, s.block);
        return std::string();
    };
    feed(numbered('C', 0));
    ASSERT_EQ(sealink_send(1), 0);
    const std::vector<int32_t> n = peer.numbers();
    ASSERT_GE(n.size(), 10u);
    EXPECT_EQ(std::vector<int32_t>(n.begin(), n.begin() + 10), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 5}));
    EXPECT_EQ(peer.frames[9].data, peer.frames[5].data);
    // The window is open: the block asked for goes out at once, with no
    // pause for a line that the receiver does not wait on to go quiet.
    EXPECT_LT(peer.frames[9].at - peer.frames[8].at, 10);
    // What was still queued is purged, and a block's length of zeros
    // completes a block the purge may have cut short.
    EXPECT_NE(peer.other.find(std::string(133, '\0')), std::string::npos);
    EXPECT_TRUE(console_has("\r  NAK block 3 --"));
    EXPECT_EQ(peer.file, padded());
}

TEST_F(SealinkSend, ReplyNumberThatReadsAsCanIsNoCancel) {
    // Block 24 goes out as 0x18 and block 231 has the complement 0x18, the
    // byte CAN. A NAK naming either is a NAK: the sender goes back at once,
    // without waiting for more CANs or losing the reply's bytes.
    for (const int32_t nak : {24, 231}) {
        SCOPED_TRACE(nak);
        start_over();
        prepare(240, 6);
        bool nacked = false;
        peer.answer = [&](const SealinkPeer::Sent& s) {
            if (s.block == nak && !nacked) {
                nacked = true;
                return numbered(NAK_C, nak);  // and nothing more until it is sent again
            }
            return numbered(ACK_C, s.block);
        };
        feed(numbered('C', 0));
        ASSERT_EQ(sealink_send(1), 0);
        EXPECT_EQ(peer.file, padded());
        EXPECT_TRUE(console_has("\r  NAK block " + std::to_string(nak) + " --"));
        EXPECT_LT(scripted::now_cs(), 300);  // never a character timeout
    }
}

// Replies that move the window (6 blocks), and how far it lets the sender
// go before the receiver falls silent and the transfer times out.
TEST_F(SealinkSend, RepliesMoveTheWindow) {
    using Answer = std::function<std::string(const SealinkPeer::Sent&)>;
    struct Case {
        const char* name;
        std::size_t blocks;
        Answer answer;
        int32_t last_sent;
    };
    const Case cases[] = {
        // A numbered ACK of 13 (ACK 0x0D 0xF2) lets out up to block 19.
        {"numbered ACK moves it", 30,
         [](const SealinkPeer::Sent& s) {
             if (s.block <= 10) return numbered(ACK_C, s.block);
             if (s.block == 16) return numbered(ACK_C, 13);
             return std::string();
         },
         19},
        // An ACK with a bad complement, then six plain ACKs: they
        // acknowledge up to block 6, and then one block at a time.
        {"bad complement leaves a window of one", 20,
         [](const SealinkPeer::Sent& s) {
             if (s.block == 0) return numbered(ACK_C, 0);
             if (s.block == 6) return std::string{ACK_C, 0x05, 0x00} + std::string(6, ACK_C);
             return std::string();
         },
         7},
        // The same bad reply, then a valid numbered ACK of 5: the window
        // is open again, up to block 11.
        {"valid numbered ACK opens it again", 20,
         [](const SealinkPeer::Sent& s) {
             if (s.block == 0) return numbered(ACK_C, 0);
             if (s.block == 6) return std::string{ACK_C, 0x05, 0x00} + numbered(ACK_C, 5);
             return std::string();
         },
         11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        prepare(c.blocks, 6);
        peer.answer = c.answer;
        feed(numbered('C', 0));
        EXPECT_EQ(sealink_send(1), -1);
        EXPECT_EQ(peer.numbers(), range(0, c.last_sent));
        EXPECT_TRUE(console_has("\n Fatal timeout\n"));
    }
}

// Acknowledges every block up to 293, so that the window (6) closes with
// block 300 as the next one, then gives the reply under test.
std::function<std::string(const SealinkPeer::Sent&)> close_at_300(std::string reply) {
    return [reply](const SealinkPeer::Sent& s) {
        if (s.block <= 293) return numbered(ACK_C, s.block);
        if (s.block == 299) return reply;
        return std::string();
    };
}

TEST_F(SealinkSend, BlockThreeHundredAcknowledgedByItsLowByte) {
    prepare(320, 6);
    peer.answer = close_at_300(std::string{ACK_C, 0x2A, static_cast<char>(0xD5)});
    feed(numbered('C', 0));
    EXPECT_EQ(sealink_send(1), -1);
    EXPECT_EQ(numbers_from(294), range(294, 304));  // 298 acknowledged: up to 304
}

TEST_F(SealinkSend, NakMoreThan127BlocksBackIsIgnored) {
    prepare(320, 6);
    peer.answer = close_at_300(numbered(NAK_C, 300 - 128));
    feed(numbered('C', 0));
    EXPECT_EQ(sealink_send(1), -1);
    EXPECT_EQ(numbers_from(294), range(294, 299));

    start_over();
    prepare(320, 6);
    peer.answer = close_at_300(numbered(NAK_C, 300 - 127));
    feed(numbered('C', 0));
    EXPECT_EQ(sealink_send(1), -1);
    const std::vector<int32_t> n = numbers_from(294);
    ASSERT_GE(n.size(), 7u);
    EXPECT_EQ(n[6], 173);
}

TEST_F(SealinkSend, ReplySplitAcrossPolls) {
    prepare(20, 6);
    int64_t complement_at = 0;
    peer.answer = [&](const SealinkPeer::Sent& s) {
        if (s.block == 0) return numbered(ACK_C, 0);
        if (s.block == 6) {
            scripted::deliver(std::string{ACK_C, 0x03}, 1);
            complement_at = scripted::now_cs() + 50;
            scripted::deliver(std::string(1, static_cast<char>(0xFC)), 50);
        }
        return std::string();
    };
    feed(numbered('C', 0));
    EXPECT_EQ(sealink_send(1), -1);
    ASSERT_EQ(peer.numbers(), range(0, 9));
    EXPECT_GE(peer.frames[7].at, complement_at);
}

TEST_F(SealinkSend, OverdriveStreamsAfterTheHeader) {
    settings.display_step = 4;
    prepare(30, 6, true);
    peer.answer = [](const SealinkPeer::Sent& s) { return s.block == 0 ? numbered(ACK_C, 0) : std::string(); };
    feed(numbered('C', 0));
    ASSERT_EQ(sealink_send(1), 0);
    EXPECT_STREQ(settings.protocol_name, "SEAlink/Overdrive");
    EXPECT_EQ(peer.header[40], 1);
    EXPECT_EQ(peer.numbers(), range(0, 30));
    EXPECT_EQ(peer.file, padded());
    ASSERT_EQ(peer.eots.size(), 1u);
    EXPECT_EQ(peer.eots[0], peer.frames[30].at);  // EOT right behind the last block
    EXPECT_EQ(console_count("Passing block "), 8);  // blocks 0, 4, 8, ..., 28
    EXPECT_TRUE(console_has("Passing block 28 (3584 bytes)"));
}

TEST_F(SealinkSend, OverdriveWaitsForNothingButTheLineAndTheReceiver) {
    // A driver that takes everything at once and a receiver that answers
    // at once: whatever rate the settings name, the stream goes out as fast
    // as they take it, with no wait for an estimate of line time.
    for (const uint16_t line : {9600, 57600}) {
        SCOPED_TRACE(line);
        start_over();
        settings.line = line;
        prepare(400, 24, true);
        peer.answer = [this](const SealinkPeer::Sent& s) { return peer.overdrive(s); };
        feed(numbered('C', 0));
        ASSERT_EQ(sealink_send(1), 0);
        ASSERT_EQ(peer.fresh_numbers(), range(0, 400));
        int64_t first = 0, last = 0;
        for (const SealinkPeer::Sent& s : peer.frames) {
            if (s.fresh && s.block == 1) first = s.at;
            if (s.fresh && s.block == 400) last = s.at;
        }
        EXPECT_LE(last - first, 20);  // 400 blocks are 55 s of line time at 9600 bps
        EXPECT_EQ(peer.file, padded());
    }
}

TEST_F(SealinkSend, OverdriveNeverRunsBeyondWhatTheReceiverIsKnownToHold) {
    // A receiver far behind a line that takes everything (a busy host, a
    // pty's buffers): whatever the estimate of the line says, no block goes
    // out more than 100 beyond the last block the receiver has confirmed,
    // so a NAK's 8-bit number still names the block it means.
    struct Case {
        const char* what;
        int64_t delay;  // the receiver's answers come this late
        uint16_t line;
    };
    const Case cases[] = {
        {"slow receiver", 500, 57600},
        {"estimate far too fast", 50, 65535},
        {"quick receiver", 1, 9600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_over();
        settings.line = c.line;
        peer.delay = c.delay;
        prepare(1500, 144, true);
        std::vector<std::pair<int64_t, int32_t>> confirmed;  // answer arrives, block
        peer.answer = [&](const SealinkPeer::Sent& s) {
            std::string reply = peer.overdrive(s);
            if (!reply.empty()) confirmed.emplace_back(scripted::now_cs() + c.delay, s.block);
            return reply;
        };
        feed(numbered('C', 0));
        ASSERT_EQ(sealink_send(1), 0) << scripted::console().substr(scripted::console().size() - 3000);
        EXPECT_EQ(peer.file, padded());
        EXPECT_STREQ(settings.protocol_name, "SEAlink/Overdrive");  // answers to repeats drop nothing
        int32_t most_ahead = 0;
        for (const SealinkPeer::Sent& s : peer.frames) {
            int32_t held = -1;
            for (const auto& [at, block] : confirmed)
                if (at <= s.at) held = std::max(held, block);
            most_ahead = std::max(most_ahead, s.block - held);
        }
        EXPECT_LE(most_ahead, 100);
        EXPECT_GE(most_ahead, 32);
    }
}

TEST_F(SealinkSend, OverdriveSendsBlocksAgainOnlyAsOftenAsTheAnswersNeed) {
    // A line that carries a block a hundredth and a receiver that answers
    // after `delay` hundredths: the stream never waits for an answer, and
    // the quicker the answers, the fewer blocks go out twice (each costs a
    // block of line time; every 32nd block before).
    struct Case {
        const char* what;
        int64_t delay;
        std::size_t most_again;
    };
    const Case cases[] = {
        {"quick answers", 2, 1500 / 50},
        {"answers 40 blocks late", 40, 1500 / 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_over();
        peer.delay = c.delay;
        prepare(1500, 144, true);
        peer.answer = [this](const SealinkPeer::Sent& s) {
            scripted::advance(1);
            return peer.overdrive(s);
        };
        feed(numbered('C', 0));
        ASSERT_EQ(sealink_send(1), 0);
        EXPECT_EQ(peer.file, padded());
        const std::size_t again = peer.frames.size() - peer.fresh_numbers().size();
        EXPECT_LE(again, c.most_again);
        EXPECT_GE(again, 1500u / 100);
        // One hundredth per frame and nothing else: no wait for an answer.
        EXPECT_LE(peer.frames.back().at - peer.frames[1].at, static_cast<int64_t>(peer.frames.size()) + 5);
    }
}

TEST_F(SealinkSend, OverdriveStopsWhenTheReceiverQuits) {
    // The receiver takes the header and is gone: the sender stops within
    // its window, sends the block it sent last again now and then, and
    // fails on its deadline instead of streaming the whole file.
    prepare(2000, 24, true);
    peer.answer = [](const SealinkPeer::Sent& s) { return s.block == 0 ? numbered(ACK_C, 0) : std::string(); };
    feed(numbered('C', 0));
    EXPECT_EQ(sealink_send(1), -1);
    int32_t highest = 0;
    for (const SealinkPeer::Sent& s : peer.frames) highest = std::max(highest, s.block);
    EXPECT_EQ(highest, 100);
    EXPECT_LT(peer.frames.size(), 130u);
    EXPECT_TRUE(console_has("\n Fatal timeout\n"));
    EXPECT_EQ(console_count(" bytes failed"), 1);
    EXPECT_FALSE(console_has(" bytes sent"));
}

TEST_F(SealinkSend, OverdriveDisengagesAfterElevenNumberedAcks) {
    prepare(30, 6, true);
    feed(numbered('C', 0));
    ASSERT_EQ(sealink_send(1), 0);
    // Ten acknowledgements (the header's and blocks 1 to 9) are shown
    // before it disengages; the eleventh, of block 10, after.
    const std::string& screen = scripted::console();
    const std::size_t dropped = screen.find("Overdrive disengaged\n");
    ASSERT_NE(dropped, std::string::npos);
    const std::string before = screen.substr(0, dropped);
    int acks_before = 0;
    for (std::size_t p = before.find(" ACK block "); p != std::string::npos; p = before.find(" ACK block ", p + 1))
        ++acks_before;
    EXPECT_EQ(acks_before, 10);
    EXPECT_NE(before.find("ACK block 9 =="), std::string::npos);
    EXPECT_EQ(screen.find(" ACK block ", dropped), screen.find(" ACK block 10 ==", dropped));
    EXPECT_EQ(console_count("Overdrive disengaged"), 1);
    EXPECT_EQ(settings.streaming, 0);
    EXPECT_STREQ(settings.protocol_name, "SEAlink");
    EXPECT_EQ(peer.file, padded());
}

TEST_F(SealinkSend, OverdriveStaysEngagedWhenBlocksSentAgainAreAcknowledged) {
    // A streaming receiver asks for block 5 once more after it has taken
    // it (its request was late): the blocks sent again are ones it holds,
    // and it acknowledges each. That says nothing of its streaming: the
    // sender stays in Overdrive rather than wait for acknowledgements of
    // fresh blocks that never come.
    prepare(40, 6, true);
    bool asked = false;
    peer.answer = [&](const SealinkPeer::Sent& s) {
        if (s.block == 25 && !asked) {
            asked = true;
            return numbered(NAK_C, 5);
        }
        return peer.overdrive(s);
    };
    feed(numbered('C', 0));
    ASSERT_EQ(sealink_send(1), 0);
    EXPECT_FALSE(console_has("Overdrive disengaged"));
    EXPECT_EQ(peer.file, padded());
}

TEST_F(SealinkSend, ResumeRequestBeforeTheHeaderIsAcknowledged) {
    prepare(30, 6);
    peer.answer = [](const SealinkPeer::Sent& s) {
        if (s.block == 0) return resume("12");
        if (s.block < 12) return std::string();
        return numbered(ACK_C, s.block);
    };
    feed(numbered('C', 0));
    ASSERT_EQ(sealink_send(1), 0);
    EXPECT_TRUE(console_has("Resuming transfer at block 12\n"));
    EXPECT_EQ(peer.other.find(ACK_C), 0u);  // the sender's ACK of the request
    // Blocks 1 to 5 were already under way in the window; then 12 onwards.
    std::vector<int32_t> expected = range(0, 5);
    for (int32_t b : range(12, 30)) expected.push_back(b);
    EXPECT_EQ(peer.numbers(), expected);
    EXPECT_EQ(peer.frames[6].data, padded().substr(11 * 128, 128));
}

TEST_F(SealinkSend, RefusedResumeRequestsContinueWithBlockOne) {
    struct Case {
        const char* why;
        std::string request;
    };
    const Case cases[] = {
        {"wrong check", resume("12", 1)},
        {"eleven digits", resume("12345678901")},
        {"not digits", resume("1x")},
        {"beyond the end", resume("32")},  // 30 blocks: EOT is block 31
        {"silent line", std::string(1, SYN_C) + "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        start_over();
        prepare(30, 6);
        const std::string request = c.request;
        peer.answer = [request](const SealinkPeer::Sent& s) {
            if (s.block == 0) return request;
            return numbered(ACK_C, s.block);
        };
        feed(numbered('C', 0));
        ASSERT_EQ(sealink_send(1), 0);
        EXPECT_FALSE(console_has("Resuming transfer"));
        EXPECT_NE(peer.other.find(NAK_C), std::string::npos);
        EXPECT_EQ(peer.file, padded());  // every block, from block 1 on
    }
}

TEST_F(SealinkSend, EmptyFileIsHeaderThenEot) {
    content.clear();
    prepare_send('s', "empty.txt", "");
    settings.window = 6;
    peer.eot_number = 1;
    peer.attach();
    feed(numbered('C', 0));
    ASSERT_EQ(sealink_send(1), 0);
    EXPECT_EQ(peer.numbers(), range(0, 0));
    EXPECT_EQ(peer.eots.size(), 1u);
}

TEST_F(SealinkSend, WindowOfZeroStillSendsOneBlockAtATime) {
    settings.line = 300;
    prepare(10, 0);
    feed(numbered('C', 0));
    ASSERT_EQ(sealink_send(1), 0);
    EXPECT_EQ(peer.file, padded());
}

TEST_F(SealinkSend, WindowBeyondTheReachOfReplyNumbersIsCut) {
    // Without the w switch the window is line / 400: 144 blocks at 57600.
    // A reply names a block by its low byte and only within 127 blocks of
    // the next one, and a receiver takes a block more than 100 ahead for an
    // old one: no more than 100 may be in flight.
    settings.line = 57600;
    prepare(400, 144);
    int32_t most_ahead = 0;
    peer.answer = [&](const SealinkPeer::Sent& s) {
        most_ahead = std::max(most_ahead, s.block);
        return s.block == 0 ? numbered(ACK_C, 0) : std::string();
    };
    feed(numbered('C', 0));
    EXPECT_EQ(sealink_send(1), -1);
    EXPECT_EQ(most_ahead, 100);

    start_over();
    settings.line = 57600;
    peer.delay = 20;
    peer.serial = true;  // replies trickle in as on a real line
    prepare(400, 144);
    feed(numbered('C', 0));
    ASSERT_EQ(sealink_send(1), 0);
    EXPECT_EQ(peer.file, padded());
    EXPECT_EQ(peer.frames.size(), 401u);  // nothing sent twice
    EXPECT_EQ(peer.eots.size(), 1u);      // its acknowledgement was understood
}

TEST_F(SealinkSend, BlockNumbersBeyondSixteenBits) {
    // 33000 blocks: more than a signed 16-bit block number holds.
    settings.line = 9600;
    settings.display_step = 1000;
    prepare(33000, 24, true);
    peer.answer = [this](const SealinkPeer::Sent& s) { return peer.overdrive(s); };
    feed(numbered('C', 0));
    ASSERT_EQ(sealink_send(1), 0);
    EXPECT_EQ(peer.fresh_numbers().size(), 33001u);
    EXPECT_TRUE(peer.file == padded());
    EXPECT_TRUE(console_has("Passing block 33000 (4224000 bytes)"));
}

TEST_F(SealinkSend, ResumeNearTheEndOfFourGigabytes) {
    // The header carries 4 GiB - 1 whole; a receiver resuming at the block
    // before the last gets the bytes from 4294967040 on, not from an offset
    // cut to 31 or 32 bits.
    const int64_t size = (int64_t{1} << 32) - 1;
    prepare_sparse_send('s', "big.bin", size);
    settings.window = 6;
    const int32_t last = 33554432;  // 2^25 blocks of 128; the EOT is the next
    peer.eot_number = last + 1;
    peer.answer = [](const SealinkPeer::Sent& s) {
        if (s.block == 0) return resume(std::to_string(last - 1));
        return numbered(ACK_C, s.number);
    };
    peer.attach();
    feed(numbered('C', 0));
    ASSERT_EQ(sealink_send(1), 0);
    EXPECT_EQ(peer.header.substr(0, 4), std::string(4, '\xFF'));
    EXPECT_TRUE(console_has("Resuming transfer at block 33554431\n"));
    ASSERT_GE(peer.frames.size(), 3u);
    const std::string tail = peer.frames[peer.frames.size() - 2].data + peer.frames.back().data;
    EXPECT_EQ(tail, sparse_content(size, int64_t{last - 2} * 128, size) + "\x1a");
    EXPECT_TRUE(console_has("BIG.BIN, 4294967295 bytes sent")) << scripted::console();
}

TEST_F(SealinkSend, FilesTheHeaderCannotCarryAreRefused) {
    // The size field is 32 bits: 4 GiB and more is refused before the
    // header, with the message, the failed line, and the receiver told.
    for (const int64_t size : {int64_t{1} << 32, (int64_t{1} << 32) + 10}) {
        SCOPED_TRACE(size);
        start_over();
        prepare_sparse_send('s', "huge.bin", size);
        peer.attach();
        feed(numbered('C', 0));
        EXPECT_EQ(sealink_send(1), -1);
        EXPECT_TRUE(peer.frames.empty());
        EXPECT_TRUE(console_has("HUGE.BIN: " + std::to_string(size) + " bytes, too large for SEAlink"))
            << scripted::console();
        EXPECT_TRUE(console_has("HUGE.BIN, 0 bytes failed"));
        EXPECT_NE(peer.other.find(std::string(10, CAN_C)), std::string::npos);
    }
}

TEST_F(SealinkSend, NoReceiverMeansFatalTimeoutAfterThirtySeconds) {
    prepare(5, 6);
    EXPECT_EQ(sealink_send(1), -1);
    EXPECT_TRUE(console_has("\n Fatal timeout\n"));
    EXPECT_GE(scripted::now_cs(), 3000);
    EXPECT_LT(scripted::now_cs(), 3100);
    EXPECT_TRUE(peer.frames.empty());
}

TEST_F(SealinkSend, EndOfBatch) {
    prepare_send('s', "unused", "");
    settings.window = 6;
    peer.eot_number = 0;
    peer.attach();
    set_full_name("");
    feed(numbered('C', 0));
    EXPECT_EQ(sealink_send(0), 0);
    EXPECT_TRUE(peer.frames.empty());
    EXPECT_EQ(peer.eots.size(), 1u);

    // Without an answer the batch simply ends after the start timeout.
    start_over();
    prepare_send('s', "unused", "");
    peer.attach();
    EXPECT_EQ(sealink_send(0), 0);
    EXPECT_FALSE(console_has("Fatal timeout"));
}

TEST_F(SealinkSend, SecondAnswerToTheLastEotAcknowledgesNothing) {
    // The receiver acknowledges an EOT twice; the second reply can still be
    // unread when the end-of-batch call starts.
    prepare_send('s', "unused", "");
    peer.eot_number = 0;
    peer.attach();
    set_full_name("");
    feed(numbered(ACK_C, 1));
    feed(numbered('C', 0), 100);
    EXPECT_EQ(sealink_send(0), 0);
    ASSERT_EQ(peer.eots.size(), 1u);
    EXPECT_GE(peer.eots[0], 100);

    // And at the start of the next file it does not stand for the header.
    start_over();
    prepare(3, 6);
    feed(numbered(ACK_C, 1));
    feed(numbered('C', 0), 100);
    ASSERT_EQ(sealink_send(1), 0);
    ASSERT_EQ(peer.numbers(), range(0, 3));
    EXPECT_GE(peer.frames[0].at, 100);
}

TEST_F(SealinkSend, RequestRightBehindTheEotAnswerIsLeftForTheNextFile) {
    prepare(3, 6);
    peer.eot_answer = [](int) { return numbered(ACK_C, 4) + numbered(ACK_C, 4) + numbered('C', 0); };
    feed(numbered('C', 0));
    ASSERT_EQ(sealink_send(1), 0);
    const int64_t first_done = scripted::now_cs();

    SealinkPeer next;
    next.eot_number = 3;
    prepare_send('s', "next.bin", pattern(2 * 128));
    next.attach();
    ASSERT_EQ(sealink_send(1), 0);
    ASSERT_EQ(next.numbers(), range(0, 2));
    // The waiting request is answered at once (after the pause for a 'C'),
    // not after the receiver has timed out and asked again.
    EXPECT_LT(next.frames[0].at - first_done, 100);
}

TEST_F(SealinkSend, ElevenNaksCancel) {
    prepare(5, 6);
    peer.answer = [](const SealinkPeer::Sent&) { return std::string("C"); };
    feed("C");
    EXPECT_EQ(sealink_send(1), -1);
    // The header goes out on each of the first ten requests; the eleventh
    // ends the transfer.
    EXPECT_EQ(console_count(" NAK block 0 --"), 11);
    EXPECT_EQ(peer.numbers(), std::vector<int32_t>(10, 0));
    EXPECT_TRUE(console_has("\n Too many errors\n"));
    EXPECT_NE(peer.other.find(std::string(10, CAN_C)), std::string::npos);
}

TEST_F(SealinkSend, PlainXmodemReceiverGetsOneBlockAtATime) {
    prepare(8, 6);
    peer.answer = [](const SealinkPeer::Sent&) { return std::string(1, ACK_C); };
    peer.eot_answer = [](int) { return std::string(1, ACK_C); };
    feed("C");
    ASSERT_EQ(sealink_send(1), 0);
    EXPECT_EQ(peer.numbers(), range(0, 8));
    for (std::size_t i = 1; i < peer.frames.size(); ++i) EXPECT_GT(peer.frames[i].at, peer.frames[i - 1].at);
    EXPECT_EQ(peer.file, padded());
}

}  // namespace
}  // namespace krt::blocktest
