// Virtual clock and scripted line standing in for the program's line, the DOS
// services and the console in engine tests.
#include "host/scripted/scripted_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <utility>

#include "host/console/console.h"
#include "host/dos/dos_free_space.h"
#include "host/dos/dos_services.h"
#include "host/line/line.h"
#include "host/os2_api/os2_system.h"
#include "host/restore/tty_restore.h"

namespace krt::scripted {
namespace {

// Sentinel for "no carrier drop pending"; next_event starts from it, so with nothing scheduled the
// wait length alone decides how far time jumps.
constexpr int64_t NEVER = std::numeric_limits<int64_t>::max();
// Hundredths in a week (7 × 24 × 3600 × 100); dos_get_clock wraps the virtual wall time by it.
constexpr int64_t WEEK = 60480000;

// A block handed to deliver: `at` is the virtual time it becomes readable, `read` how many of its
// bytes the program has consumed.
struct Chunk {
    int64_t at;
    std::vector<uint8_t> bytes;
    std::size_t read = 0;
};

struct Key {
    int64_t at;
    int key;
};

// All scripted state in one value, so reset can replace it wholesale.
struct State {
    int64_t now = 0;
    // Offset such that start_in_week + now is the position in the week, in hundredths.
    int64_t start_in_week = 0;
    std::deque<Chunk> rx;
    bool carrier = true;
    int64_t drop_at = NEVER;
    std::vector<uint8_t> sent;
    // SIZE_MAX means unlimited and is never decremented; any other value shrinks with each
    // transmitted byte.
    std::size_t tx_room = SIZE_MAX;
    bool tx_empty = true;
    PeerFn peer;
    std::deque<Key> keys;
    std::string console;
    bool console_echo = false;
    bool opens = true;  // an open of the line succeeds
    bool priority_refused = false;
    std::vector<uint16_t> priority_classes;
    bool open = true;   // connected from the start, as the program finds its line
    std::vector<std::string> requests;
    uint64_t free_space = 100ull * 1024 * 1024;
    int64_t slices = 0;
    int64_t waits = 0;
    int64_t max_waits = 10000000;
    bool hung_up = false;
    // Counts down in write_fails; the write that takes it to 0 cuts the line.
    int64_t writes_until_failure = 0;  // 0: writes never fail
    int64_t read_count = 0;
    int64_t delivered_count = 0;
    // Read count at which read_fault fires; -1 while none is armed.
    int64_t fault_at_read = -1;
    std::function<void()> read_fault;
    ConsoleTerminal terminal {false, 25, 80};
    bool utf8 = false;
    bool resized = false;
    bool speaker = false;
    std::vector<std::pair<uint32_t, uint32_t>> tones;
    std::string restore_text;
    ConsoleWaitHook wait_hook = nullptr;
};

State state;

// Example: Monday (1) 10:00:00.00 gives ((1 × 24 + 10) × 60) × 6000 = 12,240,000.
int64_t week_cs(const ClockReading& r) {
    return ((r.weekday * 24ll + r.hour) * 60 + r.minute) * 6000 + r.second * 100 + r.hundredths;
}

// The drop happens once: drop_at goes back to NEVER so a later raise_carrier is not undone.
void update_carrier() {
    if (state.now >= state.drop_at) {
        state.carrier = false;
        state.drop_at = NEVER;
    }
}

// Fully read chunks are popped first; only the front chunk counts, so bytes arrive in delivery
// order even when a later chunk has an earlier `at`.
bool byte_ready() {
    while (!state.rx.empty() && state.rx.front().read == state.rx.front().bytes.size())
        state.rx.pop_front();
    return !state.rx.empty() && state.rx.front().at <= state.now;
}

void record(std::string request) { state.requests.push_back(std::move(request)); }

// Each wait counts against max_waits; past it the process aborts instead of looping forever.
void count_wait() {
    if (++state.waits > state.max_waits) {
        std::fprintf(stderr, "scripted host: more than %lld waits, the program seems stuck\n",
                     static_cast<long long>(state.max_waits));
        std::abort();
    }
}

// Unread bytes are lost, and deliver refuses new ones while hung_up stays set.
void cut_line() {
    state.hung_up = true;
    state.carrier = false;
    state.drop_at = NEVER;
    state.rx.clear();
}

// A fault placed at a read count fires once the program got that far.
void check_read_fault() {
    if (state.fault_at_read >= 0 && state.read_count >= state.fault_at_read) {
        state.fault_at_read = -1;
        // The fault is moved out and disarmed before it runs, so it may read the line or arm a new
        // fault without firing itself again.
        std::function<void()> fault = std::move(state.read_fault);
        state.read_fault = nullptr;
        if (fault) fault();
    }
}

// A write that meets a failing line: true when the bytes are lost.
bool write_fails() {
    // Example: fail_write_after(2): the first write takes the count to 1 and succeeds; the second
    // takes it to 0 and cuts the line; later writes see hung_up alone, since the count stays 0.
    if (state.writes_until_failure > 0 && --state.writes_until_failure == 0) cut_line();
    return state.hung_up;
}

// Hands bytes to the peer; the peer may schedule answers right away.
void transmit(const uint8_t* data, std::size_t len) {
    // Appended to sent before the peer runs, so the peer sees these bytes in sent(); line_write
    // never passes more than tx_room, so the subtraction cannot underflow.
    state.sent.insert(state.sent.end(), data, data + len);
    if (state.tx_room != SIZE_MAX) state.tx_room -= len;
    if (state.peer) state.peer(data, len);
}

// Earliest future moment something changes: a pending carrier drop, a chunk not yet due with bytes
// left, or a key not yet due.
int64_t next_event() {
    int64_t next = state.drop_at;
    for (const Chunk& c : state.rx)
        if (c.read < c.bytes.size() && c.at > state.now) next = std::min(next, c.at);
    for (const Key& k : state.keys)
        if (k.at > state.now) next = std::min(next, k.at);
    return next;
}

}  // namespace

void reset() {
    state = State{};
    // Runs after now is back at 0, so start_in_week becomes week_cs of the start reading.
    set_clock(ClockReading{1, 10, 0, 0, 0});
}

int64_t now_cs() { return state.now; }

// Subtracting now makes the clock read `start` at the current virtual time, not at the reset.
void set_clock(ClockReading start) { state.start_in_week = week_cs(start) - state.now; }

void advance(int64_t cs) {
    state.now += cs;
    update_carrier();
}

void set_peer(PeerFn on_bytes) { state.peer = std::move(on_bytes); }

void deliver(const uint8_t* data, std::size_t len, int64_t delay_cs) {
    // Empty blocks and blocks sent after a hang-up are dropped and not counted as delivered.
    if (len == 0 || state.hung_up) return;
    state.delivered_count += static_cast<int64_t>(len);
    state.rx.push_back(Chunk{state.now + delay_cs, std::vector<uint8_t>(data, data + len)});
}

void deliver(const std::string& text, int64_t delay_cs) {
    deliver(reinterpret_cast<const uint8_t*>(text.data()), text.size(), delay_cs);
}

void drop_carrier(int64_t delay_cs) {
    state.drop_at = state.now + delay_cs;
    update_carrier();
}

void raise_carrier() {
    state.carrier = true;
    state.drop_at = NEVER;
    state.hung_up = false;
}

void hang_up() { cut_line(); }
bool hung_up() { return state.hung_up; }
void fail_write_after(int64_t n) { state.writes_until_failure = n; }

void at_read_count(int64_t count, std::function<void()> fault) {
    state.fault_at_read = count;
    state.read_fault = std::move(fault);
    // Checked at once, so a count the program has already reached fires immediately.
    check_read_fault();
}

int64_t read_count() { return state.read_count; }
int64_t delivered_count() { return state.delivered_count; }

const std::vector<uint8_t>& sent() { return state.sent; }
void clear_sent() { state.sent.clear(); }

// Includes chunks not yet due.
std::size_t unread() {
    std::size_t n = 0;
    for (const Chunk& c : state.rx) n += c.bytes.size() - c.read;
    return n;
}

void set_tx_room(std::size_t room) { state.tx_room = room; }
void set_tx_empty(bool empty) { state.tx_empty = empty; }

void press_key(int key, int64_t delay_cs) { state.keys.push_back(Key{state.now + delay_cs, key}); }

const std::string& console() { return state.console; }
void set_console_terminal(bool addressable, int rows, int cols, bool utf8) {
    state.terminal = ConsoleTerminal {addressable, rows, cols};
    state.utf8 = utf8;
}
void resize_console(int rows, int cols) {
    state.terminal.rows = rows;
    state.terminal.cols = cols;
    state.resized = true;
}
void set_console_speaker(bool speaker) { state.speaker = speaker; }
const std::vector<std::pair<uint32_t, uint32_t>>& console_tones() { return state.tones; }
const std::string& console_restore_text() { return state.restore_text; }
void clear_console() { state.console.clear(); }
void set_console_echo(bool echo) { state.console_echo = echo; }

void set_line_opens(bool opens) { state.opens = opens; }
const std::vector<std::string>& line_requests() { return state.requests; }
void clear_line_requests() { state.requests.clear(); }

void set_free_space(uint64_t bytes) { state.free_space = bytes; }

void set_priority_refused(bool refused) { state.priority_refused = refused; }
const std::vector<uint16_t>& priority_classes() { return state.priority_classes; }

int64_t time_slices() { return state.slices; }
void set_max_waits(int64_t max_waits) { state.max_waits = max_waits; }

}  // namespace krt::scripted

