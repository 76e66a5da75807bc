// ZMODEM frame layer over the port operations.
#include "zmodem/zm_frame.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/file_info.h"
#include "common/settings.h"
#include "display/display.h"
#include "link/clock.h"
#include "link/port.h"
#include "transfer/result_log.h"
#include "zmodem/zm_codec.h"

namespace krt {

ZmState zm_state{};

void zm_reset_state() { zm_state = ZmState{}; }

namespace {

struct LineSink {
    void operator()(uint8_t c) const { com_putc(c); }
};

// The current read scope: what may still be skipped, and until when.
struct ReadLimit {
    bool active = false;
    bool aborted = false;  // ESC was pressed while bytes were skipped
    int32_t left = 0;
    int32_t deadline = 0;
    uint8_t ticks = 0;     // bytes read since the clock was last looked at
};
ReadLimit read_limit;

// Hundredths of a second the line needs for n bytes at 10 bits a byte.
int64_t line_time_cs(int64_t n) {
    const uint32_t line = settings.line != 0 ? settings.line : 300;
    return n * 1000 / line;
}

bool deadline_passed() { return read_limit.active && timer_expired(read_limit.deadline); }

// Every 64 bytes read inside a scope, the deadline is looked at.
bool out_of_time_now_and_then() {
    if (!read_limit.active || ++read_limit.ticks < 64) return false;
    read_limit.ticks = 0;
    return timer_expired(read_limit.deadline) != 0;
}

}  // namespace

ZmReadScope::ZmReadScope(int32_t budget, int32_t wire_bytes) {
    int64_t cs = static_cast<int64_t>(file_info.zm_timeout) * 10 + line_time_cs(budget + int64_t{wire_bytes});
    if (cs > 65535) cs = 65535;
    read_limit = ReadLimit{};
    read_limit.active = true;
    read_limit.left = budget;
    read_limit.deadline = timer_start(static_cast<uint16_t>(cs));
}

ZmReadScope::~ZmReadScope() { read_limit.active = false; }

int32_t zm_garbage_budget() {
    const int64_t budget = int64_t{settings.line} + settings.window;
    return budget < INT32_MAX ? static_cast<int32_t>(budget) : INT32_MAX;
}

int zm_charge_skip() {
    if (!read_limit.active) return 0;
    if (--read_limit.left <= 0) return TOO_MUCH_GARBAGE;
    // The keyboard is looked at now and then, the clock every time: bytes
    // skipped are few on a working line.
    if ((read_limit.left & 63) == 0 && check_operator_abort()) {
        read_limit.aborted = true;
        return TOO_MUCH_GARBAGE;
    }
    return deadline_passed() ? TOO_MUCH_GARBAGE : 0;
}

bool zm_read_aborted() { return read_limit.aborted; }

void zm_send_byte(uint8_t c) {
    LineSink out;
    zm_put_escaped(out, c, settings.escape_ctl != 0, zm_state.last_sent);
}

void zm_send_hex_header(int len, int type, const uint8_t* body) {
    LineSink out;
    zm_put_hex_header(out, zm_state.var_headers != 0, len, type, body);
    zm_state.last_tx_format = 0;
    com_drain();
}

void zm_send_bin_header(int len, int type, const uint8_t* body) {
    LineSink out;
    zm_state.last_tx_format = zm_state.tx_format;
    zm_put_bin_header(out, zm_state.tx_format, zm_state.var_headers != 0, len, type, body,
                      settings.escape_ctl != 0, zm_state.last_sent);
    // A ZDATA header in formats 0 and 1 only goes to the driver: its data
    // follows at once. Every other header waits until it has left.
    if (zm_state.tx_format == 2 || type != ZDATA) com_drain();
    com_flush();
}

void zm_store_pos(uint32_t pos) {
    zm_state.tx_header[ZP0] = static_cast<uint8_t>(pos);
    zm_state.tx_header[ZP1] = static_cast<uint8_t>(pos >> 8);
    zm_state.tx_header[ZP2] = static_cast<uint8_t>(pos >> 16);
    zm_state.tx_header[ZP3] = static_cast<uint8_t>(pos >> 24);
}

int zm_read_7bit() {
    for (;;) {
        int c = com_getc(file_info.zm_timeout);
        if (c < 0) return c;
        c &= 0x7F;
        switch (c) {
        case XON:
        case XOFF:
            break;
        case CR:
        case LF:
        case CAN:
            return c;
        default:
            if (settings.escape_ctl && c < 0x20) break;
            return c;
        }
        if (const int r = zm_charge_skip(); r != 0) return r;
    }
}

int zm_read_hex() {
    int c = zm_read_7bit();
    if (c < 0) return c;
    const int high = zm_hex_value(c);
    if (high < 0) return ERROR;
    c = zm_read_7bit();
    if (c < 0) return c;
    const int low = zm_hex_value(c);
    if (low < 0) return ERROR;
    return high * 16 + low;
}

int zm_read_byte() {
    for (;;) {
        const int c = com_getc(file_info.zm_timeout);
        if (out_of_time_now_and_then()) return TOO_MUCH_GARBAGE;
        // Printable bytes, and TIMEOUT and RCDO, all have bit 5 or 6 set.
        if (c & 0x60) return c;
        if (c == ZDLE) break;
        if (c == XON || c == XOFF || c == XON_HIGH || c == XOFF_HIGH || settings.escape_ctl) {
            if (const int r = zm_charge_skip(); r != 0) return r;
            continue;
        }
        return c;
    }
    for (;;) {
        int c = com_getc(file_info.zm_timeout);
        if (c < 0) return c;
        for (int more = 0; c == CAN && more < 3; ++more) {
            c = com_getc(file_info.zm_timeout);
            if (c < 0) return c;
        }
        switch (c) {
        case CAN:
            return GOT_CAN;
        case ZCRCE:
        case ZCRCG:
        case ZCRCQ:
        case ZCRCW:
            return GOT_OR | c;
        case ZRUB0:
            return 0x7F;
        case ZRUB1:
            return 0xFF;
        case XON:
        case XOFF:
        case XON_HIGH:
        case XOFF_HIGH:
            break;
        default:
            if (settings.escape_ctl && (c & 0x60) == 0) break;
            if ((c & 0x60) == 0x40) return c ^ 0x40;
            return ERROR;
        }
        if (const int r = zm_charge_skip(); r != 0) return r;
    }
}

namespace {

// Reads the type, rx_hlen body bytes and the check of a header body.
template <int (*read)()>
int read_body_crc16(uint8_t* body) {
    const int t = read();
    if (t < 0 || t > 0xFF) return t;
    uint16_t crc = crc16_shift_in(static_cast<unsigned>(t), 0);
    for (int i = 0; i < zm_state.rx_hlen; ++i) {
        const int c = read();
        if (c < 0 || c > 0xFF) return c;
        body[i] = static_cast<uint8_t>(c);
        crc = crc16_shift_in(static_cast<unsigned>(c), crc);
    }
    for (int i = 0; i < 2; ++i) {
        const int c = read();
        if (c < 0 || c > 0xFF) return c;
        crc = crc16_shift_in(static_cast<unsigned>(c), crc);
    }
    if (crc != 0) {
        show_status("Bad CRC");
        return ERROR;
    }
    return t;
}

int read_body_crc32(uint8_t* body) {
    const int t = zm_read_byte();
    if (t < 0 || t > 0xFF) return t;
    uint32_t crc = crc32_update(static_cast<unsigned>(t), 0xFFFFFFFF);
    for (int i = 0; i < zm_state.rx_hlen; ++i) {
        const int c = zm_read_byte();
        if (c < 0 || c > 0xFF) return c;
        body[i] = static_cast<uint8_t>(c);
        crc = crc32_update(static_cast<unsigned>(c), crc);
    }
    for (int i = 0; i < 4; ++i) {
        const int c = zm_read_byte();
        if (c < 0 || c > 0xFF) return c;
        crc = crc32_update(static_cast<unsigned>(c), crc);
    }
    if (crc != CRC32_RESIDUE) {
        show_status("Bad CRC");
        return ERROR;
    }
    return t;
}

int read_body_hex(uint8_t* body) {
    const int t = read_body_crc16<zm_read_hex>(body);
    if (t < 0 || t > 0xFF) return t;
    // The CR and LF that end a hexadecimal header.
    const int c = com_getc(1);
    if (c == CR || c == (CR | 0x80)) com_getc(1);
    return t;
}

enum class HeaderStep : uint8_t { START, PAD, FORMAT, CANCEL, GARBAGE, FINISH };

}  // namespace

int zm_get_header(uint8_t* body, int echo) {
    // The garbage budget is counted over the whole call, bytes skipped by
    // the byte readers included, and the call ends at its deadline even on
    // a line that never stops sending.
    ZmReadScope scope(zm_garbage_budget(), 0);
    int cancel_left = 5;
    int pads = 0;  // ZPAD bytes in a row; a hexadecimal header has two
    int r = 0;
    int b = 0;  // the byte in hand for GARBAGE
    zm_state.rx_frame_letter = 0;
    HeaderStep step = HeaderStep::START;

    while (step != HeaderStep::FINISH) {
        switch (step) {
        case HeaderStep::START:
            if (check_operator_abort()) return ZCAN;
            if (deadline_passed()) {
                r = TOO_MUCH_GARBAGE;
                step = HeaderStep::FINISH;
                break;
            }
            b = com_getc(file_info.zm_timeout);
            if (b == ZPAD || b == ZPAD_HIGH) {
                cancel_left = 5;
                pads = 1;
                step = HeaderStep::PAD;
            } else if (b == CAN) {
                step = HeaderStep::CANCEL;
            } else if (b == TIMEOUT || b == RCDO) {
                r = b;
                step = HeaderStep::FINISH;
            } else {
                step = HeaderStep::GARBAGE;
            }
            break;

        case HeaderStep::PAD:
            b = zm_read_7bit();
            if (b == ZPAD) {
                // More pads than a header has are taken as bytes skipped.
                if (++pads > 2 && zm_charge_skip() != 0) {
                    r = TOO_MUCH_GARBAGE;
                    step = HeaderStep::FINISH;
                }
            } else if (b == ZDLE) {
                step = HeaderStep::FORMAT;
            } else if (b == TIMEOUT || b == RCDO || b == TOO_MUCH_GARBAGE) {
                r = b;
                step = HeaderStep::FINISH;
            } else {
                step = HeaderStep::GARBAGE;
            }
            break;

        case HeaderStep::FORMAT: {
            zm_state.rx_hlen = ZHDR_LEN;
            const int f = zm_read_7bit();
            bool body_read = false;
            if (f >= 0) zm_state.rx_frame_letter = static_cast<uint8_t>(f);
            b = f;
            switch (f) {
            case ZBIN:
            case ZHEX:
            case ZBIN32:
            case ZBINR32:
                if (zm_state.var_headers) {
                    step = HeaderStep::GARBAGE;
                    break;
                }
                zm_state.rx_format = f == ZBIN32 ? 1 : f == ZBINR32 ? 2 : 0;
                body_read = true;
                r = f == ZHEX ? read_body_hex(body)
                    : f == ZBIN ? read_body_crc16<zm_read_byte>(body)
                                : read_body_crc32(body);
                step = HeaderStep::FINISH;
                break;
            case ZVBIN:
            case ZVHEX:
            case ZVBIN32:
            case ZVBINR32: {
                const int len = f == ZVHEX ? zm_read_hex() : zm_read_byte();
                if (len < 0) {
                    r = len;
                    step = HeaderStep::FINISH;
                    break;
                }
                if (len > ZMAX_HLEN) {
                    b = len & 0xFF;
                    step = HeaderStep::GARBAGE;
                    break;
                }
                zm_state.rx_hlen = static_cast<int16_t>(len);
                zm_state.rx_format = f == ZVBIN32 ? 1 : f == ZVBINR32 ? 2 : 0;
                body_read = true;
                r = f == ZVHEX ? read_body_hex(body)
                    : f == ZVBIN ? read_body_crc16<zm_read_byte>(body)
                                 : read_body_crc32(body);
                step = HeaderStep::FINISH;
                break;
            }
            case CAN:
                step = HeaderStep::CANCEL;
                break;
            case ZPAD:
                // The header that follows a cut-off one.
                pads = 1;
                step = HeaderStep::PAD;
                break;
            case TIMEOUT:
            case RCDO:
            case TOO_MUCH_GARBAGE:
                r = f;
                step = HeaderStep::FINISH;
                break;
            default:
                step = HeaderStep::GARBAGE;
                break;
            }
            if (body_read) {
                zm_state.rx_pos = static_cast<uint32_t>(body[0]) | static_cast<uint32_t>(body[1]) << 8 |
                                  static_cast<uint32_t>(body[2]) << 16 |
                                  static_cast<uint32_t>(body[3]) << 24;
            }
            break;
        }

        case HeaderStep::CANCEL:
            if (--cancel_left <= 0) {
                r = ZCAN;
                step = HeaderStep::FINISH;
                break;
            }
            b = com_getc(1);
            if (b == ZPAD || b == ZPAD_HIGH) {
                // A frame cut off after a ZDLE (output purged mid-escape)
                // leaves a lone CAN right before the next header.
                cancel_left = 5;
                pads = 1;
                step = HeaderStep::PAD;
            } else if (b == TIMEOUT) {
                step = HeaderStep::START;
            } else if (b == RCDO) {
                r = RCDO;
                step = HeaderStep::FINISH;
            } else if (b == CAN) {
                if (--cancel_left <= 0) {
                    r = ZCAN;
                    step = HeaderStep::FINISH;
                } else {
                    step = HeaderStep::START;
                }
            } else if (b == ZCRCW) {
                b = com_getc(1);
                if (b == ZPAD || b == ZPAD_HIGH) {
                    cancel_left = 5;
                    pads = 1;
                    step = HeaderStep::PAD;
                } else if (b == TIMEOUT) {
                    r = ERROR;
                    step = HeaderStep::FINISH;
                } else if (b == RCDO) {
                    r = RCDO;
                    step = HeaderStep::FINISH;
                } else {
                    step = HeaderStep::GARBAGE;
                }
            } else {
                step = HeaderStep::GARBAGE;
            }
            break;

        case HeaderStep::GARBAGE:
            if (zm_charge_skip() != 0) {
                r = TOO_MUCH_GARBAGE;
                step = HeaderStep::FINISH;
                break;
            }
            if (echo) {
                const int shown = b & 0x7F;
                if (echo > 1 || (shown & 0x60)) show_text("%c", shown);
            }
            // A cancel is CAN bytes in a row. The rest of a frame still in
            // flight after a resend request is full of ZDLE escapes (the
            // same byte as CAN); counted across other bytes they would end
            // the recovery with a false cancel.
            cancel_left = 5;
            step = HeaderStep::START;
            break;

        case HeaderStep::FINISH:
            break;
        }
    }

    if (r == GOT_CAN) r = ZCAN;
    if (zm_read_aborted()) return ZCAN;  // ESC: the abort message was shown
    switch (r) {
    case ERROR:
    case TIMEOUT:
    case RCDO:
    case TOO_MUCH_GARBAGE:
    case ZNAK:
    case ZCAN:
        std::snprintf(msg_buf, sizeof msg_buf, "Got %s %s\n", zm_frame_name(r), r >= 0 ? "hdr" : "");
        show_status(msg_buf);
        break;
    default:
        if (r >= 0 && r <= 22 && (zm_state.rx_frame_letter & ZVARIABLE_BIT)) zm_state.var_headers = 1;
        break;
    }
    return r;
}

}  // namespace krt
