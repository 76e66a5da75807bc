// XMODEM, YMODEM, YMODEM batch and YMODEM-G sender: wait for the receiver's
// start character ('C' for CRC, NAK for the checksum, 'G' for streaming),
// send block 0 for the batch letters, then the data blocks one by one (or
// back to back under YMODEM-G), then EOT until it is acknowledged.
//
// Under YMODEM-G no data block is acknowledged: a streamed file is sent only
// when the receiver acknowledges its EOT. Each file has one result line; the
// call that ends a batch writes none.
#include <algorithm>
#include <cstdio>

#include "blockproto/block_engines.h"
#include "blockproto/block_headers.h"
#include "blockproto/block_send.h"
#include "blockproto/block_shared.h"
#include "common/file_info.h"
#include "common/settings.h"
#include "display/display.h"
#include "link/port.h"
#include "transfer/file_access.h"
#include "transfer/result_log.h"

namespace krt {

namespace {

constexpr int16_t START_PASSES = 10;
constexpr int16_t RESYNC_RETRY = 6;  // the fifth failed pass on one block
constexpr int16_t MAX_RETRY = 10;
constexpr int32_t SHORT_TAIL = 952;  // below this many bytes left, blocks are 128
// Refusals of one 1024-byte block after which blocks are 128 bytes for the
// rest of the file: on a noisy line two of three 1024-byte blocks may be
// damaged where seven of eight 128-byte blocks arrive whole.
constexpr int16_t LONG_REFUSALS = 2;

bool batch_letter() { return settings.protocol == 'b' || settings.protocol == 'g'; }

void show_retry(const char* what, int64_t block, int16_t retry) {
    std::snprintf(msg_buf, sizeof msg_buf, "%s%lld, retry %d", what, static_cast<long long>(block),
                  MAX_RETRY - retry);
    show_status(msg_buf);
}

void switch_to_streaming() {
    settings.streaming = 1;
    settings.protocol = 'g';
    settings.protocol_name = protocol_names[PROTO_YMODEM_G];
    show_file_header(settings.protocol_name);
    show_protocol_change(settings.protocol_name);
}

// A file that never got going is failed with nothing sent; the end of a
// batch has no line of its own.
int start_failed(int real_file) {
    if (real_file) log_result('E', file_info.errors, 0);
    return -1;
}

void set_block_size(uint16_t size) {
    if (size == block_tx.block_size) return;
    block_tx.block_size = size;
    show_block_size(size);
}

// Blocks are 128 bytes from `block` on. A block's data never changes size
// once the receiver may hold it, so this is only ever moved down to a block
// the receiver cannot have taken yet.
void short_blocks_from(int64_t block) {
    block_tx.first_short_block = std::min(block_tx.first_short_block, block);
}

// The block size for block n under the current first short block.
void size_for(int64_t n) { set_block_size(n < block_tx.first_short_block ? LONG_BLOCK : SHORT_BLOCK); }

// Where the data phase stands. Sizes, offsets and block numbers are 64 bits:
// a file may pass 4 GiB.
struct DataPhase {
    int64_t block = 1;
    int16_t retry = 0;
    int64_t acknowledged = 0;
    int64_t furthest = 0;  // the highest block ever acknowledged
    int64_t highest_sent = 0;
    // Every answer to the highest block sent so far was a refusal (NAK or
    // 'C'): the receiver has not taken it. A lost or garbled answer, or a
    // step back, leaves open whether it holds it.
    bool only_refused = false;
    int16_t long_refusals = 0;  // of the current 1024-byte block
    int64_t remaining = 0;
    bool must_send = true;
};

// The file failed after `bytes` were acknowledged.
int data_failed(int64_t bytes) {
    close_sent_file();
    log_result('E', file_info.errors,
               static_cast<uint64_t>(std::clamp<int64_t>(bytes, 0, std::max<int64_t>(file_info.size, 0))));
    return -1;
}

// 1024-byte blocks where the line and the file are worth it; the file is
// opened for the data phase.
int start_data(DataPhase& d) {
    d.remaining = file_info.size;
    const bool long_blocks =
        settings.line > 300 && file_info.size > SHORT_TAIL && settings.protocol != 'x';
    block_tx.block_size = long_blocks ? LONG_BLOCK : SHORT_BLOCK;
    block_tx.first_short_block = long_blocks ? INT64_MAX : 1;
    show_block_size(block_tx.block_size);
    if (open_for_send() != 0) return -1;
    block_tx.last_block_read = 0;
    return 0;
}

// The fifth failed pass on one block: two blocks back, in case the receiver
// and this sender disagree on where they are.
void resync(DataPhase& d) {
    d.block = d.block - 2 < 1 ? 1 : d.block - 2;
    size_for(d.block);
    d.only_refused = false;
    d.long_refusals = 0;
    d.acknowledged = block_offset(d.block);
    d.remaining = file_info.size - d.acknowledged;
    std::snprintf(msg_buf, sizeof msg_buf, "Resync attempt at block %lld\n", static_cast<long long>(d.block));
    show_status(msg_buf);
}

void send_block(DataPhase& d) {
    if (d.block > d.highest_sent) {
        d.highest_sent = d.block;
        d.only_refused = true;
    }
    send_data_block(d.block);
    d.must_send = false;
}

// The block was acknowledged (or streamed): on to the next.
void block_taken(DataPhase& d) {
    d.must_send = true;
    // Only a block never acknowledged before starts the count over: after a
    // resync the blocks gone back over are charged, so a receiver that never
    // lets the transfer past a block ends it.
    if (d.block > d.furthest) {
        d.furthest = d.block;
        d.retry = 0;
    }
    d.acknowledged += block_tx.block_size;
    d.remaining -= block_tx.block_size;
    if (progress_due(d.block, block_tx.block_size)) show_block_acknowledged(d.block, d.acknowledged);
    if (d.remaining < SHORT_TAIL && block_tx.block_size != SHORT_BLOCK) short_blocks_from(d.block + 1);
    ++d.block;
    d.long_refusals = 0;
    size_for(d.block);
}

// The receiver asked for the block again.
void block_refused(DataPhase& d) {
    ++file_info.errors;
    d.must_send = true;
    show_retry("NAK block ", d.block, d.retry);
    if (block_tx.block_size == LONG_BLOCK && block_tx.first_short_block == INT64_MAX &&
        ++d.long_refusals >= LONG_REFUSALS) {
        // The refused block goes out again as 128-byte blocks under its own
        // number when the receiver surely lacks it; otherwise the drop waits
        // for the first block never sent.
        const bool lacks_it = d.only_refused && d.block == d.highest_sent && d.block > d.furthest;
        short_blocks_from(lacks_it ? d.block : d.highest_sent + 1);
        size_for(d.block);
    }
}

// Acts on the receiver's answer to the block; false when the file fails.
bool answer_to_block(DataPhase& d, int c) {
    if (c == ACK || (c == TIMEOUT && settings.streaming)) {
        block_taken(d);
        return true;
    }
    switch (c) {
    case CRC_START:
        // A receiver in CRC mode asks for a block again with 'C' (this
        // system's receiver does, and lrzsz's senders take it so);
        // streaming resends nothing.
        if (settings.streaming) break;
        [[fallthrough]];
    case NAK:
        block_refused(d);
        break;
    case TIMEOUT:
        show_retry("Timeout on block ", d.block, d.retry);
        ++file_info.errors;
        d.only_refused = false;
        break;
    case CAN:
        return false;
    case RCDO:
        report_carrier_lost();
        return false;
    default:
        // A garbled answer: the block goes again at once rather than after
        // the receiver's timeout. Had it been an acknowledgement, the
        // receiver acknowledges the copy as a block it holds.
        d.only_refused = false;
        if (!settings.streaming) {
            ++file_info.errors;
            d.must_send = true;
            show_retry("Bad answer to block ", d.block, d.retry);
        }
        break;
    }
    return true;
}

// Sends EOT until it is answered; returns the last answer.
int send_eot() {
    int c = TIMEOUT;
    for (int16_t retry = 0; retry < MAX_RETRY; ++retry) {
        com_putc_wait(EOT);
        std::snprintf(msg_buf, sizeof msg_buf, "EOT %d", retry);
        show_status(msg_buf);
        c = read_response(settings.char_timeout);
        if (c == ACK || c == CAN) break;
        if (c == RCDO) {
            report_carrier_lost();
            break;
        }
    }
    return c;
}

int xy_send_data() {
    DataPhase d;
    if (start_data(d) != 0) return data_failed(0);
    while (d.remaining > 0) {
        // A streaming sender reads only what has arrived, which tells
        // nothing of the carrier.
        if (settings.streaming && !com_carrier()) {
            report_carrier_lost();
            return data_failed(d.acknowledged);
        }
        if (d.retry == RESYNC_RETRY) resync(d);
        if (d.must_send) send_block(d);
        const int c = read_response(settings.streaming ? 0 : settings.char_timeout);
        if (!answer_to_block(d, c)) return data_failed(d.acknowledged);
        if (++d.retry > MAX_RETRY) {
            show_text("\n Too many errors\n");
            com_cancel();
            return data_failed(d.acknowledged);
        }
    }

    // Acknowledged data counts as sent whatever the answer to EOT, unless
    // the receiver cancels in its place; streamed data only when the EOT is
    // acknowledged.
    const int c = send_eot();
    if (c == CAN || (settings.streaming && c != ACK)) return data_failed(d.acknowledged);
    log_result('s', file_info.errors, static_cast<uint64_t>(std::max<int64_t>(file_info.size, 0)));
    close_sent_file();
    return 0;
}

}  // namespace

int xy_send(int real_file) {
    block_tx = BlockTransmit{};
    file_info.xfer_option = CHECK_UNDECIDED;
    file_info.errors = 0;
    int16_t retry = 0;
    int16_t header_acknowledged = 0;
    bool started = false;
    bool header_streamed = false;

    if (real_file && batch_letter())
        build_ymodem_header(block_tx.buffer, file_info.short_name, file_info.size, file_info.mtime,
                            file_info.mode);

    while (retry < START_PASSES) {
        std::snprintf(msg_buf, sizeof msg_buf, "%s waiting...", settings.protocol_name);
        show_status(msg_buf);
        int c = read_response(settings.char_timeout);
        if (c == TIMEOUT && header_streamed) c = ACK;
        switch (c) {
        case CAN:
            return start_failed(real_file);
        case RCDO:
            report_carrier_lost();
            return start_failed(real_file);
        case TIMEOUT:
            show_retry("Timeout on block ", 0, retry);
            break;
        case ACK:
            // Only the first acknowledgement of the header moves the start
            // on: a receiver that answers with ACKs for ever and never asks
            // for the data still runs out of passes.
            if (header_acknowledged++ == 0) retry = 0;
            break;
        case STREAM_START:
        case CRC_START:
        case NAK:
            if (c == STREAM_START) {
                if (!settings.streaming) switch_to_streaming();
                file_info.xfer_option = CHECK_CRC;
            }
            if (file_info.xfer_option == CHECK_UNDECIDED) {
                file_info.xfer_option = c == NAK ? CHECK_SUM : CHECK_CRC;
                if (c == NAK && settings.protocol == 'x')
                    settings.protocol_name = protocol_names[PROTO_XMODEM_CHECKSUM];
            }
            if (!started && real_file) {
                started = true;
                show_file_header(settings.protocol_name);
                log_result(0, 0, 0);
            }
            if (batch_letter() && header_acknowledged == 0) {
                transmit_block(0, block_tx.buffer);
                if (!real_file) return 0;
                if (settings.streaming) {
                    ++header_acknowledged;
                    header_streamed = true;
                }
                break;
            }
            show_first_block();
            return xy_send_data();
        default:
            break;
        }
        ++retry;
        if (check_operator_abort() != 0) return start_failed(real_file);
    }
    return start_failed(real_file);
}

}  // namespace krt
