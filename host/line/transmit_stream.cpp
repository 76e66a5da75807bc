// A pipe or a socket other than TCP (AF_UNIX): the kernel has taken the
// bytes, so they are on their way. Its unsent count falls only as the far
// side reads, which it may not do while it waits for its own output in
// turn, so taken counts as gone. Output is gathered; nothing can be taken
// back.
#include "host/line/transmit_queue.h"

namespace krt::host {
namespace {

class StreamQueue final : public TransmitQueue {
public:
    using TransmitQueue::TransmitQueue;

private:
    bool gathers() const override { return true; }
    bool left() override { return true; }
};

}  // namespace

std::unique_ptr<TransmitQueue> stream_transmit_queue(int fd, TransmitLine& line) {
    return std::make_unique<StreamQueue>(fd, line);
}

}  // namespace krt::host
