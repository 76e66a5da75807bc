// The frame layer and the subpacket reader on the scripted line.
#include <gtest/gtest.h>

#include "zm_fixture.h"
#include "zmodem/zm_codec.h"

namespace krt::zmtest {
namespace {

using Frame = ZmTest;

TEST_F(Frame, EscapedReaderTable) {
    struct Case {
        Bytes in;
        bool escape_ctl;
        int result;
    };
    const Case cases[] = {
        {{ZDLE, 'l'}, false, 0x7F},
        {{ZDLE, 'm'}, false, 0xFF},
        {{ZDLE, 'Z'}, false, 0x1A},
        {{ZDLE, 0xD8}, false, 0x98},
        {{ZDLE, 'z'}, false, ERROR},
        {{ZDLE, 0x18, 0x18, 0x18, 0x18}, false, GOT_CAN},
        {{ZDLE, 0x18, 0x18, 'A'}, false, 0x01},
        {{ZDLE, 'h'}, false, GOT_CRCE},
        {{ZDLE, 'k'}, false, GOT_CRCW},
        {{ZDLE, 0x11, 0x93, 'A'}, false, 0x01},
        {{0x11, 0x13, 0x91, 0x93, 'a'}, false, 'a'},
        {{0x01, 'a'}, false, 0x01},
        {{0x01, 'a'}, true, 'a'},
        {{ZDLE, 0x05, 'Q'}, true, 0x11},
        {{ZDLE, 0x05}, false, ERROR},
        {{0x80}, false, 0x80},
        {{0xFF}, false, 0xFF},
    };
    for (const Case& c : cases) {
        scripted::reset();
        settings.escape_ctl = c.escape_ctl;
        feed(c.in);
        EXPECT_EQ(zm_read_byte(), c.result) << "first bytes " << int(c.in[0]) << " " << int(c.in.back());
    }
}

TEST_F(Frame, ReadersWaitTheHeaderTimeout) {
    file_info.zm_timeout = 100;
    EXPECT_EQ(zm_read_byte(), TIMEOUT);
    EXPECT_NEAR(static_cast<double>(scripted::now_cs()), 1000, 20);
    feed("5");
    EXPECT_EQ(zm_read_hex(), TIMEOUT);
    feed("5G");
    EXPECT_EQ(zm_read_hex(), ERROR);
    feed("5A");  // upper case is no digit here
    EXPECT_EQ(zm_read_hex(), ERROR);
    feed("\x11" "5\x13" "f");
    EXPECT_EQ(zm_read_hex(), 0x5F);
    scripted::drop_carrier();
    EXPECT_EQ(zm_read_7bit(), RCDO);
}

TEST_F(Frame, HeaderOfEveryFormat) {
    const Bytes body = body_of(0x12345678);
    const Bytes headers[] = {
        hex_header(ZRPOS, body), bin_header('A', ZRPOS, body), bin_header('C', ZRPOS, body),
        bin_header('D', ZRPOS, body)};
    const uint8_t formats[] = {0, 0, 1, 2};
    for (int i = 0; i < 4; ++i) {
        zm_reset_state();
        feed(headers[i]);
        EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), ZRPOS) << i;
        EXPECT_EQ(zm_state.rx_pos, 0x12345678u);
        EXPECT_EQ(zm_state.rx_format, formats[i]);
        EXPECT_EQ(zm_state.var_headers, 0);
    }
    // The hex header's CR and LF are read with it; its XON is left.
    EXPECT_EQ(scripted::unread(), 0u);
}

TEST_F(Frame, VariableHeaderSetsVariableModeAndRefusesFixedOnes) {
    const Bytes body = body_of(7);
    feed(bin_header('c', ZACK, body));
    EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), ZACK);
    EXPECT_EQ(zm_state.var_headers, 1);
    EXPECT_EQ(zm_state.rx_hlen, 4);
    // A fixed header from now on is garbage; the next variable one counts.
    feed(cat(bin_header('C', ZRPOS, body_of(1)), bin_header('a', ZRPOS, body_of(2))));
    EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), ZRPOS);
    EXPECT_EQ(zm_state.rx_pos, 2u);
    feed(hex_header(ZNAK, body_of(3), true));
    EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), ZNAK);
    EXPECT_TRUE(console_has("Got ZNAK hdr"));
}

