// The ZMODEM sender against a scripted receiver on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>

#include "host/dos/dos_files.h"
#include "transfer/file_access.h"
#include "zm_fixture.h"
#include "zm_peers.h"
#include "zmodem/zm_engines.h"

namespace krt::zmtest {
namespace {

// Fills the buffer from a Mersenne Twister seeded with `seed`, keeping the low byte of each draw,
// so a given (n, seed) pair always yields the same bytes and a failing case can be rerun exactly;
// n = 0 gives an empty buffer.
Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = static_cast<uint8_t>(rng());
    return b;
}

// Fixture for the send side: the engine is set to send ('s') with protocol 'z', and the scripted
// receiver in `peer` is attached before each test, so a test only has to make files and call
// send_batch or the engine steps.
class Sender : public ZmTest {
protected:
    void SetUp() override {
        ZmTest::SetUp();
        settings.command = 's';
        settings.protocol = 'z';
        settings.protocol_name = "Zmodem";
        // Attached here so every test starts with a receiver on the line; tests that replace
        // `peer` with a fresh ReceiverPeer must attach the new one again, as the loops below do.
        peer.attach();
    }
    void TearDown() override {
        // The log file is owned by the fixture; it is deleted and set to null so that tests which
        // close it themselves and TearDown never delete it twice.
        if (settings.log_file != nullptr) {
            delete settings.log_file;
            settings.log_file = nullptr;
        }
        ZmTest::TearDown();
    }
    // Opens ZM.LOG for appending; tests that open it once per case remove the file first so
    // log_text holds only that case's line.
    void open_log() { settings.log_file = DosTextFile::open_append("ZM.LOG"); }
    std::string log_text() const { return read_file("ZM.LOG"); }

    // Stores the bytes unchanged as the file's text and returns the path that make_file reports.
    std::string make(const std::string& name, const Bytes& data) {
        return make_file(name, std::string(data.begin(), data.end()));
    }
    // What the send driver does for each name, then the engine calls.
    void prepare(const std::string& name) {
        // Mirrors the send driver's per-file setup: the name must pass name_check (0) before the
        // stat fills size, time and mode into file_info.
        set_full_name(name.c_str());
        ASSERT_EQ(name_check(), 0);
        DosFileStatus st{};
        dos_stat(file_info.full_name, st);
        file_info.size = st.size;
        file_info.mtime = st.mtime;
        // Only the low 16 bits of the mode are kept; the expected file info in
        // WholeExchangeOfOneFile masks the same way before printing it in octal.
        file_info.mode = st.mode & 0xFFFF;
        // The error count starts at zero for each file, so the "errors" field of each log line
        // counts only that file's retries.
        file_info.errors = 0;
    }
    // Sends the files as one batch; the result of the last file, or -1 when
    // the handshake failed.
    int send_batch(const std::vector<std::string>& names) {
        // With this timeout the silence case of HandshakeAnswersAndLimits ends near 6000 on
        // scripted::now_cs().
        file_info.zm_timeout = 600;
        for (std::size_t i = 0; i < names.size(); ++i) {
            prepare(names[i]);
            // Only the first name runs zm_send_start and waits for the receiver's init; later
            // names go straight to zm_send_file, so the whole list is one session with one
            // handshake.
            if (i == 0) {
                zm_send_start();
                if (zm_get_receiver_init() != 0) return -1;
            }
            const int r = zm_send_file();
            // A failing file ends the batch at once, before zm_send_end, so no closing exchange
            // follows a failure; the caller sees that file's result.
            if (r != 0) return r;
        }
        zm_send_end();
        return 0;
    }
    // Returns a copy of the peer's subpacket lengths in arrival order, covering every data
    // subpacket of the run.
    std::vector<int> data_lengths() const { return peer.sub_lens; }

