// Test double for the host services: a virtual clock and a scripted line, the
// DOS and OS/2 date and time, the OS/2 priority and the console.
//
// Link krt_host_scripted instead of the real line (host/line/line.h), DOS and
// console stand-ins; the driver stand-ins (FOSSIL, OS/2) run over it. Time stands still until the program waits (a time slice, or a
// port wait); then it jumps to the next thing that can happen, so a test of a
// 60-second timeout takes microseconds. The line's far end is a peer
// callback that sees every byte the program hands to the driver and answers
// by scheduling bytes for the program to receive.
//
// A step cap catches livelock: when the program waits more than
// `max_waits` times in one test, the process aborts with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock_reading.h"

namespace krt::scripted {

// Back to the start state: clock at Monday 10:00:00.00, an open, empty line
// with carrier, no peer, no keys, unlimited transmit room, signature answered,
// empty console, 100 MB free.
void reset();

// Virtual time in hundredths of a second since the reset.
int64_t now_cs();
void set_clock(ClockReading start);  // wall time the virtual clock starts from
void advance(int64_t cs);

// The far end. on_bytes is called with each block the program hands to the
// driver, at the moment it is handed over.
using PeerFn = std::function<void(const uint8_t* data, std::size_t len)>;
void set_peer(PeerFn on_bytes);
// Schedules bytes for the program to receive `delay_cs` from now.
void deliver(const uint8_t* data, std::size_t len, int64_t delay_cs = 0);
void deliver(const std::string& text, int64_t delay_cs = 0);
// The carrier drops `delay_cs` from now (0: at once); with no bytes left
// unread after that the line reads as silent.
void drop_carrier(int64_t delay_cs = 0);
void raise_carrier();
// The line hangs up now: the carrier drops, bytes not yet read are lost and
// nothing delivered from now on arrives (until raise_carrier).
void hang_up();
bool hung_up();
// The n-th write to the line from now (1: the next one) fails the way a
// hung-up line fails: the line hangs up, and that write and every later one
// are taken and lost.
void fail_write_after(int64_t n);
// Calls `fault` once the program has read (or purged) `count` bytes in all,
// before it reads more: faults placed at a point of the received stream.
void at_read_count(int64_t count, std::function<void()> fault);
int64_t read_count();       // bytes the program has read or purged since the reset
int64_t delivered_count();  // bytes scheduled for it since the reset

// Everything the program handed to the driver, in order.
const std::vector<uint8_t>& sent();
void clear_sent();
// Bytes scheduled but not yet read by the program.
std::size_t unread();

// Transmit side. room: bytes the driver takes before it reports full
// (SIZE_MAX: unlimited; 0: stalled). tx_empty: the status bit 6 answer.
void set_tx_room(std::size_t room);
void set_tx_empty(bool empty);

// Keyboard: a key that becomes readable `delay_cs` from now. After a
// terminating signal every key reads as ESC, as on the real console
// (host/restore/tty_restore.h; the test installs the handlers).
void press_key(int key, int64_t delay_cs = 0);

// Display output captured from console_write.
const std::string& console();
void clear_console();
// Also copies display output to standard error (for death tests).
void set_console_echo(bool echo);
// What the display output is (after a reset: not addressable, 25 x 80, not
// UTF-8); a resize is reported once by console_resized.
void set_console_terminal(bool addressable, int rows, int cols, bool utf8);
void resize_console(int rows, int cols);
// Whether the console has a speaker (after a reset: none); the tones sounded,
// as frequency and milliseconds, each taking its time on the virtual clock.
void set_console_speaker(bool speaker);
const std::vector<std::pair<uint32_t, uint32_t>>& console_tones();
// The text the display left for a signal's restore, "" when none.
const std::string& console_restore_text();

// Whether opening the line succeeds (it does after a reset).
void set_line_opens(bool opens);
// The requests that set up or change the line, in order, as text: "open
// SPEC", "close" ("close inherited"), "configure 38400 8N1", "flow
// xon-transmit xon-receive rts-cts" (the parts that are on), "dtr on"/"dtr
// off", "purge input", "purge output", "resume output". Reads, writes and
// status polls are too many to record.
const std::vector<std::string>& line_requests();
void clear_line_requests();

// The OS/2 priority requests: whether raising it is refused, and every
// class asked for (2 regular, 3 time-critical), in order.
void set_priority_refused(bool refused);
const std::vector<uint16_t>& priority_classes();

// Free space in bytes, as both DOS services answer it (36h capped as DOS
// caps it, 7303h whole).
void set_free_space(uint64_t bytes);

// Counters for tests of waiting behaviour.
int64_t time_slices();   // dos_idle calls
void set_max_waits(int64_t max_waits);  // default 10,000,000

}  // namespace krt::scripted
