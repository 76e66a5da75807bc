// The XMODEM/YMODEM/YMODEM-G sender against a model receiver on the
// scripted line and virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_fixture.h"
#include "blockproto/block_engines.h"
#include "common/file_info.h"
#include "common/settings.h"
#include "host/scripted/scripted_host.h"

namespace krt::blocktest {
namespace {

class XySend : public BlockTest {
protected:
    ModelReceiver rx;

    // Each case of a table starts on a fresh fixture and a fresh receiver.
    void start_over() {
        TearDown();
        SetUp();
        rx = ModelReceiver{};
    }

    int run(char start) {
        rx.attach();
        feed(std::string(1, start));
        return xy_send(1);
    }
    std::vector<int> block_sizes() const {
        std::vector<int> sizes;
        for (const Frame& f : rx.frames) sizes.push_back(static_cast<int>(f.data.size()));
        return sizes;
    }
    std::vector<int> numbers() const {
        std::vector<int> n;
        for (const Frame& f : rx.frames) n.push_back(f.number);
        return n;
    }
    static std::string padded(const std::string& s, std::size_t to) {
        std::string p = s;
        p.resize(to, '\x1a');
        return p;
    }
};

TEST_F(XySend, BlockSizesFollowSizeRateAndLetter) {
    struct Case {
        char letter;
        std::size_t size;
        uint16_t line;
        std::vector<int> sizes;
    };
    const std::vector<int> eight_short(8, 128);
    const Case cases[] = {
        {'y', 952, 2400, eight_short},                  // 952 is not above 952
        {'y', 953, 2400, {1024}},
        {'y', 953, 300, eight_short},                   // not above 300 bps
        {'x', 953, 2400, eight_short},                  // x always sends 128
        {'y', 2000, 2400, {1024, 1024}},                // 976 left: still 1024
        {'y', 1500, 2400, {1024, 128, 128, 128, 128}},  // 476 left: 128 from here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + " " + std::to_string(c.size) + " at " + std::to_string(c.line));
        start_over();
        settings.line = c.line;
        const std::string content = pattern(c.size, static_cast<unsigned>(c.size));
        prepare_send(c.letter, "data.bin", content);
        ASSERT_EQ(run('C'), 0);
        EXPECT_EQ(block_sizes(), c.sizes);
        std::size_t total = 0;
        for (int s : c.sizes) total += static_cast<std::size_t>(s);
        EXPECT_EQ(rx.file, padded(content, total));
        EXPECT_EQ(rx.eots, 1);
    }
}

TEST_F(XySend, NakOfShortBlockAfterLongOneResendsItsOwnBytes) {
    const std::string content = pattern(1500);
    prepare_send('y', "data.bin", content);
    int nak_for_two = 1;
    rx.damaged = [&](const Frame& f, int) { return f.number == 2 && nak_for_two-- > 0; };
    ASSERT_EQ(run('C'), 0);
    ASSERT_EQ(numbers(), (std::vector<int>{1, 2, 2, 3, 4, 5}));
    EXPECT_EQ(rx.frames[2].data, content.substr(1024, 128));
    EXPECT_EQ(rx.file, padded(content, 1536));
    EXPECT_EQ(file_info.errors, 1);
}

TEST_F(XySend, CInTheDataPhaseAsksForTheBlockAgain) {
    // This system's receiver asks for a block again with its reply
    // character, 'C' in CRC mode.
    const std::string content = pattern(5 * 1024);
    prepare_send('y', "data.bin", content);
    rx.negative = 'C';
    int damaged = 3;
    rx.damaged = [&](const Frame& f, int) { return f.number == 2 && damaged-- > 0; };
    ASSERT_EQ(run('C'), 0);
    // After two refusals block 2 goes out as 128-byte blocks.
    const std::vector<int> n = numbers();
    ASSERT_GE(n.size(), 6u);
    EXPECT_EQ(std::vector<int>(n.begin(), n.begin() + 6), (std::vector<int>{1, 2, 2, 2, 2, 3}));
    EXPECT_EQ(rx.file, content);
    EXPECT_EQ(file_info.errors, 3);
    EXPECT_LT(scripted::now_cs(), 100);  // no timeout was needed
}

// Blocks of 1024 bytes refused again and again give way to 128-byte blocks
// for the rest of the file. When every answer to the refused block was a
// refusal, its data goes out again as 128-byte blocks under its own number;
// when an answer was garbled (perhaps the acknowledgement), the receiver may
// hold the block, so it stays 1024 bytes and the next block is the first
// short one. Either way the receiver ends with the file as it is.
TEST_F(XySend, RefusedLongBlocksGiveWayToShortOnes) {
    struct Case {
        const char* what;
        char negative;
        int garbled_frame;  // this frame's acknowledgement arrives garbled, -1: none
        std::vector<int> frames_2k;  // sizes of the frames carrying the first 2 KiB + 1 block
    };
    const std::vector<int> short_from_block_2 = {1024, 1024, 1024, 128, 128, 128, 128, 128, 128, 128, 128, 128};
    const Case cases[] = {
        {"NAK", NAK_C, -1, short_from_block_2},
        {"C", 'C', -1, short_from_block_2},
        // Block 2 accepted, its ACK garbled; the copy sent at once and the
        // next one are damaged: two refusals, but the receiver holds block
        // 2, whose third copy it acknowledges.
        {"garbled ACK", NAK_C, 1, {1024, 1024, 1024, 1024, 1024, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_over();
        const std::string content = pattern(6 * 1024 + 300);
        prepare_send('y', "data.bin", content);
        rx.negative = c.negative;
        // The two copies of block 2 after the first one that the receiver
        // answers clearly are damaged.
        rx.damaged = [&c](const Frame&, int index) {
            const int first = c.garbled_frame < 0 ? 1 : 2;
            return index == first || index == first + 1;
        };
        rx.reply = [&c](int index, const std::string& answer) {
            return index == c.garbled_frame ? std::string(1, '\x07') : answer;
        };
        ASSERT_EQ(run('C'), 0);
        const std::vector<int> sizes = block_sizes();
        ASSERT_GE(sizes.size(), c.frames_2k.size());
        EXPECT_EQ(std::vector<int>(sizes.begin(), sizes.begin() + static_cast<long>(c.frames_2k.size())),
                  c.frames_2k);
        // Short from the drop to the end; numbers follow each other.
        const std::vector<int> n = numbers();
        for (std::size_t i = c.frames_2k.size(); i < sizes.size(); ++i) {
            EXPECT_EQ(sizes[i], 128) << i;
            EXPECT_EQ(n[i], (n[i - 1] + 1) & 0xFF) << i;
        }
        EXPECT_EQ(rx.file, padded(content, 6 * 1024 + 384));
        EXPECT_EQ(rx.eots, 1);
        EXPECT_LT(scripted::now_cs(), 100);  // nothing waited for a timeout
    }
}

// A file dropped to 128-byte blocks keeps its layout when the sender steps
// back over the drop: the blocks before it go out again as 1024 bytes.
TEST_F(XySend, StepBackOverTheDropKeepsEachBlocksBytes) {
    const std::string content = pattern(4 * 1024);
    prepare_send('y', "data.bin", content);
    // Block 3 refused twice (the drop), then its first 128-byte copy three
    // times: the fifth failed pass steps back to block 1.
    rx.damaged = [](const Frame& f, int index) { return f.number == 3 && index >= 2 && index <= 6; };
    ASSERT_EQ(run('C'), 0);
    const std::vector<int> n = numbers();
    const std::vector<int> sizes = block_sizes();
    ASSERT_GE(n.size(), 10u);
    EXPECT_EQ(std::vector<int>(n.begin(), n.begin() + 10), (std::vector<int>{1, 2, 3, 3, 3, 3, 3, 1, 2, 3}));
    EXPECT_EQ(std::vector<int>(sizes.begin(), sizes.begin() + 10),
              (std::vector<int>{1024, 1024, 1024, 1024, 128, 128, 128, 1024, 1024, 128}));
    EXPECT_EQ(rx.frames[7].data, content.substr(0, 1024));
    EXPECT_EQ(rx.frames[9].data, content.substr(2048, 128));
    EXPECT_TRUE(console_has("Resync attempt at block 1\n"));
    EXPECT_EQ(rx.file, content);
}

TEST_F(XySend, NakAsFirstStartCharacterGivesChecksums) {
    const std::string content = pattern(300);
    prepare_send('x', "data.bin", content);
    rx.crc = false;
    ASSERT_EQ(run(NAK_C), 0);
    EXPECT_STREQ(settings.protocol_name, "Xmodem-checksum");
    EXPECT_TRUE(console_has("Xmodem-checksum send of"));
    ASSERT_EQ(rx.frames.size(), 3u);
    for (const Frame& f : rx.frames) EXPECT_TRUE(f.check_ok);  // one checksum byte each
    EXPECT_EQ(rx.file, padded(content, 384));
    EXPECT_TRUE(rx.other.empty());
}

TEST_F(XySend, FiveNaksStepBackTwoBlocks) {
    const std::string content = pattern(10 * 128);
    prepare_send('x', "data.bin", content);
    int naks = 5;
    rx.damaged = [&](const Frame& f, int) { return f.number == 7 && naks-- > 0; };
    ASSERT_EQ(run('C'), 0);
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(console_has("Resync attempt at block 5\n"));
    EXPECT_EQ(rx.file, content);
    EXPECT_EQ(rx.eot_after_frames, 17);  // EOT only after the last block
    EXPECT_EQ(file_info.errors, 5);
}

TEST_F(XySend, StepBackBelowBlockOneRestartsFromTheStart) {
    const std::string content = pattern(1500);
    prepare_send('y', "data.bin", content);
    int naks = 5;
    rx.damaged = [&](const Frame& f, int) { return f.number == 2 && naks-- > 0; };
    ASSERT_EQ(run('C'), 0);
    // Block 2 (128 bytes after a 1024-byte block 1) fails five times; the
    // sender goes back to block 1, which is a 1024-byte block again.
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 2, 2, 2, 2, 1, 2, 3, 4, 5}));
    EXPECT_EQ(rx.frames[6].data, content.substr(0, 1024));
    EXPECT_EQ(rx.frames[7].data, content.substr(1024, 128));
    EXPECT_EQ(rx.file, padded(content, 1536));
}

TEST_F(XySend, BlockNumbersWrapAt256) {
    const std::string content = pattern(300 * 128);
    prepare_send('x', "big.bin", content);
    ASSERT_EQ(run('C'), 0);
    ASSERT_EQ(rx.frames.size(), 300u);
    EXPECT_EQ(rx.frames[255].number, 0x00);
    EXPECT_EQ(rx.frames[255].complement, 0xFF);
    EXPECT_EQ(rx.frames[299].number, 300 - 256);
    EXPECT_EQ(rx.file, content);
}

TEST_F(XySend, GDuringBatchSwitchesToStreaming) {
    const std::string content = pattern(5000);
    prepare_send('b', "data.bin", content);
    rx.expects_header = true;
    rx.streaming = true;
    ASSERT_EQ(run('G'), 0);
    EXPECT_EQ(settings.protocol, 'g');
    EXPECT_STREQ(settings.protocol_name, "Ymodem-G");
    EXPECT_EQ(settings.streaming, 1);
    EXPECT_TRUE(console_has("\r Protocol changed to Ymodem-G\n"));
    ASSERT_GE(rx.frames.size(), 2u);
    EXPECT_EQ(rx.frames[0].number, 0);
    EXPECT_EQ(rx.header.substr(0, 9), std::string("data.bin\0", 9));
    EXPECT_EQ(rx.file, padded(content, 5120));
    EXPECT_EQ(rx.eots, 1);
    // Nothing but the 'G' after the header was answered: the data went out
    // without waiting, so the whole file took no response time.
    EXPECT_LT(scripted::now_cs(), 100);
}

TEST_F(XySend, BatchHeaderAndEndOfBatch) {
    const std::string content = pattern(1500);
    prepare_send('b', "foo.bar", content);
    rx.expects_header = true;
    ASSERT_EQ(run('C'), 0);
    const std::string info = "1500 " + std::string("14524770400") + " 100644";
    EXPECT_EQ(rx.header.substr(0, 8 + info.size() + 1), std::string("foo.bar\0", 8) + info + std::string(1, '\0'));
    EXPECT_EQ(rx.file, padded(content, 1536));

    // The end of the batch: an all-zero block 0 after 'C', without waiting.
    rx = ModelReceiver{};
    rx.expects_header = true;
    rx.attach();
    feed("C");
    const int64_t before = scripted::now_cs();
    EXPECT_EQ(xy_send(0), 0);
    ASSERT_EQ(rx.frames.size(), 1u);
    EXPECT_EQ(rx.frames[0].number, 0);
    EXPECT_EQ(rx.frames[0].data, std::string(128, '\0'));
    EXPECT_LT(scripted::now_cs() - before, 10);
}

TEST_F(XySend, BatchHeaderCarriesSizesPastFourGigabytes) {
    // Block 0's size is text: 4 GiB + 10 goes out whole, and the data
    // starts at the start of the file.
    const int64_t size = (int64_t{1} << 32) + 10;
    prepare_sparse_send('b', "huge.bin", size);
    FrameSplitter split;
    std::string header;
    std::string first;
    scripted::set_peer([&](const uint8_t* d, std::size_t n) {
        for (const Item& item : split.feed(d, n)) {
            if (item.kind != Item::FRAME) continue;
            if (item.frame.number == 0) {
                header = item.frame.data;
                feed(std::string(1, ACK_C) + "C", 1);
            } else {
                first = item.frame.data;
                feed(std::string(3, CAN_C), 1);
            }
        }
    });
    feed("C");
    EXPECT_EQ(xy_send(1), -1);
    EXPECT_EQ(header.substr(0, 20), std::string("huge.bin\0", 9) + "4294967306 ");
    EXPECT_EQ(first, sparse_content(size, 0, 1024));
    EXPECT_TRUE(console_has("HUGE.BIN, 0 bytes failed"));
}

TEST_F(XySend, EmptyFileGoesStraightToEot) {
    for (char letter : {'x', 'b'}) {
        SCOPED_TRACE(letter);
        start_over();
        prepare_send(letter, "empty.txt", "");
        rx.expects_header = letter == 'b';
        ASSERT_EQ(run('C'), 0);
        EXPECT_EQ(rx.frames.size(), letter == 'b' ? 1u : 0u);
        if (letter == 'b') {
            EXPECT_EQ(rx.header.substr(0, 12), std::string("empty.txt\0" "0 ", 12));
        }
        EXPECT_EQ(rx.eots, 1);
    }
}

TEST_F(XySend, NoStartCharacterFailsAfterTenPasses) {
    prepare_send('x', "data.bin", pattern(100));
    rx.attach();
    EXPECT_EQ(xy_send(1), -1);
    EXPECT_EQ(console_count("Timeout on block 0, retry "), 10);
    EXPECT_TRUE(console_has("Timeout on block 0, retry 1"));
    EXPECT_GE(scripted::now_cs(), 10 * 1000);
    EXPECT_LT(scripted::now_cs(), 11 * 1000);
    EXPECT_TRUE(rx.frames.empty());
}

TEST_F(XySend, ElevenFailedPassesCancel) {
    prepare_send('x', "data.bin", pattern(1000));
    // Everything after block 2 is refused, the step back to block 1 too.
    rx.damaged = [](const Frame&, int index) { return index >= 2; };
    EXPECT_EQ(run('C'), -1);
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1}));
    // Ten refusals are retried (retry 9 down to 0); the eleventh cancels.
    EXPECT_EQ(console_count(" NAK block "), 10);
    EXPECT_TRUE(console_has("NAK block 1, retry 0"));
    EXPECT_EQ(file_info.errors, 10);
    EXPECT_TRUE(console_has("\n Too many errors\n"));
    EXPECT_NE(rx.other.find(std::string(10, CAN_C) + std::string(10, '\b')), std::string::npos);
    EXPECT_EQ(rx.eots, 0);
}

