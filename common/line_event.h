// What a port wait may stop early for: on a fast line a poll interval would
// cost more than the transfer, so the waits between polls end as soon as the
// line has what the loop is waiting for. On a silent line they last their
// full time.
#pragma once

#include <cstdint>

namespace krt {

enum class LineEvent : uint8_t { RX_READY, TX_ROOM, TX_EMPTY };

}  // namespace krt
