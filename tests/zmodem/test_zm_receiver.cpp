// The ZMODEM receiver against a scripted sender on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>

#include "host/dos/dos_files.h"
#include "transfer/file_access.h"
#include "transfer/result_log.h"
#include "zm_fixture.h"
#include "zm_peers.h"
#include "zmodem/zm_engines.h"

namespace krt::zmtest {
namespace {

namespace fs = std::filesystem;
using File = SenderPeer::File;

Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = static_cast<uint8_t>(rng());
    return b;
}

class Receiver : public ZmTest {
protected:
    void SetUp() override {
        ZmTest::SetUp();
        settings.command = 'r';
        if (getenv("ZM_ECHO")) scripted::set_console_echo(true);
        settings.protocol = 'z';
        settings.protocol_name = "Zmodem";
        peer.attach();
    }
    void TearDown() override {
        if (settings.log_file != nullptr) {
            delete settings.log_file;
            settings.log_file = nullptr;
        }
        ZmTest::TearDown();
    }
    void open_log() { settings.log_file = DosTextFile::open_append("ZM.LOG"); }
    // A run of its own within a test: the line, the engine state, the
    // counts, the transfer log and a sender of `files` start afresh.
    void start_run(std::vector<File> files) {
        scripted::reset();
        zm_reset_state();
        settings.files_done = 0;
        settings.failed = 0;
        delete settings.log_file;
        std::remove("ZM.LOG");
        open_log();
        peer = SenderPeer{};
        peer.files = std::move(files);
        peer.attach();
    }

    // What the receive driver does, then the engine.
    int receive(const std::string& name = "") {
        set_full_name(name.c_str());
        EXPECT_EQ(name_check(), 0);
        if (file_info.short_name[0] == '\0') settings.batch = 1;
        settings.window = 1400;
        file_info.zm_timeout = 100;
        return zm_receive();
    }
    Bytes file_bytes(const std::string& name) const {
        const std::string s = read_file(name);
        return Bytes(s.begin(), s.end());
    }
    bool exists(const std::string& name) const { return fs::exists(dir_ / name); }
    std::string cancel_sequence() const {
        std::string s(10, '\x18');
        s.append(10, '\x08');
        return s;
    }
    // Sends the ZFILE of the current file in place of the peer at the
    // first ZRINIT, after `before`.
    void at_first_zrinit(std::function<void()> before) {
        peer.hook = [this, before, done = false](const Frame& f) mutable {
            if (!done && f.type == T_ZRINIT) {
                done = true;
                before();
                return true;
            }
            return false;
        };
    }

