// A pseudo-terminal's transmit queue, counted as a UART at the terminal's
// rate would empty it, and handed over in slices of PTY_WRITE_AHEAD of line
// time; without a rate the output is gathered and counts as gone once
// written.
#include <termios.h>

#include <algorithm>
#include <thread>

#include "host/line/transmit_queue.h"

namespace krt::host {
namespace {

class PtyQueue final : public TransmitQueue {
public:
    using TransmitQueue::TransmitQueue;

    // Slices of line time: woken once the queue is down to the refill mark,
    // never sooner.
    bool wait_room(Clock::time_point deadline) override {
        if (gathers()) return TransmitQueue::wait_room(deadline);
        for (;;) {
            if (line_.output_gone()) return true;
            const Clock::time_point refill = empty_at_ - PTY_REFILL_AT;
            const Clock::time_point now = Clock::now();
            if (now >= refill && room() > 0) return true;
            if (now >= deadline) return false;
            std::this_thread::sleep_until(std::min(std::max(refill, now + std::chrono::microseconds(100)), deadline));
        }
    }

private:
    // A pty has no rate of its own: only one the program (or a locked rate)
    // set on it is a line rate. A pty nobody set a rate on (a pty line run
    // unthrottled, a login session's terminal) is as fast as its far side
    // reads, and gathers its output as a pipe does.
    bool gathers() const override { return line_.output_rate() == 0; }

    // A UART's transmitter takes bytes only as fast as it sends them, with a
    // small buffer in front. Ahead of a pty at a known rate the program may
    // run PTY_WRITE_AHEAD of line time, no more: bytes kept back here are
    // still the program's to send, a resend request costs what a UART's
    // would, not the seconds of line time a pty's own buffer holds (of which
    // a purge cannot take back the part the far side's line discipline
    // already has), and the far side gets the bytes evenly, a few
    // milliseconds' worth at a time. One byte always goes once the queue is
    // down to PTY_REFILL_AT, however slow the rate.
    std::size_t room() const override {
        const uint32_t bps = line_.output_rate();
        if (bps == 0) return SIZE_MAX;
        const Clock::duration queued = std::max(empty_at_ - Clock::now(), Clock::duration::zero());
        if (queued >= PTY_WRITE_AHEAD) return 0;
        const auto free_us = std::chrono::duration_cast<std::chrono::microseconds>(PTY_WRITE_AHEAD - queued).count();
        const auto bytes = static_cast<std::size_t>(static_cast<uint64_t>(free_us) * bps / 10'000'000);
        if (bytes == 0 && queued <= PTY_REFILL_AT) return 1;
        return bytes;
    }

    // Counts bytes into the queue. A refused write means the pty is full:
    // the queue is then as long as it can be.
    void taken(std::size_t bytes, bool refused) override {
        const uint32_t bps = line_.output_rate();
        if (bps == 0) return;
        const Clock::time_point now = Clock::now();
        const Clock::duration longest =
            std::min(byte_time(PTY_BUFFER), Clock::duration(std::chrono::seconds(PTY_QUEUE_SECONDS)));
        const Clock::time_point from = std::max(now, empty_at_);
        empty_at_ = std::min(from + byte_time(static_cast<uint32_t>(std::min<std::size_t>(bytes, PTY_BUFFER))),
                             now + longest);
        if (refused) empty_at_ = now + longest;
    }

    bool left() override {
        if (Clock::now() < empty_at_) {
            line_.watch_far_side();
            return false;
        }
        return true;
    }

    // What the other side has not read yet goes, but for what its line
    // discipline already holds. Only while the counted queue is not empty:
    // bytes a drain has seen leave stay sent, as they would on a UART, even
    // when the other side is slower to read than the rate.
    void purge_sent() override {
        if (line_.output_rate() != 0 ? Clock::now() < empty_at_ : pending()) {
            tcflush(fd_, TCOFLUSH);
            empty_at_ = std::min(empty_at_, Clock::now() + byte_time(PTY_UNPURGEABLE));
        }
    }

    std::optional<Clock::time_point> counted_empty_at() const override {
        if (line_.output_rate() == 0) return std::nullopt;
        return empty_at_;
    }

    // Line time of `bytes` at the terminal's rate, 10 bits a byte.
    Clock::duration byte_time(uint32_t bytes) const {
        const uint32_t bps = line_.output_rate();
        if (bps == 0) return Clock::duration::zero();
        return std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(uint64_t{bytes} * 10'000'000 / bps));
    }

    // The counted queue empties at this time.
    Clock::time_point empty_at_{};
};

}  // namespace

std::unique_ptr<TransmitQueue> pty_transmit_queue(int fd, TransmitLine& line) {
    return std::make_unique<PtyQueue>(fd, line);
}

}  // namespace krt::host
