// The FOSSIL backend (krt, krtline): the driver requests the port
// operations are built on, and start-up, configuration and release of the
// port.
#include "link/fossil.h"

#include "common/exit.h"
#include "common/settings.h"
#include "display/display.h"
#include "host/dos/fossil_driver.h"
#include "link/port.h"
#include "link/port_backend.h"

namespace krt {
namespace {

// Position in the table is the FOSSIL speed code.
constexpr uint16_t speed_table[] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600, 0};

// Reported through port_queue_size; the shared port code clamps it to its own storage.
constexpr uint16_t OUTBUF_SIZE = 128;

// Status bits (request 03h).
constexpr uint16_t ST_RX_READY = 0x0100;
constexpr uint16_t ST_TX_EMPTY = 0x4000;
constexpr uint16_t ST_DCD = 0x0080;

bool port_started = false;

uint16_t status() { return fossil_call(0x0300); }

void set_flow(int16_t mask) { fossil_call(static_cast<uint16_t>(0x0F00 + 0xF0 + mask)); }

}  // namespace

// Every request goes to the port number held in settings.
uint16_t fossil_call(uint16_t ax) { return int14(ax, static_cast<uint16_t>(settings.port)); }

uint16_t fossil_write_block(const uint8_t* buf, uint16_t count) {
    return int14_write_block(static_cast<uint16_t>(settings.port), buf, count);
}

uint16_t port_queue_size() { return OUTBUF_SIZE; }
// The driver's purge leaves the program's own queue alone.
bool port_purge_drops_queue() { return false; }

int port_rx_waiting() { return (status() & ST_RX_READY) ? 1 : 0; }
// The high byte is dropped, so callers check port_rx_waiting first.
int port_read_byte() { return fossil_call(0x0200) & 0xFF; }
void port_flush_input() { fossil_call(0x0A00); }

uint16_t port_write_some(const uint8_t* buf, uint16_t count) { return fossil_write_block(buf, count); }
bool port_write_byte(uint8_t c) { return fossil_call(static_cast<uint16_t>(0x0B00 | c)) != 0; }
bool port_tx_idle() { return (status() & ST_TX_EMPTY) != 0; }
void port_flush_output() { fossil_call(0x0900); }

int port_dcd() { return (status() & ST_DCD) ? 1 : 0; }
void port_lower_dtr() { fossil_call(0x0600); }

// The table ends at the 0 entry. Example: 9600 sits at position 7, giving request 7*32+3 = 227. An
// unlisted rate sends nothing, and 0 is returned either way.
int com_set_speed(uint32_t speed, char, int, int) {
    for (uint16_t code = 0; speed_table[code] != 0; ++code) {
        if (speed_table[code] == speed) {
            fossil_call(static_cast<uint16_t>(code * 32 + 3));
            break;
        }
    }
    return 0;
}

void com_xon_override() {
    // Mask 2 is set briefly, then the configured mask again.
    set_flow(2);
    set_flow(settings.flow_mask);
}

void com_init() {
    port_started = true;
    // port_started is set before the check, so com_deinit still sends the release even when the
    // driver did not answer. Any answer other than the signature ends the program with code 255.
    if (fossil_call(0x0400) != FOSSIL_SIGNATURE) {
        show_error("Can't initialize FOSSIL driver!");
        krt_exit(255);
    }
}

bool com_takes_handle() { return false; }

void com_configure() {
    com_set_speed(settings.speed, 'N', 8, 1);
    com_xon_override();
    // The raised mask is written back to settings, so the later XON override restores it too.
    if (settings.protocol == 'z') settings.flow_mask = static_cast<int16_t>(settings.flow_mask + 5);
    set_flow(settings.flow_mask);
    fossil_call(0x1000);
}

void com_deinit() {
    // The flag ensures the release request goes out at most once per start.
    if (!port_started) return;
    port_started = false;
    fossil_call(0x0500);
}

}  // namespace krt
