// One receiver for XMODEM, YMODEM, YMODEM batch, YMODEM-G and SEAlink. It
// alternates between a request step (empty the line, count the retry, ask
// for the expected block) and a wait step (read the next block, EOT or
// cancel). Block 0 of the batch letters names the file; data blocks are
// written in order; a block seen before is acknowledged again and dropped,
// a block from ahead is read and dropped until the sender goes back.
//
// A block is taken only under the number and complement read with it: a
// block whose start was lost is never stored under a number guessed for it.
// Block numbers are 8 bits on the wire; a number up to EARLY_REACH ahead of
// the expected one is a block from the future, one up to OLD_REACH behind
// is a block already stored, so an acknowledgement always names a block
// this receiver holds.
//
// While the sender streams (YMODEM-G, SEAlink Overdrive) a request cannot
// bring lost data back in time, so a pause inside a block is waited out up
// to the response timeout, and the line is not waited on to go quiet before
// a request: the stream never pauses, and the sender must hear the request
// while the block asked for is still within reach of its number. Other
// senders' blocks may pause too (USB adapters deliver in frames, TCP serial
// servers and busy hosts in bursts): a pause of up to BLOCK_PAUSE_CS of
// clock time inside a block is waited out whatever a program's polls last.
//
// An EOT ends a file only where a block could start: right after a block,
// a request or the start, never after stray bytes (the rest of a block that
// paused or whose start was lost may hold 0x04). The sender is asked to
// confirm it (a negative reply, then a second EOT) before the file is
// closed.
#include <cstdio>
#include <cstring>

#include "blockproto/block_engines.h"
#include "blockproto/block_frame.h"
#include "blockproto/block_headers.h"
#include "blockproto/block_shared.h"
#include "common/file_info.h"
#include "common/settings.h"
#include "crc/crc.h"
#include "display/display.h"
#include "link/clock.h"
#include "link/port.h"
#include "transfer/file_access.h"
#include "transfer/received_name.h"
#include "transfer/result_log.h"

