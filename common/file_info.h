// The one record of the file in transfer, shared by the drivers, the engines,
// the file access layer, the result log and the display. Overwritten per file.
#pragma once

#include <cstdint>
#include <cstdio>

namespace krt {

constexpr int FULL_NAME_SIZE = 300;
constexpr int DIR_PART_SIZE = 260;   // up to 259 characters
constexpr int SHORT_NAME_SIZE = 13;  // 8.3 form, at most 12 characters
constexpr int EXT_SIZE = 13;

struct FileInfo {
    char full_name[FULL_NAME_SIZE] = {};
    char dir_part[DIR_PART_SIZE] = {};
    char short_name[SHORT_NAME_SIZE] = {};
    char ext[EXT_SIZE] = {};
    int64_t size = 0;        // 0: no size known; 64 bits inside, whatever a protocol carries
    int32_t mtime = 0;       // seconds since 1970
    uint32_t mode = 0;       // 16 mode bits in the low half
    int16_t errors = 0;
    int16_t xfer_option = 0; // ZMODEM transport option; block engines keep their check mode here
    std::FILE* file = nullptr;
    bool unfinished = false; // `file` was created by this run and is neither finished nor discarded
    int16_t binary = 1;
    int16_t text_eof = 0;
    int16_t zm_timeout = 0;  // tenths of a second
};

extern FileInfo file_info;

// Copies text into full_name, cut to fit. Returns true when the whole text fit.
bool set_full_name(const char* text);

}  // namespace krt
