// The transmit side shared by the XMODEM/YMODEM sender and the SEAlink
// sender: one transmit buffer, the current block size, which block's data
// the buffer holds, and the reader of the receiver's replies.
//
// Blocks are numbered from 1 and may be sent again after the block size has
// dropped from 1024 to 128; the offset of a block is the sum of the sizes
// of the blocks before it, so a block sent again carries the same bytes.
// Block numbers and offsets are 64 bits wide here, so a file without a size
// (XMODEM) may pass any size: only a number's low byte goes on the wire.
#pragma once

#include <cstdint>

#include "blockproto/block_frame.h"

namespace krt {

struct BlockTransmit {
    uint16_t block_size = SHORT_BLOCK;
    int64_t last_block_read = 0;          // 0: nothing read yet
    int64_t first_short_block = 1;        // blocks before this one are 1024 bytes
    uint8_t buffer[LONG_BLOCK] = {};
};
extern BlockTransmit block_tx;

// Where block n begins in the file.
int64_t block_offset(int64_t n);

// Frames `data` as block n of the current block size and check mode
// (FileInfo::xfer_option), queues it and flushes the queue once.
void transmit_block(int64_t n, const uint8_t* data);

// Reads block n of the file into the transmit buffer (padded with ^Z) and
// transmits it. The file is repositioned unless n follows the block read last.
void send_data_block(int64_t n);

// The next byte from the receiver within `tenths`, TIMEOUT or RCDO; CAN when
// the operator pressed ESC or the receiver sent CAN (three in a row are
// reported as the other side's abort).
int read_response(int16_t tenths);

}  // namespace krt
