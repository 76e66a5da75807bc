// Overlapping text windows on an in-memory PC text screen.
#include "display/window_kit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace krt {
namespace {

// Corners (top left, top right, bottom left, bottom right), then the
// horizontal and the vertical line, in the PC code page.
constexpr uint8_t BORDER_CHARS[6][6] = {
    {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},  // single
    {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},  // double
    {0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA},  // single horizontal, double vertical
    {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3},  // double horizontal, single vertical
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB},  // block
    {' ', ' ', ' ', ' ', ' ', ' '},        // blanks
};
// Tab stops fall every 8 interior columns: from column 3 a tab goes to (3 / 8 + 1) * 8 = 8, and
// from column 8 to 16.
constexpr int TAB = 8;

// A window keeps its own copy of every cell of its rectangle, border included. compose can then
// lay it over the others, and closing it needs no redraw of what lay beneath.
struct Window {
    int handle = 0;
    int top = 0, left = 0, bottom = 0, right = 0;
    int border = 0;
    uint8_t border_attr = 0;
    uint8_t attr = 0;  // for the following output
    // The output cursor, in interior coordinates. After a row's last column, col may equal
    // inner_cols(); the wrap waits for the next character.
    int row = 0, col = 0;
    bool shadowed = false;
    uint8_t shadow_attr = 0;
    std::vector<Cell> cells;  // the whole rectangle, border included

    int width() const { return right - left + 1; }
    int inner_rows() const { return bottom - top - 1; }
    int inner_cols() const { return right - left - 1; }
    // Row-major over the whole rectangle, with no bounds check. With width 44, at(1, 1) is index
    // 45.
    Cell& at(int r, int c) { return cells[static_cast<std::size_t>(r * width() + c)]; }
    Cell& inner(int r, int c) { return at(r + 1, c + 1); }
};

// ground is the blank screen under every window. shown is ground with the windows composed over
// it, cached until something marks it stale.
struct Kit {
    Cell ground[SCREEN_ROWS][SCREEN_COLS];
    Cell shown[SCREEN_ROWS][SCREEN_COLS];
    // back() is the current window; win_open and win_activate both put a window there.
    std::vector<Window> windows;  // front last
    int next_handle = 1;
    ScreenCursor cursor{0, 0, true};
    int bells = 0;
    // Every change to a window's cells, its shadow or the window list sets this, so screen_row
    // composes only when needed.
    bool stale = false;  // `shown` is composed again when next read
};

Kit kit;

// Rebuilds shown from ground, painting windows back to front so each covers those before it. A
// window's shadow is painted before its cells, so the shadow can only darken cells outside the
// window, and their characters stay.
void compose() {
    std::memcpy(kit.shown, kit.ground, sizeof kit.shown);
    for (Window& w : kit.windows) {
        if (w.shadowed) {
            auto darken = [&](int r, int c) {
                if (r >= 0 && r < SCREEN_ROWS && c >= 0 && c < SCREEN_COLS) kit.shown[r][c].attr = w.shadow_attr;
            };
            // A window on rows 9..19 and columns 26..69 darkens column 70 on rows 10..20 and row
            // 20 on columns 27..69. darken drops cells off the screen, such as column 80 for a
            // window whose right edge is 79.
            for (int r = w.top + 1; r <= w.bottom + 1; ++r) darken(r, w.right + 1);
            for (int c = w.left + 1; c <= w.right; ++c) darken(w.bottom + 1, c);
        }
        for (int r = w.top; r <= w.bottom; ++r)
            for (int c = w.left; c <= w.right; ++c) kit.shown[r][c] = w.at(r - w.top, c - w.left);
    }
}

Window* current() { return kit.windows.empty() ? nullptr : &kit.windows.back(); }

