// A Linux line endpoint: the far side of the modem line the program drives.
//
// An endpoint is named by a text: a device path (a serial port or a
// pseudo-terminal), "-" for standard input and output, "fd:N" for an inherited
// descriptor used in both directions (a terminal, a socket or a FIFO open
// for reading and writing; nothing else is a line), or "tcp:HOST:PORT" for
// a raw TCP connection. Any of them may end in "@RATE" (digits only, e.g.
// "/dev/ttyUSB0@115200"): a locked rate, as a FOSSIL driver configured with
// one keeps it. A terminal is set to it at open and keeps it whatever rate
// the program asks for; other endpoints have no rate and ignore it.
// Descriptors are used non-blocking; those the program did not open itself
// get their status flags back at close and at every exit.
//
// A terminal is put in raw mode (8 data bits, no echo, no input or output
// processing); its settings are saved at open and put back at close, at exit
// and when a signal ends the program (host/restore/tty_restore.h). The saved
// copy has HUPCL cleared, so releasing the line never hangs up the caller's
// call.
//
// Received bytes are served from a 4 KiB buffer that is refilled by one read
// only when it is empty, as a FOSSIL driver's ring buffer would; writes take
// what fits without waiting.
//
// Carrier: DCD where the terminal has modem lines; elsewhere (pseudo-terminal,
// socket, pipe) present until the far side has hung up or reset the
// connection and nothing more is left to read from it, even while bytes
// already received still wait in the buffer. Once hung up, bytes written are
// taken and dropped, as a UART sends into a dead line, and the transmitter
// is empty.
//
// Transmit queue, as the program sees a UART's: one model for each kind of
// line (serial port, pseudo-terminal, TCP socket, pipe or other socket), see
// host/line/transmit_queue.h.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/line_event.h"
#include "host/line/line.h"
#include "host/line/transmit_queue.h"

namespace krt::host {

// What one descriptor of an endpoint is.
enum class LineKind : uint8_t {
    SERIAL,  // a terminal with modem lines
    PTY,     // a terminal without modem lines (pseudo-terminal)
    STREAM,  // socket, pipe or anything else
};

constexpr std::size_t LINE_RX_BUFFER = 4096;

class LineEndpoint final : private TransmitLine {
public:
    LineEndpoint() = default;
    ~LineEndpoint();
    LineEndpoint(const LineEndpoint&) = delete;
    LineEndpoint& operator=(const LineEndpoint&) = delete;

    // Opens the endpoint `spec` names; false, with nothing open, on failure.
    // An endpoint already open is closed first.
    bool open(const std::string& spec);
    // Puts every setting back and closes what this endpoint opened itself,
    // and with `inherited_too` a descriptor it was given as well.
    void close(bool inherited_too = false);
    bool is_open() const { return in_fd_ >= 0; }
    // The line is standard output ("-", or "fd:N" naming the same file).
    bool uses_stdio() const { return stdio_; }
    // The far side has gone (end of file, EIO, a refused write).
    bool hung_up() const override { return hung_up_; }
    LineKind input_kind() const { return in_kind_; }
    LineKind output_kind() const { return out_kind_; }
    // True when a terminal this endpoint uses is the program's controlling
    // terminal.
    bool holds_controlling_terminal() const;

    // The locked rate of the open endpoint ("@RATE"), 0 when none.
    uint32_t locked_rate() const { return locked_bps_; }

    // Line parameters; terminals only. False (nothing changed) for a rate
    // that has no termios code. A locked rate replaces `bps`.
    bool configure(uint32_t bps, int data_bits, char parity, int stop_bits);
    // XON/XOFF on output also restarts output at any received byte (IXANY),
    // see set_flow in endpoint.cpp.
    void set_flow(bool xon_transmit, bool xon_receive, bool rts_cts);
    void set_dtr(bool on);
    // Output held by a received XOFF goes on, as if XON had come.
    void resume_output();

    // Bytes waiting; reads once when none are buffered. Never waits.
    std::size_t rx_count();
    // A waiting byte, or -1 when none. Never waits.
    int read_byte() { return rx_head_ != rx_tail_ ? rx_buf_[rx_head_++] : read_byte_after_fill(); }
    // Up to `len` waiting bytes; the count copied. Never waits.
    std::size_t read(uint8_t* buf, std::size_t len);
    void purge_input();

