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
// and when a signal ends the program (host/restore/tty_restore.h). The saved copy has
// HUPCL cleared, so releasing the line never hangs up the caller's call.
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
// Transmit queue, as the program sees a UART's:
// - serial port: the driver's output queue (TIOCOUTQ), purged with TCOFLUSH.
// - pseudo-terminal: bytes written stay in the pty until the other side reads
//   them, so they have not left yet and a purge (TCOFLUSH) discards them,
//   except the last few KiB the other side's line discipline already holds.
//   The kernel does not tell how much the other side has read, so the queue
//   is counted as a UART at the terminal's rate would empty it, never more
//   than the pty holds nor more than QUEUE_SECONDS of line time. A UART sends
//   evenly, byte by byte: the pty is handed at most PTY_WRITE_AHEAD of line
//   time ahead of its counted queue, and more once that is down to
//   PTY_REFILL_AT, so the far side sees the bytes come in slices of a few
//   milliseconds, never in lumps with gaps between. The rate is known only
//   when the program (or a locked rate) set it; a pty without one counts as
//   empty once written and takes what it can. A purge discards only while
//   the counted queue is not empty (without a rate: while bytes were
//   written since a drain saw it empty), so what a drain saw leave is never
//   taken back.
// - TCP socket: Nagle's rule is turned off (on a handed socket too), so a
//   reply leaves at once, and what the program hands over is gathered and
//   written as a whole (see LINE_TX_STAGE), so a block is one segment
//   train, never pieces waiting for the far side's delayed acknowledgement.
//   Bytes the kernel has sent are on the wire, whether or not the far side
//   has acknowledged them: the queue is what it has not sent yet
//   (SIOCOUTQNSD), and at most TCP_UNSENT_AHEAD is let wait there, so a
//   resend never waits behind more than that (what is in flight, about one
//   round trip of the line's bandwidth, is on the wire like the bits on a
//   long line). Nothing can be taken back: its purge does nothing.
// - pipe and any other socket (AF_UNIX): the kernel has taken the bytes, so
//   they are on their way: the queue is empty once written. What these count
//   as unsent falls only when the far side reads, and a far side waiting for
//   its own output to leave would never read.
// Nothing is ever purged at close or exit: the last bytes leave first.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/line_event.h"
#include "host/line/line.h"

namespace krt::host {

// What one descriptor of an endpoint is.
enum class LineKind : uint8_t {
    SERIAL,  // a terminal with modem lines
    PTY,     // a terminal without modem lines (pseudo-terminal)
    STREAM,  // socket, pipe or anything else
};

constexpr std::size_t LINE_RX_BUFFER = 4096;
// Bytes a TCP endpoint lets wait in the kernel unsent, ahead of the line.
constexpr int TCP_UNSENT_AHEAD = 4096;
// What a Linux pty holds in one direction before a write is refused (its
// flip buffers and the far side's 4 KiB line discipline buffer), and the part
// a purge cannot take back.
constexpr uint32_t PTY_BUFFER = 22 * 1024;
constexpr uint32_t PTY_UNPURGEABLE = 4096;
// The longest a pty's counted transmit queue lasts, so that a drain on a slow
// rate never outlasts the port layer's stall rule.
constexpr uint32_t PTY_QUEUE_SECONDS = 10;
// How much line time a rated pty's counted queue may hold before it takes
// no more (a UART's few bytes of FIFO), and how low it runs before the
// program is woken to hand over more: the slice the far side sees.
constexpr std::chrono::milliseconds PTY_WRITE_AHEAD{6};
constexpr std::chrono::milliseconds PTY_REFILL_AT{3};
// Output to a line without a rate of its own (an unthrottled pty, a pipe, a
// socket) is gathered into writes of this size: such a line takes bytes far
// faster than the program hands them over, 128 at a time.
constexpr std::size_t LINE_TX_STAGE = 8192;
constexpr std::size_t LINE_TX_STAGE_WRITE = 4096;

class LineEndpoint {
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
    bool hung_up() const { return hung_up_; }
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
        if (tx_staged_ > 0) flush_staged();
    }
    bool tx_empty();
    void purge_output();

    bool carrier();
    // rx_count() > 0, tx_empty() and carrier(), asked in that order: what a
    // driver's status request answers for every byte received.
    LineStatus status() {
        if (rx_head_ != rx_tail_ && !tx_pending_ && tx_staged_ == 0 && in_kind_ != LineKind::SERIAL &&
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
    bool stages_output() const;
    // Writes what the descriptor takes of the gathered output.
    void flush_staged();
    void mark_hung_up() { hung_up_ = true; }
    void watch_far_side();
    // Bytes the line takes now: a TCP socket's room below its unsent limit,
    // a rated pty's below its write-ahead; SIZE_MAX where no limit applies.
    std::size_t tcp_room() const;
    std::size_t pty_room() const;
    void tcp_setup(int fd);
    void tcp_restore();
    // Waits until the line can take more of the gathered output, or a rated
    // pty's write-ahead has room; false at the deadline.
    bool wait_tx_room(std::chrono::steady_clock::time_point deadline);
    bool wait_tx_empty(std::chrono::steady_clock::time_point deadline);
    bool wait_rx(std::chrono::steady_clock::time_point deadline);
    bool polls_for_room() const;
    uint32_t output_bps() const;
    std::chrono::steady_clock::duration pty_byte_time(uint32_t bytes) const;
    void pty_queue_add(std::size_t bytes, bool refused);

    int in_fd_ = -1;
    int out_fd_ = -1;
    bool owned_ = false;
    bool stdio_ = false;
    LineKind in_kind_ = LineKind::STREAM;
    LineKind out_kind_ = LineKind::STREAM;
    bool hung_up_ = false;
    // Writes to the far side fail (reset, reader gone): output is dropped.
    bool tx_dead_ = false;
    bool out_socket_ = false;
    // The output is a TCP socket; TCP_NOTSENT_LOWAT set on it, so that it
    // polls writable only below its unsent limit.
    bool out_tcp_ = false;
    bool tcp_lowat_ = false;
    // A handed TCP socket's options as they were, put back at close.
    int tcp_nodelay_was_ = -1;
    int tcp_lowat_was_ = -1;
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

    // Something written since the output queue was last seen empty.
    bool tx_pending_ = false;
    // Gathered output not yet written, and when its first byte came.
    uint8_t tx_stage_[LINE_TX_STAGE] = {};
    std::size_t tx_staged_ = 0;
    bool tx_refused_ = false;  // the last write left some of it
    std::chrono::steady_clock::time_point staged_at_{};
    // When a read last found nothing.
    std::chrono::steady_clock::time_point empty_read_at_{};
    // A pty's counted transmit queue empties at this time.
    std::chrono::steady_clock::time_point pty_empty_at_{};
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