    ReceiverPeer peer;
};

TEST_F(Sender, WholeExchangeOfOneFile) {
    const Bytes data = random_bytes(1000, 1);
    make("a.txt", data);
    open_log();
    ASSERT_EQ(send_batch({"a.txt"}), 0);

    const std::string sent = testing::sent_text();
    // After the "rz\r" wake-up, the 21 bytes are the hex ZRQINIT: four lead bytes, 14 hex digits
    // for an all-zero header and its check, then CR, LF with its high bit set, and XON.
    EXPECT_EQ(sent.substr(0, 3), "rz\r");
    EXPECT_EQ(sent.substr(3, 21), std::string("**\x18" "B00000000000000\r\x8A\x11"));
    // The receiver offered variable headers: every binary header is 'c'.
    EXPECT_EQ(peer.header_types(), (std::vector<int>{T_ZRQINIT, T_ZSINIT, T_ZFILE, T_ZDATA, T_ZEOF, T_ZFIN}));
    for (const Frame& f : peer.frames) {
        EXPECT_TRUE(f.crc_ok);
        if (f.kind == Frame::HEADER && f.type != T_ZRQINIT) {
            EXPECT_EQ(f.letter, 'c');
        }
    }
    // Ctrl-C and no pause: 31 zero bytes follow.
    Bytes attn(32, 0);
    // The attention string is 32 bytes: a Ctrl-C (0x03) followed by zeros.
    attn[0] = 0x03;
    EXPECT_EQ(peer.attn, attn);

    DosFileStatus st{};
    ASSERT_TRUE(dos_stat("A.TXT", st));
    char info[80];
    // The %c with 0 puts a NUL between name and size; snprintf's return value counts it, so
    // Bytes(info, info + n) keeps the NUL where a strlen-based copy would stop.
    const int n = std::snprintf(info, sizeof info, "a.txt%c1000 %lo %o", 0,
                                static_cast<unsigned long>(st.mtime), static_cast<unsigned>(st.mode & 0xFFFF));
    ASSERT_EQ(peer.infos.size(), 1u);
    // The offer's subpacket is that text plus one more trailing NUL, added by cat.
    EXPECT_EQ(peer.infos[0], cat(Bytes(info, info + n), Bytes{0}));
    ASSERT_EQ(peer.files.size(), 1u);
    EXPECT_EQ(peer.files[0], data);
    EXPECT_FALSE(peer.bad_data);
    // The single ZEOF carries the file length, 1000, as its position.
    EXPECT_EQ(pos_of(peer.headers_of(T_ZEOF)[0].body), 1000u);
    // The session ends with "OO" as the sender's last two bytes.
    EXPECT_EQ(sent.substr(sent.size() - 2), "OO");
    EXPECT_TRUE(console_has("A.TXT, 1000 bytes sent"));
    EXPECT_NE(log_text().find("z   1000  2400 bps"), std::string::npos) << log_text();
    // The log line reports 1024 here for a 1000-byte file; the text is matched as it stands.
    EXPECT_NE(log_text().find("    0 errors     0 1024 A.TXT -1"), std::string::npos) << log_text();
}

TEST_F(Sender, SubpacketsStartByRateAndDouble) {
    struct Case {
        uint16_t line;
        std::vector<int> first;
    };
    // Expands (length, count) pairs into a flat list: {{512, 4}, {1024, 3}} becomes 512 four times
    // then 1024 three times.
    auto runs = [](std::initializer_list<std::pair<int, int>> parts) {
        std::vector<int> v;
        for (auto [len, count] : parts) v.insert(v.end(), static_cast<std::size_t>(count), len);
        return v;
    };
    // The starting length falls with the line rate (512 at 2400 and up, 256 at 1200, 128 at 300),
    // and the number of subpackets sent before each doubling fits 1024 / start + 2: 4 at 512, 6 at
    // 256, 10 at 128.
    const Case cases[] = {
        {2400, runs({{512, 4}, {1024, 3}})},
        {38400, runs({{512, 4}, {1024, 3}})},
        // The run needed stays what the starting length made it.
        {1200, runs({{256, 6}, {512, 6}, {1024, 3}})},
        {300, runs({{128, 10}, {256, 10}, {512, 10}, {1024, 3}})},
    };
    make("big.bin", random_bytes(40000, 2));
    for (const Case& c : cases) {
        // Each case starts from a clean line, clean engine state and a new receiver, which must be
        // attached again before the batch.
        scripted::reset();
        zm_reset_state();
        peer = ReceiverPeer{};
        peer.attach();
        settings.line = c.line;
        ASSERT_EQ(send_batch({"big.bin"}), 0);
        const auto lens = data_lengths();
        // Only the leading runs are compared; once 1024 is reached the rest depends on the file's
        // length.
        ASSERT_GE(lens.size(), c.first.size());
        EXPECT_EQ(std::vector<int>(lens.begin(), lens.begin() + static_cast<long>(c.first.size())), c.first)
            << c.line;
        EXPECT_EQ(peer.files[0].size(), 40000u);
        EXPECT_FALSE(peer.bad_data);
    }
}

TEST_F(Sender, ResendRequestShortensSubpackets) {
    const Bytes data = random_bytes(30000, 3);
    make("r.bin", data);
    open_log();
    // After the sixth subpacket (1024 bytes long by then) the receiver asks
    // again from 2048.
    int seen = 0;
    // The hook returns true once it has answered a frame itself, which withholds the peer's own
    // reply; false leaves the frame to the peer.
    peer.hook = [&](const Frame& f) {
        // Limiting this to the first ZDATA frame keeps the resent frame from triggering again;
        // `seen` only counts subpackets of that first frame because of the short-circuit.
        if (f.kind == Frame::SUBPACKET && peer.headers_of(T_ZDATA).size() == 1 && ++seen == 6) {
            peer.request(2048);
            return true;
        }
        return false;
    };
    ASSERT_EQ(send_batch({"r.bin"}), 0);
    EXPECT_EQ(peer.files[0], data);
    EXPECT_FALSE(peer.bad_data);
    // 512 x 4, 1024 x 2 (the second answered by the request), then 256 x 6
    // from 2048 on before the length doubles.
    const auto lens = data_lengths();
    // The first five entries are 512 x 4 and a 1024, so the search starts past them and the first
    // 256 after that marks the resend.
    const auto resend = std::find(lens.begin() + 5, lens.end(), 256);
    ASSERT_NE(resend, lens.end());
    // Seven entries checked: six 256s then 512, which fits 1024 / 256 + 2 = 6 before the doubling.
    EXPECT_EQ(std::vector<int>(resend, resend + 7), (std::vector<int>{256, 256, 256, 256, 256, 256, 512}));
    // The second ZDATA header carries the position the receiver asked for, 2048.
    EXPECT_EQ(pos_of(peer.headers_of(T_ZDATA)[1].body), 2048u);
    EXPECT_TRUE(console_has("ZRPOS hdr, resend from 2048\n"));
    // The resend request is counted as exactly one error on the file's log line.
    EXPECT_NE(log_text().find("   1 errors"), std::string::npos) << log_text();
}

TEST_F(Sender, ResendAtTheShortestLength) {
    // At 300 the run starts at 128, so the request during the first frame lands while the length
    // is 128.
    settings.line = 300;
    const Bytes data = random_bytes(6000, 4);
    make("r.bin", data);
    bool asked = false;
    peer.hook = [&](const Frame& f) {
        if (!asked && f.kind == Frame::SUBPACKET && peer.headers_of(T_ZDATA).size() == 1) {
            asked = true;
            // Asking for 0 makes the sender restart the file from its first byte.
            peer.request(0);
            return true;
        }
        return false;
    };
    ASSERT_EQ(send_batch({"r.bin"}), 0);
    EXPECT_EQ(peer.files[0], data);
    // 128 becomes 64, and 1024 / 64 + 1 = 17: the length doubles after 18.
    const auto lens = data_lengths();
    const auto resend = std::find(lens.begin(), lens.end(), 64);
    ASSERT_NE(resend, lens.end());
    // Counting 64s over 19 entries and then checking the 19th is 128 proves exactly 18 subpackets
    // of 64 before the doubling.
    EXPECT_EQ(std::count(resend, resend + 19, 64), 18);
    EXPECT_EQ(*(resend + 18), 128);
}

TEST_F(Sender, BlockLengthLimitsFramesAndSubpackets) {
    struct Case {
        int16_t block_len;
        // The ZRINIT body's first two bytes are the receiver's buffer size, low byte first: {0x00,
        // 0x02} is 512 and {0xFF, 0xFF} is 65535.
        Bytes zrinit;
        int max_sub;
        int frame_limit;
    };
    const Case cases[] = {
        {1000, {0, 0, 1, 0x2B}, 1000, 1000},
        {40, {0, 0, 1, 0x2B}, 40, 40},
        {0, {0xFF, 0xFF, 1, 0x2B}, 1024, 65535},
        {0, {0x00, 0x02, 1, 0x2B}, 512, 512},  // the receiver's own 512
    };
    const Bytes data = random_bytes(70000, 5);
    make("l.bin", data);
    for (const Case& c : cases) {
        scripted::reset();
        zm_reset_state();
        peer = ReceiverPeer{};
        peer.zrinit_body = c.zrinit;
        peer.attach();
        settings.block_len = c.block_len;
        // A resend request early on must not lift the limit.
        bool asked = false;
        peer.hook = [&](const Frame& f) {
            // The third subpacket draws a resend from what has arrived so far, so the limit must
            // hold again after the sender's restart.
            if (!asked && f.kind == Frame::SUBPACKET && peer.sub_lens.size() == 3) {
                asked = true;
                peer.request(static_cast<uint32_t>(peer.files[0].size()));
                return true;
            }
            return false;
        };
        ASSERT_EQ(send_batch({"l.bin"}), 0) << c.block_len;
        EXPECT_EQ(peer.files[0], data);
        // Every frame the sender started ends with ZCRCW once it holds the
        // limit, and not before.
        int in_frame = 0;
        int last_type = -1;
        for (const Frame& f : peer.frames) {
            if (f.kind == Frame::HEADER) {
                last_type = f.type;
                in_frame = 0;
                continue;
            }
            if (last_type != T_ZDATA) continue;
            const int len = static_cast<int>(f.body.size());
            EXPECT_LE(len, c.max_sub);
            in_frame += len;
            // 'k' is ZCRCW: the frame may end there only once it holds at least the limit, and the
            // subpacket before it must still have been under it.
            if (f.end == 'k') {
                EXPECT_GE(in_frame, c.frame_limit);
                EXPECT_LT(in_frame - len, c.frame_limit);
            }
            // 'i' is ZCRCG, which keeps the frame open, so reaching the limit with it means the
            // frame overran.
            if (f.end == 'i' && in_frame >= c.frame_limit) ADD_FAILURE() << "frame over the limit";
        }
        if (c.block_len == 40) {
            EXPECT_EQ(peer.sub_lens[0], 40);
        }
        const auto waits = std::count(peer.sub_ends.begin(), peer.sub_ends.end(), 'k');
        // Lower bound on waiting frames: 70000 / 40 - 2 = 1748 for a 40-byte limit, 68 for 1000;
        // for 65535 it is -1 and holds trivially.
        EXPECT_GE(waits, static_cast<long>(70000 / c.frame_limit) - 2) << c.block_len;
    }
}

TEST_F(Sender, EmptyAndExactFiles) {
    make("empty.dat", {});
    make("five12.dat", random_bytes(512, 6));
    ASSERT_EQ(send_batch({"empty.dat", "five12.dat"}), 0);
    // The empty file gets one empty subpacket; the 512-byte file gets a full 512 ended with ZCRCG
    // ('i') and then an empty ZCRCE ('h') to close the frame.
    EXPECT_EQ(peer.sub_lens, (std::vector<int>{0, 512, 0}));
    EXPECT_EQ(peer.sub_ends, (std::vector<uint8_t>{'h', 'i', 'h'}));
    const auto eofs = peer.headers_of(T_ZEOF);
    ASSERT_EQ(eofs.size(), 2u);
    // Each ZEOF carries its file's length: 0, then 512.
    EXPECT_EQ(pos_of(eofs[0].body), 0u);
    EXPECT_EQ(pos_of(eofs[1].body), 512u);
    EXPECT_EQ(pos_of(peer.headers_of(T_ZDATA)[0].body), 0u);
}

TEST_F(Sender, ReceiverSkipsAFileAtItsOffer) {
    make("one.txt", bytes("first"));
    make("two.txt", bytes("second"));
    open_log();
    // At the first offer the peer records the info itself and answers ZSKIP instead of a position,
    // so no data of one.txt is ever sent.
    peer.hook = [&](const Frame& f) {
        if (f.kind == Frame::SUBPACKET && peer.infos.empty() &&
            peer.headers_of(T_ZFILE).size() == 1) {
            peer.infos.push_back(f.body);
            peer.send_header(T_ZSKIP, 0);
            return true;
        }
        return false;
    };
    ASSERT_EQ(send_batch({"one.txt", "two.txt"}), 0);
    EXPECT_TRUE(console_has("Other end skipped file"));
    EXPECT_TRUE(console_has("ONE.TXT, 0 bytes failed"));
    // A skipped file is logged with 'E' and 0 bytes.
    EXPECT_EQ(log_text().substr(0, 9), "E      0 ");
    // Only the second file reaches the peer's files, since the first offer was answered by the
    // hook and not by the peer.
    ASSERT_EQ(peer.files.size(), 1u);
    EXPECT_EQ(peer.files[0], bytes("second"));
}

TEST_F(Sender, ZrinitAnsweringTheOfferIsIgnored) {
    // A receiver answers every stale end of the last file still reaching
    // it: more announcements than offers are tried do not end the offer.
    make("a.txt", bytes("abc"));
    peer.hook = [&](const Frame& f) {
        if (f.kind == Frame::SUBPACKET && peer.headers_of(T_ZFILE).size() == 1 && peer.infos.empty()) {
            peer.infos.push_back(f.body);
            // The hook does the peer's bookkeeping for the accepted offer itself: the info and an
            // empty file to receive into.
            peer.files.emplace_back();
            // Fifteen ZRINITs arrive before the ZRPOS, and the check below proves the sender makes
            // only one offer despite them.
            for (int i = 0; i < 15; ++i) peer.send_zrinit();
            peer.send_header(T_ZRPOS, 0);
            return true;
        }
        return false;
    };
    ASSERT_EQ(send_batch({"a.txt"}), 0);
    EXPECT_EQ(peer.headers_of(T_ZFILE).size(), 1u);
    EXPECT_EQ(peer.files[0], bytes("abc"));
}

TEST_F(Sender, CrcRequestsCoverTheAskedLengthMinusOne) {
    const Bytes data = random_bytes(5000, 7);
    make("c.bin", data);
    std::vector<uint32_t> answers;
    int asked = 0;
    // Lengths asked in order: 0 (the whole file), 10 twice, and 6000, which is past the 5000-byte
    // end.
    const uint32_t lengths[] = {0, 10, 10, 6000};
    peer.hook = [&](const Frame& f) {
        if (f.kind == Frame::HEADER && f.type == T_ZCRC) {
            answers.push_back(pos_of(f.body));
            // The first request goes out from the offer branch below; each answer then draws the
            // next length until four are answered, and the fourth answer gets a ZRPOS 0 that
            // starts the data.
            if (asked < 4) {
                peer.send(bin_header('c', T_ZCRC, body_of(lengths[asked++])));
            } else {
                peer.files.emplace_back();
                peer.send_header(T_ZRPOS, 0);
            }
            return true;
        }
        // Fires once, at the offer, because `asked` becomes 1 right after.
        if (f.kind == Frame::SUBPACKET && peer.headers_of(T_ZFILE).size() == 1 && asked == 0) {
            peer.infos.push_back(f.body);
            peer.send(bin_header('c', T_ZCRC, body_of(lengths[asked++])));
            return true;
        }
        return false;
    };
    ASSERT_EQ(send_batch({"c.bin"}), 0);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], crc32_bits(data));
    // A length of 10 is answered with the CRC-32 of the first 9 bytes.
    EXPECT_EQ(answers[1], crc32_bits(Bytes(data.begin(), data.begin() + 9)));
    EXPECT_EQ(answers[2], answers[1]);
    // A length past the end is answered with the CRC of the whole file.
    EXPECT_EQ(answers[3], crc32_bits(data));
    EXPECT_EQ(peer.files[0], data);
}

