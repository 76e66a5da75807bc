// The FOSSIL driver over one Linux line endpoint: the requests of the port
// layer, answered as a FOSSIL driver answers them.
#include "host/fossil_driver.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/endpoint.h"

namespace krt {
namespace {

using host::LineEndpoint;

constexpr uint16_t SIGNATURE = 0x1954;
// Request 02h answers this when the line has gone while it waited.
constexpr uint16_t RECEIVE_TIMED_OUT = 0x8000;

// Speed codes of request 00h (AL bits 7-5).
constexpr uint32_t speed_for_code[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

LineEndpoint line;
int line_port = -1;

LineEndpoint* line_for(uint16_t dx) {
    if (line_port != dx || !line.is_open()) return nullptr;
    return &line;
}

uint16_t initialise(uint16_t dx) {
    if (line_for(dx) != nullptr) return SIGNATURE;
    line.close();
    line_port = -1;
    if (!line.open(host::endpoint_spec_for_com(dx + 1))) return 0;
    line_port = dx;
    // Registered after the restore list's own exit handler, so it runs
    // first: queued output leaves at the line's rate before the settings go
    // back.
    static const bool close_at_exit = std::atexit([] { line.close(); }) == 0;
    (void)close_at_exit;
    return SIGNATURE;
}

void set_line_parameters(LineEndpoint& l, uint8_t al) {
    const int data_bits = 5 + (al & 0x03);
    const int stop_bits = (al & 0x04) != 0 ? 2 : 1;
    char parity = 'N';
    switch ((al >> 3) & 0x03) {
        case 1: parity = 'O'; break;
        case 3: parity = 'E'; break;
        default: break;
    }
    l.configure(speed_for_code[al >> 5], data_bits, parity, stop_bits);
}

// AH bit 0 byte waiting, bits 5 and 6 transmitter has room and is empty;
// AL bit 7 DCD.
uint16_t status(LineEndpoint& l) {
    uint16_t ax = 0;
    if (l.rx_count() > 0) ax |= 0x0100;
    if (l.tx_empty()) ax |= 0x6000;
    if (l.carrier()) ax |= 0x0080;
    return ax;
}

uint16_t receive_waiting(LineEndpoint& l) {
    for (;;) {
        const int c = l.read_byte();
        if (c >= 0) return static_cast<uint16_t>(c);
        if (l.hung_up()) return RECEIVE_TIMED_OUT;
        l.wait(LineEvent::RX_READY, 100);
    }
}

void set_flow(LineEndpoint& l, uint8_t mask) {
    l.set_flow((mask & 0x01) != 0, (mask & 0x08) != 0, (mask & 0x02) != 0);
}

}  // namespace

uint16_t int14(uint16_t ax, uint16_t dx) {
    const uint8_t ah = static_cast<uint8_t>(ax >> 8);
    const uint8_t al = static_cast<uint8_t>(ax & 0xFF);
    if (ah == 0x04) return initialise(dx);
    LineEndpoint* l = line_for(dx);
    if (l == nullptr) return 0;
    switch (ah) {
        case 0x00:
            set_line_parameters(*l, al);
            return status(*l);
        case 0x02: return receive_waiting(*l);
        case 0x03: return status(*l);
        case 0x05:
            l->close();
            line_port = -1;
            return 0;
        case 0x06:
            l->set_dtr(al != 0);
            return 0;
        case 0x09:
            l->purge_output();
            return 0;
        case 0x0A:
            l->purge_input();
            return 0;
        case 0x0B: return l->write(&al, 1) == 1 ? 1 : 0;
        case 0x0F:
            set_flow(*l, static_cast<uint8_t>(al & 0x0F));
            return 0;
        default: return 0;  // 10h: no break key or transmitter to manage here
    }
}

uint16_t int14_write_block(uint16_t dx, const uint8_t* buf, uint16_t count) {
    LineEndpoint* l = line_for(dx);
    if (l == nullptr) return 0;
    return static_cast<uint16_t>(l->write(buf, count));
}

bool line_wait(LineEvent event, int32_t cs) {
    if (line.is_open()) return line.wait(event, cs);
    // Without a line nothing can happen; the wait still gives up the
    // processor rather than letting the caller spin.
    if (cs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(int64_t{cs} * 10));
    return false;
}

bool line_uses_stdio() { return host::endpoint_uses_stdio(); }

}  // namespace krt
