// ZMODEM byte codecs: ZDLE escaping, hexadecimal digits, header and data
// subpacket encoding, the run-length coder of "Zmodem/Compress", and the
// ZFILE information block. Pure functions over bytes: the encoders write to
// any sink (a callable taking one byte), so the frame layer sends through
// the port's output queue and the tests collect into a vector, with the same
// code. Nothing here touches the line, the clock or the display.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crc/crc.h"
#include "zmodem/zm_protocol.h"

namespace krt {

// How a byte is treated by the escaping sender.
enum class ZmEscape : uint8_t {
    PLAIN,    // bit 5 or 6 set: never escaped
    ALWAYS,   // ZDLE and the flow-control bytes with and without bit 7 (and 0x10, 0x90)
    RETURN,   // carriage return: escaped after '@' (a modem's "+++@" guard) or with escape_ctl
    CONTROL,  // other control bytes: escaped only with escape_ctl
};

constexpr ZmEscape zm_escape_kind(uint8_t c) {
    if (c & 0x60) return ZmEscape::PLAIN;
    switch (c) {
    case ZDLE: case 0x10: case XON: case XOFF: case 0x90: case XON_HIGH: case XOFF_HIGH:
        return ZmEscape::ALWAYS;
    case CR: case CR | 0x80:
        return ZmEscape::RETURN;
    default:
        return ZmEscape::CONTROL;
    }
}

// Sends c escaped as the frame layer does; last_sent follows the byte that
// went out last (the escaped form's second byte when escaped).
template <class Sink>
inline void zm_put_escaped(Sink& out, uint8_t c, bool escape_ctl, uint8_t& last_sent) {
    bool escape;
    switch (zm_escape_kind(c)) {
    case ZmEscape::PLAIN:
        out(c);
        last_sent = c;
        return;
    case ZmEscape::ALWAYS:
        escape = true;
        break;
    case ZmEscape::RETURN:
        escape = escape_ctl || (last_sent & 0x7F) == '@';
        break;
    case ZmEscape::CONTROL:
    default:
        escape = escape_ctl;
        break;
    }
    if (escape) {
        out(ZDLE);
        c ^= 0x40;
    }
    out(c);
    last_sent = c;
}

// The receiving side of the escaping, one line value at a time: c is a byte
// or TIMEOUT or RCDO as com_getc gives them. Returns a data byte 0..255, a
// frame end GOT_CRCE..GOT_CRCW, GOT_CAN (ZM_CANCEL_CANS CAN bytes in a row,
// the ZDLE counted), ERROR (a ZDLE before a byte that is no escape),
// TIMEOUT or RCDO; or ZM_MORE inside an escape, ZM_SKIP for a flow-control
// byte (and, with escape_ctl, for a control byte sent unescaped), which
// leaves an escape pending.
class ZmUnescaper {
public:
    explicit ZmUnescaper(bool escape_ctl) : escape_ctl_(escape_ctl) {}

