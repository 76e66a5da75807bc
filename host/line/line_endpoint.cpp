// The program's line over a Linux endpoint.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/console/console.h"
#include "host/line/endpoint.h"
#include "host/line/line.h"

namespace krt {
namespace {

// The one endpoint that every line_ function in this file forwards to.
host::LineEndpoint endpoint;

}  // namespace

bool line_open(const std::string& spec) {
    // A failed open returns before the exit handler is registered. The static below registers it
    // once, on the first successful open, however often the line is reopened.
    if (!endpoint.open(spec)) return false;
    // Registered after the restore list's own exit handler, so it runs
    // first: queued output leaves at the line's rate before the settings go
    // back.
    static const bool close_at_exit = std::atexit([] { endpoint.close(); }) == 0;
    (void)close_at_exit;
    return true;
}

void line_close(bool inherited_too) { endpoint.close(inherited_too); }
bool line_is_open() { return endpoint.is_open(); }
bool line_hung_up() { return endpoint.hung_up(); }

std::size_t line_rx_count() { return endpoint.rx_count(); }
int line_read_byte() { return endpoint.read_byte(); }
std::size_t line_read(uint8_t* buf, std::size_t len) { return endpoint.read(buf, len); }
void line_purge_input() { endpoint.purge_input(); }

std::size_t line_write(const uint8_t* buf, std::size_t len) { return endpoint.write(buf, len); }
bool line_tx_empty() { return endpoint.tx_empty(); }
void line_purge_output() { endpoint.purge_output(); }

bool line_carrier() { return endpoint.carrier(); }
LineStatus line_status() { return endpoint.status(); }

bool line_configure(uint32_t bps, int data_bits, char parity, int stop_bits) {
    return endpoint.configure(bps, data_bits, parity, stop_bits);
}

void line_set_flow(bool xon_transmit, bool xon_receive, bool rts_cts) {
    endpoint.set_flow(xon_transmit, xon_receive, rts_cts);
}

void line_set_dtr(bool on) { endpoint.set_dtr(on); }
void line_resume_output() { endpoint.resume_output(); }

namespace {

bool wait_once(LineEvent event, int32_t cs) {
    if (endpoint.is_open()) return endpoint.wait(event, cs);
    // With no line open, the wait is a plain sleep: cs 5 sleeps 50 ms, and zero or negative
    // returns at once. The widening to int64_t keeps cs * 10 from overflowing.
    if (cs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(int64_t{cs} * 10));
    return false;
}

}  // namespace

// A wait longer than the display's next refresh is cut at the refresh.
bool line_wait(LineEvent event, int32_t cs) {
    for (;;) {
        const int32_t due_ms = console_before_wait();
        // A negative due time means no refresh is due. A refresh due no sooner than the whole wait
        // leaves the wait whole: 300 ms against cs 20, which is 200 ms, is one wait.
        if (due_ms < 0 || int64_t{due_ms} >= int64_t{cs} * 10) return wait_once(event, cs);
        // Due milliseconds are rounded up to hundredths, with at least one: 25 ms gives 3 and 0 ms
        // gives 1, so cs always shrinks.
        const int32_t piece = std::max<int32_t>((due_ms + 9) / 10, 1);
        if (wait_once(event, piece)) return true;
        cs -= piece;
        if (cs <= 0) return false;
    }
}

void line_pause(int32_t ms) {
    // Gathered output is written before the pause, since the sleeps below never touch the
    // endpoint.
    endpoint.push_output();
    while (ms > 0) {
        const int32_t due_ms = console_before_wait();
        // A refresh due now still sleeps 1 ms, so ms always shrinks. With ms 50 and a refresh due
        // in 20, it sleeps 20 and then asks again.
        const int32_t piece = due_ms < 0 || due_ms >= ms ? ms : std::max<int32_t>(due_ms, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(piece));
        ms -= piece;
    }
}

// steady_clock's epoch is unspecified, so only differences between these values mean anything.
int64_t line_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool line_uses_stdio() { return host::endpoint_uses_stdio(); }
bool line_holds_controlling_terminal() { return host::endpoint_holds_controlling_terminal(); }

}  // namespace krt
