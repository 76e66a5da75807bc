// Line-mode display (krtline, krt2): plain text on the console, a status line
// rewritten in place with carriage return and ESC "[K".
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/file_info.h"
#include "common/program.h"
#include "common/settings.h"
#include "display/display.h"
#include "host/console/console.h"
#include "host/line/line.h"

namespace krt {
namespace {

void write_text(const char* text) { console_write(text, std::strlen(text)); }

// Formats like printf without a length limit of its own: the texts shown
// here may be longer than msg_buf (a path in a header line).
void write_format(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
void write_format(const char* format, va_list args) {
    char small[512];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        console_write(small, static_cast<std::size_t>(n));
    } else {
        char* big = new char[static_cast<std::size_t>(n) + 1];
        std::vsnprintf(big, static_cast<std::size_t>(n) + 1, format, again);
        console_write(big, static_cast<std::size_t>(n));
        delete[] big;
    }
    va_end(again);
}

void write_formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
void write_formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_format(format, args);
    va_end(args);
}

// The position goes by many times a second on a fast line; a terminal
// cannot show more than a few of them, and each costs a write.
constexpr int64_t PROGRESS_INTERVAL_MS = 200;
// Each file's first position is shown.
bool progress_shown = false;
int64_t progress_shown_at = 0;

}  // namespace

void show_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_format(format, args);
    va_end(args);
}

void show_status(const char* text) { write_formatted("\r\033[K\r %s", text); }

void show_error(const char* text) { write_formatted("\n! %s\n", text); }

namespace {

// The name a file goes out under, when it is not the last part of its local
// name (cut to 12 characters, or numbered to keep it apart from another).
bool sent_under_other_name() {
    if (settings.command != 's' || file_info.short_name[0] == '\0') return false;
    const char* base = file_info.full_name;
    for (const char* p = base; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\' || (*p == ':' && p == file_info.full_name + 1)) base = p + 1;
    return std::strcmp(base, file_info.short_name) != 0;
}

}  // namespace

void show_file_header(const char* protocol_name) {
    progress_shown = false;
    write_formatted("\r\033[K\r%s %s of %s", protocol_name, settings.command == 's' ? "send" : "receive",
                    shown_name(file_info.full_name).text);
    if (sent_under_other_name()) write_formatted(" as %s", shown_name(file_info.short_name).text);
    write_text(" (");
    // A negative size was never a size: it is shown as unknown, like 0.
    if (file_info.size > 0) {
        // 11 bits a byte; 64 bits hold the product for any size and rate.
        const uint32_t line = settings.line ? settings.line : 1;
        const uint64_t seconds = static_cast<uint64_t>(file_info.size) * 11u / line;
        write_formatted("%ld bytes, %llu:%02u min.)\n", static_cast<long>(file_info.size),
                        static_cast<unsigned long long>(seconds / 60), static_cast<unsigned>(seconds % 60));
    } else {
        write_text("size unknown)\n");
    }
}

void show_progress(int16_t block_len, int64_t pos) {
    const int64_t now = line_clock_ms();
    if (progress_shown && now - progress_shown_at < PROGRESS_INTERVAL_MS && now >= progress_shown_at) return;
    progress_shown = true;
    progress_shown_at = now;
    char text[48];
    std::snprintf(text, sizeof text, "%d (%lld bytes)", block_len, static_cast<long long>(pos));
    show_status(text);
}

void show_file_start(Direction) {}
void show_file_end() {}

void display_startup() { write_text(program_traits.banner); }

void display_usage() {
    write_text("  Usage:\n");
    write_text("\n   KRT  [options] command filename(s)\n\n");
    write_text("  Perform RTFM for more info.\n");
}

void display_exit() {}
void show_log_window() {}
void show_file_window() {}
void show_closing_tune() {}
void show_carrier_lost_tone() {}

void show_block_size(uint16_t) {}

void show_block_acknowledged(int64_t block, int64_t bytes) {
    write_formatted("\r ACK block %lld (%lld bytes) ", static_cast<long long>(block), static_cast<long long>(bytes));
}

void show_first_block() { show_status("Sending block 1"); }

void show_window_acknowledged(int64_t block, bool numbered) {
    write_formatted("\r ACK block %lld %s", static_cast<long long>(block), numbered ? "==" : "--");
}

void show_block_sending(int64_t block, int64_t bytes) {
    write_formatted(" Sending block %lld (%lld bytes)", static_cast<long long>(block), static_cast<long long>(bytes));
}

void show_block_passed(int64_t block, int64_t bytes) {
    char text[80];
    std::snprintf(text, sizeof text, "Passing block %lld (%lld bytes)", static_cast<long long>(block),
                  static_cast<long long>(bytes));
    show_status(text);
}

void show_eof_sent() { write_text("\x1b[K EOF marker sent"); }

void show_block_received(int64_t block, int64_t bytes, bool acknowledged) {
    write_formatted("\r %s block %lld (%lld bytes)      \r", acknowledged ? "ACK" : "Got",
                    static_cast<long long>(block), static_cast<long long>(bytes));
}

void show_block_nak(const char* text) { write_formatted("\r %s --", text); }

void show_protocol_change(const char* protocol_name) {
    write_formatted("\r Protocol changed to %s\n", protocol_name);
}

void show_file_retitle(const char*) {}

void show_file_note(const char* text) { write_formatted("\r %s\n", text); }

void show_log_message(const char* format, ...) {
    write_text("\n");
    va_list args;
    va_start(args, format);
    write_format(format, args);
    va_end(args);
}

int16_t display_end_pause_cs() { return 0; }

}  // namespace krt
