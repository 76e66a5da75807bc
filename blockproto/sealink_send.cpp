// SEAlink sender: 128-byte blocks under a sliding window, block 0 carrying
// the file header, numbered ACK/NAK replies read without waiting between
// transmissions, Overdrive (no acknowledgement of data blocks) and the
// receiver's resume request.
//
// Replies name blocks by 8 bits, so no block goes out more than MAX_WINDOW
// beyond the last one the receiver is known to hold, with or without
// Overdrive. Under Overdrive the receiver acknowledges no data block; the
// sender learns what it holds by sending the block it sent last once more:
// a receiver acknowledges a block it already has. Each such probe costs a
// block of line time, so the first after an answer goes out as late as lets
// its own answer come back before the window is full (judged by how many
// blocks went out while the recent answers were on their way; where the
// line is not what holds the stream, the window fills first and probes go
// every PROBE_STEP blocks), with room left for one more PROBE_STEP blocks
// later should it be lost.
// Nothing else holds the stream back but the line itself: the driver takes
// bytes as the line takes them (a UART's buffer, a rated pty's tenth of a
// second), and these answers hold the window however slow the line or the
// receiver and however much a line without a rate buffers.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "blockproto/block_engines.h"
#include "blockproto/block_headers.h"
#include "blockproto/block_send.h"
#include "blockproto/block_shared.h"
#include "blockproto/resume_request.h"
#include "common/file_info.h"
#include "common/program.h"
#include "common/settings.h"
#include "common/version.h"
#include "display/display.h"
#include "link/clock.h"
#include "link/port.h"
#include "transfer/file_access.h"
#include "transfer/result_log.h"

