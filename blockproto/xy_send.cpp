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

void show_block_size() { show_field(Field::BLOCK_SIZE, "%d ", block_tx.block_size); }

void set_block_size(uint16_t size) {
    if (size == block_tx.block_size) return;
    block_tx.block_size = size;
    show_block_size();
}

// Blocks are 128 bytes from `block` on. A block's data never changes size
// once the receiver may hold it, so this is only ever moved down to a block
// the receiver cannot have taken yet.
void short_blocks_from(int64_t block) {
    block_tx.first_short_block = std::min(block_tx.first_short_block, block);
}

int xy_send_data() {
    // Sizes, offsets and block numbers are 64 bits: a file may pass 4 GiB.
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
    int64_t remaining = file_info.size;
    bool must_send = true;

    const bool long_blocks =
        settings.line > 300 && file_info.size > SHORT_TAIL && settings.protocol != 'x';
    block_tx.block_size = long_blocks ? LONG_BLOCK : SHORT_BLOCK;
    block_tx.first_short_block = long_blocks ? INT64_MAX : 1;
    show_block_size();
    auto fail = [&](int64_t bytes) {
        close_sent_file();
        log_result('E', file_info.errors,
                   static_cast<uint64_t>(std::clamp<int64_t>(bytes, 0, std::max<int64_t>(file_info.size, 0))));
        return -1;
    };
    if (open_for_send() != 0) return fail(0);
    block_tx.last_block_read = 0;

    while (remaining > 0) {
        // A streaming sender reads only what has arrived, which tells
        // nothing of the carrier.
        if (settings.streaming && !com_carrier()) {
            report_carrier_lost();
            return fail(acknowledged);
        }
        if (retry == RESYNC_RETRY) {
            block = block - 2 < 1 ? 1 : block - 2;
            set_block_size(block < block_tx.first_short_block ? LONG_BLOCK : SHORT_BLOCK);
            only_refused = false;
            long_refusals = 0;
            acknowledged = block_offset(block);
            remaining = file_info.size - acknowledged;
            std::snprintf(msg_buf, sizeof msg_buf, "Resync attempt at block %lld\n", static_cast<long long>(block));
            show_status(msg_buf);
        }
        if (must_send) {
            if (block > highest_sent) {
                highest_sent = block;
                only_refused = true;
            }
            send_data_block(block);
            must_send = false;
        }
        const int c = read_response(settings.streaming ? 0 : settings.char_timeout);
        if (c == ACK || (c == TIMEOUT && settings.streaming)) {
            must_send = true;
            // Only a block never acknowledged before starts the count over:
            // after a resync the blocks gone back over are charged, so a
            // receiver that never lets the transfer past a block ends it.
            if (block > furthest) {
                furthest = block;
                retry = 0;
            }
            acknowledged += block_tx.block_size;
            remaining -= block_tx.block_size;
            if (block_tx.block_size == LONG_BLOCK || display_due(block)) {
                show_field(Field::BYTES_DONE, "%ld", static_cast<long>(acknowledged));
                show_field(Field::BLOCK_NUMBER, "%d", static_cast<long>(block));
                show_line_text("\r ACK block %lld (%lld bytes) ", static_cast<long long>(block),
                               static_cast<long long>(acknowledged));
            }
            if (remaining < SHORT_TAIL && block_tx.block_size != SHORT_BLOCK) short_blocks_from(block + 1);
            ++block;
            long_refusals = 0;
            set_block_size(block < block_tx.first_short_block ? LONG_BLOCK : SHORT_BLOCK);
        } else {
            switch (c) {
            case CRC_START:
                // A receiver in CRC mode asks for a block again with 'C'
                // (this system's receiver does, and lrzsz's senders take it
                // so); streaming resends nothing.
                if (settings.streaming) break;
                [[fallthrough]];
            case NAK:
                ++file_info.errors;
                must_send = true;
                show_retry("NAK block ", block, retry);
                if (block_tx.block_size == LONG_BLOCK && block_tx.first_short_block == INT64_MAX &&
                    ++long_refusals >= LONG_REFUSALS) {
                    // The refused block goes out again as 128-byte blocks
                    // under its own number when the receiver surely lacks
                    // it; otherwise the drop waits for the first block never
                    // sent.
                    const bool lacks_it = only_refused && block == highest_sent && block > furthest;
                    short_blocks_from(lacks_it ? block : highest_sent + 1);
                    set_block_size(block < block_tx.first_short_block ? LONG_BLOCK : SHORT_BLOCK);
                }
                break;
            case TIMEOUT:
                show_retry("Timeout on block ", block, retry);
                ++file_info.errors;
                only_refused = false;
                break;
            case CAN:
                return fail(acknowledged);
            case RCDO:
                report_carrier_lost();
                return fail(acknowledged);
            default:
                // A garbled answer: the block goes again at once rather than
                // after the receiver's timeout. Had it been an acknowledgement,
                // the receiver acknowledges the copy as a block it holds.
                only_refused = false;
                if (!settings.streaming) {
                    ++file_info.errors;
                    must_send = true;
                    show_retry("Bad answer to block ", block, retry);
                }
                break;
            }
        }
        if (++retry > MAX_RETRY) {
            show_text("\n Too many errors\n");
            com_cancel();
            return fail(acknowledged);
        }
    }

    // Acknowledged data counts as sent whatever the answer to EOT, unless
    // the receiver cancels in its place; streamed data only when the EOT is
    // acknowledged.
    int c = TIMEOUT;
    for (retry = 0; retry < MAX_RETRY; ++retry) {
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
    if (c == CAN || (settings.streaming && c != ACK)) return fail(acknowledged);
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
            show_field(Field::BLOCK_NUMBER, "%d", 1);
            show_line_status("Sending block 1");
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
