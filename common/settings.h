// The run's settings: one record filled by the command line and the start-up
// steps, then read by every layer. The engines change only protocol,
// protocol_name, streaming, escape_ctl and window while they run.
//
// Widths are part of the behaviour: option values and flags are signed
// 16-bit, exactly as the protocols and the log expect. Rates are unsigned
// 32-bit, so that 115200 bps and above are carried as given; the count of
// files done is 32-bit, so that no batch a send list can name wraps it.
#pragma once

#include <cstdint>
namespace krt {

class DosTextFile;

struct Settings {
    int16_t port = 0;          // zero-based: COM1 is 0
    int16_t handle = -1;       // inherited port handle (krt2), -1 none, below: names nothing
    uint32_t speed = 0;        // rate programmed into the port
    uint32_t line = 0;         // connection rate used by every estimate
    const char* log_path = nullptr;   // transfer log path (upper-cased option or DSZLOG)
    DosTextFile* log_file = nullptr;  // open transfer log, text mode
    const char* list_path = nullptr;  // received-file list
    int16_t drop_dtr = 0;
    int16_t dcd_detect = 1;
    int16_t compress = 0;      // 3 asks for ZMODEM run-length transport
    int16_t escape_ctl = 0;
    int16_t block_len = 0;     // ZMODEM sender's own limit, 32..1024 or 0
    int16_t window = 0;        // SEAlink window in blocks
    int16_t streaming = 0;     // Overdrive or YMODEM-G
    int16_t quiet = 0;
    int16_t bells = 1;
    int16_t char_timeout = 100;  // tenths of a second
    int16_t overwrite = 0;
    char command = 0;          // 'r', 's' or 0
    char protocol = 0;         // b g s x y z
    const char* protocol_name = nullptr;
    int16_t display_step = 1;
    int16_t flow_mask = 2;
    const char* send_list = nullptr;
    int16_t batch = 0;
    int16_t failed = 0;
    int32_t files_done = 0;
};

extern Settings settings;

// Names of the ten protocol variants. The ZMODEM receiver indexes the last
// three from PROTO_ZMODEM, so the order is fixed.
enum ProtocolIndex : int {
    PROTO_XMODEM_CHECKSUM = 0,
    PROTO_XMODEM_CRC = 1,
    PROTO_YMODEM = 2,
    PROTO_YMODEM_BATCH = 3,
    PROTO_YMODEM_G = 4,
    PROTO_SEALINK = 5,
    PROTO_SEALINK_OVERDRIVE = 6,
    PROTO_ZMODEM = 7,
    PROTO_ZMODEM_CRC32 = 8,
    PROTO_ZMODEM_COMPRESS = 9,
};
extern const char* const protocol_names[10];

}  // namespace krt
