// The pure ZMODEM codecs: escaping, headers, subpackets, run-length coding,
// the ZFILE information block and received names, checked against tables
// and the independent wire model.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "transfer/received_name.h"
#include "zm_wire.h"
#include "zmodem/zm_codec.h"

namespace krt {
namespace {

using zmtest::Bytes;

// Sink for the encoders: each wire byte they emit is appended to *out.
struct Collect {
    Bytes* out;
    void operator()(uint8_t c) const { out->push_back(c); }
};

// Bytes go one at a time through zm_put_escaped with a last_sent that carries from call to call,
// so whether a byte is escaped can depend on the one sent before it.
Bytes escaped(const Bytes& in, bool escape_ctl, uint8_t last_sent = 0) {
    Bytes out;
    Collect sink{&out};
    for (uint8_t c : in) zm_put_escaped(sink, c, escape_ctl, last_sent);
    return out;
}

TEST(ZmEscaping, TableOfBytes) {
    struct Case {
        Bytes in;
        bool escape_ctl;
        Bytes wire;
    };
    // Each case starts with last_sent 0. 0x10, 0x11, 0x13, 0x18 and their high-bit forms always go
    // out as 0x18 then the byte XOR 0x40, but 0x98 passes bare. A CR is escaped only after '@' or
    // 0xC0: 'A' then CR stays bare, '@' then CR becomes 0x18 0x4D. With escape_ctl, 0x00, 0x0D,
    // 0x12 and 0x98 are escaped while 0x20, 0x7F, 0xFF and 0x60 are not.
    const Case cases[] = {
        {{0x10}, false, {0x18, 0x50}},
        {{0x11}, false, {0x18, 0x51}},
        {{0x13}, false, {0x18, 0x53}},
        {{0x18}, false, {0x18, 0x58}},
        {{0x90}, false, {0x18, 0xD0}},
        {{0x91}, false, {0x18, 0xD1}},
        {{0x93}, false, {0x18, 0xD3}},
        {{'A', 0x0D}, false, {'A', 0x0D}},
        {{'@', 0x0D}, false, {'@', 0x18, 0x4D}},
        {{0xC0, 0x0D}, false, {0xC0, 0x18, 0x4D}},
        {{'@', 0x8D}, false, {'@', 0x18, 0xCD}},
        {{0x98, 0x12}, false, {0x98, 0x12}},
        {{0x98, 0x12}, true, {0x18, 0xD8, 0x18, 0x52}},
        {{0x00}, false, {0x00}},
        {{0x00}, true, {0x18, 0x40}},
        {{0x0D}, true, {0x18, 0x4D}},
        {{0x20, 0x7F, 0xFF, 0x60}, true, {0x20, 0x7F, 0xFF, 0x60}},
        // The escaped form's second byte counts as the last one sent: after
        // an escaped 0x00 ('@' on the wire) a CR is escaped too.
        {{0x00, 0x0D}, true, {0x18, 0x40, 0x18, 0x4D}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escaped(c.in, c.escape_ctl), c.wire)
            << "first byte " << int(c.in[0]) << " escape_ctl " << c.escape_ctl;
    }
}

// All 256 values are encoded in order and undone with the rule the table shows: 0x18 takes the
// next byte XOR 0x40.
TEST(ZmEscaping, EveryByteSurvivesTheWireModel) {
    for (int ctl = 0; ctl < 2; ++ctl) {
        Bytes all;
        for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
        const Bytes wire = escaped(all, ctl != 0);
        Bytes back;
        for (std::size_t i = 0; i < wire.size(); ++i) {
            if (wire[i] == 0x18) {
                // This works only if 0x18 never goes out bare, since a bare 0x18 would swallow the
                // byte after it.
                back.push_back(wire[++i] ^ 0x40);
            } else {
                // Nothing that a flow-controlled line would eat goes out bare.
                EXPECT_NE(wire[i] & 0x7F, 0x11);
                EXPECT_NE(wire[i] & 0x7F, 0x13);
                if (ctl) {
                    // With escape_ctl, no bare byte may have both 0x60 bits clear, that is, none
                    // in 0x00 to 0x1F or 0x80 to 0x9F.
                    EXPECT_NE(wire[i] & 0x60, 0);
                }
                back.push_back(wire[i]);
            }
        }
        EXPECT_EQ(back, all);
    }
}

std::string hex_header_text(bool var, int type, Bytes body) {
    Bytes out;
    Collect sink{&out};
    // The length passed is always 4, so body must hold at least four bytes.
    zm_put_hex_header(sink, var, 4, type, body.data());
    return std::string(out.begin(), out.end());
}

// A plain header is "B", the type, four body bytes and two check bytes as lowercase hex digits; a
// variable one is "b" with a "04" length first. Both end with CR, 0x8A and, for most types, 0x11.
TEST(ZmHexHeader, ExactTexts) {
    const std::string pre = "**\x18";
    EXPECT_EQ(hex_header_text(false, ZRQINIT, {0, 0, 0, 0}), pre + "B00000000000000\r\x8A\x11");
    EXPECT_EQ(hex_header_text(true, ZRQINIT, {0, 0, 0, 0}), pre + "b0400000000000000\r\x8A\x11");
    EXPECT_EQ(hex_header_text(false, ZRINIT, {0, 0, 1, 0x2B}), pre + "B010000012b0c69\r\x8A\x11");
    EXPECT_EQ(hex_header_text(false, ZRINIT, {0, 0, 1, 0x6B}), pre + "B010000016b44ad\r\x8A\x11");
    // ZFIN and ZACK end without XON.
    const std::string fin = hex_header_text(false, ZFIN, {0, 0, 0, 0});
    const std::string ack = hex_header_text(false, ZACK, {1, 0, 0, 0});
    EXPECT_EQ(fin.substr(fin.size() - 2), "\r\x8A");
    EXPECT_EQ(ack.substr(ack.size() - 2), "\r\x8A");
    // Matches the independent model for any body.
    EXPECT_EQ(hex_header_text(false, ZRPOS, {0x12, 0x34, 0x56, 0x78}),
              std::string(reinterpret_cast<const char*>(zmtest::hex_header(ZRPOS, {0x12, 0x34, 0x56, 0x78}).data()),
                          zmtest::hex_header(ZRPOS, {0x12, 0x34, 0x56, 0x78}).size()));
}

// Formats 0, 1 and 2 give letters A, C and D, OR 0x20 when variable; the body holds bytes the
// escaping table escapes, and last_sent starts at '@'.
TEST(ZmBinHeader, AllFormatsDecodeWithGoodChecks) {
    const Bytes body{0x18, 0x11, 0x0D, 0xFF};
    for (int format = 0; format < 3; ++format) {
        for (int var = 0; var < 2; ++var) {
            Bytes out;
            Collect sink{&out};
            uint8_t last = '@';
            zm_put_bin_header(sink, format, var != 0, 4, ZDATA, body.data(), false, last);
            zmtest::WireDecoder dec;
            const auto frames = dec.feed(out.data(), out.size());
            ASSERT_EQ(frames.size(), 1u) << format << var;
            const char letters[] = "ACD";
            EXPECT_EQ(frames[0].letter, var ? letters[format] | 0x20 : letters[format]);
            EXPECT_EQ(frames[0].type, ZDATA);
            EXPECT_EQ(frames[0].body, body);
            EXPECT_TRUE(frames[0].crc_ok);
        }
    }
}

// Gathers zm_rle_encode's output through its per-byte callback.
Bytes rle(const Bytes& in) {
    Bytes out;
    zm_rle_encode(in.data(), static_cast<int>(in.size()), [&](uint8_t c) { out.push_back(c); });
    return out;
}

Bytes repeat(int n, uint8_t c) { return Bytes(static_cast<std::size_t>(n), c); }

TEST(ZmRunLength, EncodingTable) {
    struct Case {
        Bytes in;
        Bytes out;
    };
    // A run is '~', a count byte of 0x40 + n, and the byte: five 'A' give 'E'. Two of a byte stay
    // plain, but two '~' make a run. Three to 34 spaces take two bytes, '~' and 0x20 + n - 3, so
    // 10 give 0x27; 35 and over use the usual run. Runs are capped at 127, so 300 becomes 127 +
    // 127 + 46.
    const Case cases[] = {
        {repeat(5, 'A'), {'~', 'E', 'A'}},
        {repeat(2, 'A'), {'A', 'A'}},
        {repeat(2, '~'), {'~', 'B', '~'}},
        {repeat(10, ' '), {'~', 0x27}},
        {repeat(3, ' '), {'~', 0x20}},
        {repeat(34, ' '), {'~', 0x3F}},
        {repeat(35, ' '), {'~', 0x63, ' '}},
        {repeat(40, ' '), {'~', 'h', ' '}},
        {repeat(300, 'x'), {'~', 0xBF, 'x', '~', 0xBF, 'x', '~', 0x40 + 46, 'x'}},
        {{'~'}, {'~', '@'}},
        {{}, {}},
        {{'a', 'b', 'b', 'c'}, {'a', 'b', 'b', 'c'}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rle(c.in), c.out) << "input of " << c.in.size();
        Bytes back;
        // Each encoded form must also decode back through the independent model.
        EXPECT_TRUE(zmtest::rle_decode(c.out, back));
        EXPECT_EQ(back, c.in);
    }
}

// Decodes with the engine's decoder; -1 when it refuses.
int rle_decoded(const Bytes& in, Bytes& out, int max) {
    // The output is sized to max first so the decoder writes into owned memory, then cut to what
    // it produced.
    out.assign(static_cast<std::size_t>(max), 0);
    ZmRleDecoder dec(out.data(), max);
    for (uint8_t b : in) {
        if (!dec.feed(b)) return -1;
    }
    out.resize(static_cast<std::size_t>(dec.count()));
    return dec.count();
}

TEST(ZmRunLength, DecoderLimitsAndBadCounts) {
    Bytes out;
    EXPECT_EQ(rle_decoded({'~', 0x05, 'x'}, out, 1024), -1);   // count below 1
    // 0xFF is the largest count byte: 0xFF - 0x40 = 191, beyond the 127 the encoder writes.
    EXPECT_EQ(rle_decoded({'~', 0xFF, 'x'}, out, 1024), 191);  // the longest run
    EXPECT_EQ(out, repeat(191, 'x'));
    EXPECT_EQ(rle_decoded({'~', 0xFF, 'x'}, out, 190), -1);    // a run past the end
    // 0x3F in the space form is 0x3F - 0x20 + 3 = 34 spaces, one more than fits.
    EXPECT_EQ(rle_decoded({'~', 0x3F}, out, 33), -1);          // 34 spaces into 33
    // Plain bytes count against max as well: four fit exactly and the fifth is refused.
    EXPECT_EQ(rle_decoded(repeat(5, 'a'), out, 4), -1);         // the fifth plain byte
    EXPECT_EQ(rle_decoded(repeat(4, 'a'), out, 4), 4);
    // An unfinished sequence at the end is dropped.
    EXPECT_EQ(rle_decoded({'a', '~'}, out, 10), 1);
    EXPECT_EQ(rle_decoded({'a', '~', 0x45}, out, 10), 1);
}

TEST(ZmRunLength, RandomBlocksRoundTrip) {
    // The fixed seed makes the 500 blocks the same on every run; lengths 0 to 1024 stay within the
    // 1024 the decoder is given.
    std::mt19937 rng(7);
    for (int n = 0; n < 500; ++n) {
        const int len = static_cast<int>(rng() % 1025);
        Bytes in;
        // Few distinct values and long runs, so that every rule is met.
        const uint8_t alphabet[] = {'~', ' ', 'a', 0x00, 0xFF};
        while (static_cast<int>(in.size()) < len) {
            const uint8_t b = alphabet[rng() % 5];
            const int run = 1 + static_cast<int>(rng() % 200);
            for (int k = 0; k < run && static_cast<int>(in.size()) < len; ++k) in.push_back(b);
        }
        Bytes out;
        ASSERT_EQ(rle_decoded(rle(in), out, 1024), len);
        ASSERT_EQ(out, in);
    }
}

TEST(ZmSubpacket, EachFormatMatchesTheWireModel) {
    Bytes data;
    // 600 varied bytes (i * 7 mod 256) followed by a run of 50 spaces, sent in each format with
    // each of the four subpacket ends.
    for (int i = 0; i < 600; ++i) data.push_back(static_cast<uint8_t>(i * 7));
    data.insert(data.end(), 50, ' ');
    for (int format = 0; format < 3; ++format) {
        for (uint8_t end : {ZCRCE, ZCRCG, ZCRCQ, ZCRCW}) {
            // A header first, so the decoder knows the format.
            Bytes out;
            Collect sink{&out};
            uint8_t last = 0;
            // The header's format tells the model how to read the subpacket that follows.
            zm_put_bin_header(sink, format, false, 4, ZDATA, zmtest::body_of(0).data(), false, last);
            zm_put_subpacket(sink, format, data.data(), static_cast<int>(data.size()), end, false, last);
            zmtest::WireDecoder dec;
            const auto frames = dec.feed(out.data(), out.size());
            ASSERT_EQ(frames.size(), 2u);
            EXPECT_EQ(frames[1].body, data) << format;
            EXPECT_EQ(frames[1].end, end);
            EXPECT_TRUE(frames[1].crc_ok) << format << end;
            if (format == 2) {
                // Format 2 must come out shorter than the data, which the 50-space run makes
                // possible even with the escapes the varied bytes add.
                EXPECT_LT(frames[1].raw.size(), data.size());
            }
            // The last wire byte is 0x11 exactly when the subpacket ends with ZCRCW.
            EXPECT_EQ(out.back() == 0x11, end == ZCRCW);
        }
    }
}

// The name is lowercased, the size written in decimal, the date 0x12345678 in octal as 2215053170,
// and the mode 0x81A4 in octal as 100644; the buffer is prefilled with 0x55 to show the clearing.
TEST(ZmFileInfo, BuildsNameAndNumbers) {
    uint8_t buf[1024];
    std::memset(buf, 0x55, sizeof buf);
    const int len = zm_build_file_info(buf, sizeof buf, "README.TXT", 1000, 0x12345678, 0x81A4);
    const std::string expect = std::string("readme.txt") + '\0' + "1000 2215053170 100644" + '\0';
    ASSERT_EQ(len, static_cast<int>(expect.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(len)), expect);
    EXPECT_EQ(buf[len], 0);  // the block is cleared
    EXPECT_EQ(buf[1023], 0);
    // A size is written whole, never cut to 31 or 32 bits.
    for (int64_t size : {int64_t{INT32_MAX}, int64_t{1} << 31, int64_t{UINT32_MAX}, (int64_t{1} << 32) + 10}) {
        // "big.bin" and its NUL take 8 bytes, so the numbers start at offset 8; the sizes sit on
        // both sides of 2^31 and 2^32.
        const int n = zm_build_file_info(buf, sizeof buf, "BIG.BIN", size, 0, 0);
        const auto info = zm_parse_file_info(buf, n);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 8), std::to_string(size) + " 0 0");
        EXPECT_EQ(info.size, size);
    }
}

