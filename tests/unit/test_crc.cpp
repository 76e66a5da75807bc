/*
 * Checks the table-driven CRC-16 and CRC-32 routines against the standard check values for
 * "123456789", known table entries, and bit-at-a-time references over random messages. crc16_block
 * returns the finished CRC directly. The crc16_shift_in forms reach the same value only after two
 * zero bytes are shifted in. crc32_block neither presets nor inverts, so callers pass 0xFFFFFFFF
 * and invert the result themselves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "crc/crc.h"

namespace krt {
namespace {

// Bit-by-bit references, independent of the tables.
uint16_t crc16_bitwise(const uint8_t* p, std::size_t n) {
    uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Each byte enters the top of the MSB-first register; with a start of 0 and no final XOR
        // the nine digits give 0x31C3.
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

uint32_t crc32_bitwise(const uint8_t* p, std::size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    // The reflected form shifts right from all ones, and only this reference inverts; the tests
    // invert crc32_block's result by hand.
    return ~crc;
}

const uint8_t* digits() { return reinterpret_cast<const uint8_t*>("123456789"); }

TEST(Crc16, PublishedCheckValueInBothForms) {
    EXPECT_EQ(crc16_block(digits(), 9, 0), 0x31C3);
    const uint8_t zeros[2] = {0, 0};
    EXPECT_EQ(crc16_shift_in_block(zeros, 2, crc16_shift_in_block(digits(), 9, 0)), 0x31C3);
    const uint8_t check[2] = {0x31, 0xC3};
    // Shifting in the CRC itself, high byte first, leaves a zero register, so a message with its
    // CRC appended checks to zero.
    EXPECT_EQ(crc16_shift_in_block(check, 2, crc16_shift_in_block(digits(), 9, 0)), 0);
}

TEST(Crc16, TableStartsAsPublished) {
    EXPECT_EQ(crc16_table[0], 0x0000);
    EXPECT_EQ(crc16_table[1], 0x1021);
    EXPECT_EQ(crc16_table[2], 0x2042);
    EXPECT_EQ(crc16_table[3], 0x3063);
    EXPECT_EQ(crc16_table[255], 0x1EF0);
}

TEST(Crc16, ZeroBlockAndHighBitsOfByteArgument) {
    const std::vector<uint8_t> zeros(128, 0);
    EXPECT_EQ(crc16_block(zeros.data(), 128, 0), 0);
    for (unsigned b : {0x00u, 0x41u, 0xFFu}) {
        // Bits above the low eight of the byte argument must not change any result.
        EXPECT_EQ(crc16_update(b | 0x300, 0x1234), crc16_update(b, 0x1234));
        EXPECT_EQ(crc16_shift_in(b | 0x300, 0x1234), crc16_shift_in(b, 0x1234));
        EXPECT_EQ(crc32_update(b | 0x300, 0x12345678u), crc32_update(b, 0x12345678u));
    }
}

TEST(Crc32, PublishedCheckValueAndResidue) {
    EXPECT_EQ(~crc32_block(digits(), 9, 0xFFFFFFFFu), 0xCBF43926u);
    uint8_t msg[13];
    std::memcpy(msg, digits(), 9);
    const uint8_t check[4] = {0x26, 0x39, 0xF4, 0xCB};
    std::memcpy(msg + 9, check, 4);
    // Appending the CRC low byte first and running on without the final inversion gives the fixed
    // CRC-32 residue, whatever the message.
    EXPECT_EQ(crc32_block(msg, 13, 0xFFFFFFFFu), 0xDEBB20E3u);
    EXPECT_EQ(static_cast<uint32_t>(crc32_table_hi[1]) << 16 | crc32_table_lo[1], 0x77073096u);
}

TEST(Crc, RandomMessagesMatchBitwiseReferences) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> msg(1 + rng() % 1100);
        for (auto& b : msg) b = static_cast<uint8_t>(rng());
        // Lengths are at most 1100, so the cast to uint16_t never truncates.
        const auto n = static_cast<uint16_t>(msg.size());
        EXPECT_EQ(crc16_block(msg.data(), n, 0), crc16_bitwise(msg.data(), n));
        EXPECT_EQ(~crc32_block(msg.data(), n, 0xFFFFFFFFu), crc32_bitwise(msg.data(), n));
        const uint8_t zeros[2] = {0, 0};
        EXPECT_EQ(crc16_shift_in_block(zeros, 2, crc16_shift_in_block(msg.data(), n, 0)),
                  crc16_bitwise(msg.data(), n));
    }
}

}  // namespace
}  // namespace krt
