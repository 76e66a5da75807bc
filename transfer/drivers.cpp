// Send and receive drivers: walk the files, start the engines, count what
// went through, and close the run.
#include "transfer/drivers.h"

#include <cstdio>
#include <cstring>

#include "blockproto/block_engines.h"
#include "common/file_info.h"
#include "common/program.h"
#include "common/settings.h"
#include "display/display.h"
#include "host/dos_files.h"
#include "link/clock.h"
#include "link/port.h"
#include "transfer/entry.h"
#include "transfer/file_access.h"
#include "transfer/result_log.h"
#include "zmodem/zm_engines.h"

namespace krt {

int16_t first_file_done = 0;

namespace {

constexpr int LIST_LINE_SIZE = 128;
constexpr int32_t MIN_ZM_TIMEOUT = 600;

int64_t size_of(const char* name) {
    DosFileStatus st{};
    return dos_stat(name, st) && st.size > 0 ? st.size : 0;
}

constexpr char LIST_SEPARATORS[] = " \r\n;";

// Reads one piece of a send-list line, at most LIST_LINE_SIZE - 1
// characters. `cut` tells that the line goes on past the piece. The last
// byte is preset so that a full buffer shows even with a NUL in the line.
bool read_piece(DosTextFile& list, char* piece, bool& cut) {
    std::memset(piece, 1, LIST_LINE_SIZE);
    if (!list.read_line(piece, LIST_LINE_SIZE)) return false;
    cut = piece[LIST_LINE_SIZE - 1] == '\0' && piece[LIST_LINE_SIZE - 2] != '\n';
    return true;
}

enum class ListEntry : uint8_t { END, NAME, TOO_LONG };

// The next name of a send list: the first token of a line, whatever follows
// it ignored; lines without a token are skipped. A line is read in pieces;
// what lies beyond the first piece of a long line is never a name of its
// own. When the first token does not end within the first piece, the name
// does not fit and the entry is TOO_LONG, `name` holding its start.
ListEntry next_list_entry(DosTextFile& list, char* piece, const char*& name) {
    for (;;) {
        bool cut = false;
        if (!read_piece(list, piece, cut)) return ListEntry::END;
        char* token = piece + std::strspn(piece, LIST_SEPARATORS);
        const std::size_t len = std::strcspn(token, LIST_SEPARATORS);
        const bool open_ended = token[len] == '\0';  // the token (or nothing) reaches the cut
        token[len] = '\0';
        name = token;
        bool more_name = false;  // the name goes on in the rest of the line
        char rest[LIST_LINE_SIZE];
        for (bool first = true; cut && read_piece(list, rest, cut); first = false) {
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
        if (more_name) return ListEntry::TOO_LONG;
        if (*token != '\0') return ListEntry::NAME;
    }
}

int send_named(const char* name) {
    if (!take_local_name(name)) return -1;
    const int result = send_file(0);
    show_file_end();
    if (result == 0) ++settings.files_done;
    return result;
}

int send_from_list() {
    DosTextFile* list = DosTextFile::open_read(settings.send_list);
    if (list == nullptr) {
        std::snprintf(msg_buf, sizeof msg_buf, "Can't open %s!", settings.send_list);
        show_error(msg_buf);
        krt_exit(255);
    }
    char piece[LIST_LINE_SIZE];
    const char* name = nullptr;
    int16_t count = 0;
    uint64_t total = 0;
    for (ListEntry e; (e = next_list_entry(*list, piece, name)) != ListEntry::END; ++count)
        if (e == ListEntry::NAME) total += static_cast<uint64_t>(size_of(name));
    show_totals(count, total);
    list->rewind();
    int result = 0;
    for (ListEntry e; (e = next_list_entry(*list, piece, name)) != ListEntry::END;) {
        if (e == ListEntry::TOO_LONG) {
            refuse_long_name(name);
            result = -1;
        } else {
            result = send_named(name);
        }
        if (result != 0) break;
    }
    delete list;
    return result;
}

int send_from_arguments(int count, char** names) {
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) total += static_cast<uint64_t>(size_of(names[i]));
    if (count > 1) {
        settings.batch = 1;
        show_totals(static_cast<int16_t>(count), total);
    }
    int result = 0;
    for (int i = 0; i < count; ++i)
        if ((result = send_named(names[i])) != 0) break;
    return result;
}

int send_xy(int end_of_batch) {
    if (end_of_batch) return 0;
    if (settings.batch && first_file_done) {
        char text[MSG_BUF_SIZE];
        std::snprintf(text, sizeof text, "\r\n%s: Ready to send file %s (%s)\r\n", program_traits.tag,
                      file_info.short_name, settings.protocol_name);
        com_send_string(text);
        com_send_string("Start your transfer or Press Ctrl-X 3 times to abort\r\n");
        com_drain();
    }
    first_file_done = 1;
    return xy_send(1);
}

int send_zmodem(int end_of_batch) {
    if (end_of_batch) {
        zm_send_end();
        return 0;
    }
    if (!first_file_done) {
        first_file_done = 1;
        int32_t timeout = static_cast<int32_t>(614400u / (settings.line ? settings.line : 1u));
        if (timeout < MIN_ZM_TIMEOUT) timeout = MIN_ZM_TIMEOUT;
        if (timeout > INT16_MAX) timeout = INT16_MAX;
        file_info.zm_timeout = static_cast<int16_t>(timeout);
        zm_send_start();
        if (zm_get_receiver_init() != 0) return -1;
    }
    return zm_send_file();
}

}  // namespace

int send_file(int end_of_batch) {
    if (name_check() != 0) return -1;
    DosFileStatus st{};
    if (!dos_stat(file_info.full_name, st)) st = DosFileStatus{};
    file_info.size = st.size;
    file_info.mtime = st.mtime;
    file_info.mode = st.mode & 0xFFFFu;
    file_info.errors = 0;
    show_file_start(Direction::SEND);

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
        case 'y': return send_xy(end_of_batch);
        case 'z': return send_zmodem(end_of_batch);
        default: return -1;
    }
}

int send_loop(int name_count, char** names) {
    const int result = settings.send_list ? send_from_list() : send_from_arguments(name_count, names);
    if (result == 0) {
        send_file(1);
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
    std::snprintf(text, sizeof text, "\r\n%s: Done. %d file(s) transferred.\r\n", program_traits.tag,
                  settings.files_done);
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
