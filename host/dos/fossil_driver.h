// Stand-in for the FOSSIL driver (interrupt 14h): answers exactly the requests
// the port layer issues, over a Linux line endpoint.
//
// The endpoint for COM n (DX = n - 1) comes from the environment variable
// KRT_COM<n>: a device path (serial port or pty), "-" for standard input and
// output, "fd:N" for an inherited descriptor, "tcp:HOST:PORT" for a raw TCP
// connection; without it, /dev/ttyS<n-1>. Request 04h answers 0x1954 only
// when the endpoint opened.
//
// Requests: 00h speed (AL = code*32+3), 02h read byte, 03h status (AH bit 0
// byte waiting, AH bit 6 transmitter empty, AL bit 7 DCD), 04h init, 05h
// deinit, 06h DTR (AL = 0 lowers it), 09h purge output, 0Ah purge input,
// 0Bh transmit one byte without waiting, 0Fh flow control (AL = F0h + mask),
// 10h break checking and transmitter control.
#pragma once

#include <cstdint>

namespace krt {

uint16_t int14(uint16_t ax, uint16_t dx);
// Request 19h: takes what fits without waiting; returns the count taken.
uint16_t int14_write_block(uint16_t dx, const uint8_t* buf, uint16_t count);

}  // namespace krt
