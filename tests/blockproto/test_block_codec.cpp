// Pure codecs of the block protocols: framing, the two kinds of block 0,
// names from the remote, and the SEAlink resume request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blockproto/block_frame.h"
#include "blockproto/block_headers.h"
#include "blockproto/resume_request.h"
#include "transfer/received_name.h"

namespace krt {
namespace {

// Bit-by-bit CRC-16/XMODEM, independent of the table.
uint16_t crc16_reference(const uint8_t* p, std::size_t n) {
    // Starts at zero. Each byte enters the top eight bits and is shifted out most significant bit
    // first, with 0x1021 XORed in whenever a set bit leaves; there is no final XOR. Empty input
    // gives 0.
    uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Byte i is seed + 7i modulo 256. Because 7 is odd, any 256 consecutive bytes take every value
// once. Seed 1 gives 1, 8, 15 and so on.
std::vector<uint8_t> pattern(std::size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// Views a C string as bytes for the codec calls that take uint8_t pointers.
const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// The expected length is start, number and complement, then the data, then two CRC bytes or one
// checksum byte: 3 + 128 + 2 = 133 and 3 + 1024 + 1 = 1028. The number byte is the block number
// modulo 256, so 300 gives 0x2C.
TEST(BlockFrame, LayoutOfEveryKind) {
    struct Case {
        int32_t number;
        uint16_t size;
        int16_t mode;
        uint8_t start, number_byte;
        int length;
    };
    const Case cases[] = {
        {1, 128, CHECK_CRC, SOH, 0x01, 133},
        {1, 128, CHECK_SUM, SOH, 0x01, 132},
        {7, 1024, CHECK_CRC, STX, 0x07, 1029},
        {7, 1024, CHECK_SUM, STX, 0x07, 1028},
        {256, 128, CHECK_CRC, SOH, 0x00, 133},     // wraps: number 0x00, complement 0xFF
        {300, 128, CHECK_CRC, SOH, 0x2C, 133},
        {0, 128, CHECK_UNDECIDED, SOH, 0x00, 133}, // undecided sends a CRC
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        // Seeding with the block number gives each case different data.
        const std::vector<uint8_t> data = pattern(c.size, static_cast<uint8_t>(c.number));
        uint8_t out[MAX_FRAME];
        ASSERT_EQ(frame_block(out, c.number, data.data(), c.size, c.mode), c.length);
        EXPECT_EQ(out[0], c.start);
        EXPECT_EQ(out[1], c.number_byte);
        // The number plus its complement must make 0xFF; for 256 that is 0x00 and 0xFF.
        EXPECT_EQ(out[2], 0xFF - c.number_byte);
        EXPECT_EQ(std::memcmp(out + 3, data.data(), c.size), 0);
        // The checksum is the byte sum cut to eight bits. Every other mode, undecided included,
        // must carry the CRC high byte first after the data.
        if (c.mode == CHECK_SUM) {
            unsigned sum = 0;
            for (uint8_t b : data) sum += b;
            EXPECT_EQ(out[3 + c.size], sum & 0xFF);
        } else {
            const uint16_t crc = crc16_reference(data.data(), c.size);
            EXPECT_EQ(out[3 + c.size], crc >> 8);
            EXPECT_EQ(out[4 + c.size], crc & 0xFF);
        }
    }
}

// 128 * 0xFF = 32640 = 0x7F80, so the expected byte is 0x80: the carry is dropped, not saturated.
TEST(BlockFrame, ChecksumWrapsAtEightBits) {
    const std::vector<uint8_t> ff(128, 0xFF);
    EXPECT_EQ(block_checksum(ff.data(), 128), static_cast<uint8_t>(128 * 0xFF));
}

// The name goes out lower-cased with a NUL, then the size in decimal and the time and mode in
// octal. sizeof expected includes the NUL after the text, so that terminator is checked, and every
// later byte must be zero.
TEST(YmodemHeader, BuildsNameAndInfoText) {
    uint8_t block[HEADER_BLOCK_SIZE];
    build_ymodem_header(block, "FOO.BAR", 1500, 0x3A0A8453, 0100644);
    const char expected[] = "foo.bar\0" "1500 7202502123 100644";
    EXPECT_EQ(std::memcmp(block, expected, sizeof expected), 0);
    for (std::size_t i = sizeof expected; i < HEADER_BLOCK_SIZE; ++i) EXPECT_EQ(block[i], 0) << i;

    // A zero size, time and mode still each get a digit.
    build_ymodem_header(block, "EMPTY", 0, 0, 0);
    const char empty[] = "empty\0" "0 0 0";
    EXPECT_EQ(std::memcmp(block, empty, sizeof empty), 0);
}

// h.name points into the block with h.name_len bytes, and the name keeps the builder's lower case.
TEST(YmodemHeader, ParsesWhatTheSenderBuilds) {
    uint8_t block[HEADER_BLOCK_SIZE];
    build_ymodem_header(block, "DATA.BIN", 123456, 1700000000, 0100600);
    const YmodemHeader h = parse_ymodem_header(block, HEADER_BLOCK_SIZE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.name), h.name_len), "data.bin");
    EXPECT_TRUE(h.has_size);
    EXPECT_EQ(h.size, 123456);
    EXPECT_TRUE(h.has_mtime);
    EXPECT_EQ(h.mtime, 1700000000);
}

// Each text gets its explicit length, because a std::string built from the literal would stop at
// the embedded NUL: "foo.bar" plus NUL is 8 bytes and the info 22, hence 30. Time 20000000000
// octal is 2 * 8^10 = 2^31, just past 31 bits, so no time is reported. Size 2^63 sets
// size_too_large instead of giving a size.
TEST(YmodemHeader, TextsThatDoNotParse) {
    struct Case {
        std::string text;  // the whole block content before the zero fill
        int name_len;
        bool has_size;
        int64_t size;
        bool has_mtime;
        int32_t mtime;
        bool too_large = false;
    };
    const Case cases[] = {
        {std::string("foo.bar\0" "1500 5265204163 100644", 30), 7, true, 1500, true, 718604403},
        {std::string("foo.bar\0" "1500 13132022377", 24), 7, true, 1500, true, 1499997439},
        {std::string("foo.bar\0" "1500 20000000000", 24), 7, true, 1500, false, 0},  // time beyond 31 bits
        {std::string("a\0" "99999999999 1", 15), 1, true, 99999999999, true, 1},
        // Sizes are whole up to 63 bits; beyond, they are told apart from none.
        {std::string("a\0" "9223372036854775807 1", 23), 1, true, INT64_MAX, true, 1},
        {std::string("a\0" "9223372036854775808 1", 23), 1, false, 0, false, 0, true},
        {std::string("a\0" "123456789012345678901234567890", 32), 1, false, 0, false, 0, true},
        {std::string("a\0" "-5 1", 6), 1, false, 0, false, 0},
        {std::string("a\0" "12", 4), 1, true, 12, false, 0},
        {std::string("a\0" "12 89", 7), 1, true, 12, false, 0},   // 8 and 9 are no octal digits
        {std::string("a\0" "  7\t17", 8), 1, true, 7, true, 15},
        {std::string("a\0" "x", 3), 1, false, 0, false, 0},
        {std::string("\0" "1 1", 4), 0, true, 1, true, 1},        // empty name: end of batch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(c.text.find('\0') + 1));
        // Zeroed, so the bytes after the text are the zero fill a real block 0 carries.
        uint8_t block[HEADER_BLOCK_SIZE] = {};
        std::memcpy(block, c.text.data(), c.text.size());
        const YmodemHeader h = parse_ymodem_header(block, HEADER_BLOCK_SIZE);
        EXPECT_EQ(h.name_len, c.name_len);
        EXPECT_EQ(h.has_size, c.has_size);
        EXPECT_EQ(h.size_too_large, c.too_large);
        if (c.has_size) {
            EXPECT_EQ(h.size, c.size);
        }
        EXPECT_EQ(h.has_mtime, c.has_mtime);
        if (c.has_mtime) {
            EXPECT_EQ(h.mtime, c.mtime);
        }
    }
}

// Sizes around the 31- and 32-bit boundaries go out whole in block 0 and
// come back whole; the SEAlink header carries every size below 4 GiB.
TEST(FileHeaders, SizesAtThe32BitBoundariesRoundTrip) {
    // 5 << 30 is 5368709120, above 32 bits like 2^32 + 10.
    const int64_t sizes[] = {INT32_MAX, int64_t{1} << 31, UINT32_MAX, (int64_t{1} << 32) + 10,
                             int64_t{5} << 30};
    for (int64_t size : sizes) {
        SCOPED_TRACE(size);
        uint8_t block[HEADER_BLOCK_SIZE];
        build_ymodem_header(block, "BIG.BIN", size, 0x3A0A8453, 0100644);
        // "big.bin" and its NUL take 8 bytes, so the info text starts at offset 8 and runs to the
        // zero fill.
        const std::string text(reinterpret_cast<const char*>(block) + 8);
        EXPECT_EQ(text, std::to_string(size) + " 7202502123 100644");
        const YmodemHeader y = parse_ymodem_header(block, HEADER_BLOCK_SIZE);
        ASSERT_TRUE(y.has_size);
        EXPECT_EQ(y.size, size);
        EXPECT_EQ(y.mtime, 0x3A0A8453);
        // The SEAlink size field holds 32 bits, so larger sizes are tried only in YMODEM.
        if (size > UINT32_MAX) continue;
        build_sealink_header(block, static_cast<uint32_t>(size), 0x3A0A8453, "BIG.BIN", "KRT v3.01", false);
        const SealinkHeader s = parse_sealink_header(block, HEADER_BLOCK_SIZE);
        EXPECT_EQ(s.size, static_cast<uint32_t>(size));
        EXPECT_EQ(s.mtime, 0x3A0A8453);
    }
}

TEST(YmodemHeader, BlockWithoutNulsStaysInsideTheBlock) {
    // The parser is given exactly the block: a name filling all of it, or
    // digits running to its end, must not be read past.
    std::vector<uint8_t> name_only(HEADER_BLOCK_SIZE, 'n');
    // With 128 name bytes and no NUL, the whole block is the name and nothing is left to read as a
    // size.
    YmodemHeader h = parse_ymodem_header(name_only.data(), HEADER_BLOCK_SIZE);
    EXPECT_EQ(h.name_len, HEADER_BLOCK_SIZE);
    EXPECT_FALSE(h.has_size);

    // 'a', NUL, then 126 sevens: a number that long cannot be held, so no size is reported rather
    // than a wrapped one.
    std::vector<uint8_t> digits(HEADER_BLOCK_SIZE, '7');
    digits[0] = 'a';
    digits[1] = 0;
    h = parse_ymodem_header(digits.data(), HEADER_BLOCK_SIZE);
    EXPECT_EQ(h.name_len, 1);
    EXPECT_FALSE(h.has_size);  // 126 digits do not fit

    // Length 10 covers 'a', NUL, "111", a space and "1111". The buffer beyond holds more '1's, so
    // a parse that read past the length would see a longer time. 1111 octal is 585.
    std::vector<uint8_t> tail(HEADER_BLOCK_SIZE, 0);
    tail[0] = 'a';
    std::memset(tail.data() + 2, '1', HEADER_BLOCK_SIZE - 2);
    tail[2 + 3] = ' ';
    h = parse_ymodem_header(tail.data(), 2 + 3 + 1 + 4);  // "111 1111" at the very end
    EXPECT_TRUE(h.has_size);
    EXPECT_EQ(h.size, 111);
    EXPECT_TRUE(h.has_mtime);
    EXPECT_EQ(h.mtime, 01111);
}

// Layout: size little-endian at 0, time little-endian at 4, name from 8, program from 25,
// overdrive flag at 40.
TEST(SealinkHeader, LayoutAndRoundTrip) {
    uint8_t block[HEADER_BLOCK_SIZE];
    build_sealink_header(block, 0x01020304, 0x5A6B7C8D, "REPORT.TXT", "KRT v3.01", true);
    // 0x01020304 and 0x5A6B7C8D, least significant byte first.
    const uint8_t head[8] = {0x04, 0x03, 0x02, 0x01, 0x8D, 0x7C, 0x6B, 0x5A};
    EXPECT_EQ(std::memcmp(block, head, 8), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 8), "REPORT.TXT");
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 25), "KRT v3.01");
    EXPECT_EQ(block[40], 1);
    EXPECT_EQ(block[41], '1');
    for (int i = 42; i < HEADER_BLOCK_SIZE; ++i) EXPECT_EQ(block[i], 0) << i;

    const SealinkHeader h = parse_sealink_header(block, HEADER_BLOCK_SIZE);
    EXPECT_EQ(h.size, 0x01020304);
    EXPECT_EQ(h.mtime, 0x5A6B7C8D);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.name), h.name_len), "REPORT.TXT");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.program), h.program_len), "KRT v3.01");
    EXPECT_TRUE(h.overdrive);

    // Overdrive off clears byte 40 and parses back as false.
    build_sealink_header(block, 5, 6, "A", "KRT/2 v3.01", false);
    EXPECT_EQ(block[40], 0);
    EXPECT_FALSE(parse_sealink_header(block, HEADER_BLOCK_SIZE).overdrive);
}

