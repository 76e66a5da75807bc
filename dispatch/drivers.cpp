// Send and receive drivers: walk the files, start the engines, count what
// went through, and close the run.
#include "dispatch/drivers.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "blockproto/block_engines.h"
#include "common/exit.h"
#include "common/file_info.h"
#include "common/program.h"
#include "common/settings.h"
#include "display/display.h"
#include "host/dos/dos_files.h"
#include "link/clock.h"
#include "link/port.h"
#include "transfer/file_access.h"
#include "transfer/result_log.h"
#include "transfer/run_names.h"
#include "zmodem/zm_engines.h"

namespace krt {

namespace {

// One run of the send loop: whether an engine has taken up a file yet (the
// ZMODEM handshake is made once, before it; later XMODEM and YMODEM files
// of a batch are announced to the remote's operator).
struct SendRun {
    bool engine_started = false;
};

// 0 or -1; FILE_PASSED_OVER for a file that cannot be opened, or that its
// protocol cannot carry: it was reported (message and failed log line)
// before any exchange, and the batch goes on without it.
constexpr int FILE_PASSED_OVER = 1;
int send_file(SendRun& run, int end_of_batch);

constexpr int LIST_LINE_SIZE = 128;
constexpr int32_t MIN_ZM_TIMEOUT = 600;

int64_t size_of(const char* name) {
    DosFileStatus st{};
    return dos_stat(name, st) && st.size > 0 ? st.size : 0;
}

constexpr char LIST_SEPARATORS[] = " \r\n;";

// A send list is read once, whatever it is (a file, a pipe, a device), and
// held whole: the totals come before the first file. What it may hold is
// bounded, so a list that never ends is refused rather than read for ever.
constexpr int64_t LIST_MAX_NAMES = 100000;
constexpr uint64_t LIST_MAX_BYTES = UINT64_C(8) << 20;

enum class ListEntry : uint8_t { END, NAME, TOO_LONG };

class ListReader {
public:
    explicit ListReader(DosTextFile& file) : file_(file) {}

    // The next name of a send list: the first token of a line, whatever
    // follows it ignored; lines without a token are skipped. A line is read
    // in pieces; what lies beyond the first piece of a long line is never a
    // name of its own. When the first token does not end within the first
    // piece, the name does not fit and the entry is TOO_LONG, `name`
    // holding its start. END also after more than LIST_MAX_BYTES.
    ListEntry next(char* piece, const char*& name) {
        for (;;) {
            bool cut = false;
            if (!read_piece(piece, cut)) return ListEntry::END;
            char* token = piece + std::strspn(piece, LIST_SEPARATORS);
            const std::size_t len = std::strcspn(token, LIST_SEPARATORS);
            const bool open_ended = token[len] == '\0';  // the token (or nothing) reaches the cut
            token[len] = '\0';
            name = token;
            bool more_name = false;  // the name goes on in the rest of the line
            char rest[LIST_LINE_SIZE];
            for (bool first = true; cut && read_piece(rest, cut); first = false) {
                const bool starts_with_text = rest[0] != '\0' && std::strchr(LIST_SEPARATORS, rest[0]) == nullptr;
                if (*token != '\0' && open_ended && first && starts_with_text) more_name = true;
                const char* later = rest + std::strspn(rest, LIST_SEPARATORS);
                if (*token == '\0' && !more_name && *later != '\0') {
                    // A name that begins beyond the first piece; its start is kept to show.
                    const std::size_t n = std::strcspn(later, LIST_SEPARATORS);
                    std::memcpy(piece, later, n);
                    piece[n] = '\0';
                    name = piece;
                    more_name = true;
                }
            }
            if (too_long_) return ListEntry::END;
            if (more_name) return ListEntry::TOO_LONG;
            if (*token != '\0') return ListEntry::NAME;
        }
    }

    bool too_long() const { return too_long_; }

private:
    // One piece of a line, at most LIST_LINE_SIZE - 1 characters. `cut`
    // tells that the line goes on past the piece. The last byte is preset so
    // that a full buffer shows even with a NUL in the line.
    bool read_piece(char* piece, bool& cut) {
        if (too_long_) return false;
        std::memset(piece, 1, LIST_LINE_SIZE);
        if (!file_.read_line(piece, LIST_LINE_SIZE)) return false;
        if (file_.bytes_read() > LIST_MAX_BYTES) {
            too_long_ = true;
            return false;
        }
        cut = piece[LIST_LINE_SIZE - 1] == '\0' && piece[LIST_LINE_SIZE - 2] != '\n';
        return true;
    }