TEST_F(Sender, CompressionForTheWholeRunChosenByTheFirstFile) {
    // The text below has long runs of spaces so that run-length coding has something to compress.
    settings.compress = 3;
    Bytes text;
    for (int i = 0; i < 200; ++i) {
        const std::string line = "line " + std::to_string(i) + "                    ~~ end\r\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    make("doc.txt", text);
    make("pic.zip", text);
    ASSERT_EQ(send_batch({"doc.txt", "pic.zip"}), 0);
    EXPECT_TRUE(console_has("Zmodem/Compress send of DOC.TXT"));
    EXPECT_TRUE(console_has("Zmodem/Compress send of PIC.ZIP"));
    for (const Frame& f : peer.frames) {
        if (f.kind == Frame::HEADER && f.type != T_ZRQINIT) {
            // 'd' headers come with run-length coding on; the choice made for the first file holds
            // for every header that follows, including the archive's.
            EXPECT_EQ(f.letter, 'd');
        }
    }
    ASSERT_EQ(peer.files.size(), 2u);
    EXPECT_EQ(peer.files[0], text);
    EXPECT_EQ(peer.files[1], text);
    // ZF2 of the archive's ZFILE says no compression.
    EXPECT_EQ(peer.headers_of(T_ZFILE)[0].body[1], 3);
    EXPECT_EQ(peer.headers_of(T_ZFILE)[1].body[1], 0);

    // An archive first: no run-length coding for the run.
    scripted::reset();
    zm_reset_state();
    peer = ReceiverPeer{};
    peer.attach();
    ASSERT_EQ(send_batch({"pic.zip", "doc.txt"}), 0);
    for (const Frame& f : peer.frames) {
        if (f.kind == Frame::HEADER && f.type != T_ZRQINIT) {
            EXPECT_EQ(f.letter, 'c');
        }
    }
    EXPECT_EQ(peer.files[1], text);
}

TEST_F(Sender, FixedHeadersAndCrc16ForAPlainReceiver) {
    // With these flags the sender must use 'A' headers, binary with CRC-16, for everything after
    // ZRQINIT.
    peer.zrinit_body = {0, 0, 0, 0x03};  // no CRC-32, no variable headers
    make("a.txt", random_bytes(3000, 8));
    ASSERT_EQ(send_batch({"a.txt"}), 0);
    for (const Frame& f : peer.frames) {
        if (f.kind == Frame::HEADER && f.type != T_ZRQINIT) {
            EXPECT_EQ(f.letter, 'A');
        }
    }
    EXPECT_TRUE(console_has("Zmodem send of A.TXT"));
    EXPECT_EQ(peer.files[0].size(), 3000u);
    EXPECT_FALSE(peer.bad_data);
}

TEST_F(Sender, ReceiverAskingForEscapesGetsThem) {
    // These ZRINIT flags ask for escaped control bytes; the sender records that in
    // settings.escape_ctl and confirms it in ZSINIT.
    peer.zrinit_body = {0, 0, 1, 0x6B};
    const Bytes data = random_bytes(4000, 9);
    make("e.bin", data);
    ASSERT_EQ(send_batch({"e.bin"}), 0);
    EXPECT_EQ(settings.escape_ctl, 1);
    const auto zsinit = peer.headers_of(T_ZSINIT);
    ASSERT_EQ(zsinit.size(), 1u);
    EXPECT_EQ(zsinit[0].letter, 'b');           // hexadecimal, so the flag arrives whatever happens
    EXPECT_EQ(zsinit[0].body[3], 0x40);         // TESCCTL in ZF0
    EXPECT_EQ(peer.files[0], data);
    // From the ZFILE on no control byte goes out bare except ZDLE and the
    // XON after a ZCRCW subpacket.
    const std::string sent = testing::sent_text();
    // Scanning starts at the first variable binary header, the ZFILE.
    std::size_t from = sent.find("*\x18" "c");
    ASSERT_NE(from, std::string::npos);
    // The last two bytes, "OO", are left out.
    for (std::size_t i = from; i < sent.size() - 2; ++i) {
        const auto c = static_cast<uint8_t>(sent[i]);
        // The mask picks bytes 0x00-0x1F and 0x80-0x9F; among those only XON (0x11) and ZDLE
        // (0x18) may appear.
        if ((c & 0x60) == 0 && c != 0x11) {
            EXPECT_EQ(c, 0x18) << "at " << i;
        }
    }
}

TEST_F(Sender, ResendAfterEofKeepsTheLength) {
    const Bytes data = random_bytes(5000, 10);
    make("e.bin", data);
    bool asked = false;
    peer.hook = [&](const Frame& f) {
        // The first ZEOF draws a request for 4900, 100 bytes before the end.
        if (!asked && f.kind == Frame::HEADER && f.type == T_ZEOF) {
            asked = true;
            peer.request(4900);
            return true;
        }
        return false;
    };
    ASSERT_EQ(send_batch({"e.bin"}), 0);
    EXPECT_EQ(peer.files[0], data);
    // 512 x 4, then 1024 up to the end; the resend from 4900 is 100 bytes in
    // one 1024-byte read, not a shortened one.
    EXPECT_EQ(peer.sub_lens.back(), 100);
    EXPECT_EQ(pos_of(peer.headers_of(T_ZEOF).back().body), 5000u);
    // Two ZEOFs: the one answered by the request and the one after the resend, both at 5000.
    EXPECT_EQ(peer.headers_of(T_ZEOF).size(), 2u);
}

TEST_F(Sender, CarrierLossEndsTheFileWithAnELine) {
    open_log();
    make("c.bin", random_bytes(20000, 11));
    peer.hook = [&](const Frame& f) {
        // The carrier drops when the third data subpacket arrives; returning false keeps the
        // peer's normal handling.
        if (f.kind == Frame::SUBPACKET && peer.sub_lens.size() == 3) scripted::drop_carrier();
        return false;
    };
    file_info.zm_timeout = 600;
    // The engine steps are called one by one here so the test sees zm_send_file's own result.
    prepare("c.bin");
    zm_send_start();
    ASSERT_EQ(zm_get_receiver_init(), 0);
    EXPECT_EQ(zm_send_file(), -1);
    EXPECT_TRUE(console_has("CARRIER LOST"));
    EXPECT_EQ(count_in_console("bytes failed"), 1);
    const std::string log = log_text();
    EXPECT_EQ(log.substr(0, 2), "E ") << log;
    // The failure writes exactly one log line, marked 'E'.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    // The file is closed and its handle cleared by the time zm_send_file returns.
    EXPECT_EQ(file_info.file, nullptr);
}

TEST_F(Sender, EscapeFromTheKeyboardCancelsWithAnELine) {
    make("k.bin", random_bytes(20000, 12));
    peer.delay = 5;
    peer.hook = [&](const Frame& f) {
        // Key 27 (Escape) is queued when the second subpacket arrives.
        if (f.kind == Frame::SUBPACKET && peer.sub_lens.size() == 2) scripted::press_key(27);
        return false;
    };
    file_info.zm_timeout = 600;
    prepare("k.bin");
    zm_send_start();
    ASSERT_EQ(zm_get_receiver_init(), 0);
    EXPECT_EQ(zm_send_file(), -1);
    EXPECT_TRUE(console_has("ESC by operator"));
    EXPECT_TRUE(console_has("K.BIN, "));
    EXPECT_TRUE(console_has("bytes failed"));
    // The cancel sent to the receiver is ten CAN bytes (0x18) followed by ten backspaces.
    EXPECT_NE(testing::sent_text().find(std::string(10, '\x18') + std::string(10, '\x08')), std::string::npos);
}

TEST_F(Sender, HandshakeAnswersAndLimits) {
    // A challenge is echoed; a receiver's command announcement gets no answer.
    peer.hook = [&](const Frame& f) {
        if (f.kind == Frame::HEADER && f.type == T_ZRQINIT) {
            // The type-14 header carries a value that must come back unchanged in exactly one
            // ZACK.
            peer.send(hex_header(14, body_of(0xCAFEBABE)));
            // A ZRQINIT from the receiver with this flag must draw neither a ZACK nor a ZNAK.
            peer.send(hex_header(T_ZRQINIT, {0, 0, 0, 18}));
            peer.send_zrinit();
            return true;
        }
        return false;
    };
    make("a.txt", bytes("x"));
    ASSERT_EQ(send_batch({"a.txt"}), 0);
    const auto acks = peer.headers_of(T_ZACK);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(pos_of(acks[0].body), 0xCAFEBABEu);
    EXPECT_TRUE(peer.headers_of(T_ZNAK).empty());

    // Ten headers without ZRINIT end the handshake.
    scripted::reset();
    zm_reset_state();
    peer = ReceiverPeer{};
    // Every header, the ZRQINIT included, is answered with ZACK and never ZRINIT; the ten ZNAKs
    // checked below show ten attempts before the handshake fails.
    peer.hook = [&](const Frame& f) {
        if (f.kind == Frame::HEADER) {
            peer.send_header(T_ZACK, 0);
            return true;
        }
        return false;
    };
    peer.attach();
    EXPECT_EQ(send_batch({"a.txt"}), -1);
    EXPECT_EQ(peer.headers_of(T_ZNAK).size(), 10u);

    // Silence ends it after one header timeout.
    scripted::reset();
    zm_reset_state();
    peer = ReceiverPeer{};
    // Returning true for every frame keeps the peer silent, so only the timeout can end the wait.
    peer.hook = [](const Frame&) { return true; };
    peer.attach();
    EXPECT_EQ(send_batch({"a.txt"}), -1);
    // The virtual clock must stand within 50 of 6000 when send_batch returns.
    EXPECT_NEAR(static_cast<double>(scripted::now_cs()), 6000, 50);
}

TEST_F(Sender, ZsinitIsTriedTwentyTimes) {
    peer.hook = [&](const Frame& f) {
        // Every subpacket before any ZFILE, which is the ZSINIT's, is refused with ZNAK.
        if (f.kind == Frame::SUBPACKET && peer.headers_of(T_ZFILE).empty()) {
            peer.send_header(T_ZNAK, 0);
            return true;
        }
        return false;
    };
    make("a.txt", bytes("x"));
    EXPECT_EQ(send_batch({"a.txt"}), -1);
    // The ZSINIT goes out 20 times before the handshake fails.
    EXPECT_EQ(peer.headers_of(T_ZSINIT).size(), 20u);
}

TEST_F(Sender, SecondAnnouncementDoesNotRepeatTheHandshake) {
    // Receivers announce themselves at start and again for the ZRQINIT
    // (fixed headers here: after variable ones a fixed ZRINIT is garbage).
    peer.zrinit_body = {0, 0, 0, 0x23};
    peer.hook = [&](const Frame& f) {
        if (f.kind == Frame::HEADER && f.type == T_ZRQINIT) {
            // Two ZRINITs answer the one ZRQINIT; the second must not start another ZSINIT.
            peer.send_zrinit();
            peer.send_zrinit();
            return true;
        }
        return false;
    };
    open_log();
    const Bytes data = random_bytes(5000, 14);
    make("a.bin", data);
    ASSERT_EQ(send_batch({"a.bin"}), 0);
    EXPECT_EQ(peer.headers_of(T_ZSINIT).size(), 1u);
    EXPECT_EQ(peer.headers_of(T_ZFILE).size(), 1u);
    EXPECT_EQ(peer.headers_of(T_ZDATA).size(), 1u);
    EXPECT_EQ(peer.files[0], data);
    // The extra ZRINIT costs no error on the log line.
    EXPECT_NE(log_text().find("    0 errors"), std::string::npos) << log_text();
}

TEST_F(Sender, GarbageDuringTheWaitIsAnsweredWithZnak) {
    // A 512-byte limit ends every frame with ZCRCW, so each one waits for a ZACK.
    settings.block_len = 512;  // every frame waits for ZACK
    const Bytes data = random_bytes(3000, 13);
    make("g.bin", data);
    bool spoiled = false;
    peer.hook = [&](const Frame& f) {
        // Takes the first waiting subpacket of the file and answers it with a spoiled ZACK, once.
        if (!spoiled && !peer.files.empty() && f.kind == Frame::SUBPACKET && f.end == 'k') {
            spoiled = true;
            // Returning true skips the peer's own bookkeeping, so the hook stores the data, moves
            // the position and records the length and end itself.
            peer.files.back().insert(peer.files.back().end(), f.body.begin(), f.body.end());
            peer.pos += static_cast<uint32_t>(f.body.size());
            peer.sub_lens.push_back(static_cast<int>(f.body.size()));
            peer.sub_ends.push_back(f.end);
            Bytes bad = hex_header(T_ZACK, body_of(peer.pos), peer.var);
            // Flipping one bit in the hex header's text makes its check fail, so the sender sees
            // garbage where it waits for ZACK.
            bad[6] ^= 1;
            peer.send(bad);
            return true;
        }
        if (spoiled && f.kind == Frame::HEADER && f.type == T_ZNAK) {
            // After the sender's ZNAK the proper ZACK lets the transfer go on; exactly one ZNAK is
            // expected.
            peer.send_header(T_ZACK, peer.pos);
            return true;
        }
        return false;
    };
    ASSERT_EQ(send_batch({"g.bin"}), 0) << scripted::console();
    EXPECT_EQ(peer.headers_of(T_ZNAK).size(), 1u);
    EXPECT_EQ(peer.files[0], data);
}

// Receivers that never let a file end: each row must end within a bounded
// number of offers, ZEOFs and ZFINs, with the file's line telling the truth
// and, where the sender gives up, a cancel for the receiver.
TEST_F(Sender, ReceiversThatNeverLetGoAreBounded) {
    using Answer = std::function<bool(ReceiverPeer&, const Frame&)>;
    // Seed 99 makes the same 3000 bytes of noise every time.
    auto noise = [](ReceiverPeer& p) { p.send(random_bytes(3000, 99)); };
    auto header_is = [](const Frame& f, int type) { return f.kind == Frame::HEADER && f.type == type; };
    // The subpacket of a ZFILE, once the handshake is over.
    auto offer_data = [](ReceiverPeer& p, const Frame& f) {
        // True for a subpacket whose previous frame is a ZFILE header, i.e. the offer's data;
        // frames.size() >= 2 keeps the index in range.
        return f.kind == Frame::SUBPACKET && p.frames.size() >= 2 &&
               p.frames[p.frames.size() - 2].kind == Frame::HEADER &&
               p.frames[p.frames.size() - 2].type == T_ZFILE;
    };
    struct Case {
        const char* name;
        Answer answer;
        int result;     // of the batch
        char letter;    // of the file's line
        // Only the "ZACK to every ZEOF" row sets an exact count, 10.
        std::size_t eofs = 0;  // ZEOFs sent, where the count is exact (0: bounded only)
    };
    const Case cases[] = {
        {"noise after ZFILE",
         [&](ReceiverPeer& p, const Frame&) {
             if (p.headers_of(T_ZFILE).empty()) return false;
             noise(p);
             return true;
         },
         -1, 'E'},
        {"noise after ZRPOS",
         [&](ReceiverPeer& p, const Frame&) {
             if (p.headers_of(T_ZDATA).empty()) return false;
             noise(p);
             return true;
         },
         -1, 'E'},
        {"ZRINIT without end after an offer",
         [&](ReceiverPeer& p, const Frame& f) {
             if (!offer_data(p, f)) return false;
             // A thousand ZRINITs answer the offer, never a position.
             for (int i = 0; i < 1000; ++i) p.send_zrinit();
             return true;
         },
         -1, 'E'},
        {"check requests for ever",
         [&](ReceiverPeer& p, const Frame& f) {
             if (!offer_data(p, f) && !header_is(f, T_ZCRC)) return false;
             // Every offer and every ZCRC answer draws another check request for length 10.
             p.send_header(T_ZCRC, 10);
             return true;
         },
         -1, 'E'},
        {"ZACK to every ZEOF",
         [&](ReceiverPeer& p, const Frame& f) {
             if (!header_is(f, T_ZEOF)) return false;
             p.send_header(T_ZACK, p.pos);
             return true;
         },
         -1, 'E', 10},
        {"resend from 0 at every ZEOF",
         [&](ReceiverPeer& p, const Frame& f) {
             if (!header_is(f, T_ZEOF)) return false;
             // Each ZEOF draws a restart from 0, so the file never ends.
             p.request(0);
             return true;
         },
         -1, 'E'},
        {"noise after ZFIN",
         [&](ReceiverPeer& p, const Frame& f) {
             if (!header_is(f, T_ZFIN)) return false;
             noise(p);
             return true;
         },
         0, 'z'},
        {"ZRINIT to every ZFIN",
         [&](ReceiverPeer& p, const Frame& f) {
             if (!header_is(f, T_ZFIN)) return false;
             p.send_zrinit();
             return true;
         },
         0, 'z'},
    };
    const Bytes data = random_bytes(5000, 15);
    make("b.bin", data);
    const std::string cancel = std::string(10, '\x18') + std::string(10, '\x08');
    for (const Case& c : cases) {
        scripted::reset();
        scripted::set_max_waits(200000);
        zm_reset_state();
        // Cleared so each row starts the same, since the handshake can set it from the receiver's
        // flags.
        settings.escape_ctl = 0;
        peer = ReceiverPeer{};
        // Captures the row by reference; `c` lives for the whole iteration in which the batch
        // runs.
        peer.hook = [&](const Frame& f) { return c.answer(peer, f); };
        peer.attach();
        // Removing the log first leaves exactly one line per row to count.
        std::remove("ZM.LOG");
        open_log();
        EXPECT_EQ(send_batch({"b.bin"}), c.result) << c.name;
        // Closed and set to null here so the next row's open_log makes a new object and TearDown
        // finds nothing to delete.
        delete settings.log_file;
        settings.log_file = nullptr;

        const std::string log = log_text();
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.name << "\n" << log;
        EXPECT_EQ(log.substr(0, 1), std::string(1, c.letter)) << c.name << "\n" << log;
        EXPECT_LE(peer.headers_of(T_ZFILE).size(), 10u) << c.name;
        EXPECT_LE(peer.headers_of(T_ZEOF).size(), 40u) << c.name;
        if (c.eofs != 0) {
            EXPECT_EQ(peer.headers_of(T_ZEOF).size(), c.eofs) << c.name;
        }
        EXPECT_LE(peer.headers_of(T_ZFIN).size(), 10u) << c.name;
        EXPECT_LE(peer.headers_of(T_ZNAK).size(), 30u) << c.name;
        // Total output stays under 40 times the file, 200000 bytes for 5000.
        EXPECT_LT(scripted::sent().size(), 40 * data.size()) << c.name;
        if (c.result != 0) {
            // Every failing row must also have sent the cancel to the receiver.
            EXPECT_NE(testing::sent_text().find(cancel), std::string::npos) << c.name;
        }
    }
}

TEST_F(Sender, ResendPositionsBeyondTheEndAreErrors) {
    // A position past the end holds nothing to send: the request costs a
    // retry (a new offer, or a ZNAK in the data phase), never a ZDATA or
    // ZEOF there, and never counts as bytes sent. Exactly at the end it is a
    // resume with nothing left. Each case's receiver asks once (then asks
    // again properly) or every time.
    enum class When { OFFER, DATA, END };
    struct Case {
        const char* name;
        When when;
        uint32_t bad;
        bool always;
    };
    const Case cases[] = {
        {"6000 for the offer", When::OFFER, 6000, false},
        {"6000 for every offer", When::OFFER, 6000, true},
        {"0xFFFFFFFF in the data", When::DATA, 0xFFFFFFFF, false},
        {"0xFFFFFFFF for ever", When::DATA, 0xFFFFFFFF, true},
        {"105000 after the whole file", When::END, 105000, false},
        {"105000 for every ZEOF", When::END, 105000, true},
        {"5001 after the whole file", When::END, 5001, true},
    };
    const Bytes data = random_bytes(5000, 16);
    make("p.bin", data);
    const std::string cancel = std::string(10, '\x18') + std::string(10, '\x08');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        scripted::set_max_waits(200000);
        zm_reset_state();
        peer = ReceiverPeer{};
        int asked = 0;
        peer.hook = [&](const Frame& f) {
            // An offer is a subpacket while more ZFILE headers have arrived than infos recorded;
            // since the hook keeps offers to itself, each new offer qualifies until one is left to
            // the peer.
            const bool offer = f.kind == Frame::SUBPACKET && !peer.frames.empty() &&
                               peer.headers_of(T_ZFILE).size() > peer.infos.size();
            // The second data subpacket, and only before the first request.
            const bool data_frame = f.kind == Frame::SUBPACKET && peer.sub_lens.size() == 2 && asked == 0;
            const bool eof = f.kind == Frame::HEADER && f.type == T_ZEOF;
            const bool znak = f.kind == Frame::HEADER && f.type == T_ZNAK;
            const bool due = (c.when == When::OFFER && offer) || (c.when == When::DATA && data_frame) ||
                             (c.when == When::END && eof) || (znak && asked > 0);
            if (!due) return false;
            // Offers get the bad position on every offer, or only on the first for the once rows;
            // a later offer then falls through and is accepted by the peer.
            if (offer && (c.always || asked == 0)) {
                ++asked;
                peer.send_header(T_ZRPOS, c.bad);
                return true;
            }
            // In the data and end phases the bad position goes out again on every due frame for
            // the always rows, and on any due frame other than a ZNAK otherwise.
            if (!offer && (c.always || asked == 0 || !znak)) {
                ++asked;
                peer.send_header(T_ZRPOS, c.bad);
                return true;
            }
            // Once was enough: the good answer the sender is waiting for.
            if (znak && c.when == When::DATA) peer.request(peer.pos);
            if (znak && c.when == When::END) peer.send_zrinit();
            return znak;
        };
        peer.attach();
        std::remove("ZM.LOG");
        open_log();
        const int result = send_batch({"p.bin"});
        delete settings.log_file;
        settings.log_file = nullptr;
        const std::string log = log_text();
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        for (const Frame& f : peer.frames) {
            if (f.kind == Frame::HEADER && (f.type == T_ZDATA || f.type == T_ZEOF)) {
                // No ZDATA or ZEOF header may name a position past the 5000-byte end.
                EXPECT_LE(pos_of(f.body), 5000u);
            }
        }
        EXPECT_TRUE(console_has("ZRPOS hdr, " + std::to_string(c.bad) + " is beyond the end (5000 bytes)\n"));
        // A position past the end must never be counted back as a negative byte count.
        EXPECT_FALSE(console_has("-1 bytes")) << scripted::console();
        EXPECT_FALSE(console_has("resend from " + std::to_string(c.bad)));
        if (c.always) {
            EXPECT_NE(result, 0);
            EXPECT_EQ(log.substr(0, 1), "E") << log;
            EXPECT_NE(testing::sent_text().find(cancel), std::string::npos);
            // Even a receiver that always asks wrongly is given at most 11 bad answers.
            EXPECT_LE(asked, 11);
            // What went out before the request, never more than the file.
            const uint64_t bytes = std::stoull(log.substr(1));
            EXPECT_LE(bytes, 5000u) << log;
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(log.substr(0, 9), "z   5000 ") << log;
            ASSERT_EQ(peer.files.size(), 1u);
            EXPECT_EQ(peer.files[0], data);
            EXPECT_FALSE(peer.bad_data);
        }
    }
}

