// Stand-in for the OS/2 services krt2 uses besides its port: the date and
// time, the priority of the process, the keyboard and the screen.
//
// - DosGetDateTime reads the local clock of host/clock/local_clock.h.
// - DosSetPrty: the time-critical class is the lowest nice value the
//   process may take (never a real-time policy); it is refused when the
//   process may not raise its priority at all. The regular class puts back
//   the priority the process had at its first request.
// - KbdPeek/KbdCharIn and VioWrtTTY are the console of host/console/console.h.
#pragma once

#include <cstdint>

namespace krt {

constexpr uint16_t ERROR_ACCESS_DENIED = 5;
constexpr uint16_t ERROR_INVALID_PARAMETER = 87;

struct DATETIME {
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
    uint8_t hundredths;
    uint8_t day;
    uint8_t month;
    uint16_t year;
    int16_t timezone;
    uint8_t weekday;  // 0 = Sunday
};

// DosSetPrty scopes and classes.
constexpr uint16_t PRTYS_PROCESSTREE = 1;
constexpr uint16_t PRTYC_REGULAR = 2;
constexpr uint16_t PRTYC_TIMECRITICAL = 3;

struct KBDKEYINFO {
    uint8_t chChar;
    uint8_t chScan;
    uint8_t fbStatus;  // bit 6: a key was read
    uint8_t bNlsShift;
    uint16_t fsState;
    uint32_t time;
};
constexpr uint8_t KBD_FINAL_CHAR_IN = 0x40;
constexpr uint16_t IO_WAIT = 0;

uint16_t DosGetDateTime(DATETIME* date_time);
uint16_t DosSetPrty(uint16_t scope, uint16_t priority_class, int16_t delta, uint16_t pid);
uint16_t KbdPeek(KBDKEYINFO* key, uint16_t keyboard);
uint16_t KbdCharIn(KBDKEYINFO* key, uint16_t wait, uint16_t keyboard);
uint16_t VioWrtTTY(const char* text, uint16_t length, uint16_t screen);

}  // namespace krt
