// The pure ZMODEM header decoder, fed without a line: headers made by the
// system's encoders (and by the independent wire model) in every format,
// split anywhere, corrupted, cut off by silence, cancelled, and preceded by
// noise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zm_wire.h"
#include "zmodem/zm_codec.h"
#include "zmodem/zm_header_decoder.h"

namespace krt {
namespace {

using zmtest::Bytes;
using Step = ZmHeaderDecoder::Step;
using Wait = ZmHeaderDecoder::Wait;

// A byte sink for the encoders: each byte they emit is appended to the vector it points at, so
// that vector must outlive the sink.
struct Collect {
    Bytes* out;
    void operator()(uint8_t c) const { out->push_back(c); }
};

// A header as the system sends it: letter 'B' is hexadecimal, 'A' 'C' 'D'
// binary; var_headers gives the lower-case letter and a length.
Bytes encode(char letter, bool var_headers, int type, const Bytes& body, bool escape_ctl = false) {
    Bytes out;
    Collect sink{&out};
    // A fresh value for every call, so an encoded header never depends on what an earlier encoding
    // left behind.
    uint8_t last_sent = 0;
    const int len = static_cast<int>(body.size());
    if (letter == 'B') {
        zm_put_hex_header(sink, var_headers, len, type, body.data());
    } else {
        // 'A' maps to format 0, 'C' to 1 and 'D' to 2, matching the format column of FORMATS
        // below; the check tests further down treat 'A' as CRC-16 and 'C' and 'D' as CRC-32.
        const int format = letter == 'A' ? 0 : letter == 'C' ? 1 : 2;
        zm_put_bin_header(sink, format, var_headers, len, type, body.data(), escape_ctl, last_sent);
    }
    return out;
}

// Every Step the decoder returned, in order; done_at stays -1 when no value gave DONE, which is
// what the ASSERT_GE checks in the tests look for.
struct Trace {
    std::vector<Step> steps;
    int done_at = -1;  // index of the value that gave DONE
};

// Feeds values (bytes, TIMEOUT, RCDO) until DONE or their end.
Trace feed_all(ZmHeaderDecoder& dec, const std::vector<int>& values) {
    // Values after the first DONE are never fed, so when DONE is reached, steps holds exactly
    // done_at + 1 entries.
    Trace run;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Step s = dec.feed(values[i]);
        run.steps.push_back(s);
        if (s == Step::DONE) {
            run.done_at = static_cast<int>(i);
            break;
        }
    }
    return run;
}

// Widens bytes to int so a byte stream can share one vector with the out-of-band TIMEOUT and RCDO
// values.
std::vector<int> values_of(const Bytes& b) { return std::vector<int>(b.begin(), b.end()); }

// Concatenation for building inputs: the left side is taken by value and extended, so {CAN} +
// header leaves both operands unchanged.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Bytes of a hexadecimal header before its XON (ZFIN and ZACK have none).
std::size_t hex_length(const Bytes& wire, int type) {
    // A hexadecimal header ends in CR, LF and an XON, except for ZFIN and ZACK, which have no XON;
    // the decoder finishes on the LF, so a ZRPOS header of n bytes should give DONE at index n -
    // 2.
    return wire.size() - (type == ZFIN || type == ZACK ? 0 : 1);
}

// One wire shape: the header letter, whether variable-length headers are on, and the format number
// the decoder should report for it.
struct Format {
    char letter;
    bool var_headers;
    uint8_t format;
};
// The four letters each appear once with fixed and once with variable headers; 'B' and 'A' both
// report format 0 and are told apart by hex().
const Format FORMATS[] = {
    {'B', false, 0}, {'A', false, 0}, {'C', false, 1}, {'D', false, 2},
    {'B', true, 0},  {'A', true, 0},  {'C', true, 1},  {'D', true, 2},
};

// Bodies that need escaping (ZDLE, XON, XOFF, CR after '@', bit 7) and
// lengths from none to the longest.
const Bytes BODIES[] = {
    {0x78, 0x56, 0x34, 0x12},
    {0x18, 0x11, 0x13, 0x91},
    {'@', 0x0D, 0x8D, 0x98},
    {0xFF, 0x00, 0x7F, 0x10},
};

// Every combination must decode with MORE on all bytes before the last one and DONE on the last
// one, with the type, body and position intact.
TEST(ZmHeaderDecoding, EveryFormatFromTheEncodersEndsOnItsLastByte) {
    for (const Format& f : FORMATS) {
        for (bool escape_ctl : {false, true}) {
            for (const Bytes& body : BODIES) {
                for (int type : {int{ZRPOS}, int{ZACK}, int{ZFIN}, int{ZDATA}, 0xC3}) {
                    const Bytes wire = encode(f.letter, f.var_headers, type, body, escape_ctl);
                    // For binary headers, the last byte of the encoding is the last byte of the
                    // header; for hexadecimal ones it is the LF before any XON.
                    const std::size_t end = f.letter == 'B' ? hex_length(wire, type) : wire.size();
                    ZmHeaderDecoder dec(f.var_headers, escape_ctl);
                    const Trace run = feed_all(dec, values_of(wire));
                    const std::string name = std::string(1, f.letter) + (f.var_headers ? " var" : "") +
                                             (escape_ctl ? " esc" : "") + " type " + std::to_string(type) +
                                             " body " + std::to_string(body[0]);
                    ASSERT_EQ(run.done_at, static_cast<int>(end) - 1) << name;
                    for (int i = 0; i < run.done_at; ++i) EXPECT_EQ(run.steps[i], Step::MORE) << name << " at " << i;
                    EXPECT_EQ(dec.result(), type) << name;
                    EXPECT_TRUE(dec.good()) << name;
                    EXPECT_FALSE(dec.bad_crc()) << name;
                    EXPECT_EQ(dec.format(), f.format) << name;
                    EXPECT_EQ(dec.hex(), f.letter == 'B') << name;
                    // Under variable headers, the reported letter has ZVARIABLE_BIT set, so 'A'
                    // comes back as 'a', as the cut-off test below expects.
                    EXPECT_EQ(dec.letter(), f.var_headers ? f.letter | ZVARIABLE_BIT : f.letter) << name;
                    // Each body in BODIES has four bytes, so hlen is 4 in both fixed and variable
                    // mode.
                    EXPECT_EQ(dec.hlen(), 4) << name;
                    EXPECT_EQ(Bytes(dec.body(), dec.body() + dec.body_count()), body) << name;
                    // The position is the first four body bytes read little-endian: {0x78, 0x56,
                    // 0x34, 0x12} gives 0x12345678. The top byte is cast to uint32_t first so that
                    // 0xFF << 24 is not done in int.
                    EXPECT_EQ(dec.position(), static_cast<uint32_t>(body[0] | body[1] << 8 | body[2] << 16) |
                                                  static_cast<uint32_t>(body[3]) << 24)
                        << name;
                }
            }
        }
    }
}

// Covers lengths from an empty body up to 16, the longest one, in all four letters with variable
// headers on.
TEST(ZmHeaderDecoding, VariableLengthsAndTheWireModelsHeaders) {
    for (int len : {0, 1, 2, 5, 15, 16}) {
        Bytes body;
        // Bodies start 0x11, 0x18, ..., so every non-empty body begins with XON and every longer
        // one follows it with ZDLE, both of which need escaping.
        for (int i = 0; i < len; ++i) body.push_back(static_cast<uint8_t>(0x11 + 7 * i));
        for (char letter : {'B', 'A', 'C', 'D'}) {
            ZmHeaderDecoder dec(true, false);
            feed_all(dec, values_of(encode(letter, true, ZSINIT, body)));
            EXPECT_EQ(dec.result(), ZSINIT) << letter << len;
            EXPECT_EQ(dec.hlen(), len) << letter << len;
            EXPECT_EQ(Bytes(dec.body(), dec.body() + dec.body_count()), body) << letter << len;
        }
    }
    // Headers as a peer writes them, from the test's own model of the wire.
    const Bytes peer[] = {zmtest::hex_header(ZRINIT, {0, 4, 0, 0x23}), zmtest::bin_header('A', ZRPOS, {1, 2, 3, 4}),
                          zmtest::bin_header('C', ZDATA, {0x18, 0x11, 0, 0}),
                          zmtest::bin_header('D', ZEOF, {9, 8, 7, 6})};
    // Parallel to peer: the type each model-built header must decode to.
    const int types[] = {ZRINIT, ZRPOS, ZDATA, ZEOF};
    for (int i = 0; i < 4; ++i) {
        // The model's headers are fixed-length, so the decoder is built with variable headers off.
        ZmHeaderDecoder dec(false, false);
        feed_all(dec, values_of(peer[i]));
        EXPECT_EQ(dec.result(), types[i]) << i;
    }
}

// Stopping after k bytes and copying the decoder must give a copy that finishes the header alone;
// all the decoder's progress has to live in its value, not in anything shared.
TEST(ZmHeaderDecoding, SplitAtEveryPositionTheStateTravelsAsAValue) {
    for (const Format& f : FORMATS) {
        const Bytes wire = encode(f.letter, f.var_headers, ZDATA, BODIES[1]);
        const std::size_t end = f.letter == 'B' ? hex_length(wire, ZDATA) : wire.size();
        for (std::size_t k = 0; k < end; ++k) {
            ZmHeaderDecoder first(f.var_headers, false);
            for (std::size_t i = 0; i < k; ++i) ASSERT_EQ(first.feed(wire[i]), Step::MORE) << f.letter << k;
            // The copy is taken before first is fed two timeouts; if the two shared state, second
            // would fail.
            ZmHeaderDecoder second = first;
            // The first one goes on with something else; the copy is unmoved.
            first.feed(TIMEOUT);
            first.feed(TIMEOUT);
            Trace run = feed_all(second, values_of(Bytes(wire.begin() + static_cast<long>(k), wire.end())));
            EXPECT_EQ(run.done_at, static_cast<int>(end - k) - 1) << f.letter << k;
            EXPECT_EQ(second.result(), ZDATA) << f.letter << k;
            // BODIES[1] is {0x18, 0x11, 0x13, 0x91}, so the little-endian position is 0x91131118.
            EXPECT_EQ(second.position(), 0x91131118u) << f.letter << k;
        }
    }
}

TEST(ZmHeaderDecoding, SilenceOrCarrierLossAtEveryPositionEndsAtOnce) {
    // Within the header, TIMEOUT and RCDO end the read; in its CR and LF
    // the header is complete and stands.
    for (const Format& f : FORMATS) {
        const Bytes wire = encode(f.letter, f.var_headers, ZRPOS, BODIES[0]);
        const std::size_t end = f.letter == 'B' ? hex_length(wire, ZRPOS) : wire.size();
        // For hex headers, trailer is the index of the CR. With k at or past it, every check digit
        // has been fed, so the header already stands. For binary headers trailer equals end and is
        // never reached, so every cut reports the line value.
        const std::size_t trailer = f.letter == 'B' ? end - 2 : end;
        for (int line : {TIMEOUT, RCDO}) {
            for (std::size_t k = 0; k < end; ++k) {
                ZmHeaderDecoder dec(f.var_headers, false);
                for (std::size_t i = 0; i < k; ++i) dec.feed(wire[i]);
                EXPECT_EQ(dec.feed(line), Step::DONE) << f.letter << k;
                // For example, a hex ZRPOS cut at the CR gives ZRPOS, but cut one byte earlier it
                // gives TIMEOUT or RCDO.
                EXPECT_EQ(dec.result(), k >= trailer ? ZRPOS : line) << f.letter << k;
                // Once DONE, the decoder keeps answering DONE even to a fresh pad.
                EXPECT_EQ(dec.feed('*'), Step::DONE);  // done stays done
            }
        }
    }
}

TEST(ZmHeaderDecoding, BadChecksAndBadDigits) {
    struct Case {
        const char* name;
        Bytes wire;
        int result;
        bool bad_crc;
    };
    Bytes crc32 = encode('C', false, ZRPOS, BODIES[0]);
    // Byte 5 is inside the body of this fixed 'C' header, so the flipped bit has to be caught by
    // the CRC-32.
    crc32[5] ^= 0x01;
    Bytes crc16 = encode('A', false, ZRPOS, BODIES[0]);
    // Flips bit 7 of the final CRC-16 byte.
    crc16.back() ^= 0x80;
    Bytes hex = encode('B', false, ZRPOS, BODIES[0]);
    // Swaps one digit for another valid digit, so parsing goes on and only the check can catch it,
    // hence bad_crc true.
    hex[6] = hex[6] == '0' ? '1' : '0';
    Bytes rle_check = encode('D', false, ZRPOS, BODIES[0]);
    // Flips bit 6 of the fourth byte from the end, inside the CRC-32 check of this format-2
    // header.
    rle_check[rle_check.size() - 4] ^= 0x40;
    const Case cases[] = {
        {"CRC-32 body", crc32, ERROR, true},
        {"CRC-16 check", crc16, ERROR, true},
        {"hex digit", hex, ERROR, true},
        {"CRC-32 check", rle_check, ERROR, true},
        {"upper-case hex", zmtest::hex_header(ZRINIT, {0, 0, 1, 0x2B}, false, true), ERROR, false},
        {"bad escape", {'*', ZDLE, 'A', ZDLE, 'z'}, ERROR, false},
        {"frame end in the body", {'*', ZDLE, 'C', 0x09, ZDLE, 'h'}, GOT_CRCE, false},
        {"CAN run in the body", {'*', ZDLE, 'C', 0x09, ZDLE, CAN, CAN, CAN, CAN}, ZCAN, false},
    };
    for (const Case& c : cases) {
        ZmHeaderDecoder dec(false, false);
        const Trace run = feed_all(dec, values_of(c.wire));
        ASSERT_GE(run.done_at, 0) << c.name;
        EXPECT_EQ(dec.result(), c.result) << c.name;
        EXPECT_EQ(dec.bad_crc(), c.bad_crc) << c.name;
        // good() is false on every failure, even when the result is a frame-end value like
        // GOT_CRCE.
        EXPECT_FALSE(dec.good()) << c.name;
    }
}

TEST(ZmHeaderDecoding, NoSingleBitFlipInTheCheckedPartPasses) {
    const Bytes body{0x12, 0x34, 0x56, 0x78};
    for (const Format& f : FORMATS) {
        const Bytes wire = encode(f.letter, f.var_headers, ZDATA, body);
        // For hexadecimal headers, end stops before the CR and LF, which are not covered by the
        // check.
        const std::size_t end = f.letter == 'B' ? hex_length(wire, ZDATA) - 2 : wire.size();
        // From the letter to the last check byte.
        const std::size_t first = f.letter == 'B' ? 3 : 2;
        for (std::size_t k = first; k < end; ++k) {
            // Only the low seven bits of each byte are flipped.
            for (int bit = 0; bit < 7; ++bit) {
                Bytes bad = wire;
                bad[k] ^= static_cast<uint8_t>(1 << bit);
                ZmHeaderDecoder dec(f.var_headers, false);
                // Two trailing timeouts make sure the decoder ends even when a flip leaves it
                // waiting for more bytes.
                feed_all(dec, values_of(bad) + std::vector<int>{TIMEOUT, TIMEOUT});
                // The flip counts as missed only if the decoder reports the same type and the same
                // four body bytes.
                const bool same = dec.result() == ZDATA && dec.body_count() == 4 &&
                                  Bytes(dec.body(), dec.body() + 4) == body;
                EXPECT_FALSE(same) << f.letter << f.var_headers << " byte " << k << " bit " << bit;
            }
        }
    }
}

TEST(ZmHeaderDecoding, CancelSequences) {
    struct Case {
        const char* name;
        std::vector<int> in;
        int result;
    };
    // A valid fixed CRC-32 ZDATA header, to follow cancel fragments that must not swallow it.
    const std::vector<int> header = values_of(encode('C', false, ZDATA, BODIES[0]));
    const Case cases[] = {
        {"five CANs", {CAN, CAN, CAN, CAN, CAN}, ZCAN},
        {"four CANs", {CAN, CAN, CAN, CAN, TIMEOUT}, TIMEOUT},
        {"pauses between them still count", {CAN, TIMEOUT, CAN, TIMEOUT, CAN, TIMEOUT, CAN, TIMEOUT, CAN}, ZCAN},
        {"another byte restores the count", {CAN, 'x', CAN, CAN, CAN, CAN, TIMEOUT}, TIMEOUT},
        {"a pad restores it", {CAN, CAN, '*', CAN, CAN, CAN, CAN, CAN, TIMEOUT}, TIMEOUT},
        {"pad then six", {'*', CAN, CAN, CAN, CAN, CAN, CAN}, ZCAN},
        {"pad then five", {'*', CAN, CAN, CAN, CAN, CAN, TIMEOUT}, TIMEOUT},
        {"lone CAN before a header", std::vector<int>{CAN} + header, ZDATA},
        {"CAN ZCRCW before a header", std::vector<int>{CAN, ZCRCW} + header, ZDATA},
        {"CAN ZCRCW then silence", {CAN, ZCRCW, TIMEOUT}, ERROR},
        {"CAN ZCRCW then loss", {CAN, ZCRCW, RCDO}, RCDO},
        {"CAN then loss", {CAN, RCDO}, RCDO},
        {"CAN with bit 7 is noise", {0x98, 0x98, 0x98, 0x98, 0x98, TIMEOUT}, TIMEOUT},
    };
    for (const Case& c : cases) {
        ZmHeaderDecoder dec(false, false);
        const Trace run = feed_all(dec, c.in);
        // Each input is built to end exactly on its last value, so no case leaves trailing input
        // unread.
        EXPECT_EQ(run.done_at, static_cast<int>(c.in.size()) - 1) << c.name;
        EXPECT_EQ(dec.result(), c.result) << c.name;
        // Only a real ZDATA header is good; ZCAN, TIMEOUT, RCDO and ERROR are not.
        EXPECT_EQ(dec.good(), c.result == ZDATA) << c.name;
    }
}

TEST(ZmHeaderDecoding, GarbageAndSkippedBytesAreReportedOneByOne) {
    struct Case {
        const char* name;
        bool escape_ctl;
        bool var_headers;
        std::vector<int> in;
        int garbage;  // GARBAGE steps
        int skipped;  // SKIPPED steps
        int last_garbage;
    };
    const std::vector<int> hex = values_of(encode('B', false, ZACK, BODIES[0]));
    const std::vector<int> bin = values_of(encode('C', false, ZACK, BODIES[0]));
    std::vector<int> hex_with_xon = hex;
    // Index 6 is the first body digit (two pads, ZDLE, 'B', two type digits), so XON and high-bit
    // XOFF land inside the hex body, where they must be skipped rather than breaking the header.
    hex_with_xon.insert(hex_with_xon.begin() + 6, {XON, XOFF_HIGH});
    std::vector<int> bin_with_ctl = values_of(encode('C', false, ZACK, BODIES[0], true));
    // With escape_ctl on, a bare control byte and a high-bit XON inside the binary body are
    // skipped; the case expects two SKIPPED steps and no GARBAGE.
    bin_with_ctl.insert(bin_with_ctl.begin() + 4, {0x01, XON_HIGH});
    const Case cases[] = {
        {"noise", false, false, values_of(zmtest::bytes("ok\x01\xC1")) + hex, 4, 0, 0xC1},
        {"extra pads", false, false, std::vector<int>{'*', '*'} + hex, 0, 2, 0},
        {"flow control in a hex body", false, false, hex_with_xon, 0, 2, 0},
        {"control bytes in a binary body under escaping", true, false, bin_with_ctl, 0, 2, 0},
        {"unknown letter", false, false, std::vector<int>{'*', ZDLE, 'X'} + bin, 1, 0, 'X'},
        {"fixed letter under variable headers", false, true,
         std::vector<int>{'*', ZDLE, 'C'} + values_of(encode('C', true, ZACK, BODIES[0])), 1, 0, 'C'},
        {"length above 16", false, true,
         std::vector<int>{'*', ZDLE, 'c', 20} + values_of(encode('C', true, ZACK, BODIES[0])), 1, 0, 20},
        {"pad then noise", false, false, std::vector<int>{'*', 'q'} + bin, 1, 0, 'q'},
        {"CAN then noise", false, false, std::vector<int>{CAN, 'q'} + bin, 1, 0, 'q'},
        // A header begun again inside a cut-off one is charged once.
        {"restart after pad and ZDLE", false, false, std::vector<int>{'*', ZDLE} + bin, 0, 1, 0},
        {"restart after a lone CAN", false, false, std::vector<int>{CAN} + bin, 0, 1, 0},
        {"restart after CAN ZCRCW", false, false, std::vector<int>{CAN, ZCRCW} + bin, 0, 1, 0},
    };
    // Each case is expected to reach the ZACK on its last value; garbage counts bytes that abandon
    // a header start, skipped counts bytes passed over without losing the header in progress.
    for (const Case& c : cases) {
        ZmHeaderDecoder dec(c.var_headers, c.escape_ctl);
        const Trace run = feed_all(dec, c.in);
        EXPECT_EQ(run.done_at, static_cast<int>(c.in.size()) - 1) << c.name;
        EXPECT_EQ(dec.result(), ZACK) << c.name;
        int garbage = 0;
        int skipped = 0;
        for (Step s : run.steps) {
            garbage += s == Step::GARBAGE;
            skipped += s == Step::SKIPPED;
        }
        EXPECT_EQ(garbage, c.garbage) << c.name;
        EXPECT_EQ(skipped, c.skipped) << c.name;
        if (c.garbage > 0) {
            // garbage() reports the most recent garbage byte, so for "noise" it is 0xC1, the last
            // of the four.
            EXPECT_EQ(dec.garbage(), c.last_garbage) << c.name;
        }
    }
}

TEST(ZmHeaderDecoding, HexHeaderEndsAfterItsCrAndLf) {
    // CR with or without bit 7 and the byte after it belong to the header;
    // another byte in place of the CR is taken and dropped.
    struct Case {
        Bytes end;
        // An offset into end, added to the header length to get the index of DONE.
        int done_at;  // index in end of the value that completes the header
    };
    const Case cases[] = {
        {{0x0D, 0x8A}, 1}, {{0x8D, 0x8A}, 1}, {{0x0D, 0x0A}, 1}, {{0x8D, '*'}, 1}, {{'*', ZDLE}, 0}, {{0x8A, 0x0D}, 0},
    };
    Bytes header = encode('B', false, ZRPOS, BODIES[0]);
    // Keeps the header up to its last check digit.
    header.resize(header.size() - 3);  // without CR, LF and XON
    for (const Case& c : cases) {
        ZmHeaderDecoder dec(false, false);
        const Trace run = feed_all(dec, values_of(zmtest::cat(header, c.end)));
        // A CR or 0x8D takes one more byte of any value and finishes on it; any other byte in the
        // CR's place finishes the header at once.
        EXPECT_EQ(run.done_at, static_cast<int>(header.size()) + c.done_at) << int(c.end[0]);
        EXPECT_EQ(dec.result(), ZRPOS);
        EXPECT_TRUE(dec.good());
    }
}

TEST(ZmHeaderDecoding, WaitsFollowTheStage) {
    struct Case {
        const char* name;
        std::vector<int> in;
        Wait wait;
    };
    const Case cases[] = {
        {"before anything", {}, Wait::FIRST},
        {"after noise", {'x'}, Wait::FIRST},
        {"after a pad", {'*'}, Wait::BYTE},
        {"at the letter", {'*', ZDLE}, Wait::BYTE},
        {"binary body", {'*', ZDLE, 'A'}, Wait::ESCAPED},
        {"inside an escape", {'*', ZDLE, 'A', ZDLE}, Wait::BYTE},
        {"inside a CAN run of an escape", {'*', ZDLE, 'A', ZDLE, CAN}, Wait::BYTE},
        {"after the escape", {'*', ZDLE, 'A', ZDLE, 'Q'}, Wait::ESCAPED},
        {"binary length", {'*', ZDLE, 'c'}, Wait::ESCAPED},
        {"hexadecimal body", {'*', '*', ZDLE, 'B', '0'}, Wait::BYTE},
        {"after a CAN", {CAN}, Wait::TENTH},
        {"after CAN ZCRCW", {CAN, ZCRCW}, Wait::TENTH},
        {"after two CANs", {CAN, CAN}, Wait::FIRST},
    };
    for (const Case& c : cases) {
        ZmHeaderDecoder dec(false, false);
        // No input here may finish a header, so the wait read afterwards is the one for the stage
        // reached.
        for (int v : c.in) ASSERT_NE(dec.feed(v), Step::DONE) << c.name;
        EXPECT_EQ(dec.wait(), c.wait) << c.name;
    }
    // The CR and LF of a hexadecimal header are waited for briefly.
    const Bytes hex = encode('B', false, ZRPOS, BODIES[0]);
    ZmHeaderDecoder dec(false, false);
    // Feeds everything except the CR, LF and XON, so all check digits are in.
    for (std::size_t i = 0; i + 3 < hex.size(); ++i) dec.feed(hex[i]);
    EXPECT_EQ(dec.wait(), Wait::TENTH);
    dec.feed(hex[hex.size() - 3]);
    EXPECT_EQ(dec.wait(), Wait::TENTH);
}

TEST(ZmHeaderDecoding, WhatWasReadStaysKnownAfterAFailure) {
    // A variable header cut off after two body bytes.
    Bytes wire = encode('A', true, ZRPOS, {0x21, 0x22, 0x23});
    // Keeps the framing bytes and the first two of three body bytes, so the header is cut inside
    // its body.
    wire.resize(7);
    ZmHeaderDecoder dec(true, false);
    feed_all(dec, values_of(wire) + std::vector<int>{TIMEOUT});
    EXPECT_EQ(dec.result(), TIMEOUT);
    EXPECT_TRUE(dec.reached_letter());
    EXPECT_TRUE(dec.body_started());
    EXPECT_EQ(dec.letter(), 'a');
    EXPECT_EQ(dec.hlen(), 3);
    // The two body bytes read before the timeout stay readable, along with the announced length of
    // 3.
    EXPECT_EQ(Bytes(dec.body(), dec.body() + dec.body_count()), (Bytes{0x21, 0x22}));
    // Silence after the pads leaves no letter.
    ZmHeaderDecoder quiet(false, false);
    feed_all(quiet, {'*', TIMEOUT});
    EXPECT_FALSE(quiet.reached_letter());
    EXPECT_FALSE(quiet.body_started());
    // With no letter reached, letter() is 0.
    EXPECT_EQ(quiet.letter(), 0);
}

TEST(ZmUnescaper, TableOfSequences) {
    struct Case {
        std::vector<int> in;
        bool escape_ctl;
        int result;
    };
    const Case cases[] = {
        {{'a'}, false, 'a'},
        {{0x80}, false, 0x80},
        {{0x01}, false, 0x01},
        {{0x01}, true, ZM_SKIP},
        {{XON}, false, ZM_SKIP},
        {{XOFF_HIGH}, false, ZM_SKIP},
        {{ZDLE, 'l'}, false, 0x7F},
        {{ZDLE, 'm'}, false, 0xFF},
        {{ZDLE, 0xD8}, false, 0x98},
        {{ZDLE, 'z'}, false, ERROR},
        {{ZDLE, 'k'}, false, GOT_CRCW},
        {{ZDLE, CAN, CAN, CAN, CAN}, false, GOT_CAN},
        {{ZDLE, CAN, CAN, 'A'}, false, 0x01},
        // A skipped byte inside an escape starts the CAN count again.
        {{ZDLE, CAN, XON, CAN, CAN, CAN, CAN}, false, GOT_CAN},
        {{ZDLE, CAN, TIMEOUT}, false, TIMEOUT},
        {{TIMEOUT}, false, TIMEOUT},
        {{RCDO}, false, RCDO},
    };
    for (const Case& c : cases) {
        ZmUnescaper u(c.escape_ctl);
        // Starts as ZM_MORE so r holds a defined value before the first feed.
        int r = ZM_MORE;
        for (std::size_t i = 0; i < c.in.size(); ++i) {
            r = u.feed(c.in[i]);
            if (i + 1 < c.in.size()) {
                // Only the last value of a case may give a final result; every earlier one must
                // give ZM_MORE or ZM_SKIP.
                EXPECT_TRUE(r == ZM_MORE || r == ZM_SKIP) << i;
            }
        }
        EXPECT_EQ(r, c.result) << c.in.size() << " " << c.in[0];
        // No case ends on ZM_MORE, so this checks that the unescaper is never left inside an
        // escape once it has produced a result, including TIMEOUT in the middle of a CAN run.
        EXPECT_EQ(u.mid_escape(), r == ZM_MORE);
    }
}

}  // namespace
}  // namespace krt
