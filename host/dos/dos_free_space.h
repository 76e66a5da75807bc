// The answers DOS's free-space services give for a number of free bytes.
//
// Get free space (36h):
// A cluster is sectors_per_cluster * bytes_per_sector, which the program
// multiplies in 16 bits, so clusters stay at most 32768 bytes; free clusters
// are at most 65535, so the product never passes 2^31 - 1 (DOS's own cap).
// The smallest cluster that can count the space is chosen, keeping the
// answer within 512 bytes below the truth up to 32 MB. Inline so that the
// scripted host answers exactly as the real one.
#pragma once

#include <cstdint>

#include "host/dos/dos_services.h"

namespace krt {

constexpr uint16_t DOS_SECTOR_BYTES = 512;
constexpr uint16_t DOS_MAX_SECTORS_PER_CLUSTER = 64;
constexpr uint16_t DOS_MAX_CLUSTERS = 65535;

inline DosFreeSpace dos_free_space_for_bytes(uint64_t free_bytes) {
    DosFreeSpace answer {true, 1, 0, DOS_SECTOR_BYTES};
    while (answer.sectors_per_cluster < DOS_MAX_SECTORS_PER_CLUSTER &&
           free_bytes / (uint64_t{answer.sectors_per_cluster} * DOS_SECTOR_BYTES) > DOS_MAX_CLUSTERS) {
        answer.sectors_per_cluster = static_cast<uint16_t>(answer.sectors_per_cluster * 2);
    }
    const uint64_t clusters = free_bytes / (uint64_t{answer.sectors_per_cluster} * DOS_SECTOR_BYTES);
    answer.free_clusters = static_cast<uint16_t>(clusters > DOS_MAX_CLUSTERS ? DOS_MAX_CLUSTERS : clusters);
    return answer;
}

// Get extended free space (7303h): 512-byte sectors, the smallest cluster
// that keeps the count of clusters within 32 bits, so the answer is within a
// cluster below the truth (512 bytes up to 2 TiB) and never above it.
inline DosExtFreeSpace dos_ext_free_space_for_bytes(uint64_t free_bytes) {
    DosExtFreeSpace answer {true, 1, DOS_SECTOR_BYTES, 0};
    while (free_bytes / (uint64_t{answer.sectors_per_cluster} * DOS_SECTOR_BYTES) > UINT32_MAX)
        answer.sectors_per_cluster *= 2;
    answer.available_clusters =
        static_cast<uint32_t>(free_bytes / (uint64_t{answer.sectors_per_cluster} * DOS_SECTOR_BYTES));
    return answer;
}

}  // namespace krt
