// ZMODEM sender: the handshake with the receiver, the offer of each file,
// the streaming of its data in subpackets with resend recovery, and the
// end of the batch.
//
// Subpackets stream without waiting while the receiver says nothing; its
// messages are noticed by looking at the reverse channel after every
// subpacket. Every resend request shortens the subpackets, a run of good
// ones lengthens them again.
#include <cstdio>
#include <cstring>

#include "common/file_info.h"
#include "common/settings.h"
#include "crc/crc.h"
#include "display/display.h"
#include "link/port.h"
#include "transfer/file_access.h"
#include "transfer/result_log.h"
#include "zmodem/zm_codec.h"
#include "zmodem/zm_engines.h"
#include "zmodem/zm_frame.h"

namespace krt {

namespace {

constexpr int ZM_BUF_SIZE = 1024;

// Answers that do not move the file on, as the receiver counts its own
// failures: offers, header reads that need a ZNAK, ZEOFs, ZFINs.
constexpr int SEND_RETRIES = 10;
// Resend requests in a row that ask for no byte beyond the last one asked
// for. A receiver asks at most once per failure and once per stale ZEOF.
constexpr int RESEND_LIMIT = 3 * SEND_RETRIES;
// ZSINIT offers before the handshake is given up.
constexpr int ZSINIT_TRIES = 20;
// Headers read while waiting for the receiver's first ZRINIT.
constexpr int RECEIVER_INIT_READS = 10;
// The shortest subpacket resend requests shorten to.
constexpr int MIN_SUBPACKET = 64;

// One call of the sender (one file): its header and data buffer, whether
// its result line was written, and the state of its data.
struct Sender {
    uint8_t buf[ZM_BUF_SIZE] = {};
    bool result_logged = false;
    int max_len = ZM_BUF_SIZE;  // the longest subpacket the receiver takes
    int blk_len = 0;            // the current subpacket length
    int good_needed = 0;        // good subpackets in a row before it doubles
    int good_count = 0;
    int32_t frame_room = 0;     // what the receiver's buffer holds of this frame yet
    // The furthest position asked for, and the requests since that asked
    // for nothing beyond it.
    uint64_t furthest_asked = 0;
    int resends_in_place = 0;
    int eof_acks = 0;  // ZACKs answering ZEOF in a row
    int32_t drain_limit = 0;
};

// The attention string this sender asks for: Ctrl-C alone. The receiver
// plays it before every resend request; a pause in it would cost a second
// of the line for every error (and some receivers never come back from it).
constexpr uint8_t ATTN_FIELD[ZM_ATTN_SIZE] = {0x03};

void skipped_by_receiver() { show_status("Other end skipped file"); }

// Bytes sent since the first position asked for; a resend from before it
// counts none, never a wrapped figure.
uint64_t bytes_sent() {
    return zm_state.tx_pos > zm_state.start_pos ? zm_state.tx_pos - zm_state.start_pos : 0;
}

void log_failed_file(Sender& s) {
    log_result('E', file_info.errors, bytes_sent());
    s.result_logged = true;
}

void log_sent_file(Sender& s) {
    log_result('s', file_info.errors, bytes_sent());
    s.result_logged = true;
}

// A position past the end of the file holds nothing to send: such a request
// is an error, never data or an end of file there. Exactly at the end it is
// a resume with nothing left.
bool position_in_file(uint32_t pos) { return static_cast<int64_t>(pos) <= file_info.size; }

void show_bad_position(uint32_t pos) {
    std::snprintf(msg_buf, sizeof msg_buf, "ZRPOS hdr, %lu is beyond the end (%lld bytes)\n",
                  static_cast<unsigned long>(pos), static_cast<long long>(file_info.size));
    show_status(msg_buf);
}

// A receiver that never gets anywhere is told the transfer is over.
int give_up() {
    show_status("Transfer cancelled");
    com_cancel();
    return ERROR;
}

int zsinit_exchange() {
    for (int attempt = 0; attempt < ZSINIT_TRIES; ++attempt) {
        zm_store_pos(0);
        if (settings.escape_ctl) {
            zm_state.tx_header[ZF0] |= TESCCTL;
            zm_send_hex_header(ZHDR_LEN, ZSINIT, zm_state.tx_header);
        } else {
            zm_send_bin_header(ZHDR_LEN, ZSINIT, zm_state.tx_header);
        }
        zm_send_data(ATTN_FIELD, ZM_ATTN_SIZE, ZCRCW);
        int c = zm_get_header(zm_state.rx_header, 1);
        // A receiver announces itself at start and again for the ZRQINIT,
        // so one more ZRINIT is usually on its way. Sending ZSINIT again for
        // it would be answered by a second ZACK, that one by a second ZFILE,
        // and that by a second ZRPOS in the middle of the data.
        if (c == ZRINIT) c = zm_get_header(zm_state.rx_header, 1);
        if (c == ZACK) return OK;
        if (c == ZCAN) return ERROR;
    }
    return ERROR;
}

int take_receiver_init() {
    const uint8_t* h = zm_state.rx_header;
    zm_state.var_headers = (h[ZF1] & CANVHDR) ? 1 : 0;
    zm_state.rx_flags = h[ZF0];
    zm_state.tx_format = (zm_state.rx_flags & CANFC32) ? 1 : 0;
    if (zm_state.rx_flags & ESCCTL) settings.escape_ctl = 1;
    zm_state.rx_buf_len = static_cast<uint16_t>(h[ZP0] | h[ZP1] << 8);
    if (settings.block_len != 0) {
        const auto limit = static_cast<uint16_t>(settings.block_len);
        if (zm_state.rx_buf_len == 0 || limit < zm_state.rx_buf_len) zm_state.rx_buf_len = limit;
    }
    if (file_info.xfer_option == ZTRLE && (zm_state.rx_flags & CANRLE)) {
        zm_state.tx_format = 2;
    } else {
        file_info.xfer_option = 0;
    }
    return zsinit_exchange();
}

// CRC-32 of the first `length` bytes of the file (all of it when shorter).
uint32_t crc_of_file_start(uint64_t length) {
    seek_sent_file(0);
    uint8_t chunk[ZM_BUF_SIZE];
    uint32_t crc = 0xFFFFFFFF;
    while (length > 0) {
        const int n = read_sent_bytes(chunk, length < sizeof chunk ? static_cast<int>(length) : ZM_BUF_SIZE);
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) crc = crc32_update(chunk[i], crc);
        length -= static_cast<uint64_t>(n);
    }
    return ~crc;
}

// CRC-32 of the first rx_pos - 1 bytes of the file (all of it when rx_pos
// is 0 or beyond the end), remembered for a repeated request.
void answer_crc_request() {
    if (zm_state.rx_pos != zm_state.crc_req_len) {
        zm_state.crc_req_value = crc_of_file_start(zm_state.rx_pos == 0 ? UINT64_MAX : zm_state.rx_pos - 1u);
        zm_state.crc_req_len = zm_state.rx_pos;
    }
    zm_store_pos(zm_state.crc_req_value);
    zm_send_bin_header(ZHDR_LEN, ZCRC, zm_state.tx_header);
}

void seek_to(uint64_t pos) { seek_sent_file(static_cast<int64_t>(pos)); }

// Reads the receiver's answer; resend requests reposition the file.
int zm_sync() {
    for (int naks = 0;; ++naks) {
        const int c = zm_get_header(zm_state.rx_header, 0);
        com_purge_input();
        switch (c) {
        case TIMEOUT:
        case RCDO:
        case ZABORT:
        case ZFIN:
        case ZCAN:
            return ERROR;
        case ZRINIT:
        case ZACK:
            return c;
        case ZSKIP:
            skipped_by_receiver();
            return ZSKIP;
        case ZRPOS:
            if (!position_in_file(zm_state.rx_pos)) {
                show_bad_position(zm_state.rx_pos);
                ++file_info.errors;
                if (naks == SEND_RETRIES) {
                    com_cancel();
                    return ERROR;
                }
                zm_send_bin_header(ZHDR_LEN, ZNAK, zm_state.tx_header);
                break;
            }
            seek_to(zm_state.rx_pos);
            zm_state.tx_pos = zm_state.rx_pos;
            std::snprintf(msg_buf, sizeof msg_buf, "ZRPOS hdr, resend from %ld\n",
                          static_cast<long>(zm_state.rx_pos));
            show_status(msg_buf);
            ++file_info.errors;
            return ZRPOS;
        default:
            if (naks == SEND_RETRIES) {
                com_cancel();
                return ERROR;
            }
            zm_send_bin_header(ZHDR_LEN, ZNAK, zm_state.tx_header);
            break;
        }
    }
}

int first_subpacket_len() {
    switch (settings.line) {
    case 300: return 128;
    case 1200: return 256;
    default: return 512;
    }
}

// Where the data of a file stands: a look at the reverse channel, a frame
// to start, a subpacket to send, an answer to wait for, the rest of an
// answer to read through, the end of the file to send; or its end.
enum class DataStep : uint8_t { MORE, FRAME, SUBPACKET, WAIT, DRAIN, END_OF_FILE, SENT, SKIPPED, FAILED };

void start_data(Sender& s) {
    file_info.errors = 0;
    s.max_len = (zm_state.rx_buf_len != 0 && zm_state.rx_buf_len < ZM_BUF_SIZE) ? zm_state.rx_buf_len : ZM_BUF_SIZE;
    s.blk_len = first_subpacket_len();
    s.good_needed = ZM_BUF_SIZE / s.blk_len + 1;
    if (s.blk_len > s.max_len) s.blk_len = s.max_len;
    s.good_count = 0;
    s.frame_room = 0;
    s.furthest_asked = zm_state.start_pos;
    s.resends_in_place = 0;
    s.eof_acks = 0;
    s.drain_limit = zm_garbage_budget();
}

// A run of good subpackets doubles their length, up to the longest.
void lengthen_after_good(Sender& s) {
    if (s.max_len > s.blk_len && ++s.good_count > s.good_needed) {
        s.blk_len = s.blk_len * 2 > s.max_len ? s.max_len : s.blk_len * 2;
        s.good_count = 0;
    }
}

// A resend request quarters the length.
void shorten_after_resend(Sender& s) {
    s.good_count = 0;
    s.blk_len /= 4;
    if (s.blk_len < MIN_SUBPACKET) s.blk_len = MIN_SUBPACKET;
    if (s.blk_len > s.max_len) s.blk_len = s.max_len;
    s.good_needed = ZM_BUF_SIZE / s.blk_len + 1;
}

// A resend request (ZRPOS) goes on while requests still get somewhere;
// otherwise the file fails with its line and the receiver is told.
bool take_resend_request(Sender& s) {
    if (zm_state.rx_pos > s.furthest_asked) {
        s.furthest_asked = zm_state.rx_pos;
        s.resends_in_place = 0;
        return true;
    }
    if (++s.resends_in_place <= RESEND_LIMIT) return true;
    log_failed_file(s);
    give_up();
    return false;
}

// The answers that end a file's data the same way wherever they come.
DataStep end_by_answer(Sender& s, int answer) {
    switch (answer) {
    case ZRINIT:
        log_sent_file(s);
        return DataStep::SENT;
    case ZSKIP:
        skipped_by_receiver();
        log_failed_file(s);
        return DataStep::SKIPPED;
    default:
        show_status("Transfer cancelled");
        log_failed_file(s);
        return DataStep::FAILED;
    }
}

enum class Drained : uint8_t { QUIET, INTERRUPTED, CARRIER_LOST };

// What the receiver sent while data went out. Its header starts with ZPAD,
// its cancel with CAN; other bytes are dropped, as many as a header read
// would skip.
Drained drain_reverse_channel(const Sender& s) {
    for (int32_t taken = 0; taken < s.drain_limit && com_rx_ready(); ++taken) {
        const int c = com_getc(1);
        if (c == RCDO) return Drained::CARRIER_LOST;
        if (c == CAN || c == ZPAD) return Drained::INTERRUPTED;
    }
    return Drained::QUIET;
}

// Positions go into the header's 32-bit field: a file of 4 GiB or more is
// refused before its offer, so they fit.
void start_frame(Sender& s) {
    s.frame_room = zm_state.rx_buf_len;
    zm_store_pos(static_cast<uint32_t>(zm_state.tx_pos));
    zm_send_bin_header(ZHDR_LEN, ZDATA, zm_state.tx_header);
}

// How a subpacket of n bytes ends: the last of the file, the last the
// receiver's buffer holds (it answers then), or one more of a stream.
uint8_t subpacket_end(Sender& s, int n) {
    if (n < s.blk_len) return ZCRCE;
    if (zm_state.rx_buf_len != 0 && (s.frame_room -= n) <= 0) return ZCRCW;
    return ZCRCG;
}

DataStep send_subpacket(Sender& s) {
    const int n = read_block(s.buf, s.blk_len);
    const uint8_t end = subpacket_end(s, n);
    zm_send_data(s.buf, n, end);
    show_progress(static_cast<int16_t>(n), static_cast<int64_t>(zm_state.tx_pos));
    zm_state.tx_pos += static_cast<uint64_t>(n);

    if (!com_carrier()) {
        report_carrier_lost();
        return DataStep::FAILED;  // the failed file's line follows
    }
    if (check_operator_abort()) {
        log_failed_file(s);
        return DataStep::FAILED;
    }
    lengthen_after_good(s);
    if (end == ZCRCW) return DataStep::WAIT;
    switch (drain_reverse_channel(s)) {
    case Drained::CARRIER_LOST:
        return DataStep::FAILED;
    case Drained::INTERRUPTED:
        // The frame ends at once, so that the receiver's header is read.
        com_purge_output();
        zm_send_data(s.buf, 0, ZCRCE);
        return DataStep::WAIT;
    case Drained::QUIET:
        break;
    }
    return end == ZCRCG ? DataStep::SUBPACKET : DataStep::END_OF_FILE;
}

DataStep wait_for_answer(Sender& s) {
    com_purge_output();
    const int answer = zm_sync();
    switch (answer) {
    case ZRPOS:
        if (!take_resend_request(s)) return DataStep::FAILED;
        shorten_after_resend(s);
        return DataStep::DRAIN;
    case ZACK:
        return DataStep::DRAIN;
    default:
        return end_by_answer(s, answer);
    }
}

// After an answer: the rest of what the receiver sent is read through; a
// further header of its is waited for.
DataStep drain_after_answer(const Sender& s) {
    switch (drain_reverse_channel(s)) {
    case Drained::CARRIER_LOST: return DataStep::FAILED;
    case Drained::INTERRUPTED: return DataStep::WAIT;
    case Drained::QUIET: break;
    }
    return DataStep::FRAME;
}

DataStep send_end_of_file(Sender& s) {
    zm_store_pos(static_cast<uint32_t>(zm_state.tx_pos));
    zm_send_bin_header(ZHDR_LEN, ZEOF, zm_state.tx_header);
    const int answer = zm_sync();
    switch (answer) {
    case ZRPOS:
        if (!take_resend_request(s)) return DataStep::FAILED;
        s.eof_acks = 0;
        return DataStep::MORE;
    case ZACK:
        if (++s.eof_acks == SEND_RETRIES) {
            log_failed_file(s);
            give_up();
            return DataStep::FAILED;
        }
        return DataStep::END_OF_FILE;  // ZEOF again
    default:
        return end_by_answer(s, answer);
    }
}

// The data of a file from the position asked for: OK when the receiver took
// it all, ZSKIP when it skipped the file, ERROR.
int zm_send_file_data(Sender& s) {
    start_data(s);
    DataStep step = DataStep::MORE;
    for (;;) {
        switch (step) {
        case DataStep::MORE:
            step = com_rx_ready() ? DataStep::WAIT : DataStep::FRAME;
            break;
        case DataStep::FRAME:
            start_frame(s);
            step = DataStep::SUBPACKET;
            break;
        case DataStep::SUBPACKET:
            step = send_subpacket(s);
            break;
        case DataStep::WAIT:
            step = wait_for_answer(s);
            break;
        case DataStep::DRAIN:
            step = drain_after_answer(s);
            break;
        case DataStep::END_OF_FILE:
            step = send_end_of_file(s);
            break;
        case DataStep::SENT:
            return OK;
        case DataStep::SKIPPED:
            return ZSKIP;
        case DataStep::FAILED:
            return ERROR;
        }
    }
}

// Offers the file until the receiver asks for data, skips it, or fails.
int offer_file(Sender& s, int info_len) {
    // Offers and the headers that answer none of them (a check request)
    // share one budget. A receiver announces itself again for every end of
    // the last file that reaches it, stale ones too: its announcements have
    // a budget of their own.
    int tries_left = SEND_RETRIES;
    int announcements_left = RESEND_LIMIT;
    for (;;) {
        if (tries_left <= 0) return give_up();
        zm_state.tx_header[ZF3] = 0;
        zm_state.tx_header[ZF2] = static_cast<uint8_t>(file_info.xfer_option);
        zm_state.tx_header[ZF1] = 0;
        zm_state.tx_header[ZF0] = 0;
        zm_send_bin_header(ZHDR_LEN, ZFILE, zm_state.tx_header);
        zm_send_data(s.buf, info_len, ZCRCW);

        bool offer_again = false;
        while (!offer_again) {
            if (tries_left-- == 0) return give_up();
            const int c = zm_get_header(zm_state.rx_header, 0);
            switch (c) {
            case ZRINIT:
                if (--announcements_left > 0) ++tries_left;
                break;
            case ZRPOS:
                // Beyond the end: no answer to this offer; it goes out again.
                if (!position_in_file(zm_state.rx_pos)) {
                    show_bad_position(zm_state.rx_pos);
                    offer_again = true;
                    break;
                }
                seek_to(zm_state.rx_pos);
                zm_state.tx_pos = zm_state.start_pos = zm_state.rx_pos;
                com_purge_input();
                return zm_send_file_data(s);
            case ZCRC:
                answer_crc_request();
                break;
            case ZSKIP:
            case ZFERR:
                skipped_by_receiver();
                log_failed_file(s);
                return ZSKIP;
            case TIMEOUT:
            case ZABORT:
            case ZFIN:
            case ZCAN:
                skipped_by_receiver();
                log_failed_file(s);
                return ERROR;
            case RCDO:
                return ERROR;
            default:
                offer_again = true;
                break;
            }
        }
    }
}

}  // namespace

