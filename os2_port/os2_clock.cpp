// The OS/2 clock source (krt2): the day clock from DosGetDateTime, delays
// that sleep. A delay of n hundredths sleeps 3 x n milliseconds, as the
// program always has; deadlines follow the clock and are not shortened.
#include "display/display.h"
#include "host/os2_api/os2_com.h"
#include "host/os2_api/os2_system.h"
#include "link/clock.h"

namespace krt {
namespace {

// The last good reading: a failed one keeps it, so no deadline fires early.
ClockReading last_reading{};

uint32_t sleep_ms(int16_t n) { return static_cast<uint16_t>(3 * n); }

}  // namespace

ClockReading clock_read() {
    DATETIME dt{};
    if (DosGetDateTime(&dt) != 0) {
        show_text("\n! %s\n", "! Error getting system time");
        return last_reading;
    }
    last_reading = ClockReading{dt.weekday, dt.hours, dt.minutes, dt.seconds, dt.hundredths};
    return last_reading;
}

void delay_cs(int16_t n) { DosSleep(sleep_ms(n)); }

void delay_cs_unless(int16_t n, LineEvent event) { os2_sleep_unless(sleep_ms(n), event); }

// OS/2 schedules the program itself: no multitasker to look for.
void clock_startup() {}

}  // namespace krt