    SenderPeer peer;
};

TEST_F(Receiver, AnnouncesItselfWithTheExactZrinit) {
    struct Case {
        int16_t escape_ctl;
        const char* text;
    };
    const Case cases[] = {{0, "B010000012b0c69"}, {1, "B010000016b44ad"}};
    for (const Case& c : cases) {
        scripted::reset();
        zm_reset_state();
        settings.escape_ctl = c.escape_ctl;
        peer = SenderPeer{};
        peer.hook = [](const Frame&) { return true; };  // a silent sender
        peer.attach();
        EXPECT_EQ(receive(), -1);
        const std::string sent = testing::sent_text();
        EXPECT_EQ(sent.substr(0, 21), std::string("**\x18") + c.text + "\r\x8A\x11");
        // Ten announcements ten seconds apart, then the cancel.
        EXPECT_EQ(peer.headers_of(T_ZRINIT).size(), 10u);
        EXPECT_NEAR(static_cast<double>(scripted::now_cs()), 10000, 100);
        EXPECT_NE(sent.find(cancel_sequence()), std::string::npos);
    }
}

TEST_F(Receiver, BatchUnderTheSendersNames) {
    fs::create_directory(dir_ / "in");
    settings.list_path = "LIST.TXT";
    open_log();
    const Bytes one = random_bytes(1000, 1);
    const Bytes two = random_bytes(5000, 2);
    peer.files = {SenderPeer::file("readme.txt", one, " 13 100644"),
                  SenderPeer::file("c:/tmp/sub/file.dat", two, " 1234567 100644")};
    EXPECT_EQ(receive("in/"), 0);
    EXPECT_EQ(file_bytes("in/README.TXT"), one);
    EXPECT_EQ(file_bytes("in/FILE.DAT"), two);
    EXPECT_EQ(settings.files_done, 2);
    DosFileStatus st{};
    ASSERT_TRUE(dos_stat("IN/README.TXT", st));
    EXPECT_EQ(st.mtime, 013);
    ASSERT_TRUE(dos_stat("IN/FILE.DAT", st));
    EXPECT_EQ(st.mtime, 01234567);
    EXPECT_TRUE(console_has("Zmodem/CRC32 receive of IN/README.TXT (1000 bytes"));
    EXPECT_TRUE(console_has("IN/FILE.DAT, 5000 bytes received"));
    const std::string log = read_file("ZM.LOG");
    EXPECT_NE(log.find("z   1000  2400 bps"), std::string::npos) << log;
    EXPECT_NE(log.find("0 errors     0 1024 FILE.DAT -1"), std::string::npos) << log;
    EXPECT_EQ(read_file("LIST.TXT"), "IN/README.TXT 1000\r\nIN/FILE.DAT 5000\r\n");
    // The end: ZFIN answered by ZFIN, then "OO" from the sender.
    EXPECT_TRUE(peer.finished);
    EXPECT_EQ(peer.headers_of(T_ZFIN).size(), 1u);
    EXPECT_EQ(scripted::unread(), 0u);
}

TEST_F(Receiver, LastFilesFramesStillArrivingDoNotEndTheBatch) {
    // When the first file ends, a dozen resends of its tail (each a ZDATA,
    // its data and a ZEOF) that the sender made before it saw the end are
    // still on their way, ahead of the next offer. Its ZEOFs are answered
    // again and its data read through: the second file is taken.
    const Bytes one = random_bytes(3000, 4);
    const Bytes two = random_bytes(2000, 5);
    peer.files = {SenderPeer::file("one.bin", one), SenderPeer::file("two.bin", two)};
    int zrinits = 0;
    peer.hook = [&](const Frame& f) {
        if (f.kind == Frame::HEADER && f.type == T_ZRINIT && ++zrinits == 2)
            for (int i = 0; i < 12; ++i) peer.send(peer.frame_from(2048));
        return false;
    };
    EXPECT_EQ(receive(), 0) << scripted::console();
    EXPECT_EQ(file_bytes("ONE.BIN"), one);
    EXPECT_EQ(file_bytes("TWO.BIN"), two);
    EXPECT_EQ(settings.files_done, 2);
    EXPECT_TRUE(peer.finished);
}

TEST_F(Receiver, ZsinitSetsEscapingBothWaysAndTheAttention) {
    struct Case {
        int16_t before;
        uint8_t zf0;
        int16_t after;
        uint8_t announced;
    };
    const Case cases[] = {{1, 0x00, 0, 0x2B}, {0, 0x40, 1, 0x6B}};
    for (const Case& c : cases) {
        scripted::reset();
        zm_reset_state();
        settings.escape_ctl = c.before;
        peer = SenderPeer{};
        peer.files = {SenderPeer::file("a.txt", bytes(std::string("a\x01\x02") + "c"))};
        peer.all_ctl = c.zf0 != 0;
        peer.attach();
        at_first_zrinit([&] {
            peer.send(cat(hex_header(T_ZSINIT, {0, 0, 0, c.zf0}), subpacket(0, bytes("\x03\x7E"), 'k', peer.all_ctl)));
        });
        EXPECT_EQ(receive(), 0) << scripted::console();
        EXPECT_EQ(settings.escape_ctl, c.after);
        const auto acks = peer.headers_of(T_ZACK);
        ASSERT_GE(acks.size(), 1u);
        EXPECT_EQ(pos_of(acks[0].body), 1u);
        EXPECT_STREQ(reinterpret_cast<const char*>(zm_state.attn), "\x03\x7E");
        // The next announcement carries the new wish.
        const auto inits = peer.headers_of(T_ZRINIT);
        ASSERT_GE(inits.size(), 2u);
        EXPECT_EQ(inits[1].body[3], c.announced);
        // Bare control bytes are dropped as line noise only while escaping.
        EXPECT_EQ(file_bytes("A.TXT"), bytes(std::string("a\x01\x02") + "c"));
        std::filesystem::remove(dir_ / "A.TXT");
    }
}

TEST_F(Receiver, ZfileWithoutZcrcwIsRefusedWithZnak) {
    peer.files = {SenderPeer::file("a.txt", bytes("data"))};
    bool naked = false;
    peer.hook = [&](const Frame& f) {
        if (f.type == T_ZRINIT && !naked) {
            peer.send(cat(bin_header('C', T_ZFILE, body_of(0)), subpacket(1, peer.files[0].info, 'i')));
            return true;
        }
        if (f.type == T_ZNAK && !naked) {
            naked = true;
            peer.send(peer.zfile());
            return true;
        }
        return false;
    };
    EXPECT_EQ(receive(), 0);
    EXPECT_TRUE(naked);
    EXPECT_EQ(file_bytes("A.TXT"), bytes("data"));
}

TEST_F(Receiver, InformationWithoutDateOrSize) {
    File no_size;
    no_size.info = {'n', 'o', 0, 0};
    no_size.data = bytes("12345");
    File size_only;
    size_only.info = cat(bytes("so"), cat(Bytes{0}, cat(bytes("5"), Bytes{0})));
    size_only.data = bytes("abcde");
    peer.files = {no_size, size_only};
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(file_bytes("NO"), bytes("12345"));
    EXPECT_EQ(file_bytes("SO"), bytes("abcde"));
    EXPECT_TRUE(console_has("receive of NO (size unknown)"));
    EXPECT_TRUE(console_has("receive of SO (5 bytes"));
    // No date: the file keeps the time it was written.
    DosFileStatus st{};
    ASSERT_TRUE(dos_stat("SO", st));
    EXPECT_GT(st.mtime, 1000000000);
}

TEST_F(Receiver, NamedReceiveTakesOneFileAndRefusesTheRest) {
    peer.files = {SenderPeer::file("first.txt", bytes("one")), SenderPeer::file("second.txt", bytes("two")),
                  SenderPeer::file("th\x1bird.txt", bytes("three"))};
    EXPECT_EQ(receive("given.dat"), 0);
    EXPECT_EQ(file_bytes("GIVEN.DAT"), bytes("one"));
    EXPECT_FALSE(exists("FIRST.TXT"));
    EXPECT_FALSE(exists("SECOND.TXT"));
    EXPECT_TRUE(console_has("\rRefusing additional file [SECOND.TXT]\n"));
    EXPECT_TRUE(console_has("\rRefusing additional file [TH?IRD.TXT]\n"));
    EXPECT_EQ(peer.headers_of(T_ZSKIP).size(), 2u);
    EXPECT_EQ(settings.files_done, 1);
    EXPECT_TRUE(peer.finished);
}

TEST_F(Receiver, EofAtAnotherPositionAsksAgainWithoutUsingARetry) {
    peer.files = {SenderPeer::file("e.txt", random_bytes(120, 3))};
    int asked = 0;
    peer.hook = [&](const Frame& f) {
        if (f.type != T_ZRPOS) return false;
        ++asked;
        if (asked == 1) {
            Bytes frame = peer.frame_from(0);
            // Replace the ZEOF at 120 with one at 100.
            const Bytes eof = bin_header('C', T_ZEOF, body_of(120));
            frame.resize(frame.size() - eof.size());
            peer.send(cat(frame, bin_header('C', T_ZEOF, body_of(100))));
        } else {
            EXPECT_EQ(pos_of(f.body), 120u);
            peer.send(bin_header('C', T_ZEOF, body_of(120)));
        }
        return true;
    };
    EXPECT_EQ(receive(), 0) << scripted::console();
    EXPECT_TRUE(console_has("Bad EOF; me=120, him=100\n"));
    EXPECT_FALSE(console_has("retry"));
    EXPECT_EQ(asked, 2);
}

TEST_F(Receiver, ElevenFailuresInARowEndTheFile) {
    open_log();
    peer.files = {SenderPeer::file("t.bin", random_bytes(3000, 4))};
    int asked = 0;
    peer.hook = [&](const Frame& f) {
        if (f.type == T_ZRPOS) {
            ++asked;
            // Only the start of the data, then silence.
            if (asked == 1) {
                const Bytes d(peer.files[0].data.begin(), peer.files[0].data.begin() + 100);
                peer.send(cat(bin_header('C', T_ZDATA, body_of(0)), subpacket(1, d, 'i')));
            }
            return true;
        }
        return false;
    };
    EXPECT_EQ(receive(), -1);
    for (int left = 9; left >= 0; --left) {
        const int offset = 100;
        EXPECT_TRUE(console_has("ERROR, offset " + std::to_string(offset) + ", retry " + std::to_string(left) + "\n"))
            << left;
    }
    EXPECT_EQ(count_in_console("ERROR, offset"), 10);
    EXPECT_EQ(asked, 11);
    EXPECT_FALSE(exists("T.BIN"));
    EXPECT_NE(testing::sent_text().find(cancel_sequence()), std::string::npos);
    // The file was taken up: its failure has its line.
    EXPECT_EQ(count_in_console("T.BIN, 100 bytes failed"), 1);
    EXPECT_EQ(read_file("ZM.LOG").substr(0, 9), "E    100 ");
}

TEST_F(Receiver, GoodSubpacketRestoresTheRetryBudget) {
    const Bytes data = random_bytes(4000, 5);
    peer.files = {SenderPeer::file("g.bin", data)};
    peer.sub_len = 200;
    int asked = 0;
    peer.hook = [&](const Frame& f) {
        if (f.type != T_ZRPOS) return false;
        ++asked;
        const uint32_t p = pos_of(f.body);
        // Nine timeouts, one good subpacket, nine more timeouts, then all.
        if (asked == 10) {
            const Bytes d(data.begin() + p, data.begin() + p + 200);
            peer.send(cat(bin_header('C', T_ZDATA, body_of(p)), subpacket(1, d, 'i')));
        } else if (asked == 19) {
            peer.send(peer.frame_from(p));
        }
        return true;
    };
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(file_bytes("G.BIN"), data);
    // Two rounds of nine failures, neither of them the last allowed.
    EXPECT_EQ(count_in_console("retry 0"), 0);
    EXPECT_EQ(count_in_console("retry 1\n"), 2);
}

TEST_F(Receiver, ZcrcqIsAcknowledgedZcrceIsNot) {
    const Bytes data = random_bytes(300, 6);
    peer.files = {SenderPeer::file("q.bin", data)};
    peer.hook = [&](const Frame& f) {
        if (f.type != T_ZRPOS) return false;
        const Bytes a(data.begin(), data.begin() + 100), b(data.begin() + 100, data.begin() + 200),
            c(data.begin() + 200, data.end());
        peer.send(cat(cat(cat(bin_header('C', T_ZDATA, body_of(0)), subpacket(1, a, 'j')), subpacket(1, b, 'h')),
                      cat(bin_header('C', T_ZDATA, body_of(200)), subpacket(1, c, 'k'))));
        peer.send(bin_header('C', T_ZEOF, body_of(300)));
        return true;
    };
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(file_bytes("Q.BIN"), data);
    const auto acks = peer.headers_of(T_ZACK);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(pos_of(acks[0].body), 100u);
    EXPECT_EQ(pos_of(acks[1].body), 300u);
}

TEST_F(Receiver, FreeSpaceQueryAnswered) {
    // The answer is 32 bits: a larger disk answers the largest it holds.
    const std::pair<uint64_t, uint32_t> cases[] = {{5u * 1024 * 1024, 5u * 1024 * 1024},
                                                   {76ull << 30, 0xFFFFFFFFu}};
    for (const auto& [space, answer] : cases) {
        scripted::reset();
        zm_reset_state();
        scripted::set_free_space(space);
        peer = SenderPeer{};
        peer.attach();
        peer.files = {SenderPeer::file("a.txt", bytes("x"))};
        at_first_zrinit([&] { peer.send(hex_header(17, body_of(0))); });
        EXPECT_EQ(receive(), 0);
        const auto acks = peer.headers_of(T_ZACK);
        ASSERT_GE(acks.size(), 1u);
        EXPECT_EQ(pos_of(acks[0].body), answer);
        std::remove("A.TXT");
    }
}

TEST_F(Receiver, CommandsAreNeverCarriedOut) {
    std::string command = "touch pwned; \x1b]0;evil\x07";
    command += std::string(300, 'x');
    int compl_count = 0;
    peer.hook = [&](const Frame& f) {
        if (f.type == T_ZRINIT && compl_count == 0) {
            peer.send(cat(bin_header('C', 18, body_of(0)), subpacket(1, cat(bytes(command), Bytes{0}), 'k')));
            return true;
        }
        if (f.type == 15) {  // ZCOMPL
            if (++compl_count == 2) peer.send(bin_header('C', T_ZFIN, body_of(0)));
            return true;
        }
        return false;
    };
    EXPECT_EQ(receive(), 0);
    EXPECT_FALSE(exists("pwned"));
    EXPECT_EQ(compl_count, 2);
    EXPECT_TRUE(peer.finished);
    // The notice is cut to the message buffer and shows no control bytes.
    const std::string& c = scripted::console();
    const auto at = c.find("ZCOMMAND: [touch pwned; ?]0;evil?xxx");
    ASSERT_NE(at, std::string::npos);
    const auto end = c.find("], ignored\n", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end + 11 - at, 127u);
    const std::string notice = c.substr(at, end - at);
    EXPECT_EQ(notice.find('\x1b'), std::string::npos);
    EXPECT_EQ(notice.find('\x07'), std::string::npos);
}

TEST_F(Receiver, FinishStopsAtTheFirstOOrAfterThreeZfin) {
    // A sender that never says "OO": three ZFIN, ten seconds apart.
    peer.hook = [&](const Frame& f) {
        if (f.type == T_ZRINIT) {
            peer.send(bin_header('C', T_ZFIN, body_of(0)));
            return true;
        }
        if (f.type == T_ZFIN) {
            peer.send(bytes("x"));
            return true;
        }
        return false;
    };
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(peer.headers_of(T_ZFIN).size(), 3u);
}

TEST_F(Receiver, CompressedFramesAreDecoded) {
    Bytes data;
    for (int i = 0; i < 3000; ++i) data.push_back(static_cast<uint8_t>("~ ab"[i % 4]));
    peer.letter = 'D';
    peer.files = {SenderPeer::file("c.txt", data)};
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(file_bytes("C.TXT"), data);
    EXPECT_TRUE(console_has("Zmodem/Compress receive of C.TXT"));
}

TEST_F(Receiver, UnsafeNamesNeverLeaveTheDirectory) {
    fs::create_directory(dir_ / "in");
    peer.files = {SenderPeer::file("..", bytes("dots")), SenderPeer::file("../../evil.txt", bytes("evil")),
                  SenderPeer::file("bad\x1b[2Jname", bytes("ctl")), SenderPeer::file("sub/", bytes("empty")),
                  SenderPeer::file("ok.txt", bytes("ok"))};
    EXPECT_EQ(receive("in/"), 0);
    EXPECT_EQ(file_bytes("in/EVIL.TXT"), bytes("evil"));
    EXPECT_FALSE(exists("evil.txt"));
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "evil.txt"));
    EXPECT_EQ(file_bytes("in/BAD_[2JNAME"), bytes("ctl"));
    EXPECT_EQ(file_bytes("in/OK.TXT"), bytes("ok"));
    EXPECT_EQ(peer.headers_of(T_ZSKIP).size(), 2u);  // ".." and "sub/"
    EXPECT_TRUE(console_has("Cannot write to ..!"));
    EXPECT_EQ(settings.files_done, 3);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ / "in")) ++entries;
    EXPECT_EQ(entries, 3);
}