void zm_send_start() {
    com_send_string("rz\r");
    zm_store_pos(0);
    zm_send_hex_header(ZHDR_LEN, ZRQINIT, zm_state.tx_header);
}

namespace {

int read_receiver_init() {
    for (int n = 0; n < RECEIVER_INIT_READS; ++n) {
        const int c = zm_get_header(zm_state.rx_header, 0);
        switch (c) {
        case ZRINIT:
            return take_receiver_init();
        case ZCHALLENGE:
            zm_store_pos(zm_state.rx_pos);
            zm_send_hex_header(ZHDR_LEN, ZACK, zm_state.tx_header);
            break;
        case ZCOMMAND:
            zm_store_pos(0);
            zm_send_hex_header(ZHDR_LEN, ZRQINIT, zm_state.tx_header);
            break;
        case TIMEOUT:
        case RCDO:
        case ZCAN:
            return ERROR;
        case ZRQINIT:
            // A receiver that announces a command is not answered.
            if (zm_state.rx_header[ZF0] == ZCOMMAND) break;
            zm_send_hex_header(ZHDR_LEN, ZNAK, zm_state.tx_header);
            break;
        default:
            zm_send_hex_header(ZHDR_LEN, ZNAK, zm_state.tx_header);
            break;
        }
    }
    return ERROR;
}

}  // namespace

