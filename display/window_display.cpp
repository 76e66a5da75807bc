// Windowed display (krt): the run in overlapping text windows. A background,
// the banner and the transfer log window stay from start-up to the end; each
// file has a window of labelled fields that the engines fill in place, with
// a status row; errors stay on the screen in boxes of their own.
//
// The windows are drawn with the window kit; the terminal shows the kit's
// screen (display/terminal_screen.h). The display's own waits (an error box,
// the usage screen, a tone) wait on the host's clock, below the port layer
// that shows its errors here.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/exit.h"
#include "common/file_info.h"
#include "common/program.h"
#include "common/settings.h"
#include "common/version.h"
#include "display/display.h"
#include "display/terminal_screen.h"
#include "display/window_kit.h"
#include "host/console/console.h"
#include "host/line/line.h"

namespace krt {
namespace {

// Attributes: high nibble background, low nibble foreground.
constexpr uint8_t BLACK = 0x00;
constexpr uint8_t SHADOW = 0x07;
constexpr uint8_t GREY_ON_BLUE = 0x17;
constexpr uint8_t WHITE_ON_BLUE = 0x1F;
constexpr uint8_t BLACK_ON_GREEN = 0x20;
constexpr uint8_t YELLOW_ON_GREEN = 0x2E;
constexpr uint8_t WHITE_ON_GREEN = 0x2F;
constexpr uint8_t GREY_ON_CYAN = 0x37;
constexpr uint8_t YELLOW_ON_RED = 0x4E;
constexpr uint8_t WHITE_ON_RED = 0x4F;
constexpr uint8_t BLACK_ON_GREY = 0x70;
constexpr uint8_t WHITE_ON_GREY = 0x7F;

// File window rows; labels at column 1, values at column 16.
constexpr int FILE_WINDOW_COLS = 42;
constexpr int VALUE_COL = 16;
constexpr int BLOCK_SIZE_ROW = 4;
constexpr int BYTES_ROW = 5;
constexpr int BLOCK_ROW = 6;   // the block sent or received
constexpr int ACK_ROW = 7;     // SEAlink sender: the block last acknowledged
constexpr int STATUS_ROW = 8;
// The widest error box that fits the screen: its text is cut to this.
constexpr int ERROR_TEXT_MAX = 76;

constexpr int ERROR_PAUSE_MS = 5000;
constexpr int USAGE_WAIT_MS = 10000;
constexpr int TICK_MS = 55;  // one tick of the PC clock

struct Windows {
    int background = 0;
    int banner = 0;
    int log = 0;
    int file = 0;  // 0 while no file window is open
};
Windows windows;

// A window that cannot be opened ends the program, without a message.
int open_window(int top, int left, int bottom, int right, int border, uint8_t border_attr, uint8_t text_attr) {
    const int handle = win_open(top, left, bottom, right, border, border_attr, text_attr);
    if (handle == 0) krt_exit(1);
    return handle;
}

// Copies what fits into `room` columns of a row, control characters left out
// (a row's text never moves the cursor to another row).
void fit(char* dest, std::size_t size, const char* text, int room) {
    std::size_t n = 0;
    for (const char* p = text; *p != '\0' && n + 1 < size && static_cast<int>(n) < room; ++p) {
        const auto ch = static_cast<unsigned char>(*p);
        if (ch >= 0x20 && ch != 0x7F) dest[n++] = *p;
    }
    dest[n] = '\0';
}

void print_value(int row, const char* text) {
    char shown[FILE_WINDOW_COLS + 1];
    fit(shown, sizeof shown, text, FILE_WINDOW_COLS - VALUE_COL);
    win_goto(row, VALUE_COL);
    win_clear_eol();
    win_print("%s", shown);
}

void print_label(int row, const char* label) {
    win_goto(row, 1);
    win_clear_eol();
    win_print("%s", label);
}

bool file_window_current() {
    if (windows.file == 0) return false;
    win_activate(windows.file);
    return true;
}

// A figure in a field; `tail` follows it.
void print_number(int row, int64_t value, const char* tail = "") {
    char text[32];
    std::snprintf(text, sizeof text, "%lld%s", static_cast<long long>(value), tail);
    print_value(row, text);
}

// The block number and the bytes so far, in their fields.
void show_block_and_bytes(int64_t block, int64_t bytes) {
    if (!file_window_current()) return;
    print_number(BLOCK_ROW, block);
    print_number(BYTES_ROW, bytes);
    terminal_update();
}

const char* direction_word() { return settings.command == 's' ? "send" : "receive"; }

void title_file_window(const char* protocol_name) {
    char title[64];
    std::snprintf(title, sizeof title, "[%s %s]", protocol_name, direction_word());
    win_title(title, TITLE_CENTER, WHITE_ON_GREEN);
}

void print_to_current(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
void print_to_current(const char* format, va_list args) {
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    if (n < 0) return;
    // A text longer than the buffer is shown cut: no window holds more.
    win_print("%s", small);
    terminal_update();
}

// Waits on the host's clock, drawing first; ends early on a key if asked.
void wait_ms(int ms, bool until_key) {
    terminal_flush();
    const int64_t end = line_clock_ms() + ms;
    for (int64_t now = line_clock_ms(); now < end; now = line_clock_ms()) {
        if (until_key && kbd_key_waiting()) return;
        line_pause(static_cast<int32_t>(std::min<int64_t>(end - now, 50)));
    }
}

// The PC speaker's timer divisor and clock ticks; where the console has no
// speaker, nothing sounds here (the caller rings the terminal's bell).
bool tone(uint16_t divisor, uint16_t ticks) {
    return console_tone(1193182u / (divisor != 0 ? divisor : 1), static_cast<uint32_t>(ticks) * TICK_MS);
}

// The file window's status row: the prefix and what fits of the text, in
// `attr`; the window's own attribute after it.
void print_status_row(const char* prefix, const char* text, uint8_t attr) {
    if (!file_window_current()) return;
    char shown[FILE_WINDOW_COLS + 1];
    fit(shown, sizeof shown, text, FILE_WINDOW_COLS - 1 - static_cast<int>(std::strlen(prefix)));
    win_goto(STATUS_ROW, 1);
    win_clear_eol();
    win_set_attr(attr);
    win_print("%s%s", prefix, shown);
    win_set_attr(BLACK_ON_GREEN);
    terminal_update();
}

void ring_bell() {
    win_print("\a");
    terminal_update();
}

}  // namespace

void show_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print_to_current(format, args);
    va_end(args);
}

void show_status(const char* text) { print_status_row("MSG: ", text, YELLOW_ON_GREEN); }

void show_error(const char* text) {
    char shown[ERROR_TEXT_MAX + 1];
    fit(shown, sizeof shown, text, ERROR_TEXT_MAX);
    const int len = static_cast<int>(std::strlen(shown));
    open_window(10, 39 - len / 2, 12, 41 + len - len / 2, BORDER_DOUBLE, YELLOW_ON_RED, YELLOW_ON_RED);
    win_shadow(SHADOW);
    win_title("[ERROR]", TITLE_CENTER, WHITE_ON_RED);
    win_center(0, WHITE_ON_RED, shown);
    wait_ms(ERROR_PAUSE_MS, false);
}

void show_file_header(const char* protocol_name) {
    if (!file_window_current()) return;
    title_file_window(protocol_name);
    char text[FULL_NAME_SIZE + 32];
    print_label(0, "Path:");
    print_value(0, shown_name(file_info.dir_part).text);
    print_label(1, "File:");
    // Sending, the short name is the name the receiver is given.
    print_value(1, shown_name(file_info.short_name).text);
    print_label(2, "Size:");
    print_label(3, "Time:");
    // A negative size was never a size: unknown, like 0.
    if (file_info.size > 0) {
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(file_info.size));
        print_value(2, text);
        const uint32_t line = settings.line ? settings.line : 1;
        const uint64_t seconds = static_cast<uint64_t>(file_info.size) * 11u / line;
        std::snprintf(text, sizeof text, "%llu:%02u", static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned>(seconds % 60));
        print_value(3, text);
    } else {
        print_value(2, "unknown");
        print_value(3, "unknown");
    }
    print_label(BLOCK_SIZE_ROW, "Blocksize:");
    print_label(BYTES_ROW, "Transferred:");
    if (settings.protocol != 'z') {
        std::snprintf(text, sizeof text, "%s block:", settings.command == 's' ? "Send" : "Get");
        print_label(BLOCK_ROW, text);
    }
    if (settings.command == 's' && settings.protocol == 's') print_label(ACK_ROW, "ACK block:");
    terminal_update();
}