TEST_F(Frame, ShortAndOverlongVariableBodies) {
    // A two-byte body overwrites only two bytes of the position.
    zm_state.rx_header[2] = 0x33;
    feed(bin_header('c', ZRPOS, {0x01, 0x02}));
    EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), ZRPOS);
    EXPECT_EQ(zm_state.rx_pos, 0x00330201u);
    // A length above 16 is garbage; the header after it is read.
    Bytes bad{'*', ZDLE, 'c', 20};
    feed(cat(bad, bin_header('c', ZACK, body_of(5))));
    EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), ZACK);
    // 16 is the longest body.
    feed(bin_header('c', ZACK, Bytes(16, 0x5A)));
    EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), ZACK);
    EXPECT_EQ(zm_state.rx_header[15], 0x5A);
}

TEST_F(Frame, RepeatedPadsAndHighPad) {
    feed(cat(Bytes{'*'}, hex_header(ZRINIT, body_of(0))));
    EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), ZRINIT);
    Bytes h = bin_header('A', ZFIN, body_of(0));
    h[0] = 0xAA;
    feed(h);
    EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), ZFIN);
}

TEST_F(Frame, FailuresAndTheirMessages) {
    struct Case {
        Bytes in;
        int result;
        const char* message;
    };
    Bytes bad_crc = bin_header('C', ZRPOS, body_of(1));
    bad_crc[5] ^= 0x01;
    const Case cases[] = {
        {hex_header(ZRINIT, {0, 0, 1, 0x2B}, false, true), ERROR, "Got ERROR \n"},
        {bad_crc, ERROR, "Bad CRC"},
        {{0x18, 'k'}, ERROR, "Got ERROR \n"},
        {{0x18, 0x18, 0x18, 0x18, 0x18}, ZCAN, "Got ZCAN hdr\n"},
        // Another byte between them restores the budget: escaped data in
        // flight is no cancel.
        {{0x18, 'x', 0x18, 0x18, 0x18, 0x18}, TIMEOUT, "Got TIMEOUT \n"},
        {{0x18, 'x', 0x18, 'A', 0x18, 'Q', 0x18, 0xD8, 0x18, 'X', 0x18, 'm'}, TIMEOUT, "Got TIMEOUT \n"},
        // The ZDLE after ZPAD is not counted: six in all.
        {{'*', 0x18, 0x18, 0x18, 0x18, 0x18}, TIMEOUT, "Got TIMEOUT \n"},
        {{'*', 0x18, 0x18, 0x18, 0x18, 0x18, 0x18}, ZCAN, "Got ZCAN hdr\n"},
        {{'*', ZDLE, 'A', ZDLE, 'h'}, GOT_CRCE, nullptr},
        {{}, TIMEOUT, "Got TIMEOUT \n"},
    };
    for (const Case& c : cases) {
        scripted::reset();
        zm_reset_state();
        feed(c.in);
        EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), c.result) << int(c.in.size());
        if (c.message) {
            EXPECT_TRUE(console_has(c.message)) << c.message;
        }
    }
}

TEST_F(Frame, HeaderRightAfterACutOffFrameIsRead) {
    // Output purged in the middle of a frame can end it on a lone ZDLE, on
    // a frame end, or on a pad and a ZDLE; the next header must still count.
    const Bytes header = bin_header('C', ZDATA, body_of(72704));
    const Bytes tails[] = {{'x', ZDLE}, {ZDLE, 'k'}, {'*', ZDLE}, {0xAA, 0x98}, {ZDLE, ZDLE}};
    for (const Bytes& tail : tails) {
        scripted::reset();
        zm_reset_state();
        feed(cat(cat(bytes("stale data"), tail), header));
        EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), ZDATA) << int(tail[0]) << " " << int(tail[1]);
        EXPECT_EQ(zm_state.rx_pos, 72704u);
    }
}

