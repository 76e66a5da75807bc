// The block receiver against model and scripted senders on the scripted line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "block_fixture.h"
#include "blockproto/block_engines.h"
#include "common/file_info.h"
#include "common/settings.h"
#include "host/scripted/scripted_host.h"

namespace krt::blocktest {
namespace {

namespace fs = std::filesystem;
using testing::sent_text;

class BlockReceive : public BlockTest {
protected:
    ModelSender tx;

    // Each case of a table starts on a fresh fixture and a fresh sender.
    void start_over() {
        TearDown();
        SetUp();
        tx = ModelSender{};
    }

    bool exists(const std::string& name) const { return fs::exists(dir_ / name); }
    static std::string padded(const std::string& s, std::size_t to) {
        std::string p = s;
        p.resize(to, '\x1a');
        return p;
    }
    // Frames for data in blocks of the given size, numbered from 1.
    static std::vector<std::string> blocks(const std::string& data, int size = 128, bool crc = true) {
        std::vector<std::string> v;
        for (std::size_t pos = 0, n = 1; pos < data.size(); pos += static_cast<std::size_t>(size), ++n)
            v.push_back(frame(static_cast<int32_t>(n), data.substr(pos, static_cast<std::size_t>(size)), size, crc));
        return v;
    }
};

TEST_F(BlockReceive, XmodemBlockAndEot) {
    prepare_receive('x', "out.bin");
    const std::string data = pattern(100);
    tx.frames = blocks(data);
    tx.attach();
    ASSERT_EQ(block_receive(1), 0);
    EXPECT_EQ(read_file("OUT.BIN"), padded(data, 128));
    // The first EOT is asked to be confirmed, the second acknowledged.
    EXPECT_EQ(tx.replies, std::string("C") + ACK_C + NAK_C + ACK_C);
    EXPECT_EQ(tx.eots, 2);
    EXPECT_TRUE(console_has("NAK EOT"));
    EXPECT_TRUE(console_has("ACK EOT"));
    EXPECT_TRUE(console_has("OUT.BIN, 128 bytes received"));
    EXPECT_EQ(settings.files_done, 1);
    EXPECT_TRUE(tx.finished);
}

TEST_F(BlockReceive, NoSenderSixCsThenFourNaks) {
    prepare_receive('x', "out.bin");
    EXPECT_EQ(block_receive(1), -1);
    const std::string expected = std::string(6, 'C') + std::string(4, NAK_C);
    EXPECT_EQ(sent_text().substr(0, 10), expected);
    EXPECT_NE(sent_text().find(std::string(10, CAN_C) + std::string(10, '\b'), 10), std::string::npos);
    EXPECT_TRUE(console_has("NAK block 1 (Init) retry 9"));
    for (int retry = 8; retry >= 0; --retry)
        EXPECT_TRUE(console_has("NAK block 1 (Timeout) retry " + std::to_string(retry))) << retry;
    EXPECT_TRUE(console_has("\n Too many errors\n"));
    EXPECT_GE(scripted::now_cs(), 10 * 1000);
    EXPECT_FALSE(exists("OUT.BIN"));
    EXPECT_EQ(file_info.errors, 0);  // no block was expected beyond the first
}

TEST_F(BlockReceive, BadChecksAreAskedForAgain) {
    prepare_receive('x', "out.bin");
    const std::string data = pattern(256);
    tx.frames = blocks(data);
    tx.replace = [&](std::size_t i, int n) { return i == 1 && n == 0 ? bad_frame(2, data.substr(128)) : std::string(); };
    tx.attach();
    ASSERT_EQ(block_receive(1), 0);
    EXPECT_EQ(read_file("OUT.BIN"), data);
    EXPECT_TRUE(console_has("NAK block 2 (CRC) retry 9"));
    EXPECT_EQ(file_info.errors, 1);
}

TEST_F(BlockReceive, RequestWaitsUntilTheLineIsQuiet) {
    // A sender's window of blocks still arriving after a damaged one is
    // emptied from the line before the request, not read as noise.
    prepare_receive('x', "out.bin");
    const std::string data = pattern(256);
    int requests = 0;
    scripted::set_peer([&](const uint8_t* d, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) {
            if (d[k] == 'C' && ++requests == 1) {
                feed(bad_frame(1, data), 1);
                for (int i = 0; i < 30; ++i) feed(frame(2 + i, data.substr(128)), 2 + i);  // in flight
            } else if (d[k] == 'C') {
                feed(frame(1, data) + frame(2, data.substr(128)), 1);
            } else if (d[k] == ACK_C && requests == 2) {
                ++requests;
            } else if ((d[k] == ACK_C || d[k] == NAK_C) && requests == 3) {
                feed(std::string(1, EOT_C), 1);  // again on NAK: the EOT is confirmed
            }
        }
    });
    ASSERT_EQ(block_receive(1), 0);
    EXPECT_EQ(read_file("OUT.BIN"), data);
    EXPECT_EQ(console_count("NAK block 1 ("), 2);  // Init, then CRC once
    EXPECT_TRUE(console_has("NAK block 1 (CRC) retry 8"));
}

TEST_F(BlockReceive, SealinkAsksAtOnceAndOnceWhileTheWindowArrives) {
    // A SEAlink sender goes back to the block a request names: block 1
    // arrives damaged with the rest of the window (and the remains of a
    // block whose start was lost) behind it. The request goes out at once,
    // not when the line is quiet, and only once; unless the sender is seen
    // to have gone back (a block nearer than one already read from ahead)
    // without the block asked for, which is then asked for again at once.
    for (const bool resend_lost : {false, true}) {
        SCOPED_TRACE(resend_lost);
        start_over();
        prepare_receive('s', "");
        const std::string data = pattern(3 * 128);
        const std::vector<std::string> f = blocks(data);
        const std::string far = frame(6, data.substr(0, 128));
        int64_t bad_at = -1;
        int64_t asked_at = -1;
        int asked = 0;
        std::string replies;
        scripted::set_peer([&](const uint8_t* d, std::size_t n) {
            replies.append(reinterpret_cast<const char*>(d), n);
            if (replies == numbered('C', 0)) {
                feed(sealink_header(3 * 128, 0, "OUT.BIN", "X", false), 1);
            } else if (replies.size() == 6 && bad_at < 0) {
                bad_at = scripted::now_cs() + 1;
                feed(bad_frame(1, data.substr(0, 128)), 1);
                const std::string in_flight[] = {f[1], f[2], std::string(90, 'a'), far};
                for (int i = 0; i < 4; ++i) feed(in_flight[i], 2 + 3 * i);
            } else if (replies.size() >= 9 && replies.compare(replies.size() - 3, 3, numbered('C', 1)) == 0) {
                if (++asked == 1) asked_at = scripted::now_cs();
                const std::string first = resend_lost && asked == 1 ? std::string(130, 'a') : f[0];
                feed(first + f[1] + f[2] + std::string(1, EOT_C), 30);
            }
        });
        ASSERT_EQ(block_receive(1), 0);
        EXPECT_EQ(read_file("OUT.BIN"), data);
        EXPECT_LT(asked_at - bad_at, 3);
        EXPECT_EQ(console_count("NAK block 1 ("), resend_lost ? 2 : 1);
        EXPECT_LT(scripted::now_cs(), 300);  // no timeout waited for
    }
}

TEST_F(BlockReceive, ChecksumAfterSixUnansweredCs) {
    prepare_receive('x', "out.bin");
    const std::string data = pattern(300);
    // A checksum-only sender: it ignores 'C'.
    int naks = 0;
    scripted::set_peer([&](const uint8_t* d, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) {
            if (d[k] == NAK_C && naks++ == 0) feed(frame(1, data, 128, false), 1);
            if (d[k] == ACK_C && naks == 1) {
                ++naks;
                feed(bad_frame(2, data.substr(128), 128, false), 1);
            } else if (d[k] == NAK_C && naks == 3) {
                ++naks;
                feed(frame(2, data.substr(128), 128, false), 1);
            } else if (d[k] == ACK_C && naks == 4) {
                ++naks;
                feed(frame(3, data.substr(256), 128, false), 1);
            } else if ((d[k] == ACK_C || d[k] == NAK_C) && naks >= 5) {
                feed(std::string(1, EOT_C), 1);  // again on NAK: the EOT is confirmed
            }
        }
    });
    ASSERT_EQ(block_receive(1), 0);
    EXPECT_EQ(sent_text().substr(0, 7), std::string(6, 'C') + NAK_C);
    EXPECT_EQ(file_info.xfer_option, 0);
    EXPECT_TRUE(console_has("NAK block 2 (Check) retry 9"));
    EXPECT_EQ(read_file("OUT.BIN"), padded(data, 384));
}

