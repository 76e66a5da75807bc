// The SEAlink resume request, after its SYN: the block number as ASCII
// decimal digits, ETX, and the CRC-16 of the digits, low byte first. The
// parser takes the bytes one at a time, so the engine keeps reading the line
// with its own timeout; a silent line is the engine's to treat as a refusal.
//
// At most MAX_DIGITS digits are taken: anything longer, a byte that is not a
// digit, an empty number or a wrong check refuses the request.
#pragma once

#include <cstdint>

namespace krt {

class ResumeRequest {
public:
    static constexpr int MAX_DIGITS = 10;
    enum class Step : uint8_t { MORE, ACCEPTED, REFUSED };

    Step feed(uint8_t c);
    int64_t block() const { return block_; }        // after ACCEPTED
    const char* digits() const { return digits_; }  // NUL-terminated

private:
    enum class Stage : uint8_t { DIGITS, CHECK_LOW, CHECK_HIGH, DONE };
    Stage stage_ = Stage::DIGITS;
    char digits_[MAX_DIGITS + 1] = {};
    int count_ = 0;
    uint16_t crc_ = 0;
    uint16_t check_ = 0;
    int64_t block_ = 0;
};

}  // namespace krt