TEST_F(XySend, ResyncDoesNotStartTheCountOver) {
    // A receiver that never takes block 3 (for 200 frames: the transfer
    // would then complete). The blocks gone back over are acknowledged
    // again, which is no progress: the count goes on and the file fails.
    prepare_send('y', "data.bin", pattern(5 * 128));
    rx.damaged = [](const Frame& f, int index) { return f.number == 3 && index < 200; };
    EXPECT_EQ(run('C'), -1);
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3, 3, 3, 3, 3, 1, 2, 3, 3, 3}));
    EXPECT_EQ(console_count("Resync attempt at block 1"), 1);
    EXPECT_TRUE(console_has("\n Too many errors\n"));
}

TEST_F(XySend, AcknowledgementsWithoutAStartEndTheBatchFile) {
    // The header is acknowledged, then the receiver sends nothing but ACKs
    // (for 20 s) and never asks for the data: they use up the passes.
    prepare_send('b', "data.bin", pattern(1000));
    scripted::set_peer([](const uint8_t*, std::size_t) {
        for (int i = 1; i <= 2000; ++i) feed(std::string(1, ACK_C), i);
    });
    feed("C");
    EXPECT_EQ(xy_send(1), -1);
    EXPECT_LT(scripted::now_cs(), 100);
}