TEST_F(Sender, ResumeExactlyAtTheEndSendsNothingMore) {
    const Bytes data = random_bytes(5000, 17);
    make("e.bin", data);
    open_log();
    bool offered = false;
    peer.hook = [&](const Frame& f) {
        if (offered || f.kind != Frame::SUBPACKET || peer.headers_of(T_ZFILE).size() != 1) return false;
        offered = true;
        peer.infos.push_back(f.body);
        peer.files.emplace_back();
        // The peer already holds all 5000 bytes, so the resume position is exactly the end.
        peer.pos = 5000;
        peer.send_header(T_ZRPOS, 5000);
        return true;
    };
    ASSERT_EQ(send_batch({"e.bin"}), 0);
    EXPECT_EQ(pos_of(peer.headers_of(T_ZDATA).at(0).body), 5000u);
    // A resume at the end sends one empty subpacket and nothing else.
    EXPECT_EQ(peer.sub_lens, (std::vector<int>{0}));
    EXPECT_EQ(pos_of(peer.headers_of(T_ZEOF).at(0).body), 5000u);
    EXPECT_FALSE(peer.bad_data);
    // Nothing new went out, so the line reports 0 bytes, with no "beyond the end" message.
    EXPECT_EQ(log_text().substr(0, 9), "z      0 ") << log_text();
    EXPECT_FALSE(console_has("beyond the end"));
}

