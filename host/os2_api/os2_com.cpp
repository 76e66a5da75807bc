// The OS/2 COM device, semaphores and sleep over the program's line.
#include "host/os2_api/os2_com.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/line/com_names.h"
#include "host/line/line.h"

namespace krt {
namespace {

constexpr uint16_t NO_HANDLE = 0xFFFF;
constexpr uint16_t FIRST_OPENED_HANDLE = 0x0010;  // DosOpen answers the first free handle from here
constexpr uint16_t DRIVER_QUEUE = 4096;     // size of the driver's queues each way
constexpr uint8_t FLOW_XON_TRANSMIT = 0x01;
constexpr uint8_t FLOW_XON_RECEIVE = 0x02;
constexpr uint8_t HANDSHAKE_CTS = 0x08;
constexpr uint8_t TIMEOUT_NO_WAIT_READ = 0x06;

// The device as the driver keeps it.
struct Device {
    uint16_t handle = NO_HANDLE;
    bool inherited = false;  // a descriptor the caller opened
    uint16_t bps = 9600;
    LINECONTROL line{8, 0, 0, 0};
    // As a COM driver starts: DTR and RTS on, no handshake, no XON/XOFF,
    // a write timeout of a minute, reads waiting for their count.
    DCBINFO dcb{6000, 6000, 0x01, 0x40, 0x02, 0, 0, 0x11, 0x13};
};

// The asynchronous write in progress.
struct AsyncWrite {
    bool active = false;
    const uint8_t* buf = nullptr;
    uint16_t count = 0;
    uint16_t done = 0;
    uint32_t* semaphore = nullptr;
    uint16_t* error = nullptr;
    uint16_t* written = nullptr;
    int64_t deadline_ms = 0;
};

Device device;
AsyncWrite pending;
// The handle DosOpen answered last: it names the device it opened and,
// once that is closed, nothing (never a descriptor of the same number).
uint16_t opened_handle = NO_HANDLE;

void finish_write(uint16_t error) {
    if (!pending.active) return;
    pending.active = false;
    if (pending.written != nullptr) *pending.written = pending.done;
    if (pending.error != nullptr) *pending.error = error;
    if (pending.semaphore != nullptr) *pending.semaphore = 0;
}

// Moves on the write in progress with what the line takes now.
void progress_write() {
    if (!pending.active) return;
    pending.done = static_cast<uint16_t>(
        pending.done + line_write(pending.buf + pending.done, static_cast<std::size_t>(pending.count - pending.done)));
    if (pending.done >= pending.count) {
        finish_write(NO_ERROR);
    } else if (line_clock_ms() >= pending.deadline_ms) {
        finish_write(ERROR_WRITE_FAULT);
    }
}

uint16_t bytes_not_sent() {
    const uint16_t in_write = pending.active ? static_cast<uint16_t>(pending.count - pending.done) : 0;
    return static_cast<uint16_t>(in_write + (line_tx_empty() ? 0 : 1));
}

// The handle names the open device, or a descriptor inherited from the
// caller, which becomes the device on first use.
bool usable(uint16_t handle) {
    if (handle == NO_HANDLE) return false;
    if (device.handle == handle && line_is_open()) return true;
    if (handle == opened_handle) return false;
    if (!line_open("fd:" + std::to_string(handle))) return false;
    device = Device{};
    device.handle = handle;
    device.inherited = true;
    return true;
}

void apply_flow() {
    line_set_flow((device.dcb.fbFlowReplace & FLOW_XON_TRANSMIT) != 0,
                  (device.dcb.fbFlowReplace & FLOW_XON_RECEIVE) != 0,
                  (device.dcb.fbCtlHndShake & HANDSHAKE_CTS) != 0);
}

bool apply_line_settings(uint16_t bps, const LINECONTROL& lc) {
    static constexpr char parity_letters[] = {'N', 'O', 'E', 'M', 'S'};
    if (lc.bParity > 4 || lc.bDataBits < 5 || lc.bDataBits > 8 || lc.bStopBits > 2) return false;
    const int stop_bits = lc.bStopBits == 2 ? 2 : 1;
    return line_configure(bps, lc.bDataBits, parity_letters[lc.bParity], stop_bits);
}

uint16_t async_request(void* data, void* parameters, uint16_t function) {
    switch (function) {
        case ASYNC_SETBAUDRATE: {
            uint16_t bps = 0;
            std::memcpy(&bps, parameters, sizeof bps);
            if (bps == 0 || !apply_line_settings(bps, device.line)) return ERROR_INVALID_FUNCTION;
            device.bps = bps;
            return NO_ERROR;
        }
        case ASYNC_SETLINECTRL: {
            LINECONTROL lc{};
            std::memcpy(&lc, parameters, sizeof lc);
            if (!apply_line_settings(device.bps, lc)) return ERROR_INVALID_FUNCTION;
            device.line = lc;
            return NO_ERROR;
        }
        case ASYNC_SETMODEMCTRL: {
            uint8_t masks[2] = {};
            std::memcpy(masks, parameters, sizeof masks);
            if ((masks[0] & 0x01) != 0) line_set_dtr(true);
            if ((masks[1] & 0x01) == 0) line_set_dtr(false);
            return NO_ERROR;
        }
        case ASYNC_STARTTRANSMIT:
            line_resume_output();
            return NO_ERROR;
        case ASYNC_SETDCBINFO:
            std::memcpy(&device.dcb, parameters, sizeof device.dcb);
            apply_flow();
            return NO_ERROR;
        case ASYNC_GETDCBINFO:
            std::memcpy(data, &device.dcb, sizeof device.dcb);
            return NO_ERROR;
        case ASYNC_GETMODEMINPUT: {
            // CTS and DSR are always up here; DCD (bit 7) as the line has it.
            const uint8_t signals = static_cast<uint8_t>(0x30 | (line_carrier() ? 0x80 : 0));
            std::memcpy(data, &signals, 1);
            return NO_ERROR;
        }
        case ASYNC_GETINQUECOUNT: {
            const RXQUEUE q{static_cast<uint16_t>(std::min<std::size_t>(line_rx_count(), DRIVER_QUEUE)),
                            DRIVER_QUEUE};
            std::memcpy(data, &q, sizeof q);
            return NO_ERROR;
        }
        case ASYNC_GETOUTQUECOUNT: {
            const RXQUEUE q{bytes_not_sent(), DRIVER_QUEUE};
            std::memcpy(data, &q, sizeof q);
            return NO_ERROR;
        }
        default: return ERROR_INVALID_FUNCTION;
    }
}

// Waits on a semaphore: the write in progress moves on meanwhile, and a
// semaphore that no write will clear waits out its timeout.
bool wait_clear(const uint32_t* semaphore, int32_t timeout_ms) {
    const int64_t deadline = line_clock_ms() + timeout_ms;
    for (;;) {
        progress_write();
        if (*semaphore == 0) return true;
        const int64_t left = deadline - line_clock_ms();
        if (timeout_ms >= 0 && left <= 0) return false;
        if (pending.active && pending.semaphore == semaphore) {
            line_wait(LineEvent::TX_ROOM, 1);
            if (line_hung_up()) line_pause(1);
        } else {
            line_pause(static_cast<int32_t>(timeout_ms < 0 ? 10 : std::min<int64_t>(left, 10)));
        }
    }
}

}  // namespace

uint16_t DosOpen(const char* name, uint16_t* handle, uint16_t* action, uint32_t, uint16_t, uint16_t open_flag,
                 uint16_t, uint32_t) {
    *handle = NO_HANDLE;
    int n = -1;
    char rest = 0;
    if (open_flag != OPEN_ACTION_OPEN_IF_EXISTS || std::sscanf(name, "COM%d%c", &n, &rest) != 1 || n < 0)
        return ERROR_FILE_NOT_FOUND;
    finish_write(NO_ERROR);
    // COM0 exists only when the environment names it.
    if (n == 0 && std::getenv("KRT_COM0") == nullptr) return ERROR_FILE_NOT_FOUND;
    if (!line_open(host::endpoint_spec_for_com(n))) return ERROR_FILE_NOT_FOUND;
    // As OS/2 gives a handle the process does not hold already: never the
    // number of a descriptor it inherited.
    uint16_t free_handle = FIRST_OPENED_HANDLE;
    while (fcntl(free_handle, F_GETFD) != -1) ++free_handle;
    device = Device{};
    device.handle = opened_handle = free_handle;
    *handle = free_handle;
    if (action != nullptr) *action = 1;  // existed
    return NO_ERROR;
}

uint16_t DosClose(uint16_t handle) {
    if (!usable(handle)) return ERROR_INVALID_HANDLE;
    finish_write(NO_ERROR);
    line_close(device.inherited);
    device = Device{};
    return NO_ERROR;
}

uint16_t DosRead(uint16_t handle, void* buf, uint16_t count, uint16_t* read) {
    *read = 0;
    if (!usable(handle)) return ERROR_INVALID_HANDLE;
    progress_write();
    if ((device.dcb.fbTimeout & TIMEOUT_NO_WAIT_READ) != TIMEOUT_NO_WAIT_READ) {
        const int64_t deadline = line_clock_ms() + int64_t{device.dcb.usReadTimeout} * 10;
        while (line_rx_count() == 0 && !line_hung_up() && line_clock_ms() < deadline)
            line_wait(LineEvent::RX_READY, 1);
    }
    *read = static_cast<uint16_t>(line_read(static_cast<uint8_t*>(buf), count));
    return NO_ERROR;
}

uint16_t DosWrite(uint16_t handle, const void* buf, uint16_t count, uint16_t* written) {
    *written = 0;
    if (!usable(handle)) return ERROR_INVALID_HANDLE;
    const auto* bytes = static_cast<const uint8_t*>(buf);
    const int64_t deadline = line_clock_ms() + int64_t{device.dcb.usWriteTimeout} * 10;
    for (;;) {
        // What an asynchronous write still holds goes first.
        progress_write();
        if (!pending.active) {
            *written = static_cast<uint16_t>(*written + line_write(bytes + *written, count - *written));
            if (*written >= count) return NO_ERROR;
        }
        if (line_clock_ms() >= deadline) return ERROR_WRITE_FAULT;
        line_wait(LineEvent::TX_ROOM, 1);
        if (line_hung_up()) line_pause(1);
    }
}

uint16_t DosWriteAsync(uint16_t handle, uint32_t* semaphore, uint16_t* error, const void* buf, uint16_t count,
                       uint16_t* written) {
    if (!usable(handle)) return ERROR_INVALID_HANDLE;
    // One write at a time: one still going is finished first.
    while (pending.active) wait_clear(pending.semaphore, -1);
    pending = AsyncWrite{true, static_cast<const uint8_t*>(buf), count, 0, semaphore, error, written,
                         line_clock_ms() + int64_t{device.dcb.usWriteTimeout} * 10};
    *semaphore = 1;
    progress_write();
    return NO_ERROR;
}

uint16_t DosDevIOCtl(void* data, void* parameters, uint16_t function, uint16_t category, uint16_t handle) {
    if (!usable(handle)) return ERROR_INVALID_HANDLE;
    progress_write();
    if (category == IOCTL_ASYNC) return async_request(data, parameters, function);
    if (category != IOCTL_GENERAL) return ERROR_INVALID_FUNCTION;
    switch (function) {
        case DEV_FLUSHINPUT:
            line_purge_input();
            return NO_ERROR;
        case DEV_FLUSHOUTPUT:
            finish_write(NO_ERROR);
            line_purge_output();
            return NO_ERROR;
        default: return ERROR_INVALID_FUNCTION;
    }
}

uint16_t DosSemClear(uint32_t* semaphore) {
    // Cleared by its owner: the write it stood for is over.
    if (pending.active && pending.semaphore == semaphore) finish_write(NO_ERROR);
    *semaphore = 0;
    return NO_ERROR;
}

uint16_t DosSemRequest(uint32_t* semaphore, int32_t timeout_ms) {
    if (!wait_clear(semaphore, timeout_ms)) return ERROR_SEM_TIMEOUT;
    *semaphore = 1;
    return NO_ERROR;
}

uint16_t DosSemWait(uint32_t* semaphore, int32_t timeout_ms) {
    return wait_clear(semaphore, timeout_ms) ? NO_ERROR : ERROR_SEM_TIMEOUT;
}

uint16_t DosSleep(uint32_t ms) {
    const int64_t until = line_clock_ms() + ms;
    for (;;) {
        progress_write();
        const int64_t left = until - line_clock_ms();
        if (left <= 0) return NO_ERROR;
        line_pause(static_cast<int32_t>(pending.active ? std::min<int64_t>(left, 10) : left));
    }
}

bool os2_sleep_unless(uint32_t ms, LineEvent event) {
    const int64_t until = line_clock_ms() + ms;
    for (;;) {
        progress_write();
        const int64_t left = until - line_clock_ms();
        if (left <= 0) return false;
        // Hundredths for the line's wait; a write in progress moves on
        // every hundredth.
        const int32_t cs = static_cast<int32_t>(pending.active ? 1 : (left + 9) / 10);
        if (line_wait(event, cs)) return true;
    }
}

}  // namespace krt