namespace krt {

namespace {

constexpr uint16_t START_WAIT_CS = 3000;
constexpr uint16_t STEP_WAIT_CS = 2000;
constexpr int16_t NAK_PAUSE_CS = 60;
constexpr int16_t MAX_NAKS = 10;
constexpr int16_t SLIDING_NAK_LIMIT = 4;   // numbered NAKs keep the window open below this
constexpr int16_t OVERDRIVE_ACK_LIMIT = 10;
constexpr int32_t REPLY_REACH = 128;       // how far back a reply's 8-bit number may point
// A reply to the oldest block in flight must stay within REPLY_REACH of the
// next block to send, and a receiver takes a block more than 100 ahead of
// the one it expects for one it has already acknowledged: no block goes out
// more than this beyond the last block the receiver is known to hold.
constexpr int32_t MAX_WINDOW = 100;
// Under Overdrive, while a probe is unanswered the block sent last goes out
// again after this many, and after PROBE_REPEAT_CS while the window stays
// full without an answer.
constexpr int32_t PROBE_STEP = 32;
constexpr int16_t PROBE_REPEAT_CS = 200;
constexpr int32_t PROBE_EASE = 8;
constexpr int32_t FRAME_BYTES = 3 + SHORT_BLOCK + 2;

// Where the reply parser stands between bytes (and between polls).
enum class AckState : uint8_t {
    IDLE,         // expecting a reply byte
    ACK_SEEN,     // ACK read; a block number may follow
    NAK_SEEN,     // NAK or 'C' read; a block number may follow
    ACK_NUMBER,   // ACK and number read; the complement is due
    NAK_NUMBER,   // NAK and number read; the complement is due
    REPLY_DONE,   // a numbered reply was just completed
};

struct Sealink {
    int32_t next_block = 1;
    int32_t last_acknowledged = -1;
    int32_t highest_sent = -1;  // the EOT counts as its number
    int32_t held = -1;          // highest block the receiver is known to hold
    int32_t probed[256];        // by low byte: the last block sent again with it
    int32_t last_probe = -1;    // the block last sent again, until a NAK sends us back
    int32_t sent_again_to = -1; // blocks up to here went out again after a request
    int32_t plain_acknowledged = -1;  // highest block a plain ACK acknowledged
    int32_t probe_due_cs = 0;   // deadline for repeating the last probe
    // Blocks that go out while a probe's answer is on its way, as the
    // answers showed it (the whole window when it filled first); it rises
    // at once and falls by PROBE_EASE an answer.
    int32_t probe_reach = PROBE_STEP;
    bool window_filled = false;  // since the last probe went out
    int32_t eot_number = 0;
    bool sliding = false;
    AckState ack_state = AckState::IDLE;
    uint8_t saved_number = 0;
    int16_t nak_count = 0;
    int16_t overdrive_acks = 0;
    bool progress = false;
    bool header_sent = false;
    int32_t deadline = 0;
};

bool overdrive_in_force(const Sealink& s) { return settings.streaming != 0 && s.sliding; }

void show_nak(int32_t block) {
    std::snprintf(msg_buf, sizeof msg_buf, " NAK block %d", static_cast<int>(block));
    show_block_nak(msg_buf);
}

// The rest of a resume request after its SYN. A refused request (wrong
// check, malformed, silent line, or a block beyond the end of the file) is
// answered with NAK and the transfer goes on with block 1.
int32_t resume_request(Sealink& s) {
    ResumeRequest request;
    ResumeRequest::Step step = ResumeRequest::Step::MORE;
    while (step == ResumeRequest::Step::MORE) {
        const int c = com_getc(settings.char_timeout);
        if (c < 0) {
            step = ResumeRequest::Step::REFUSED;
            break;
        }
        step = request.feed(static_cast<uint8_t>(c));
    }
    if (step == ResumeRequest::Step::ACCEPTED && request.block() <= s.eot_number) {
        s.held = static_cast<int32_t>(request.block()) - 1;
        std::snprintf(msg_buf, sizeof msg_buf, "Resuming transfer at block %s\n", request.digits());
        show_status(msg_buf);
        com_putc_wait(ACK);
        s.sliding = settings.streaming != 0;
        return static_cast<int32_t>(request.block());
    }
    com_putc_wait(NAK);
    return 1;
}

bool answers_probe(const Sealink& s, int32_t n) { return s.probed[n & 0xFF] == n; }

// Sends the block sent last once more; the receiver's acknowledgement of it
// tells that it holds every block up to there.
void send_probe(Sealink& s) {
    const int32_t block = s.next_block - 1;
    s.probed[block & 0xFF] = block;
    s.last_probe = block;
    s.window_filled = false;
    send_data_block(block);
    s.probe_due_cs = timer_start(PROBE_REPEAT_CS);
}

// Handles the complement that completes a numbered reply.
void numbered_reply(Sealink& s, uint8_t complement) {
    s.sliding = false;
    if (complement != 0xFF - s.saved_number) return;
    const int32_t n = s.next_block - ((s.next_block - s.saved_number) & 0xFF);
    if (n < 0 || n > s.next_block || n <= s.next_block - REPLY_REACH) return;
    // The receiver answers an EOT twice: the second answer may still be
    // waiting when the next file (or the end of the batch) begins, and must
    // not acknowledge a block that has not been sent.
    if (s.ack_state == AckState::ACK_NUMBER && n > s.highest_sent) return;
    if (s.ack_state == AckState::ACK_NUMBER) {
        const bool fresh = n > s.held;
        if (fresh) s.nak_count = 0;
        if (n == s.last_probe && answers_probe(s, n)) {
            const int32_t reach = s.window_filled ? MAX_WINDOW : s.next_block - 1 - n;
            s.probe_reach = std::max(reach, s.probe_reach - PROBE_EASE);
        }
        s.last_acknowledged = std::max(s.last_acknowledged, n);
        s.held = std::max(s.held, n);
        s.sliding = true;
        // The answer to a block sent again says only what the receiver
        // holds; the acknowledgement of a fresh block says it does not
        // stream. A block sent again after a request may have come to it
        // twice, and a streaming receiver acknowledges the second.
        if (!answers_probe(s, n) && (n > s.sent_again_to || !settings.streaming)) {
            if (settings.streaming && ++s.overdrive_acks > OVERDRIVE_ACK_LIMIT) drop_overdrive();
            show_window_acknowledged(n, true);
        }
    } else {
        // A request for a block past those known held says the receiver
        // holds more: progress, like an acknowledgement.
        if (n - 1 > s.held) s.nak_count = 0;
        s.held = std::max(s.held, n - 1);
        s.last_probe = -1;
        // Going back: what the driver still holds of the blocks after it
        // goes (a pty can hold far more than a UART). The purge may cut a
        // block short: a block's length of bytes that start nothing
        // completes it, so that the receiver does not read the start of the
        // block sent again as the rest of it.
        if (n <= s.highest_sent) {
            s.sent_again_to = std::max(s.sent_again_to, s.highest_sent);
            static const uint8_t filler[FRAME_BYTES] = {};
            com_purge_output();
            com_write(filler, FRAME_BYTES);
        }
        s.next_block = n;
        s.sliding = s.nak_count < SLIDING_NAK_LIMIT;
        show_nak(s.last_acknowledged + 1);
    }
    s.progress = true;
}

// A byte of a numbered reply after its ACK or NAK: the block number, then
// its complement, which completes the reply.
void reply_number_byte(Sealink& s, uint8_t c) {
    switch (s.ack_state) {
    case AckState::ACK_NUMBER:
    case AckState::NAK_NUMBER:
        numbered_reply(s, c);
        s.ack_state = AckState::REPLY_DONE;
        break;
    case AckState::ACK_SEEN:
        s.saved_number = c;
        s.ack_state = AckState::ACK_NUMBER;
        break;
    case AckState::NAK_SEEN:
        s.saved_number = c;
        s.ack_state = AckState::NAK_NUMBER;
        break;
    case AckState::IDLE:
    case AckState::REPLY_DONE:
        break;
    }
}

// A plain ACK, which acknowledges the block after the last one
// acknowledged; a number may follow it.
void plain_ack(Sealink& s) {
    // Only an acknowledgement that moves the transfer on clears the NAK
    // count: a receiver that acknowledges blocks again while it asks for
    // one for ever still runs out of retries.
    if (!s.sliding && s.last_acknowledged < s.highest_sent) {
        ++s.last_acknowledged;
        show_window_acknowledged(s.last_acknowledged, false);
        s.progress = true;
        // Acknowledging again a block after going back to it is no progress.
        if (s.last_acknowledged > std::max(s.held, s.plain_acknowledged)) {
            s.plain_acknowledged = s.last_acknowledged;
            s.nak_count = 0;
        }
    }
    s.ack_state = AckState::ACK_SEEN;
}

// A plain NAK or 'C'; a number may follow it. The first one also decides
// the check mode.
void plain_nak(Sealink& s, int c) {
    if (file_info.xfer_option == CHECK_UNDECIDED) file_info.xfer_option = c == CRC_START ? CHECK_CRC : CHECK_SUM;
    // A numbered request while the window is open names the block to go
    // back to: the blocks on their way are read through and dropped by the
    // receiver, which asks at once and does not wait for the line to go
    // quiet, so no pause is made for it (the purge comes with the number).
    if (!s.sliding) {
        com_purge_output();
        delay_cs(NAK_PAUSE_CS);
        s.next_block = s.last_acknowledged + 1;
        show_nak(s.next_block);
        s.progress = true;
    }
    s.ack_state = AckState::NAK_SEEN;
    ++s.nak_count;
    if (block_tx.last_block_read > 0) ++file_info.errors;
}

// Processes every reply byte already received, without waiting. Returns -1
// when the receiver cancelled with three CANs, else 0.
int poll_acks(Sealink& s) {
    s.progress = false;
    for (;;) {
        const int c = com_getc(0);
        if (c < 0) return 0;
        if (s.last_acknowledged == -1 && c == SYN) {
            s.ack_state = AckState::IDLE;
            const int32_t n = resume_request(s);
            s.next_block = n;
            s.last_acknowledged = n - 1;
            return 0;
        }
        // A block number or its complement may be 0x18 like CAN: such a
        // byte starts no cancel (it would wait for two more CANs and eat
        // the next reply).
        const bool reply_number = s.ack_state != AckState::IDLE && s.ack_state != AckState::REPLY_DONE;
        reply_number_byte(s, static_cast<uint8_t>(c));
        // Without a window every byte may also be a plain XMODEM reply.
        if (!s.sliding || s.ack_state == AckState::IDLE) {
            if (c == ACK)
                plain_ack(s);
            else if (c == NAK || c == CRC_START)
                plain_nak(s, c);
        }
        if (s.ack_state == AckState::REPLY_DONE) s.ack_state = AckState::IDLE;
        if (c == CAN && !reply_number && cancel_follows()) return -1;
        // Once the EOT is acknowledged the file is done: what follows (the
        // receiver's request for the next file) belongs to the next call.
        if (s.last_acknowledged >= s.eot_number) return 0;
        // A receiver that answers every block sent again with more replies
        // must not keep us here past the retries.
        if (s.nak_count > MAX_NAKS) return 0;
    }
}

// One transmission step: the header, a data block or the EOT.
void transmit_step(Sealink& s, const uint8_t* header) {
    if (s.next_block < s.eot_number) {
        if (s.next_block == 0) {
            if (!s.header_sent) {
                s.header_sent = true;
                log_result(0, 0, 0);
            }
            transmit_block(0, header);
        } else {
            send_data_block(s.next_block);
        }
        const int64_t bytes = static_cast<int64_t>(s.next_block) * SHORT_BLOCK;
        if (s.progress) show_block_sending(s.next_block, bytes);
        if (overdrive_in_force(s)) {
            if (progress_due(s.next_block, SHORT_BLOCK)) show_block_passed(s.next_block, bytes);
            s.last_acknowledged = s.next_block;
        }
        s.highest_sent = std::max(s.highest_sent, s.next_block);
    } else if (s.next_block == s.eot_number) {
        com_putc_wait(EOT);
        s.highest_sent = std::max(s.highest_sent, s.next_block);
        if (s.progress) show_eof_sent();
    }
    ++s.next_block;
    s.deadline = timer_start(STEP_WAIT_CS);
}

// Whether the block just sent is to go out once more as a probe: the first
// after an answer as late as leaves PROBE_STEP blocks of the window beyond
// where its answer is expected, then every PROBE_STEP blocks until one is
// answered.
bool probe_due(const Sealink& s, int32_t sent) {
    if (s.last_probe > s.held) return sent - s.last_probe >= PROBE_STEP;
    const int32_t first = std::clamp(MAX_WINDOW - PROBE_STEP - s.probe_reach, PROBE_STEP, MAX_WINDOW - PROBE_STEP);
    return sent - s.held >= first;
}

// Whether the next transmission step may go out now. Under Overdrive only
// what the receiver is known to hold holds the stream; when that window is
// full and no answer has come, the block sent last goes out again.
bool may_send(Sealink& s) {
    if (overdrive_in_force(s) && s.next_block <= s.eot_number) {
        if (s.next_block > s.held + MAX_WINDOW) {
            if (timer_expired(s.probe_due_cs)) send_probe(s);
            s.window_filled = true;
            return false;
        }
        return true;
    }
    // A window of 0 (a slow line without the w switch) would never let a
    // block out once sliding: at least one block may always be in flight.
    // Above MAX_WINDOW (line / 400 beyond 40000 bps) the replies to the
    // oldest blocks, and to the EOT, could no longer be told apart.
    const int32_t window = s.sliding ? std::clamp<int32_t>(settings.window, 1, MAX_WINDOW) : 1;
    return s.last_acknowledged + window >= s.next_block;
}

}  // namespace

int sealink_send(int real_file) {
    block_tx = BlockTransmit{};
    uint8_t header[HEADER_BLOCK_SIZE] = {};
    Sealink s;
    std::fill(std::begin(s.probed), std::end(s.probed), -1);
    if (real_file) {
        if (open_for_send() != 0) return -1;
        const int64_t size = file_info.size > 0 ? file_info.size : 0;
        // The header's size field is 32 bits: a larger file is refused before
        // anything goes out, and the receiver is told (it waits for a header).
        if (check_size_limit(size, MAX_SIZE_32) != 0) {
            close_sent_file();
            log_result(0, 0, 0);
            log_result('E', 0, 0);
            com_cancel();
            return -1;
        }
        char program[SEALINK_PROGRAM_SIZE];
        std::snprintf(program, sizeof program, "%s " KRT_VERSION, program_traits.tag);
        build_sealink_header(header, static_cast<uint32_t>(size), file_info.mtime, file_info.short_name, program,
                             settings.streaming != 0);
        if (settings.streaming) settings.protocol_name = protocol_names[PROTO_SEALINK_OVERDRIVE];
        s.eot_number = static_cast<int32_t>((size + SHORT_BLOCK - 1) / SHORT_BLOCK + 1);
        show_file_header(settings.protocol_name);
        show_block_size(SHORT_BLOCK);
    }
    file_info.xfer_option = CHECK_UNDECIDED;
    s.deadline = timer_start(START_WAIT_CS);
    std::snprintf(msg_buf, sizeof msg_buf, "%s waiting...", settings.protocol_name);
    show_status(msg_buf);

    for (;;) {
        if (s.last_acknowledged >= s.eot_number) {
            show_status("EOT");
            if (real_file) {
                log_result('s', file_info.errors, static_cast<uint64_t>(std::max<int64_t>(file_info.size, 0)));
                close_sent_file();
            }
            return 0;
        }
        if (!com_carrier()) {
            report_carrier_lost();
            break;
        }
        if (check_operator_abort() != 0) break;
        if (timer_expired(s.deadline)) {
            if (!real_file) return 0;
            show_text("\n Fatal timeout\n");
            com_cancel();
            break;
        }
        const bool open = may_send(s);
        if (open) {
            transmit_step(s, header);
            const int32_t sent = s.next_block - 1;
            if (overdrive_in_force(s) && sent < s.eot_number && probe_due(s, sent)) send_probe(s);
        }
        if (poll_acks(s) != 0) {
            report_remote_abort();
            break;
        }
        if (s.nak_count > MAX_NAKS) {
            show_text("\n Too many errors\n");
            com_cancel();
            break;
        }
        // Window closed and nothing to read: give the processor away until
        // a reply arrives rather than polling in a tight loop.
        if (!open && !com_rx_ready()) delay_cs_unless(1, LineEvent::RX_READY);
    }

    if (real_file) {
        close_sent_file();
        const int64_t passed = static_cast<int64_t>(std::max(s.next_block - 1, 0)) * SHORT_BLOCK;
        log_result('E', file_info.errors,
                   static_cast<uint64_t>(std::clamp<int64_t>(passed, 0, std::max<int64_t>(file_info.size, 0))));
    }
    return -1;
}

}  // namespace krt
