// A serial port's transmit queue is its driver's output queue: the kernel
// tells how much is left (TIOCOUTQ) and takes back what has not left.
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <thread>

#include "host/line/transmit_queue.h"

namespace krt::host {
namespace {

class SerialQueue final : public TransmitQueue {
public:
    using TransmitQueue::TransmitQueue;

private:
    bool gathers() const override { return false; }

    bool left() override {
        int queued = 0;
        return ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0;
    }

    void purge_sent() override { tcflush(fd_, TCOFLUSH); }

    // Output still in the queue leaves before the settings go back (a
    // restored rate would garble it), within the deadline so that a line
    // held by flow control cannot keep the program from ending.
    void drain_sent(Clock::time_point deadline, bool /*owned*/) override {
        if (line_.hung_up() || !pending()) return;
        while (!empty() && Clock::now() < deadline) std::this_thread::sleep_for(TX_EMPTY_POLL);
        // The UART's own FIFO: about 16 characters of 10 bits.
        const uint32_t bps = line_.terminal_rate();
        if (bps != 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(160000 / bps + 1, 500)));
    }
};

}  // namespace

std::unique_ptr<TransmitQueue> serial_transmit_queue(int fd, TransmitLine& line) {
    return std::make_unique<SerialQueue>(fd, line);
}

}  // namespace krt::host
