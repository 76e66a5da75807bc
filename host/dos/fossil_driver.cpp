// The FOSSIL driver over the program's line: the requests of the port layer,
// answered as a FOSSIL driver answers them.
#include "host/dos/fossil_driver.h"

#include "host/line/com_names.h"
#include "host/line/line.h"

namespace krt {
namespace {

constexpr uint16_t SIGNATURE = 0x1954;
// Request 02h answers this when the line has gone while it waited.
constexpr uint16_t RECEIVE_TIMED_OUT = 0x8000;

// Speed codes of request 00h (AL bits 7-5).
constexpr uint32_t speed_for_code[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

// The port the line was opened for; requests for another find no driver.
int line_port = -1;

bool serves(uint16_t dx) { return line_port == dx && line_is_open(); }

uint16_t initialise(uint16_t dx) {
    if (serves(dx)) return SIGNATURE;
    line_port = -1;
    if (!line_open(host::endpoint_spec_for_com(dx + 1))) return 0;
    line_port = dx;
    return SIGNATURE;
}

void set_line_parameters(uint8_t al) {
    const int data_bits = 5 + (al & 0x03);
    const int stop_bits = (al & 0x04) != 0 ? 2 : 1;
    char parity = 'N';
    switch ((al >> 3) & 0x03) {
        case 1: parity = 'O'; break;
        case 3: parity = 'E'; break;
        default: break;
    }
    line_configure(speed_for_code[al >> 5], data_bits, parity, stop_bits);
}

// AH bit 0 byte waiting, bits 5 and 6 transmitter has room and is empty;
// AL bit 7 DCD.
uint16_t status() {
    const LineStatus s = line_status();
    return static_cast<uint16_t>((s.rx_waiting ? 0x0100 : 0) | (s.tx_empty ? 0x6000 : 0) | (s.carrier ? 0x0080 : 0));
}

// Waits for a byte (the waiting form of the request); the program asks
// only after the status showed one.
[[gnu::noinline]] uint16_t receive_after_wait() {
    for (;;) {
        const int c = line_read_byte();
        if (c >= 0) return static_cast<uint16_t>(c);
        if (line_hung_up()) return RECEIVE_TIMED_OUT;
        line_wait(LineEvent::RX_READY, 100);
    }
}

void set_flow(uint8_t mask) { line_set_flow((mask & 0x01) != 0, (mask & 0x08) != 0, (mask & 0x02) != 0); }

// Every request but the two that run for each byte received.
[[gnu::noinline]] uint16_t other_request(uint8_t ah, uint8_t al, uint16_t dx) {
    if (ah == 0x04) return initialise(dx);
    if (!serves(dx)) return 0;
    switch (ah) {
        case 0x00:
            set_line_parameters(al);
            return status();
        case 0x05:
            line_close();
            line_port = -1;
            return 0;
        case 0x06:
            line_set_dtr(al != 0);
            return 0;
        case 0x09:
            line_purge_output();
            return 0;
        case 0x0A:
            line_purge_input();
            return 0;
        case 0x0B: return line_write(&al, 1) == 1 ? 1 : 0;
        case 0x0F:
            set_flow(static_cast<uint8_t>(al & 0x0F));
            return 0;
        default: return 0;  // 10h: no break key or transmitter to manage here
    }
}

}  // namespace

// Status (03h) and receive (02h) come for every byte received, so they are
// answered here without the rest of the dispatch.
uint16_t int14(uint16_t ax, uint16_t dx) {
    const uint8_t ah = static_cast<uint8_t>(ax >> 8);
    if ((ah == 0x02 || ah == 0x03) && serves(dx)) {
        if (ah == 0x03) return status();
        const int c = line_read_byte();
        return c >= 0 ? static_cast<uint16_t>(c) : receive_after_wait();
    }
    return other_request(ah, static_cast<uint8_t>(ax & 0xFF), dx);
}

uint16_t int14_write_block(uint16_t dx, const uint8_t* buf, uint16_t count) {
    if (!serves(dx)) return 0;
    return static_cast<uint16_t>(line_write(buf, count));
}

}  // namespace krt
