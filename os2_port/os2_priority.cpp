/*
 * Moves the whole process tree between OS/2's time-critical and regular priority classes; only
 * raise_priority reports a refusal.
 */
#include "os2_port/os2_priority.h"

#include "display/display.h"
#include "host/os2_api/os2_system.h"

namespace krt {

namespace {
constexpr int16_t HIGHEST_DELTA = 31;
}  // namespace

void raise_priority() {
    if (DosSetPrty(PRTYS_PROCESSTREE, PRTYC_TIMECRITICAL, HIGHEST_DELTA, 0) != 0)
        show_text("Can't set OS/2 task priority!\n");
}

void lower_priority() { DosSetPrty(PRTYS_PROCESSTREE, PRTYC_REGULAR, HIGHEST_DELTA, 0); }

}  // namespace krt