TEST_F(BlockReceive, DuplicateIsAcknowledgedNotWritten) {
    prepare_receive('x', "out.bin");
    const std::string data = pattern(256);
    const std::vector<std::string> f = blocks(data);
    tx.frames = {f[0], f[0], f[1]};  // block 1 twice: its ACK was lost
    tx.attach();
    ASSERT_EQ(block_receive(1), 0);
    EXPECT_EQ(read_file("OUT.BIN"), data);
    EXPECT_EQ(tx.replies, std::string("C") + std::string(3, ACK_C) + NAK_C + ACK_C);
}

TEST_F(BlockReceive, EarlyBlockIgnoredUntilTheSenderGoesBack) {
    prepare_receive('x', "out.bin");
    // Letters only: the ignored block's bytes are then read as line noise
    // that starts nothing.
    std::string data = pattern(384);
    for (char& c : data) c = static_cast<char>('a' + static_cast<uint8_t>(c) % 26);
    const std::vector<std::string> f = blocks(data);
    tx.frames = f;
    tx.replace = [&](std::size_t i, int n) { return i == 1 && n == 0 ? f[2] : std::string(); };
    tx.attach();
    ASSERT_EQ(block_receive(1), 0);
    EXPECT_EQ(read_file("OUT.BIN"), data);
    EXPECT_TRUE(console_has("NAK block 2 (Timeout) retry 9"));
    EXPECT_GE(scripted::now_cs(), 1000);  // the receiver's timeout asked for block 2
}

TEST_F(BlockReceive, ResentBlockWithADamagedStartIsAskedForOnceTheLineIsQuiet) {
    // Block 2 arrives with a bad check; sent again, its number is damaged,
    // so the rest of it is read as noise. The sender then waits for an
    // answer: the receiver asks again once the line has gone quiet, not
    // after its full timeout; and only once, so the block comes once more.
    for (const char letter : {'x', 'b'}) {
        SCOPED_TRACE(letter);
        start_over();
        prepare_receive(letter, letter == 'x' ? "out.bin" : "");
        ModelSender sender;
        std::string data = pattern(384);
        for (char& c : data) c = static_cast<char>('a' + static_cast<uint8_t>(c) % 26);
        if (letter == 'b') {
            sender.batch_header = true;
            sender.frames.push_back(ymodem_header("out.bin", "384"));
        }
        const std::size_t second = sender.frames.size() + 1;
        for (const std::string& f : blocks(data)) sender.frames.push_back(f);
        sender.replace = [&](std::size_t i, int n) {
            if (i != second) return std::string();
            if (n == 0) return bad_frame(2, data.substr(128, 128));
            if (n > 1) return std::string();
            std::string f = sender.frames[i];
            f[1] = 7;  // the number no longer matches its complement
            return f;
        };
        sender.attach();
        ASSERT_EQ(block_receive(1), 0);
        EXPECT_EQ(read_file("OUT.BIN"), data);
        EXPECT_TRUE(console_has("NAK block 2 (CRC) retry 9"));
        EXPECT_TRUE(console_has("NAK block 2 (Timeout) retry 8"));
        EXPECT_EQ(console_count("NAK block 2 ("), 2);
        EXPECT_LT(scripted::now_cs(), 500);
    }
}

