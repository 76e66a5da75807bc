// ZMODEM receiver: announces itself with ZRINIT, takes the sender's
// options and each file's header, receives the data with resend requests
// on every error, and ends the batch with the ZFIN exchange.
//
// Everything a sender says is outside input: the name is reduced to a last
// component this side chooses the form of, texts are cut and cleaned before
// they reach the screen, and no command is ever carried out.
#include <cstdio>
#include <cstring>

#include "common/file_info.h"
#include "common/settings.h"
#include "display/display.h"
#include "link/port.h"
#include "transfer/file_access.h"
#include "transfer/received_name.h"
#include "transfer/result_log.h"
#include "zmodem/zm_codec.h"
#include "zmodem/zm_engines.h"
#include "zmodem/zm_frame.h"

namespace krt {

namespace {

constexpr int ZM_BUF_SIZE = 1024;
constexpr int RETRY_BUDGET = 10;
// Headers read in one handshake attempt (answers that ask for no new
// announcement: ZSINIT, ZFREECNT, ZCOMPL, a spoilt ZFILE).
constexpr int READS_PER_ATTEMPT = 10;
// Rounds that ask again without using a retry (ZEOF at another position,
// a repeated ZFILE), in a row without good data. After a resend request
// the rest of the old frame, its ZEOF too, can cost one for every retry.
constexpr int ROUND_BUDGET = 2 * RETRY_BUDGET;
// Announcements (ZRINIT) before the handshake is given up.
constexpr int HANDSHAKE_ATTEMPTS = 10;
// ZCOMPL sent after a refused command until the sender's ZFIN.
constexpr int ZCOMPL_TRIES = 10;
// ZFIN answers at the end until the sender's "OO".
constexpr int ZFIN_TRIES = 3;

// One call of the receiver: the last offer read and the file under way.
struct Receiver {
    uint8_t buf[ZM_BUF_SIZE] = {};  // the last data read: a file header, a command, a subpacket
    // Of the last ZFILE header: its conversion flag and its format.
    uint8_t conversion = 0;
    uint8_t format = 0;
    // The current file was offered and taken up: its result line is owed
    // until it is written.
    bool result_owed = false;
    int retries = RETRY_BUDGET;  // of the current file, renewed by good data
    int rounds = ROUND_BUDGET;
};

void send_hex(int type) { zm_send_hex_header(ZHDR_LEN, type, zm_state.tx_header); }

// Length of a text from the sender: up to its NUL, within the data.
int remote_text_len(const uint8_t* text, int len) {
    int n = 0;
    while (n < len && text[n] != 0) ++n;
    return n;
}

// After ZFIN from the sender: answer ZFIN until its "OO" (or silence).
void zm_finish() {
    zm_store_pos(0);
    for (int n = 0; n < ZFIN_TRIES; ++n) {
        send_hex(ZFIN);
        const int b = com_getc(100);
        if (b == 'O') {
            com_getc(1);
            return;
        }
        if (b == TIMEOUT || b == RCDO) return;
    }
}

void refuse_command(const Receiver& r) {
    char text[MSG_BUF_SIZE];
    const char* const format = "ZCOMMAND: [%s], ignored\n";
    const std::size_t room = MSG_BUF_SIZE - (std::strlen(format) - 2);
    copy_remote_text(text, room, r.buf, static_cast<std::size_t>(remote_text_len(r.buf, zm_state.rx_count)));
    std::snprintf(msg_buf, sizeof msg_buf, format, text);
    show_status(msg_buf);
}

// Handshake: ZFILE (its data in r.buf), ZCOMPL (nothing more to receive),
// or ERROR.
int zm_receiver_init(Receiver& r) {
    show_status("Awaiting pathname NAK");
    zm_state.tx_format = 0;
    for (int attempt = 0; attempt < HANDSHAKE_ATTEMPTS; ++attempt) {
        zm_store_pos(0);
        zm_state.tx_header[ZF1] = CANVHDR;
        zm_state.tx_header[ZF0] = static_cast<uint8_t>(CANFDX | CANOVIO | CANFC32 | CANRLE |
                                                       (settings.escape_ctl ? ESCCTL : 0));
        send_hex(zm_state.init_type);

        bool next_attempt = false;
        for (int reads = 0; !next_attempt; ++reads) {
            if (reads == READS_PER_ATTEMPT) break;
            const int c = zm_get_header(zm_state.rx_header, 0);
            switch (c) {
            case ZSINIT: {
                settings.escape_ctl = (zm_state.rx_header[ZF0] & TESCCTL) ? 1 : 0;
                uint8_t attn[ZM_ATTN_SIZE];
                if (zm_read_data(attn, ZM_ATTN_SIZE) == GOT_CRCW) {
                    std::memcpy(zm_state.attn, attn, static_cast<std::size_t>(zm_state.rx_count));
                    zm_state.attn[zm_state.rx_count] = 0;
                    zm_store_pos(1);
                    send_hex(ZACK);
                } else {
                    send_hex(ZNAK);
                }
                break;
            }
            case ZFILE:
                r.conversion = zm_state.rx_header[ZF0];
                r.format = zm_state.rx_format;
                if (zm_state.rx_header[ZF3] & ZCANVHDR) zm_state.var_headers = 1;
                zm_state.init_type = ZRINIT;
                if (zm_read_data(r.buf, ZM_BUF_SIZE) == GOT_CRCW) return ZFILE;
                send_hex(ZNAK);
                break;
            case ZFREECNT: {
                // The answer is a 32-bit position: a larger figure is the
                // largest it holds.
                const uint64_t free_bytes = disk_free(file_info.full_name);
                zm_store_pos(static_cast<uint32_t>(free_bytes < MAX_SIZE_32 ? free_bytes : MAX_SIZE_32));
                send_hex(ZACK);
                break;
            }
            case ZCOMMAND:
                if (zm_read_data(r.buf, ZM_BUF_SIZE) != GOT_CRCW) {
                    send_hex(ZNAK);
                    break;
                }
                // Commands from the remote are never carried out.
                refuse_command(r);
                zm_store_pos(0);
                for (int n = 0; n < ZCOMPL_TRIES; ++n) {
                    send_hex(ZCOMPL);
                    if (zm_get_header(zm_state.rx_header, 0) == ZFIN) break;
                }
                zm_finish();
                return ZCOMPL;
            case ZFIN:
                zm_finish();
                return ZCOMPL;
            case ZCOMPL:
                break;
            // The last file's frames still on their way (resends the sender
            // made before it saw that file end): its ZEOF is answered again,
            // in case the answer was lost; its data is read through. Neither
            // is a failed attempt.
            case ZEOF:
                send_hex(zm_state.init_type);
                break;
            case ZDATA:
                break;
            case ZCAN:
            case RCDO:
                return ERROR;
            default:
                next_attempt = true;
                break;
            }
        }
    }
    return ERROR;
}

// Name, size and date of the offered file, and its storage file: OK,
// ZSKIP when it is refused, ERROR when the run must end.
int zm_file_header(Receiver& r) {
    log_result(0, 0, 0);
    r.result_owed = true;
    file_info.binary = r.conversion == ZCNL ? 0 : 1;
    const ZmFileInfoText info = zm_parse_file_info(r.buf, zm_state.rx_count);
    // A negative size is no size.
    file_info.size = info.size > 0 ? info.size : 0;
    file_info.mtime = info.mtime;

    // The name comes first, so that a file refused for its size or for the
    // space it needs is named on the screen and in its line.
    if (file_info.short_name[0] == '\0') {
        if (!make_received_name(info.name, info.name_len, file_info.short_name, SHORT_NAME_SIZE)) {
            char shown[MSG_BUF_SIZE / 2];
            copy_remote_text(shown, sizeof shown, info.name, static_cast<std::size_t>(info.name_len));
            std::snprintf(msg_buf, sizeof msg_buf, "Cannot write to %s!", shown);
            show_error(msg_buf);
            return ZSKIP;
        }
        char full[FULL_NAME_SIZE];
        std::snprintf(full, sizeof full, "%s%s", file_info.dir_part, file_info.short_name);
        set_full_name(full);
    }
    // Positions are 32 bits: the end of a larger file cannot be named, and
    // the sender is asked to skip it.
    if (check_size_limit(file_info.size, MAX_SIZE_32) != 0) return ZSKIP;
    if (check_disk_space(file_info.size) != 0) return ERROR;
    if (create_for_receive() != 0) return ZSKIP;
    settings.protocol_name = protocol_names[PROTO_ZMODEM + (r.format > 2 ? 0 : r.format)];
    show_file_header(settings.protocol_name);
    return OK;
}

// Before a resend request: whatever has arrived is the rest of the frame
// being left, and goes unread; then the sender's attention string.
void before_request(bool attention) {
    com_purge_input();
    if (attention) com_send_string(reinterpret_cast<const char*>(zm_state.attn));
}

void show_retry(int retries_left) {
    std::snprintf(msg_buf, sizeof msg_buf, "ERROR, offset %llu, retry %d\n",
                  static_cast<unsigned long long>(zm_state.rx_bytes), retries_left);
    show_status(msg_buf);
    ++file_info.errors;
}

// Where the data of a file stands: a resend request to make, a header to
// read, a subpacket to read, or its end.
enum class FileStep : uint8_t { ASK, NEXT_HEADER, DATA, STORED, FAILED };

// False when the file's retries are used up.
bool use_retry(Receiver& r) {
    if (r.retries == 0) return false;
    --r.retries;
    return true;
}

// After a damaged or missing answer: a retry, the request shown, and the
// data asked for again.
FileStep after_error(Receiver& r, bool attention) {
    if (!use_retry(r)) return FileStep::FAILED;
    show_retry(r.retries);
    before_request(attention);
    return FileStep::ASK;
}

// A round that asks again without using a retry.
FileStep next_round(Receiver& r) { return --r.rounds < 0 ? FileStep::FAILED : FileStep::ASK; }

// A ZDATA header: its data is read when it starts where the file stands.
FileStep data_header(Receiver& r) {
    if (zm_state.rx_pos == zm_state.rx_bytes) return FileStep::DATA;
    if (!use_retry(r)) return FileStep::FAILED;
    std::snprintf(msg_buf, sizeof msg_buf, "Bad data subpacket; here=%llu, there=%lu\n",
                  static_cast<unsigned long long>(zm_state.rx_bytes), static_cast<unsigned long>(zm_state.rx_pos));
    show_status(msg_buf);
    before_request(true);
    return FileStep::ASK;
}

// A ZEOF header: at the position the file stands it ends the file, which is
// stored then; anywhere else it is stale and the data is asked for again.
FileStep end_of_file(Receiver& r) {
    if (zm_state.rx_pos == zm_state.rx_bytes) {
        // The last bytes reach the disk at the close: only a file that is
        // whole on disk is received.
        if (finish_received_file(zm_state.rx_bytes) != 0) return FileStep::FAILED;
        r.result_owed = false;
        return FileStep::STORED;
    }
    std::snprintf(msg_buf, sizeof msg_buf, "Bad EOF; me=%llu, him=%lu\n",
                  static_cast<unsigned long long>(zm_state.rx_bytes), static_cast<unsigned long>(zm_state.rx_pos));
    show_status(msg_buf);
    return next_round(r);
}

// The header that follows a request or ends a frame.
FileStep read_file_header(Receiver& r) {
    const int h = zm_get_header(zm_state.rx_header, 0);
    switch (h) {
    case ZDATA:
        return data_header(r);
    case ZEOF:
        return end_of_file(r);
    case TIMEOUT:
    case ZNAK:
    case ERROR:
    // A sender still streaming the frame this side asked to leave (far
    // ahead in buffers, or deaf to the request for a while) is no reason to
    // give the file up: ask again, within the budget.
    case TOO_MUCH_GARBAGE:
        return after_error(r, h != TIMEOUT && h != ZNAK);
    case ZFILE:
        zm_read_data(r.buf, ZM_BUF_SIZE);
        return next_round(r);
    default:
        return FileStep::FAILED;
    }
}

// A good subpacket (`end` tells how it ended): stored, acknowledged where
// its end asks for it.
FileStep store_subpacket(Receiver& r, int end) {
    r.retries = RETRY_BUDGET;
    r.rounds = ROUND_BUDGET;
    // Data past 4 GiB - 1 (a file offered without a size, or larger than
    // offered) has no position to be asked for again or ended at: the file
    // fails before that data is stored.
    if (check_size_limit(static_cast<int64_t>(zm_state.rx_bytes) + zm_state.rx_count, MAX_SIZE_32) != 0)
        return FileStep::FAILED;
    if (write_block(r.buf, zm_state.rx_count) != 0) return FileStep::FAILED;
    zm_state.rx_bytes += static_cast<uint64_t>(zm_state.rx_count);
    show_progress(zm_state.rx_count, static_cast<int64_t>(zm_state.rx_bytes));
    switch (end) {
    case GOT_CRCG:
        return FileStep::DATA;
    case GOT_CRCQ:
        zm_store_pos(static_cast<uint32_t>(zm_state.rx_bytes));
        send_hex(ZACK);
        return FileStep::DATA;
    case GOT_CRCW:
        zm_store_pos(static_cast<uint32_t>(zm_state.rx_bytes));
        send_hex(ZACK);
        return FileStep::NEXT_HEADER;
    default:  // GOT_CRCE
        return FileStep::NEXT_HEADER;
    }
}

// The next subpacket of a frame.
FileStep read_subpacket(Receiver& r) {
    const int d = zm_read_data(r.buf, ZM_BUF_SIZE);
    if (zm_is_frame_end(d)) return store_subpacket(r, d);
    switch (d) {
    case ZCAN:
        show_status("Transfer cancelled");
        return FileStep::FAILED;
    case RCDO:
        report_carrier_lost();
        return FileStep::FAILED;
    default:  // TIMEOUT, ERROR (bad check, too long, bad escape, garbled)
        return after_error(r, d != TIMEOUT);
    }
}

// One file: its header taken up, then its data asked for from where it
// stands until it ends. ZEOF when stored, ZSKIP when refused, ERROR.
int zm_receive_file(Receiver& r) {
    file_info.errors = 0;
    file_info.text_eof = 0;
    zm_state.rx_bytes = 0;
    const int c = zm_file_header(r);
    if (c == ZSKIP) {
        zm_state.init_type = ZSKIP;
        return ZSKIP;
    }
    if (c == ERROR) return ERROR;

    r.retries = RETRY_BUDGET;
    r.rounds = ROUND_BUDGET;
    FileStep step = FileStep::ASK;
    for (;;) {
        switch (step) {
        case FileStep::ASK:
            zm_store_pos(static_cast<uint32_t>(zm_state.rx_bytes));
            send_hex(ZRPOS);
            step = FileStep::NEXT_HEADER;
            break;
        case FileStep::NEXT_HEADER:
            step = read_file_header(r);
            break;
        case FileStep::DATA:
            step = read_subpacket(r);
            break;
        case FileStep::STORED:
            return ZEOF;
        case FileStep::FAILED:
            return ERROR;
        }
    }
}

void refuse_additional_file(const Receiver& r) {
    const char* const prefix = "\rRefusing additional file [";
    const ZmFileInfoText info = zm_parse_file_info(r.buf, zm_state.rx_count);
    char name[MSG_BUF_SIZE];
    const std::size_t room = MSG_BUF_SIZE - std::strlen(prefix) - std::strlen("]\n");
    copy_remote_text(name, room, info.name, static_cast<std::size_t>(info.name_len));
    for (char* p = name; *p != '\0'; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    show_text("%s%s]\n", prefix, name);
}

// The loop over the files of a batch: 0 when the sender ended it, -1.
int zm_receive_files(Receiver& r) {
    for (;;) {
        const int c = zm_receive_file(r);
        if (c == ERROR) discard_received_file();
        // One line for every file taken up that did not arrive whole,
        // refused ones included.
        if (r.result_owed) {
            log_result('E', file_info.errors, zm_state.rx_bytes);
            r.result_owed = false;
        }
        if (c == ERROR) return -1;
        int c2 = zm_receiver_init(r);
        if (c2 == ZFILE && settings.batch) {
            file_info.short_name[0] = '\0';
            continue;
        }
        // A receive with a name takes one file and refuses every further one.
        while (c2 == ZFILE) {
            refuse_additional_file(r);
            zm_store_pos(0);
            send_hex(ZSKIP);
            c2 = zm_receiver_init(r);
        }
        return c2 == ZCOMPL ? 0 : -1;
    }
}

}  // namespace

int zm_receive() {
    Receiver r;
    zm_state.init_type = ZRINIT;
    const int c = zm_receiver_init(r);
    if (c == ZFILE) {
        if (zm_receive_files(r) == 0) return 0;
        com_cancel();
        return -1;
    }
    if (c == ZCOMPL) return 0;
    com_cancel();
    return -1;
}

}  // namespace krt
