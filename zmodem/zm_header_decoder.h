// ZMODEM header decoding, one line value at a time: the pads, the ZDLE, the
// format letter, the length of a variable header, the body (hexadecimal
// digits or escaped bytes) and its check, the CR and LF after a hexadecimal
// header, and the CAN runs of a cancel. Pure: the caller reads the line,
// feeds every byte, TIMEOUT or RCDO as com_getc gave it, and waits as
// wait() says. The decoder never gives up on garbage by itself: each byte
// it skips comes back as a step for the caller to charge to its budget (and
// to echo), so a caller without a limit reads a noisy line for ever.
//
// Frames: ZPAD [ZPAD...] ZDLE letter [length] type body check, where the
// letter is 'A' (binary, CRC-16), 'B' (hexadecimal, CRC-16), 'C' (binary,
// CRC-32), 'D' (binary, CRC-32, run-length data follows); lower case with a
// length byte (at most ZMAX_HLEN) when variable headers are in use, and the
// upper-case letters are then refused as garbage.
#pragma once

#include <cstdint>

#include "zmodem/zm_codec.h"
#include "zmodem/zm_protocol.h"

namespace krt {

class ZmHeaderDecoder {
public:
    // How the next value is waited for.
    enum class Wait : uint8_t {
        FIRST,    // a header may begin: the header timeout, and the caller looks at
                  // the keyboard and its deadline before reading
        ESCAPED,  // the first byte of an escaped byte: the header timeout; such reads
                  // are counted for the caller's look at the clock now and then
        BYTE,     // the header timeout
        TENTH,    // a tenth of a second: inside a CAN run, and the CR and LF of a
                  // hexadecimal header
    };
    enum class Step : uint8_t {
        MORE,     // feed the next value
        SKIPPED,  // a byte skipped: charge it to the budget, then feed the next
        GARBAGE,  // a byte that is no header (garbage()): charge it, echo it, feed the next
        DONE,     // result() tells; further values change nothing
    };

    ZmHeaderDecoder(bool var_headers, bool escape_ctl)
        : var_headers_(var_headers), escape_ctl_(escape_ctl), unescaper_(escape_ctl) {}

    Step feed(int c);
    Wait wait() const;

    // After DONE: the frame type 0..255 of a good header; ZCAN after
    // ZM_CANCEL_CANS CAN bytes with no ZPAD between (or a ZDLE CAN run in the
    // body); ERROR for a bad check (bad_crc()), a byte that is no hex digit
    // or no escape, or a CAN and ZCRCW followed by silence; TIMEOUT or RCDO
    // from the line; or a frame end GOT_CRCE..GOT_CRCW met in the body.
    int result() const { return result_; }
    // A whole header with a good check was read: result() is its type (a
    // ZCAN result without it is a cancel).
    bool good() const { return good_; }
    bool bad_crc() const { return bad_crc_; }
    int garbage() const { return garbage_; }  // the byte of the last GARBAGE step

    // What was read of the header, also after a failure.
    uint8_t letter() const { return letter_; }          // 0 before a format letter
    bool reached_letter() const { return reached_letter_; }  // a ZDLE after the pads
    int hlen() const { return hlen_; }                  // ZHDR_LEN unless a variable length was read
    bool body_started() const { return body_started_; } // the letter (and length) were taken
    uint8_t format() const { return format_; }          // 0 CRC-16, 1 CRC-32, 2 CRC-32 + run-length
    bool hex() const { return reader_ == Reader::HEX; } // the body is in hexadecimal digits
    const uint8_t* body() const { return body_; }
    int body_count() const { return stored_; }          // body bytes stored so far
    uint32_t position() const;                          // p0..p3 of the body stored

private:
    enum class Stage : uint8_t {
        START, PAD, FORMAT, LENGTH, BODY, TRAILER_CR, TRAILER_LF, CANCEL, CANCEL_ZCRCW, DONE
    };
    // Where the stage's values come from.
    enum class Reader : uint8_t { RAW, SEVEN_BIT, HEX, ESCAPED };

    Step on_value(int v);
    Step start_cancel();
    Step start_pads();
    Step restart_pads();
    Step start_body(uint8_t format);
    Step on_body_value(int v);
    Step garbage_step(int b);
    Step done(int r);

    bool var_headers_;
    bool escape_ctl_;
    ZmUnescaper unescaper_;
    Stage stage_ = Stage::START;
    Reader reader_ = Reader::RAW;  // of LENGTH and BODY
    int hex_high_ = -1;            // first digit of a hexadecimal byte, -1 before it
    int cancel_left_ = ZM_CANCEL_CANS;
    int pads_ = 0;                 // ZPAD bytes in a row; a hexadecimal header has two
    int result_ = 0;
    bool good_ = false;
    bool bad_crc_ = false;
    int garbage_ = 0;

    uint8_t letter_ = 0;
    bool reached_letter_ = false;
    bool body_started_ = false;
    int hlen_ = ZHDR_LEN;
    uint8_t format_ = 0;
    int index_ = 0;  // values of the body read: the type, hlen_ bytes, the check
    int type_ = 0;
    uint16_t crc16_ = 0;
    uint32_t crc32_ = 0;
    uint8_t body_[ZMAX_HLEN] = {};
    int stored_ = 0;
};

}  // namespace krt
