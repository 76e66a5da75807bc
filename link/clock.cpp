// Week clock, deadlines and delays over the DOS date/time service, and the
// time slice handed to whichever multitasker was detected.
#include "link/clock.h"

#include "host/dos_services.h"
#include "host/fossil_driver.h"

namespace krt {

uint8_t multitasker = 0xFF;
const char* const multitasker_names[3] = {"none detected", "DESQView", "DoubleDOS"};

ClockReading clock_read() { return dos_get_clock(); }

int32_t clock_cs() {
    const ClockReading r = clock_read();
    return ((r.weekday * 24 + r.hour) * 60 + r.minute) * 6000 + r.second * 100 + r.hundredths;
}

int32_t timer_start(uint16_t n) { return clock_cs() + n; }

int timer_expired(int32_t deadline) {
    int32_t now = clock_cs();
    // Deadlines lie at most 65535 ahead: a reading far below one means the
    // week clock wrapped at Sunday 00:00 since it was taken.
    if (now < deadline - 65536) now += WEEK_CS;
    return now - deadline >= 0 ? 1 : 0;
}

void delay_cs(int16_t n) {
    const int32_t deadline = timer_start(static_cast<uint16_t>(n));
    if (n == 0) return;
    while (!timer_expired(deadline)) time_slice();
}

// Hundredths left until a deadline taken with timer_start, 0 when passed.
static int32_t remaining_cs(int32_t deadline) {
    int32_t now = clock_cs();
    if (now < deadline - 65536) now += WEEK_CS;
    const int32_t left = deadline - now;
    return left > 0 ? left : 0;
}

void delay_cs_unless(int16_t n, LineEvent event) {
    const int32_t deadline = timer_start(static_cast<uint16_t>(n));
    while (!timer_expired(deadline)) {
        if (line_wait(event, remaining_cs(deadline))) return;
    }
}

int32_t clock_seconds() {
    const ClockReading r = clock_read();
    return static_cast<int32_t>(r.hour) * 3600 + r.minute * 60 + r.second;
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

void time_slice() {
    switch (multitasker) {
        case 1: desqview_give_up_slice(); break;
        case 2: doubledos_give_up_slice(); break;
        default: dos_idle(); break;
    }
}

}  // namespace krt
