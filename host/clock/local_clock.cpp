#include "host/clock/local_clock.h"

#include <chrono>

namespace krt::host {
namespace {

using std::chrono::nanoseconds;
constexpr int64_t NS_PER_SECOND = 1000000000;

// Local time at the first reading, as nanoseconds of a clock that counts
// local time (the UTC offset of that moment folded in), and the steady
// clock's reading at the same moment.
struct ClockAnchor {
    std::chrono::steady_clock::time_point steady;
    int64_t local_ns;
};

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

ClockAnchor take_anchor() {
    const auto steady = std::chrono::steady_clock::now();
    const int64_t wall_ns =
        std::chrono::duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(floor_div(wall_ns, NS_PER_SECOND));
    std::tm local {};
    localtime_r(&seconds, &local);
    return {steady, wall_ns + static_cast<int64_t>(local.tm_gmtoff) * NS_PER_SECOND};
}

}  // namespace

LocalTime local_clock_now() {
    static const ClockAnchor anchor = take_anchor();
    const int64_t elapsed =
        std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now() - anchor.steady).count();
    const int64_t local_ns = anchor.local_ns + elapsed;
    const std::time_t seconds = static_cast<std::time_t>(floor_div(local_ns, NS_PER_SECOND));
    const int64_t fraction = local_ns - static_cast<int64_t>(seconds) * NS_PER_SECOND;
    LocalTime t {};
    gmtime_r(&seconds, &t.tm);  // the offset is already in: no zone rule applies
    t.hundredths = static_cast<uint8_t>(fraction / 10000000);
    return t;
}

}  // namespace krt::host