TEST_F(Receiver, ExistingFilesAndLinksAreLeftAlone) {
    make_file("KEEP.TXT", "old");
    make_file("outside.txt", "target");
    fs::create_symlink(dir_ / "outside.txt", dir_ / "LINK.TXT");
    peer.files = {SenderPeer::file("keep.txt", bytes("new")), SenderPeer::file("link.txt", bytes("new")),
                  SenderPeer::file("fresh.txt", bytes("new"))};
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(read_file("KEEP.TXT"), "old");
    EXPECT_EQ(read_file("outside.txt"), "target");
    EXPECT_EQ(read_file("FRESH.TXT"), "new");
    EXPECT_EQ(settings.files_done, 1);
    EXPECT_EQ(settings.failed, 0);

    // With y the plain file is replaced; the link still is not followed.
    scripted::reset();
    zm_reset_state();
    settings.files_done = 0;
    settings.overwrite = 1;
    peer = SenderPeer{};
    peer.files = {SenderPeer::file("keep.txt", bytes("new")), SenderPeer::file("link.txt", bytes("new"))};
    peer.attach();
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(read_file("KEEP.TXT"), "new");
    EXPECT_EQ(read_file("outside.txt"), "target");
    EXPECT_EQ(settings.files_done, 1);
}

// A file that fails part-way is never kept, however it fails: it leaves
// its failed line (screen and transfer log), the cause on the screen and,
// where a line is left to carry it, the cancel. Each row: the sender offers one file and, at the first
// request for its data, sends the start of the frame, then the fault.
TEST_F(Receiver, FailedFileLeavesNoPartialFile) {
    using Fault = std::function<void(SenderPeer&, const Bytes& rest)>;
    struct Case {
        const char* name;  // offered as
        std::size_t size;
        std::size_t sent;  // bytes of the frame before the fault
        Fault fault;
        const char* shown;
        bool cancel_sent;
    };
    const Case cases[] = {
        {"c.bin", 20000, 9000, [](SenderPeer&, const Bytes&) { scripted::drop_carrier(50); }, "CARRIER LOST", false},
        {"x.bin", 5000, 3000, [](SenderPeer& p, const Bytes&) { p.send(Bytes(8, 0x18)); }, "Transfer cancelled", true},
        {"k.bin", 5000, 2000,
         [](SenderPeer& p, const Bytes& rest) {
             scripted::press_key(27, 10);
             p.send(rest, 20);
         },
         "ESC by operator", true},
    };
    unsigned seed = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_run({SenderPeer::file(c.name, random_bytes(c.size, seed++))});
        peer.hook = [&](const Frame& f) {
            if (f.type != T_ZRPOS) return false;
            const Bytes frame = peer.frame_from(0);
            peer.send(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(c.sent)));
            c.fault(peer, Bytes(frame.begin() + static_cast<std::ptrdiff_t>(c.sent), frame.end()));
            return true;
        };
        EXPECT_EQ(receive(), -1);
        std::string stored = c.name;
        for (char& ch : stored) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_FALSE(exists(stored));
        EXPECT_TRUE(console_has(c.shown));
        EXPECT_TRUE(console_has("\r" + stored + ", ")) << scripted::console();
        EXPECT_TRUE(console_has(" bytes failed in "));
        const std::string log = read_file("ZM.LOG");
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_EQ(log.substr(0, 2), "E ") << log;
        EXPECT_NE(log.find(" " + stored + " -1"), std::string::npos) << log;
        EXPECT_EQ(testing::sent_text().find(cancel_sequence()) != std::string::npos, c.cancel_sent);
        EXPECT_EQ(settings.files_done, 0);
    }
}

