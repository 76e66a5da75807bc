// The text-window kit on its in-memory screen: borders, shadows, titles,
// printing with wrap and scroll, and the screen under a window coming back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/window_kit.h"

namespace krt {
namespace {

class WindowKit : public ::testing::Test {
protected:
    // SetUp gives each test an empty window stack and a default screen, so a cell nobody drew
    // compares equal to Cell{}; the border test calls win_init again itself for each case.
    void SetUp() override { win_init(); }

    // Returns the whole cell, so a comparison checks the character and the attribute together.
    static Cell at(int row, int col) { return screen_row(row)[col]; }
    // A screen row's characters from `col`, `len` of them.
    static std::string text(int row, int col, int len) {
        std::string s;
        // Each cell's character is cast to char, so bytes above 0x7F come back as negative chars;
        // expected strings for border glyphs are built from the same escapes to compare equal.
        for (int c = col; c < col + len; ++c) s += static_cast<char>(screen_row(row)[c].ch);
        return s;
    }
    static std::vector<Cell> snapshot() {
        std::vector<Cell> cells;
        // Rows are joined in order, SCREEN_COLS cells each, so two snapshots are equal only when
        // every cell on the screen matches.
        for (int r = 0; r < SCREEN_ROWS; ++r) cells.insert(cells.end(), screen_row(r), screen_row(r) + SCREEN_COLS);
        return cells;
    }
};

// For each style the test checks the four corners, a middle cell of each edge, two opposite
// interior corners, and one cell just left of the frame.
TEST_F(WindowKit, BordersOfEachTypeAroundABlankInterior) {
    struct Case {
        int border;
        uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
    } cases[] = {
        {BORDER_SINGLE, 0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},
        {BORDER_DOUBLE, 0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},
        {BORDER_SINGLE_DOUBLE, 0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA},
        {BORDER_DOUBLE_SINGLE, 0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3},
        {BORDER_BLOCK, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB},
        {BORDER_BLANK, ' ', ' ', ' ', ' ', ' ', ' '},
    };
    for (const Case& c : cases) {
        win_init();
        // The arguments are top row, left column, bottom row, right column, border style, frame
        // attribute and interior attribute; win_open returns 0 on failure, so a nonzero handle
        // means the window opened.
        ASSERT_NE(win_open(8, 3, 22, 76, c.border, 0x70, 0x17), 0) << c.border;
        EXPECT_EQ(at(8, 3), (Cell{c.top_left, 0x70})) << c.border;
        EXPECT_EQ(at(8, 76), (Cell{c.top_right, 0x70}));
        EXPECT_EQ(at(22, 3), (Cell{c.bottom_left, 0x70}));
        EXPECT_EQ(at(22, 76), (Cell{c.bottom_right, 0x70}));
        EXPECT_EQ(at(8, 40), (Cell{c.horizontal, 0x70}));
        EXPECT_EQ(at(22, 40), (Cell{c.horizontal, 0x70}));
        EXPECT_EQ(at(15, 3), (Cell{c.vertical, 0x70}));
        EXPECT_EQ(at(15, 76), (Cell{c.vertical, 0x70}));
        EXPECT_EQ(at(9, 4), (Cell{' ', 0x17}));
        EXPECT_EQ(at(21, 75), (Cell{' ', 0x17}));
        // Column 2 is one left of the frame at column 3; win_init above cleared the last case's
        // window, so this cell must still be default.
        EXPECT_EQ(at(15, 2), Cell{});  // outside untouched
    }
}

// Rows run 0 to 24 and columns 0 to 79 inclusive: row 25 or column 80 is refused, while the
// full-screen window at the end opens.
TEST_F(WindowKit, RectanglesThatDoNotFitOpenNothing) {
    EXPECT_EQ(win_open(0, 0, 25, 79, BORDER_SINGLE, 0x07, 0x07), 0);
    EXPECT_EQ(win_open(0, 0, 24, 80, BORDER_SINGLE, 0x07, 0x07), 0);
    // Rows 5 and 6 are both taken by the border, which leaves no interior row.
    EXPECT_EQ(win_open(5, 5, 6, 20, BORDER_SINGLE, 0x07, 0x07), 0);  // no interior row
    EXPECT_EQ(win_open(-1, 0, 5, 5, BORDER_SINGLE, 0x07, 0x07), 0);
    // Only failed opens came before, so no window is current and the handle reads 0.
    EXPECT_EQ(win_current(), 0);
    EXPECT_NE(win_open(0, 0, 24, 79, BORDER_BLANK, 0x00, 0x37), 0);
}

// The snapshot is taken with two windows open; closing the third must restore every cell it or its
// shadow changed, attributes included.
TEST_F(WindowKit, ClosingShowsAgainWhatWasUnderneathShadowIncluded) {
    win_open(0, 0, 24, 79, BORDER_BLANK, 0x00, 0x37);
    win_open(8, 3, 22, 76, BORDER_DOUBLE, 0x70, 0x70);
    win_shadow(0x07);
    win_print("transfer log line\n");
    const std::vector<Cell> before = snapshot();
    win_open(9, 26, 19, 69, BORDER_DOUBLE, 0x20, 0x20);
    win_shadow(0x07);
    // The shadow darkens the cells right of and below the window, keeping
    // what they show.
    EXPECT_EQ(at(10, 70).attr, 0x07);
    // (20, 27) is one row below the bottom row 19 and one column right of the left column 26, so
    // the shadow is offset by one; the cell keeps the blank from the log window's interior.
    EXPECT_EQ(at(20, 27).attr, 0x07);
    EXPECT_EQ(at(20, 27).ch, ' ');
    // Row 9 is the window's own top row, so column 70 there keeps the log window's interior
    // attribute.
    EXPECT_EQ(at(9, 70).attr, 0x70);  // the top row casts none
    win_close();
    EXPECT_EQ(snapshot(), before);
}

TEST_F(WindowKit, PrintingWrapsAndScrollsInsideTheWindow) {
    // Interior of 3 rows by 10 columns.
    win_open(2, 2, 6, 13, BORDER_SINGLE, 0x1F, 0x17);
    // Ten characters fill interior row 3; "AB" wraps to row 4 and the cursor stays after B.
    win_print("0123456789AB");  // wraps after ten
    EXPECT_EQ(text(3, 3, 10), "0123456789");
    EXPECT_EQ(text(4, 3, 10), "AB        ");
    // The first newline moves to row 5 at column 0; the second would pass the bottom, so every row
    // moves up one and "0123456789" is lost.
    win_print("\nline3\nline4");  // passes the bottom row: one scroll
    EXPECT_EQ(text(3, 3, 10), "AB        ");
    EXPECT_EQ(text(4, 3, 10), "line3     ");
    EXPECT_EQ(text(5, 3, 10), "line4     ");
    win_print("\rX\tY\b\bZ\a");
    // \r returns to column 0 and X replaces 'l'; the tab moves from column 1 to column 8 where Y
    // goes; two backspaces step back to column 7 without erasing Y, and Z is written there.
    EXPECT_EQ(text(5, 3, 10), "Xine4  ZY ");
    // The bell is counted, not drawn: no cell shows it.
    EXPECT_EQ(win_bells(), 1);
    // Scrolling and wrapping stayed inside: the top border row 2 and the right border column 13
    // are unchanged.
    EXPECT_EQ(text(2, 2, 12), std::string("\xDA") + std::string(10, '\xC4') + "\xBF");  // border intact
    EXPECT_EQ(text(5, 13, 1), "\xB3");
}

TEST_F(WindowKit, CursorClearToEndOfRowAttributesAndCentring) {
    win_open(9, 26, 19, 69, BORDER_DOUBLE, 0x20, 0x20);
    // win_goto takes a row and a column inside the interior, so (0, 1) is screen row 10, column
    // 28.
    win_goto(0, 1);  // labels at column 1, values at column 16
    win_print("Size:          1234");
    win_goto(0, 16);
    win_clear_eol();
    // "Size:" plus ten spaces reaches interior column 16, where "1234" began; clearing from there
    // leaves only the label.
    EXPECT_EQ(text(10, 27, 21), " Size:               ");
    win_set_attr(0x2F);
    win_print("99");
    EXPECT_EQ(at(10, 43), (Cell{'9', 0x2F}));
    // The interior spans columns 27 to 68, 42 wide; (42 - 9) / 2 = 16, so the text starts at
    // screen column 43, on interior row 4 (screen row 14).
    win_center(4, 0x2E, "KRT v3.01");  // 42 columns: starts at (42 - 9) / 2
    EXPECT_EQ(text(14, 27 + 16, 9), "KRT v3.01");
    EXPECT_EQ(at(14, 43).attr, 0x2E);
    // Clearing blanks the whole interior, the "99" written at 0x2F included.
    win_clear(0x20);
    EXPECT_EQ(text(10, 27, 21), std::string(21, ' '));
}

// Titles sit on the top border row; a left title starts two columns right of the left corner, at
// column 28.
TEST_F(WindowKit, TitlesLeftAndCentredReplaceEachOther) {
    win_open(9, 26, 19, 69, BORDER_DOUBLE, 0x20, 0x20);
    win_title("[Receive Progress]", TITLE_LEFT, 0x20);
    EXPECT_EQ(text(9, 28, 18), "[Receive Progress]");
    win_title("[Zmodem receive]", TITLE_CENTER, 0x2F);
    // The frame spans columns 26 to 69, 44 wide, so a 16-character centred title starts at 26 + 14
    // = 40.
    EXPECT_EQ(text(9, 26 + (44 - 16) / 2, 16), "[Zmodem receive]");
    // The old title's cells get back the border glyph and the frame attribute 0x20, not the
    // attribute the title used.
    EXPECT_EQ(at(9, 28), (Cell{0xCD, 0x20}));  // the left title is gone
    win_title(std::string(60, 'T').c_str(), TITLE_LEFT, 0x2F);  // cut to the border
    // A 60-character title is cut to the 40 cells from column 28 to 67, leaving column 68 as
    // border and 69 as the corner.
    EXPECT_EQ(text(9, 28, 40), std::string(40, 'T'));
    EXPECT_EQ(at(9, 68), (Cell{0xCD, 0x20}));
    EXPECT_EQ(at(9, 69), (Cell{0xBB, 0x20}));
}

TEST_F(WindowKit, ActivatingBringsAWindowToTheFront) {
    // (12, 40) lies inside both interiors, so its attribute shows which window is in front.
    const int log = win_open(8, 3, 22, 76, BORDER_DOUBLE, 0x70, 0x70);
    const int file = win_open(9, 26, 19, 69, BORDER_DOUBLE, 0x20, 0x20);
    EXPECT_EQ(win_current(), file);
    EXPECT_EQ(at(12, 40).attr, 0x20);
    win_activate(log);
    EXPECT_EQ(win_current(), log);
    EXPECT_EQ(at(12, 40).attr, 0x70);  // the log window covers the file window
    win_activate(12345);                // no such window: nothing changes
    EXPECT_EQ(win_current(), log);
    // Closing the front window makes the file window current again and shows its cells once more.
    win_close();
    EXPECT_EQ(win_current(), file);
    EXPECT_EQ(at(12, 40).attr, 0x20);
    win_close();
    // With no window left, the handle is 0 and the screen is back to default cells.
    EXPECT_EQ(win_current(), 0);
    EXPECT_EQ(at(12, 40), Cell{});
}

TEST_F(WindowKit, ScreenCursor) {
    EXPECT_TRUE(screen_cursor().visible);
    win_hide_cursor();
    // Moving the cursor with bios_set_cursor records the row but leaves it hidden.
    bios_set_cursor(24, 0);
    EXPECT_FALSE(screen_cursor().visible);
    EXPECT_EQ(screen_cursor().row, 24);
    win_show_cursor();
    EXPECT_TRUE(screen_cursor().visible);
}

}  // namespace
}  // namespace krt