    DosTextFile& file_;
    bool too_long_ = false;
};

// The entries of a send list in order, each text with its NUL in one store.
struct SendList {
    std::string texts;
    std::vector<std::pair<std::size_t, ListEntry>> entries;  // where each text begins, and its kind
};

[[noreturn]] void refuse_send_list(const char* text) {
    show_error(text);
    krt_exit(255);
}

SendList read_send_list() {
    DosTextFile* file = DosTextFile::open_read(settings.send_list);
    if (file == nullptr) {
        std::snprintf(msg_buf, sizeof msg_buf, "Can't open %s!", shown_name(settings.send_list).text);
        refuse_send_list(msg_buf);
    }
    ListReader reader(*file);
    SendList list;
    char piece[LIST_LINE_SIZE];
    const char* name = nullptr;
    bool too_many = false;
    for (ListEntry e; (e = reader.next(piece, name)) != ListEntry::END;) {
        if (static_cast<int64_t>(list.entries.size()) == LIST_MAX_NAMES) {
            too_many = true;
            break;
        }
        list.entries.emplace_back(list.texts.size(), e);
        list.texts.append(name);
        list.texts.push_back('\0');
    }
    const bool too_long = reader.too_long();
    delete file;
    if (too_many || too_long) {
        std::snprintf(msg_buf, sizeof msg_buf, "Send list longer than %lld names or %llu bytes: %s",
                      static_cast<long long>(LIST_MAX_NAMES), static_cast<unsigned long long>(LIST_MAX_BYTES),
                      shown_name(settings.send_list).text);
        refuse_send_list(msg_buf);
    }
    return list;
}

// 0 when the file went out or was passed over, -1 when the batch ends.
int send_named(SendRun& run, const char* name) {
    if (!take_local_name(name)) return -1;
    const int result = send_file(run, 0);
    show_file_end();
    if (result == 0) ++settings.files_done;
    return result == FILE_PASSED_OVER ? 0 : result;
}

int send_from_list(SendRun& run) {
    const SendList list = read_send_list();
    uint64_t total = 0;
    for (const auto& [at, kind] : list.entries)
        if (kind == ListEntry::NAME) total += static_cast<uint64_t>(size_of(list.texts.c_str() + at));
    show_totals(static_cast<int64_t>(list.entries.size()), total);
    int result = 0;
    for (const auto& [at, kind] : list.entries) {
        const char* name = list.texts.c_str() + at;
        if (kind == ListEntry::TOO_LONG) {
            refuse_long_name(name);
            result = -1;
        } else {
            result = send_named(run, name);
        }
        if (result != 0) break;
    }
    return result;
}

int send_from_arguments(SendRun& run, int count, char** names) {
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) total += static_cast<uint64_t>(size_of(names[i]));
    if (count > 1) {
        settings.batch = 1;
        show_totals(count, total);
    }
    int result = 0;
    for (int i = 0; i < count; ++i)
        if ((result = send_named(run, names[i])) != 0) break;
    return result;
}

int send_xy(SendRun& run, int end_of_batch) {
    if (end_of_batch) return 0;
    if (settings.batch && run.engine_started) {
        char text[MSG_BUF_SIZE];
        std::snprintf(text, sizeof text, "\r\n%s: Ready to send file %s (%s)\r\n", program_traits.tag,
                      shown_name(file_info.short_name).text, settings.protocol_name);
        com_send_string(text);
        com_send_string("Start your transfer or Press Ctrl-X 3 times to abort\r\n");
        com_drain();
    }
    run.engine_started = true;
    return xy_send(1);
}

int send_zmodem(SendRun& run, int end_of_batch) {
    if (end_of_batch) {
        zm_send_end();
        return 0;
    }
    if (!run.engine_started) {
        run.engine_started = true;
        int32_t timeout = static_cast<int32_t>(614400u / (settings.line ? settings.line : 1u));
        if (timeout < MIN_ZM_TIMEOUT) timeout = MIN_ZM_TIMEOUT;
        if (timeout > INT16_MAX) timeout = INT16_MAX;
        file_info.zm_timeout = static_cast<int16_t>(timeout);
        zm_send_start();
        if (zm_get_receiver_init() != 0) return -1;
    }
    return zm_send_file();
}

// A file that cannot be opened is found before any exchange about it, so
// that it costs the batch nothing: its message and its failed line, and the
// next file goes out.
bool can_be_opened() {
    std::FILE* f = dos_open_read(file_info.full_name);
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// The file was reported where it was found wanting: its failed line.
int pass_over() {
    log_result(0, 0, 0);
    log_result('E', file_info.errors, 0);
    return FILE_PASSED_OVER;
}

int pass_over_unopened() {
    std::snprintf(msg_buf, sizeof msg_buf, "Can't open %s!", shown_name(file_info.full_name).text);
    show_error(msg_buf);
    return pass_over();
}

// ZMODEM names positions and SEAlink the size in 32 bits: a larger file is
// passed over the same way, before its offer, and the batch goes on.
bool too_large_to_carry() {
    return (settings.protocol == 'z' || settings.protocol == 's') &&
           check_size_limit(file_info.size, MAX_SIZE_32) != 0;
}

int send_file(SendRun& run, int end_of_batch) {
    if (name_check() != 0) return -1;
    DosFileStatus st{};
    if (!dos_stat(file_info.full_name, st)) st = DosFileStatus{};
    file_info.size = st.size;
    file_info.mtime = st.mtime;
    file_info.mode = st.mode & 0xFFFFu;
    file_info.errors = 0;
    show_file_start(Direction::SEND);
    if (!end_of_batch) {
        if (!can_be_opened()) return pass_over_unopened();
        if (too_large_to_carry()) return pass_over();
        take_wire_name(file_info.short_name);
    }

    switch (settings.protocol) {
        case 'b':
        case 'g':
        case 's': {
            int (*engine)(int) = settings.protocol == 's' ? sealink_send : xy_send;
            if (!end_of_batch) return engine(1);
            // No file is in transfer: nothing may name the last one.
            file_info.full_name[0] = '\0';
            file_info.short_name[0] = '\0';
            engine(0);
            return 0;
        }
        case 'x':
        case 'y': return send_xy(run, end_of_batch);
        case 'z': return send_zmodem(run, end_of_batch);
        default: return -1;
    }
}

}  // namespace

int send_loop(int name_count, char** names) {
    SendRun run;
    const int result = settings.send_list ? send_from_list(run) : send_from_arguments(run, name_count, names);
    if (result == 0) {
        send_file(run, 1);
        show_file_end();
    }
    return result;
}

int receive_files() {
    if (name_check() != 0) return -1;
    if (file_info.short_name[0] == '\0') settings.batch = 1;
    file_info.errors = 0;
    show_file_start(Direction::RECEIVE);

    switch (settings.protocol) {
        case 'b':
        case 'g':
        case 's': {
            if (!settings.batch) {
                // The closing call answers the sender's end of batch and
                // refuses a second file. After a failure (or a batch that
                // ended empty) the sender is gone or cancelled; a second
                // call would only wait for it and log the file again.
                const int result = block_receive(1);
                if (result == 0) block_receive(0);
                return result;
            }
            for (;;) {
                const int result = block_receive(1);
                if (result == -1) return -1;
                if (result == BATCH_ENDED) return 0;
            }
        }
        case 'x':
        case 'y':
            if (file_info.short_name[0] == '\0') {
                show_text("Must give filename for Xmodem/Ymodem receive!\n");
                return -1;
            }
            return block_receive(1);
        case 'z':
            settings.window = 1400;
            file_info.zm_timeout = 100;
            return zm_receive();
        default: return -1;
    }
}

int closing_step() {
    show_file_end();
    char text[MSG_BUF_SIZE];
    if (settings.failed) {
        std::snprintf(text, sizeof text, "\r\n%s: file(s) not send because of errors", program_traits.tag);
        show_text("%s", text);
        if (!settings.quiet) {
            com_send_string(text);
            com_drain();
        }
        return 255;
    }
    std::snprintf(text, sizeof text, "\r\n%s: Done. %ld file(s) transferred.\r\n", program_traits.tag,
                  static_cast<long>(settings.files_done));
    show_text("%s", text);
    if (!settings.quiet) {
        delay_cs(100);
        com_send_string(text);
        com_drain();
    }
    if (settings.files_done > 0) {
        if (settings.bells) show_closing_tune();
        return 0;
    }
    delay_cs(display_end_pause_cs());
    return 1;
}

}  // namespace krt