void show_progress(int16_t block_len, int64_t pos) {
    if (!file_window_current()) return;
    char text[24];
    std::snprintf(text, sizeof text, "%d ", block_len);
    print_value(BLOCK_SIZE_ROW, text);
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(pos));
    print_value(BYTES_ROW, text);
    terminal_update();
}

void show_file_start(Direction direction) {
    windows.file = open_window(9, 26, 19, 69, BORDER_DOUBLE, BLACK_ON_GREEN, BLACK_ON_GREEN);
    win_shadow(SHADOW);
    if (direction == Direction::SEND) {
        win_title("[Transmit Progress]", TITLE_LEFT, WHITE_ON_GREEN);
    } else {
        win_title("[Receive Progress]", TITLE_LEFT, BLACK_ON_GREEN);
    }
    win_clear(BLACK_ON_GREEN);
    terminal_update();
}

void show_file_end() {
    if (windows.file != 0) {
        win_activate(windows.file);
        win_close();
        windows.file = 0;
    }
    win_activate(windows.log);
    terminal_update();
}

void display_startup() {
    windows = Windows {};
    if (win_init() == 0) krt_exit(1);
    win_hide_cursor();
    terminal_start();
    windows.background = open_window(0, 0, 24, 79, BORDER_BLANK, BLACK, GREY_ON_CYAN);
    win_clear(GREY_ON_CYAN);
    windows.banner = open_window(1, 6, 5, 74, BORDER_DOUBLE, WHITE_ON_BLUE, GREY_ON_BLUE);
    win_shadow(SHADOW);
    char banner[32];
    std::snprintf(banner, sizeof banner, "%s " KRT_VERSION, program_traits.tag);
    win_center(0, WHITE_ON_BLUE, banner);
    windows.log = open_window(8, 3, 22, 76, BORDER_DOUBLE, BLACK_ON_GREY, BLACK_ON_GREY);
    win_shadow(SHADOW);
    win_title("[Transfer Log]", TITLE_LEFT, WHITE_ON_GREY);
    terminal_update();
}

