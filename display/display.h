// Status display: everything shown to the local operator goes through these
// operations. krtline and krt2 link the line-mode display (plain text with
// the ANSI erase-line sequence); krt links the windowed display.
//
// Texts with values are formatted into msg_buf, the one 128-byte buffer for
// status, error and remote texts; a caller never formats into msg_buf a text
// that it passes to an operation which formats into msg_buf again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/file_info.h"

namespace krt {

constexpr int MSG_BUF_SIZE = 128;
extern char msg_buf[MSG_BUF_SIZE];

enum class Direction : uint8_t { SEND, RECEIVE };

void show_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
void show_status(const char* text);
void show_error(const char* text);
void show_file_header(const char* protocol_name);
void show_progress(int16_t block_len, int64_t pos);
void show_file_start(Direction direction);
void show_file_end();

// Steps that only the windowed display fills in; the line-mode display prints
// the banner and the usage texts and does nothing for the rest.
void display_startup();
void display_usage();         // the usage texts; returns when the screen may close
void display_exit();          // leaves the screen tidy, before the port is released
void show_log_window();       // messages go to the transfer log window from here on
void show_file_window();      // back to the file window
// The closing tune of a run that transferred files, and the carrier-lost
// tone; the caller leaves them out when the operator silenced the bells.
void show_closing_tune();
void show_carrier_lost_tone();

// Where the two displays differ. The line-mode display tells the progress of
// a transfer in lines of text; the windowed display shows the same facts in
// the fields of its file window, and leaves those lines out. The block
// protocols tell their progress through one operation per event:
//
// The block size: the Blocksize field; no line.
void show_block_size(uint16_t size);
// A sent block acknowledged (XMODEM, YMODEM): "ACK block n (bytes)".
void show_block_acknowledged(int64_t block, int64_t bytes);
// The data blocks begin: "Sending block 1".
void show_first_block();
// SEAlink: a block acknowledged, with its number ("==") or without ("--");
// the ACK block field.
void show_window_acknowledged(int64_t block, bool numbered);
// SEAlink goes on sending from `block` after a reply: "Sending block n".
void show_block_sending(int64_t block, int64_t bytes);
// Overdrive: a block passed on without acknowledgement: "Passing block n".
void show_block_passed(int64_t block, int64_t bytes);
// SEAlink's EOT went out: a line of its own; no field.
void show_eof_sent();
// A block received and stored: "ACK block n", or "Got block n" when the
// sender streams and nothing is acknowledged.
void show_block_received(int64_t block, int64_t bytes, bool acknowledged);
// A block asked for again: a status in the file window, a line of its own
// ending in "--" in the line-mode display.
void show_block_nak(const char* text);
// The protocol changed under way (a receiver asked for YMODEM-G): the
// line-mode display says so; the windowed display re-titles the file window.
void show_protocol_change(const char* protocol_name);
// The file window is re-titled with the protocol's name (a file header
// arrived, Overdrive was dropped); the line-mode display shows nothing.
void show_file_retitle(const char* protocol_name);
// A note on the file under way (the sender's name from its header): the
// status row of the file window, a line of its own in the line-mode display.
void show_file_note(const char* text);
// A message for the transfer log: the line-mode display starts it on a line
// of its own, the log window has one.
void show_log_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// How long the display stays before a run that transferred nothing ends, in
// hundredths (the windowed display's last screen is read before it goes).
int16_t display_end_pause_cs();

// Copies a text that came from the remote for display: control characters
// (and DEL) become '?', and the copy is cut to fit `size` with its NUL.
void copy_remote_text(char* dest, std::size_t size, const uint8_t* text, std::size_t len);

// A local file name made fit to show or log: control characters (C0, DEL and
// C1) become '_', as in the names the receivers store, so a name can neither
// drive the terminal nor break a line; blanks stay. Cut to a full name's size.
struct ShownName {
    char text[FULL_NAME_SIZE];
};
ShownName shown_name(const char* name);

}  // namespace krt
