// The OS/2 backend (krt2): the driver requests the port operations are
// built on, over the OS/2 COM device driver, and start-up, configuration and
// release of the port.
//
// Blocks leave with DosWriteAsync from a staging buffer while the program
// prepares the next one; a RAM semaphore says when the write is done. The
// program keeps its own receive buffer, refilled from the driver whenever it
// is read empty and, while the program sends, whenever the driver holds more
// than half of it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/exit.h"
#include "common/settings.h"
#include "display/display.h"
#include "host/os2_api/os2_com.h"
#include "link/port.h"
#include "link/port_backend.h"
#include "os2_port/os2_priority.h"

namespace krt {
namespace {

constexpr uint16_t NO_HANDLE = 0xFFFF;
constexpr uint16_t BUFFER_SIZE = 4096;
constexpr uint16_t OPEN_MODE = 0x6012;  // read/write, deny both, no pop-up, write through
constexpr uint8_t FLOW_XON_BOTH = 0x03;
constexpr uint8_t FLOW_REPLACEMENTS = 0x1F;  // XON/XOFF both ways, error, null and break replacement
constexpr uint8_t TIMEOUT_INFINITE_WRITE = 0x01;
constexpr uint8_t TIMEOUT_NO_WAIT_READ = 0x06;
constexpr uint16_t DRIVER_TIMEOUT_CS = 1000;

uint16_t handle = NO_HANDLE;
uint32_t tx_semaphore = 0;

uint16_t tbuf = BUFFER_SIZE;
uint8_t staging[BUFFER_SIZE];

uint16_t rbuf = BUFFER_SIZE;
uint8_t rx_buffer[BUFFER_SIZE];
uint16_t rx_read = 0;
uint16_t rx_fill = 0;

void report(const char* call, unsigned code) { show_text("! %s, error %04x\n", call, code); }

uint16_t ioctl(void* data, void* parameters, uint16_t function, uint16_t category = IOCTL_ASYNC) {
    return DosDevIOCtl(data, parameters, function, category, handle);
}

uint16_t start_transmit() { return ioctl(nullptr, nullptr, ASYNC_STARTTRANSMIT); }

// A buffer size from the environment: a decimal number from 1 up (larger
// than 4096 counts as 4096); anything else (a sign, a blank, other
// characters, nothing) leaves the default.
uint16_t size_from_environment(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return BUFFER_SIZE;
    uint32_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return BUFFER_SIZE;
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        if (value > BUFFER_SIZE) value = BUFFER_SIZE + 1;  // no overflow however long
    }
    if (value < 1) return BUFFER_SIZE;
    return value > BUFFER_SIZE ? BUFFER_SIZE : static_cast<uint16_t>(value);
}

bool queue_count(uint16_t function, RXQUEUE& q) { return ioctl(&q, nullptr, function) == NO_ERROR; }

bool rx_half_full() {
    RXQUEUE q{};
    return queue_count(ASYNC_GETINQUECOUNT, q) && q.cch > rbuf / 2;
}

// Moves waiting bytes from the driver into the receive buffer; true when
// some were added. Unread bytes stay where they are.
bool rx_refill() {
    if (rx_read == rx_fill) rx_read = rx_fill = 0;
    RXQUEUE q{};
    if (!queue_count(ASYNC_GETINQUECOUNT, q) || q.cch == 0) return false;
    const uint16_t room = static_cast<uint16_t>(rbuf - rx_fill);
    uint16_t read = 0;
    const uint16_t error = DosRead(handle, rx_buffer + rx_fill, q.cch < room ? q.cch : room, &read);
    if (error != NO_ERROR && error != ERROR_MORE_DATA && read == 0) {
        report("DosRead()", error);
        return false;
    }
    rx_fill = static_cast<uint16_t>(rx_fill + read);
    return read > 0;
}

void refill_when_half_full() {
    if (rx_half_full()) rx_refill();
}

bool write_in_progress(int32_t wait_ms) { return DosSemWait(&tx_semaphore, wait_ms) != NO_ERROR; }

bool tx_idle() {
    refill_when_half_full();
    if (write_in_progress(1) && !com_carrier()) return true;
    RXQUEUE q{};
    if (!queue_count(ASYNC_GETOUTQUECOUNT, q)) return true;
    return q.cch == 0;
}

void set_flow_replace(uint8_t clear, uint8_t set) {
    DCBINFO dcb{};
    if (ioctl(&dcb, nullptr, ASYNC_GETDCBINFO) != NO_ERROR) return;
    dcb.fbFlowReplace = static_cast<uint8_t>((dcb.fbFlowReplace & ~clear) | set);
    ioctl(nullptr, &dcb, ASYNC_SETDCBINFO);
}

// A handle given by the caller that names nothing (closed, no line, or a
// number the field cannot hold, which the command line keeps negative)
// ends the start-up like a device that cannot be opened, rather than run a
// transfer on it.
void take_port() {
    if (settings.handle != -1) {
        uint16_t error = ERROR_INVALID_HANDLE;
        if (settings.handle >= 0) {
            handle = static_cast<uint16_t>(settings.handle);
            DCBINFO dcb{};
            error = ioctl(&dcb, nullptr, ASYNC_GETDCBINFO);
            if (error != ERROR_INVALID_HANDLE) return;
        }
        handle = NO_HANDLE;
        show_text("! COM_OPEN, error 0x%04x\n", static_cast<unsigned>(error));
        krt_exit(255);
    }
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", settings.port + 1);
    uint16_t action = 0;
    const uint16_t error = DosOpen(name, &handle, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, OPEN_MODE, 0);
    if (error != NO_ERROR) {
        handle = NO_HANDLE;
        show_text("! COM_OPEN, error 0x%04x\n", static_cast<unsigned>(error));
        krt_exit(255);
    }
}

}  // namespace

