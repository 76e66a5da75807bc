// Clock, deadlines, delays and time slicing.
//
// The week clock counts hundredths of a second since Sunday 00:00 and wraps
// at WEEK_CS; deadlines are week-clock values at most 65535 hundredths ahead,
// so timer_expired can tell a wrap from a deadline still to come. Every wait
// gives up the processor. The formulas are the same for every program
// (link/week_clock.cpp); the reading, the delays and the start-up step come
// from the clock source the program links.
#pragma once

#include <cstdint>

#include "common/clock_reading.h"
#include "common/line_event.h"

namespace krt {

constexpr int32_t WEEK_CS = 60480000;

ClockReading clock_read();
int32_t clock_cs();
int32_t timer_start(uint16_t n);
int timer_expired(int32_t deadline);
// Hundredths left until a deadline taken with timer_start, 0 when passed.
int32_t timer_remaining(int32_t deadline);
void delay_cs(int16_t n);
int32_t clock_seconds();
// The clock source's start-up step: the DOS programs detect a multitasker
// and show which ("Multitasker: %s\n"); OS/2 schedules the program itself.
void clock_startup();

// A delay that ends early once the line has the event (see LineEvent).
void delay_cs_unless(int16_t n, LineEvent event);

}  // namespace krt
