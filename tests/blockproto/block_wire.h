// Wire helpers for block-protocol tests, independent of the code under test:
// frames built and checked with a bit-by-bit CRC, and a splitter that turns
// what the program sends into frames, EOTs and single bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krt::blocktest {

constexpr char SOH_C = 0x01, STX_C = 0x02, ETX_C = 0x03, EOT_C = 0x04, ACK_C = 0x06,
               NAK_C = 0x15, SYN_C = 0x16, CAN_C = 0x18;

uint16_t crc16_bits(const std::string& data);
uint8_t sum8(const std::string& data);

// A framed block: data padded with ^Z to size; CRC or checksum.
std::string frame(int32_t number, const std::string& data, int size = 128, bool crc = true);
// The same with the check damaged.
std::string bad_frame(int32_t number, const std::string& data, int size = 128, bool crc = true);
// YMODEM block 0 from a name and an info text.
std::string ymodem_header(const std::string& name, const std::string& info, bool crc = true);
// SEAlink block 0.
std::string sealink_header(uint32_t size, int32_t mtime, const std::string& name,
                           const std::string& program, bool overdrive, bool crc = true);
// A SEAlink numbered reply: c, n mod 256, its complement.
std::string numbered(char c, int32_t n);
// A resume request: SYN, digits, ETX, CRC low then high.
std::string resume(const std::string& digits, int crc_delta = 0);

struct Frame {
    uint8_t start = 0;
    uint8_t number = 0;
    uint8_t complement = 0;
    std::string data;
    bool check_ok = false;
};

struct Item {
    enum Kind { FRAME, EOT, BYTE } kind;
    Frame frame;
    uint8_t byte = 0;
};

// Splits the program's output. crc tells the length of the check.
class FrameSplitter {
public:
    bool crc = true;
    std::vector<Item> feed(const uint8_t* data, std::size_t len);

private:
    std::string pending_;
};

// A test pattern of n bytes.
std::string pattern(std::size_t n, unsigned seed = 1);

}  // namespace krt::blocktest
