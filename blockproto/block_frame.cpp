/*
 * Builds one XMODEM-family block frame from a block number and its data: the size chooses the
 * start byte, and the check mode chooses the check.
 */
#include "blockproto/block_frame.h"

#include "crc/crc.h"

namespace krt {

uint8_t block_checksum(const uint8_t* data, uint16_t size) {
    uint8_t sum = 0;
    for (uint16_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    return sum;
}

int frame_block(uint8_t* out, int64_t number, const uint8_t* data, uint16_t size,
                int16_t check_mode) {
    const uint8_t low = static_cast<uint8_t>(number & 0xFF);
    int len = 0;
    // Any size other than LONG_BLOCK is framed with SOH.
    out[len++] = size == LONG_BLOCK ? STX : SOH;
    out[len++] = low;
    // This is the complement byte. Number 0x05 gives 0xFA, so number and complement always sum to
    // 0xFF.
    out[len++] = static_cast<uint8_t>(0xFF - low);
    for (uint16_t i = 0; i < size; ++i) out[len++] = data[i];
    if (check_mode == CHECK_SUM) {
        out[len++] = block_checksum(data, size);
    } else {
        const uint16_t crc = crc16_block(data, size, 0);
        out[len++] = static_cast<uint8_t>(crc >> 8);
        out[len++] = static_cast<uint8_t>(crc & 0xFF);
    }
    return len;
}

}  // namespace krt
