// Port operations over the FOSSIL driver (krt, krtline).
#include <cstdio>
#include <cstring>

#include "common/exit.h"
#include "common/program.h"
#include "common/settings.h"
#include "display/display.h"
#include "link/clock.h"
#include "link/fossil.h"
#include "link/port.h"

namespace krt {
namespace {

// Bytes com_putc collects before handing them to the driver as one block.
constexpr int OUTBUF_SIZE = 128;
// Failed attempts allowed per stalling call, each waiting up to a tenth of a second.
constexpr int STALL_BUDGET = 600;
// The override fires when the budget drops below this, on the 351st failure.
constexpr int OVERRIDE_BELOW = 250;

// FOSSIL status bits (request 03h).
constexpr uint16_t ST_RX_READY = 0x0100;
constexpr uint16_t ST_TX_EMPTY = 0x4000;
constexpr uint16_t ST_DCD = 0x0080;

uint8_t out_queue[OUTBUF_SIZE];
int out_count = 0;

// Budget of one stalling call: the XON override at most once, the fatal stop
// when it runs out. Waits end early once the line has what the call awaits.
struct Stall {
    int budget = STALL_BUDGET;
    int threshold = OVERRIDE_BELOW;

    void failed_attempt(LineEvent awaited) {
        // The budget is checked before it is decremented, so the 601st failure ends the program.
        if (budget == 0) {
            show_error("Communications timeout, transfer aborted");
            krt_exit(1);
        }
        --budget;
        if (budget < threshold) {
            show_text("\n XON override\n");
            com_xon_override();
            // With a threshold of 0 the test can never hold again, so the override happens at most
            // once per Stall.
            threshold = 0;
        }
        delay_cs_unless(10, awaited);
    }
};

uint16_t status() { return fossil_call(0x0300); }

}  // namespace

void com_write(const uint8_t* buf, uint16_t count) {
    Stall stall;
    while (count > 0) {
        const uint16_t taken = fossil_write_block(buf, count);
        // A zero take costs one budget unit; then, like any partial take, it also waits 5
        // hundredths before the next try.
        if (taken == 0) stall.failed_attempt(LineEvent::TX_ROOM);
        if (taken >= count) return;
        delay_cs_unless(5, LineEvent::TX_ROOM);
        buf += taken;
        count = static_cast<uint16_t>(count - taken);
    }
}

void com_putc(uint8_t c) {
    // The queue is sent only when a new byte finds it full, so it is never empty after this call.
    // com_flush sends the remainder.
    if (out_count == OUTBUF_SIZE) {
        com_write(out_queue, OUTBUF_SIZE);
        out_count = 0;
    }
    out_queue[out_count++] = c;
}

void com_flush() {
    // Without carrier the queued bytes are discarded, not sent.
    if (out_count > 0 && com_carrier()) com_write(out_queue, static_cast<uint16_t>(out_count));
    out_count = 0;
}

int com_putc_wait(uint8_t c) {
    Stall stall;
    for (;;) {
        // The direct write bypasses out_queue, so it goes ahead of any bytes still collected
        // there.
        if (fossil_call(static_cast<uint16_t>(0x0B00 | c)) != 0) return 0;
        stall.failed_attempt(LineEvent::TX_ROOM);
        if (!com_carrier()) return RCDO;
    }
}

int com_carrier() {
    // With detection off a missing DCD still counts as carrier. Each call that finds it lost
    // lowers DTR again when drop_dtr is set.
    if (status() & ST_DCD) return 1;
    if (!settings.dcd_detect) return 1;
    if (settings.drop_dtr) fossil_call(0x0600);
    return 0;
}

void com_drain() {
    com_flush();
    if (!com_carrier()) return;
    Stall stall;
    for (;;) {
        // Waits until the transmitter is empty, not merely until it has room.
        if (status() & ST_TX_EMPTY) return;
        stall.failed_attempt(LineEvent::TX_EMPTY);
        if (!com_carrier()) return;
    }
}

int com_getc(int16_t tenths) {
    for (;;) {
        if (status() & ST_RX_READY) return fossil_call(0x0200) & 0xFF;
        // A timeout of 0 polls once. A timeout of 3 polls up to four times, with waits of a tenth
        // and a carrier check between polls.
        if (tenths <= 0) return TIMEOUT;
        --tenths;
        delay_cs_unless(10, LineEvent::RX_READY);
        if (!com_carrier()) return RCDO;
    }
}

int com_rx_ready() { return (status() & ST_RX_READY) ? 1 : 0; }

void com_purge_input() { fossil_call(0x0A00); }

void com_purge_output() { fossil_call(0x0900); }

void com_send_string(const char* text) {
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
        if (*p == ATTN_SKIP) continue;
        if (*p == ATTN_PAUSE) {
            // 100 hundredths, one second.
            delay_cs(100);
            continue;
        }
        com_putc(*p);
    }
    com_flush();
}

void com_cancel() {
    // Ten CAN bytes, then ten BS bytes.
    static const char cancel_sequence[] = {
        CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, BS, BS, BS, BS, BS, BS, BS, BS, BS, BS, 0};
    // Stale input is dropped and earlier output is drained, so the sequence goes out on its own.
    com_purge_input();
    com_drain();
    com_send_string(cancel_sequence);
    com_drain();
    char text[64];
    // snprintf truncates the text to 63 characters if the tag is long.
    std::snprintf(text, sizeof text, "\r\n%s: %s\r\n", program_traits.tag, "Transfer cancelled");
    com_send_string(text);
    com_drain();
}

}  // namespace krt