TEST_F(Receiver, TextConversionOnRequest) {
    File f = SenderPeer::file("t.txt", bytes("a\nb\r\nc\x1Atail"));
    f.conversion = 2;  // ZCNL
    peer.files = {f, SenderPeer::file("b.bin", bytes("a\nb"))};
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(read_file("T.TXT"), "a\r\nb\r\nc");
    EXPECT_EQ(read_file("B.BIN"), "a\nb");
}

TEST_F(Receiver, CorruptedSubpacketIsAskedForAgain) {
    open_log();
    const Bytes data = random_bytes(6000, 10);
    peer.files = {SenderPeer::file("n.bin", data)};
    int asked = 0;
    bool started = false;
    peer.hook = [&](const Frame& f) {
        if (f.type == T_ZRINIT && !started) {
            // An attention string of Ctrl-C, then the offer.
            started = true;
            peer.send(cat(bin_header('C', T_ZSINIT, body_of(0)), subpacket(1, bytes("\x03"), 'k')));
            peer.send(peer.zfile());
            return true;
        }
        if (f.type == T_ZRPOS) {
            ++asked;
            Bytes frame = peer.frame_from(pos_of(f.body));
            if (asked == 1) {
                // The spoilt subpacket and a little more at once: what has
                // arrived when the error shows goes unread; the rest of the
                // frame comes after the request.
                frame[3000] ^= 0x20;
                peer.send(Bytes(frame.begin(), frame.begin() + 3600));
                peer.send(Bytes(frame.begin() + 3600, frame.end()), 1);
            } else {
                peer.send(frame);
            }
            return true;
        }
        return false;
    };
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(file_bytes("N.BIN"), data);
    // The rest of the spoilt frame, ZEOF included, arrives after the
    // request and before the resend: that ZEOF is asked over again too.
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(console_has("Bad EOF; me=2048, him=6000"));
    EXPECT_NE(peer.decoder.loose.find('\x03'), std::string::npos);  // the attention string
    EXPECT_TRUE(console_has("ERROR, offset 2048, retry 9"));
    EXPECT_NE(read_file("ZM.LOG").find("   1 errors"), std::string::npos);
}