uint16_t port_queue_size() { return tbuf; }
// A purge drops what com_putc has collected too.
bool port_purge_drops_queue() { return true; }

int port_rx_waiting() {
    if (rx_read != rx_fill) return rx_fill - rx_read;
    RXQUEUE q{};
    return queue_count(ASYNC_GETINQUECOUNT, q) ? q.cch : 0;
}

int port_read_byte() {
    if (rx_read == rx_fill && !rx_refill()) return -1;
    return rx_buffer[rx_read++];
}

void port_flush_input() {
    rx_read = rx_fill = 0;
    if (handle == NO_HANDLE) return;
    uint8_t zero = 0;
    const uint16_t error = ioctl(nullptr, &zero, DEV_FLUSHINPUT, IOCTL_GENERAL);
    if (error != NO_ERROR) report("DEV_FLUSHINPUT", error);
}

// The block write: waits for the one before, then starts this one and
// returns. No stall budget: the driver's write timeout ends a write that
// cannot finish.
uint16_t port_write_some(const uint8_t* buf, uint16_t count) {
    if (count > BUFFER_SIZE) count = BUFFER_SIZE;
    for (;;) {
        refill_when_half_full();
        if (!write_in_progress(1)) break;
    }
    DosSemRequest(&tx_semaphore, 0);
    std::memcpy(staging, buf, count);
    static uint16_t write_error = 0;
    static uint16_t written = 0;
    DosWriteAsync(handle, &tx_semaphore, &write_error, staging, count, &written);
    return count;
}

// One byte: after a block write in progress, and when the driver has room,
// releasing flow control while it has none. Always taken: a failure is
// reported and the transfer goes on.
bool port_write_byte(uint8_t c) {
    do refill_when_half_full();
    while (com_carrier() && write_in_progress(0));
    for (;;) {
        refill_when_half_full();
        RXQUEUE q{};
        if (!queue_count(ASYNC_GETOUTQUECOUNT, q)) return true;
        if (q.cb > q.cch) break;
        start_transmit();
        DosSleep(1);
        if (!com_carrier()) break;
    }
    uint16_t written = 0;
    const uint16_t error = DosWrite(handle, &c, 1, &written);
    if (error != NO_ERROR) report("DosWrite()", error);
    return true;
}

bool port_tx_idle() { return tx_idle(); }

void port_flush_output() {
    DosSemClear(&tx_semaphore);
    if (handle == NO_HANDLE) return;
    uint8_t zero = 0;
    const uint16_t error = ioctl(nullptr, &zero, DEV_FLUSHOUTPUT, IOCTL_GENERAL);
    if (error != NO_ERROR) report("DEV_FLUSHOUTPUT", error);
    start_transmit();
}