TEST_F(BlockReceive, BlockWhoseNumberWasNotReadIsNeverTaken) {
    // Block 2 arrives damaged; asked for again, what comes is a later
    // block's start with its complement late (a busy host), then that
    // block's body with a good CRC. Its number was not read with the block,
    // so it is not stored as block 2: it is asked for again.
    for (const char letter : {'x', 's'}) {
        SCOPED_TRACE(letter);
        start_over();
        prepare_receive(letter, letter == 's' ? "" : "out.bin");
        const std::string data = pattern(20 * 128);
        const std::size_t first = letter == 's' ? 1 : 0;  // frame index of block 1
        tx.numbered = letter == 's';
        if (letter == 's') tx.frames.push_back(sealink_header(20 * 128, 0, "OUT.BIN", "X", false));
        for (const std::string& f : blocks(data)) tx.frames.push_back(f);
        const std::string later = tx.frames[first + 17];  // block 18
        tx.replace = [&](std::size_t i, int n) {
            if (i != first + 1) return std::string();
            if (n == 0) return bad_frame(2, data.substr(128, 128));
            if (n != 1) return std::string();
            feed(later.substr(0, 2), 1);    // SOH and the number
            feed(later.substr(2), 1 + 30);  // complement and body, late
            return std::string(1, '\0');    // then a byte that starts nothing
        };
        tx.attach();
        ASSERT_EQ(block_receive(1), 0);
        EXPECT_EQ(read_file("OUT.BIN"), data);
        EXPECT_TRUE(console_has("NAK block 2 (Timeout)"));
    }
}

