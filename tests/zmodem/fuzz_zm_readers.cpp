// libFuzzer target for everything the ZMODEM engine reads from the remote:
// the header reader, the subpacket reader in its three formats, the ZFILE
// information parser with the received-name rules, and the run-length coder.
// The first byte picks the reader and its settings; the rest is the line
// (delivered on the scripted line, which reads as silent after it).
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/file_info.h"
#include "common/settings.h"
#include "host/scripted/scripted_host.h"
#include "transfer/received_name.h"
#include "zmodem/zm_codec.h"
#include "zmodem/zm_frame.h"

using namespace krt;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void start(uint8_t mode, const uint8_t* data, std::size_t size) {
    scripted::reset();
    settings = Settings{};
    settings.line = 2400;
    settings.window = 1400;
    settings.escape_ctl = (mode >> 4) & 1;
    file_info = FileInfo{};
    file_info.zm_timeout = 1;
    zm_reset_state();
    zm_state.var_headers = (mode >> 5) & 1;
    scripted::deliver(data, size);
}

void fuzz_headers() {
    for (int i = 0; i < 64; ++i) {
        const int r = zm_get_header(zm_state.rx_header, i & 1);
        check(zm_state.rx_hlen >= 0 && zm_state.rx_hlen <= ZMAX_HLEN);
        if (r == TIMEOUT || r == RCDO) break;
    }
}

void fuzz_subpackets(uint8_t format, int max) {
    // Guard bytes after the buffer must survive every subpacket.
    std::vector<uint8_t> buf(static_cast<std::size_t>(max) + 16, 0xA5);
    for (int i = 0; i < 64; ++i) {
        zm_state.rx_format = format;
        const int r = zm_read_data(buf.data(), max);
        check(zm_state.rx_count >= 0 && zm_state.rx_count <= max);
        for (int g = 0; g < 16; ++g) check(buf[static_cast<std::size_t>(max + g)] == 0xA5);
        if (r == TIMEOUT || r == RCDO) break;
    }
}

void fuzz_file_info(const uint8_t* data, std::size_t size) {
    const int len = static_cast<int>(size > 1024 ? 1024 : size);
    const ZmFileInfoText info = zm_parse_file_info(data, len);
    check(info.name_len >= 0 && info.name_len <= len);
    char name[13];
    std::memset(name, 0x5A, sizeof name);
    if (make_received_name(info.name, info.name_len, name, sizeof name)) {
        const std::size_t n = std::strlen(name);
        check(n >= 1 && n <= 12);
        check(std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0);
        for (std::size_t i = 0; i < n; ++i) {
            const auto c = static_cast<uint8_t>(name[i]);
            check(c != '/' && c != '\\' && c != ':' && c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0));
        }
    } else {
        check(name[0] == '\0');
    }
}

void fuzz_run_length(const uint8_t* data, std::size_t size) {
    const int len = static_cast<int>(size > 1024 ? 1024 : size);
    std::vector<uint8_t> encoded;
    zm_rle_encode(data, len, [&](uint8_t c) { encoded.push_back(c); });
    std::vector<uint8_t> out(1024);
    ZmRleDecoder dec(out.data(), 1024);
    for (uint8_t c : encoded) check(dec.feed(c));
    check(dec.count() == len && std::memcmp(out.data(), data, static_cast<std::size_t>(len)) == 0);
    // Arbitrary input never writes past the limit.
    std::vector<uint8_t> small(64 + 8, 0xA5);
    ZmRleDecoder raw(small.data(), 64);
    for (int i = 0; i < len && raw.feed(data[i]); ++i) {
    }
    check(raw.count() <= 64);
    for (int g = 0; g < 8; ++g) check(small[static_cast<std::size_t>(64 + g)] == 0xA5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    start(mode, data, size);
    switch (mode % 6) {
    case 0: fuzz_headers(); break;
    case 1: fuzz_subpackets(0, 1024); break;
    case 2: fuzz_subpackets(1, (mode & 0x40) ? 32 : 1024); break;
    case 3: fuzz_subpackets(2, (mode & 0x40) ? 32 : 1024); break;
    case 4: fuzz_file_info(data, size); break;
    default: fuzz_run_length(data, size); break;
    }
    return 0;
}
