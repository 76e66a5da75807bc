/*
 * Builds and parses the YMODEM and SEAlink block 0 headers. The local helpers read bounded decimal
 * or octal numbers, measure text up to a NUL or a cap, and move 32-bit values little-endian. Each
 * parser measures its fields against len, so the text and the numbers it reads come from the first
 * len bytes only.
 */
#include "blockproto/block_headers.h"

#include <cstdio>
#include <cstring>

namespace krt {

namespace {

bool is_blank(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

enum class Number : uint8_t { NONE, TOO_LARGE, OK };

// Reads an unsigned number in the given base after optional blanks, as the
// sender's "%lu" or "%lo" wrote it: NONE without digits, TOO_LARGE above
// `limit`; pos moves past what was read.
Number read_number(const uint8_t* text, int len, int& pos, int base, int64_t limit, int64_t& value) {
    while (pos < len && is_blank(text[pos])) ++pos;
    int64_t v = 0;
    int digits = 0;
    bool too_large = false;
    while (pos < len && text[pos] >= '0' && text[pos] < '0' + base) {
        const int digit = text[pos] - '0';
        // This tests v*base+digit <= limit before computing it. For example, with limit 100, v=10
        // and digit 1, (100-1)/10 is 9, so the value is too large. Later digits are still
        // consumed, so pos ends after the whole number.
        if (too_large || v > (limit - digit) / base) {
            too_large = true;
        } else {
            v = v * base + digit;
        }
        ++pos;
        ++digits;
    }
    if (digits == 0) return Number::NONE;
    if (too_large) return Number::TOO_LARGE;
    value = v;
    return Number::OK;
}

// A text without a NUL yields max.
int text_length(const uint8_t* text, int max) {
    int n = 0;
    while (n < max && text[n] != 0) ++n;
    return n;
}

void put_le32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_le32(const uint8_t* in) {
    uint32_t v = 0;
    // This builds the value from the highest byte down, so bytes 01 02 03 04 give 0x04030201.
    for (int i = 3; i >= 0; --i) v = v << 8 | in[i];
    return v;
}

}  // namespace

void build_ymodem_header(uint8_t* block, const char* short_name, int64_t size, int32_t mtime,
                         uint32_t mode) {
    std::memset(block, 0, HEADER_BLOCK_SIZE);
    int pos = 0;
    // The name stops at 126 bytes, leaving room for its NUL. Upper-case ASCII letters become lower
    // case.
    for (const char* p = short_name; *p && pos < HEADER_BLOCK_SIZE - 2; ++p) {
        const char c = *p;
        block[pos++] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    ++pos;  // the name's NUL
    char info[48];
    // A negative size is written as 0, and the mode keeps its low 16 bits.
    const int n = std::snprintf(info, sizeof info, "%llu %lo %o",
                                static_cast<unsigned long long>(size > 0 ? size : 0),
                                static_cast<unsigned long>(static_cast<uint32_t>(mtime)),
                                static_cast<unsigned>(mode & 0xFFFF));
    // The info text stops before the last byte, which stays zero as its terminator.
    for (int i = 0; i < n && pos < HEADER_BLOCK_SIZE - 1; ++i) block[pos++] = static_cast<uint8_t>(info[i]);
}

YmodemHeader parse_ymodem_header(const uint8_t* block, int len) {
    YmodemHeader h;
    h.name = block;
    h.name_len = text_length(block, len);
    int pos = h.name_len + 1;
    // When nothing follows the name's NUL inside len, only the name is set.
    if (pos >= len) return h;
    // The info text ends at its NUL or at len, so neither number read passes that point.
    const int end = pos + text_length(block + pos, len - pos);
    const Number size = read_number(block, end, pos, 10, INT64_MAX, h.size);
    if (size != Number::OK) {
        // Without a parsed size, has_size stays false and the time is not read.
        h.size_too_large = size == Number::TOO_LARGE;
        return h;
    }
    h.has_size = true;
    int64_t mtime = 0;
    // The time is octal and capped at INT32_MAX. A missing or larger time reads as absent, with
    // mtime 0.
    h.has_mtime = read_number(block, end, pos, 8, INT32_MAX, mtime) == Number::OK;
    h.mtime = h.has_mtime ? static_cast<int32_t>(mtime) : 0;
    return h;
}

void build_sealink_header(uint8_t* block, uint32_t size, int32_t mtime, const char* short_name,
                          const char* program, bool overdrive) {
    std::memset(block, 0, HEADER_BLOCK_SIZE);
    put_le32(block, size);
    put_le32(block + 4, static_cast<uint32_t>(mtime));
    for (int i = 0; i < SEALINK_NAME_SIZE - 1 && short_name[i]; ++i)
        block[SEALINK_NAME_OFFSET + i] = static_cast<uint8_t>(short_name[i]);
    for (int i = 0; i < SEALINK_PROGRAM_SIZE - 1 && program[i]; ++i)
        block[SEALINK_PROGRAM_OFFSET + i] = static_cast<uint8_t>(program[i]);
    block[SEALINK_OVERDRIVE_OFFSET] = overdrive ? 1 : 0;
    block[SEALINK_MARK_OFFSET] = '1';
}

SealinkHeader parse_sealink_header(const uint8_t* block, int len) {
    SealinkHeader h;
    // Up to the first 41 bytes are copied into a zeroed buffer, so size, time and Overdrive read
    // as zero when len is shorter.
    uint8_t head[SEALINK_MARK_OFFSET] = {};
    if (len > 0)
        std::memcpy(head, block, static_cast<size_t>(len < SEALINK_MARK_OFFSET ? len : SEALINK_MARK_OFFSET));
    h.size = get_le32(head);
    h.mtime = static_cast<int32_t>(get_le32(head + 4));
    h.overdrive = head[SEALINK_OVERDRIVE_OFFSET] != 0;
    if (len > SEALINK_NAME_OFFSET) {
        h.name = block + SEALINK_NAME_OFFSET;
        const int room = len - SEALINK_NAME_OFFSET;
        // The length is capped by both the field size and the bytes left within len, so a field
        // without a NUL is measured to its end.
        h.name_len = text_length(h.name, room < SEALINK_NAME_SIZE ? room : SEALINK_NAME_SIZE);
    }
    if (len > SEALINK_PROGRAM_OFFSET) {
        h.program = block + SEALINK_PROGRAM_OFFSET;
        const int room = len - SEALINK_PROGRAM_OFFSET;
        h.program_len = text_length(h.program, room < SEALINK_PROGRAM_SIZE ? room : SEALINK_PROGRAM_SIZE);
    }
    return h;
}

}  // namespace krt