namespace krt {

namespace {

constexpr int16_t MAX_RETRY = 10;
constexpr int16_t CHECKSUM_SWITCH_RETRY = 6;  // 'C' six times, then NAK
constexpr int16_t OVERDRIVE_ERROR_LIMIT = 16;
constexpr int EARLY_REACH = 127;  // a number up to this far ahead is a block from the future
constexpr int OLD_REACH = 256 - 1 - EARLY_REACH;  // up to this far behind: a block already stored
constexpr int16_t BYTE_TIMEOUT = 1;  // tenths, between the bytes of one block
// Clock time a block may pause beyond BYTE_TIMEOUT before it counts as
// broken off; after such a timeout the line must stay this quiet before the
// block is asked for again, so that its rest is not read as the answer.
constexpr uint16_t BLOCK_PAUSE_CS = 40;
constexpr uint16_t QUIET_CS = 2;      // a line this long without a byte is empty
constexpr uint16_t QUIET_BYTE_TIMES = 4;  // on a slow line, at least this many byte times
// Blocks other than the expected one that may come before it without a
// retry charged: early ones (dropped) up to more than any window holds in
// flight; old ones (acknowledged again) only as often as lost
// acknowledgements and Overdrive's repeated blocks make them. Past either,
// each such block charges a retry, so a sender that never gets past a block
// cannot keep the receiver for ever.
constexpr int16_t STRAY_LIMIT = 256;
constexpr int16_t OLD_LIMIT = 32;
// Stray bytes (the rest of a block whose start was damaged or that paused
// in the middle) read through after a request before another retry is
// charged: the rest of a long block and more.
constexpr int16_t NOISE_LIMIT = 2 * MAX_FRAME;
// Once the sender has been heard after a request (the rest of a damaged
// block, or blocks from ahead of a SEAlink window), a line quiet this long
// (tenths) means it has stopped and waits: either its answer was damaged
// beyond recognition, or the request never reached it (a SEAlink sender
// then runs to the end of its window and, under Overdrive, only repeats its
// last block every two seconds, which keeps the full timeout from ever
// coming). Longer than a sender's pause after a request, shorter than the
// pause between its repeated blocks.
constexpr int16_t REASK_QUIET = 15;

// Why the next request is made; shown with the request.
enum class ErrorKind : uint8_t { NONE, INIT, CHECK, CRC, TIMEOUT };

const char* error_text(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::NONE: return "";
    case ErrorKind::INIT: return "Init";
    case ErrorKind::CHECK: return "Check";
    case ErrorKind::CRC: return "CRC";
    case ErrorKind::TIMEOUT: return "Timeout";
    }
    return "";
}

enum class Body : uint8_t { OK, BAD_CHECKSUM, BAD_CRC, TIMED_OUT, CARRIER_LOST };

ErrorKind kind_of(Body body) {
    switch (body) {
    case Body::BAD_CHECKSUM: return ErrorKind::CHECK;
    case Body::BAD_CRC: return ErrorKind::CRC;
    case Body::TIMED_OUT: return ErrorKind::TIMEOUT;
    case Body::OK:
    case Body::CARRIER_LOST: break;
    }
    return ErrorKind::NONE;
}

// What the receiver does next.
enum class Next : uint8_t {
    REQUEST,    // ask for the expected block again
    WAIT,       // read the next block start
    FAIL,       // fail: delete the partial file created here, log the failure
    REFUSED,    // the file cannot be stored: -1, nothing logged
    RECEIVED,   // a file is complete
    BATCH_END,  // the sender ended the batch (or sent no data block at all)
};

// Block numbers, sizes and counts are 64 bits: a file may pass 4 GiB.
struct Receiver {
    int accept = 1;
    int64_t expected = 1;
    uint16_t block_size = SHORT_BLOCK;
    uint8_t reply = CRC_START;
    int16_t retry = 0;
    ErrorKind kind = ErrorKind::INIT;
    bool requested = false;        // a request went out since the last block taken
    int16_t strays = 0;            // blocks read since the last block taken that were not it
    int16_t old_blocks = 0;        // of those, blocks already stored
    int16_t noise = 0;             // stray bytes read through since the last request
    bool heard = false;            // the sender was heard since the last request, without the block
    int last_ahead = 0;            // how far ahead the last block from ahead was
    bool at_block_start = true;    // nothing read since the last block, request or the start
    bool broken_off = false;       // the last request follows a timeout inside a block
    bool file_started = false;     // a file is being received: it has a result line
    int64_t announced = 0;         // 0: no size announced
    int64_t blocks_announced = 0;
    int64_t remaining = 0;
    int64_t received = 0;
    bool created = false;          // the output file was created in this call
    bool created_by_header = false;
    uint8_t buf[LONG_BLOCK] = {};
};

bool sealink() { return settings.protocol == 's'; }

// The sender streams and will not go back for a block unasked.
bool streaming_sender() { return settings.protocol == 'g' || (sealink() && settings.streaming); }

// A line quiet this long (clock time) has nothing more on its way: a few
// byte times at the line's rate, and never less than QUIET_CS.
uint16_t quiet_cs() {
    const uint32_t bps = settings.line != 0 ? settings.line : settings.speed;
    const uint32_t bytes_cs = bps == 0 ? 0 : (QUIET_BYTE_TIMES * 1000u + bps - 1) / bps;
    return static_cast<uint16_t>(bytes_cs > QUIET_CS ? bytes_cs : QUIET_CS);
}

// True when a byte arrives within `cs` of clock time. The waits are counted
// too (a wait of one hundredth lasts at least 3 ms in every program), so
// that a line whose waits end at once (hung up) cannot keep it polling.
bool byte_within(uint16_t cs) {
    // One more hundredth: the clock is read in whole hundredths.
    const int32_t until = timer_start(static_cast<uint16_t>(cs + 1));
    for (int waits = 4 * (cs + 1); waits > 0; --waits) {
        if (com_rx_ready()) return true;
        if (timer_expired(until) || !com_carrier()) return false;
        delay_cs_unless(1, LineEvent::RX_READY);
    }
    return com_rx_ready() != 0;
}

// A byte inside a block (its number and complement included). The clock is
// read only once the first wait has passed without a byte, so a block that
// flows costs no clock reading per byte.
int byte_in_block() {
    if (streaming_sender()) return com_getc(settings.char_timeout);
    int c = com_getc(BYTE_TIMEOUT);
    if (c != TIMEOUT) return c;
    // Counted too, as in byte_within: 40 polls of a tenth last longer than
    // 40 hundredths in every program, unless the line's waits end at once.
    const int32_t until = timer_start(BLOCK_PAUSE_CS);
    for (int waits = BLOCK_PAUSE_CS; c == TIMEOUT && waits > 0 && !timer_expired(until); --waits)
        c = com_getc(BYTE_TIMEOUT);
    return c;
}

// A request for the expected block, made once: what comes before the block
// asked for (blocks from a SEAlink window, the rest of a damaged block or of
// one that paused in the middle) is read through, and charges a retry only
// past NOISE_LIMIT bytes of it or when the line goes silent. An XMODEM or
// YMODEM sender's replies carry no block numbers: a block asked for twice
// comes twice, is acknowledged twice, and the sender takes the second
// acknowledgement for its next block's.
Next ask(Receiver& r, ErrorKind kind) {
    r.heard = r.requested;
    if (r.requested && ++r.noise <= NOISE_LIMIT) return Next::WAIT;
    r.kind = kind;
    return Next::REQUEST;
}

void send_block_reply(const Receiver& r, bool positive, int64_t n) {
    com_putc_wait(positive ? ACK : r.reply);
    if (sealink()) {
        const uint8_t low = static_cast<uint8_t>(n & 0xFF);
        com_putc_wait(low);
        com_putc_wait(static_cast<uint8_t>(0xFF - low));
    }
}

void show_received(const Receiver& r) {
    if (progress_due(r.expected, r.block_size)) show_block_received(r.expected, r.received, !settings.streaming);
}

Body receive_block_body(Receiver& r) {
    const bool crc_mode = file_info.xfer_option != CHECK_SUM;
    uint16_t crc = 0;
    uint8_t sum = 0;
    for (uint16_t i = 0; i < r.block_size; ++i) {
        const int c = byte_in_block();
        if (c == RCDO) return Body::CARRIER_LOST;
        if (c < 0) {
            r.broken_off = c == TIMEOUT;
            return Body::TIMED_OUT;
        }
        r.buf[i] = static_cast<uint8_t>(c);
        if (crc_mode)
            crc = crc16_update(static_cast<unsigned>(c), crc);
        else
            sum = static_cast<uint8_t>(sum + c);
    }
    if (crc_mode) {
        const int high = com_getc(settings.char_timeout);
        const int low = high < 0 ? high : com_getc(settings.char_timeout);
        if (high == RCDO || low == RCDO) return Body::CARRIER_LOST;
        if (high < 0 || low < 0 || (high << 8 | low) != crc) return Body::BAD_CRC;
    } else {
        const int check = com_getc(settings.char_timeout);
        if (check == RCDO) return Body::CARRIER_LOST;
        if (check != sum) return Body::BAD_CHECKSUM;
    }
    return Body::OK;
}

// Refuses the file offered. The sender is told at once with the cancel
// sequence, rather than left sending (or streaming) to a receiver that has
// stopped.
Next refuse() {
    com_cancel();
    return Next::REFUSED;
}

// Creates the output file; the header path checks the space and builds the
// name in the receive directory first.
Next create_output(Receiver& r, bool from_header, const uint8_t* program, int program_len) {
    if (from_header) {
        if (check_disk_space(r.announced) != 0) return refuse();
        if (settings.batch) {
            char name[FULL_NAME_SIZE];
            std::snprintf(name, sizeof name, "%s%s", file_info.dir_part, file_info.short_name);
            if (!set_full_name(name)) {
                std::snprintf(msg_buf, sizeof msg_buf, "Cannot write to %s!", file_info.short_name);
                show_error(msg_buf);
                return refuse();
            }
        }
    }
    r.file_started = true;
    if (create_for_receive() != 0) return refuse();
    r.created = true;
    r.created_by_header = from_header;
    show_file_header(settings.protocol_name);
    show_block_size(r.block_size);
    log_result(0, 0, 0);
    if (sealink() && program_len > 0 && r.announced != 0) {
        char sender[SEALINK_PROGRAM_SIZE + 1];
        copy_remote_text(sender, sizeof sender, program, static_cast<std::size_t>(program_len));
        char note[64];
        std::snprintf(note, sizeof note, "Receiving %lld blocks from %s",
                      static_cast<long long>(r.blocks_announced - 1), sender);
        show_file_note(note);
    }
    return Next::WAIT;
}

// Takes a name offered by the sender when none is set. Returns false when
// the name cannot be used; `shown` then holds it fit for the screen.
bool take_name(const uint8_t* name, int len, char* shown, std::size_t shown_size) {
    copy_remote_text(shown, shown_size, name, static_cast<std::size_t>(len));
    if (file_info.short_name[0] != 0) return true;
    return len == 0 || make_received_name(name, len, file_info.short_name, SHORT_NAME_SIZE);
}

// What a file header offered.
struct Offer {
    char shown[MSG_BUF_SIZE / 2] = {};  // the name as sent, fit for the screen
    bool usable = true;                 // the name can be stored under
    const uint8_t* program = nullptr;   // SEAlink: the sending program, in the header block
    int program_len = 0;
};

// YMODEM block 0: name, size and time, answered with the request for the
// data (ACK and the request character, or 'G' for YMODEM-G). False when it
// names no file: the sender ends the batch.
bool ymodem_offer(const Receiver& r, Offer& offer) {
    const YmodemHeader h = parse_ymodem_header(r.buf, r.block_size);
    offer.usable = take_name(h.name, h.name_len, offer.shown, sizeof offer.shown);
    // A size beyond 63 bits is the largest there is: no disk holds it.
    file_info.size = h.size_too_large ? INT64_MAX : h.has_size ? h.size : 0;
    file_info.mtime = h.has_mtime ? h.mtime : 0;
    if (settings.protocol == 'g') {
        settings.protocol_name = protocol_names[PROTO_YMODEM_G];
        com_putc_wait(STREAM_START);
    } else {
        com_putc_wait(ACK);
        com_putc_wait(r.reply);
    }
    return !(offer.usable && file_info.short_name[0] == 0);
}

// SEAlink block 0: name, size, time, the sending program and whether the
// sender streams, acknowledged at once. Without Overdrive on the sender's
// side it is dropped here too.
void sealink_offer(const Receiver& r, Offer& offer) {
    const SealinkHeader h = parse_sealink_header(r.buf, r.block_size);
    if (settings.streaming) {
        if (h.overdrive)
            settings.protocol_name = protocol_names[PROTO_SEALINK_OVERDRIVE];
        else
            drop_overdrive();
    }
    offer.usable = take_name(h.name, h.name_len, offer.shown, sizeof offer.shown) && file_info.short_name[0] != 0;
    // The size field is unsigned: files up to 4 GiB - 1.
    file_info.size = h.size;
    file_info.mtime = h.mtime;
    offer.program = h.program;
    offer.program_len = h.program_len;
    send_block_reply(r, true, 0);
}

// The size the header announced, and the blocks the file takes with its
// header.
void take_announced_size(Receiver& r) {
    // A size that is not a byte count is no size.
    if (file_info.size < 0) file_info.size = 0;
    r.announced = file_info.size;
    if (r.announced != 0) {
        // Rounded up without passing INT64_MAX.
        r.blocks_announced = r.announced / r.block_size + (r.announced % r.block_size != 0 ? 1 : 0) + 1;
        r.remaining = r.announced;
    } else if (sealink()) {
        r.blocks_announced = 1;  // an empty file: header, then EOT
    }
}

Next handle_header(Receiver& r) {
    const Body body = receive_block_body(r);
    if (body == Body::CARRIER_LOST) {
        report_carrier_lost();
        return Next::FAIL;
    }
    if (body != Body::OK) {
        r.kind = kind_of(body);
        return Next::REQUEST;
    }
    Offer offer;
    if (settings.protocol == 'b' || settings.protocol == 'g') {
        if (!ymodem_offer(r, offer)) return Next::BATCH_END;
    } else if (settings.protocol == 's') {
        sealink_offer(r, offer);
    }
    if (r.accept == 0) {
        com_cancel();
        show_text("%s%s]                \n", "\rRefusing additional file [",
                  offer.usable ? shown_name(file_info.short_name).text : offer.shown);
        return Next::BATCH_END;
    }
    r.file_started = true;
    if (!offer.usable) {
        std::snprintf(msg_buf, sizeof msg_buf, "Cannot write to %s!", offer.shown);
        show_error(msg_buf);
        return refuse();
    }
    take_announced_size(r);
    if (!r.created) {
        const Next next = create_output(r, true, offer.program, offer.program_len);
        if (next != Next::WAIT) return next;
    }
    r.expected = 1;
    r.requested = false;
    r.strays = 0;
    r.old_blocks = 0;
    show_received(r);
    return Next::WAIT;
}

Next handle_new_block(Receiver& r, uint8_t number) {
    if (!r.created) {
        const Next next = create_output(r, false, nullptr, 0);
        if (next != Next::WAIT) return next;
    }
    const Body body = receive_block_body(r);
    if (body == Body::CARRIER_LOST) {
        report_carrier_lost();
        return Next::FAIL;
    }
    if (body != Body::OK) {
        r.kind = kind_of(body);
        return Next::REQUEST;
    }
    if (!settings.streaming) send_block_reply(r, true, number);
    int n = r.block_size;
    if (r.announced != 0 && r.remaining < n) n = r.remaining > 0 ? static_cast<int>(r.remaining) : 0;
    if (n > 0 && write_block(r.buf, n) != 0) return Next::FAIL;
    r.remaining -= n;
    r.received += n;
    r.retry = 0;
    r.requested = false;
    r.strays = 0;
    r.old_blocks = 0;
    ++r.expected;
    show_received(r);
    return Next::WAIT;
}

Next handle_block(Receiver& r, uint8_t number) {
    if (number == 0 && (r.expected == 0 || r.expected == 1)) return handle_header(r);
    const int ahead = (number - r.expected) & 0xFF;
    if (ahead == 0) return handle_new_block(r, number);
    const int32_t behind = 256 - ahead;
    // Read either kind through, so that the next block start is found where
    // it lies.
    const Body body = receive_block_body(r);
    if (body == Body::CARRIER_LOST) {
        report_carrier_lost();
        return Next::FAIL;
    }
    const bool old = ahead > EARLY_REACH && behind <= OLD_REACH && r.expected - behind >= 0;
    if (++r.strays > STRAY_LIMIT || (old && ++r.old_blocks > OLD_LIMIT)) {
        r.kind = ErrorKind::NONE;
        return Next::REQUEST;
    }
    if (old) {
        // Seen before: the sender missed the acknowledgement.
        send_block_reply(r, true, number);
        show_received(r);
        return Next::WAIT;
    }
    // From ahead: the expected block was lost. A SEAlink sender runs on
    // under its window, so it is asked for it without waiting for the
    // timeout (once: the blocks already on their way follow); the others
    // are asked when the wait for a block times out.
    if (sealink()) {
        // Nearer than a block from ahead read since the request: the sender
        // has gone back, and the block asked for was lost on the way.
        if (r.requested && ahead < r.last_ahead) {
            r.kind = ErrorKind::NONE;
            return Next::REQUEST;
        }
        r.last_ahead = ahead;
        return ask(r, ErrorKind::NONE);
    }
    return Next::WAIT;
}

// After a request, the rest of a block that paused in the middle may still
// be arriving, and an EOT byte in it is data. A sender's EOT is followed by
// silence while it waits for the answer.
bool eot_followed_by_more(const Receiver& r) {
    if (!r.requested) return false;
    return byte_within(quiet_cs());
}

// A byte read where no block starts: the rest of a block whose start was
// lost, or whose number or complement was damaged, or that was broken off.
// Its number is unknown, so it is never taken: a sender that goes back is
// asked for the expected block, once, and the rest is read through; a
// YMODEM-G sender's next block start is looked for.
Next stray_byte(Receiver& r) {
    r.at_block_start = false;
    if (sealink() || !streaming_sender()) return ask(r, ErrorKind::NONE);
    return Next::WAIT;
}

Next handle_eot(Receiver& r) {
    if (!r.at_block_start) return stray_byte(r);
    const bool goes_back = !sealink() && !streaming_sender();
    if (goes_back && eot_followed_by_more(r)) return ask(r, ErrorKind::NONE);
    // A YMODEM sender whose count of acknowledgements fell out of step
    // ends early: a file shorter than its announced size is not complete,
    // whatever the sender says.
    if (settings.protocol == 'b' && r.announced != 0 && r.received < r.announced) return ask(r, ErrorKind::NONE);
    switch (settings.protocol) {
    case 'x':
    case 'y':
    case 'b': {
        // The first EOT is answered negatively and the second taken: a
        // 0x04 of a block's data read as an EOT is followed by no second
        // one. The batch letter answers with its request character.
        com_putc_wait(settings.protocol == 'b' ? r.reply : NAK);
        show_status("NAK EOT");
        if (com_getc(settings.char_timeout) != EOT) {
            r.kind = ErrorKind::NONE;
            return Next::REQUEST;
        }
        break;
    }
    case 's':
        // Only after every announced block (the header alone for an empty
        // file; nothing at the end of the batch), or at once when the size
        // is unknown.
        if (r.blocks_announced != 0 && r.expected != r.blocks_announced) return ask(r, ErrorKind::NONE);
        break;
    case 'g':
        // Under YMODEM-G nothing is acknowledged, so a lost block shows only
        // here: a file shorter than its announced size is not complete.
        if (r.announced != 0 && r.received < r.announced) {
            r.kind = ErrorKind::NONE;
            return Next::REQUEST;
        }
        break;
    default:
        break;
    }
    // A header followed at once by EOT announced an empty file: it is stored.
    const bool batch_end = (r.expected == 0 || r.expected == 1) && !r.created_by_header;
    // The file is closed before the EOT is acknowledged, so that a failure
    // to store it reaches the sender as a cancel rather than as success.
    if (!batch_end && close_received_file() != 0) return Next::FAIL;
    send_block_reply(r, true, r.expected);
    if (sealink()) send_block_reply(r, true, r.expected);
    show_status("ACK EOT");
    file_info.size = r.received;
    return batch_end ? Next::BATCH_END : Next::RECEIVED;
}

// Empties the line until it has stayed quiet for `quiet` hundredths of
// clock time (not for SEAlink: its sender runs on under a window of up to
// 100 blocks, so the line does not go quiet for seconds; the blocks on their
// way are read through). A sender's blocks can be far ahead in buffers
// between the two programs (a pty holds kilobytes, and a sender's purge of
// its output cannot reach them); read as noise after a request, they would
// use up the retries at once. The purge ends after the character timeout
// even on a line that never goes quiet.
void empty_the_line(uint16_t quiet) {
    const int32_t give_up = timer_start(static_cast<uint16_t>(settings.char_timeout * 10));
    for (;;) {
        while (com_rx_ready()) com_purge_input();
        if (!byte_within(quiet) || timer_expired(give_up)) return;
    }
}

Next request_step(Receiver& r) {
    if (!streaming_sender() && !sealink()) {
        // The rest of a block that was broken off by a pause may still come.
        const uint16_t quiet = quiet_cs();
        empty_the_line(r.broken_off && quiet < BLOCK_PAUSE_CS ? BLOCK_PAUSE_CS : quiet);
    }
    r.broken_off = false;
    if (!com_carrier()) {
        report_carrier_lost();
        return Next::FAIL;
    }
    if (r.expected > 1) {
        ++file_info.errors;
    } else if (r.retry == CHECKSUM_SWITCH_RETRY) {
        file_info.xfer_option = CHECK_SUM;
        r.reply = NAK;
    }
    if (++r.retry > MAX_RETRY) {
        show_text("\n Too many errors\n");
        com_cancel();
        return Next::FAIL;
    }
    if (settings.protocol == 'g')
        com_putc_wait(STREAM_START);
    else
        send_block_reply(r, false, r.expected);
    std::snprintf(msg_buf, sizeof msg_buf, "%s%lld (%s) retry %d", "NAK block ", static_cast<long long>(r.expected),
                  error_text(r.kind), MAX_RETRY - r.retry);
    show_status(msg_buf);
    r.requested = true;
    r.noise = 0;
    r.heard = false;
    r.last_ahead = 0;
    r.at_block_start = true;
    if (sealink() && settings.streaming && file_info.errors > OVERDRIVE_ERROR_LIMIT) drop_overdrive();
    return Next::WAIT;
}

Next wait_step(Receiver& r) {
    r.kind = ErrorKind::NONE;
    if (check_operator_abort() != 0) {
        com_cancel();
        return Next::FAIL;
    }
    // YMODEM-G has nothing to ask again for.
    const bool reask = r.requested && r.heard && settings.protocol != 'g' && REASK_QUIET < settings.char_timeout;
    const int c = com_getc(reask ? REASK_QUIET : settings.char_timeout);
    switch (c) {
    case SOH:
    case STX: {
        r.block_size = c == SOH ? SHORT_BLOCK : LONG_BLOCK;
        const int number = byte_in_block();
        const int complement = number < 0 ? number : byte_in_block();
        if (number == RCDO || complement == RCDO) {
            report_carrier_lost();
            return Next::FAIL;
        }
        if (complement < 0) {
            r.broken_off = complement == TIMEOUT;
            r.kind = ErrorKind::TIMEOUT;
            return Next::REQUEST;
        }
        if (complement != 0xFF - number) {
            r.at_block_start = false;
            r.heard = r.requested;
            return Next::WAIT;
        }
        const Next next = handle_block(r, static_cast<uint8_t>(number));
        // Read through, whatever became of it: the next block starts here.
        r.at_block_start = true;
        return next;
    }
    case EOT:
        return handle_eot(r);
    case CAN:
        if (cancel_follows()) {
            report_remote_abort();
            return Next::FAIL;
        }
        r.at_block_start = false;
        return ask(r, ErrorKind::TIMEOUT);
    case TIMEOUT:
        r.kind = ErrorKind::TIMEOUT;
        return Next::REQUEST;
    case RCDO:
        report_carrier_lost();
        return Next::FAIL;
    default:
        if (c > CAN) return stray_byte(r);
        r.at_block_start = false;
        return Next::WAIT;
    }
}

}  // namespace

