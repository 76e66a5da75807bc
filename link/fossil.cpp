// Start-up, configuration and release of the port through the FOSSIL driver.
#include "link/fossil.h"

#include "common/exit.h"
#include "common/settings.h"
#include "display/display.h"
#include "host/fossil_driver.h"
#include "link/port.h"

namespace krt {
namespace {

// Position in the table is the FOSSIL speed code.
constexpr uint16_t speed_table[] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600, 0};

bool port_started = false;

}  // namespace

uint16_t fossil_call(uint16_t ax) { return int14(ax, static_cast<uint16_t>(settings.port)); }

uint16_t fossil_write_block(const uint8_t* buf, uint16_t count) {
    return int14_write_block(static_cast<uint16_t>(settings.port), buf, count);
}

void com_set_flow(int16_t mask) { fossil_call(static_cast<uint16_t>(0x0F00 + 0xF0 + mask)); }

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
    com_set_flow(2);
    com_set_flow(settings.flow_mask);
}

void com_init() {
    port_started = true;
    if (fossil_call(0x0400) != FOSSIL_SIGNATURE) {
        show_error("Can't initialize FOSSIL driver!");
        krt_exit(255);
    }
}

void com_configure() {
    com_set_speed(settings.speed, 'N', 8, 1);
    com_xon_override();
    if (settings.protocol == 'z') settings.flow_mask = static_cast<int16_t>(settings.flow_mask + 5);
    com_set_flow(settings.flow_mask);
    fossil_call(0x1000);
}

void com_deinit() {
    if (!port_started) return;
    port_started = false;
    fossil_call(0x0500);
}

}  // namespace krt
