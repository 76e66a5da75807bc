// CRC-16/XMODEM (polynomial 0x1021, MSB first) in the direct form of the
// block protocols and the shift-in form of ZMODEM, and the IEEE 802.3 CRC-32
// (reflected 0xEDB88320) of ZMODEM. Table-driven; tables are constant data.
#pragma once

#include <array>
#include <cstdint>

namespace krt {

// crc32 entries are kept as low and high 16-bit halves.
extern const std::array<uint16_t, 256> crc16_table;
extern const std::array<uint16_t, 256> crc32_table_lo;
extern const std::array<uint16_t, 256> crc32_table_hi;

inline uint16_t crc16_update(unsigned byte, uint16_t crc) {
    return static_cast<uint16_t>((crc << 8) ^ crc16_table[((crc >> 8) ^ byte) & 0xFF]);
}
inline uint16_t crc16_shift_in(unsigned byte, uint16_t crc) {
    return static_cast<uint16_t>(((static_cast<unsigned>(crc) << 8) | (byte & 0xFF)) ^ crc16_table[crc >> 8]);
}
inline uint32_t crc32_update(unsigned byte, uint32_t crc) {
    const unsigned i = (crc ^ byte) & 0xFF;
    return (crc >> 8) ^ (static_cast<uint32_t>(crc32_table_hi[i]) << 16 | crc32_table_lo[i]);
}

uint16_t crc16_block(const uint8_t* data, uint16_t count, uint16_t crc);
uint16_t crc16_shift_in_block(const uint8_t* data, uint16_t count, uint16_t crc);
uint32_t crc32_block(const uint8_t* data, uint16_t count, uint32_t crc);

}  // namespace krt
