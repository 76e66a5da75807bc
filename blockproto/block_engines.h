// Entry points of the block protocol engines (XMODEM, YMODEM, YMODEM-G,
// SEAlink). Each takes 1 for a real file and 0 for the closing call.
#pragma once

namespace krt {

int xy_send(int real_file);        // 0 or -1
int sealink_send(int real_file);   // 0 or -1
int block_receive(int real_file);  // 0, -1, or 4 when the sender ended the batch

constexpr int BATCH_ENDED = 4;

}  // namespace krt
