// Steps the block senders and the block receiver share: the remote's cancel
// (three CANs in a row), dropping SEAlink Overdrive, and which block numbers
// get a progress update.
#pragma once

#include <cstdint>

namespace krt {

// After a CAN from the remote: true when the next two bytes, each read
// within the character timeout, are CAN too. The look ends at the first
// byte that is not CAN; that byte is read and dropped.
bool cancel_follows();

// SEAlink goes on without Overdrive: every data block is acknowledged from
// here on. Says so on the status line and re-titles the file window.
void drop_overdrive();

// Whether block n's progress is shown: every 1024-byte block, and a
// 128-byte block only every display_step blocks (a fast line would
// otherwise spend its time on the display).
bool progress_due(int64_t n, uint16_t block_size);

}  // namespace krt