void draw_border(Window& w) {
    // A border number outside 0..BORDER_BLANK is drawn as a single line.
    const uint8_t* b = BORDER_CHARS[w.border >= 0 && w.border <= BORDER_BLANK ? w.border : BORDER_SINGLE];
    const int last_row = w.bottom - w.top;
    const int last_col = w.width() - 1;
    for (int c = 1; c < last_col; ++c) {
        w.at(0, c) = Cell{b[4], w.border_attr};
        w.at(last_row, c) = Cell{b[4], w.border_attr};
    }
    for (int r = 1; r < last_row; ++r) {
        w.at(r, 0) = Cell{b[5], w.border_attr};
        w.at(r, last_col) = Cell{b[5], w.border_attr};
    }
    w.at(0, 0) = Cell{b[0], w.border_attr};
    w.at(0, last_col) = Cell{b[1], w.border_attr};
    w.at(last_row, 0) = Cell{b[2], w.border_attr};
    w.at(last_row, last_col) = Cell{b[3], w.border_attr};
}

// Only the interior moves. The row freed at the bottom is blanked in the window's current
// attribute.
void scroll_up(Window& w) {
    for (int r = 0; r + 1 < w.inner_rows(); ++r)
        for (int c = 0; c < w.inner_cols(); ++c) w.inner(r, c) = w.inner(r + 1, c);
    for (int c = 0; c < w.inner_cols(); ++c) w.inner(w.inner_rows() - 1, c) = Cell{' ', w.attr};
}

void next_row(Window& w) {
    w.col = 0;
    if (++w.row >= w.inner_rows()) {
        scroll_up(w);
        w.row = w.inner_rows() - 1;
    }
}

// A character that arrives while col equals inner_cols() moves to the next row first. A row filled
// exactly therefore scrolls only when more text follows.
void put(Window& w, uint8_t ch) {
    switch (ch) {
        case '\n': next_row(w); return;
        case '\r': w.col = 0; return;
        case '\b':
            if (w.col > 0) --w.col;
            return;
        case '\t':
            w.col = (w.col / TAB + 1) * TAB;
            if (w.col >= w.inner_cols()) next_row(w);
            return;
        // A bell is never drawn; it is only counted for the renderer.
        case '\a': ++kit.bells; return;
        default: break;
    }
    if (w.col >= w.inner_cols()) next_row(w);
    w.inner(w.row, w.col) = Cell{ch, w.attr};
    ++w.col;
}

}  // namespace

// next_handle is not reset, so a handle from before a re-init never matches a new window. The
// result is always 1.
int win_init() {
    for (auto& row : kit.ground)
        for (Cell& c : row) c = Cell{};
    kit.windows.clear();
    kit.cursor = ScreenCursor{0, 0, true};
    kit.bells = 0;
    kit.stale = true;
    return 1;
}

void win_hide_cursor() { kit.cursor.visible = false; }
void win_show_cursor() { kit.cursor.visible = true; }

// bottom - top >= 2 and right - left >= 2 leave at least one interior row and column. Rows 10..12,
// as in an error box, give one.
int win_open(int top, int left, int bottom, int right, int border, uint8_t border_attr, uint8_t text_attr) {
    if (top < 0 || left < 0 || bottom >= SCREEN_ROWS || right >= SCREEN_COLS || bottom - top < 2 ||
        right - left < 2)
        return 0;
    Window w{};
    w.handle = kit.next_handle++;
    w.top = top;
    w.left = left;
    w.bottom = bottom;
    w.right = right;
    w.border = border;
    w.border_attr = border_attr;
    w.attr = text_attr;
    w.cells.assign(static_cast<std::size_t>((bottom - top + 1) * (right - left + 1)), Cell{' ', text_attr});
    draw_border(w);
    kit.windows.push_back(std::move(w));
    kit.stale = true;
    return kit.windows.back().handle;
}

void win_shadow(uint8_t attr) {
    if (Window* w = current()) {
        w->shadowed = true;
        w->shadow_attr = attr;
        kit.stale = true;
    }
}

void win_activate(int handle) {
    // The other windows keep their order; only the chosen one moves to the back.
    if (!kit.windows.empty() && kit.windows.back().handle == handle) return;  // in front already
    auto it = std::find_if(kit.windows.begin(), kit.windows.end(), [&](const Window& w) { return w.handle == handle; });
    if (it == kit.windows.end()) return;
    Window w = std::move(*it);
    kit.windows.erase(it);
    kit.windows.push_back(std::move(w));
    kit.stale = true;
}