namespace krt {

using namespace scripted;

bool line_open(const std::string& spec) {
    // Recorded whether or not the open succeeds.
    record("open " + spec);
    state.open = state.opens;
    return state.open;
}

void line_close(bool inherited_too) {
    // A close of a line already closed leaves no record.
    if (state.open) record(inherited_too ? "close inherited" : "close");
    state.open = false;
}

bool line_is_open() { return state.open; }
bool line_hung_up() { return state.hung_up; }

// Counts only the front chunk's remaining bytes, not every byte that is due.
std::size_t line_rx_count() {
    check_read_fault();
    update_carrier();
    if (!byte_ready()) return 0;
    const Chunk& c = state.rx.front();
    return c.bytes.size() - c.read;
}

int line_read_byte() {
    check_read_fault();
    if (!byte_ready()) return -1;
    Chunk& c = state.rx.front();
    // Reads count toward at_read_count points and read_count().
    ++state.read_count;
    return c.bytes[c.read++];
}

std::size_t line_read(uint8_t* buf, std::size_t len) {
    std::size_t n = 0;
    // Stops at the first byte not yet due; the fault check inside each byte read lets a fault fire
    // at its exact count in mid-block.
    while (n < len) {
        const int c = line_read_byte();
        if (c < 0) break;
        buf[n++] = static_cast<uint8_t>(c);
    }
    return n;
}

// Everything that has arrived so far is dropped.
void line_purge_input() {
    record("purge input");
    check_read_fault();
    // Only chunks already due are emptied; later ones still arrive. Purged bytes count as read, so
    // fault points include them.
    for (Chunk& c : state.rx)
        if (c.at <= state.now) {
            state.read_count += static_cast<int64_t>(c.bytes.size() - c.read);
            c.read = c.bytes.size();
        }
}

std::size_t line_write(const uint8_t* buf, std::size_t len) {
    check_read_fault();
    // A failing write reports every byte taken, though none reach sent or the peer.
    if (len > 0 && write_fails()) return len;
    // With tx_room 0 nothing is taken and 0 is returned.
    const std::size_t taken = std::min(len, state.tx_room);
    if (taken > 0) transmit(buf, taken);
    return taken;
}

bool line_tx_empty() { return state.tx_empty; }
void line_purge_output() { record("purge output"); }

bool line_carrier() {
    update_carrier();
    return state.carrier;
}

LineStatus line_status() {
    const bool rx_waiting = line_rx_count() > 0;
    const bool tx_empty = line_tx_empty();
    return {rx_waiting, tx_empty, line_carrier()};
}

bool line_configure(uint32_t bps, int data_bits, char parity, int stop_bits) {
    record("configure " + std::to_string(bps) + " " + std::to_string(data_bits) + parity +
           std::to_string(stop_bits));
    return true;
}

void line_set_flow(bool xon_transmit, bool xon_receive, bool rts_cts) {
    std::string flow = "flow";
    if (xon_transmit) flow += " xon-transmit";
    if (xon_receive) flow += " xon-receive";
    if (rts_cts) flow += " rts-cts";
    record(flow);
}

void line_set_dtr(bool on) { record(on ? "dtr on" : "dtr off"); }
void line_resume_output() { record("resume output"); }

bool line_wait(LineEvent event, int32_t cs) {
    count_wait();
    check_read_fault();
    const int32_t due_ms = console_before_wait();
    // The console's due time caps the wait, rounded up to hundredths and at least one: due_ms 25
    // gives 3 cs, due_ms 0 gives 1 cs.
    if (due_ms >= 0) cs = std::min<int32_t>(cs, std::max<int32_t>((due_ms + 9) / 10, 1));
    auto holds = [event] {
        update_carrier();
        switch (event) {
            // Losing the carrier also ends a receive wait, so a waiter wakes on a drop.
            case LineEvent::RX_READY: return byte_ready() || !state.carrier;
            case LineEvent::TX_ROOM: return state.tx_room > 0;
            case LineEvent::TX_EMPTY: return state.tx_empty;
        }
        return false;
    };
    if (holds()) return true;
    // Time jumps to the earlier of the timeout (at least 1 cs) and the next scheduled event; the
    // transmit conditions only change when a test calls a setter, so those waits just let time
    // pass.
    const int64_t until = std::min<int64_t>(state.now + std::max<int32_t>(cs, 1), next_event());
    state.now = std::max(until, state.now);
    return holds();
}

// Whole hundredths of virtual time, at least one: a pause always lets time pass.
void line_pause(int32_t ms) {
    count_wait();
    do {
        const int32_t due_ms = console_before_wait();
        // Example: ms 25, no hook: one piece of 25 advances 3 cs and ends. With due_ms 5: the
        // piece advances 1 cs and takes 10 from ms, leaving 15, and the hook is asked again; each
        // round takes at least 10, so the loop ends.
        const int32_t piece = due_ms < 0 || due_ms >= ms ? ms : std::max<int32_t>(due_ms, 1);
        advance(std::max<int64_t>((piece + 9) / 10, 1));
        ms -= std::max(piece, 10);
    } while (ms > 0);
}

int64_t line_clock_ms() { return state.now * 10; }

bool line_uses_stdio() { return false; }
bool line_holds_controlling_terminal() { return false; }

ClockReading dos_get_clock() {
    // Example: 12,240,000 splits into 0 hundredths, 0 s, 0 min, 34 h, giving hour 10 and weekday
    // 1.
    int64_t t = (state.start_in_week + state.now) % WEEK;
    ClockReading r{};
    r.hundredths = static_cast<uint8_t>(t % 100);
    t /= 100;
    r.second = static_cast<uint8_t>(t % 60);
    t /= 60;
    r.minute = static_cast<uint8_t>(t % 60);
    t /= 60;
    r.hour = static_cast<uint8_t>(t % 24);
    r.weekday = static_cast<uint8_t>(t / 24);
    return r;
}

uint16_t DosGetDateTime(DATETIME* date_time) {
    const ClockReading r = dos_get_clock();
    *date_time = DATETIME{r.hour, r.minute, r.second, r.hundredths, 1, 1, 2024, -1, r.weekday};
    return 0;
}

uint16_t DosSetPrty(uint16_t, uint16_t priority_class, int16_t, uint16_t) {
    // Every class is recorded; only the time-critical one can be refused, whatever the scope or
    // pid.
    state.priority_classes.push_back(priority_class);
    return state.priority_refused && priority_class == PRTYC_TIMECRITICAL ? ERROR_ACCESS_DENIED : 0;
}

uint8_t dos_desqview_probe() { return 0xFF; }
uint8_t dos_doubledos_probe() { return 0; }

void dos_idle() {
    // Each slice is a counted wait that moves the clock by one hundredth; the console hook runs,
    // but its due time is not used.
    count_wait();
    console_before_wait();
    ++state.slices;
    advance(1);
}
void desqview_give_up_slice() { dos_idle(); }
void doubledos_give_up_slice() { dos_idle(); }

DosFreeSpace dos_get_free_space(uint8_t, const char*) {
    return dos_free_space_for_bytes(state.free_space);
}
DosExtFreeSpace dos_get_ext_free_space(uint8_t, const char*) {
    return dos_ext_free_space_for_bytes(state.free_space);
}

void console_write(const char* text, std::size_t len) {
    state.console.append(text, len);
    if (state.console_echo) std::fwrite(text, 1, len, stderr);
}

ConsoleTerminal console_terminal() { return state.terminal; }
bool console_utf8() { return state.utf8; }
// Reports a resize once and clears the mark.
bool console_resized() { return std::exchange(state.resized, false); }

bool console_tone(uint32_t hz, uint32_t ms) {
    // Without a speaker the tone neither sounds nor takes time; with one, 250 ms advances the
    // clock 25 cs, and 1 ms still advances it 1 cs.
    if (!state.speaker) return false;
    state.tones.emplace_back(hz, ms);
    advance(std::max<int64_t>((ms + 9) / 10, 1));
    return true;
}

void console_set_restore_text(const char* text) { state.restore_text = text; }
void console_set_wait_hook(ConsoleWaitHook hook) { state.wait_hook = hook; }
// Without a hook the answer is -1, which line_wait and line_pause treat as no console deadline.
int32_t console_before_wait() { return state.wait_hook != nullptr ? state.wait_hook() : -1; }

// As on the real console, a terminating signal (when a test installed the
// handlers with host::termination_install) makes every key read as ESC.
bool kbd_key_waiting() {
    // After a terminating signal a key is always waiting, and kbd_read_key answers ESC (27)
    // without taking the queued keys.
    if (host::termination_requested()) return true;
    return !state.keys.empty() && state.keys.front().at <= state.now;
}

int kbd_read_key() {
    if (host::termination_requested()) return 27;
    if (!kbd_key_waiting()) return -1;
    const int key = state.keys.front().key;
    state.keys.pop_front();
    return key;
}

}  // namespace krt