void display_usage() {
    win_close();
    open_window(8, 3, 20, 76, BORDER_SINGLE, WHITE_ON_GREEN, WHITE_ON_GREEN);
    win_shadow(SHADOW);
    win_print("  Usage:\n");
    win_print("\n   KRT  [options] command filename(s)\n\n");
    win_print("  Perform RTFM for more info.\n");
    win_print("\n  Press any key to exit...");
    wait_ms(USAGE_WAIT_MS, true);
}

void display_exit() {
    bios_set_cursor(24, 1);
    win_show_cursor();
    terminal_finish();
}

void show_log_window() {
    win_activate(windows.log);
    terminal_update();
}

void show_file_window() {
    if (file_window_current()) terminal_update();
}

void show_closing_tune() {
    for (int i = 0; i < 6; ++i) {
        if (!tone(1000, 1)) {
            ring_bell();
            return;
        }
        tone(1300, 1);
    }
}

void show_carrier_lost_tone() {
    if (!tone(15000, 7)) ring_bell();
}

void show_block_size(uint16_t size) {
    if (!file_window_current()) return;
    // The blank clears a digit left from a longer size.
    print_number(BLOCK_SIZE_ROW, size, " ");
    terminal_update();
}

void show_block_acknowledged(int64_t block, int64_t bytes) { show_block_and_bytes(block, bytes); }

void show_first_block() {
    if (!file_window_current()) return;
    print_number(BLOCK_ROW, 1);
    terminal_update();
}

void show_window_acknowledged(int64_t block, bool) {
    if (!file_window_current()) return;
    print_number(ACK_ROW, block);
    terminal_update();
}

void show_block_sending(int64_t block, int64_t bytes) { show_block_and_bytes(block, bytes); }
void show_block_passed(int64_t block, int64_t bytes) { show_block_and_bytes(block, bytes); }
void show_eof_sent() {}
void show_block_received(int64_t block, int64_t bytes, bool) { show_block_and_bytes(block, bytes); }

void show_block_nak(const char* text) { show_status(text); }

// show_file_header has re-titled the window already.
void show_protocol_change(const char*) {}

void show_file_retitle(const char* protocol_name) {
    if (!file_window_current()) return;
    title_file_window(protocol_name);
    terminal_update();
}

void show_log_message(const char* format, ...) {
    win_activate(windows.log);
    va_list args;
    va_start(args, format);
    print_to_current(format, args);
    va_end(args);
}

void show_file_note(const char* text) { print_status_row("", text, BLACK_ON_GREEN); }

int16_t display_end_pause_cs() {
    terminal_flush();
    return 100;
}

}  // namespace krt
