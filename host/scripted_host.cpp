// Virtual clock and scripted line standing in for the FOSSIL driver, the DOS
// services and the console in engine tests.
#include "host/scripted_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>

#include "host/console.h"
#include "host/dos_free_space.h"
#include "host/dos_services.h"
#include "host/fossil_driver.h"
#include "host/tty_restore.h"

namespace krt::scripted {
namespace {

// Marks a carrier drop that is not scheduled. next_event also returns it when nothing is pending,
// so line_wait then waits its full time.
constexpr int64_t NEVER = std::numeric_limits<int64_t>::max();
// Hundredths of a second in a week (7*24*3600*100), the span at which dos_get_clock wraps.
constexpr int64_t WEEK = 60480000;

// A delivered block that becomes readable once the virtual clock reaches `at`; `read` counts the
// bytes already taken from it.
struct Chunk {
    int64_t at;
    std::vector<uint8_t> bytes;
    std::size_t read = 0;
};

// A key press that falls due at a virtual time. Only the front key is ever checked, so keys come
// out in the order they were pressed.
struct Key {
    int64_t at;
    int key;
};

// Everything the host remembers between calls. reset replaces it wholesale with these defaults.
struct State {
    int64_t now = 0;
    // Offset added to now to give the week-clock reading. set_clock computes it so the clock shows
    // the given time at the current now.
    int64_t start_in_week = 0;
    std::deque<Chunk> rx;
    bool carrier = true;
    int64_t drop_at = NEVER;
    std::vector<uint8_t> sent;
    // SIZE_MAX means unlimited room and is never decreased. Any other value shrinks by each
    // transmitted byte, so a test can let exactly n bytes through and then stall the writer.
    std::size_t tx_room = SIZE_MAX;
    bool tx_empty = true;
    PeerFn peer;
    std::deque<Key> keys;
    std::string console;
    bool console_echo = false;
    // The default equals FOSSIL_SIGNATURE, so com_init succeeds unless a test sets another answer.
    uint16_t signature = 0x1954;
    // Pairs of (AX, DX) for each recorded driver request, in call order.
    std::vector<std::pair<uint16_t, uint16_t>> requests;
    uint64_t free_space = 100ull * 1024 * 1024;
    int64_t slices = 0;
    int64_t waits = 0;
    // Upper bound on count_wait calls before the process aborts.
    int64_t max_waits = 10000000;
    bool hung_up = false;
    // A positive n lets n-1 writes through; the nth write cuts the line, and that write and every
    // later one are lost until raise_carrier.
    int64_t writes_until_failure = 0;  // 0: writes never fail
    int64_t read_count = 0;
    int64_t delivered_count = 0;
    // -1 means no fault is armed.
    int64_t fault_at_read = -1;
    std::function<void()> read_fault;
};

// A single global: tests share it, so each test starts with reset.
State state;

// Example: weekday 1, 10:00:00.00 gives ((24+10)*60+0)*6000 = 12240000.
int64_t week_cs(const ClockReading& r) {
    return ((r.weekday * 24ll + r.hour) * 60 + r.minute) * 6000 + r.second * 100 + r.hundredths;
}

// A scheduled drop takes effect lazily, whenever the clock moves or the line is consulted.
void update_carrier() {
    if (state.now >= state.drop_at) {
        state.carrier = false;
        state.drop_at = NEVER;
    }
}

// Fully read chunks are discarded first, so the front is the next unread chunk. A chunk that is
// not yet due also holds back later chunks, so bytes always arrive in delivery order.
bool byte_ready() {
    while (!state.rx.empty() && state.rx.front().read == state.rx.front().bytes.size())
        state.rx.pop_front();
    return !state.rx.empty() && state.rx.front().at <= state.now;
}

// waits is only cleared by reset, so the limit covers the whole test. It ends a test whose program
// never stops waiting with a message instead of a hang.
void count_wait() {
    if (++state.waits > state.max_waits) {
        std::fprintf(stderr, "scripted host: more than %lld waits, the program seems stuck\n",
                     static_cast<long long>(state.max_waits));
        std::abort();
    }
}

// Unread input is discarded and any pending drop is cancelled. While hung_up stays set, deliver
// ignores data and every write is lost.
void cut_line() {
    state.hung_up = true;
    state.carrier = false;
    state.drop_at = NEVER;
    state.rx.clear();
}

// A fault placed at a read count fires once the program got that far.
void check_read_fault() {
    // The fault is disarmed before it runs, so it fires once even if it calls back into the
    // driver. Moving it out first also lets the fault arm a new one through at_read_count.
    if (state.fault_at_read >= 0 && state.read_count >= state.fault_at_read) {
        state.fault_at_read = -1;
        std::function<void()> fault = std::move(state.read_fault);
        // A moved-from std::function is valid but unspecified, so it is emptied explicitly.
        state.read_fault = nullptr;
        if (fault) fault();
    }
}

// A write that meets a failing line: true when the bytes are lost.
bool write_fails() {
    if (state.writes_until_failure > 0 && --state.writes_until_failure == 0) cut_line();
    return state.hung_up;
}

// Hands bytes to the peer; the peer may schedule answers right away.
void transmit(const uint8_t* data, std::size_t len) {
    // Bytes are recorded whether or not a peer is set.
    state.sent.insert(state.sent.end(), data, data + len);
    if (state.tx_room != SIZE_MAX) state.tx_room -= len;
    // The peer runs synchronously, so any deliver it calls is timed from the current now.
    if (state.peer) state.peer(data, len);
}

// The earliest future moment at which something changes: a pending drop, an unread chunk not yet
// due, or a key press. Returns NEVER when there is none.
int64_t next_event() {
    int64_t next = state.drop_at;
    for (const Chunk& c : state.rx)
        if (c.read < c.bytes.size() && c.at > state.now) next = std::min(next, c.at);
    for (const Key& k : state.keys)
        if (k.at > state.now) next = std::min(next, k.at);
    return next;
}

}  // namespace

// The clock starts at weekday 1, 10:00, so start_in_week is 12240000 with now at 0.
void reset() {
    state = State{};
    set_clock(ClockReading{1, 10, 0, 0, 0});
}

int64_t now_cs() { return state.now; }

// now is kept and only the offset moves. It may go negative, but the sum with now is the requested
// reading.
void set_clock(ClockReading start) { state.start_in_week = week_cs(start) - state.now; }

void advance(int64_t cs) {
    state.now += cs;
    update_carrier();
}

void set_peer(PeerFn on_bytes) { state.peer = std::move(on_bytes); }

// An empty block, or one sent to a hung-up line, is dropped without being counted.
void deliver(const uint8_t* data, std::size_t len, int64_t delay_cs) {
    if (len == 0 || state.hung_up) return;
    state.delivered_count += static_cast<int64_t>(len);
    state.rx.push_back(Chunk{state.now + delay_cs, std::vector<uint8_t>(data, data + len)});
}

void deliver(const std::string& text, int64_t delay_cs) {
    deliver(reinterpret_cast<const uint8_t*>(text.data()), text.size(), delay_cs);
}

// With a delay of 0 the carrier drops at once.
void drop_carrier(int64_t delay_cs) {
    state.drop_at = state.now + delay_cs;
    update_carrier();
}

// Also clears hung_up, so deliveries are accepted and writes succeed again.
void raise_carrier() {
    state.carrier = true;
    state.drop_at = NEVER;
    state.hung_up = false;
}

void hang_up() { cut_line(); }
bool hung_up() { return state.hung_up; }
void fail_write_after(int64_t n) { state.writes_until_failure = n; }

// If the program has already read that many bytes, the fault fires immediately.
void at_read_count(int64_t count, std::function<void()> fault) {
    state.fault_at_read = count;
    state.read_fault = std::move(fault);
    check_read_fault();
}

int64_t read_count() { return state.read_count; }
int64_t delivered_count() { return state.delivered_count; }

const std::vector<uint8_t>& sent() { return state.sent; }
void clear_sent() { state.sent.clear(); }

// Includes chunks that are not yet due.
std::size_t unread() {
    std::size_t n = 0;
    for (const Chunk& c : state.rx) n += c.bytes.size() - c.read;
    return n;
}

void set_tx_room(std::size_t room) { state.tx_room = room; }
void set_tx_empty(bool empty) { state.tx_empty = empty; }

void press_key(int key, int64_t delay_cs) { state.keys.push_back(Key{state.now + delay_cs, key}); }

const std::string& console() { return state.console; }
void clear_console() { state.console.clear(); }
void set_console_echo(bool echo) { state.console_echo = echo; }

void set_fossil_signature(uint16_t answer) { state.signature = answer; }
const std::vector<std::pair<uint16_t, uint16_t>>& fossil_requests() { return state.requests; }

void set_free_space(uint64_t bytes) { state.free_space = bytes; }

int64_t time_slices() { return state.slices; }
void set_max_waits(int64_t max_waits) { state.max_waits = max_waits; }

}  // namespace krt::scripted

