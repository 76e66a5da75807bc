// The two primitives that carry every request to the FOSSIL driver
// (interrupt 14h with DX = the port number).
#pragma once

#include <cstdint>

namespace krt {

constexpr uint16_t FOSSIL_SIGNATURE = 0x1954;

uint16_t fossil_call(uint16_t ax);
uint16_t fossil_write_block(const uint8_t* buf, uint16_t count);

}  // namespace krt