int zm_get_receiver_init() {
    show_status("Awaiting pathname NAK");
    if (read_receiver_init() == OK) return OK;
    // The first file was on its way: it failed with the handshake.
    log_result(0, 0, 0);
    log_result('E', 0, 0);
    return ERROR;
}

int zm_send_file() {
    if (open_for_send() != 0) return -1;
    settings.protocol_name = protocol_names[PROTO_ZMODEM + zm_state.tx_format];
    // Positions are 32 bits on the wire: the end of a larger file cannot be
    // named. It is refused before its offer, and the receiver, waiting for
    // one, is told the transfer is over.
    if (check_size_limit(file_info.size, MAX_SIZE_32) != 0) {
        close_sent_file();
        log_result(0, 0, 0);
        log_result('E', 0, 0);
        com_cancel();
        return -1;
    }
    show_file_header(settings.protocol_name);
    Sender s;
    const int info_len = zm_build_file_info(s.buf, ZM_BUF_SIZE, file_info.short_name, file_info.size,
                                            file_info.mtime, file_info.mode);
    log_result(0, 0, 0);
    zm_state.crc_req_len = 0xFFFFFFFF;
    zm_state.tx_pos = 0;
    zm_state.start_pos = 0;
    const int r = offer_file(s, info_len);
    // Every way a file fails ends with its line, carrier loss included.
    if (r == ERROR && !s.result_logged) log_failed_file(s);
    close_sent_file();
    return r == ERROR ? -1 : 0;
}

void zm_send_end() {
    for (int n = 0; n < SEND_RETRIES; ++n) {
        zm_store_pos(0);
        zm_send_bin_header(ZHDR_LEN, ZFIN, zm_state.tx_header);
        switch (zm_get_header(zm_state.rx_header, 0)) {
        case ZFIN:
            com_putc('O');
            com_putc('O');
            com_drain();
            return;
        case ZCAN:
        case TIMEOUT:
        case RCDO:
            return;
        default:
            break;
        }
    }
}

}  // namespace krt