    int feed(int c) {
        if (cans_ == 0) {
            // Printable bytes, and TIMEOUT and RCDO, all have bit 5 or 6 set.
            if (c & 0x60) return c;
            if (c == ZDLE) {
                cans_ = 1;
                return ZM_MORE;
            }
            if (c == XON || c == XOFF || c == XON_HIGH || c == XOFF_HIGH || escape_ctl_) return ZM_SKIP;
            return c;
        }
        if (c < 0) {
            cans_ = 0;
            return c;
        }
        switch (c) {
        case CAN:
            if (++cans_ < ZM_CANCEL_CANS) return ZM_MORE;
            cans_ = 0;
            return GOT_CAN;
        case ZCRCE:
        case ZCRCG:
        case ZCRCQ:
        case ZCRCW:
            cans_ = 0;
            return GOT_OR | c;
        case ZRUB0:
            cans_ = 0;
            return 0x7F;
        case ZRUB1:
            cans_ = 0;
            return 0xFF;
        case XON:
        case XOFF:
        case XON_HIGH:
        case XOFF_HIGH:
            cans_ = 1;  // the escape still waits for its byte; CANs count afresh
            return ZM_SKIP;
        default:
            if (escape_ctl_ && (c & 0x60) == 0) {
                cans_ = 1;
                return ZM_SKIP;
            }
            cans_ = 0;
            return (c & 0x60) == 0x40 ? c ^ 0x40 : ERROR;
        }
    }
    // Between a ZDLE and the byte it escapes.
    bool mid_escape() const { return cans_ != 0; }

private:
    bool escape_ctl_;
    int cans_ = 0;  // CAN bytes in a row since the escape began, its ZDLE counted; 0 outside
};

// A byte as the 7-bit reader of hexadecimal headers takes it: bit 7
// cleared; XON and XOFF, and with escape_ctl every control byte but CR, LF
// and CAN, are ZM_SKIP. TIMEOUT and RCDO pass unchanged.
constexpr int zm_7bit_value(int c, bool escape_ctl) {
    if (c < 0) return c;
    c &= 0x7F;
    if (c == XON || c == XOFF) return ZM_SKIP;
    if (c == CR || c == LF || c == CAN) return c;
    if (escape_ctl && c < 0x20) return ZM_SKIP;
    return c;
}

constexpr char ZM_HEX_DIGITS[] = "0123456789abcdef";

template <class Sink>
inline void zm_put_hex(Sink& out, uint8_t c) {
    out(static_cast<uint8_t>(ZM_HEX_DIGITS[c >> 4]));
    out(static_cast<uint8_t>(ZM_HEX_DIGITS[c & 0x0F]));
}

// Value of a lower-case hexadecimal digit, or -1.
constexpr int zm_hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Hexadecimal header: ZPAD ZPAD ZDLE 'B' (or 'b' and the length), type,
// body and CRC-16 as hexadecimal digits, CR, 0x8A, and XON unless the type
// is ZFIN or ZACK. The length byte is not covered by the check.
template <class Sink>
void zm_put_hex_header(Sink& out, bool var_headers, int len, int type, const uint8_t* body) {
    out(ZPAD);
    out(ZPAD);
    out(ZDLE);
    if (var_headers) {
        out(ZVHEX);
        zm_put_hex(out, static_cast<uint8_t>(len));
    } else {
        out(ZHEX);
    }
    zm_put_hex(out, static_cast<uint8_t>(type));
    uint16_t crc = crc16_shift_in(static_cast<uint8_t>(type), 0);
    for (int i = 0; i < len; ++i) {
        zm_put_hex(out, body[i]);
        crc = crc16_shift_in(body[i], crc);
    }
    crc = crc16_shift_in(0, crc16_shift_in(0, crc));
    zm_put_hex(out, static_cast<uint8_t>(crc >> 8));
    zm_put_hex(out, static_cast<uint8_t>(crc));
    out(CR);
    out(LF_HIGH);
    if (type != ZFIN && type != ZACK) out(XON);
}

// Binary header in format 0 ('A', CRC-16), 1 ('C', CRC-32) or 2 ('D',
// CRC-32 announcing run-length data); lower-case letters and a length byte
// with var_headers. Everything after the letter is escaped.
template <class Sink>
void zm_put_bin_header(Sink& out, int format, bool var_headers, int len, int type,
                       const uint8_t* body, bool escape_ctl, uint8_t& last_sent) {
    static constexpr uint8_t letters[3] = {ZBIN, ZBIN32, ZBINR32};
    out(ZPAD);
    out(ZDLE);
    const uint8_t letter = letters[format];
    out(var_headers ? static_cast<uint8_t>(letter | ZVARIABLE_BIT) : letter);
    if (var_headers) zm_put_escaped(out, static_cast<uint8_t>(len), escape_ctl, last_sent);
    const auto t = static_cast<uint8_t>(type);
    zm_put_escaped(out, t, escape_ctl, last_sent);
    if (format == 0) {
        uint16_t crc = crc16_shift_in(t, 0);
        for (int i = 0; i < len; ++i) {
            zm_put_escaped(out, body[i], escape_ctl, last_sent);
            crc = crc16_shift_in(body[i], crc);
        }
        crc = crc16_shift_in(0, crc16_shift_in(0, crc));
        zm_put_escaped(out, static_cast<uint8_t>(crc >> 8), escape_ctl, last_sent);
        zm_put_escaped(out, static_cast<uint8_t>(crc), escape_ctl, last_sent);
    } else {
        uint32_t crc = crc32_update(t, 0xFFFFFFFF);
        for (int i = 0; i < len; ++i) {
            crc = crc32_update(body[i], crc);
            zm_put_escaped(out, body[i], escape_ctl, last_sent);
        }
        crc = ~crc;
        for (int i = 0; i < 4; ++i) {
            zm_put_escaped(out, static_cast<uint8_t>(crc), escape_ctl, last_sent);
            crc >>= 8;
        }
    }
}

// Run-length encoding of one block, "Zmodem/Compress": runs of up to 127
// equal bytes, '~' as the escape. Calls emit(byte) for every encoded byte.
constexpr uint8_t ZRLE_ESC = '~';
constexpr int ZRLE_MAX_RUN = 127;

template <class Emit>
void zm_rle_encode(const uint8_t* buf, int len, Emit&& emit) {
    int i = 0;
    while (i < len) {
        const uint8_t b = buf[i];
        int k = 1;
        while (i + k < len && k < ZRLE_MAX_RUN && buf[i + k] == b) ++k;
        i += k;
        if (b != ZRLE_ESC && k <= 2) {
            emit(b);
            if (k == 2) emit(b);
        } else if (b == ZRLE_ESC && k == 1) {
            emit(ZRLE_ESC);
            emit(0x40);
        } else if (b == ' ' && k <= 34) {
            emit(ZRLE_ESC);
            emit(static_cast<uint8_t>(k + 0x1D));
        } else {
            emit(ZRLE_ESC);
            emit(static_cast<uint8_t>(k + 0x40));
            emit(b);
        }
    }
}

// Data subpacket: the data (run-length encoded in format 2), ZDLE and the
// frame-end letter, the check (CRC-16 high byte first; CRC-32 low byte
// first, over the encoded bytes in format 2), and XON after ZCRCW.
template <class Sink>
void zm_put_subpacket(Sink& out, int format, const uint8_t* buf, int len, uint8_t end,
                      bool escape_ctl, uint8_t& last_sent) {
    if (format == 0) {
        uint16_t crc = 0;
        for (int i = 0; i < len; ++i) {
            zm_put_escaped(out, buf[i], escape_ctl, last_sent);
            crc = crc16_shift_in(buf[i], crc);
        }
        out(ZDLE);
        out(end);
        crc = crc16_shift_in(end, crc);
        crc = crc16_shift_in(0, crc16_shift_in(0, crc));
        zm_put_escaped(out, static_cast<uint8_t>(crc >> 8), escape_ctl, last_sent);
        zm_put_escaped(out, static_cast<uint8_t>(crc), escape_ctl, last_sent);
    } else {
        uint32_t crc = 0xFFFFFFFF;
        auto send = [&](uint8_t b) {
            zm_put_escaped(out, b, escape_ctl, last_sent);
            crc = crc32_update(b, crc);
        };
        if (format == 2) {
            zm_rle_encode(buf, len, send);
        } else {
            for (int i = 0; i < len; ++i) send(buf[i]);
        }
        out(ZDLE);
        out(end);
        crc = ~crc32_update(end, crc);
        for (int i = 0; i < 4; ++i) {
            zm_put_escaped(out, static_cast<uint8_t>(crc), escape_ctl, last_sent);
            crc >>= 8;
        }
    }
    if (end == ZCRCW) out(XON);
}

// Run-length decoder: fed the data bytes of one subpacket after ZDLE
// processing, it stores the decoded bytes into buf, never beyond max. An
// unfinished sequence at the frame end is dropped.
class ZmRleDecoder {
public:
    ZmRleDecoder(uint8_t* buf, int max) : buf_(buf), max_(max) {}