TEST_F(Frame, CancelBytesWithPausesStillCount) {
    for (int i = 0; i < 5; ++i) feed(Bytes{0x18}, 50 * i);
    EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), ZCAN);
}

TEST_F(Frame, GarbageBudgetIsLinePlusWindow) {
    settings.line = 2400;
    settings.window = 1400;
    feed(cat(Bytes(3799, 'g'), hex_header(ZACK, body_of(0))));
    EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), ZACK);
    scripted::reset();
    feed(cat(Bytes(3800, 'g'), hex_header(ZACK, body_of(0))));
    EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), TOO_MUCH_GARBAGE);
    EXPECT_TRUE(console_has("Got Error Correction Request failed \n"));
}

// Floods that would hold a reader for ever: every byte skipped is charged to
// the budget (line + window: 3800 here), and a slow stream ends at the
// deadline (the byte timeout plus the line time of the budget: 1000 + 1583
// hundredths) long before its bytes run out. A flood repeats a pattern; a
// header begun again in the middle of a cut-off one is charged once.
TEST_F(Frame, FloodsEndWithinTheBudgetAndTheDeadline) {
    struct Case {
        const char* name;
        Bytes prefix;
        Bytes flood;
        int64_t every_cs;   // 0: the whole flood at once
        int16_t escape_ctl;
        int result;
    };
    constexpr int32_t BUDGET = 3800;
    constexpr int64_t DEADLINE_CS = 1000 + BUDGET * 1000 / 2400;
    const Case cases[] = {
        {"pads", {}, {'*'}, 0, 0, TOO_MUCH_GARBAGE},
        {"pads then XON", {'*', '*'}, {XON}, 0, 0, TOO_MUCH_GARBAGE},
        {"XOFF with bit 7 in a hex body", {'*', '*', ZDLE, 'B', '0'}, {0x93}, 0, 0, TOO_MUCH_GARBAGE},
        {"XON in a binary body", {'*', ZDLE, 'C', 0x09}, {XON}, 0, 0, TOO_MUCH_GARBAGE},
        {"XOFF after a ZDLE in a body", {'*', ZDLE, 'C', ZDLE}, {XOFF}, 0, 0, TOO_MUCH_GARBAGE},
        {"control bytes under escaping", {'*', '*'}, {0x01}, 0, 1, TOO_MUCH_GARBAGE},
        {"noise", {}, {'g'}, 0, 0, TOO_MUCH_GARBAGE},
        {"cancels", {}, {CAN}, 0, 0, ZCAN},
        {"cut-off headers", {}, {'*', ZDLE}, 0, 0, TOO_MUCH_GARBAGE},
        {"lone CANs before pads", {}, {CAN, '*'}, 0, 0, TOO_MUCH_GARBAGE},
        {"CAN and frame end before pads", {'*', ZDLE}, {CAN, 'k', '*', ZDLE}, 0, 0, TOO_MUCH_GARBAGE},
        {"slow pads", {}, {'*'}, 50, 0, TOO_MUCH_GARBAGE},
        {"slow XON after pads", {'*', '*'}, {XON}, 50, 0, TOO_MUCH_GARBAGE},
        {"slow noise", {}, {'g'}, 50, 0, TOO_MUCH_GARBAGE},
        {"slow cut-off headers", {}, {'*', ZDLE}, 50, 0, TOO_MUCH_GARBAGE},
    };
    for (const Case& c : cases) {
        scripted::reset();
        scripted::clear_console();
        zm_reset_state();
        settings.line = 2400;
        settings.window = 1400;
        settings.escape_ctl = c.escape_ctl;
        feed(c.prefix);
        std::size_t fed = c.prefix.size();
        if (c.every_cs == 0) {
            Bytes flood;
            while (flood.size() < 100000) flood.insert(flood.end(), c.flood.begin(), c.flood.end());
            feed(flood);
            fed += flood.size();
        } else {
            // Enough bytes for four times the deadline.
            for (int64_t at = 0; at < 4 * DEADLINE_CS; at += c.every_cs, fed += c.flood.size()) feed(c.flood, at);
        }
        EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), c.result) << c.name;
        const std::size_t consumed = fed - scripted::unread();
        // (The two pads a header has are no bytes skipped.)
        EXPECT_LE(consumed, c.prefix.size() + (BUDGET + 2) * c.flood.size()) << c.name;
        EXPECT_LE(scripted::now_cs(), DEADLINE_CS + c.every_cs) << c.name;
        if (c.result == TOO_MUCH_GARBAGE) {
            EXPECT_TRUE(console_has("Got Error Correction Request failed \n")) << c.name;
        }
    }
}

