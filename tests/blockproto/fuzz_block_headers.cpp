// libFuzzer target for what the block receivers and the SEAlink sender
// parse from the remote: YMODEM block 0, the SEAlink header, the name rules
// applied to the names in both, and the resume request. The first byte
// picks the parser; the rest is the block (or the bytes after SYN).
#include <cstdint>
#include <cstring>
#include <vector>

#include "blockproto/block_headers.h"
#include "blockproto/resume_request.h"
#include "transfer/received_name.h"

using namespace krt;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void check_name(const uint8_t* name, int len, const uint8_t* block, int block_len) {
    check(len >= 0 && len <= block_len);
    if (len > 0) check(name >= block && name + len <= block + block_len);
    char out[13];
    std::memset(out, 0x5A, sizeof out);
    const bool ok = make_received_name(name, len, out, sizeof out);
    const std::size_t n = strnlen(out, sizeof out);
    check(n < sizeof out);
    check(ok == (n > 0));
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t c = static_cast<uint8_t>(out[i]);
        check(c != '/' && c != '\\' && c != ':' && c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0));
    }
    check(std::strcmp(out, ".") != 0 && std::strcmp(out, "..") != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0] % 3;
    // An exact-size copy, so that the sanitizer sees any read past the block.
    const std::vector<uint8_t> block(data + 1, data + size);
    const int len = static_cast<int>(block.size() > 1024 ? 1024 : block.size());
    const uint8_t* p = block.empty() ? nullptr : block.data();
    switch (mode) {
    case 0: {
        if (p == nullptr) break;
        const YmodemHeader h = parse_ymodem_header(p, len);
        check_name(h.name, h.name_len, p, len);
        if (h.has_size) check(h.size >= 0);
        if (h.has_mtime) check(h.has_size && h.mtime >= 0);
        break;
    }
    case 1: {
        const SealinkHeader h = parse_sealink_header(p, len);
        if (h.name_len > 0) check_name(h.name, h.name_len, p, len);
        check(h.name_len <= SEALINK_NAME_SIZE && h.program_len <= SEALINK_PROGRAM_SIZE);
        if (h.program_len > 0) check(h.program + h.program_len <= p + len);
        break;
    }
    default: {
        ResumeRequest r;
        for (int i = 0; i < len; ++i) {
            const ResumeRequest::Step step = r.feed(block[static_cast<std::size_t>(i)]);
            if (step == ResumeRequest::Step::MORE) continue;
            if (step == ResumeRequest::Step::ACCEPTED) {
                check(r.block() >= 0 && r.block() <= 9999999999LL);
                check(std::strlen(r.digits()) >= 1 && std::strlen(r.digits()) <= ResumeRequest::MAX_DIGITS);
            }
            break;
        }
        break;
    }
    }
    return 0;
}
