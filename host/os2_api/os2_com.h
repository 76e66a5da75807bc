// Stand-in for the OS/2 services krt2 drives its port with: the COM device
// (DosOpen, DosClose, DosRead, DosWrite, DosWriteAsync, DosDevIOCtl), the RAM
// semaphores that tell when an asynchronous write has finished, and
// DosSleep. They answer over the program's line (host/line/line.h) with OS/2's
// result codes.
//
// Device names: "COM<n>" is the endpoint KRT_COM<n> names (host/line/com_names.h).
// A handle the program did not get from DosOpen is a descriptor inherited
// from its caller ("fd:N"); one that is not open answers ERROR_INVALID_HANDLE.
// There is one line: opening a second device closes the first.
//
// The asynchronous write returns at once with what the line took; the rest
// leaves whenever the program next calls in here (every wait of krt2 is a
// DosSleep, a semaphore wait or a queue query), so there is no second thread.
// Its semaphore clears when the last byte has been taken or when the
// device's write timeout has passed. Clearing the semaphore, or flushing the
// output, ends the write in progress: nothing reads the program's buffer
// after that.
#pragma once

#include <cstdint>

#include "common/line_event.h"

namespace krt {

// Result codes.
constexpr uint16_t NO_ERROR = 0;
constexpr uint16_t ERROR_INVALID_FUNCTION = 1;
constexpr uint16_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint16_t ERROR_INVALID_HANDLE = 6;
constexpr uint16_t ERROR_WRITE_FAULT = 29;
constexpr uint16_t ERROR_SEM_TIMEOUT = 121;
constexpr uint16_t ERROR_MORE_DATA = 234;

// DosDevIOCtl categories and functions.
constexpr uint16_t IOCTL_ASYNC = 0x01;
constexpr uint16_t ASYNC_SETBAUDRATE = 0x41;
constexpr uint16_t ASYNC_SETLINECTRL = 0x42;
constexpr uint16_t ASYNC_SETMODEMCTRL = 0x46;  // parameters: on mask, off mask (bit 0 DTR)
constexpr uint16_t ASYNC_STARTTRANSMIT = 0x48;
constexpr uint16_t ASYNC_SETDCBINFO = 0x53;
constexpr uint16_t ASYNC_GETMODEMINPUT = 0x67;
constexpr uint16_t ASYNC_GETINQUECOUNT = 0x68;
constexpr uint16_t ASYNC_GETOUTQUECOUNT = 0x69;
constexpr uint16_t ASYNC_GETDCBINFO = 0x73;
constexpr uint16_t IOCTL_GENERAL = 0x0B;
constexpr uint16_t DEV_FLUSHINPUT = 0x01;
constexpr uint16_t DEV_FLUSHOUTPUT = 0x02;

// Device control block.
struct DCBINFO {
    uint16_t usWriteTimeout;  // hundredths of a second
    uint16_t usReadTimeout;
    uint8_t fbCtlHndShake;    // bit 3: output CTS handshake
    uint8_t fbFlowReplace;    // bit 0: transmit XON/XOFF, bit 1: receive XON/XOFF
    uint8_t fbTimeout;        // bit 0: no write timeout, bits 1-2: read mode (3 = no wait)
    uint8_t bErrorReplacementChar;
    uint8_t bBreakReplacementChar;
    uint8_t bXONChar;
    uint8_t bXOFFChar;
};

struct LINECONTROL {
    uint8_t bDataBits;
    uint8_t bParity;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t bStopBits;   // 0 one, 1 one and a half, 2 two
    uint8_t fTransBreak;
};

struct RXQUEUE {
    uint16_t cch;  // bytes in the queue
    uint16_t cb;   // size of the queue
};

// DosOpen flags the program uses.
constexpr uint16_t OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;

uint16_t DosOpen(const char* name, uint16_t* handle, uint16_t* action, uint32_t size, uint16_t attribute,
                 uint16_t open_flag, uint16_t open_mode, uint32_t reserved);
uint16_t DosClose(uint16_t handle);
uint16_t DosRead(uint16_t handle, void* buf, uint16_t count, uint16_t* read);
uint16_t DosWrite(uint16_t handle, const void* buf, uint16_t count, uint16_t* written);
uint16_t DosWriteAsync(uint16_t handle, uint32_t* semaphore, uint16_t* error, const void* buf, uint16_t count,
                       uint16_t* written);
uint16_t DosDevIOCtl(void* data, void* parameters, uint16_t function, uint16_t category, uint16_t handle);

// Timeouts in milliseconds: 0 does not wait, -1 waits for ever.
uint16_t DosSemClear(uint32_t* semaphore);
uint16_t DosSemRequest(uint32_t* semaphore, int32_t timeout_ms);
uint16_t DosSemWait(uint32_t* semaphore, int32_t timeout_ms);

uint16_t DosSleep(uint32_t ms);
// DosSleep that ends as soon as the line has the event: the form the port
// layer's waits between polls take. True when the event came.
bool os2_sleep_unless(uint32_t ms, LineEvent event);

}  // namespace krt