// Pops the front window, so the one opened or activated before it becomes current.
void win_close() {
    if (kit.windows.empty()) return;
    kit.windows.pop_back();
    kit.stale = true;
}

void win_clear(uint8_t attr) {
    Window* w = current();
    if (w == nullptr) return;
    for (int r = 0; r < w->inner_rows(); ++r)
        for (int c = 0; c < w->inner_cols(); ++c) w->inner(r, c) = Cell{' ', attr};
    w->row = w->col = 0;
    kit.stale = true;
}

// Redrawing the border first erases any earlier title. With width 44, a centred 18-character title
// starts at (44 - 18) / 2 = 13, while TITLE_LEFT starts at column 2.
void win_title(const char* text, int position, uint8_t attr) {
    Window* w = current();
    if (w == nullptr) return;
    draw_border(*w);
    const int room = w->width() - 4;
    const int len = std::min(static_cast<int>(std::strlen(text)), std::max(room, 0));
    const int start = position == TITLE_CENTER ? (w->width() - len) / 2 : 2;
    for (int i = 0; i < len; ++i) w->at(0, start + i) = Cell{static_cast<uint8_t>(text[i]), attr};
    kit.stale = true;
}

// Clamped into the interior, so a row past the bottom lands on the last row rather than scrolling.
void win_goto(int row, int col) {
    if (Window* w = current()) {
        w->row = std::clamp(row, 0, w->inner_rows() - 1);
        w->col = std::clamp(col, 0, w->inner_cols() - 1);
    }
}

// Blanks in the current attribute, and the cursor stays where it was.
void win_clear_eol() {
    Window* w = current();
    if (w == nullptr) return;
    for (int c = w->col; c < w->inner_cols(); ++c) w->inner(w->row, c) = Cell{' ', w->attr};
    kit.stale = true;
}

// Only later output takes the attribute, so nothing needs to be composed again.
void win_set_attr(uint8_t attr) {
    if (Window* w = current()) w->attr = attr;
}

// Formats twice: once with a null buffer to measure, then into a string of that size. The second
// pass needs the va_copy because the first vsnprintf consumes args. Empty or failed formatting
// writes nothing.
void win_print(const char* format, ...) {
    Window* w = current();
    if (w == nullptr) return;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        std::string text(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        for (int i = 0; i < n; ++i) put(*w, static_cast<uint8_t>(text[static_cast<std::size_t>(i)]));
        kit.stale = true;
    }
    va_end(again);
}

// Text is cut to the interior width, a row outside the interior is ignored, and the output cursor
// does not move.
void win_center(int row, uint8_t attr, const char* text) {
    Window* w = current();
    if (w == nullptr || row < 0 || row >= w->inner_rows()) return;
    const int len = std::min(static_cast<int>(std::strlen(text)), w->inner_cols());
    const int start = (w->inner_cols() - len) / 2;
    for (int i = 0; i < len; ++i) w->inner(row, start + i) = Cell{static_cast<uint8_t>(text[i]), attr};
    kit.stale = true;
}

void bios_set_cursor(int row, int col) {
    kit.cursor.row = std::clamp(row, 0, SCREEN_ROWS - 1);
    kit.cursor.col = std::clamp(col, 0, SCREEN_COLS - 1);
}

// The returned row points into kit.shown, so a later compose overwrites its contents. An
// out-of-range row is clamped.
const Cell* screen_row(int row) {
    if (kit.stale) {
        compose();
        kit.stale = false;
    }
    return kit.shown[std::clamp(row, 0, SCREEN_ROWS - 1)];
}
ScreenCursor screen_cursor() { return kit.cursor; }
int win_bells() { return kit.bells; }
int win_current() { return kit.windows.empty() ? 0 : kit.windows.back().handle; }

}  // namespace krt
