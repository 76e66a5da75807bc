// The steady clock at a few milliseconds' resolution (CLOCK_MONOTONIC_COARSE),
// for the looks that run for every byte or every block: reading the fine
// clock would cost more than what it guards.
#pragma once

#include <chrono>
#include <ctime>

namespace krt::host {

inline std::chrono::steady_clock::time_point coarse_now() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::chrono::steady_clock::time_point(std::chrono::seconds(ts.tv_sec) +
                                                 std::chrono::nanoseconds(ts.tv_nsec));
}

}  // namespace krt::host
