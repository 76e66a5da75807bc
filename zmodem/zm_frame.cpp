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
#include "zmodem/zm_header_decoder.h"

namespace krt {

ZmState zm_state{};

void zm_reset_state() { zm_state = ZmState{}; }

namespace {

struct LineSink {
    void operator()(uint8_t c) const { com_putc(c); }
};

// Hundredths of a second the line needs for n bytes at 10 bits a byte.
int64_t line_time_cs(int64_t n) {
    const uint32_t line = settings.line != 0 ? settings.line : 300;
    return n * 1000 / line;
}

// Skipped bytes and reads between two looks at the keyboard or the clock.
constexpr int LOOK_EVERY = 64;

}  // namespace

ZmReadScope::ZmReadScope(int32_t budget, int32_t wire_bytes) : left_(budget) {
    int64_t cs = static_cast<int64_t>(file_info.zm_timeout) * 10 + line_time_cs(budget + int64_t{wire_bytes});
    if (cs > 65535) cs = 65535;
    deadline_ = timer_start(static_cast<uint16_t>(cs));
}

bool ZmReadScope::deadline_passed() const { return timer_expired(deadline_) != 0; }

bool ZmReadScope::out_of_time_now_and_then() {
    if (++ticks_ < LOOK_EVERY) return false;
    ticks_ = 0;
    return deadline_passed();
}

int32_t zm_garbage_budget() {
    const int64_t budget = int64_t{settings.line} + settings.window;
    return budget < INT32_MAX ? static_cast<int32_t>(budget) : INT32_MAX;
}

int ZmReadScope::charge_skip() {
    if (--left_ <= 0) return TOO_MUCH_GARBAGE;
    // The keyboard is looked at now and then, the clock every time: bytes
    // skipped are few on a working line.
    if ((left_ % LOOK_EVERY) == 0 && check_operator_abort()) {
        aborted_ = true;
        return TOO_MUCH_GARBAGE;
    }
    return deadline_passed() ? TOO_MUCH_GARBAGE : 0;
}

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

int zm_read_7bit(ZmReadScope* scope) {
    for (;;) {
        const int c = zm_7bit_value(com_getc(file_info.zm_timeout), settings.escape_ctl != 0);
        if (c != ZM_SKIP) return c;
        if (scope != nullptr) {
            if (const int r = scope->charge_skip(); r != 0) return r;
        }
    }
}

int zm_read_hex(ZmReadScope* scope) {
    int c = zm_read_7bit(scope);
    if (c < 0) return c;
    const int high = zm_hex_value(c);
    if (high < 0) return ERROR;
    c = zm_read_7bit(scope);
    if (c < 0) return c;
    const int low = zm_hex_value(c);
    if (low < 0) return ERROR;
    return high * 16 + low;
}

int zm_read_byte(ZmReadScope* scope) {
    ZmUnescaper unescaper(settings.escape_ctl != 0);
    for (;;) {
        const bool first = !unescaper.mid_escape();
        const int c = unescaper.feed(com_getc(file_info.zm_timeout));
        if (first && scope != nullptr && scope->out_of_time_now_and_then()) return TOO_MUCH_GARBAGE;
        if (c == ZM_MORE) continue;
        if (c != ZM_SKIP) return c;
        if (scope != nullptr) {
            if (const int r = scope->charge_skip(); r != 0) return r;
        }
    }
}

namespace {

// Reads the line into the decoder until it is done, the read's budget or
// time is used up, or ESC is pressed before a header begins (esc set).
int decode_header(ZmHeaderDecoder& dec, ZmReadScope& scope, int echo, bool& esc) {
    for (;;) {
        const ZmHeaderDecoder::Wait wait = dec.wait();
        if (wait == ZmHeaderDecoder::Wait::FIRST) {
            if (check_operator_abort()) {
                esc = true;
                return ZCAN;
            }
            if (scope.deadline_passed()) return TOO_MUCH_GARBAGE;
        }
        const int c = com_getc(wait == ZmHeaderDecoder::Wait::TENTH ? 1 : file_info.zm_timeout);
        if (wait == ZmHeaderDecoder::Wait::ESCAPED && scope.out_of_time_now_and_then()) return TOO_MUCH_GARBAGE;
        switch (dec.feed(c)) {
        case ZmHeaderDecoder::Step::MORE:
            break;
        case ZmHeaderDecoder::Step::SKIPPED:
            if (scope.charge_skip() != 0) return TOO_MUCH_GARBAGE;
            break;
        case ZmHeaderDecoder::Step::GARBAGE:
            if (scope.charge_skip() != 0) return TOO_MUCH_GARBAGE;
            if (echo) {
                const int shown = dec.garbage() & 0x7F;
                if (echo > 1 || (shown & 0x60)) show_text("%c", shown);
            }
            break;
        case ZmHeaderDecoder::Step::DONE:
        default:
            if (dec.bad_crc()) show_status("Bad CRC");
            return dec.result();
        }
    }
}

// Frame types after which a variable header switches this side to them.
constexpr int VARIABLE_TYPES_END = 22;

}  // namespace

int zm_get_header(uint8_t* body, int echo) {
    // The garbage budget is counted over the whole call, bytes skipped
    // inside the header included, and the call ends at its deadline even on
    // a line that never stops sending.
    ZmReadScope scope(zm_garbage_budget(), 0);
    ZmHeaderDecoder dec(zm_state.var_headers != 0, settings.escape_ctl != 0);
    bool esc = false;
    int r = decode_header(dec, scope, echo, esc);

    // What was read stays in the run's record, also after a failure: the
    // body bytes stored over those of the last header.
    zm_state.rx_frame_letter = dec.letter();
    if (dec.reached_letter()) zm_state.rx_hlen = static_cast<int16_t>(dec.hlen());
    if (dec.body_started()) {
        zm_state.rx_format = dec.format();
        for (int i = 0; i < dec.body_count(); ++i) body[i] = dec.body()[i];
        zm_state.rx_pos = static_cast<uint32_t>(body[ZP0]) | static_cast<uint32_t>(body[ZP1]) << 8 |
                          static_cast<uint32_t>(body[ZP2]) << 16 | static_cast<uint32_t>(body[ZP3]) << 24;
    }
    if (esc) return ZCAN;

    if (scope.aborted()) return ZCAN;  // ESC: the abort message was shown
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
        if (r >= 0 && r <= VARIABLE_TYPES_END && (zm_state.rx_frame_letter & ZVARIABLE_BIT)) {
            zm_state.var_headers = 1;
        }
        break;
    }
    return r;
}

}  // namespace krt