TEST_F(Frame, EscapeIsSeenDuringAFlood) {
    // Pads every 5 hundredths; ESC at 3 seconds.
    for (int64_t at = 0; at < 3000; at += 5) feed(Bytes{'*'}, at);
    scripted::press_key(27, 300);
    EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), ZCAN);
    EXPECT_TRUE(console_has("ESC by operator"));
    EXPECT_FALSE(console_has("Got "));
    EXPECT_LE(scripted::now_cs(), 300 + 64 * 5);
}

TEST_F(Frame, EchoShowsPrintableGarbageOnly) {
    feed(cat(bytes("ok\x01\xC1"), hex_header(ZACK, body_of(0))));
    EXPECT_EQ(zm_get_header(zm_state.rx_header, 1), ZACK);
    EXPECT_EQ(scripted::console(), "okA");
}

TEST_F(Frame, EscapeFromTheKeyboardCancels) {
    scripted::press_key(27);
    EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), ZCAN);
    EXPECT_TRUE(console_has("ESC by operator"));
}

TEST_F(Frame, CarrierLossEndsTheWait) {
    scripted::drop_carrier(200);
    EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), RCDO);
    EXPECT_TRUE(console_has("Got No Carrier Detect \n"));
    EXPECT_LT(scripted::now_cs(), 300);
}

TEST_F(Frame, HeadersSentMatchTheWireModel) {
    zm_store_pos(0x01020304);
    EXPECT_EQ(zm_state.tx_header[0], 4);
    EXPECT_EQ(zm_state.tx_header[3], 1);
    zm_send_hex_header(4, ZRPOS, zm_state.tx_header);
    EXPECT_EQ(scripted::sent(), hex_header(ZRPOS, body_of(0x01020304)));
    EXPECT_EQ(zm_state.last_tx_format, 0);
    scripted::clear_sent();
    zm_state.tx_format = 1;
    zm_state.var_headers = 1;
    zm_send_bin_header(4, ZDATA, zm_state.tx_header);
    EXPECT_EQ(zm_state.last_tx_format, 1);
    WireDecoder dec;
    auto frames = dec.feed(scripted::sent().data(), scripted::sent().size());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].letter, 'c');
    EXPECT_EQ(frames[0].type, ZDATA);
    EXPECT_TRUE(frames[0].crc_ok);
}

// --- Subpackets ---

class Subpacket : public ZmTest {
protected:
    // A header of the given letter first, so the reader knows the format.
    int read_after(char letter, const Bytes& wire, int max = 1024) {
        zm_state.var_headers = 0;
        feed(letter == 'B' ? hex_header(ZDATA, body_of(0)) : bin_header(letter, ZDATA, body_of(0)));
        EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), ZDATA);
        feed(wire);
        buf_.assign(2048, 0xEE);
        return zm_read_data(buf_.data(), max);
    }
    Bytes data(int n) const { return Bytes(buf_.begin(), buf_.begin() + n); }
    Bytes buf_;
};

