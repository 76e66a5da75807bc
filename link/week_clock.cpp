// The week clock and deadlines, computed the same way over whichever clock
// source the program links (DOS date and time, or OS/2's).
#include "link/clock.h"

namespace krt {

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

int32_t timer_remaining(int32_t deadline) {
    int32_t now = clock_cs();
    if (now < deadline - 65536) now += WEEK_CS;
    const int32_t left = deadline - now;
    return left > 0 ? left : 0;
}

int32_t clock_seconds() {
    const ClockReading r = clock_read();
    return static_cast<int32_t>(r.hour) * 3600 + r.minute * 60 + r.second;
}

}  // namespace krt
