// Framing of XMODEM-family blocks: the control bytes on the wire, the
// arithmetic checksum and the layout of one block (start byte, number,
// complement, data, check). Pure functions over bytes; the engines put the
// result on the line.
//
// A block is SOH (128 data bytes) or STX (1024), the block number modulo
// 256, its one's complement, the data, and either the CRC-16 of the data
// (high byte first) or the low 8 bits of the sum of the data bytes.
#pragma once

#include <cstdint>

namespace krt {

constexpr uint8_t SOH = 0x01;
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t SYN = 0x16;
constexpr uint8_t CPMEOF = 0x1A;  // ^Z: padding of the last block
constexpr uint8_t CRC_START = 'C';
constexpr uint8_t STREAM_START = 'G';

constexpr uint16_t SHORT_BLOCK = 128;
constexpr uint16_t LONG_BLOCK = 1024;
constexpr int MAX_FRAME = 3 + LONG_BLOCK + 2;

// The check mode of a file, kept in FileInfo::xfer_option while a block
// engine runs.
constexpr int16_t CHECK_SUM = 0;
constexpr int16_t CHECK_CRC = 1;
constexpr int16_t CHECK_UNDECIDED = 2;

// Low 8 bits of the sum of the bytes.
uint8_t block_checksum(const uint8_t* data, uint16_t size);

// Writes the framed block numbered `number` (sent modulo 256) into out,
// which holds at least MAX_FRAME bytes, and returns the frame length.
// size is SHORT_BLOCK or LONG_BLOCK. An undecided check mode sends a CRC.
int frame_block(uint8_t* out, int64_t number, const uint8_t* data, uint16_t size,
                int16_t check_mode);

}  // namespace krt
