/*
 * Builds the bytes of XMODEM, YMODEM and SEAlink frames, headers, numbered replies and resume
 * requests for tests, and splits a byte stream back into frames, EOTs and other bytes. Frames
 * carry the XMODEM CRC-16 or an 8-bit sum; FrameSplitter keeps an incomplete frame until more
 * bytes arrive, and pattern gives repeatable test data.
 */
#include "block_wire.h"

namespace krt::blocktest {

// CRC-16 with polynomial 0x1021, starting at 0 and taking each byte high bit first.
uint16_t crc16_bits(const std::string& data) {
    uint16_t crc = 0;
    for (unsigned char c : data) {
        crc ^= static_cast<uint16_t>(c << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

uint8_t sum8(const std::string& data) {
    unsigned s = 0;
    for (unsigned char c : data) s += c;
    return static_cast<uint8_t>(s);
}

namespace {

std::string framed(int32_t number, const std::string& data, int size, bool crc, bool damage) {
    std::string body = data.substr(0, static_cast<std::size_t>(size));
    // Data longer than size are cut, shorter data padded with 0x1A.
    body.resize(static_cast<std::size_t>(size), '\x1a');
    std::string out;
    out += size == 1024 ? STX_C : SOH_C;
    // Only the low byte of the number goes out: 257 gives 0x01 then 0xFE.
    out += static_cast<char>(number & 0xFF);
    out += static_cast<char>(0xFF - (number & 0xFF));
    out += body;
    if (crc) {
        uint16_t c = crc16_bits(body);
        // damage flips one bit of the CRC's high byte, or adds 1 to the sum, so the check fails.
        if (damage) c ^= 0x0100;
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    } else {
        out += static_cast<char>(sum8(body) + (damage ? 1 : 0));
    }
    return out;
}

}  // namespace

std::string frame(int32_t number, const std::string& data, int size, bool crc) {
    return framed(number, data, size, crc, false);
}

std::string bad_frame(int32_t number, const std::string& data, int size, bool crc) {
    return framed(number, data, size, crc, true);
}

std::string ymodem_header(const std::string& name, const std::string& info, bool crc) {
    std::string block = name + std::string(1, '\0') + info;
    block.resize(128, '\0');
    return frame(0, block, 128, crc);
}

std::string sealink_header(uint32_t size, int32_t mtime, const std::string& name,
                           const std::string& program, bool overdrive, bool crc) {
    std::string block(128, '\0');
    for (int i = 0; i < 4; ++i) {
        block[static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
        block[static_cast<std::size_t>(4 + i)] = static_cast<char>(static_cast<uint32_t>(mtime) >> (8 * i));
    }
    // A name over 17 bytes runs on past byte 24 into the program field, which is written after it.
    block.replace(8, name.size(), name);
    block.replace(25, program.size(), program);
    block[40] = overdrive ? 1 : 0;
    block[41] = '1';
    return frame(0, block, 128, crc);
}

std::string numbered(char c, int32_t n) {
    std::string out(1, c);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(0xFF - (n & 0xFF));
    return out;
}

std::string resume(const std::string& digits, int crc_delta) {
    const uint16_t crc = static_cast<uint16_t>(crc16_bits(digits) + crc_delta);
    std::string out(1, SYN_C);
    out += digits;
    out += ETX_C;
    // Unlike a frame, the check goes out low byte first; crc_delta shifts it to make a bad one.
    out += static_cast<char>(crc & 0xFF);
    out += static_cast<char>(crc >> 8);
    return out;
}

std::vector<Item> FrameSplitter::feed(const uint8_t* data, std::size_t len) {
    pending_.append(reinterpret_cast<const char*>(data), len);
    std::vector<Item> items;
    std::size_t pos = 0;
    while (pos < pending_.size()) {
        const uint8_t c = static_cast<uint8_t>(pending_[pos]);
        if (c == SOH_C || c == STX_C) {
            const std::size_t size = c == SOH_C ? 128 : 1024;
            // A 128-byte block with CRC needs 133 bytes; until that many are there the frame stays
            // in pending_ for the next feed.
            const std::size_t total = 3 + size + (crc ? 2 : 1);
            if (pending_.size() - pos < total) break;
            Item item{Item::FRAME, {}, 0};
            Frame& f = item.frame;
            f.start = c;
            f.number = static_cast<uint8_t>(pending_[pos + 1]);
            f.complement = static_cast<uint8_t>(pending_[pos + 2]);
            f.data = pending_.substr(pos + 3, size);
            if (crc) {
                const uint16_t got = static_cast<uint16_t>(static_cast<uint8_t>(pending_[pos + 3 + size]) << 8 |
                                                           static_cast<uint8_t>(pending_[pos + 4 + size]));
                f.check_ok = got == crc16_bits(f.data);
            } else {
                f.check_ok = static_cast<uint8_t>(pending_[pos + 3 + size]) == sum8(f.data);
            }
            items.push_back(item);
            pos += total;
        } else {
            items.push_back(Item{c == EOT_C ? Item::EOT : Item::BYTE, {}, c});
            ++pos;
        }
    }
    pending_.erase(0, pos);
    return items;
}

std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    // The same n and seed always give the same bytes, each taken from bits 16 to 23 of the
    // generator state.
    uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

}  // namespace krt::blocktest