TEST_F(XySend, TimeoutsWaitForANakBeforeSendingAgain) {
    prepare_send('x', "data.bin", pattern(256));
    // The receiver answers nothing to block 2 at first, then asks for it
    // again with a NAK after two of the sender's timeouts.
    FrameSplitter split;
    std::vector<int> seen;
    scripted::set_peer([&](const uint8_t* d, std::size_t n) {
        for (const Item& item : split.feed(d, n)) {
            if (item.kind == Item::EOT) {
                feed(std::string(1, ACK_C), 1);
            } else if (item.kind == Item::FRAME) {
                seen.push_back(item.frame.number);
                const bool first_two = item.frame.number == 2 && seen.size() == 2;
                feed(std::string(1, first_two ? NAK_C : ACK_C), first_two ? 2500 : 1);
            }
        }
    });
    feed("C");
    ASSERT_EQ(xy_send(1), 0);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(console_count("Timeout on block 2, retry "), 2);
    EXPECT_TRUE(console_has("NAK block 2, retry 7"));
    EXPECT_EQ(file_info.errors, 3);  // two timeouts and a NAK
}

TEST_F(XySend, CarrierLossAndRemoteCancel) {
    prepare_send('x', "data.bin", pattern(5000));
    rx.attach();
    scripted::drop_carrier(30);
    feed("C");
    EXPECT_EQ(xy_send(1), -1);
    EXPECT_TRUE(console_has("\n** CARRIER LOST **\n"));

    start_over();
    prepare_send('x', "data.bin", pattern(5000));
    rx.damaged = [](const Frame& f, int) {
        if (f.number == 3) scripted::deliver(std::string(3, CAN_C), 1);
        return false;
    };
    rx.delay = 5;
    EXPECT_EQ(run('C'), -1);
    EXPECT_TRUE(console_has("\n** Other side aborted transfer **\n"));
}

