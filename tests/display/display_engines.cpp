#include "display_engines.h"

#include "blockproto/block_engines.h"
#include "common/file_info.h"
#include "common/settings.h"
#include "display/display.h"
#include "display/window_kit.h"
#include "transfer/result_log.h"
#include "zmodem/zm_engines.h"

namespace krt::testing {

std::vector<ShownFile> shown_files;

void reset_display_engines() { shown_files.clear(); }

namespace {

// Reads len cells of one screen row from column col onward, one character per cell.
std::string screen_text(int row, int col, int len) {
    std::string s;
    for (int c = col; c < col + len; ++c) s += static_cast<char>(screen_row(row)[c].ch);
    return s;
}

int transfer_file() {
    show_file_header(settings.protocol_name);
    show_block_size(1024);
    log_result(0, 0, 0);
    // Rounds up to whole 1024-byte blocks: 1500 bytes gives 2, and an empty file gives 0.
    const int64_t blocks = (file_info.size + 1023) / 1024;
    // Command 's' shows the blocks as acknowledged; any other command shows them as received.
    if (settings.command == 's')
        show_block_acknowledged(blocks, file_info.size);
    else
        show_block_received(blocks, file_info.size, true);
    // File window: rows 9 to 19, columns 26 to 69; interior row 1 is screen row 11.
    shown_files.push_back(ShownFile{screen_text(9, 26, 44), screen_text(11, 27, 42)});
    // Closes the log entry opened above, tagged 's' for a send and 'r' for anything else.
    log_result(settings.command == 's' ? 's' : 'r', 0, static_cast<uint32_t>(file_info.size));
    return 0;
}

}  // namespace
}  // namespace krt::testing

namespace krt {

using testing::transfer_file;

int xy_send(int real_file) { return real_file ? transfer_file() : 0; }
int sealink_send(int real_file) { return real_file ? transfer_file() : 0; }
int block_receive(int real_file) { return real_file ? transfer_file() : 0; }
void zm_send_start() {}
int zm_get_receiver_init() { return 0; }
int zm_send_file() { return transfer_file(); }
void zm_send_end() {}
int zm_receive() { return transfer_file(); }

}  // namespace krt