TEST_F(BlockReceive, SealinkAcknowledgesOnlyBlocksItHolds) {
    // Block 2 of ten is expected. A block up to 127 ahead is from the
    // future: it is dropped and block 2 asked for, never acknowledged; one
    // behind is acknowledged again; one that would lie before the file is
    // not acknowledged either.
    struct Case {
        int32_t sent;  // the block that comes in place of block 2
        bool acknowledged;
    };
    const Case cases[] = {{1, true}, {12, false}, {102, false}, {112, false}, {129, false}, {130, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        start_over();
        prepare_receive('s', "");
        const std::string data = pattern(10 * 128);
        tx.numbered = true;
        tx.frames.push_back(sealink_header(10 * 128, 0, "OUT.BIN", "X", false));
        for (const std::string& f : blocks(data)) tx.frames.push_back(f);
        tx.replace = [&](std::size_t i, int n) {
            return i == 2 && n == 0 ? frame(c.sent, pattern(128, 7)) : std::string();
        };
        tx.attach();
        ASSERT_EQ(block_receive(1), 0);
        EXPECT_EQ(read_file("OUT.BIN"), data);
        EXPECT_EQ(tx.replies.find(numbered(ACK_C, c.sent)) != std::string::npos, c.acknowledged);
        EXPECT_EQ(tx.replies.find(numbered('C', 2)) != std::string::npos, !c.acknowledged);
    }
}

TEST_F(BlockReceive, SenderThatNeverGetsPastABlockIsCancelled) {
    // Every acknowledgement of block 1 is answered with block 1 again (for
    // 3000 rounds: the transfer would then complete). Old blocks move
    // nothing on: past a bound each one charges a retry and the file fails.
    prepare_receive('s', "");
    const std::string data = pattern(4 * 128);
    tx.numbered = true;
    tx.frames.push_back(sealink_header(4 * 128, 0, "OUT.BIN", "X", false));
    for (const std::string& f : blocks(data)) tx.frames.push_back(f);
    const std::string first = tx.frames[1];
    tx.replace = [&](std::size_t i, int n) { return i == 2 && n < 3000 ? first : std::string(); };
    tx.attach();
    EXPECT_EQ(block_receive(1), -1);
    EXPECT_TRUE(console_has("\n Too many errors\n"));
    EXPECT_FALSE(exists("OUT.BIN"));
    EXPECT_LT(tx.replies.size(), 3u * 80);
}

TEST_F(BlockReceive, StreamingReceiverWaitsOutAPauseInsideABlock) {
    // The line stops for half a second in the middle of block 2. A
    // streaming sender (YMODEM-G, SEAlink Overdrive) cannot go back, so the
    // receiver waits rather than asking.
    for (const char letter : {'g', 's'}) {
        SCOPED_TRACE(letter);
        start_over();
        prepare_receive(letter, "");
        settings.streaming = 1;
        const std::string data = pattern(5 * 128);
        const std::vector<std::string> f = blocks(data);
        std::string stream;  // the data blocks and the EOT
        for (const std::string& b : f) stream += b;
        stream += EOT_C;
        const std::string header = letter == 'g' ? ymodem_header("out.bin", "640 0 0")
                                                 : sealink_header(640, 0, "OUT.BIN", "X", true);
        const std::size_t cut = f[0].size() + 60;
        bool header_sent = false;
        bool streamed = false;
        scripted::set_peer([&](const uint8_t* d, std::size_t n) {
            for (std::size_t k = 0; k < n; ++k) {
                const uint8_t c = d[k];
                if (!header_sent && (c == 'C' || c == 'G')) {
                    header_sent = true;
                    feed(header, 1);
                } else if (header_sent && !streamed && (c == 'G' || c == ACK_C)) {
                    streamed = true;
                    feed(stream.substr(0, cut), 1);
                    feed(stream.substr(cut), 51);
                }
            }
        });
        ASSERT_EQ(block_receive(1), 0);
        EXPECT_EQ(read_file("OUT.BIN"), data);
        EXPECT_FALSE(console_has("NAK block 2"));
    }
}

TEST_F(BlockReceive, BlockThatPausesIsAskedForOnce) {
    // A sender that goes back, one block at a time: the line stops for a
    // second and a half in the middle of block 2, longer than a block may
    // pause; the receiver asks for it again once the line has stayed quiet,
    // and then the rest of the first copy arrives; the request reaches the
    // sender when the line moves again, and its second copy follows a
    // little later. That rest is read through (an EOT byte in it
    // included): asked for twice, block 2 would come twice and be
    // acknowledged twice, and the sender, whose replies carry no numbers,
    // would take the second acknowledgement for block 3's.
    for (const int size : {128, 1024}) {
        SCOPED_TRACE(size);
        start_over();
        prepare_receive(size == 128 ? 'x' : 'y', "out.bin");
        const std::string data = pattern(5 * static_cast<std::size_t>(size));
        const std::vector<std::string> f = blocks(data, size);
        std::size_t next = 0;  // the frame the sender stands at; f.size(): the EOT
        int sendings = 0;
        int acked_eot = 0;
        auto send_current = [&] {
            if (next == f.size()) {
                feed(std::string(1, EOT_C), 1);
            } else if (next == 1 && sendings++ == 0) {
                feed(f[1].substr(0, 60), 1);
                feed(f[1].substr(60), 151);
            } else if (next == 1 && sendings == 2) {
                feed(f[1], 100);
            } else {
                feed(f[next], 1);
            }
        };
        scripted::set_peer([&](const uint8_t* d, std::size_t n) {
            for (std::size_t k = 0; k < n; ++k) {
                if (d[k] == 'C' || d[k] == NAK_C) {
                    send_current();
                } else if (d[k] == ACK_C) {
                    if (next == f.size()) {
                        ++acked_eot;
                        continue;
                    }
                    ++next;
                    send_current();
                }
            }
        });
        ASSERT_EQ(block_receive(1), 0);
        EXPECT_EQ(read_file("OUT.BIN"), data);
        EXPECT_EQ(acked_eot, 1);
        EXPECT_EQ(sendings, 2);
        EXPECT_EQ(console_count("NAK block 2 ("), 1);
        EXPECT_TRUE(console_has("NAK block 2 (Timeout)"));
    }
}

TEST_F(BlockReceive, RefusedFileCancelsTheSender) {
    // The header has been answered (YMODEM-G is even told to stream): a
    // file that cannot be stored is refused with the cancel sequence, so
    // the sender stops at once, and it has its failure line.
    enum class Why { EXISTS, BAD_NAME, DIRECTORY, NO_SPACE };
    struct Case {
        char letter;
        Why why;
    };
    const Case cases[] = {{'b', Why::EXISTS},   {'g', Why::EXISTS},    {'s', Why::EXISTS},
                          {'b', Why::BAD_NAME}, {'s', Why::DIRECTORY}, {'g', Why::NO_SPACE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + " why " + std::to_string(static_cast<int>(c.why)));
        start_over();
        if (c.why == Why::EXISTS) make_file("FOO.BAR", "old contents");
        if (c.why == Why::DIRECTORY) fs::create_directory(dir_ / "FOO.BAR");
        if (c.why == Why::NO_SPACE) scripted::set_free_space(1000);
        prepare_receive(c.letter, "");
        settings.overwrite = c.why == Why::DIRECTORY ? 1 : 0;
        const std::string name = c.why == Why::BAD_NAME ? ".." : "foo.bar";
        tx.numbered = c.letter == 's';
        tx.batch_header = true;
        tx.frames = {c.letter == 's' ? sealink_header(50000, 0, name, "X", false) : ymodem_header(name, "50000 0 0"),
                     frame(1, "new")};
        tx.attach();
        EXPECT_EQ(block_receive(1), -1);
        EXPECT_NE(tx.replies.find(std::string(10, CAN_C) + std::string(10, '\b')), std::string::npos);
        EXPECT_EQ(console_count(" bytes failed"), 1);
        if (c.why == Why::EXISTS) {
            EXPECT_EQ(read_file("FOO.BAR"), "old contents");
        }
        if (c.why == Why::NO_SPACE || c.why == Why::BAD_NAME) {
            EXPECT_TRUE(fs::is_empty(dir_));
        }
    }
}

TEST_F(BlockReceive, AnnouncedSizesAtThe32BitBoundaries) {
    // Every size block 0 can carry is taken whole (YMODEM's text to 63 bits,
    // SEAlink's field unsigned to 4 GiB - 1) and checked against the real
    // free space: room for it and the margin takes the file, one sector less
    // refuses it with the true figures. A YMODEM size beyond 63 bits is the
    // largest there is. The sender cancels after the header.
    struct Case {
        char letter;
        std::string size_text;
        int64_t size;  // as taken
    };
    const Case cases[] = {
        {'b', "2147483647", INT32_MAX},
        {'b', "2147483648", int64_t{1} << 31},
        {'b', "4294967295", UINT32_MAX},
        {'b', "4294967306", (int64_t{1} << 32) + 10},
        {'b', "99999999999999999999", INT64_MAX},
        {'s', "", INT32_MAX},
        {'s', "", int64_t{1} << 31},
        {'s', "", UINT32_MAX},
        {'s', "", 0xFFFFFFFB},  // what a signed reading took for -5
    };
    for (const Case& c : cases) {
        for (const bool room : {true, false}) {
            SCOPED_TRACE(std::string(1, c.letter) + " " + std::to_string(c.size) + (room ? " room" : " no room"));
            start_over();
            const uint64_t wanted = static_cast<uint64_t>(std::min<int64_t>(c.size, INT64_MAX - 10240)) + 10240;
            // Free space is counted in 512-byte sectors.
            const uint64_t enough = (wanted + 511) / 512 * 512;
            // No disk holds the largest size there is.
            const bool fits = room && c.size != INT64_MAX;
            const uint64_t free_space = c.size == INT64_MAX ? uint64_t{1} << 40 : room ? enough : enough - 512;
            scripted::set_free_space(free_space);
            prepare_receive(c.letter, "");
            tx.numbered = c.letter == 's';
            tx.batch_header = true;
            tx.frames = {c.letter == 's' ? sealink_header(static_cast<uint32_t>(c.size), 0, "BIG.BIN", "X", false)
                                         : ymodem_header("big.bin", c.size_text + " 0 0"),
                         std::string(3, CAN_C)};
            tx.attach();
            EXPECT_EQ(block_receive(1), -1);
            EXPECT_FALSE(exists("BIG.BIN"));
            if (fits) {
                EXPECT_TRUE(console_has("BIG.BIN (" + std::to_string(c.size) + " bytes, "));
                EXPECT_TRUE(console_has("\n** Other side aborted transfer **\n"));
                EXPECT_FALSE(console_has("Not enough disk space"));
                EXPECT_EQ(settings.failed, 0);
            } else {
                EXPECT_TRUE(console_has("\nNot enough disk space, file needs: " + std::to_string(wanted) +
                                        " bytes, avail: " + std::to_string(free_space) + "\n"));
                EXPECT_NE(tx.replies.find(std::string(10, CAN_C)), std::string::npos);
                EXPECT_EQ(settings.failed, 1);
            }
            EXPECT_EQ(console_count(" bytes failed"), 1);
        }
    }
}

TEST_F(BlockReceive, BlockNumbersWrapAt256) {
    prepare_receive('x', "out.bin");
    const std::string data = pattern(300 * 128);
    tx.frames = blocks(data);
    tx.attach();
    ASSERT_EQ(block_receive(1), 0);
    EXPECT_EQ(read_file("OUT.BIN"), data);
}

TEST_F(BlockReceive, YmodemBatchHeaderNamesSizesAndDatesTheFile) {
    prepare_receive('b', "");
    const std::string data = pattern(1500);
    tx.batch_header = true;
    tx.frames = {ymodem_header("foo.bar", "1500 5265204163 100644"), frame(1, data.substr(0, 1024), 1024),
                 frame(2, data.substr(1024), 1024)};
    tx.attach();
    ASSERT_EQ(block_receive(1), 0);
    EXPECT_EQ(read_file("FOO.BAR"), data);  // 1024 and then 476 bytes written
    struct stat st{};
    ASSERT_EQ(::stat((dir_ / "FOO.BAR").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 718604403);
    // ACK and 'C' for the header; ACK, ACK; 'C' for the first EOT, ACK.
    EXPECT_EQ(tx.replies, std::string("C") + ACK_C + "C" + ACK_C + ACK_C + "C" + ACK_C);
    EXPECT_TRUE(console_has("NAK EOT"));
    EXPECT_EQ(file_info.short_name[0], 0);
    EXPECT_EQ(settings.files_done, 1);
}

TEST_F(BlockReceive, EmptyHeaderEndsTheBatch) {
    prepare_receive('b', "");
    tx.frames = {ymodem_header("", "")};
    tx.attach();
    EXPECT_EQ(block_receive(1), BATCH_ENDED);
    EXPECT_EQ(tx.replies, std::string("C") + ACK_C + "C");
    EXPECT_EQ(settings.files_done, 0);
}

// A sender that ends before the announced size (its acknowledgement count
// out of step) does not make a short file complete: the EOT is refused
// until the receiver gives up, and nothing is logged as received.
TEST_F(BlockReceive, BatchEotBeforeTheAnnouncedSizeIsRefused) {
    prepare_receive('b', "");
    const std::string data = pattern(1500);
    tx.batch_header = true;
    tx.frames = {ymodem_header("foo.bar", "1500 0 0"), frame(1, data.substr(0, 1024), 1024)};
    tx.attach();
    EXPECT_EQ(block_receive(1), -1);
    EXPECT_FALSE(exists("FOO.BAR"));
    EXPECT_FALSE(console_has("received"));
    EXPECT_TRUE(console_has("\n Too many errors\n"));
}

TEST_F(BlockReceive, NamedReceiveRefusesASecondFile) {
    prepare_receive('b', "one.bin");
    tx.frames = {ymodem_header("two.bin", "10 0 0")};
    tx.attach();
    file_info.short_name[0] = 0;  // as after the first file
    EXPECT_EQ(block_receive(0), BATCH_ENDED);
    EXPECT_EQ(tx.replies.substr(0, 3), std::string("C") + ACK_C + "C");
    EXPECT_NE(tx.replies.find(std::string(10, CAN_C)), std::string::npos);
    EXPECT_TRUE(console_has("\rRefusing additional file [TWO.BIN]                \n"));
    EXPECT_FALSE(exists("TWO.BIN"));
    EXPECT_FALSE(exists("ONE.BIN"));
}

TEST_F(BlockReceive, SealinkNumberedRepliesAndEotAfterTheLastBlock) {
    prepare_receive('s', "");
    const std::string data = pattern(1500);
    tx.numbered = true;
    tx.frames.push_back(sealink_header(1500, 1234567890, "FOO.BAR", "KRT v3.01", false));
    for (const std::string& f : blocks(data)) tx.frames.push_back(f);
    // An EOT in place of block 6 comes too early and is refused.
    tx.replace = [](std::size_t i, int n) { return i == 6 && n == 0 ? std::string(1, EOT_C) : std::string(); };
    tx.attach();
    ASSERT_EQ(block_receive(1), 0);
    EXPECT_EQ(read_file("FOO.BAR"), data);
    EXPECT_EQ(tx.replies.substr(0, 6), numbered('C', 0) + numbered(ACK_C, 0));
    EXPECT_NE(tx.replies.find(numbered('C', 6)), std::string::npos);  // the refused EOT asks for block 6
    EXPECT_EQ(tx.replies.substr(tx.replies.size() - 6), numbered(ACK_C, 13) + numbered(ACK_C, 13));
    EXPECT_TRUE(console_has("\r Receiving 12 blocks from KRT v3.01\n"));
    EXPECT_TRUE(tx.finished);
}

TEST_F(BlockReceive, SealinkEndOfBatch) {
    prepare_receive('s', "");
    scripted::set_peer([](const uint8_t* d, std::size_t n) {
        if (n >= 1 && d[0] == 'C') feed(std::string(1, EOT_C), 1);
    });
    EXPECT_EQ(block_receive(1), BATCH_ENDED);
    EXPECT_EQ(sent_text(), numbered('C', 0) + numbered(ACK_C, 0) + numbered(ACK_C, 0));
}

TEST_F(BlockReceive, SealinkProgramNameIsMadeHarmless) {
    prepare_receive('s', "");
    tx.numbered = true;
    tx.frames = {sealink_header(10, 0, "A.TXT", "\x1b[2Jevil\x07", false), frame(1, "0123456789")};
    tx.attach();
    ASSERT_EQ(block_receive(1), 0);
    EXPECT_TRUE(console_has("\r Receiving 1 blocks from ?[2Jevil?\n"));
    EXPECT_FALSE(console_has("\x1b[2J"));
}

TEST_F(BlockReceive, OverdriveLeavesDataBlocksUnacknowledged) {
    prepare_receive('s', "");
    settings.streaming = 1;
    const std::string data = pattern(640);
    tx.numbered = true;
    tx.frames.push_back(sealink_header(640, 0, "OD.BIN", "KRT v3.01", true));
    for (const std::string& f : blocks(data)) tx.frames.push_back(f);
    // Under Overdrive the sender goes on without waiting.
    tx.replace = [&](std::size_t i, int n) {
        if (i != 0 || n != 0) return std::string();
        std::string all;
        for (const std::string& f : tx.frames) all += f;
        return all + std::string(1, EOT_C);
    };
    tx.attach();
    ASSERT_EQ(block_receive(1), 0);
    EXPECT_EQ(read_file("OD.BIN"), data);
    EXPECT_STREQ(settings.protocol_name, "SEAlink/Overdrive");
    EXPECT_EQ(sent_text(), numbered('C', 0) + numbered(ACK_C, 0) + numbered(ACK_C, 6) + numbered(ACK_C, 6));
    EXPECT_TRUE(console_has("\r Got block 6 (640 bytes)      \r"));
}

TEST_F(BlockReceive, OverdriveRequestLostOnTheWayIsMadeAgain) {
    // Under Overdrive block 3 arrives damaged and the request for it is
    // lost. The sender streams on to the end of its window, then only
    // repeats its last block every 2 s, and cancels 20 s after it last sent
    // something new. The repeats keep the line from ever going silent for
    // the receiver's timeout: the receiver asks again once the line has gone
    // quiet between them.
    prepare_receive('s', "");
    settings.streaming = 1;
    const std::string data = pattern(12 * 128);
    const std::vector<std::string> f = blocks(data);
    std::string replies;
    int requests = 0;
    bool gone_back = false;
    int64_t stopped_at = -1;
    int64_t asked_again_at = -1;
    std::function<void()> probe = [&] {
        if (gone_back) return;
        if (scripted::now_cs() - stopped_at >= 2000) {
            feed(std::string(3, CAN_C), 1);
            return;
        }
        feed(f[7], 200);
        scripted::at_read_count(scripted::delivered_count(), probe);
    };
    scripted::set_peer([&](const uint8_t* d, std::size_t n) {
        replies.append(reinterpret_cast<const char*>(d), n);
        if (replies == numbered('C', 0)) {
            feed(sealink_header(12 * 128, 0, "LOST.BIN", "X", true), 1);
        } else if (replies == numbered('C', 0) + numbered(ACK_C, 0)) {
            std::string stream = f[0] + f[1] + bad_frame(3, data.substr(256, 128));
            for (int i = 3; i < 8; ++i) stream += f[static_cast<std::size_t>(i)];
            feed(stream, 1);
            scripted::at_read_count(scripted::delivered_count(), [&] {
                stopped_at = scripted::now_cs();
                probe();
            });
        } else if (replies.size() >= 3 && replies.compare(replies.size() - 3, 3, numbered('C', 3)) == 0) {
            if (++requests == 1) return;  // lost on the way
            gone_back = true;
            asked_again_at = scripted::now_cs();
            std::string rest;
            for (std::size_t i = 2; i < f.size(); ++i) rest += f[i];
            feed(rest + std::string(1, EOT_C), 1);
        }
    });
    ASSERT_EQ(block_receive(1), 0);
    EXPECT_EQ(read_file("LOST.BIN"), data);
    ASSERT_GE(stopped_at, 0);
    EXPECT_EQ(requests, 2);
    // Asked again in the first quiet spell after the sender stopped.
    EXPECT_LT(asked_again_at - stopped_at, 200);
}

TEST_F(BlockReceive, OverdriveDroppedWhenTheSenderDoesNotAskForIt) {
    prepare_receive('s', "");
    settings.streaming = 1;
    tx.numbered = true;
    tx.frames = {sealink_header(128, 0, "NOOD.BIN", "X", false), frame(1, pattern(128))};
    tx.attach();
    ASSERT_EQ(block_receive(1), 0);
    EXPECT_TRUE(console_has("Overdrive disengaged\n"));
    EXPECT_EQ(settings.streaming, 0);
    EXPECT_NE(tx.replies.find(numbered(ACK_C, 1)), std::string::npos);
}

TEST_F(BlockReceive, OverdriveDroppedAfterSeventeenErrors) {
    prepare_receive('s', "");
    settings.streaming = 1;
    const std::string data = pattern(12 * 128);
    tx.numbered = true;
    tx.frames.push_back(sealink_header(12 * 128, 0, "ERR.BIN", "X", true));
    for (const std::string& f : blocks(data)) tx.frames.push_back(f);
    // Blocks 2 to 10 arrive damaged twice each; after a good block the
    // sender goes straight on to the next one.
    tx.replace = [&](std::size_t i, int n) {
        if (i == 0 || i > 12) return std::string();
        if (i >= 2 && i <= 10 && n < 2) return bad_frame(static_cast<int32_t>(i), data.substr((i - 1) * 128, 128));
        std::string out = tx.frames[i];
        if (i + 1 < tx.frames.size())
            out += i + 1 >= 2 && i + 1 <= 10 ? bad_frame(static_cast<int32_t>(i + 1), data.substr(i * 128, 128))
                                             : tx.frames[i + 1];
        else
            out += std::string(1, EOT_C);
        return out;
    };
    tx.attach();
    ASSERT_EQ(block_receive(1), 0);
    EXPECT_EQ(read_file("ERR.BIN"), data);
    // Dropped once, right after the request that counted the 17th error
    // (blocks 2 to 6 three requests each, block 7 two): data blocks are
    // taken unacknowledged before it and acknowledged after it.
    const std::string& screen = scripted::console();
    const std::size_t dropped = screen.find("Overdrive disengaged\n");
    ASSERT_NE(dropped, std::string::npos);
    EXPECT_EQ(console_count("Overdrive disengaged"), 1);
    const std::string before = screen.substr(0, dropped), after = screen.substr(dropped);
    auto count = [](const std::string& text, const std::string& what) {
        int n = 0;
        for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(before, "(CRC) retry"), 17);
    EXPECT_NE(before.find("NAK block 7 (CRC) retry 8"), std::string::npos);
    EXPECT_EQ(before.find("NAK block 7 (CRC) retry 7"), std::string::npos);
    EXPECT_EQ(count(before, " ACK block "), 0);
    EXPECT_EQ(count(after, " Got block "), 0);
    EXPECT_GT(file_info.errors, 16);
    EXPECT_STREQ(settings.protocol_name, "SEAlink");
}

TEST_F(BlockReceive, NamesFromTheSenderStayInTheReceiveDirectory) {
    struct Case {
        std::string sent;
        const char* stored;  // nullptr: refused
    };
    const Case cases[] = {
        {"../evil.txt", "EVIL.TXT"},
        {"/tmp/abs.txt", "ABS.TXT"},
        {"c:\\dos\\x.bat", "X.BAT"},
        {"a\x1b[2J.txt", "A_[2J.TXT"},
        {"..", nullptr},
        {"sub/.", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        start_over();
        fs::create_directory(dir_ / "inbox");
        prepare_receive('b', "inbox/");
        tx.batch_header = true;
        tx.frames = {ymodem_header(c.sent, "5 0 0"), frame(1, "hello")};
        tx.attach();
        const int result = block_receive(1);
        if (c.stored) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(read_file(std::string("inbox/") + c.stored), "hello");
            EXPECT_EQ(fs::directory_iterator(dir_ / "inbox")->path().filename(), c.stored);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(fs::is_empty(dir_ / "inbox"));
            EXPECT_TRUE(console_has("Cannot write to"));
        }
        EXPECT_FALSE(exists("evil.txt"));
        EXPECT_FALSE(exists("EVIL.TXT"));
        EXPECT_FALSE(fs::exists(dir_.parent_path() / "evil.txt"));
        EXPECT_FALSE(console_has("\x1b[2J"));
    }
}

TEST_F(BlockReceive, ExistingFileOnlyReplacedWithOverwrite) {
    make_file("FOO.BAR", "old contents");
    prepare_receive('b', "");
    tx.batch_header = true;
    tx.frames = {ymodem_header("foo.bar", "3 0 0"), frame(1, "new")};
    tx.attach();
    EXPECT_EQ(block_receive(1), -1);
    EXPECT_EQ(read_file("FOO.BAR"), "old contents");
    EXPECT_TRUE(console_has("Attempt to overwrite"));

    start_over();
    make_file("FOO.BAR", "old contents");
    prepare_receive('b', "");
    settings.overwrite = 1;
    tx = ModelSender{};
    tx.batch_header = true;
    tx.frames = {ymodem_header("foo.bar", "3 0 0"), frame(1, "new")};
    tx.attach();
    EXPECT_EQ(block_receive(1), 0);
    EXPECT_EQ(read_file("FOO.BAR"), "new");
}

TEST_F(BlockReceive, SymbolicLinkIsNotFollowed) {
    make_file("outside.txt", "keep me");
    fs::create_directory(dir_ / "inbox");
    fs::create_symlink(dir_ / "outside.txt", dir_ / "inbox" / "FOO.BAR");
    prepare_receive('b', "inbox/");
    settings.overwrite = 1;
    tx.batch_header = true;
    tx.frames = {ymodem_header("foo.bar", "3 0 0"), frame(1, "new")};
    tx.attach();
    EXPECT_EQ(block_receive(1), -1);
    EXPECT_EQ(read_file("outside.txt"), "keep me");
    EXPECT_TRUE(fs::is_symlink(dir_ / "inbox" / "FOO.BAR"));
}

TEST_F(BlockReceive, AnnouncedEmptyFileIsStored) {
    prepare_receive('b', "");
    tx.batch_header = true;
    tx.frames = {ymodem_header("empty.txt", "0 0 0")};
    tx.attach();
    ASSERT_EQ(block_receive(1), 0);
    EXPECT_TRUE(exists("EMPTY.TXT"));
    EXPECT_EQ(read_file("EMPTY.TXT"), "");
    EXPECT_EQ(settings.files_done, 1);
    EXPECT_TRUE(console_has("EMPTY.TXT, 0 bytes received"));

    start_over();
    prepare_receive('s', "");
    tx.numbered = true;
    tx.frames = {sealink_header(0, 0, "EMPTY.TXT", "X", false)};
    tx.attach();
    ASSERT_EQ(block_receive(1), 0);
    EXPECT_TRUE(exists("EMPTY.TXT"));
    EXPECT_EQ(sent_text().substr(sent_text().size() - 6), numbered(ACK_C, 1) + numbered(ACK_C, 1));
}

TEST_F(BlockReceive, CarrierLossDeletesThePartialFile) {
    prepare_receive('b', "");
    const std::string data = pattern(20 * 128);
    tx.batch_header = true;
    tx.frames = {ymodem_header("part.bin", "2560 0 0")};
    for (const std::string& f : blocks(data)) tx.frames.push_back(f);
    tx.replace = [](std::size_t i, int) {
        if (i == 10) scripted::drop_carrier(1);
        return std::string();
    };
    tx.attach();
    EXPECT_EQ(block_receive(1), -1);
    EXPECT_FALSE(exists("PART.BIN"));
    EXPECT_TRUE(console_has("\n** CARRIER LOST **\n"));
    EXPECT_TRUE(console_has("PART.BIN, 1152 bytes failed"));
}

TEST_F(BlockReceive, FailureOnTheSecondFileKeepsTheFirst) {
    prepare_receive('b', "");
    tx.batch_header = true;
    tx.frames = {ymodem_header("first.txt", "5 0 0"), frame(1, "first")};
    tx.attach();
    ASSERT_EQ(block_receive(1), 0);
    scripted::drop_carrier(50);
    EXPECT_EQ(block_receive(1), -1);
    EXPECT_EQ(read_file("FIRST.TXT"), "first");
    // No second file was offered: nothing failed that has a line of its own.
    EXPECT_EQ(console_count(" bytes "), 1);
    EXPECT_TRUE(console_has("FIRST.TXT, 5 bytes received"));
}

TEST_F(BlockReceive, YmodemGStreamsAndChecksTheSize) {
    prepare_receive('g', "");
    // Letters only, so that a block skipped by the receiver is no more than
    // noise to it.
    std::string data = pattern(3000);
    for (char& c : data) c = static_cast<char>('a' + static_cast<uint8_t>(c) % 26);
    const std::vector<std::string> f = blocks(data, 1024);
    std::vector<std::string> stream = {f[0], f[1], f[2], std::string(1, EOT_C)};
    int gs = 0;
    auto attach = [&] {
        gs = 0;
        scripted::set_peer([&](const uint8_t* d, std::size_t n) {
            for (std::size_t k = 0; k < n; ++k) {
                if (d[k] != 'G') continue;
                if (gs == 0) feed(ymodem_header("g.bin", "3000 0 0"), 1);
                if (gs == 1)
                    for (std::size_t i = 0; i < stream.size(); ++i) feed(stream[i], 1 + 30 * static_cast<int64_t>(i));
                ++gs;
            }
        });
    };
    attach();
    ASSERT_EQ(block_receive(1), 0);
    EXPECT_EQ(read_file("G.BIN"), data);
    EXPECT_EQ(sent_text(), std::string("GG") + ACK_C);  // no data block acknowledged
    EXPECT_TRUE(console_has("Got block"));

    // A block lost under YMODEM-G is not sent again: the file that ends
    // short of its announced size is not taken as complete.
    start_over();
    prepare_receive('g', "");
    stream[1] = bad_frame(2, data.substr(1024), 1024);
    attach();
    EXPECT_EQ(block_receive(1), -1);
    EXPECT_FALSE(exists("G.BIN"));
    EXPECT_FALSE(console_has("received"));
    EXPECT_TRUE(console_has("\n Too many errors\n"));
}

TEST_F(BlockReceive, RemoteCancelAndOperatorEscape) {
    prepare_receive('x', "out.bin");
    tx.frames = blocks(pattern(512));
    tx.replace = [](std::size_t i, int) { return i == 2 ? std::string(3, CAN_C) : std::string(); };
    tx.attach();
    EXPECT_EQ(block_receive(1), -1);
    EXPECT_TRUE(console_has("\n** Other side aborted transfer **\n"));
    EXPECT_FALSE(exists("OUT.BIN"));

    start_over();
    prepare_receive('x', "out.bin");
    scripted::set_peer({});
    scripted::press_key(27, 500);
    EXPECT_EQ(block_receive(1), -1);
    EXPECT_TRUE(console_has("ESC by operator"));
    const std::string cancel = std::string(10, CAN_C) + std::string(10, '\b');
    const std::string out = sent_text();
    const std::size_t first = out.find(cancel);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find(cancel, first + 1), std::string::npos);  // sent twice
}

}  // namespace
}  // namespace krt::blocktest
