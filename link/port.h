// Port operations: the only way the drivers and the engines reach the line.
//
// Output is collected in a queue (com_putc) and handed to the driver a block
// at a time (com_flush, or when the queue is full); com_putc_wait sends one
// byte directly, ahead of the queue. com_getc polls for a byte with a timeout
// in tenths of a second. Nothing here reports an error to its caller: results
// are small integers, and an output stall that never clears ends the program
// ("Communications timeout, transfer aborted", exit code 1).
//
// Each program links one backend for these operations (the FOSSIL one for krt
// and krtline, the OS/2 one for krt2); the contract is the same.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krt {

constexpr int TIMEOUT = -2;  // no byte within the time allowed
constexpr int RCDO = -3;     // carrier lost while waiting

constexpr uint8_t CAN = 0x18;
constexpr uint8_t BS = 0x08;

// Codes inside texts given to com_send_string.
constexpr uint8_t ATTN_SKIP = 0xDD;
constexpr uint8_t ATTN_PAUSE = 0xDE;  // one second

void com_putc(uint8_t c);
// The same as com_putc for each byte of buf, in one call.
void com_put_block(const uint8_t* buf, std::size_t len);
void com_flush();
void com_write(const uint8_t* buf, uint16_t count);
int com_putc_wait(uint8_t c);  // 0, or RCDO
int com_carrier();             // 1 present (or detection off), 0 lost
void com_drain();
int com_getc(int16_t tenths);  // 0..255, TIMEOUT or RCDO
int com_rx_ready();
void com_purge_input();
void com_purge_output();
void com_send_string(const char* text);
void com_cancel();
// The rate is taken whole: one above 65535 is not in the FOSSIL speed table
// and must not be mistaken for the rate its low 16 bits name.
int com_set_speed(uint32_t speed, char parity, int data_bits, int stop_bits);
void com_xon_override();

// Start-up and release of the port. com_init ends the program itself when
// the port cannot be started; com_deinit is safe to call more than once.
void com_init();
void com_deinit();
// Whether the port may be one the caller opened and names by its handle
// (the "handle" option word): an OS/2 COM handle can be inherited, a FOSSIL
// port is always named by its number.
bool com_takes_handle();
// Start-up steps after the rate is known: speed, flow control, driver options.
void com_configure();

}  // namespace krt