TEST(SealinkHeader, FieldsWithoutNulsAreCutToTheirPlace) {
    // Without NULs, each field is cut to its own place rather than running into the next.
    std::vector<uint8_t> block(HEADER_BLOCK_SIZE, 'Z');
    const SealinkHeader h = parse_sealink_header(block.data(), HEADER_BLOCK_SIZE);
    EXPECT_EQ(h.name_len, SEALINK_NAME_SIZE);
    EXPECT_EQ(h.program_len, SEALINK_PROGRAM_SIZE);
    // A short buffer: fields beyond it read as absent.
    const SealinkHeader s = parse_sealink_header(block.data(), 10);
    // With only 10 bytes the name gets 10 - 8 = 2 of them and the program none. The overdrive byte
    // lies outside the buffer, so it reads false.
    EXPECT_EQ(s.name_len, 2);
    EXPECT_EQ(s.program_len, 0);
    EXPECT_FALSE(s.overdrive);

    // Over-long texts are cut so the name's NUL lands at offset 24 at the latest and the program's
    // at 39, leaving the next field intact.
    uint8_t long_name[HEADER_BLOCK_SIZE];
    build_sealink_header(long_name, 1, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "A-VERY-LONG-PROGRAM-NAME", false);
    EXPECT_EQ(long_name[8 + 16], 0);
    EXPECT_EQ(long_name[25 + 14], 0);
}

