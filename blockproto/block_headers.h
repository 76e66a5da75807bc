// The file headers sent as block 0: YMODEM batch's name-and-info block and
// the SEAlink header. Building and parsing are pure functions over the
// 128-byte block; parsing never reads past the block and never trusts the
// sender to have put its NULs in place.
//
// YMODEM block 0: the name in lower case, NUL, the text "%lu %lo %o" (size
// in decimal, modification time and mode in octal), NUL, zeros. A block 0
// whose name is empty ends the batch. The size is text, so it carries any
// size a file has.
//
// SEAlink header: size (unsigned: up to 4 GiB - 1) and time as 32-bit
// little-endian numbers at 0 and 4,
// the name at 8 (17 bytes), the sending program at 25 (15 bytes), the
// Overdrive request at 40 and the character '1' at 41.
#pragma once

#include <cstdint>

namespace krt {

constexpr int HEADER_BLOCK_SIZE = 128;

void build_ymodem_header(uint8_t* block, const char* short_name, int64_t size, int32_t mtime,
                         uint32_t mode);

struct YmodemHeader {
    const uint8_t* name = nullptr;  // points into the block; not NUL-terminated
    int name_len = 0;               // 0: the header ends the batch
    bool has_size = false;          // the size parsed (decimal, fits 63 bits)
    bool size_too_large = false;    // decimal digits of a size beyond 63 bits
    int64_t size = 0;
    bool has_mtime = false;         // the time parsed after the size (octal, fits 31 bits)
    int32_t mtime = 0;
};
YmodemHeader parse_ymodem_header(const uint8_t* block, int len);

constexpr int SEALINK_NAME_OFFSET = 8;
constexpr int SEALINK_NAME_SIZE = 17;
constexpr int SEALINK_PROGRAM_OFFSET = 25;
constexpr int SEALINK_PROGRAM_SIZE = 15;
constexpr int SEALINK_OVERDRIVE_OFFSET = 40;
constexpr int SEALINK_MARK_OFFSET = 41;

// The name is cut to 16 characters and the program name to 14 so that each
// keeps its NUL.
void build_sealink_header(uint8_t* block, uint32_t size, int32_t mtime, const char* short_name,
                          const char* program, bool overdrive);

struct SealinkHeader {
    uint32_t size = 0;
    int32_t mtime = 0;
    const uint8_t* name = nullptr;  // points into the block; not NUL-terminated
    int name_len = 0;
    const uint8_t* program = nullptr;
    int program_len = 0;
    bool overdrive = false;
};
// Fields that lie beyond len read as zero or empty.
SealinkHeader parse_sealink_header(const uint8_t* block, int len);

}  // namespace krt
