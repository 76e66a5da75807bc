// One reading of the day clock, as the platform's date-and-time service
// gives it: the fields the week clock is computed from.
#pragma once

#include <cstdint>

namespace krt {

struct ClockReading {
    uint8_t weekday;  // 0 = Sunday
    uint8_t hour, minute, second, hundredths;
};

}  // namespace krt