// Sparse files with marks where a wrong offset would show: the first bytes,
// just below 2 GiB and the last bytes.
class LargeFile : public Sender {
protected:
    // Marks sit at the start, 64 bytes below 2^31 and 16 bytes before the end, where a wrong
    // offset would misplace them.
    static std::vector<int64_t> marks(int64_t size) { return {0, (int64_t{1} << 31) - 64, size - 16}; }
    // Each mark is its own offset between two '@', e.g. "@0@", so a mark read from the wrong place
    // cannot match.
    static Bytes mark(int64_t at) {
        const std::string text = "@" + std::to_string(at) + "@";
        return Bytes(text.begin(), text.end());
    }
    void make_sparse(const std::string& name, int64_t size) {
        const std::string path = make_file(name, "");
        // Extending the empty file leaves the space between marks reading as zeros.
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        for (int64_t at : marks(size)) {
            const Bytes m = mark(at);
            f.seekp(at);
            f.write(reinterpret_cast<const char*>(m.data()), static_cast<std::streamsize>(m.size()));
        }
    }
    // The bytes of such a file from `from` up to `to`.
    static Bytes content(int64_t size, int64_t from, int64_t to) {
        // Rebuilds the expected bytes of [from, to): zeros, with any part of a mark that falls
        // inside the window copied in. For size 2^32 - 1 and from 0xFFFFFF00 the window is 255
        // bytes, and the last mark, 12 bytes long, lands at index 239.
        Bytes b(static_cast<std::size_t>(to - from), 0);
        for (int64_t at : marks(size)) {
            const Bytes m = mark(at);
            for (std::size_t i = 0; i < m.size(); ++i) {
                const int64_t k = at + static_cast<int64_t>(i) - from;
                if (k >= 0 && k < to - from) b[static_cast<std::size_t>(k)] = m[i];
            }
        }
        return b;
    }
    // A receiver that asks for `from` at the offer, and once more for it
    // at the first ZEOF when `again`.
    void resume_at(uint32_t from, bool again) {
        // `asked` is an init-capture, so the lambda must be mutable to flip it; it keeps the
        // second request to one.
        peer.hook = [this, from, again, asked = false](const Frame& f) mutable {
            if (f.kind == Frame::SUBPACKET && peer.headers_of(T_ZFILE).size() == 1 && peer.infos.empty()) {
                peer.infos.push_back(f.body);
                peer.files.emplace_back();
                peer.pos = from;
                peer.send_header(T_ZRPOS, from);
                return true;
            }
            if (again && !asked && f.kind == Frame::HEADER && f.type == T_ZEOF) {
                asked = true;
                // The received bytes are cleared and the position reset, so the file the peer ends
                // up holding is only the last resend.
                peer.files.back().clear();
                peer.pos = from;
                peer.send_header(T_ZRPOS, from);
                return true;
            }
            return false;
        };
    }
};