TEST_F(Receiver, SenderFarAheadAfterARequestCostsOneRetry) {
    // A sender that goes on streaming its old frame for longer than a
    // header read takes (budget 2400 + 1400 bytes) before it hears the
    // request: the receiver asks again and the file still arrives.
    settings.line = 2400;
    open_log();
    const Bytes data = random_bytes(3000, 12);
    peer.files = {SenderPeer::file("a.bin", data)};
    int asked = 0;
    peer.hook = [&](const Frame& f) {
        if (f.type != T_ZRPOS) return false;
        if (++asked == 1) {
            peer.send(random_bytes(5000, 13));
        } else {
            peer.send(peer.frame_from(pos_of(f.body)));
        }
        return true;
    };
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(file_bytes("A.BIN"), data);
    EXPECT_TRUE(console_has("Got Error Correction Request failed"));
    EXPECT_TRUE(console_has("ERROR, offset 0, retry 9"));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(read_file("ZM.LOG").substr(0, 9), "z   3000 ");
}

TEST_F(Receiver, DataAtAnotherPositionIsAskedForAgain) {
    const Bytes data = random_bytes(500, 11);
    peer.files = {SenderPeer::file("p.bin", data)};
    int asked = 0;
    peer.hook = [&](const Frame& f) {
        if (f.type != T_ZRPOS) return false;
        peer.send(peer.frame_from(++asked == 1 ? 50 : 0));
        return true;
    };
    EXPECT_EQ(receive(), 0);
    EXPECT_TRUE(console_has("Bad data subpacket; here=0, there=50\n"));
    EXPECT_EQ(file_bytes("P.BIN"), data);
}