int port_dcd() {
    if (handle == NO_HANDLE) return 0;
    uint8_t signals = 0;
    if (ioctl(&signals, nullptr, ASYNC_GETMODEMINPUT) != NO_ERROR) return 0;
    return signals & 0x80;
}

void port_lower_dtr() {
    const uint8_t masks[2] = {0x00, 0xFE};  // nothing on; DTR off
    ioctl(nullptr, const_cast<uint8_t*>(masks), ASYNC_SETMODEMCTRL);
}

int com_set_speed(uint32_t speed, char parity, int data_bits, int stop_bits) {
    // The driver's rate is a 16-bit word: a rate it cannot name leaves the
    // port as it is.
    if (speed > 0xFFFF) return 0;
    uint16_t word = static_cast<uint16_t>(speed);
    if (ioctl(nullptr, &word, ASYNC_SETBAUDRATE) != NO_ERROR) return 0;
    LINECONTROL lc{static_cast<uint8_t>(data_bits), 0, 0, 0};
    lc.bStopBits = stop_bits == 1 ? 0 : stop_bits == 2 ? 2 : 1;
    switch (parity) {
        case 'N': case 'n': lc.bParity = 0; break;
        case 'O': case 'o': lc.bParity = 1; break;
        case 'E': case 'e': lc.bParity = 2; break;
        case 'M': case 'm': lc.bParity = 3; break;
        case 'S': case 's': lc.bParity = 4; break;
        default:
            report("Bad parity", static_cast<unsigned char>(parity));
            return 0;
    }
    return ioctl(nullptr, &lc, ASYNC_SETLINECTRL) == NO_ERROR ? 1 : 0;
}

void com_xon_override() {
    const uint16_t error = start_transmit();
    if (error != NO_ERROR) report("ASYNC_STARTTRANSMIT", error);
}

void com_init() {
    take_port();
    // The port is released before the line under it is closed at exit
    // (which the line arranged when it was opened, after the entry point
    // arranged com_deinit): registered now, this runs first. com_deinit
    // releases the port once; the entry point's call then finds it closed.
    static const bool release_at_exit = std::atexit([] { com_deinit(); }) == 0;
    (void)release_at_exit;
    rx_read = rx_fill = 0;
    DosSemClear(&tx_semaphore);
    RXQUEUE q{};
    if (queue_count(ASYNC_GETINQUECOUNT, q)) rbuf = size_from_environment("RBUF");
    if (queue_count(ASYNC_GETOUTQUECOUNT, q)) tbuf = size_from_environment("TBUF");
    set_flow_replace(FLOW_XON_BOTH, 0);
    start_transmit();
    DCBINFO dcb{};
    ioctl(&dcb, nullptr, ASYNC_GETDCBINFO);
    dcb.fbFlowReplace = static_cast<uint8_t>(dcb.fbFlowReplace & ~FLOW_REPLACEMENTS);
    dcb.fbTimeout = static_cast<uint8_t>((dcb.fbTimeout & ~TIMEOUT_INFINITE_WRITE) | TIMEOUT_NO_WAIT_READ);
    dcb.usWriteTimeout = DRIVER_TIMEOUT_CS;
    dcb.usReadTimeout = DRIVER_TIMEOUT_CS;
    ioctl(nullptr, &dcb, ASYNC_SETDCBINFO);
}

bool com_takes_handle() { return true; }

void com_configure() {
    com_set_speed(settings.speed, 'N', 8, 1);
    start_transmit();
    raise_priority();
    if (settings.protocol == 'z') set_flow_replace(0, FLOW_XON_BOTH);
}

void com_deinit() {
    lower_priority();
    if (handle == NO_HANDLE) return;
    while (!tx_idle() && com_carrier()) DosSleep(1);
    while (write_in_progress(0) && com_carrier()) DosSleep(1);
    com_purge_input();
    com_purge_output();
    // A handle the caller gave is its own, unless a port was named too.
    if (settings.port != -1) {
        const uint16_t error = DosClose(handle);
        if (error != NO_ERROR) report("DosClose()", error);
    }
    handle = NO_HANDLE;
}

}  // namespace krt
