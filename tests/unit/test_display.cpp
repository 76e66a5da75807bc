/*
 * Drives the console display routines through the ScriptedTest fixture and compares the captured
 * console text byte for byte. Each status text begins by returning to the line start and erasing
 * it, so it replaces the previous one. Errors, file headers with their time estimates, throttled
 * progress and block-engine events are each checked against the exact bytes written.
 * copy_remote_text is tested on its own, outside the fixture.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "display/display.h"
#include "support/fixture.h"

namespace krt {
namespace {

using testing::ScriptedTest;

class LineDisplay : public ScriptedTest {};

TEST_F(LineDisplay, StatusTextsRewriteTheLine) {
    show_status("first");
    show_status("second");
    // Each status is preceded by carriage return, erase-to-end-of-line and another carriage
    // return, and none ends in a newline.
    EXPECT_EQ(scripted::console(), "\r\033[K\r first\r\033[K\r second");
}

TEST_F(LineDisplay, ErrorAfterStatusStandsOnItsOwnLine) {
    show_status("working");
    show_error("broken");
    // The error begins with a newline so the status line is left standing, and ends with one so
    // later output starts on a fresh line.
    EXPECT_EQ(scripted::console(), "\r\033[K\r working\n! broken\n");
}

// The expected times fit 11 bits per byte at the line rate: 46080 × 11 / 2400 = 211 s, shown as
// 3:31. INT32_MAX × 11 no longer fits 32 bits, hence the wide cases. A size of zero or below
// prints as unknown.
TEST_F(LineDisplay, FileHeaderWithEstimate) {
    struct Case {
        int32_t size;
        uint32_t line;
        char command;
        const char* expected;
    } cases[] = {
        {46080, 2400, 's', "\r\033[K\rZmodem send of C:\\X\\A.ZIP (46080 bytes, 3:31 min.)\n"},
        {0, 2400, 'r', "\r\033[K\rZmodem receive of C:\\X\\A.ZIP (size unknown)\n"},
        // estimates beyond 16 bits of seconds and beyond 32 bits of bit count
        {INT32_MAX, 2400, 'r', "\r\033[K\rZmodem receive of C:\\X\\A.ZIP (2147483647 bytes, 164043:53 min.)\n"},
        {INT32_MAX, 115200, 's', "\r\033[K\rZmodem send of C:\\X\\A.ZIP (2147483647 bytes, 3417:34 min.)\n"},
        {1048576, 131072, 's', "\r\033[K\rZmodem send of C:\\X\\A.ZIP (1048576 bytes, 1:28 min.)\n"},
        // a negative size was never a size
        {-1, 2400, 'r', "\r\033[K\rZmodem receive of C:\\X\\A.ZIP (size unknown)\n"},
        {INT32_MIN, 2400, 'r', "\r\033[K\rZmodem receive of C:\\X\\A.ZIP (size unknown)\n"},
    };
    for (const Case& c : cases) {
        scripted::clear_console();
        set_full_name("C:\\X\\A.ZIP");
        // Size, line rate and command are globals the header reads, so every case sets all three
        // before showing it.
        file_info.size = c.size;
        settings.line = c.line;
        settings.command = c.command;
        show_file_header("Zmodem");
        EXPECT_EQ(scripted::console(), c.expected);
    }
}

// The header names the local file with its control characters replaced,
// and a sent file's name on the wire where that is another.
TEST_F(LineDisplay, FileHeaderNames) {
    struct Case {
        const char* full_name;
        const char* short_name;
        char command;
        const char* expected;
    } cases[] = {
        {"C:\\X\\REPORT-2025.TXT", "REPORT~1.TXT", 's', "Zmodem send of C:\\X\\REPORT-2025.TXT as REPORT~1.TXT ("},
        {"DIR/REPORT-2024.TXT", "REPORT-2.TXT", 's', "Zmodem send of DIR/REPORT-2024.TXT as REPORT-2.TXT ("},
        {"C:REPORT.TXT", "REPORT.TXT", 's', "Zmodem send of C:REPORT.TXT ("},
        {"DIR/A.TXT", "A.TXT", 's', "Zmodem send of DIR/A.TXT ("},
        {"INBOX/A.TXT", "A.TXT", 'r', "Zmodem receive of INBOX/A.TXT ("},
        {"\x1b[2J\x1b]0;X\x07\n.TXT", "\x1b[2J\x1b]0;X", 's', "Zmodem send of _[2J_]0;X__.TXT as _[2J_]0;X ("},
        {"A\tB C.TXT", "A\tB C.TXT", 's', "Zmodem send of A_B C.TXT ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        scripted::clear_console();
        set_full_name(c.full_name);
        // The short name is printed after "as" only when it differs from the name part of the full
        // name, as in the C:REPORT.TXT and DIR/A.TXT cases. In the header, control characters, tab
        // and newline included, become underscores.
        std::strcpy(file_info.short_name, c.short_name);
        file_info.size = 0;
        settings.command = c.command;
        show_file_header("Zmodem");
        EXPECT_EQ(scripted::console(), std::string("\r\033[K\r") + c.expected + "size unknown)\n");
    }
}

TEST_F(LineDisplay, ProgressIsAStatusText) {
    show_file_header("Zmodem");
    scripted::clear_console();
    show_progress(1024, 52224);
    EXPECT_EQ(scripted::console(), "\r\033[K\r 1024 (52224 bytes)");
}

// A fast line moves the position on far more often than a person can read.
TEST_F(LineDisplay, ProgressAtMostFiveTimesASecond) {
    show_file_header("Zmodem");
    scripted::clear_console();
    for (int32_t pos = 0; pos < 100 * 1024; pos += 1024) {
        show_progress(1024, pos);
        scripted::advance(1);  // a block every 10 ms: one second in all
    }
    const std::string& out = scripted::console();
    int shown = 0;
    // Every shown progress text ends in "bytes)", so counting that text counts the updates that
    // got through.
    for (std::size_t p = out.find("bytes)"); p != std::string::npos; p = out.find("bytes)", p + 1)) ++shown;
    EXPECT_EQ(shown, 5);
    EXPECT_NE(out.find(" 1024 (0 bytes)"), std::string::npos);  // the first one
    // The next file's first position is shown at once.
    show_file_header("Zmodem");
    scripted::clear_console();
    show_progress(1024, 7);
    // A new file header resets the throttle: position 7, with no clock advance since the last
    // update, still appears at once.
    EXPECT_EQ(scripted::console(), "\r\033[K\r 1024 (7 bytes)");
}

// Each block event is one line or status of text, as the block engines tell
// their progress; the block size goes to no line.
TEST_F(LineDisplay, BlockEventsAsLines) {
    struct Case {
        const char* event;
        std::function<void()> show;
        const char* expected;
    };
    // Events differ in how they begin: some erase the line first, some only return the carriage,
    // and the sending event adds to the current line. The 4 GiB case checks byte counts wider than
    // 32 bits.
    const Case cases[] = {
        {"size", [] { show_block_size(1024); }, ""},
        {"acknowledged", [] { show_block_acknowledged(7, 7168); }, "\r ACK block 7 (7168 bytes) "},
        {"acknowledged past 4 GiB", [] { show_block_acknowledged(4194305, 4294968320); },
         "\r ACK block 4194305 (4294968320 bytes) "},
        {"first block", [] { show_first_block(); }, "\r\033[K\r Sending block 1"},
        {"numbered ACK", [] { show_window_acknowledged(12, true); }, "\r ACK block 12 =="},
        {"plain ACK", [] { show_window_acknowledged(3, false); }, "\r ACK block 3 --"},
        {"sending", [] { show_block_sending(40, 5120); }, " Sending block 40 (5120 bytes)"},
        {"passed", [] { show_block_passed(28, 3584); }, "\r\033[K\r Passing block 28 (3584 bytes)"},
        {"EOF", [] { show_eof_sent(); }, "\x1b[K EOF marker sent"},
        {"received", [] { show_block_received(6, 768, true); }, "\r ACK block 6 (768 bytes)      \r"},
        {"streamed", [] { show_block_received(6, 640, false); }, "\r Got block 6 (640 bytes)      \r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        scripted::clear_console();
        c.show();
        EXPECT_EQ(scripted::console(), c.expected);
    }
}

TEST_F(LineDisplay, LongTextsAreShownWhole) {
    const std::string long_name(400, 'N');
    show_text("%s|", long_name.c_str());
    // Formatted text is not cut at a fixed buffer length; all 400 characters and the bar arrive.
    EXPECT_EQ(scripted::console(), long_name + "|");
}

TEST(RemoteText, ControlCharactersReplacedAndCut) {
    const uint8_t text[] = {'a', 0x1B, '[', '2', 'J', 0x07, 0x9B, 0x7F, 'z'};
    char out[64];
    copy_remote_text(out, sizeof out, text, sizeof text);
    // ESC, BEL, 0x9B and DEL each become '?', while printable bytes pass unchanged.
    EXPECT_STREQ(out, "a?[2J???z");
    char small[4];
    copy_remote_text(small, sizeof small, text, sizeof text);
    // A 4-byte buffer holds three characters and the terminating null, so the copy is cut there
    // rather than overrun.
    EXPECT_STREQ(small, "a?[");
}

}  // namespace
}  // namespace krt
