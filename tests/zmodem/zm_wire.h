// Test-side model of the ZMODEM wire, written independently of the engine:
// bit-by-bit CRCs, encoders for the bytes a peer sends, and a decoder that
// turns the bytes our program sent into headers and subpackets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krt::zmtest {

using Bytes = std::vector<uint8_t>;

// Runs the CRC-16 with polynomial 0x1021, most significant bit first, starting from 0 and with no
// final inversion. Because the CRC goes on the wire high byte first, running this over the covered
// bytes followed by their CRC gives 0, and the decoder checks hex headers, 'A' headers and
// format-0 subpackets that way.
inline uint16_t crc16_bits(const Bytes& data) {
    uint16_t crc = 0;
    for (uint8_t b : data) {
        crc ^= static_cast<uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Runs the reflected CRC-32 with polynomial 0xEDB88320, starting from all ones and inverting at
// the end. The CRC goes on the wire low byte first, so the decoder recomputes it over the data and
// compares instead of expecting a zero remainder.
inline uint32_t crc32_bits(const Bytes& data) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

constexpr uint8_t ZDLE = 0x18;

inline Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds a little-endian position body, so body_of(0x01020304) gives {04, 03, 02, 01}; pos_of in
// the peers reads it back the same way.
inline Bytes body_of(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Escapes what a peer must escape (ZDLE, XON/XOFF, 0x10 with and without
// bit 7), or every control byte with all_ctl.
inline void put_escaped(Bytes& out, uint8_t c, bool all_ctl) {
    // Dropping bit 7 first means 0x98, 0x90, 0x91 and 0x93 are escaped as well as their plain
    // forms. With all_ctl, the test (c & 0x60) == 0 picks 0x00 to 0x1F and 0x80 to 0x9F. An escape
    // sends ZDLE and the byte xor 0x40, so 0x11 becomes ZDLE 'Q'.
    const uint8_t low = c & 0x7F;
    const bool must = low == 0x18 || low == 0x10 || low == 0x11 || low == 0x13;
    if (must || (all_ctl && (c & 0x60) == 0)) {
        out.push_back(ZDLE);
        out.push_back(c ^ 0x40);
    } else {
        out.push_back(c);
    }
}

// Gives two lower-case digits of the low byte only, so hex2(0x2B) is "2b".
inline std::string hex2(unsigned v) {
    static const char* d = "0123456789abcdef";
    return {d[(v >> 4) & 15], d[v & 15]};
}

// A hexadecimal header as a peer sends it ('B', or 'b' with a length byte).
inline Bytes hex_header(int type, const Bytes& body, bool var = false, bool upper = false) {
    // The CRC covers the type and body but not the 'b' length. The text is the letter, an optional
    // length, then type, body and CRC in hex, followed by CR, 0x8A and XON.
    Bytes covered{static_cast<uint8_t>(type)};
    covered.insert(covered.end(), body.begin(), body.end());
    const uint16_t crc = crc16_bits(covered);
    std::string text = var ? "b" + hex2(static_cast<unsigned>(body.size())) : "B";
    text += hex2(static_cast<unsigned>(type));
    for (uint8_t b : body) text += hex2(b);
    text += hex2(crc >> 8) + hex2(crc & 0xFF);
    // Only the letters a to f change, so the digits and the 'B' or 'b' letter stay as they are.
    if (upper)
        for (char& c : text)
            if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    Bytes out{'*', '*', ZDLE};
    out = cat(out, bytes(text));
    out.push_back(0x0D);
    out.push_back(0x8A);
    out.push_back(0x11);
    return out;
}

// A binary header: letter 'A'/'a' (CRC-16) or 'C'/'c'/'D'/'d' (CRC-32).
inline Bytes bin_header(char letter, int type, const Bytes& body, bool all_ctl = false) {
    // A binary header opens with a single '*', while a hex header opens with two.
    Bytes out{'*', ZDLE, static_cast<uint8_t>(letter)};
    const bool var = (letter & 0x20) != 0;
    // For lower-case letters the body length comes first, escaped like the rest, but it is not
    // covered by the CRC.
    if (var) put_escaped(out, static_cast<uint8_t>(body.size()), all_ctl);
    Bytes covered{static_cast<uint8_t>(type)};
    covered.insert(covered.end(), body.begin(), body.end());
    for (uint8_t b : covered) put_escaped(out, b, all_ctl);
    // 'a' and 'A' carry a CRC-16, high byte first; every other letter carries a CRC-32, low byte
    // first.
    if ((letter | 0x20) == 'a') {
        const uint16_t crc = crc16_bits(covered);
        put_escaped(out, static_cast<uint8_t>(crc >> 8), all_ctl);
        put_escaped(out, static_cast<uint8_t>(crc), all_ctl);
    } else {
        const uint32_t crc = crc32_bits(covered);
        for (int i = 0; i < 4; ++i) put_escaped(out, static_cast<uint8_t>(crc >> (8 * i)), all_ctl);
    }
    return out;
}

// A data subpacket of already encoded data: format 0 CRC-16, else CRC-32.
inline Bytes subpacket(int format, const Bytes& data, uint8_t end, bool all_ctl = false) {
    // The data must already be run-length encoded when format is 2. The CRC is taken over the
    // unescaped data plus the end letter, and only the bytes on the wire are escaped.
    Bytes out;
    for (uint8_t b : data) put_escaped(out, b, all_ctl);
    out.push_back(ZDLE);
    out.push_back(end);
    Bytes covered = data;
    covered.push_back(end);
    if (format == 0) {
        const uint16_t crc = crc16_bits(covered);
        put_escaped(out, static_cast<uint8_t>(crc >> 8), all_ctl);
        put_escaped(out, static_cast<uint8_t>(crc), all_ctl);
    } else {
        const uint32_t crc = crc32_bits(covered);
        for (int i = 0; i < 4; ++i) put_escaped(out, static_cast<uint8_t>(crc >> (8 * i)), all_ctl);
    }
    // Only a 'k' ending is followed by XON, which is what parse_subpacket expects.
    if (end == 'k') out.push_back(0x11);
    return out;
}

// Run-length decoding as "Zmodem/Compress" defines it; false on a bad count.
inline bool rle_decode(const Bytes& in, Bytes& out) {
    // A '~' followed by 0x20 to 0x3F gives m - 0x1D spaces (0x20 gives 3, 0x3F gives 34). '~' '@'
    // gives one '~'. '~' followed by m of 0x41 or more and then a byte x gives m - 0x40 copies of
    // x, so 0x43 'z' gives "zzz".
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '~') {
            out.push_back(in[i]);
            continue;
        }
        // A '~' at the very end, or a count with no byte after it, ends decoding and returns true
        // with what was decoded so far.
        if (++i == in.size()) return true;
        const uint8_t m = in[i];
        if (m >= 0x20 && m <= 0x3F) {
            out.insert(out.end(), m - 0x1D, ' ');
        } else if (m == 0x40) {
            out.push_back('~');
        } else {
            if (++i == in.size()) return true;
            // A count below 0x20 comes here and is rejected, but only once the byte after it has
            // arrived.
            if (m < 0x41) return false;
            out.insert(out.end(), m - 0x40, in[i]);
        }
    }
    return true;
}

// One thing our program sent.
struct Frame {
    // Inside the decoder, a HEADER with type -1 marks bytes that went to `loose`, and feed never
    // returns it.
    enum Kind { HEADER, SUBPACKET } kind = HEADER;
    char letter = 0;  // header format letter
    int type = -1;    // header frame type
    Bytes body;       // header body, or subpacket data (decoded when run-length coded)
    Bytes raw;        // subpacket data as sent (after ZDLE processing)
    uint8_t end = 0;  // subpacket frame-end letter
    bool crc_ok = false;
    // For headers this counts from the first '*' through the trailer, so it is the whole header's
    // size on the wire.
    std::size_t wire_len = 0;  // bytes on the wire, escapes included
};

// Incremental decoder of the program's output. Bytes outside frames are kept
// in `loose` (for "rz\r", "OO", the cancel sequence).
class WireDecoder {
public:
    // Feeds bytes; returns the frames completed by them.
    std::vector<Frame> feed(const uint8_t* data, std::size_t len) {
        buf_.insert(buf_.end(), data, data + len);
        std::vector<Frame> frames;
        for (;;) {
            Frame f;
            // After a header of type 2, 4, 10 or 18, every parse reads a subpacket until one ends
            // in 'h' or 'k'.
            const std::size_t used = in_subpackets_ ? parse_subpacket(f) : parse_header(f);
            if (used == 0) break;
            // Only complete frames are erased, so a frame cut between two feeds is parsed again
            // from its start when more bytes arrive.
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(used));
            if (f.kind == Frame::HEADER && f.type < 0) continue;  // loose bytes
            frames.push_back(f);
        }
        return frames;
    }
    std::string loose;

private:
    // Returns the bytes used (0: need more).
    std::size_t parse_header(Frame& f) {
        std::size_t i = 0;
        while (i < buf_.size() && buf_[i] != '*') loose.push_back(static_cast<char>(buf_[i++]));
        if (i > 0) {
            f.kind = Frame::HEADER;
            f.type = -1;
            return i;
        }
        // '*' ['*'] ZDLE letter
        std::size_t p = 1;
        if (p < buf_.size() && buf_[p] == '*') ++p;
        if (p + 1 >= buf_.size()) return 0;
        // A '*' not followed by ZDLE is moved to `loose` one byte at a time, and the scan goes on.
        if (buf_[p] != ZDLE) {
            loose.push_back('*');
            f.kind = Frame::HEADER;
            f.type = -1;
            return 1;
        }
        const char letter = static_cast<char>(buf_[p + 1]);
        p += 2;
        f.kind = Frame::HEADER;
        f.letter = letter;
        const bool var = (letter & 0x20) != 0;
        // Covers 'B' (fixed, four body bytes) and 'b' (length given in hex). The hex lambda reads
        // lower-case digits only, which is how hex2 writes them.
        if ((letter | 0x20) == 'b') {
            std::size_t len = 4;
            auto hex = [&](std::size_t at, int& v) {
                if (at + 1 >= buf_.size()) return false;
                auto d = [](uint8_t c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
                v = d(buf_[at]) * 16 + d(buf_[at + 1]);
                return true;
            };
            int v = 0;
            if (var) {
                if (!hex(p, v)) return 0;
                len = static_cast<std::size_t>(v);
                p += 2;
            }
            Bytes covered;
            // Reads the type, len body bytes and 2 CRC bytes as pairs of hex digits.
            for (std::size_t k = 0; k < 1 + len + 2; ++k) {
                if (!hex(p, v)) return 0;
                covered.push_back(static_cast<uint8_t>(v));
                p += 2;
            }
            if (p + 1 >= buf_.size()) return 0;
            // Skips the CR and 0x8A without checking their values.
            p += 2;  // CR 0x8A
            f.type = covered[0];
            // An XON is expected after every hex header except ZFIN (8) and ZACK (3).
            if (f.type != 8 && f.type != 3) {
                if (p >= buf_.size()) return 0;
                ++p;  // XON
            }
            f.body.assign(covered.begin() + 1, covered.begin() + 1 + static_cast<long>(len));
            f.crc_ok = crc16_bits(covered) == 0;
            // A hex header makes the subpackets that follow it CRC-16.
            format_ = 0;
        } else {
            Bytes raw;
            std::size_t q = p;
            const int format = (letter | 0x20) == 'a' ? 0 : (letter | 0x20) == 'c' ? 1 : 2;
            std::size_t need = var ? 1 : 0;
            std::size_t len = 4;
            for (;;) {
                uint8_t b;
                if (!unescape(q, b)) return 0;
                raw.push_back(b);
                if (var && raw.size() == 1) len = b;
                // For example, a fixed 'C' header needs 0 + 1 + 4 + 4 = 9 unescaped bytes, and 'd'
                // with length 4 needs 1 + 1 + 4 + 4 = 10.
                const std::size_t total = need + 1 + len + (format == 0 ? 2 : 4);
                if (raw.size() == total) break;
            }
            p = q;
            Bytes covered(raw.begin() + static_cast<long>(need), raw.end());
            f.type = covered[0];
            f.body.assign(covered.begin() + 1, covered.begin() + 1 + static_cast<long>(len));
            if (format == 0) {
                f.crc_ok = crc16_bits(covered) == 0;
            } else {
                Bytes data(covered.begin(), covered.end() - 4);
                const uint32_t crc = crc32_bits(data);
                uint32_t got = 0;
                for (int k = 0; k < 4; ++k) got |= static_cast<uint32_t>(covered[covered.size() - 4 + k]) << (8 * k);
                f.crc_ok = crc == got;
            }
            // Stored so that the subpackets after this header use its CRC size, and are run-length
            // decoded after a 'D' or 'd' header.
            format_ = format;
        }
        f.wire_len = p;
        // Data subpackets follow these types.
        in_subpackets_ = f.type == 2 || f.type == 4 || f.type == 10 || f.type == 18;
        return p;
    }

    // Advances q past one plain byte or one ZDLE pair; on false q is unchanged and more input is
    // needed.
    bool unescape(std::size_t& q, uint8_t& b) {
        if (q >= buf_.size()) return false;
        if (buf_[q] != ZDLE) {
            b = buf_[q++];
            return true;
        }
        if (q + 1 >= buf_.size()) return false;
        b = buf_[q + 1] ^ 0x40;
        q += 2;
        return true;
    }

    std::size_t parse_subpacket(Frame& f) {
        f.kind = Frame::SUBPACKET;
        Bytes raw;
        std::size_t q = 0;
        for (;;) {
            if (q >= buf_.size()) return 0;
            if (buf_[q] == ZDLE) {
                if (q + 1 >= buf_.size()) return 0;
                const uint8_t c = buf_[q + 1];
                // Only ZDLE followed by 'h' to 'k' ends the data; any other ZDLE pair is an
                // escaped data byte.
                if (c >= 'h' && c <= 'k') {
                    f.end = c;
                    q += 2;
                    break;
                }
            }
            uint8_t b;
            if (!unescape(q, b)) return 0;
            raw.push_back(b);
        }
        Bytes check;
        // The check is 2 or 4 bytes, each possibly escaped, so it is read through unescape.
        const std::size_t n = format_ == 0 ? 2 : 4;
        while (check.size() < n) {
            uint8_t b;
            if (!unescape(q, b)) return 0;
            check.push_back(b);
        }
        if (f.end == 'k') {
            if (q >= buf_.size()) return 0;
            ++q;  // XON
        }
        Bytes covered = raw;
        covered.push_back(f.end);
        // CRC-16 is checked by a zero remainder over data, end letter and check bytes; CRC-32 is
        // checked by comparing its low-byte-first value.
        if (format_ == 0) {
            covered.insert(covered.end(), check.begin(), check.end());
            f.crc_ok = crc16_bits(covered) == 0;
        } else {
            uint32_t got = 0;
            for (int k = 0; k < 4; ++k) got |= static_cast<uint32_t>(check[static_cast<std::size_t>(k)]) << (8 * k);
            f.crc_ok = crc32_bits(covered) == got;
        }
        f.raw = raw;
        // `raw` keeps the encoded data while `body` gets the decoded form, and a bad run-length
        // count marks the subpacket as failed.
        if (format_ == 2) {
            if (!rle_decode(raw, f.body)) f.crc_ok = false;
        } else {
            f.body = raw;
        }
        f.wire_len = q;
        // 'h' and 'k' end the frame, so the next bytes are parsed as a header; 'i' and 'j' mean
        // more subpackets follow.
        if (f.end == 'h' || f.end == 'k') in_subpackets_ = false;
        return q;
    }

    // Holds bytes not yet used by a complete frame, starting where the last frame ended.
    Bytes buf_;
    bool in_subpackets_ = false;
    int format_ = 0;
};

}  // namespace krt::zmtest
