// ZMODEM frame layer on the line: escaped byte output, hexadecimal and
// binary headers, and the byte, digit and header readers.
//
// All output goes through the port's queue (com_putc); a header other than
// ZDATA in formats 0 and 1 has left the transmitter when its sender returns,
// so the other side can answer at once. The readers wait at most zm_timeout
// (of file_info) for a byte, except where a tenth of a second is enough.
//
// ZmState is the engine's run-wide record shared by this layer, the data
// subpackets, the sender and the receiver; everything in it starts at 0.
#pragma once

#include <cstdint>

#include "zmodem/zm_protocol.h"

namespace krt {

constexpr int ZM_ATTN_SIZE = 32;

struct ZmState {
    // Frame layer.
    uint8_t rx_header[ZMAX_HLEN];  // body of the last header read
    uint8_t tx_header[ZHDR_LEN];   // body of the next header to send
    uint32_t rx_pos;               // first four bytes of rx_header, least significant first
    int16_t rx_count;              // bytes stored by the last good zm_read_data
    uint8_t rx_format;             // check of the last header read: 0 CRC-16, 1 CRC-32, 2 CRC-32 + RLE
    uint8_t tx_format;             // binary format of this side's headers: 0 'A', 1 'C', 2 'D'
    uint8_t last_tx_format;        // format of the last header sent; 0 after a hex header
    uint8_t var_headers;           // send 'a'..'d' headers, refuse 'A'..'D'
    uint8_t rx_frame_letter;       // format letter of the header being read
    int16_t rx_hlen;               // body length of the header being read
    uint8_t last_sent;             // last byte handed to the line by the escaping sender

    // Sender.
    uint8_t rx_flags;       // ZF0 of the receiver's ZRINIT
    uint16_t rx_buf_len;    // receiver's buffer length (or L); 0 = continuous stream
    // Positions in the file are 64 bits inside; on the wire they are 32, so
    // a file that would need more is refused before it is offered.
    uint64_t tx_pos;        // file position of the next byte to send
    uint64_t start_pos;     // first position the receiver asked for
    uint32_t crc_req_len;   // length of the last ZCRC request answered
    uint32_t crc_req_value; // its CRC-32

    // Receiver.
    int16_t init_type;                 // ZRINIT, or ZSKIP after a refused file
    uint8_t attn[ZM_ATTN_SIZE + 1];    // the sender's attention string, NUL-terminated
    uint64_t rx_bytes;                 // bytes of the current file stored (at most 2^32 - 1)
};

extern ZmState zm_state;

// Back to the start of a run (tests start every case here).
void zm_reset_state();

// Limits of one header or subpacket read, kept by the call that reads.
// Every byte a reader skips (garbage before a header, repeated pads,
// flow-control bytes, control bytes ignored under escaping) is charged to a
// budget, and the whole read ends at a deadline on the clock: the byte
// timeout plus the time the line needs for the budget and `wire_bytes`
// more. Readers called without a scope skip without limit (single reads in
// tests and tools).
class ZmReadScope {
public:
    ZmReadScope(int32_t budget, int32_t wire_bytes);
    ZmReadScope(const ZmReadScope&) = delete;
    ZmReadScope& operator=(const ZmReadScope&) = delete;

    // TOO_MUCH_GARBAGE when the budget or the time is used up, or when ESC
    // was pressed (aborted() then tells); 0 otherwise.
    int charge_skip();
    bool aborted() const { return aborted_; }
    bool deadline_passed() const;
    // Looks at the clock every so many calls: true when the deadline passed.
    bool out_of_time_now_and_then();

private:
    int32_t left_;
    int32_t deadline_;
    bool aborted_ = false;
    uint8_t ticks_ = 0;  // reads since the clock was last looked at
};
// The garbage budget of a read: the line rate plus the window (bytes).
int32_t zm_garbage_budget();

void zm_send_byte(uint8_t c);
void zm_send_hex_header(int len, int type, const uint8_t* body);
void zm_send_bin_header(int len, int type, const uint8_t* body);
void zm_store_pos(uint32_t pos);

// Reads one header from the line with ZmHeaderDecoder, within its own read
// scope, and leaves what was read in zm_state (rx_header through body,
// rx_pos, rx_format, rx_hlen, rx_frame_letter). Returns a frame type (as
// received, 0..255); ERROR, TIMEOUT, RCDO, TOO_MUCH_GARBAGE, ZCAN; or a
// frame end met inside a header body. echo 1 shows printable garbage on the
// local screen.
int zm_get_header(uint8_t* body, int echo);
// Inside a read scope each of them may also end with TOO_MUCH_GARBAGE.
int zm_read_byte(ZmReadScope* scope = nullptr);  // 0..255, GOT_CRCE..GOT_CRCW, GOT_CAN, ERROR, TIMEOUT, RCDO
int zm_read_7bit(ZmReadScope* scope = nullptr);  // 0..127, TIMEOUT, RCDO
int zm_read_hex(ZmReadScope* scope = nullptr);   // 0..255, ERROR, TIMEOUT, RCDO

// Data subpackets (zm_subpacket.cpp).
void zm_send_data(const uint8_t* buf, int len, uint8_t end);
// GOT_CRCE..GOT_CRCW with rx_count set; ERROR, TIMEOUT, ZCAN, or RCDO.
int zm_read_data(uint8_t* buf, int max);

}  // namespace krt
