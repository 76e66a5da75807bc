/*
 * Small steps the block protocols share, all driven by the global settings and the port.
 */
#include "blockproto/block_shared.h"

#include "blockproto/block_frame.h"
#include "common/settings.h"
#include "display/display.h"
#include "link/port.h"

namespace krt {

bool cancel_follows() {
    return com_getc(settings.char_timeout) == CAN && com_getc(settings.char_timeout) == CAN;
}

void drop_overdrive() {
    settings.streaming = 0;
    settings.protocol_name = protocol_names[PROTO_SEALINK];
    show_status("Overdrive disengaged\n");
    show_file_retitle(settings.protocol_name);
}

bool progress_due(int64_t n, uint16_t block_size) {
    if (block_size == LONG_BLOCK) return true;
    // A display_step of zero or less counts as 1, so the modulo never divides by zero.
    const int64_t step = settings.display_step > 0 ? settings.display_step : 1;
    return n % step == 0;
}

}  // namespace krt