// Senders and lines that would hold the receiver for ever: each row ends
// within its bound with -1, no partial file, the cancel, and one "E" line
// for a file that was taken up (none when no file was offered). Floods come
// at the line's rate (2400 bps) for ten minutes; the receiver must be done
// long before: ten header reads at most, each ending at its budget (3800
// bytes) or its deadline (1000 + 1583 hundredths).
TEST_F(Receiver, FloodsAndLoopsAreBounded) {
    enum When { HANDSHAKE, DATA };
    using Start = std::function<void(SenderPeer&)>;
    struct Case {
        const char* name;
        When when;
        Start start;  // instead of the peer's answer to the first ZRINIT or ZRPOS
        std::function<bool(SenderPeer&, const Frame&)> then;  // later frames
    };
    constexpr int64_t STREAM_CS = 60000;
    constexpr int64_t BOUND_CS = 10 * 2583 + 500;
    // A prefix, then `unit` (a byte, or noise when 0) at 2400 bps.
    auto stream = [](Bytes prefix, int unit, int64_t every_cs = 20) -> Start {
        return [prefix, unit, every_cs](SenderPeer& p) {
            p.send(prefix);
            const std::size_t n = static_cast<std::size_t>(every_cs * 24 / 10);
            for (int64_t at = 0; at < STREAM_CS; at += every_cs) {
                p.send(unit == 0 ? random_bytes(n, static_cast<unsigned>(at)) : Bytes(n, static_cast<uint8_t>(unit)),
                       at);
            }
        };
    };
    auto silent = [](SenderPeer&, const Frame&) { return true; };
    const Bytes data_header = bin_header('C', T_ZDATA, body_of(0));
    const Case cases[] = {
        {"pads", HANDSHAKE, stream({}, '*'), silent},
        {"pads and XON", HANDSHAKE, stream(bytes("**"), 0x11), silent},
        {"cancels", HANDSHAKE, stream({}, 0x18), silent},
        {"noise", HANDSHAKE, stream({}, 0), silent},
        {"slow pads", HANDSHAKE, stream({}, '*', 50), silent},
        {"free-space queries for ever", HANDSHAKE, [](SenderPeer& p) { p.send(hex_header(17, body_of(0))); },
         [](SenderPeer& p, const Frame& f) {
             if (f.type == T_ZACK) p.send(hex_header(17, body_of(0)));
             return true;
         }},
        {"pads in the data", DATA, stream(data_header, '*'), silent},
        {"XON in the data", DATA, stream(data_header, 0x11), silent},
        {"ZDLE in the data", DATA, stream(data_header, 0x18), silent},
        {"noise in the data", DATA, stream(data_header, 0), silent},
        {"ZEOF at another position for ever", DATA,
         [](SenderPeer& p) { p.send(bin_header('C', T_ZEOF, body_of(7))); },
         [](SenderPeer& p, const Frame& f) {
             if (f.type == T_ZRPOS) p.send(bin_header('C', T_ZEOF, body_of(7)));
             return true;
         }},
        {"ZFILE for ever", DATA, [](SenderPeer& p) { p.send(p.zfile()); },
         [](SenderPeer& p, const Frame& f) {
             if (f.type == T_ZRPOS) p.send(p.zfile());
             return true;
         }},
    };
    for (const Case& c : cases) {
        scripted::reset();
        scripted::set_max_waits(500000);
        zm_reset_state();
        settings.line = 2400;
        settings.escape_ctl = 0;
        std::remove("ZM.LOG");
        open_log();
        peer = SenderPeer{};
        peer.files = {SenderPeer::file("f.bin", random_bytes(3000, 21))};
        peer.attach();
        const int trigger = c.when == HANDSHAKE ? T_ZRINIT : T_ZRPOS;
        peer.hook = [&, started = false](const Frame& f) mutable {
            if (started) return c.then(peer, f);
            if (f.kind != Frame::HEADER || f.type != trigger) return false;
            started = true;
            c.start(peer);
            return true;
        };
        EXPECT_EQ(receive(), -1) << c.name;
        delete settings.log_file;
        settings.log_file = nullptr;

        EXPECT_LE(scripted::now_cs(), BOUND_CS) << c.name;
        EXPECT_FALSE(exists("F.BIN")) << c.name;
        EXPECT_NE(testing::sent_text().find(cancel_sequence()), std::string::npos) << c.name;
        const std::string log = read_file("ZM.LOG");
        if (c.when == HANDSHAKE) {
            EXPECT_EQ(log, "") << c.name;
        } else {
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.name << "\n" << log;
            EXPECT_EQ(log.substr(0, 2), "E ") << c.name << "\n" << log;
        }
        // Ten announcements, or eleven resend requests and twice as many
        // rounds that use no retry, at the most.
        EXPECT_LE(peer.headers_of(T_ZRINIT).size(), 10u) << c.name;
        EXPECT_LE(peer.headers_of(T_ZRPOS).size(), 32u) << c.name;
    }
}