TEST(ZmFileInfo, ParsesWhatIsThereAndNoMore) {
    struct Case {
        std::string data;
        std::string name;
        int64_t size;
        int32_t mtime;
    };
    // The size is decimal and the date octal: parsing stops at the first byte that is not a digit,
    // so "x 7" leaves both at 0 and "12 9" leaves the date at 0. Minus signs are accepted, and
    // text with no NUL is all name.
    const Case cases[] = {
        {std::string("readme.txt\0", 11) + "1000 13 100644" + '\0', "readme.txt", 1000, 11},
        {std::string("a\0\0", 3), "a", 0, 0},
        {std::string("a\0", 2) + "77", "a", 77, 0},
        {std::string("a\0", 2) + "77 ", "a", 77, 0},
        {std::string("a\0", 2) + "x 7", "a", 0, 0},
        {std::string("a\0", 2) + "12 9", "a", 12, 0},       // 9 is no octal digit
        {std::string("a\0", 2) + "-5 -1", "a", -5, -1},
        {std::string("a\0", 2) + "99999999999 777777777777", "a", 99999999999, -1},
        // Sizes are whole to 64 bits (a receiver refuses what its positions
        // cannot reach), clamped beyond.
        {std::string("a\0", 2) + "2147483648 1", "a", int64_t{1} << 31, 1},
        {std::string("a\0", 2) + "4294967295", "a", UINT32_MAX, 0},
        {std::string("a\0", 2) + "4294967306", "a", (int64_t{1} << 32) + 10, 0},
        {std::string("a\0", 2) + "9223372036854775808", "a", INT64_MAX, 0},
        {std::string("a\0", 2) + "-99999999999999999999", "a", INT64_MIN, 0},
        {"no-nul-at-all", "no-nul-at-all", 0, 0},
        {"", "", 0, 0},
        // The text ends at its NUL: a date after it is not read.
        {std::string("f\0", 2) + "10" + '\0' + " 7", "f", 10, 0},
    };
    for (const Case& c : cases) {
        // The case data holds NULs, so its length is passed explicitly.
        const auto info = zm_parse_file_info(reinterpret_cast<const uint8_t*>(c.data.data()),
                                             static_cast<int>(c.data.size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.name), static_cast<std::size_t>(info.name_len)),
                  c.name);
        EXPECT_EQ(info.size, c.size) << c.data;
        EXPECT_EQ(info.mtime, c.mtime) << c.data;
    }
}

