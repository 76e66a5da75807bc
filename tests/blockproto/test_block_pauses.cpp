// The block receiver on lines whose bytes pause: bursts with gaps (USB
// adapters, TCP serial servers, a busy host, a socket with Nagle's rule on),
// a slow line, and a block broken off for longer than a block may pause,
// whose rest holds bytes that look like EOT. Built twice: as krtline over
// the FOSSIL backend (a poll every 10 hundredths) and as krt2 over the OS/2
// one (every delay sleeps 3 ms per hundredth, so its polls are 30 ms apart).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "block_fixture.h"
#include "blockproto/block_engines.h"
#include "common/file_info.h"
#include "common/settings.h"
#include "host/dos/dos_files.h"
#include "host/scripted/scripted_host.h"

namespace krt::blocktest {
namespace {

class BlockPauses : public BlockTest {
protected:
    // Frames for data in blocks of `size`, numbered from 1.
    static std::vector<std::string> blocks(const std::string& data, int size) {
        std::vector<std::string> v;
        for (std::size_t pos = 0, n = 1; pos < data.size(); pos += static_cast<std::size_t>(size), ++n)
            v.push_back(frame(static_cast<int32_t>(n), data.substr(pos, static_cast<std::size_t>(size)), size));
        return v;
    }
    // A sender of `data` for a letter: block 0 first for the batch letters,
    // SEAlink's replies numbered.
    static void load(ModelSender& tx, char letter, const std::string& data, int size) {
        tx.frames = blocks(data, size);
        const std::string length = std::to_string(data.size());
        if (letter == 'b') {
            tx.batch_header = true;
            tx.frames.insert(tx.frames.begin(), ymodem_header("out.bin", length + " 0 100644"));
        } else if (letter == 's') {
            tx.numbered = true;
            tx.frames.insert(tx.frames.begin(),
                             sealink_header(static_cast<int32_t>(data.size()), 0, "OUT.BIN", "X", false));
        }
    }
    static std::string stored(const std::string& data, char letter, int size) {
        if (letter == 'b' || letter == 's') return data;
        std::string p = data;
        p.resize((data.size() + static_cast<std::size_t>(size) - 1) / static_cast<std::size_t>(size) *
                     static_cast<std::size_t>(size),
                 '\x1a');
        return p;
    }
};

// Bytes in bursts: a gap of a quarter of a second every `burst` bytes (the
// gaps fall at every place of a block in turn: start, number, complement,
// data, check), or every block arriving as 128 + 5 bytes with the gap
// between, as a socket with Nagle's rule on delivers it. Not one retry.
TEST_F(BlockPauses, GapsOfAQuarterSecondCostNoRetry) {
    struct Case {
        char letter;
        int size;
        std::size_t burst;  // 0: each sending as 128 + the rest
    };
    const Case cases[] = {{'x', 128, 100}, {'x', 128, 0}, {'y', 1024, 300}, {'y', 1024, 0},
                          {'b', 1024, 300}, {'b', 128, 0}, {'s', 128, 100}, {'s', 128, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + " " + std::to_string(c.size) + " every " + std::to_string(c.burst));
        TearDown();
        SetUp();
        prepare_receive(c.letter, c.letter == 'b' || c.letter == 's' ? "" : "out.bin");
        const std::string data = pattern(6 * static_cast<std::size_t>(c.size) - 40, 7);
        ModelSender tx;
        load(tx, c.letter, data, c.size);
        if (c.burst > 0) {
            tx.burst = c.burst;
            tx.burst_pause = 25;
        } else {
            tx.cuts = [](std::size_t, int) { return std::vector<ModelSender::Cut>{{128, 25}}; };
        }
        tx.attach();
        ASSERT_EQ(block_receive(1), 0);
        EXPECT_EQ(read_file("OUT.BIN"), stored(data, c.letter, c.size));
        EXPECT_TRUE(tx.finished);
        EXPECT_EQ(file_info.errors, 0);
        EXPECT_EQ(console_count("NAK block"), 1);  // the first request only
        EXPECT_FALSE(console_has("Timeout"));
    }
}

// A slow line: a byte every 4 hundredths (slower than 300 bps), longer than
// a poll of either program. Every block arrives at the first request.
TEST_F(BlockPauses, SlowLineBytesAreWaitedFor) {
    for (const char letter : {'x', 'y', 'b'}) {
        SCOPED_TRACE(letter);
        TearDown();
        SetUp();
        settings.line = settings.speed = 300;
        prepare_receive(letter, letter == 'b' ? "" : "out.bin");
        const int size = letter == 'x' ? 128 : 1024;
        const std::string data = pattern(static_cast<std::size_t>(size) + 300, 3);
        ModelSender tx;
        load(tx, letter, data, size);
        tx.byte_cs = 4;
        tx.attach();
        ASSERT_EQ(block_receive(1), 0);
        EXPECT_EQ(read_file("OUT.BIN"), stored(data, letter, size));
        EXPECT_EQ(file_info.errors, 0);
        EXPECT_EQ(console_count("NAK block"), 1);
    }
}

// A block broken off for longer than a block may pause, whose rest starts
// with 0x04 where a block could start: that byte is data, never the end of
// the file. The rest comes while the line is being emptied (it goes with
// it), after the request (read through as the rest of a block), or its
// 0x04 alone with the line quiet after it (the EOT is asked to be
// confirmed; what comes is the rest of the block). Whatever the case, the
// file arrives whole and each block is acknowledged once.
TEST_F(BlockPauses, EotInsideABrokenOffBlockNeverEndsTheFile) {
    std::string data = pattern(4 * 128, 5);
    constexpr std::size_t REST = 3 + 60;  // block 2 stops before its data byte 60
    data[128 + 60] = EOT_C;
    struct Case {
        const char* what;
        int64_t pause;        // the line stops before the rest
        int64_t after_first;  // and again after its first byte
    };
    const Case cases[] = {
        {"rest while the line is emptied", 60, 0},
        {"rest after the request", 150, 0},
        {"its 0x04 alone, then quiet", 150, 100},
    };
    for (const char letter : {'x', 'y'}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(1, letter) + ": " + c.what);
            TearDown();
            SetUp();
            prepare_receive(letter, "out.bin");
            ModelSender tx;
            tx.frames = blocks(data, 128);
            tx.cuts = [&c](std::size_t i, int n) {
                if (i != 1 || n != 0) return std::vector<ModelSender::Cut>{};
                return std::vector<ModelSender::Cut>{{REST, c.pause}, {REST + 1, c.after_first}};
            };
            tx.attach();
            ASSERT_EQ(block_receive(1), 0);
            EXPECT_EQ(read_file("OUT.BIN"), data);
            EXPECT_TRUE(tx.finished);
            EXPECT_EQ(tx.eots, 2) << "the real EOT is confirmed once";
            // Four blocks and the EOT: a block acknowledged twice would move
            // the sender past the next one.
            EXPECT_EQ(std::count(tx.replies.begin(), tx.replies.end(), ACK_C), 5);
            EXPECT_TRUE(console_has("NAK block 2 (Timeout)"));
        }
    }
}

// A batch whose first file never arrives (nothing but the requests go out)
// is logged as failed; so is an XMODEM receive.
TEST_F(BlockPauses, FailedReceiveBeforeAnyFileIsLogged) {
    for (const char letter : {'b', 'x'}) {
        SCOPED_TRACE(letter);
        TearDown();
        SetUp();
        settings.log_file = DosTextFile::open_append("DSZ.LOG");
        ASSERT_NE(settings.log_file, nullptr);
        prepare_receive(letter, letter == 'b' ? "" : "out.bin");
        EXPECT_EQ(block_receive(1), -1);
        delete settings.log_file;
        settings.log_file = nullptr;
        const std::string log = read_file("DSZ.LOG");
        EXPECT_EQ(log.rfind("E      0 ", 0), 0u) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

}  // namespace
}  // namespace krt::blocktest
