// The transmit queue of a line endpoint, as the program sees a UART's: what
// it takes without waiting, when it counts as empty, what a purge takes back
// and how a wait for room or for the end of the output sleeps. Each kind of
// line has its own model in a file of its own; the endpoint picks one when
// it opens the line (host/line/endpoint.cpp, pick_transmit_queue), so a new
// kind of line is a new file and one line there.
//
// - serial port (transmit_serial.cpp): the driver's output queue
//   (TIOCOUTQ), purged with TCOFLUSH.
// - pseudo-terminal (transmit_pty.cpp): bytes written stay in the pty until
//   the other side reads them, so they have not left yet and a purge
//   (TCOFLUSH) discards them, except the last few KiB the other side's line
//   discipline already holds. The kernel does not tell how much the other
//   side has read, so the queue is counted as a UART at the terminal's rate
//   would empty it, never more than the pty holds nor more than
//   PTY_QUEUE_SECONDS of line time. A UART sends evenly, byte by byte: the
//   pty is handed at most PTY_WRITE_AHEAD of line time ahead of its counted
//   queue, and more once that is down to PTY_REFILL_AT, so the far side sees
//   the bytes come in slices of a few milliseconds, never in lumps with gaps
//   between. The rate is known only when the program (or a locked rate) set
//   it; a pty without one gathers its output as a pipe does, counts as empty
//   once written and takes what it can. A purge discards only while the
//   counted queue is not empty (without a rate: while bytes were written
//   since a drain saw it empty), so what a drain saw leave is never taken
//   back.
// - TCP socket (transmit_tcp.cpp): Nagle's rule is turned off (on a handed
//   socket too), so a reply leaves at once, and what the program hands over
//   is gathered and written as a whole (see LINE_TX_STAGE), so a block is
//   one segment train, never pieces waiting for the far side's delayed
//   acknowledgement. Bytes the kernel has sent are on the wire, whether or
//   not the far side has acknowledged them: the queue is what it has not
//   sent yet (SIOCOUTQNSD), and at most TCP_UNSENT_AHEAD is let wait there,
//   so a resend never waits behind more than that (what is in flight, about
//   one round trip of the line's bandwidth, is on the wire like the bits on
//   a long line). Nothing can be taken back: its purge does nothing.
// - pipe and any other socket (AF_UNIX) (transmit_stream.cpp): the kernel
//   has taken the bytes, so they are on their way: the queue is empty once
//   written. What these count as unsent falls only when the far side reads,
//   and a far side waiting for its own output to leave would never read.
//
// Output to a line without a rate of its own (an unthrottled pty, a pipe, a
// socket) is gathered here and written in large pieces; that part is common
// to the kinds and lives in TransmitQueue itself (transmit_queue.cpp).
// Nothing is ever purged at close or exit: the last bytes leave first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace krt::host {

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

// What a transmit queue asks of the endpoint it belongs to: the far side's
// state, which the endpoint keeps with the carrier, and the line's rate,
// which it keeps with the terminal settings.
class TransmitLine {
public:
    // The far side has gone (end of file, EIO, a refused write).
    virtual bool hung_up() const = 0;
    // The far side has gone or takes no more output: bytes go nowhere.
    virtual bool output_gone() const = 0;
    // A write failed for good: output is dropped from now on.
    virtual void output_failed() = 0;
    // Looks (not too often) whether the far side has gone, where no read or
    // write would tell: output queued on a pty or a reset connection.
    virtual void watch_far_side() = 0;
    // The output terminal's rate when the program or a locked rate set one,
    // else 0.
    virtual uint32_t output_rate() const = 0;
    // The rate the (first) terminal runs at, set or not; 0 when none.
    virtual uint32_t terminal_rate() const = 0;

protected:
    ~TransmitLine() = default;
};

class TransmitQueue {
public:
    using Clock = std::chrono::steady_clock;

    TransmitQueue(int fd, TransmitLine& line) : fd_(fd), line_(line) {}
    virtual ~TransmitQueue() = default;
    TransmitQueue(const TransmitQueue&) = delete;
    TransmitQueue& operator=(const TransmitQueue&) = delete;

    // Takes what fits without waiting; the count taken. The caller has
    // checked that the output is not gone. What it gathers is written at
    // the latest when the program next waits, looks at its input or asks
    // whether the output has gone.
    std::size_t write(const uint8_t* buf, std::size_t len);
    // Writes what the line takes now of the gathered output.
    void push() {
        if (staged_ > 0) flush_staged();
    }
    // Writes gathered output that has waited TX_STAGE_HOLD at `now`.
    void push_held(Clock::time_point now);
    // Nothing written since the queue was last seen empty, nothing gathered:
    // the look a status request makes for every byte received.
    bool idle() const { return !pending_ && staged_ == 0; }
    // Gathered output waits to be written.
    bool has_gathered() const { return staged_ > 0; }
    bool empty();
    void purge();
    // Whether the descriptor polls writable exactly when the line takes more
    // (false: a wait for room looks again every TX_EMPTY_POLL).
    virtual bool polls_for_room() const { return true; }
    virtual bool wait_room(Clock::time_point deadline);
    bool wait_empty(Clock::time_point deadline);
    // Before the line is released: what is queued leaves, within `deadline`.
    // `owned`: the endpoint closes the descriptor after this.
    void drain(Clock::time_point deadline, bool owned);
    // The descriptor is the caller's again after this (`owned`: it is
    // about to be closed).
    virtual void release(bool /*owned*/) {}

    // How often an output queue is looked at while waiting for it to empty.
    static constexpr std::chrono::milliseconds TX_EMPTY_POLL{1};

protected:
    // The line takes output through the gathering stage (else each write
    // goes to the descriptor at once).
    virtual bool gathers() const = 0;
    // The line takes a gathered write now.
    virtual bool takes_gathered() const { return true; }
    // Bytes a direct write may hand over now; SIZE_MAX where no limit.
    virtual std::size_t room() const { return SIZE_MAX; }
    // A direct write handed over `bytes`; `refused` when it took less than
    // offered (the line is full).
    virtual void taken(std::size_t /*bytes*/, bool /*refused*/) {}
    // Output written since the queue was last seen empty has left.
    virtual bool left() = 0;
    // Takes back from the kernel what has not left yet, where the kind can.
    virtual void purge_sent() {}
    // When the counted queue empties, where the kind counts it.
    virtual std::optional<Clock::time_point> counted_empty_at() const { return std::nullopt; }
    // What is left after the gathered output has gone, before the release.
    virtual void drain_sent(Clock::time_point /*deadline*/, bool /*owned*/) {}

    bool pending() const { return pending_; }

    const int fd_;
    TransmitLine& line_;

private:
    // Writes what the descriptor takes of the gathered output.
    void flush_staged();

    // Something written since the output queue was last seen empty.
    bool pending_ = false;
    // Gathered output not yet written, and when its first byte came.
    uint8_t stage_[LINE_TX_STAGE] = {};
    std::size_t staged_ = 0;
    bool refused_ = false;  // the last write left some of it
    Clock::time_point staged_at_{};
};

// One per kind of line, each in its own file; `fd` is the output descriptor.
std::unique_ptr<TransmitQueue> serial_transmit_queue(int fd, TransmitLine& line);
std::unique_ptr<TransmitQueue> pty_transmit_queue(int fd, TransmitLine& line);
// Null when `fd` is not a TCP socket.
std::unique_ptr<TransmitQueue> tcp_transmit_queue(int fd, bool owned, TransmitLine& line);
std::unique_ptr<TransmitQueue> stream_transmit_queue(int fd, TransmitLine& line);

}  // namespace krt::host
