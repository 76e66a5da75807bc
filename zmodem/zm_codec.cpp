// ZFILE information block and received-name handling, and the frame names
// of the status messages.
#include "zmodem/zm_codec.h"

#include <cstdio>
#include <cstring>

namespace krt {

const char* zm_frame_name(int code) {
    static const char* const negative[4] = {
        "Error Correction Request failed", "No Carrier Detect", "TIMEOUT", "ERROR"};
    static const char* const types[21] = {
        "ZRQINIT", "ZRINIT", "ZSINIT", "ZACK", "ZFILE", "ZSKIP", "ZNAK",
        "ZABORT", "ZFIN", "ZRPOS", "ZDATA", "ZEOF", "ZFERR", "ZCRC",
        "ZCHALLENGE", "ZCOMPL", "ZCAN", "ZFREECNT", "ZCOMMAND", "ZSTDERR", "xxxxx"};
    if (code < -4) return negative[0];
    if (code < 0) return negative[code + 4];
    if (code > 20) return types[20];
    return types[code];
}

int zm_build_file_info(uint8_t* buf, int size, const char* short_name, int64_t file_size,
                       int32_t mtime, uint32_t mode) {
    std::memset(buf, 0, static_cast<std::size_t>(size));
    int n = 0;
    // The name is at most 12 characters; the limit only guards the buffer.
    for (const char* p = short_name; *p != '\0' && n < size - 64; ++p) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        buf[n++] = static_cast<uint8_t>(c);
    }
    buf[n++] = 0;
    const int info = std::snprintf(reinterpret_cast<char*>(buf + n), static_cast<std::size_t>(size - n),
                                   "%llu %lo %o", static_cast<unsigned long long>(file_size > 0 ? file_size : 0),
                                   static_cast<unsigned long>(static_cast<uint32_t>(mtime)),
                                   static_cast<unsigned>(mode & 0xFFFF));
    return n + info + 1;
}

namespace {

constexpr bool is_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A number as the C library's %ld / %lo read it (leading white space, a
// sign, digits of the base): signed, clamped to 64 bits (a size), or
// unsigned, clamped to 32 bits (a date). Returns false when no digit was
// found; pos moves past what was read.
bool parse_number(const uint8_t* text, int len, int& pos, int base, bool is_signed, int64_t& value) {
    while (pos < len && is_space(text[pos])) ++pos;
    bool negative = false;
    if (pos < len && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const uint64_t limit = is_signed ? (negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX}) : 0xFFFFFFFFu;
    uint64_t v = 0;
    bool any = false;
    while (pos < len && text[pos] >= '0' && text[pos] < '0' + base) {
        const auto digit = static_cast<uint64_t>(text[pos] - '0');
        v = v > (limit - digit) / static_cast<uint64_t>(base) ? limit : v * static_cast<uint64_t>(base) + digit;
        any = true;
        ++pos;
    }
    if (!any) return false;
    if (is_signed) {
        value = negative ? (v == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(v)) : static_cast<int64_t>(v);
    } else {
        // %lo of an unsigned value: a sign negates modulo 2^32.
        const uint32_t u = static_cast<uint32_t>(v);
        value = static_cast<int32_t>(negative ? 0u - u : u);
    }
    return true;
}

}  // namespace

ZmFileInfoText zm_parse_file_info(const uint8_t* buf, int len) {
    ZmFileInfoText info{buf, 0, 0, 0};
    if (len < 0) len = 0;
    while (info.name_len < len && buf[info.name_len] != 0) ++info.name_len;
    int pos = info.name_len + 1;
    if (pos >= len || buf[pos] == 0) return info;
    // The text ends at its NUL or at the end of the data.
    int end = pos;
    while (end < len && buf[end] != 0) ++end;
    int64_t size = 0;
    if (!parse_number(buf, end, pos, 10, true, size)) return info;
    info.size = size;
    int64_t mtime = 0;
    if (parse_number(buf, end, pos, 8, false, mtime)) info.mtime = static_cast<int32_t>(mtime);
    return info;
}

}  // namespace krt
