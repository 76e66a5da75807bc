// DOS services on Linux: a local clock that never jumps, free space of the
// file system that holds a path, and the multitasker probes of a DOS without
// one.
#include "host/dos_services.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "host/dos_files.h"
#include "host/dos_free_space.h"

namespace krt {
namespace {

using std::chrono::nanoseconds;
constexpr int64_t NS_PER_SECOND = 1000000000;
// Long enough to leave the processor to others, short enough that a wait
// ends close to its deadline.
constexpr std::chrono::milliseconds IDLE_SLEEP{2};

// Local time at the first reading, as nanoseconds of a clock that counts
// local time (the UTC offset of that moment folded in), and the steady
// clock's reading at the same moment. Later readings advance with the steady
// clock, so neither a step of the system clock nor a change of the UTC offset
// moves deadlines taken during the run.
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

void give_up_processor() { std::this_thread::sleep_for(IDLE_SLEEP); }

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
    static const ClockAnchor anchor = take_anchor();
    const int64_t elapsed =
        std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now() - anchor.steady).count();
    const int64_t local_ns = anchor.local_ns + elapsed;
    const std::time_t seconds = static_cast<std::time_t>(floor_div(local_ns, NS_PER_SECOND));
    const int64_t fraction = local_ns - static_cast<int64_t>(seconds) * NS_PER_SECOND;
    std::tm t {};
    gmtime_r(&seconds, &t);  // the offset is already in: no zone rule applies
    return {static_cast<uint8_t>(t.tm_wday), static_cast<uint8_t>(t.tm_hour), static_cast<uint8_t>(t.tm_min),
            static_cast<uint8_t>(t.tm_sec), static_cast<uint8_t>(fraction / 10000000)};
}

uint8_t dos_desqview_probe() { return 0xFF; }
uint8_t dos_doubledos_probe() { return 0; }
void dos_idle() { give_up_processor(); }
void desqview_give_up_slice() { give_up_processor(); }
void doubledos_give_up_slice() { give_up_processor(); }

DosFreeSpace dos_get_free_space(uint8_t drive, const char* path) {
    constexpr DosFreeSpace no_drive {false, 0, 0, 0};
    if (drive > 26) return no_drive;
    const std::string directory = existing_directory(dos_resolve_path(path != nullptr ? path : ""));
    if (directory.empty()) return no_drive;
    struct statvfs fs {};
    if (statvfs(directory.c_str(), &fs) != 0) return no_drive;
    return dos_free_space_for_bytes(static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize);
}

}  // namespace krt
