// Local date and time from a steady clock anchored to the wall time at the
// first reading: neither a step of the system clock nor a change of the
// UTC offset moves deadlines taken during the run. The DOS and the OS/2
// date-and-time services both read it.
#pragma once

#include <cstdint>
#include <ctime>

namespace krt::host {

struct LocalTime {
    std::tm tm;          // tm_wday 0 = Sunday
    uint8_t hundredths;
};

LocalTime local_clock_now();

}  // namespace krt::host
