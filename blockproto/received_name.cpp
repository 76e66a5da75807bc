/*
 * Reduces a name sent by the remote to a local one: only the part after the last '/', '\\' or ':'
 * is kept, control bytes become '_', letters are uppercased, and the result is cut to out_size - 1
 * bytes.
 */
#include "blockproto/received_name.h"

#include <cstring>

namespace krt {

bool make_received_name(const uint8_t* name, int len, char* out, int out_size) {
    int start = 0;
    for (int i = 0; i < len; ++i)
        if (name[i] == '/' || name[i] == '\\' || name[i] == ':') start = i + 1;
    int n = 0;
    for (int i = start; i < len && n < out_size - 1; ++i) {
        const uint8_t c = name[i];
        char safe = static_cast<char>(c);
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) safe = '_';
        else if (c >= 'a' && c <= 'z') safe = static_cast<char>(c - 'a' + 'A');
        out[n++] = safe;
    }
    out[n] = 0;
    // A refused name leaves out empty; "a/.." keeps ".." and is refused.
    if (n == 0 || std::strcmp(out, ".") == 0 || std::strcmp(out, "..") == 0) {
        out[0] = 0;
        return false;
    }
    return true;
}

}  // namespace krt
