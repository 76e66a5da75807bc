// The window kit's screen drawn on a terminal: changed cells only, colours,
// glyphs by character set, small and resized terminals, refreshes at most
// 20 a second and before every wait, and plain lines where there is no
// terminal.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "display/terminal_screen.h"
#include "display/window_kit.h"
#include "host/line/line.h"
#include "host/scripted/scripted_host.h"

namespace krt {
namespace {

class TerminalScreen : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::reset();
        win_init();
    }
    static void start(bool addressable, int rows = 25, int cols = 80, bool utf8 = true) {
        scripted::set_console_terminal(addressable, rows, cols, utf8);
        terminal_start();
    }
    static std::string take() {
        std::string out = scripted::console();
        scripted::clear_console();
        return out;
    }
    // The largest row (1-based) any cursor move in `out` names.
    static int furthest_row(const std::string& out) {
        int most = 0;
        const std::regex move("\x1b\\[(\\d+);(\\d+)H");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), move); it != std::sregex_iterator(); ++it)
            most = std::max(most, std::stoi((*it)[1]));
        return most;
    }
    // Cells drawn: characters outside escape sequences (UTF-8 counted once).
    static int cells_drawn(const std::string& out) {
        const std::string plain = std::regex_replace(out, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
        int n = 0;
        for (unsigned char ch : plain) n += (ch & 0xC0) != 0x80;
        return n;
    }
};

TEST_F(TerminalScreen, FirstRefreshDrawsEverythingLaterOnesOnlyChangedCells) {
    start(true);
    win_open(2, 10, 6, 30, BORDER_DOUBLE, 0x1F, 0x17);
    terminal_flush();
    const std::string first = take();
    EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(first.find("╔"), std::string::npos);
    EXPECT_GT(first.size(), 2000u);

    scripted::advance(10);
    win_goto(1, 4);
    win_print("X");
    terminal_flush();
    const std::string second = take();
    EXPECT_EQ(second.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(second.find("\x1b[5;16H"), std::string::npos);  // row 4, column 15
    EXPECT_NE(second.find('X'), std::string::npos);
    EXPECT_LT(second.size(), 40u);

    scripted::advance(10);
    terminal_flush();
    EXPECT_EQ(take(), "");  // nothing changed, nothing sent
}

TEST_F(TerminalScreen, ColoursFromPcAttributes) {
    struct Case {
        uint8_t attr;
        const char* sgr;
    };
    const Case cases[] = {
        {0x1F, "\x1b[0;97;44m"},  // white on blue
        {0x4E, "\x1b[0;93;41m"},  // yellow on red
        {0x37, "\x1b[0;37;46m"},  // light grey on cyan
        {0x70, "\x1b[0;30;47m"},  // black on light grey
        {0x2F, "\x1b[0;97;42m"},  // white on green
        {0xC6, "\x1b[0;33;101m"}, // brown on bright red: the high nibble's top bit
    };
    start(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sgr + 2);
        win_init();
        take();
        scripted::advance(10);
        win_open(0, 0, 4, 10, BORDER_SINGLE, c.attr, c.attr);
        terminal_flush();
        EXPECT_NE(take().find(c.sgr), std::string::npos);
    }
}

TEST_F(TerminalScreen, GlyphsByCharacterSet) {
    struct Case {
        unsigned char ch;
        const char* utf8;
        const char* ascii;
    };
    const Case cases[] = {
        {0xC9, "╔", "+"}, {0xCD, "═", "-"}, {0xBA, "║", "|"}, {0xDA, "┌", "+"}, {0xC4, "─", "-"},
        {0xB3, "│", "|"}, {0xC5, "┼", "+"}, {0xB0, "░", "#"}, {0xB2, "▓", "#"}, {0xDB, "█", "#"},
        {0xDF, "▀", "#"}, {0x82, "é", "?"}, {'A', "A", "A"},  {0x1B, "←", "?"}, {0x07, "•", "?"},
        {0x00, " ", " "}, {0x7F, "⌂", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.ch));
        EXPECT_EQ(terminal_glyph(c.ch, true), c.utf8);
        EXPECT_EQ(terminal_glyph(c.ch, false), c.ascii);
    }
}

