/*
 * Moves file data onto the line for the block senders. send_data_block seeks only when block n
 * does not follow the last one read, then fills the shared buffer and frames it. read_response
 * turns an operator abort or a remote CAN into CAN.
 */
#include "blockproto/block_send.h"

#include "blockproto/block_shared.h"
#include "common/file_info.h"
#include "link/port.h"
#include "transfer/file_access.h"
#include "transfer/result_log.h"

namespace krt {

BlockTransmit block_tx;

int64_t block_offset(int64_t n) {
    // With first_short_block 5, block 3 starts at 2*1024 = 2048 and block 7 at 4*1024 + 2*128 =
    // 4352.
    if (n <= block_tx.first_short_block) return (n - 1) * LONG_BLOCK;
    return (block_tx.first_short_block - 1) * LONG_BLOCK +
           (n - block_tx.first_short_block) * SHORT_BLOCK;
}

void transmit_block(int64_t n, const uint8_t* data) {
    uint8_t frame[MAX_FRAME];
    const int len = frame_block(frame, n, data, block_tx.block_size, file_info.xfer_option);
    for (int i = 0; i < len; ++i) com_putc(frame[i]);
    com_flush();
}

void send_data_block(int64_t n) {
    if (n != block_tx.last_block_read + 1) seek_sent_file(block_offset(n));
    read_block(block_tx.buffer, block_tx.block_size);
    block_tx.last_block_read = n;
    transmit_block(n, block_tx.buffer);
}

int read_response(int16_t tenths) {
    if (check_operator_abort() != 0) return CAN;
    const int c = com_getc(tenths);
    if (c != CAN) return c;
    if (cancel_follows()) report_remote_abort();
    return CAN;
}

}  // namespace krt
