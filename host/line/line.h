// The program's one line, as the driver stand-ins (the FOSSIL driver and the
// OS/2 COM driver) reach it. Two implementations answer these: the Linux
// endpoint that KRT_COM<n> names (host/line/line_endpoint.cpp over
// host/line/endpoint.h) and the scripted line of the tests
// (host/scripted/scripted_host.cpp), so that each stand-in runs over both.
// The console asks the line here, and only here, whether the display and the
// keyboard must keep off it.
//
// Nothing here waits except line_wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/line_event.h"

namespace krt {

// Opens the endpoint a text names (see host/line/endpoint.h); an open line is
// closed first. False, with nothing open, on failure.
bool line_open(const std::string& spec);
// Puts the line's settings back and closes what it opened; with
// `inherited_too` also a descriptor it was given ("fd:N").
void line_close(bool inherited_too = false);
bool line_is_open();
// The far side has gone (end of file, reset, a refused write).
bool line_hung_up();

// Bytes waiting, reading once when none are buffered.
std::size_t line_rx_count();
int line_read_byte();  // a waiting byte, or -1
std::size_t line_read(uint8_t* buf, std::size_t len);
void line_purge_input();

// Takes what fits without waiting; the count taken.
std::size_t line_write(const uint8_t* buf, std::size_t len);
bool line_tx_empty();
void line_purge_output();

bool line_carrier();

// The three looks of a driver's status request in one call, in this order:
// a byte waiting (reading once when none is buffered), the transmitter
// empty, the carrier.
struct LineStatus {
    bool rx_waiting;
    bool tx_empty;
    bool carrier;
};
LineStatus line_status();

// Terminals only; false (nothing changed) for a rate the terminal cannot take.
bool line_configure(uint32_t bps, int data_bits, char parity, int stop_bits);
void line_set_flow(bool xon_transmit, bool xon_receive, bool rts_cts);
void line_set_dtr(bool on);
// Output held by a received XOFF goes on, as if XON had come.
void line_resume_output();

// Waits up to `cs` hundredths, giving up the processor; true as soon as the
// line has the event (RX_READY also ends at a hang-up). Without an open line
// it still sleeps, rather than let the caller spin.
bool line_wait(LineEvent event, int32_t cs);
// Waits `ms` milliseconds whatever the line does, giving up the processor.
void line_pause(int32_t ms);
// Milliseconds of a clock that never jumps, for the driver's own timeouts.
int64_t line_clock_ms();

// True when the line is standard input and output (the status display then
// writes to standard error); before a line is open, when the environment
// names "-" for some KRT_COM<n>.
bool line_uses_stdio();
// True when the line is (or shares) the program's controlling terminal: the
// keyboard then stays the line's.
bool line_holds_controlling_terminal();

}  // namespace krt
