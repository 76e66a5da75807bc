// The port operations, written once over the driver requests of the backend
// the program links (link/port_backend.h): the output queue, the stall rule
// with its XON override, the byte reader's polling, the carrier rule, the
// attention codes and the cancel sequence.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/exit.h"
#include "common/program.h"
#include "common/settings.h"
#include "display/display.h"
#include "link/clock.h"
#include "link/port.h"
#include "link/port_backend.h"

namespace krt {
namespace {

constexpr uint16_t QUEUE_STORAGE = 4096;  // the largest queue a backend asks for
constexpr int STALL_BUDGET = 600;
constexpr int OVERRIDE_BELOW = 250;

uint8_t out_queue[QUEUE_STORAGE];
uint16_t out_count = 0;
uint16_t out_limit = 0;  // the backend's queue size, asked for whenever the queue starts empty

uint16_t queue_size() {
    const uint16_t size = port_queue_size();
    return size == 0 ? 1 : size > QUEUE_STORAGE ? QUEUE_STORAGE : size;
}

// Budget of one stalling call: the XON override at most once, the fatal stop
// when it runs out. Waits end early once the line has what the call awaits.
struct Stall {
    int budget = STALL_BUDGET;
    int threshold = OVERRIDE_BELOW;

    void failed_attempt(LineEvent awaited) {
        if (budget == 0) {
            show_error("Communications timeout, transfer aborted");
            krt_exit(1);
        }
        --budget;
        if (budget < threshold) {
            show_text("\n XON override\n");
            com_xon_override();
            threshold = 0;
        }
        delay_cs_unless(10, awaited);
    }
};

}  // namespace

void com_write(const uint8_t* buf, uint16_t count) {
    Stall stall;
    while (count > 0) {
        const uint16_t taken = port_write_some(buf, count);
        if (taken == 0) stall.failed_attempt(LineEvent::TX_ROOM);
        if (taken >= count) return;
        delay_cs_unless(5, LineEvent::TX_ROOM);
        buf += taken;
        count = static_cast<uint16_t>(count - taken);
    }
}

namespace {

// Room for at least one byte in the queue: a full queue goes to the driver.
// The backend's size is asked for whenever the queue starts empty.
inline void make_room() {
    if (out_count != 0 && out_count < out_limit) return;
    if (out_count != 0) {
        com_write(out_queue, out_count);
        out_count = 0;
    }
    out_limit = queue_size();
}

}  // namespace

void com_putc(uint8_t c) {
    make_room();
    out_queue[out_count++] = c;
}

void com_put_block(const uint8_t* buf, std::size_t len) {
    while (len > 0) {
        make_room();
        const std::size_t n = std::min<std::size_t>(len, out_limit - out_count);
        std::memcpy(out_queue + out_count, buf, n);
        out_count = static_cast<uint16_t>(out_count + n);
        buf += n;
        len -= n;
    }
}

void com_flush() {
    if (out_count > 0 && com_carrier()) com_write(out_queue, out_count);
    out_count = 0;
}

int com_putc_wait(uint8_t c) {
    Stall stall;
    for (;;) {
        if (port_write_byte(c)) return 0;
        stall.failed_attempt(LineEvent::TX_ROOM);
        if (!com_carrier()) return RCDO;
    }
}

int com_carrier() {
    if (const int dcd = port_dcd()) return dcd;
    if (!settings.dcd_detect) return 1;
    if (settings.drop_dtr) port_lower_dtr();
    return 0;
}

void com_drain() {
    com_flush();
    if (!com_carrier()) return;
    Stall stall;
    for (;;) {
        if (port_tx_idle()) return;
        stall.failed_attempt(LineEvent::TX_EMPTY);
        if (!com_carrier()) return;
    }
}

int com_getc(int16_t tenths) {
    for (;;) {
        if (com_rx_ready()) return port_read_byte();
        if (tenths <= 0) return TIMEOUT;
        --tenths;
        delay_cs_unless(10, LineEvent::RX_READY);
        if (!com_carrier()) return RCDO;
    }
}

int com_rx_ready() { return port_rx_waiting(); }

void com_purge_input() { port_flush_input(); }

void com_purge_output() {
    if (port_purge_drops_queue()) out_count = 0;
    port_flush_output();
}

void com_send_string(const char* text) {
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
        if (*p == ATTN_SKIP) continue;
        if (*p == ATTN_PAUSE) {
            delay_cs(100);
            continue;
        }
        com_putc(*p);
    }
    com_flush();
}

void com_cancel() {
    static const char cancel_sequence[] = {
        CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, BS, BS, BS, BS, BS, BS, BS, BS, BS, BS, 0};
    com_purge_input();
    com_drain();
    com_send_string(cancel_sequence);
    com_drain();
    char text[64];
    std::snprintf(text, sizeof text, "\r\n%s: %s\r\n", program_traits.tag, "Transfer cancelled");
    com_send_string(text);
    com_drain();
}

}  // namespace krt