// Only the part after the last '/', '\\' or ':' is kept, upper-cased. ESC, 0x7F and 0x85 become
// '_'. A result of ".", "..", or nothing is refused, but "..." passes. Long names are shortened to
// fit the 12 characters before the buffer's NUL, as in ARCHIVE.T.GZ.
TEST(ReceivedName, ReducedToASafeLastComponent) {
    struct Case {
        std::string raw;
        const char* expected;  // nullptr: refused
    };
    const Case cases[] = {
        {"foo.bar", "FOO.BAR"},
        {"../../etc/passwd", "PASSWD"},
        {"/etc/shadow", "SHADOW"},
        {"C:\\DOS\\CMD.EXE", "CMD.EXE"},
        {"c:autoexec.bat", "AUTOEXEC.BAT"},
        {"a\x1b[2Jb", "A_[2JB"},
        {std::string("x\x7f\x85y", 4), "X__Y"},
        {"dir/", nullptr},
        {"..", nullptr},
        {".", nullptr},
        {"sub/..", nullptr},
        {"", nullptr},
        {"averylongfilename.txt", "AVERYLON.TXT"},  // cut to the 8.3 buffer
        {"archive.tar.gz", "ARCHIVE.T.GZ"},
        {"x.averylongextension", "X.AVERYLONGE"},
        {"...", "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        char out[13];
        // Prefilled with 'q', so a result left unterminated, or a refusal that did not empty the
        // buffer, would show in the comparison.
        std::memset(out, 'q', sizeof out);
        const bool ok = make_received_name(bytes(c.raw.c_str()), static_cast<int>(c.raw.size()), out, sizeof out);
        EXPECT_EQ(ok, c.expected != nullptr);
        EXPECT_STREQ(out, c.expected ? c.expected : "");
    }
}

// Feeds a whole request; returns the final step.
ResumeRequest::Step feed_all(ResumeRequest& r, const std::vector<uint8_t>& in) {
    // Starts at MORE, so input that runs out before a verdict yields MORE. Bytes after the verdict
    // are not fed.
    ResumeRequest::Step step = ResumeRequest::Step::MORE;
    for (uint8_t c : in) {
        step = r.feed(c);
        if (step != ResumeRequest::Step::MORE) break;
    }
    return step;
}

// Digits, ETX, then the CRC of the digits alone, low byte first. crc_delta shifts the CRC to
// damage it. An empty digit string gets CRC 0.
std::vector<uint8_t> request_for(const std::string& digits, int crc_delta = 0) {
    std::vector<uint8_t> v(digits.begin(), digits.end());
    const uint16_t crc = static_cast<uint16_t>(crc16_reference(v.data(), v.size()) + crc_delta);
    v.push_back(ETX);
    v.push_back(static_cast<uint8_t>(crc & 0xFF));
    v.push_back(static_cast<uint8_t>(crc >> 8));
    return v;
}

// Up to ten digits are taken, so 9999999999 is the largest block. Eleven digits, a non-digit or no
// digits are refused. A request still missing its high CRC byte stays waiting.
TEST(ResumeRequest, AcceptsAndRefuses) {
    struct Case {
        std::vector<uint8_t> in;
        ResumeRequest::Step step;
        int64_t block;
    };
    const Case cases[] = {
        {request_for("12"), ResumeRequest::Step::ACCEPTED, 12},
        {request_for("0"), ResumeRequest::Step::ACCEPTED, 0},
        {request_for("9999999999"), ResumeRequest::Step::ACCEPTED, 9999999999},
        {request_for("12", 1), ResumeRequest::Step::REFUSED, 0},
        {request_for("12345678901"), ResumeRequest::Step::REFUSED, 0},  // 11 digits
        {request_for("1a"), ResumeRequest::Step::REFUSED, 0},
        {request_for(""), ResumeRequest::Step::REFUSED, 0},
        {{'1', '2', ETX, 0x00}, ResumeRequest::Step::MORE, 0},           // check still due
    };
    for (const Case& c : cases) {
        ResumeRequest r;
        const ResumeRequest::Step step = feed_all(r, c.in);
        EXPECT_EQ(step, c.step);
        if (step == ResumeRequest::Step::ACCEPTED) {
            EXPECT_EQ(r.block(), c.block);
        }
    }
    // Once accepted, the parser keeps its digits and refuses any further byte.
    ResumeRequest r;
    ASSERT_EQ(feed_all(r, request_for("12")), ResumeRequest::Step::ACCEPTED);
    EXPECT_STREQ(r.digits(), "12");
    EXPECT_EQ(r.feed('1'), ResumeRequest::Step::REFUSED);  // nothing more after the end
}

}  // namespace
}  // namespace krt
