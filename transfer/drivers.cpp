// Send and receive drivers: walk the files, start the engines, count what
// went through, and close the run.
#include "transfer/drivers.h"

#include <cstdio>
#include <cstring>

#include "blockproto/block_engines.h"
#include "display/display.h"
#include "host/dos_files.h"
#include "link/clock.h"
#include "link/port.h"
#include "transfer/entry.h"
#include "transfer/file_access.h"
#include "transfer/file_info.h"
#include "transfer/program.h"
#include "transfer/result_log.h"
#include "transfer/settings.h"
#include "zmodem/zm_engines.h"

namespace krt {

int16_t first_file_done = 0;

namespace {

constexpr int LIST_LINE_SIZE = 128;
constexpr int32_t MIN_ZM_TIMEOUT = 600;

int32_t size_of(const char* name) {
    DosFileStatus st{};
    return dos_stat(name, st) ? st.size : 0;
}

// The name on a send-list line: the first token, separators " \r\n;".
// Returns nullptr for a line without one; cuts the line in place.
char* list_token(char* line) {
    static const char separators[] = " \r\n;";
    line += std::strspn(line, separators);
    if (*line == '\0') return nullptr;
    line[std::strcspn(line, separators)] = '\0';
    return line;
}

int send_named(const char* name) {
    set_full_name(name);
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
    char line[LIST_LINE_SIZE];
    int16_t count = 0;
    uint32_t total = 0;
    while (list->read_line(line, sizeof line)) {
        if (const char* name = list_token(line)) {
            total += static_cast<uint32_t>(size_of(name));
            ++count;
        }
    }
    show_totals(count, total);
    list->rewind();
    int result = 0;
    while (list->read_line(line, sizeof line)) {
        const char* name = list_token(line);
        if (name != nullptr && (result = send_named(name)) != 0) break;
    }
    delete list;
    return result;
}

int send_from_arguments(int count, char** names) {
    uint32_t total = 0;
    for (int i = 0; i < count; ++i) total += static_cast<uint32_t>(size_of(names[i]));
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
            file_info.full_name[0] = '\0';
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
                const int result = block_receive(1);
                block_receive(0);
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
        if (settings.bells) {
            for (int i = 0; i < 6; ++i) {
                show_tone(1000, 1);
                show_tone(1300, 1);
            }
        }
        return 0;
    }
    if (windowed_display) delay_cs(100);
    return 1;
}

}  // namespace krt