int block_receive(int accept) {
    Receiver r;
    r.accept = accept;
    // The one file of x and y is under way from the start, and so is the
    // transfer of a batch's first call: a run that fails before anything
    // arrived is logged as failed. A later batch call that fails before a
    // file is offered (waiting for the next file, or for the end of the
    // batch) has no file to report.
    r.file_started = settings.protocol == 'x' || settings.protocol == 'y' || (accept == 1 && settings.files_done == 0);
    file_info.xfer_option = CHECK_CRC;
    r.expected = settings.protocol == 'x' || settings.protocol == 'y' ? 1 : 0;
    log_result(0, 0, 0);

    Next next = Next::REQUEST;
    for (;;) {
        switch (next) {
        case Next::REQUEST:
            next = request_step(r);
            break;
        case Next::WAIT:
            next = wait_step(r);
            break;
        case Next::REFUSED:
            // Nothing was created; the offered file still has its line.
            log_result('E', file_info.errors, 0);
            return -1;
        case Next::BATCH_END:
            return BATCH_ENDED;
        case Next::RECEIVED:
            // Closed before the EOT was acknowledged; a close that fails
            // here still fails the file.
            if (finish_received_file(static_cast<uint64_t>(r.received)) != 0) {
                next = Next::FAIL;
                break;
            }
            file_info.short_name[0] = 0;
            return 0;
        case Next::FAIL:
            discard_received_file();
            if (r.file_started) log_result('E', file_info.errors, static_cast<uint64_t>(r.received));
            return -1;
        }
    }
}

}  // namespace krt
