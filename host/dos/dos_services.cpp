// DOS services on Linux: the local clock (host/clock/local_clock.h), free space of the
// file system that holds a path, and the multitasker probes of a DOS without
// one.
#include "host/dos/dos_services.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <string>

#include "host/clock/local_clock.h"
#include "host/dos/dos_files.h"
#include "host/dos/dos_free_space.h"
#include "host/line/line.h"

namespace krt {
namespace {

// Long enough to leave the processor to others, short enough that a wait
// ends close to its deadline.
constexpr std::chrono::milliseconds IDLE_SLEEP{2};

void give_up_processor() { line_pause(static_cast<int32_t>(IDLE_SLEEP.count())); }

// The nearest directory that exists on the way up from `path`. (One-character
// names are set with assign(1, c): GCC 12 at -O3 reports a false overlap for
// assigning a literal here.)
std::string existing_directory(std::string path) {
    for (;;) {
        if (path.empty()) path.assign(1, '.');
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path;
        if (path == "." || path == "/") return {};
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
            path.assign(1, '.');
        } else if (slash == 0) {
            path.assign(1, '/');
        } else {
            path.resize(slash);
        }
    }
}

}  // namespace

ClockReading dos_get_clock() {
    const host::LocalTime t = host::local_clock_now();
    return {static_cast<uint8_t>(t.tm.tm_wday), static_cast<uint8_t>(t.tm.tm_hour),
            static_cast<uint8_t>(t.tm.tm_min), static_cast<uint8_t>(t.tm.tm_sec), t.hundredths};
}

uint8_t dos_desqview_probe() { return 0xFF; }
uint8_t dos_doubledos_probe() { return 0; }
void dos_idle() { give_up_processor(); }
void desqview_give_up_slice() { give_up_processor(); }
void doubledos_give_up_slice() { give_up_processor(); }

namespace {

// Free bytes of the file system that holds `path`; false when the drive
// does not exist or the file system cannot be asked.
bool free_bytes_for(uint8_t drive, const char* path, uint64_t& bytes) {
    if (drive > 26) return false;
    const std::string directory = existing_directory(dos_resolve_path(path != nullptr ? path : ""));
    if (directory.empty()) return false;
    struct statvfs fs {};
    if (statvfs(directory.c_str(), &fs) != 0) return false;
    bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    return true;
}

}  // namespace

DosFreeSpace dos_get_free_space(uint8_t drive, const char* path) {
    uint64_t bytes = 0;
    if (!free_bytes_for(drive, path, bytes)) return {false, 0, 0, 0};
    return dos_free_space_for_bytes(bytes);
}

DosExtFreeSpace dos_get_ext_free_space(uint8_t drive, const char* path) {
    uint64_t bytes = 0;
    if (!free_bytes_for(drive, path, bytes)) return {false, 0, 0, 0};
    return dos_ext_free_space_for_bytes(bytes);
}

}  // namespace krt