    // Takes what fits without waiting; returns the count taken. What it
    // gathers (see LINE_TX_STAGE) is written at the latest when the program
    // next waits, looks at its input or asks whether the output has gone.
    std::size_t write(const uint8_t* buf, std::size_t len);
    // Writes what the line takes now of the gathered output.
    void push_output() {
        if (tx_ != nullptr) tx_->push();
    }
    bool tx_empty();
    void purge_output();

    bool carrier();
    // rx_count() > 0, tx_empty() and carrier(), asked in that order: what a
    // driver's status request answers for every byte received.
    LineStatus status() {
        if (rx_head_ != rx_tail_ && tx_ != nullptr && tx_->idle() && in_kind_ != LineKind::SERIAL &&
            ((carrier_looks_ + 1) & 63) != 0) {
            ++carrier_looks_;
            return {true, true, !hung_up_};
        }
        return status_looks();
    }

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
    // Refills the receive buffer. A look that found nothing is not repeated
    // within EMPTY_READ_GAP unless `always` (a purge, a wait that saw input).
    void fill(bool always = false);
    // The slow paths of read_byte() and status(), kept out of line so that
    // the look made for every byte received stays a few instructions.
    [[gnu::noinline]] int read_byte_after_fill();
    [[gnu::noinline]] LineStatus status_looks();
    void drain_before_close();
    // What the transmit queue asks of the line (TransmitLine).
    bool output_gone() const override { return hung_up_ || tx_dead_; }
    void output_failed() override;
    void mark_hung_up() { hung_up_ = true; }
    void watch_far_side() override;
    uint32_t output_rate() const override;
    uint32_t terminal_rate() const override;
    bool wait_rx(std::chrono::steady_clock::time_point deadline);

    int in_fd_ = -1;
    int out_fd_ = -1;
    bool owned_ = false;
    bool stdio_ = false;
    LineKind in_kind_ = LineKind::STREAM;
    LineKind out_kind_ = LineKind::STREAM;
    bool hung_up_ = false;
    // Writes to the far side fail (reset, reader gone): output is dropped.
    bool tx_dead_ = false;
    uint32_t locked_bps_ = 0;
    // A line rate was set on the terminal (a speed request or a locked rate).
    bool rate_set_ = false;

    // Terminals in use (standard input and output may be two) and their
    // records in the restore list; the descriptors' status flags likewise.
    int tty_fd_[2] = {-1, -1};
    dev_t tty_rdev_[2] = {0, 0};
    struct termios tty_now_[2] = {};
    int out_tty_ = -1;  // index of the output's terminal
    int tty_slot_[2] = {-1, -1};
    int flags_slot_[2] = {-1, -1};

    uint8_t rx_buf_[LINE_RX_BUFFER] = {};
    std::size_t rx_head_ = 0;
    std::size_t rx_tail_ = 0;

    // The output's transmit queue, of its kind; null while closed.
    std::unique_ptr<TransmitQueue> tx_;
    // When a read last found nothing.
    std::chrono::steady_clock::time_point empty_read_at_{};
    // DCD as last read, and when; when the far side was last looked at.
    bool dcd_ = true;
    std::chrono::steady_clock::time_point dcd_read_at_{};
    std::chrono::steady_clock::time_point far_side_seen_at_{};
    uint32_t carrier_looks_ = 0;
};

// Splits a trailing "@RATE" (one to ten digits) off an endpoint text; `rate`
// is 0 when there is none, and the text is then left whole.
void split_locked_rate(const std::string& spec, std::string& base, uint32_t& rate);

// True when an open endpoint uses standard input and output, or a
// descriptor that is standard output; before any is open, true when the
// environment names "-" for some KRT_COM<n>, so that nothing the program
// shows before the line opens lands on the line.
bool endpoint_uses_stdio();
// True when an open endpoint uses the program's controlling terminal.
bool endpoint_holds_controlling_terminal();

// The termios speed code for a rate, 0 when there is none.
speed_t termios_speed(uint32_t bps);

}  // namespace krt::host
