// OS/2 date and time and process priority on Linux.
#include "host/os2_api/os2_system.h"

#include <sys/resource.h>

#include <cerrno>

#include "host/clock/local_clock.h"

namespace krt {
namespace {

constexpr int NICE_LOWEST = -20;

// The nice value before the first request; it comes back with the regular class.
bool start_known = false;
int start_nice = 0;

}  // namespace

uint16_t DosGetDateTime(DATETIME* date_time) {
    const host::LocalTime t = host::local_clock_now();
    *date_time = DATETIME{static_cast<uint8_t>(t.tm.tm_hour),
                          static_cast<uint8_t>(t.tm.tm_min),
                          static_cast<uint8_t>(t.tm.tm_sec),
                          t.hundredths,
                          static_cast<uint8_t>(t.tm.tm_mday),
                          static_cast<uint8_t>(t.tm.tm_mon + 1),
                          static_cast<uint16_t>(t.tm.tm_year + 1900),
                          -1,
                          static_cast<uint8_t>(t.tm.tm_wday)};
    return 0;
}

uint16_t DosSetPrty(uint16_t scope, uint16_t priority_class, int16_t, uint16_t pid) {
    if (scope > PRTYS_PROCESSTREE || pid != 0) return ERROR_INVALID_PARAMETER;
    if (!start_known) {
        errno = 0;
        const int now = getpriority(PRIO_PROCESS, 0);
        if (errno != 0) return ERROR_ACCESS_DENIED;
        start_nice = now;
        start_known = true;
    }
    if (priority_class == PRTYC_REGULAR) {
        setpriority(PRIO_PROCESS, 0, start_nice);
        return 0;
    }
    if (priority_class != PRTYC_TIMECRITICAL) return ERROR_INVALID_PARAMETER;
    // The lowest nice value the limit allows: RLIMIT_NICE of n permits 20 - n.
    struct rlimit limit {};
    int lowest = start_nice;
    if (getrlimit(RLIMIT_NICE, &limit) == 0) {
        const int allowed = limit.rlim_cur == RLIM_INFINITY ? NICE_LOWEST : 20 - static_cast<int>(limit.rlim_cur);
        if (allowed < lowest) lowest = allowed;
    }
    if (setpriority(PRIO_PROCESS, 0, NICE_LOWEST) == 0) return 0;  // privileged: as high as there is
    if (lowest >= start_nice || setpriority(PRIO_PROCESS, 0, lowest) != 0) return ERROR_ACCESS_DENIED;
    return 0;
}

}  // namespace krt
