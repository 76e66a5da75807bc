// ZMODEM wire vocabulary: special bytes, header format letters, frame types,
// flag bits, frame-end letters and the result codes of the readers.
//
// Reader results share one integer space: 0..255 are data bytes, 0x100 plus
// a frame-end letter is a subpacket end, GOT_CAN is a run of CAN bytes, and
// the negative values are failures (TIMEOUT and RCDO come from the port).
#pragma once

#include <cstdint>

#include "link/port.h"

namespace krt {

// Special bytes.
constexpr uint8_t ZPAD = 0x2A;       // '*', starts every header
constexpr uint8_t ZPAD_HIGH = 0xAA;  // ZPAD with bit 7 set, accepted as ZPAD
constexpr uint8_t ZDLE = 0x18;       // escape prefix, the same byte as CAN
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr uint8_t XON_HIGH = 0x91;
constexpr uint8_t XOFF_HIGH = 0x93;
constexpr uint8_t ZRUB0 = 'l';  // after ZDLE: 0x7F
constexpr uint8_t ZRUB1 = 'm';  // after ZDLE: 0xFF
constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t LF_HIGH = 0x8A;  // ends a hexadecimal header after CR
constexpr int ZM_CANCEL_CANS = 5;  // CAN bytes in a row that cancel (a ZDLE counts as one)

// Header format letters; the lower-case letter (bit 0x20) carries a length
// byte and a body of that many bytes.
constexpr uint8_t ZBIN = 'A';
constexpr uint8_t ZHEX = 'B';
constexpr uint8_t ZBIN32 = 'C';
constexpr uint8_t ZBINR32 = 'D';
constexpr uint8_t ZVBIN = 'a';
constexpr uint8_t ZVHEX = 'b';
constexpr uint8_t ZVBIN32 = 'c';
constexpr uint8_t ZVBINR32 = 'd';
constexpr uint8_t ZVARIABLE_BIT = 0x20;
constexpr int ZMAX_HLEN = 16;  // longest header body
constexpr int ZHDR_LEN = 4;    // the body length this system sends

// Frame types.
enum : int {
    ZRQINIT = 0,
    ZRINIT = 1,
    ZSINIT = 2,
    ZACK = 3,
    ZFILE = 4,
    ZSKIP = 5,
    ZNAK = 6,
    ZABORT = 7,
    ZFIN = 8,
    ZRPOS = 9,
    ZDATA = 10,
    ZEOF = 11,
    ZFERR = 12,
    ZCRC = 13,
    ZCHALLENGE = 14,
    ZCOMPL = 15,
    ZCAN = 16,
    ZFREECNT = 17,
    ZCOMMAND = 18,
    ZSTDERR = 19,
};

// Header body bytes: positions are p0..p3, least significant first; flags
// are named from the other end.
constexpr int ZP0 = 0, ZP1 = 1, ZP2 = 2, ZP3 = 3;
constexpr int ZF3 = 0, ZF2 = 1, ZF1 = 2, ZF0 = 3;

// ZRINIT ZF0.
constexpr uint8_t CANFDX = 0x01;
constexpr uint8_t CANOVIO = 0x02;
constexpr uint8_t CANRLE = 0x08;
constexpr uint8_t CANFC32 = 0x20;
constexpr uint8_t ESCCTL = 0x40;
// ZRINIT ZF1.
constexpr uint8_t CANVHDR = 0x01;
// ZSINIT ZF0.
constexpr uint8_t TESCCTL = 0x40;
// ZFILE ZF0 (conversion), ZF2 (transport), ZF3 (extended options).
constexpr uint8_t ZCBIN = 1;
constexpr uint8_t ZCNL = 2;
constexpr uint8_t ZTRLE = 3;
constexpr uint8_t ZCANVHDR = 0x01;

// Frame-end letters of data subpackets (sent after ZDLE, unescaped).
constexpr uint8_t ZCRCE = 'h';  // frame ends, a header follows
constexpr uint8_t ZCRCG = 'i';  // frame goes on, no answer
constexpr uint8_t ZCRCQ = 'j';  // frame goes on, ZACK expected
constexpr uint8_t ZCRCW = 'k';  // frame ends, ZACK expected before anything else

// Reader results beyond data bytes.
constexpr int GOT_OR = 0x100;
constexpr int GOT_CRCE = GOT_OR | ZCRCE;
constexpr int GOT_CRCG = GOT_OR | ZCRCG;
constexpr int GOT_CRCQ = GOT_OR | ZCRCQ;
constexpr int GOT_CRCW = GOT_OR | ZCRCW;
constexpr int GOT_CAN = GOT_OR | CAN;
constexpr int OK = 0;
constexpr int ERROR = -1;
constexpr int TOO_MUCH_GARBAGE = -4;
// Steps of the byte-at-a-time decoders (never returned by the line readers).
constexpr int ZM_MORE = -16;  // the value so far needs more bytes
constexpr int ZM_SKIP = -17;  // a byte skipped: the reader charges it to its garbage budget

constexpr bool zm_is_frame_end(int code) { return code >= GOT_CRCE && code <= GOT_CRCW; }

// Residue of a CRC-32 run over data followed by its good check.
constexpr uint32_t CRC32_RESIDUE = 0xDEBB20E3;

// Name of a frame type (0..20; "xxxxx" beyond) or of a negative reader
// result (-4..-1), for the "Got %s %s" message.
const char* zm_frame_name(int code);

}  // namespace krt
