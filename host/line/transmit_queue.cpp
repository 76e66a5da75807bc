// What every kind of transmit queue shares: the gathered output of lines
// without a rate of their own, and the waits for room and for the end of the
// output.
#include "host/line/transmit_queue.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "host/line/line_io.h"

namespace krt::host {
namespace {

// Gathered output waits at most this long for more before it is written,
// when the program looks for input without waiting.
constexpr std::chrono::microseconds TX_STAGE_HOLD{250};

}  // namespace

std::size_t TransmitQueue::write(const uint8_t* buf, std::size_t len) {
    if (gathers()) {
        // A line that refused the last write is written to again when the
        // program waits for room, or once the hold is over.
        if (staged_ >= LINE_TX_STAGE_WRITE && (!refused_ || Clock::now() - staged_at_ >= TX_STAGE_HOLD))
            flush_staged();
        const std::size_t n = std::min(len, sizeof stage_ - staged_);
        if (n == 0) return 0;
        if (staged_ == 0) staged_at_ = Clock::now();
        std::memcpy(stage_ + staged_, buf, n);
        staged_ += n;
        pending_ = true;
        if (staged_ >= LINE_TX_STAGE_WRITE && !refused_) flush_staged();
        return n;
    }
    // Bytes gathered before the line got a rate go first.
    if (staged_ > 0) {
        flush_staged();
        if (staged_ > 0) return 0;
    }
    len = std::min(len, room());
    if (len == 0) return 0;
    const ssize_t n = ::write(fd_, buf, len);
    if (n > 0) {
        pending_ = true;
        taken(static_cast<std::size_t>(n), static_cast<std::size_t>(n) < len);
        return static_cast<std::size_t>(n);
    }
    if (n < 0 && is_hang_up_error(errno)) {
        // Nothing will take output any more; what is still to read is read
        // before the carrier goes.
        line_.output_failed();
        return len;
    }
    taken(0, true);
    return 0;
}

void TransmitQueue::flush_staged() {
    std::size_t done = 0;
    while (done < staged_) {
        if (!takes_gathered()) break;
        const ssize_t n = ::write(fd_, stage_ + done, staged_ - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && is_hang_up_error(errno)) {
            line_.output_failed();
            done = staged_;
        }
        break;  // full: the rest goes at the next chance
    }
    std::memmove(stage_, stage_ + done, staged_ - done);
    staged_ -= done;
    // A line that took nothing more is not asked again before the hold is
    // over (unless the program waits).
    refused_ = staged_ > 0;
    if (refused_) staged_at_ = Clock::now();
}

void TransmitQueue::push_held(Clock::time_point now) {
    if (staged_ > 0 && now - staged_at_ >= TX_STAGE_HOLD) flush_staged();
}

// Asked with every status request, so it writes gathered output only once
// that has waited TX_STAGE_HOLD; a wait for the output to go writes it at
// once.
bool TransmitQueue::empty() {
    if (staged_ > 0 && !line_.output_gone()) {
        if (Clock::now() - staged_at_ >= TX_STAGE_HOLD) flush_staged();
        if (staged_ > 0 && !line_.output_gone()) return false;
    }
    if (!pending_ || line_.output_gone()) return true;
    if (left()) {
        pending_ = false;
        return true;
    }
    return line_.output_gone();
}

void TransmitQueue::purge() {
    staged_ = 0;
    refused_ = false;
    purge_sent();
}

bool TransmitQueue::wait_room(Clock::time_point deadline) {
    for (;;) {
        if (line_.output_gone()) return true;
        if (gathers()) {
            if (staged_ > 0) flush_staged();
            if (staged_ < sizeof stage_ || line_.output_gone()) return true;
        }
        const int left = remaining_ms(deadline);
        if (left == 0) return false;
        // The line takes more when its descriptor polls writable (a TCP
        // socket's below its unsent limit); nothing else is slept on.
        struct pollfd p {fd_, POLLOUT, 0};
        const int r = poll(&p, 1, polls_for_room() ? left : std::min(left, static_cast<int>(TX_EMPTY_POLL.count())));
        if (r < 0 && errno != EINTR) return false;
        if (r > 0 && !gathers()) return true;
    }
}

bool TransmitQueue::wait_empty(Clock::time_point deadline) {
    for (;;) {
        if (empty()) return true;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        const std::optional<Clock::time_point> counted = counted_empty_at();
        if (counted && staged_ == 0) {
            std::this_thread::sleep_until(std::min(std::max(*counted, now + std::chrono::microseconds(100)), deadline));
        } else if (staged_ > 0 && polls_for_room()) {
            struct pollfd p {fd_, POLLOUT, 0};
            poll(&p, 1, std::min(remaining_ms(deadline), static_cast<int>(TX_EMPTY_POLL.count())));
            flush_staged();
        } else {
            std::this_thread::sleep_until(std::min(now + TX_EMPTY_POLL, deadline));
        }
    }
}

void TransmitQueue::drain(Clock::time_point deadline, bool owned) {
    // Gathered output is the program's sent output: it leaves first.
    while (staged_ > 0 && !line_.output_gone() && Clock::now() < deadline) {
        flush_staged();
        if (staged_ == 0) break;
        struct pollfd p {fd_, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(TX_EMPTY_POLL.count()));
    }
    drain_sent(deadline, owned);
}

}  // namespace krt::host
