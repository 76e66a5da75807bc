// ZMODEM data subpackets on the line: the sender and the reader for the
// three formats (CRC-16, CRC-32, CRC-32 with run-length data).
#include <cstdio>

#include "common/settings.h"
#include "display/display.h"
#include "link/port.h"
#include "transfer/result_log.h"
#include "zmodem/zm_codec.h"
#include "zmodem/zm_frame.h"

namespace krt {

namespace {

// Collects a subpacket's bytes and hands them to the port queue a buffer at
// a time: the same bytes as a com_putc for each, without a call for each.
class BlockSink {
public:
    BlockSink() = default;
    BlockSink(const BlockSink&) = delete;
    BlockSink& operator=(const BlockSink&) = delete;
    ~BlockSink() { hand_over(); }
    void operator()(uint8_t c) {
        if (count_ == sizeof buf_) hand_over();
        buf_[count_++] = c;
    }
    void hand_over() {
        com_put_block(buf_, count_);
        count_ = 0;
    }

private:
    uint8_t buf_[2048];
    std::size_t count_ = 0;
};

// Where a subpacket reader's messages go: formats 0 and 1 as status texts,
// format 2 as plain texts.
void subpacket_message(int format, const char* text) {
    if (format == 2) {
        show_text("%s", text);
    } else {
        show_status(text);
    }
}

// Reads the data of one subpacket into buf, storing bytes with store(c)
// (false: too long), and its check. Returns the frame-end code with
// rx_count set, or a failure code after its message.
template <class Check, class Store>
int read_subpacket(ZmReadScope& scope, Check check, Store&& store, int format, int check_bytes) {
    int c = zm_read_byte(&scope);
    for (;;) {
        // Data bytes.
        while (c >= 0 && c <= 0xFF) {
            check.add(static_cast<uint8_t>(c));
            if (!store(static_cast<uint8_t>(c))) {
                subpacket_message(format, "Data subpacket too long");
                return ERROR;
            }
            c = zm_read_byte(&scope);
        }
        if (!zm_is_frame_end(c)) break;
        // Frame end and check; a code in place of a check byte is handled
        // as if it had come in place of data.
        const int end = c;
        check.add(static_cast<uint8_t>(end & 0xFF));
        int i = 0;
        for (; i < check_bytes; ++i) {
            c = zm_read_byte(&scope);
            if (c < 0 || c > 0xFF) break;
            check.add(static_cast<uint8_t>(c));
        }
        if (i < check_bytes) {
            if (zm_is_frame_end(c)) continue;  // with c as the new frame end
            break;
        }
        if (!check.good()) {
            subpacket_message(format, format == 2 ? "Bad CRC\n" : "Bad CRC");
            return ERROR;
        }
        return end;
    }
    // Any other code ends the subpacket. ESC while bytes were skipped has
    // been answered already; a read out of budget or time is a garbled one.
    if (c == TOO_MUCH_GARBAGE) {
        if (scope.aborted()) return ZCAN;
        c = ERROR;
    }
    if (format == 2) {
        switch (c) {
        case TIMEOUT:
            show_text("%s", "TIMEOUT");
            return TIMEOUT;
        case GOT_CAN:
            show_text("%s", "Sender Canceled");
            return ZCAN;
        default:
            show_text("%s", "Bad data subpacket");
            return c;
        }
    }
    switch (c) {
    case TIMEOUT:
        show_status("Timeout");
        return TIMEOUT;
    case GOT_CAN:
        report_remote_abort();
        return ZCAN;
    default:
        show_status("Garbled packet");
        return c;
    }
}

struct Crc16Check {
    uint16_t crc = 0;
    void add(uint8_t c) { crc = crc16_shift_in(c, crc); }
    bool good() const { return crc == 0; }
};

struct Crc32Check {
    uint32_t crc = 0xFFFFFFFF;
    void add(uint8_t c) { crc = crc32_update(c, crc); }
    bool good() const { return crc == CRC32_RESIDUE; }
};

}  // namespace

void zm_send_data(const uint8_t* buf, int len, uint8_t end) {
    {
        BlockSink out;
        zm_put_subpacket(out, zm_state.last_tx_format, buf, len, end, settings.escape_ctl != 0,
                         zm_state.last_sent);
    }
    if (end == ZCRCW) com_drain();
    com_flush();
}

int zm_read_data(uint8_t* buf, int max) {
    if (check_operator_abort()) return ZCAN;
    // Room for every byte escaped and the check, beside what may be skipped.
    ZmReadScope scope(zm_garbage_budget(), 2 * max + 16);
    zm_state.rx_count = 0;
    int r;
    switch (zm_state.rx_format) {
    case 0:
    case 1: {
        int count = 0;
        auto store = [&](uint8_t c) {
            if (count >= max) return false;
            buf[count++] = c;
            return true;
        };
        r = zm_state.rx_format == 0 ? read_subpacket(scope, Crc16Check{}, store, 0, 2)
                                    : read_subpacket(scope, Crc32Check{}, store, 1, 4);
        if (zm_is_frame_end(r)) zm_state.rx_count = static_cast<int16_t>(count);
        break;
    }
    default: {
        ZmRleDecoder decoder(buf, max);
        auto store = [&](uint8_t c) { return decoder.feed(c); };
        r = read_subpacket(scope, Crc32Check{}, store, 2, 4);
        if (zm_is_frame_end(r)) zm_state.rx_count = static_cast<int16_t>(decoder.count());
        break;
    }
    }
    return r;
}

}  // namespace krt