TEST_F(Receiver, OfferedSizesAtThe32BitBoundaries) {
    // A size is taken whole and checked against the real free space; one
    // whose end 32-bit positions cannot name is skipped with its message and
    // line, and the batch goes on with the next file.
    struct Case {
        std::string size;
        uint64_t space;
        enum { TAKEN, SKIPPED, NO_ROOM } outcome;
        std::string message;
    };
    const Case cases[] = {
        {"2147473409", 76ull << 30, Case::TAKEN, ""},  // 2 GiB - 10 KiB + 1
        {"2147483647", 76ull << 30, Case::TAKEN, ""},
        {"2147483648", 76ull << 30, Case::TAKEN, ""},
        {"4294967295", 76ull << 30, Case::TAKEN, ""},
        {"-5", 76ull << 30, Case::TAKEN, ""},  // no size
        {"4294967296", 76ull << 30, Case::SKIPPED, "BIG.BIN: 4294967296 bytes, too large for Zmodem"},
        {"4294967306", 76ull << 30, Case::SKIPPED, "BIG.BIN: 4294967306 bytes, too large for Zmodem"},
        {"99999999999999999999999", 76ull << 30, Case::SKIPPED,
         "BIG.BIN: 9223372036854775807 bytes, too large for Zmodem"},
        {"2147473409", 1ull << 30, Case::NO_ROOM,
         "\nNot enough disk space, file needs: 2147483649 bytes, avail: 1073741824\n"},
        {"4294967295", 3ull << 30, Case::NO_ROOM,
         "\nNot enough disk space, file needs: 4294977535 bytes, avail: 3221225472\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        scripted::reset();
        zm_reset_state();
        settings.failed = 0;
        scripted::set_free_space(c.space);
        peer = SenderPeer{};
        peer.attach();
        File big = SenderPeer::file("big.bin", bytes("head"));
        big.info = cat(cat(bytes("big.bin"), Bytes{0}), cat(bytes(c.size + " 0 100644"), Bytes{0}));
        peer.files = {big, SenderPeer::file("next.txt", bytes("next"))};
        std::remove("ZM.LOG");
        open_log();
        const int result = receive();
        delete settings.log_file;
        settings.log_file = nullptr;
        const std::string log = read_file("ZM.LOG");
        if (!c.message.empty()) {
            EXPECT_TRUE(console_has(c.message)) << scripted::console();
        }
        EXPECT_FALSE(console_has("-2147")) << scripted::console();
        switch (c.outcome) {
        case Case::TAKEN:
            EXPECT_EQ(result, 0);
            EXPECT_EQ(file_bytes("BIG.BIN"), bytes("head"));
            EXPECT_EQ(file_bytes("NEXT.TXT"), bytes("next"));
            if (c.size[0] != '-') {
                EXPECT_TRUE(console_has("BIG.BIN (" + c.size + " bytes, "));
            }
            break;
        case Case::SKIPPED:
            EXPECT_EQ(result, 0);
            EXPECT_FALSE(exists("BIG.BIN"));
            EXPECT_EQ(file_bytes("NEXT.TXT"), bytes("next"));
            EXPECT_EQ(log.substr(0, 9), "E      0 ") << log;
            EXPECT_NE(log.find(" BIG.BIN -1"), std::string::npos) << log;
            EXPECT_FALSE(peer.headers_of(T_ZSKIP).empty());
            EXPECT_EQ(peer.zrpos.size(), 1u);  // for the next file only
            break;
        case Case::NO_ROOM:
            EXPECT_EQ(result, -1);
            EXPECT_EQ(settings.failed, 1);
            EXPECT_FALSE(exists("BIG.BIN"));
            EXPECT_NE(log.find(" BIG.BIN -1"), std::string::npos) << log;  // the line names it
            break;
        }
        std::remove("BIG.BIN");
        std::remove("NEXT.TXT");
    }
}

TEST_F(Receiver, PositionsEndAtFourGigabytesMinusOne) {
    // A file without a size, already 0xFFFFFF00 bytes in: data up to
    // 0xFFFFFFFF is stored and ended there, with that count logged whole;
    // one byte more has no position, and the file fails before it is
    // stored, never wrapping to 0. (The count stored so far is set on the
    // receiver directly: moving 4 GiB through the scripted line is no
    // unit test.)
    const uint32_t base = 0xFFFFFF00u;
    for (const int extra : {0, 1}) {
        SCOPED_TRACE(extra);
        scripted::reset();
        zm_reset_state();
        peer = SenderPeer{};
        peer.attach();
        File f = SenderPeer::file("nosize.bin", {});
        f.info = cat(bytes("nosize.bin"), Bytes{0, 0});
        peer.files = {f};
        const Bytes data = random_bytes(255 + static_cast<std::size_t>(extra), 21);
        peer.hook = [&, done = false](const Frame& h) mutable {
            if (done || h.kind != Frame::HEADER || h.type != T_ZRPOS) return false;
            done = true;
            zm_state.rx_bytes = base;
            const Bytes first(data.begin(), data.begin() + 255);
            Bytes out = cat(bin_header('C', T_ZDATA, body_of(base)), subpacket(1, first, extra ? 'i' : 'h'));
            if (extra) out = cat(out, subpacket(1, Bytes{0x55}, 'h'));
            peer.send(cat(out, bin_header('C', T_ZEOF, body_of(base + 255))));
            return true;
        };
        std::remove("ZM.LOG");
        open_log();
        const int result = receive();
        delete settings.log_file;
        settings.log_file = nullptr;
        const std::string log = read_file("ZM.LOG");
        if (extra == 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(log.substr(0, 13), "z 4294967295 ") << log;
            EXPECT_EQ(file_bytes("NOSIZE.BIN"), data);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(console_has("NOSIZE.BIN: 4294967296 bytes, too large for Zmodem"));
            EXPECT_EQ(log.substr(0, 13), "E 4294967295 ") << log;
            EXPECT_FALSE(exists("NOSIZE.BIN"));
            EXPECT_NE(testing::sent_text().find(cancel_sequence()), std::string::npos);
            for (const uint32_t asked : peer.zrpos) EXPECT_TRUE(asked == 0 || asked >= base) << asked;
        }
        std::remove("NOSIZE.BIN");
    }
}

TEST_F(Receiver, NotEnoughSpaceEndsTheRun) {
    scripted::set_free_space(20000);
    peer.files = {SenderPeer::file("big.bin", random_bytes(15000, 12))};
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(settings.failed, 1);
    EXPECT_FALSE(exists("BIG.BIN"));
    EXPECT_TRUE(console_has("Not enough disk space, file needs: 25240 bytes"));
}

}  // namespace
}  // namespace krt::zmtest
