// The window kit's screen on the operator's terminal.
#include "display/terminal_screen.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "display/window_kit.h"
#include "host/console/console.h"
#include "host/line/line.h"

namespace krt {
namespace {

// Within this interval of the last refresh, terminal_update only marks the screen pending, and
// before_wait draws it once the interval has passed.
constexpr int64_t REFRESH_MS = 50;  // at most 20 refreshes a second

// The PC code page as Unicode; 0 shows as a blank.
constexpr uint16_t CODE_PAGE[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 0x20 to 0x7E are ASCII
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// terminal_glyph indexes the table with any unsigned char, so every byte value needs an entry.
static_assert(sizeof CODE_PAGE / sizeof CODE_PAGE[0] == 256);

// The PC's colour order (blue before red) in the terminal's order.
constexpr int ANSI_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// State shared by every function here: drawn mirrors what the terminal shows so refresh sends only
// changed cells, refreshed and last_ms time the refreshes, pending marks changes still to draw,
// and bells_sent counts the bells already rung.
struct Terminal {
    bool started = false;
    bool addressable = false;
    bool utf8 = false;
    int rows = SCREEN_ROWS;
    int cols = SCREEN_COLS;
    Cell drawn[SCREEN_ROWS][SCREEN_COLS];
    bool drawn_valid = false;  // the terminal shows `drawn`
    // No cursor matches row -1, so the first refresh with a visible cursor always places it.
    ScreenCursor cursor_drawn {-1, -1, false};
    int bells_sent = 0;
    int64_t last_ms = 0;
    bool refreshed = false;
    bool pending = false;
};
Terminal term;

// Encodes one 16-bit code point in one to three bytes; 0x00E9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, uint16_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Screen positions count from 0 and the terminal's from 1, so row 0, column 0 becomes ESC [1;1H.
void append_move(std::string& out, int row, int col) {
    char text[24];
    std::snprintf(text, sizeof text, "\x1b[%d;%dH", row + 1, col + 1);
    out += text;
}

// High nibble background (8 and above bright), low nibble foreground.
void append_colours(std::string& out, uint8_t attr) {
    // With attr 0x87 the foreground 7 takes the 30 base and the background 8 the bright 100 base;
    // both then go through ANSI_COLOUR by their low three bits.
    const int fg = attr & 0x0F;
    const int bg = attr >> 4;
    char text[24];
    std::snprintf(text, sizeof text, "\x1b[0;%d;%dm", (fg >= 8 ? 90 : 30) + ANSI_COLOUR[fg & 7],
                  (bg >= 8 ? 100 : 40) + ANSI_COLOUR[bg & 7]);
    out += text;
}

void refresh() {
    // A resized terminal may show anything, so drawn no longer counts and every cell is drawn
    // again.
    if (console_resized()) {
        const ConsoleTerminal t = console_terminal();
        term.rows = t.rows;
        term.cols = t.cols;
        term.drawn_valid = false;
    }
    std::string out;
    if (!term.drawn_valid) out += "\x1b[0m\x1b[2J";
    // Only the part of the kit's screen that fits on the terminal is drawn.
    const int rows = std::min(term.rows, SCREEN_ROWS);
    const int cols = std::min(term.cols, SCREEN_COLS);
    int at_row = -1;
    int at_col = -1;
    // -1 matches no attribute, so the first cell written in each refresh always sets its colours.
    int colours = -1;
    for (int r = 0; r < rows; ++r) {
        const Cell* line = screen_row(r);
        for (int c = 0; c < cols; ++c) {
            if (term.drawn_valid && term.drawn[r][c] == line[c]) continue;
            // Writing a cell leaves the terminal cursor one column on, so a run of changed cells
            // needs one move; a skipped cell or a new row needs another.
            if (r != at_row || c != at_col) append_move(out, r, c);
            if (line[c].attr != colours) {
                colours = line[c].attr;
                append_colours(out, line[c].attr);
            }
            out += terminal_glyph(line[c].ch, term.utf8);
            term.drawn[r][c] = line[c];
            at_row = r;
            at_col = c + 1;
        }
    }
    term.drawn_valid = true;
    // However many bells were counted since the last refresh, one is rung.
    if (win_bells() > term.bells_sent) {
        term.bells_sent = win_bells();
        out += '\a';
    }
    const ScreenCursor cursor = screen_cursor();
    const bool cursor_moved = cursor.row != term.cursor_drawn.row || cursor.col != term.cursor_drawn.col;
    // Drawing moves the terminal cursor, so a visible cursor is placed again whenever anything was
    // written.
    if (cursor.visible && (cursor_moved || !out.empty())) append_move(out, cursor.row, cursor.col);
    if (cursor.visible != term.cursor_drawn.visible) out += cursor.visible ? "\x1b[?25h" : "\x1b[?25l";
    term.cursor_drawn = cursor;
    if (!out.empty()) console_write(out.data(), out.size());
    term.last_ms = line_clock_ms();
    term.refreshed = true;
    term.pending = false;
}

// Due before the first refresh, then 50 ms after the last one.
bool refresh_due(int64_t now) { return !term.refreshed || now - term.last_ms >= REFRESH_MS; }

// Runs before the console waits: draws pending changes that are due and returns -1, or returns the
// time until they are due; with the last refresh at 1000 ms and now 1030 it returns 20.
int32_t before_wait() {
    if (!term.pending) return -1;
    const int64_t now = line_clock_ms();
    if (refresh_due(now)) {
        refresh();
        return -1;
    }
    return static_cast<int32_t>(REFRESH_MS - (now - term.last_ms));
}

// A terminal without cursor addressing gets the final screen once as plain lines, with blank and
// zero cells trimmed from each line's end.
void write_plain_screen() {
    std::string out;
    for (int r = 0; r < SCREEN_ROWS; ++r) {
        const Cell* line = screen_row(r);
        int end = SCREEN_COLS;
        while (end > 0 && (line[end - 1].ch == ' ' || line[end - 1].ch == 0)) --end;
        for (int c = 0; c < end; ++c) out += terminal_glyph(line[c].ch, term.utf8);
        out += '\n';
    }
    console_write(out.data(), out.size());
}

}  // namespace

// Without UTF-8, printable ASCII passes through, 0 becomes a blank, the listed byte ranges become
// |, -, + or #, and any other byte becomes ?.
std::string terminal_glyph(unsigned char ch, bool utf8) {
    std::string out;
    if (utf8) {
        append_utf8(out, CODE_PAGE[ch]);
        return out;
    }
    if (ch >= 0x20 && ch < 0x7F) {
        out += static_cast<char>(ch);
    } else if (ch == 0) {
        out += ' ';
    } else if (ch == 0xB3 || ch == 0xBA) {
        out += '|';
    } else if (ch == 0xC4 || ch == 0xCD) {
        out += '-';
    } else if (ch >= 0xB4 && ch <= 0xDA) {
        out += '+';
    } else if ((ch >= 0xB0 && ch <= 0xB2) || (ch >= 0xDB && ch <= 0xDF) || ch == 0xFE) {
        out += '#';
    } else {
        out += '?';
    }
    return out;
}

// Resets all state first, so a later refresh clears and redraws everything; a terminal without
// addressing is sent nothing until terminal_finish.
void terminal_start() {
    term = Terminal {};
    term.started = true;
    const ConsoleTerminal t = console_terminal();
    term.addressable = t.addressable;
    term.rows = t.rows;
    term.cols = t.cols;
    term.utf8 = console_utf8();
    if (!term.addressable) return;
    // No line wrap while drawing, so that the last cell of the terminal never
    // scrolls it.
    static const char start[] = "\x1b[?7l\x1b[?25l";
    console_write(start, sizeof start - 1);
    console_set_restore_text("\x1b[0m\x1b[?7h\x1b[?25h\x1b[25;1H\r\n");
    console_set_wait_hook(before_wait);
}

// Draws now when due; otherwise the change waits for before_wait or a later call.
void terminal_update() {
    if (!term.addressable) return;
    if (refresh_due(line_clock_ms())) {
        refresh();
    } else {
        term.pending = true;
    }
}

// Draws at once, whatever the interval.
void terminal_flush() {
    if (term.addressable) refresh();
}

// Acts once per start; the wait hook is removed first so nothing draws after the final refresh,
// and the restore text is emptied because wrap, colours and cursor are restored here.
void terminal_finish() {
    if (!term.started) return;
    term.started = false;
    if (!term.addressable) {
        write_plain_screen();
        return;
    }
    console_set_wait_hook(nullptr);
    refresh();
    const ScreenCursor cursor = screen_cursor();
    std::string out = "\x1b[0m\x1b[?7h";
    append_move(out, cursor.row, cursor.col);
    out += "\x1b[?25h";
    console_write(out.data(), out.size());
    console_set_restore_text("");
}

}  // namespace krt
