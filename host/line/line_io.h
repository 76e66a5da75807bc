// Small descriptor helpers the endpoint and its transmit queues share.
#pragma once

#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace krt::host {

// Errors that say the far side is gone rather than "try again".
inline bool is_hang_up_error(int err) { return err != EAGAIN && err != EWOULDBLOCK && err != EINTR; }

// Milliseconds left until `deadline`, for poll; rounded up, so that a wait
// never ends before its deadline.
inline int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Bytes the kernel still holds for us to read, 0 when it cannot tell.
inline int input_pending(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

}  // namespace krt::host