namespace krt {

using namespace scripted;

uint16_t int14(uint16_t ax, uint16_t dx) {
    const uint8_t ah = static_cast<uint8_t>(ax >> 8);
    // The fault runs before the request is served, so it can change the line this very call sees.
    check_read_fault();
    update_carrier();
    // Reads and status polls are too many to be worth recording.
    if (ah != 0x02 && ah != 0x03) state.requests.emplace_back(ax, dx);
    switch (ah) {
        case 0x02: {
            // Callers check the status bit first; this answer has no byte in its low bits to rely
            // on.
            if (!byte_ready()) return 0x8000;
            Chunk& c = state.rx.front();
            ++state.read_count;
            return c.bytes[c.read++];
        }
        case 0x03: {
            // The bits match the ST_ constants of the port code; 0x2000 is set while tx_room is
            // not exhausted.
            uint16_t st = 0;
            if (byte_ready()) st |= 0x0100;
            if (state.tx_empty) st |= 0x4000;
            if (state.tx_room > 0) st |= 0x2000;
            if (state.carrier) st |= 0x0080;
            return st;
        }
        case 0x04: return state.signature;
        case 0x0A:  // purge input: everything that has arrived so far is dropped
            for (Chunk& c : state.rx)
                if (c.at <= state.now) {
                    // Purged bytes count as read, so faults keyed to read progress still fire.
                    state.read_count += static_cast<int64_t>(c.bytes.size() - c.read);
                    c.read = c.bytes.size();
                }
            return 0;
        case 0x0B: {
            // A lost byte is reported as accepted, so the caller goes on as if it were sent.
            if (write_fails()) return 1;
            // No room: a 0 answer makes the caller's stall rule retry.
            if (state.tx_room == 0) return 0;
            const uint8_t c = static_cast<uint8_t>(ax);
            transmit(&c, 1);
            return 1;
        }
        default: return 0;
    }
}

uint16_t int14_write_block(uint16_t dx, const uint8_t* buf, uint16_t count) {
    // Each block write is recorded, with AX fixed at 0x1900.
    state.requests.emplace_back(0x1900, dx);
    check_read_fault();
    // A lost block reports the whole count as taken.
    if (count > 0 && write_fails()) return count;
    // Example: with tx_room 10 and count 128, 10 bytes are sent and 10 is returned, and the caller
    // retries the rest.
    const std::size_t taken = std::min<std::size_t>(count, state.tx_room);
    if (taken > 0) transmit(buf, taken);
    return static_cast<uint16_t>(taken);
}

// Never waits in real time: the clock jumps to the timeout or to the next scheduled event,
// whichever comes first. The result is whether the event holds afterwards.
bool line_wait(LineEvent event, int32_t cs) {
    count_wait();
    check_read_fault();
    auto holds = [event] {
        update_carrier();
        switch (event) {
            // Loss of carrier also ends a read wait, so a waiting reader notices the drop.
            case LineEvent::RX_READY: return byte_ready() || !state.carrier;
            case LineEvent::TX_ROOM: return state.tx_room > 0;
            case LineEvent::TX_EMPTY: return state.tx_empty;
        }
        return false;
    };
    if (holds()) return true;
    // Example: with now 500, cs 10 and a chunk due at 505, the clock jumps to 505. A cs below 1
    // still moves the clock by one.
    const int64_t until = std::min<int64_t>(state.now + std::max<int32_t>(cs, 1), next_event());
    // Keeps the clock from ever moving backwards.
    state.now = std::max(until, state.now);
    return holds();
}

bool line_uses_stdio() { return false; }

ClockReading dos_get_clock() {
    // Example: a t of 12240000 decodes to hundredths 0, 0:00 and hour 10 with 34 hours, so weekday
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

// With these answers multitasker_detect finds none, so time_slice falls through to dos_idle.
uint8_t dos_desqview_probe() { return 0xFF; }
uint8_t dos_doubledos_probe() { return 0; }

// Each slice counts as one wait and advances one hundredth, so delay_cs(n) loops about n times.
void dos_idle() {
    count_wait();
    ++state.slices;
    advance(1);
}
void desqview_give_up_slice() { dos_idle(); }
void doubledos_give_up_slice() { dos_idle(); }

// Drive and path are ignored; every query sees the same amount.
DosFreeSpace dos_get_free_space(uint8_t, const char*) {
    return dos_free_space_for_bytes(state.free_space);
}

void console_write(const char* text, std::size_t len) {
    state.console.append(text, len);
    // Echo lets a test show console text while it runs.
    if (state.console_echo) std::fwrite(text, 1, len, stderr);
}

// As on the real console, a terminating signal (when a test installed the
// handlers with host::termination_install) makes every key read as ESC.
bool kbd_key_waiting() {
    if (host::termination_requested()) return true;
    return !state.keys.empty() && state.keys.front().at <= state.now;
}

int kbd_read_key() {
    if (host::termination_requested()) return 27;
    // -1 when no key is due yet.
    if (!kbd_key_waiting()) return -1;
    const int key = state.keys.front().key;
    state.keys.pop_front();
    return key;
}

}  // namespace krt
