// The text-window kit the windowed display draws with: overlapping windows
// on an in-memory PC text screen of 25 rows by 80 cells, each cell a
// character of the PC code page and a PC text attribute (high nibble
// background, low nibble foreground). Nothing here knows a terminal: a
// renderer draws `screen_cells()` wherever the screen is shown, and tests
// read it directly.
//
// The screen is the blank ground with the open windows laid over it in their
// order, front last; a window keeps its own cells, so closing one
// shows again whatever was under it, and bringing one to the front hides the
// others where they overlap. A shadow darkens the cells along a window's
// right and bottom edges (their characters stay) while the window is open.
//
// Coordinates are 0-based screen rows and columns; a window's output is
// addressed in interior coordinates, 0, 0 being the first cell inside its
// border.
#pragma once

#include <cstdint>

namespace krt {

constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLS = 80;

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const Cell&) const = default;
};

// Border types: 0 single line, 1 double line, 2 single horizontal and double
// vertical, 3 double horizontal and single vertical, 4 block characters,
// 5 blanks.
enum : int { BORDER_SINGLE = 0, BORDER_DOUBLE = 1, BORDER_SINGLE_DOUBLE = 2, BORDER_DOUBLE_SINGLE = 3,
             BORDER_BLOCK = 4, BORDER_BLANK = 5 };

// Title positions.
enum : int { TITLE_LEFT = 1, TITLE_CENTER = 2 };

// A blank screen (light grey on black) without windows, the cursor visible
// at 0, 0; 1.
int win_init();
void win_hide_cursor();
void win_show_cursor();
// A window over the rectangle, at the front and current: its border drawn,
// its interior blank in `text_attr`. 0 for a rectangle that does not fit the
// screen or leaves no interior.
int win_open(int top, int left, int bottom, int right, int border, uint8_t border_attr, uint8_t text_attr);
void win_shadow(uint8_t attr);
// Brings that window to the front and makes it current; a handle of no open
// window changes nothing.
void win_activate(int handle);
// Closes the current window; the window in front of the rest becomes current.
void win_close();
void win_clear(uint8_t attr);
// The title in the top border (TITLE_LEFT two columns in from the corner,
// or TITLE_CENTER), replacing an earlier one; cut to the border's width.
void win_title(const char* text, int position, uint8_t attr);
void win_goto(int row, int col);
void win_clear_eol();
void win_set_attr(uint8_t attr);
// Formatted output at the cursor: "\n" to column 0 of the next row, "\r" to
// column 0, backspace one column back, tab to the next multiple of 8, bell
// counted in `win_bells`; text wraps at the right edge and the window
// scrolls up a row when output passes its bottom row.
void win_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void win_center(int row, uint8_t attr, const char* text);
// The screen cursor (BIOS video service 02h).
void bios_set_cursor(int row, int col);

// What a renderer (or a test) reads.
const Cell* screen_row(int row);
struct ScreenCursor {
    int row, col;
    bool visible;
};
ScreenCursor screen_cursor();
// Bells printed since win_init.
int win_bells();
// The current window's handle, 0 when none is open.
int win_current();

}  // namespace krt