TEST_F(XySend, StreamedFileIsSentOnlyWhenItsEotIsAcknowledged) {
    // Under YMODEM-G no data block is acknowledged: a cancel, a lost
    // carrier or silence instead of the EOT's ACK fails the file, with the
    // bytes streamed. Acknowledged data stays sent unless the receiver
    // cancels. Either way there is one result line, and the end of the
    // batch that may follow writes none.
    enum class Fault { CARRIER_LOST, CANCEL_AT_EOT, SILENT_AT_EOT };
    struct Case {
        char letter;
        Fault fault;
        int result;
    };
    const Case cases[] = {
        {'g', Fault::CARRIER_LOST, -1},
        {'g', Fault::CANCEL_AT_EOT, -1},
        {'g', Fault::SILENT_AT_EOT, -1},
        {'b', Fault::CANCEL_AT_EOT, -1},
        {'b', Fault::SILENT_AT_EOT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + " fault " + std::to_string(static_cast<int>(c.fault)));
        start_over();
        prepare_send(c.letter, "data.bin", pattern(20000));
        rx.expects_header = true;
        rx.streaming = c.letter == 'g';
        if (c.fault == Fault::CARRIER_LOST)
            rx.damaged = [](const Frame&, int index) {
                if (index == 5) scripted::drop_carrier();
                return false;
            };
        else
            rx.eot_answer = [&c](int) { return c.fault == Fault::CANCEL_AT_EOT ? std::string(3, CAN_C) : std::string(); };
        EXPECT_EQ(run(c.letter == 'g' ? 'G' : 'C'), c.result);
        if (c.result == 0) {
            EXPECT_TRUE(console_has("DATA.BIN, 20000 bytes sent"));
        } else {
            EXPECT_EQ(console_count(" bytes failed"), 1);
            EXPECT_FALSE(console_has(" bytes sent"));
        }
        if (c.fault == Fault::CARRIER_LOST) {
            EXPECT_TRUE(console_has("\n** CARRIER LOST **\n"));
            EXPECT_LT(rx.frames.size(), 8u);
            EXPECT_EQ(rx.eots, 0);
        }
        if (c.fault == Fault::SILENT_AT_EOT) {
            EXPECT_EQ(rx.eots, 10);
        }

        // The end of the batch, with no receiver left to answer it.
        scripted::set_peer({});
        scripted::clear_console();
        file_info.full_name[0] = 0;
        file_info.short_name[0] = 0;
        xy_send(0);
        EXPECT_FALSE(console_has(" bytes "));
    }
}

}  // namespace
}  // namespace krt::blocktest
