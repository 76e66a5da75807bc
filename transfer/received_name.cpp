#include "transfer/received_name.h"

#include <cstring>

namespace krt {

namespace {

// Characters a DOS name never holds: a blank would also split the name's
// field in the transfer log line.
constexpr char NOT_IN_NAMES[] = " *?\"<>|";

char local_char(uint8_t c) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return '_';
    if (c != 0 && std::strchr(NOT_IN_NAMES, c) != nullptr) return '_';
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    return static_cast<char>(c);
}

}  // namespace

bool make_received_name(const uint8_t* name, int len, char* out, int out_size) {
    int start = 0;
    for (int i = 0; i < len; ++i)
        if (name[i] == '/' || name[i] == '\\' || name[i] == ':') start = i + 1;
    const uint8_t* part = name + start;
    const int part_len = len - start;
    // A name too long for the buffer keeps its extension and loses the end
    // of its name part, as every name this program shortens.
    const int room = out_size - 1;
    int dot = part_len;
    for (int i = 0; i < part_len; ++i)
        if (part[i] == '.') dot = i;
    const int ext_len = part_len - dot;
    int n = 0;
    if (part_len <= room || ext_len >= room) {
        for (int i = 0; i < part_len && n < room; ++i) out[n++] = local_char(part[i]);
    } else {
        for (int i = 0; i < room - ext_len; ++i) out[n++] = local_char(part[i]);
        for (int i = dot; i < part_len; ++i) out[n++] = local_char(part[i]);
    }
    out[n] = 0;
    if (n == 0 || std::strcmp(out, ".") == 0 || std::strcmp(out, "..") == 0) {
        out[0] = 0;
        return false;
    }
    return true;
}

}  // namespace krt