TEST(ZmLocalName, LastComponentCleanedAndCut) {
    struct Case {
        std::string remote;
        const char* local;  // nullptr: refused
    };
    // The last component after '/', '\\' or ':' is uppercased, and control bytes and 0x85 become
    // '_'. Over 12 characters, the last extension is kept if it fits: "archive.tar" is cut to 9 so
    // ".gz" fits in 12, while a longer extension is just cut at 12. Names that leave nothing, ".",
    // or ".." are refused.
    const Case cases[] = {
        {"readme.txt", "README.TXT"},
        {"c:/tmp/sub/file.dat", "FILE.DAT"},
        {"..\\..\\autoexec.bat", "AUTOEXEC.BAT"},
        {"C:CONFIG.SYS", "CONFIG.SYS"},
        {"../../etc/passwd", "PASSWD"},
        {"random_1MiB.bin", "RANDOM_1.BIN"},
        {"archive.tar.gz", "ARCHIVE.T.GZ"},
        {"a.b.c", "A.B.C"},
        {"averylongname", "AVERYLONGNAM"},
        {"x.averylongextension", "X.AVERYLONGE"},
        {"bad\x1b[2Jname.t\x07x", "BAD_[2JN.T_X"},
        {"trailing.", "TRAILING."},
        {".profile", ".PROFILE"},
        {"x\x85y", "X_Y"},
        {"", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"dir/", nullptr},
        {"dir/..", nullptr},
        {"C:", nullptr},
    };
    for (const Case& c : cases) {
        // Twelve characters and a NUL; a refused name leaves an empty string.
        char out[13];
        const bool ok = make_received_name(reinterpret_cast<const uint8_t*>(c.remote.data()),
                                      static_cast<int>(c.remote.size()), out, sizeof out);
        if (c.local == nullptr) {
            EXPECT_FALSE(ok) << c.remote;
            EXPECT_STREQ(out, "");
        } else {
            EXPECT_TRUE(ok) << c.remote;
            EXPECT_STREQ(out, c.local) << c.remote;
        }
    }
}

TEST(ZmFrameNames, TableAndNegativeCodes) {
    EXPECT_STREQ(zm_frame_name(ZRQINIT), "ZRQINIT");
    EXPECT_STREQ(zm_frame_name(ZSTDERR), "ZSTDERR");
    // Codes outside the name table, 20 and 200 here, give "xxxxx"; the negative result codes have
    // names of their own.
    EXPECT_STREQ(zm_frame_name(20), "xxxxx");
    EXPECT_STREQ(zm_frame_name(200), "xxxxx");
    EXPECT_STREQ(zm_frame_name(ERROR), "ERROR");
    EXPECT_STREQ(zm_frame_name(TIMEOUT), "TIMEOUT");
    EXPECT_STREQ(zm_frame_name(RCDO), "No Carrier Detect");
    EXPECT_STREQ(zm_frame_name(TOO_MUCH_GARBAGE), "Error Correction Request failed");
}

}  // namespace
}  // namespace krt