    // false: the subpacket is too long or holds a bad run count.
    bool feed(uint8_t b) {
        switch (state_) {
        case State::PLAIN:
            if (b == ZRLE_ESC) {
                state_ = State::ESCAPE;
                return true;
            }
            return store(b, 1);
        case State::ESCAPE:
            state_ = State::PLAIN;
            if (b >= 0x20 && b <= 0x3F) return store(' ', b - 0x1D);
            if (b == 0x40) return store(ZRLE_ESC, 1);
            count_byte_ = b;
            state_ = State::COUNT;
            return true;
        case State::COUNT:
        default:
            state_ = State::PLAIN;
            if (count_byte_ < 0x41) return false;
            return store(b, count_byte_ - 0x40);
        }
    }
    int count() const { return count_; }

private:
    enum class State : uint8_t { PLAIN, ESCAPE, COUNT };
    bool store(uint8_t b, int k) {
        if (k > max_ - count_) return false;
        for (int i = 0; i < k; ++i) buf_[count_ + i] = b;
        count_ += k;
        return true;
    }
    uint8_t* buf_;
    int max_;
    int count_ = 0;
    State state_ = State::PLAIN;
    uint8_t count_byte_ = 0;
};

// ZFILE information block: the name in lower case and a NUL, then size
// (decimal), date (octal, seconds since 1970) and mode (octal, 16 bits) and
// a NUL. buf must hold at least size bytes, is cleared first; returns the
// length to send (both NULs included).
int zm_build_file_info(uint8_t* buf, int size, const char* short_name, int64_t file_size,
                       int32_t mtime, uint32_t mode);

// What a receiver takes from a ZFILE information block of len bytes: the
// name (up to the first NUL, at most len bytes) and, when text follows it,
// the size in decimal and the date in octal. A size without a date leaves
// the date 0; what does not parse is 0; a size beyond 64 bits and a date
// beyond 32 bits are clamped.
struct ZmFileInfoText {
    const uint8_t* name;
    int name_len;
    int64_t size;
    int32_t mtime;
};
ZmFileInfoText zm_parse_file_info(const uint8_t* buf, int len);

}  // namespace krt