TEST_F(LargeFile, PositionsNearTheEndOfFourGigabytes) {
    // A file of 4 GiB - 1 is offered whole; a receiver resuming 255 bytes
    // before its end gets those bytes and the end at 0xFFFFFFFF.
    const int64_t size = (int64_t{1} << 32) - 1;
    make_sparse("big.bin", size);
    open_log();
    const uint32_t from = 0xFFFFFF00u;
    resume_at(from, false);
    ASSERT_EQ(send_batch({"big.bin"}), 0);
    const std::string info(peer.infos.at(0).begin(), peer.infos.at(0).end());
    // "big.bin" and its NUL take the first 8 bytes of the info, so the size follows at index 8, as
    // the 11 characters "4294967295 ".
    EXPECT_EQ(info.substr(8, 11), "4294967295 ");
    EXPECT_EQ(peer.files.at(0), content(size, from, size));
    EXPECT_EQ(pos_of(peer.headers_of(T_ZEOF).at(0).body), 0xFFFFFFFFu);
    EXPECT_FALSE(peer.bad_data);
    // 0xFFFFFFFF - 0xFFFFFF00 = 255 bytes go out.
    EXPECT_EQ(log_text().substr(0, 9), "z    255 ") << log_text();
    EXPECT_TRUE(console_has("BIG.BIN, 255 bytes sent"));
}