TEST_F(Subpacket, FullLengthAcceptedOneMoreRefused) {
    Bytes d(1024);
    for (int i = 0; i < 1024; ++i) d[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i * 13);
    EXPECT_EQ(read_after('C', subpacket(1, d, 'i')), GOT_CRCG);
    EXPECT_EQ(zm_state.rx_count, 1024);
    EXPECT_EQ(data(1024), d);

    d.push_back(0x42);
    EXPECT_EQ(read_after('C', subpacket(1, d, 'i')), ERROR);
    EXPECT_TRUE(console_has("Data subpacket too long"));
    EXPECT_EQ(buf_[1024], 0xEE);  // the 1025th byte was not stored
    EXPECT_EQ(zm_state.rx_count, 0);
}

TEST_F(Subpacket, CheckFollowsTheHeaderFormat) {
    const Bytes d = bytes("hello, world");
    // After a hexadecimal header the data carries CRC-16, whatever else the run uses.
    EXPECT_EQ(read_after('B', subpacket(0, d, 'k')), GOT_CRCW);
    EXPECT_EQ(data(12), d);
    EXPECT_EQ(read_after('A', subpacket(0, d, 'j')), GOT_CRCQ);
    EXPECT_EQ(read_after('C', subpacket(1, d, 'h')), GOT_CRCE);
    // A CRC-32 subpacket after a CRC-16 header fails its check.
    EXPECT_EQ(read_after('A', subpacket(1, d, 'h')), ERROR);
    EXPECT_TRUE(console_has("Bad CRC"));
}

TEST_F(Subpacket, RunLengthDataAfterAD) {
    // '~' 'E' 'A' = five 'A'; '~' 0x27 = ten blanks; '~' '@' = '~'; 'Z' plain.
    const Bytes wire{'~', 'E', 'A', '~', 0x27, '~', '@', 'Z'};
    EXPECT_EQ(read_after('D', subpacket(2, wire, 'h')), GOT_CRCE);
    EXPECT_EQ(zm_state.rx_count, 17);
    EXPECT_EQ(data(17), bytes("AAAAA          ~Z"));

    EXPECT_EQ(read_after('d', subpacket(2, {'~', 0x05, 'x'}, 'h')), ERROR);
    EXPECT_TRUE(console_has("Data subpacket too long"));

    scripted::clear_console();
    Bytes bad = subpacket(2, wire, 'h');
    bad[0] = 'X';
    EXPECT_EQ(read_after('D', bad), ERROR);
    EXPECT_EQ(scripted::console(), "Bad CRC\n");  // format 2 messages are plain texts

    // A decoded run past the buffer fails; the same run fits a larger one.
    EXPECT_EQ(read_after('D', subpacket(2, {'~', 0xBF, 'q'}, 'h'), 100), ERROR);
    EXPECT_EQ(read_after('D', subpacket(2, {'~', 0xBF, 'q'}, 'h'), 127), GOT_CRCE);
    EXPECT_EQ(data(127), Bytes(127, 'q'));
}

TEST_F(Subpacket, FailuresInsideTheData) {
    struct Case {
        char letter;
        Bytes wire;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {'C', bytes("abc"), TIMEOUT, "Timeout"},
        {'D', bytes("abc"), TIMEOUT, "TIMEOUT"},
        {'C', {'a', 0x18, 0x18, 0x18, 0x18, 0x18}, ZCAN, "Other side aborted transfer"},
        {'D', {'a', 0x18, 0x18, 0x18, 0x18, 0x18}, ZCAN, "Sender Canceled"},
        {'C', {'a', ZDLE, 'z'}, ERROR, "Garbled packet"},
        {'D', {'a', ZDLE, 'z'}, ERROR, "Bad data subpacket"},
    };
    for (const Case& c : cases) {
        scripted::reset();
        zm_reset_state();
        EXPECT_EQ(read_after(c.letter, c.wire), c.result) << c.message;
        EXPECT_TRUE(console_has(c.message)) << c.message;
    }
}

