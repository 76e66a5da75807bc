// The DOS clock source's own operations: multitasker detection and the time
// slice every wait hands to it.
#pragma once

#include <cstdint>

namespace krt {

extern uint8_t multitasker;  // 0 none, 1 DESQview, 2 DoubleDOS, 0xFF not yet detected
extern const char* const multitasker_names[3];

uint8_t multitasker_detect();
void time_slice();

}  // namespace krt
