// The requests the port operations (link/port_rules.cpp) make of the
// driver. Each program links one backend: the FOSSIL driver's
// (link/fossil.cpp) or the OS/2 COM driver's (os2_port/). None of them waits for
// the line; a backend whose driver must finish one thing before the next
// (the OS/2 block write) waits for that itself.
#pragma once

#include <cstdint>

namespace krt {

// Bytes com_putc collects before it hands them over.
uint16_t port_queue_size();
// Whether a purge of the output also drops what com_putc has collected.
bool port_purge_drops_queue();

// Bytes waiting in the driver (0: none).
int port_rx_waiting();
// The next waiting byte; -1 when the driver reported a read error.
int port_read_byte();
void port_flush_input();

// Hands over what the driver takes without waiting for the line; the count
// taken.
uint16_t port_write_some(const uint8_t* buf, uint16_t count);
// One byte, ahead of anything collected; false when the driver has no room.
bool port_write_byte(uint8_t c);
// The transmitter has nothing left to send.
bool port_tx_idle();
void port_flush_output();

// DCD as the driver reports it, 0 when absent.
int port_dcd();
void port_lower_dtr();

}  // namespace krt