TEST_F(Subpacket, FloodInsideTheDataEndsAsAGarbledSubpacket) {
    // Budget 3800; deadline 1000 + the line time of the budget and of a
    // subpacket of 1024 bytes all escaped (2064 bytes) at 2400 bps.
    constexpr int64_t DEADLINE_CS = 1000 + (3800 + 2064) * 1000 / 2400;
    struct Case {
        uint8_t flood;
        int64_t every_cs;
    };
    const Case cases[] = {{XON, 0}, {0x93, 0}, {XOFF, 50}};
    for (const Case& c : cases) {
        scripted::reset();
        scripted::clear_console();
        zm_reset_state();
        settings.line = 2400;
        settings.window = 1400;
        std::size_t fed = 0;
        const Bytes start{'a', 'b'};
        Bytes flood;
        if (c.every_cs == 0) {
            flood = cat(start, Bytes(100000, c.flood));
            fed = flood.size();
        }
        const int64_t before = scripted::now_cs();
        int r;
        if (c.every_cs == 0) {
            r = read_after('C', flood);
        } else {
            feed(bin_header('C', ZDATA, body_of(0)));
            EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), ZDATA);
            feed(start);
            for (int64_t at = 0; at < 4 * DEADLINE_CS; at += c.every_cs, ++fed) feed(Bytes{c.flood}, at);
            buf_.assign(2048, 0xEE);
            r = zm_read_data(buf_.data(), 1024);
        }
        EXPECT_EQ(r, ERROR) << int(c.flood);
        EXPECT_TRUE(console_has("Garbled packet")) << int(c.flood);
        if (c.every_cs == 0) {
            EXPECT_LE(fed - scripted::unread(), 3800u + start.size());
        }
        EXPECT_LE(scripted::now_cs() - before, DEADLINE_CS + c.every_cs);
    }
}

TEST_F(Subpacket, FrameEndInPlaceOfACheckByteStartsTheCheckAgain) {
    // ZDLE 'i' then, where the check should be, ZDLE 'h' and the check of
    // "ab", 'i', 'h': the reader ends with the second frame end.
    Bytes covered = bytes("ab");
    covered.push_back('i');
    covered.push_back('h');
    const uint32_t crc = crc32_bits(covered);
    Bytes wire = bytes("ab");
    wire.insert(wire.end(), {ZDLE, 'i', ZDLE, 'h'});
    for (int i = 0; i < 4; ++i) put_escaped(wire, static_cast<uint8_t>(crc >> (8 * i)), false);
    EXPECT_EQ(read_after('C', wire), GOT_CRCE);
    EXPECT_EQ(zm_state.rx_count, 2);
}

TEST_F(Subpacket, EscapeFromTheKeyboardCancels) {
    feed(bin_header('C', ZDATA, body_of(0)));
    EXPECT_EQ(zm_get_header(zm_state.rx_header, 0), ZDATA);
    scripted::press_key(27);
    uint8_t buf[1024];
    EXPECT_EQ(zm_read_data(buf, 1024), ZCAN);
}

TEST_F(Subpacket, SentSubpacketsDecodeInEachFormat) {
    Bytes d;
    for (int i = 0; i < 300; ++i) d.push_back(static_cast<uint8_t>(i < 150 ? ' ' : i));
    for (uint8_t format = 0; format < 3; ++format) {
        scripted::clear_sent();
        zm_state.tx_format = format;
        zm_store_pos(0);
        zm_send_bin_header(4, ZDATA, zm_state.tx_header);
        zm_send_data(d.data(), static_cast<int>(d.size()), ZCRCW);
        WireDecoder dec;
        auto frames = dec.feed(scripted::sent().data(), scripted::sent().size());
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].body, d);
        EXPECT_TRUE(frames[1].crc_ok);
        EXPECT_EQ(frames[1].end, ZCRCW);
    }
}

}  // namespace
}  // namespace krt::zmtest
