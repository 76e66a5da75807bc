/*
 * Defines the run's one Settings record and its one file record, the protocol name table in
 * ProtocolIndex order, and set_full_name.
 */
#include "common/settings.h"

#include <cstring>

#include "common/file_info.h"

namespace krt {

Settings settings;
FileInfo file_info;

const char* const protocol_names[10] = {
    "Xmodem-checksum", "Xmodem-CRC", "Ymodem",  "Ymodem-Batch", "Ymodem-G",
    "SEAlink",         "SEAlink/Overdrive",     "Zmodem",       "Zmodem/CRC32",
    "Zmodem/Compress",
};

bool set_full_name(const char* text) {
    const std::size_t len = std::strlen(text);
    // At most 299 characters are kept so the NUL always fits: a 300-character text is cut to 299
    // and false is returned.
    const std::size_t kept = len < sizeof file_info.full_name ? len : sizeof file_info.full_name - 1;
    std::memcpy(file_info.full_name, text, kept);
    file_info.full_name[kept] = '\0';
    return kept == len;
}

}  // namespace krt
