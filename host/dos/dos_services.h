// Stand-ins for the DOS services the program asks for (interrupt 21h and 28h)
// and for the multitasker probes. On this host there is no multitasker: the
// probes answer as DOS does without one.
#pragma once

#include <cstdint>

#include "common/clock_reading.h"

namespace krt {

// Get-date (2Ah) and get-time (2Ch), read at one instant so the weekday and
// the time never straddle midnight. Local time, from a steady clock anchored
// to the wall time at start-up.
ClockReading dos_get_clock();

// Answer of AX = 2B01h (CX = 4445h, DX = 5351h): AL, FFh without DESQview.
uint8_t dos_desqview_probe();
// Answer of AH = E4h: AL, 1 or 2 only under DoubleDOS.
uint8_t dos_doubledos_probe();
void dos_idle();                  // int 28h
void desqview_give_up_slice();    // int 15h 101Ah, 1000h, 1025h
void doubledos_give_up_slice();   // int 21h EE01h

// Get free space (36h). `drive` is 0 for the current drive or 1 for A:, and
// `path` names the file the space is wanted for, so the answer comes from the
// file system that holds it. ok is false when the drive does not exist.
struct DosFreeSpace {
    bool ok;
    uint16_t sectors_per_cluster;
    uint16_t free_clusters;
    uint16_t bytes_per_sector;
};
DosFreeSpace dos_get_free_space(uint8_t drive, const char* path);

// Get extended free space (7303h), the FAT32 service: 32-bit counts, so the
// answer is the real figure for any disk of today instead of 36h's cap
// below 2 GiB. Asked with the same drive and path; ok is false when the
// drive does not exist (or, on a DOS without the service, always).
struct DosExtFreeSpace {
    bool ok;
    uint32_t sectors_per_cluster;
    uint32_t bytes_per_sector;
    uint32_t available_clusters;
};
DosExtFreeSpace dos_get_ext_free_space(uint8_t drive, const char* path);

}  // namespace krt
