// A Linux line endpoint: the far side of the modem line the program drives.
//
// An endpoint is named by a text: a device path (a serial port or a
// pseudo-terminal), "-" for standard input and output, "fd:N" for an inherited
// descriptor used in both directions, or "tcp:HOST:PORT" for a raw TCP
// connection. Descriptors are used non-blocking; those the program did not
// open itself get their status flags back at close and at every exit.
//
// A terminal is put in raw mode (8 data bits, no echo, no input or output
// processing); its settings are saved at open and put back at close, at exit
// and when a signal ends the program (host/tty_restore.h). The saved copy has
// HUPCL cleared, so releasing the line never hangs up the caller's call.
//
// Received bytes are served from a 4 KiB buffer that is refilled by one read
// only when it is empty, as a FOSSIL driver's ring buffer would; writes take
// what fits without waiting.
//
// Carrier: DCD where the terminal has modem lines; elsewhere (pseudo-terminal,
// socket, pipe) present until the far side hangs up. Once hung up, bytes
// written are taken and dropped, as a UART sends into a dead line.
//
// Pseudo-terminals have no transmit queue (a byte written is already in the
// other side's input), so their output is always "sent" and never purged:
// tcflush(TCOFLUSH) on a pty would discard the other side's unread input.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/clock.h"

namespace krt::host {

// What one descriptor of an endpoint is.
enum class LineKind : uint8_t {
    SERIAL,  // a terminal with modem lines
    PTY,     // a terminal without modem lines (pseudo-terminal)
    STREAM,  // socket, pipe or anything else
};

constexpr std::size_t LINE_RX_BUFFER = 4096;

class LineEndpoint {
public:
    LineEndpoint() = default;
    ~LineEndpoint();
    LineEndpoint(const LineEndpoint&) = delete;
    LineEndpoint& operator=(const LineEndpoint&) = delete;

    // Opens the endpoint `spec` names; false, with nothing open, on failure.
    // An endpoint already open is closed first.
    bool open(const std::string& spec);
    // Puts every setting back and closes what this endpoint opened itself.
    void close();
    bool is_open() const { return in_fd_ >= 0; }
    bool uses_stdio() const { return stdio_; }
    // The far side has gone (end of file, EIO, a refused write).
    bool hung_up() const { return hung_up_; }
    LineKind input_kind() const { return in_kind_; }
    LineKind output_kind() const { return out_kind_; }
    // True when a terminal this endpoint uses is the program's controlling
    // terminal.
    bool holds_controlling_terminal() const;

    // Line parameters; terminals only. False (nothing changed) for a rate
    // that has no termios code.
    bool configure(uint32_t bps, int data_bits, char parity, int stop_bits);
    void set_flow(bool xon_transmit, bool xon_receive, bool rts_cts);
    void set_dtr(bool on);

    // Bytes waiting; reads once when none are buffered. Never waits.
    std::size_t rx_count();
    // A waiting byte, or -1 when none. Never waits.
    int read_byte();
    // Up to `len` waiting bytes; the count copied. Never waits.
    std::size_t read(uint8_t* buf, std::size_t len);
    void purge_input();

    // Takes what fits without waiting; returns the count taken.
    std::size_t write(const uint8_t* buf, std::size_t len);
    bool tx_empty();
    void purge_output();

    bool carrier();

    // Waits up to `cs` hundredths, giving up the processor, and returns true
    // as soon as the event holds; RX_READY also ends at a hang-up.
    bool wait(LineEvent event, int32_t cs);

private:
    bool open_stdio();
    bool open_descriptor(int fd);
    bool open_tcp(const std::string& address);
    bool open_device(const std::string& path);
    bool adopt(int in_fd, int out_fd, bool owned);
    bool take_terminal(int fd, int index);
    bool apply_termios(const struct termios& t);
    void fill();
    void drain_before_close();
    void mark_hung_up() { hung_up_ = true; }

    int in_fd_ = -1;
    int out_fd_ = -1;
    bool owned_ = false;
    bool stdio_ = false;
    LineKind in_kind_ = LineKind::STREAM;
    LineKind out_kind_ = LineKind::STREAM;
    bool hung_up_ = false;

    // Terminals in use (standard input and output may be two) and their
    // records in the restore list; the descriptors' status flags likewise.
    int tty_fd_[2] = {-1, -1};
    dev_t tty_rdev_[2] = {0, 0};
    struct termios tty_now_[2] = {};
    int tty_slot_[2] = {-1, -1};
    int flags_slot_[2] = {-1, -1};

    uint8_t rx_buf_[LINE_RX_BUFFER] = {};
    std::size_t rx_head_ = 0;
    std::size_t rx_tail_ = 0;

    // Something written since the output queue was last seen empty.
    bool tx_pending_ = false;
    // DCD as last read, and when.
    bool dcd_ = true;
    std::chrono::steady_clock::time_point dcd_read_at_{};
};

// The endpoint text for COM n (n >= 1): $KRT_COM<n>, else /dev/ttyS<n-1>.
std::string endpoint_spec_for_com(int n);

// True when an open endpoint uses standard input and output; before any is
// open, true when the environment names "-" for some KRT_COM<n>, so that
// nothing the program shows before the line opens lands on the line.
bool endpoint_uses_stdio();
// True when an open endpoint uses the program's controlling terminal.
bool endpoint_holds_controlling_terminal();

// The termios speed code for a rate, 0 when there is none.
speed_t termios_speed(uint32_t bps);

}  // namespace krt::host