TEST_F(LargeFile, ResendBeyondTwoGigabytesReadsThere) {
    // Positions past 2^31 are read where they are, also when asked again.
    const int64_t size = (int64_t{1} << 31) + 1;
    make_sparse("mid.bin", size);
    // 2147483584, the start of the 64-byte mark below 2^31; the file ends 65 bytes later at
    // 0x80000001.
    const uint32_t from = (1u << 31) - 64;
    resume_at(from, true);
    ASSERT_EQ(send_batch({"mid.bin"}), 0);
    EXPECT_EQ(peer.files.at(0), content(size, from, size));
    ASSERT_EQ(peer.headers_of(T_ZEOF).size(), 2u);
    EXPECT_EQ(pos_of(peer.headers_of(T_ZEOF).back().body), 0x80000001u);
    // The last ZDATA, after the second request, starts at the same position again.
    EXPECT_EQ(pos_of(peer.headers_of(T_ZDATA).back().body), from);
    EXPECT_TRUE(console_has("ZRPOS hdr, resend from 2147483584\n"));
    EXPECT_FALSE(peer.bad_data);
}

TEST_F(LargeFile, FilesThatPositionsCannotReachAreRefusedBeforeTheOffer) {
    // 4 GiB and more: the end cannot be named in 32 bits. The file fails
    // with its message and line before anything of it goes out, and the
    // receiver is told; 4 GiB - 1 is offered.
    for (const int64_t size : {int64_t{1} << 32, (int64_t{1} << 32) + 10, int64_t{5} << 30}) {
        SCOPED_TRACE(size);
        scripted::reset();
        zm_reset_state();
        peer = ReceiverPeer{};
        peer.attach();
        make_sparse("huge.bin", size);
        std::remove("ZM.LOG");
        open_log();
        EXPECT_EQ(send_batch({"huge.bin"}), -1);
        delete settings.log_file;
        settings.log_file = nullptr;
        EXPECT_TRUE(console_has("HUGE.BIN: " + std::to_string(size) + " bytes, too large for Zmodem"));
        EXPECT_TRUE(peer.headers_of(T_ZFILE).empty());
        EXPECT_TRUE(peer.headers_of(T_ZDATA).empty());
        // The refused file is logged as 'E' with 0 bytes and its name followed by -1.
        EXPECT_EQ(log_text().substr(0, 9), "E      0 ") << log_text();
        EXPECT_NE(log_text().find(" HUGE.BIN -1"), std::string::npos) << log_text();
        EXPECT_NE(testing::sent_text().find(std::string(10, '\x18') + std::string(10, '\x08')), std::string::npos);
        std::remove("HUGE.BIN");
    }
}

TEST_F(Sender, MissingFileFailsBeforeTheOffer) {
    make("a.txt", bytes("x"));
    file_info.zm_timeout = 600;
    // The first, existing file is prepared so the handshake can run before the missing name is
    // tried.
    prepare("a.txt");
    zm_send_start();
    ASSERT_EQ(zm_get_receiver_init(), 0);
    prepare("nothere.txt");
    // Opening fails inside zm_send_file, which returns -1 before any ZFILE goes out.
    EXPECT_EQ(zm_send_file(), -1);
    EXPECT_TRUE(console_has("Can't open NOTHERE.TXT!"));
    EXPECT_TRUE(peer.headers_of(T_ZFILE).empty());
}

}  // namespace
}  // namespace krt::zmtest
