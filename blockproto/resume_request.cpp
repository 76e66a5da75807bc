/*
 * Parses the resume request one byte at a time: digits build the block number and their CRC until
 * ETX, then two bytes form the check. Any bad byte moves the parser to DONE, where every later
 * byte is refused.
 */
#include "blockproto/resume_request.h"

#include "blockproto/block_frame.h"
#include "crc/crc.h"

namespace krt {

ResumeRequest::Step ResumeRequest::feed(uint8_t c) {
    switch (stage_) {
    case Stage::DIGITS:
        if (c == ETX) {
            stage_ = Stage::CHECK_LOW;
            return Step::MORE;
        }
        // An eleventh digit breaks to the refusal below, just as a non-digit does.
        if (c < '0' || c > '9' || count_ == MAX_DIGITS) break;
        digits_[count_++] = static_cast<char>(c);
        block_ = block_ * 10 + (c - '0');
        crc_ = crc16_update(c, crc_);
        return Step::MORE;
    case Stage::CHECK_LOW:
        check_ = c;
        stage_ = Stage::CHECK_HIGH;
        return Step::MORE;
    case Stage::CHECK_HIGH:
        // Check bytes 0x34 then 0x12 give check_ 0x1234.
        check_ = static_cast<uint16_t>(check_ | c << 8);
        stage_ = Stage::DONE;
        if (count_ > 0 && check_ == crc_) return Step::ACCEPTED;
        return Step::REFUSED;
    case Stage::DONE:
        break;
    }
    stage_ = Stage::DONE;
    return Step::REFUSED;
}

}  // namespace krt
