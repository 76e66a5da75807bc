/*
 * Builds the CRC lookup tables at compile time and runs the byte updates over whole buffers. Each
 * CRC-32 entry is split into 16-bit halves kept in two tables, which crc32_update joins again. The
 * static checks make a wrong table fail the build.
 */
#include "crc/crc.h"

namespace krt {
namespace {

// Tables are computed by the compiler and land in read-only data.
constexpr std::array<uint16_t, 256> make_crc16_table() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        // For i = 1 the value starts at 0x0100 and reaches 0x8000 after seven shifts. The eighth
        // shift gives 0x1021, which the static check expects.
        uint16_t v = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            v = static_cast<uint16_t>((v & 0x8000) ? (v << 1) ^ 0x1021 : v << 1);
        t[i] = v;
    }
    return t;
}

constexpr uint32_t crc32_entry(uint32_t i) {
    for (int bit = 0; bit < 8; ++bit) i = (i & 1) ? (i >> 1) ^ 0xEDB88320u : i >> 1;
    return i;
}

constexpr std::array<uint16_t, 256> make_crc32_half(bool high) {
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t e = crc32_entry(i);
        t[i] = static_cast<uint16_t>(high ? e >> 16 : e & 0xFFFF);
    }
    return t;
}

static_assert(make_crc16_table()[1] == 0x1021 && make_crc16_table()[3] == 0x3063);
static_assert(crc32_entry(1) == 0x77073096u);

}  // namespace

extern constinit const std::array<uint16_t, 256> crc16_table = make_crc16_table();
extern constinit const std::array<uint16_t, 256> crc32_table_lo = make_crc32_half(false);
extern constinit const std::array<uint16_t, 256> crc32_table_hi = make_crc32_half(true);

// Each block function takes the running CRC, so a buffer can be checked in pieces by passing one
// call's result into the next.
uint16_t crc16_block(const uint8_t* data, uint16_t count, uint16_t crc) {
    for (uint16_t i = 0; i < count; ++i) crc = crc16_update(data[i], crc);
    return crc;
}

uint16_t crc16_shift_in_block(const uint8_t* data, uint16_t count, uint16_t crc) {
    for (uint16_t i = 0; i < count; ++i) crc = crc16_shift_in(data[i], crc);
    return crc;
}

uint32_t crc32_block(const uint8_t* data, uint16_t count, uint32_t crc) {
    for (uint16_t i = 0; i < count; ++i) crc = crc32_update(data[i], crc);
    return crc;
}

}  // namespace krt