TEST_F(TerminalScreen, AsciiTerminalGetsNoByteAboveSeven) {
    start(true, 25, 80, false);
    win_open(1, 1, 10, 40, BORDER_DOUBLE, 0x1F, 0x17);
    win_print("caf\x82 \x1b[31m");
    terminal_flush();
    const std::string out = take();
    // The whole screen was drawn, frame and text, in ASCII stand-ins...
    EXPECT_EQ(cells_drawn(out), 25 * 80);
    EXPECT_NE(out.find("+" + std::string(38, '-') + "+"), std::string::npos);
    EXPECT_NE(out.find("caf? ?[31m"), std::string::npos);
    // ...and nothing of it is above seven bits.
    for (unsigned char ch : out) EXPECT_LT(ch, 0x80);
}

TEST_F(TerminalScreen, SmallTerminalGetsOnlyWhatFitsAndAResizeRedraws) {
    start(true, 10, 40);
    win_open(0, 0, 24, 79, BORDER_DOUBLE, 0x1F, 0x17);
    terminal_flush();
    const std::string small = take();
    EXPECT_EQ(furthest_row(small), 10);
    EXPECT_EQ(cells_drawn(small), 10 * 40);

    scripted::advance(10);
    scripted::resize_console(30, 100);
    terminal_flush();
    const std::string redrawn = take();
    EXPECT_NE(redrawn.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(furthest_row(redrawn), 25);
    EXPECT_EQ(cells_drawn(redrawn), 25 * 80);
}

TEST_F(TerminalScreen, AtMostTwentyRefreshesASecondAndAlwaysBeforeAWait) {
    start(true);
    win_open(0, 0, 5, 20, BORDER_SINGLE, 0x20, 0x20);
    terminal_update();
    take();
    // Changes 10 ms apart: the first is held back, the wait draws it.
    scripted::advance(1);
    win_print("a");
    terminal_update();
    EXPECT_EQ(take(), "");
    line_pause(1000);
    const std::string drawn = take();
    EXPECT_NE(drawn.find('a'), std::string::npos);
    // The pause was cut to draw within the refresh interval, not at its end.
    int updates = 0;
    scripted::clear_console();
    for (int i = 0; i < 100; ++i) {  // a second of changes, 10 ms apart
        win_print("b");
        terminal_update();
        scripted::advance(1);
    }
    const std::string out = take();
    for (std::size_t p = out.find('b'); p != std::string::npos; p = out.find('b', p + 1)) ++updates;
    EXPECT_GE(updates, 19);
    EXPECT_LE(updates, 100);
    std::size_t refreshes = 0;
    for (std::size_t p = out.find("\x1b[0;"); p != std::string::npos; p = out.find("\x1b[0;", p + 1)) ++refreshes;
    EXPECT_LE(refreshes, 21u);
    EXPECT_GE(refreshes, 19u);
}

TEST_F(TerminalScreen, FinishShowsTheCursorRestoresWrapAndClearsTheSignalText) {
    start(true);
    EXPECT_NE(take().find("\x1b[?7l"), std::string::npos);
    EXPECT_NE(scripted::console_restore_text().find("\x1b[?25h"), std::string::npos);
    win_open(0, 0, 24, 79, BORDER_BLANK, 0x00, 0x37);
    bios_set_cursor(24, 1);
    win_show_cursor();
    terminal_finish();
    const std::string out = take();
    const std::size_t show = out.rfind("\x1b[?25h");
    ASSERT_NE(show, std::string::npos);
    EXPECT_NE(out.find("\x1b[0m\x1b[?7h\x1b[25;2H"), std::string::npos);
    EXPECT_EQ(scripted::console_restore_text(), "");
}

TEST_F(TerminalScreen, NoTerminalGetsPlainLinesOnceAtTheEnd) {
    start(false, 25, 80, false);
    win_open(2, 2, 6, 30, BORDER_DOUBLE, 0x1F, 0x17);
    win_print("hello");
    terminal_update();
    terminal_flush();
    line_pause(1000);
    EXPECT_EQ(take(), "");
    terminal_finish();
    const std::string out = take();
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 25);
    EXPECT_NE(out.find("\n\n  +-----"), std::string::npos);
    EXPECT_NE(out.find("  |hello"), std::string::npos);
    EXPECT_EQ(out.find(" \n"), std::string::npos);
}

}  // namespace
}  // namespace krt
