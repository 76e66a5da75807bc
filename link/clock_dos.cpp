// The DOS clock source (krt, krtline): the day clock from the DOS date and
// time service, delays that hand time slices to whichever multitasker was
// detected.
#include "link/clock_dos.h"

#include "display/display.h"
#include "link/clock.h"

#include "host/dos/dos_services.h"
#include "host/line/line.h"

namespace krt {

uint8_t multitasker = 0xFF;
const char* const multitasker_names[3] = {"none detected", "DESQView", "DoubleDOS"};

ClockReading clock_read() { return dos_get_clock(); }

void delay_cs(int16_t n) {
    const int32_t deadline = timer_start(static_cast<uint16_t>(n));
    if (n == 0) return;
    while (!timer_expired(deadline)) time_slice();
}

void delay_cs_unless(int16_t n, LineEvent event) {
    const int32_t deadline = timer_start(static_cast<uint16_t>(n));
    while (!timer_expired(deadline)) {
        if (line_wait(event, timer_remaining(deadline))) return;
    }
}

uint8_t multitasker_detect() {
    if (dos_desqview_probe() != 0xFF) {
        multitasker = 1;
    } else {
        const uint8_t al = dos_doubledos_probe();
        multitasker = (al == 1 || al == 2) ? 2 : 0;
    }
    return multitasker;
}

void clock_startup() { show_text("Multitasker: %s\n", multitasker_names[multitasker_detect()]); }

void time_slice() {
    switch (multitasker) {
        case 1: desqview_give_up_slice(); break;
        case 2: doubledos_give_up_slice(); break;
        default: dos_idle(); break;
    }
}

}  // namespace krt
