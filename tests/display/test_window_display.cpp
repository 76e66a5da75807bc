// The windowed display on the screen model: window geometry, borders,
// colours, shadows and titles; the file window's rows; error boxes; the log
// window after the drivers ran; tones; the last screen.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/file_info.h"
#include "common/settings.h"
#include "dispatch/drivers.h"
#include "display/display.h"
#include "display/window_kit.h"
#include "display_engines.h"
#include "host/scripted/scripted_host.h"
#include "support/fixture.h"
#include "transfer/file_access.h"
#include "transfer/result_log.h"

namespace krt {
namespace {

constexpr uint8_t DOUBLE_CORNER = 0xC9;
constexpr uint8_t SINGLE_CORNER = 0xDA;

// Returns the cell at row and column of the screen model. Callers keep both inside SCREEN_ROWS and
// SCREEN_COLS.
Cell at(int row, int col) { return screen_row(row)[col]; }

// Reads only the characters of len cells from col onward on one row and ignores their attributes.
// Labels and values are compared at fixed columns this way.
std::string text(int row, int col, int len) {
    std::string s;
    for (int c = col; c < col + len; ++c) s += static_cast<char>(screen_row(row)[c].ch);
    return s;
}

// The whole screen as text, one line per row.
std::string screen_text() {
    std::string s;
    // The newline after each row keeps a search from matching text that runs off the end of one
    // row into the start of the next.
    for (int r = 0; r < SCREEN_ROWS; ++r) s += text(r, 0, SCREEN_COLS) + "\n";
    return s;
}

// Searches the whole screen for a substring. It is used where a text's exact position does not
// matter.
bool on_screen(const std::string& what) { return screen_text().find(what) != std::string::npos; }

// The file window's rows (interior rows 0 to 8), labels from column 1.
std::string file_row(int row) { return text(10 + row, 28, 40); }

// Checks the file window's top-left corner for its border character and attribute. It turns false
// once anything repaints that cell, such as the log window at the end of a run.
bool file_window_shown() { return at(9, 26).ch == DOUBLE_CORNER && at(9, 26).attr == 0x20; }

class WindowedDisplay : public testing::ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        // The display engines' state is reset before the display starts again, so nothing from an
        // earlier test carries over.
        testing::reset_display_engines();
        // The line speed feeds the time estimates. At 38400 the three-file send expects 0:01 for
        // 6000 bytes.
        settings.line = 38400;
        settings.command = 's';
        set_protocol('z', "Zmodem/CRC32");
        display_startup();
    }
    void TearDown() override {
        display_exit();
        ScriptedTest::TearDown();
    }
    // Letter and name are always set together. The letter alone picks the block rows the file
    // window shows.
    static void set_protocol(char letter, const char* name) {
        settings.protocol = letter;
        settings.protocol_name = name;
    }
    // Fills the shared file_info that show_file_header reads. snprintf cuts each part to its
    // buffer and always ends it with a NUL.
    static void file(const char* dir, const char* name, int32_t size) {
        std::snprintf(file_info.dir_part, sizeof file_info.dir_part, "%s", dir);
        std::snprintf(file_info.short_name, sizeof file_info.short_name, "%s", name);
        file_info.size = size;
    }
};

// One window's expected look. top, left, bottom and right are the border's own cells. corner and
// border_attr are checked at the top-left cell, text_attr one cell inside the bottom-right corner.
// The title fields are checked only when title is non-null.
struct WindowCase {
    const char* name;
    std::function<void()> open;
    int top, left, bottom, right;
    uint8_t corner, border_attr, text_attr;
    const char* title;
    int title_col;
    uint8_t title_attr;
    bool shadow;
};

TEST_F(WindowedDisplay, EachWindowAtItsPlaceWithBorderColoursShadowAndTitle) {
    const std::vector<WindowCase> cases = {
        {"background", [] {}, 0, 0, 24, 79, ' ', 0x00, 0x37, nullptr, 0, 0, false},
        {"banner", [] {}, 1, 6, 5, 74, DOUBLE_CORNER, 0x1F, 0x17, nullptr, 0, 0, true},
        {"transfer log", [] {}, 8, 3, 22, 76, DOUBLE_CORNER, 0x70, 0x70, "[Transfer Log]", 5, 0x7F, true},
        {"file window, send", [] { show_file_start(Direction::SEND); }, 9, 26, 19, 69, DOUBLE_CORNER, 0x20, 0x20,
         "[Transmit Progress]", 28, 0x2F, true},
        {"file window, receive", [] { show_file_start(Direction::RECEIVE); }, 9, 26, 19, 69, DOUBLE_CORNER, 0x20,
         0x20, "[Receive Progress]", 28, 0x20, true},
        {"error box, 20 characters", [] { show_error("twenty characters..."); }, 10, 29, 12, 51, DOUBLE_CORNER,
         0x4E, 0x4E, "[ERROR]", 37, 0x4F, true},
        {"usage", [] { display_usage(); }, 8, 3, 20, 76, SINGLE_CORNER, 0x2F, 0x2F, nullptr, 0, 0, true},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarting the display for each case keeps an earlier case's window from covering the
        // next one.
        display_startup();
        c.open();
        EXPECT_EQ(at(c.top, c.left), (Cell{c.corner, c.border_attr}));
        EXPECT_EQ(at(c.bottom, c.right).attr, c.border_attr);
        // The cell one row up and one column in from the bottom-right corner is interior, so it
        // must be blank in the text colour.
        EXPECT_EQ(at(c.bottom - 1, c.right - 1), (Cell{' ', c.text_attr}));
        if (c.title != nullptr) {
            const std::string title = c.title;
            // The title is checked where it starts. For example, "[ERROR]" is 7 characters at
            // column 37, so its middle falls on 40, the centre of the box from column 29 to 51.
            EXPECT_EQ(text(c.top, c.title_col, static_cast<int>(title.size())), title);
            EXPECT_EQ(at(c.top, c.title_col).attr, c.title_attr);
        }
        if (c.shadow) {
            // Right edge one row down, bottom edge one column in.
            EXPECT_EQ(at(c.top + 1, c.right + 1).attr, 0x07);
            EXPECT_EQ(at(c.bottom + 1, c.left + 1).attr, 0x07);
            // The cell beside the top-right corner must stay unshadowed. This shows that the
            // shadow starts one row down and is not a full-height band.
            EXPECT_NE(at(c.top, c.right + 1).attr, 0x07);
        }
    }
}

TEST_F(WindowedDisplay, BannerNamesTheProgramCentred) {
    // "KRT v3.01" spans columns 36 to 44. Its middle, column 40, is the centre of the banner's
    // columns 6 to 74.
    EXPECT_EQ(text(2, 36, 9), "KRT v3.01");
    EXPECT_EQ(at(2, 36).attr, 0x1F);
    // The blank just left of the name has the banner's text attribute. Only the name itself uses
    // the brighter 0x1F.
    EXPECT_EQ(at(2, 35), (Cell{' ', 0x17}));
}

// now_cs counts centiseconds on the scripted clock, so 500 is the five seconds show_error waits
// before it returns.
TEST_F(WindowedDisplay, ErrorBoxStaysWithItsTextAfterFiveSeconds) {
    const int64_t before = scripted::now_cs();
    show_error("twenty characters...");
    EXPECT_GE(scripted::now_cs() - before, 500);
    EXPECT_EQ(text(11, 30, 20), "twenty characters...");
    EXPECT_EQ(at(11, 30).attr, 0x4F);
    // Later windows cover it.
    show_file_start(Direction::SEND);
    // The error box is not redrawn over later windows. Its text cell now holds the file window's
    // blank interior.
    EXPECT_EQ(at(11, 30), (Cell{' ', 0x20}));
}

// A 120-character message is clamped to the screen. The box runs from column 1 to 78, which leaves
// 76 interior columns for the text.
TEST_F(WindowedDisplay, ErrorTooWideForTheScreenIsCutNotFatal) {
    const std::string long_text(120, 'x');
    show_error(long_text.c_str());
    EXPECT_EQ(at(10, 1), (Cell{DOUBLE_CORNER, 0x4E}));
    EXPECT_EQ(text(11, 2, 76), std::string(76, 'x'));
    EXPECT_EQ(at(12, 78).attr, 0x4E);
}

TEST_F(WindowedDisplay, FileHeaderRowsWithSizeAndEstimate) {
    file("C:\\DATA\\", "REPORT.TXT", 46080);
    settings.line = 2400;
    show_file_start(Direction::SEND);
    show_file_header("Zmodem/CRC32");
    // Centred in the top border (columns 26 to 69).
    EXPECT_EQ(text(9, 38, 19), "[Zmodem/CRC32 send]");
    EXPECT_EQ(at(9, 38).attr, 0x2F);
    EXPECT_EQ(file_row(0), "Path:          C:\\DATA\\                 ");
    EXPECT_EQ(file_row(1), "File:          REPORT.TXT               ");
    EXPECT_EQ(file_row(2), "Size:          46080                    ");
    // The estimate is derived from the size and settings.line. Here 46080 bytes at 2400 shows
    // 3:31.
    EXPECT_EQ(file_row(3), "Time:          3:31                     ");
    EXPECT_EQ(file_row(4).substr(0, 10), "Blocksize:");
    EXPECT_EQ(file_row(5).substr(0, 12), "Transferred:");
}

// A size of zero means the size is not known. Both the size and the time estimate then read
// "unknown".
TEST_F(WindowedDisplay, SizeZeroShowsUnknownSizeAndTime) {
    file("", "NONAME", 0);
    settings.command = 'r';
    show_file_start(Direction::RECEIVE);
    show_file_header("Ymodem");
    EXPECT_EQ(file_row(2).substr(0, 22), "Size:          unknown");
    EXPECT_EQ(file_row(3).substr(0, 22), "Time:          unknown");
    EXPECT_EQ(text(9, 40, 16), "[Ymodem receive]");
}

// Rows 6 and 7 depend on the protocol letter and direction. Zmodem shows neither row. SEAlink
// sending shows both the send and ACK rows. Every other case shows one row, and unused rows stay
// fully blank.
TEST_F(WindowedDisplay, BlockRowsByProtocolAndDirection) {
    struct Case {
        char letter;
        char command;
        const char* row6;
        const char* row7;
    };
    const Case cases[] = {
        {'z', 's', "", ""},
        {'z', 'r', "", ""},
        {'s', 's', "Send block:", "ACK block:"},
        {'s', 'r', "Get block:", ""},
        {'x', 's', "Send block:", ""},
        {'g', 'r', "Get block:", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + c.command);
        display_startup();
        settings.command = c.command;
        set_protocol(c.letter, "P");
        file("", "A.BIN", 100);
        show_file_start(c.command == 's' ? Direction::SEND : Direction::RECEIVE);
        show_file_header("P");
        const std::string row6 = c.row6, row7 = c.row7;
        // Rows are padded to the 40 columns of file_row, so any leftover text in an unused row
        // fails the test.
        EXPECT_EQ(file_row(6), row6 + std::string(40 - row6.size(), ' '));
        EXPECT_EQ(file_row(7), row7 + std::string(40 - row7.size(), ' '));
    }
}

TEST_F(WindowedDisplay, FieldsAndProgressAtColumnSixteenInPlace) {
    set_protocol('s', "SEAlink");
    file("", "A.BIN", 100000);
    show_file_start(Direction::SEND);
    show_file_header("SEAlink");
    show_block_size(1024);
    // Dropping from "1024" to "128" must not leave a stray "4". Each field is cleared before it is
    // written again.
    show_block_size(128);  // a drop to short blocks leaves no digit behind
    show_block_sending(100, 12800);
    show_block_sending(96, 12288);  // a go-back leaves no digit behind
    show_window_acknowledged(95, true);
    EXPECT_EQ(file_row(4), "Blocksize:     128                      ");
    EXPECT_EQ(file_row(5), "Transferred:   12288                    ");
    EXPECT_EQ(file_row(6), "Send block:    96                       ");
    EXPECT_EQ(file_row(7), "ACK block:     95                       ");
    // show_progress rewrites both the block-size and byte fields at once. It replaces the 128 and
    // 12288 set above.
    show_progress(1024, 52224);
    EXPECT_EQ(file_row(4).substr(0, 20), "Blocksize:     1024 ");
    EXPECT_EQ(file_row(5).substr(0, 20), "Transferred:   52224");
}

// Each block event fills its own fields of the file window, and only those:
// the rows 4 to 8 (block size, bytes, block, ACK block, status) after it.
TEST_F(WindowedDisplay, BlockEventsFillTheirFields) {
    struct Case {
        const char* event;
        std::function<void()> show;
        const char* size_row;
        const char* bytes_row;
        const char* block_row;
        const char* ack_row;
    };
    const Case cases[] = {
        {"size", [] { show_block_size(1024); }, "1024", "", "", ""},
        {"acknowledged", [] { show_block_acknowledged(7, 7168); }, "", "7168", "7", ""},
        {"acknowledged past 4 GiB", [] { show_block_acknowledged(4194305, 4294968320); }, "", "4294968320",
         "4194305", ""},
        {"first block", [] { show_first_block(); }, "", "", "1", ""},
        {"numbered ACK", [] { show_window_acknowledged(12, true); }, "", "", "", "12"},
        {"plain ACK", [] { show_window_acknowledged(3, false); }, "", "", "", "3"},
        {"sending", [] { show_block_sending(40, 5120); }, "", "5120", "40", ""},
        {"passed", [] { show_block_passed(28, 3584); }, "", "3584", "28", ""},
        {"EOF", [] { show_eof_sent(); }, "", "", "", ""},
        {"received", [] { show_block_received(6, 768, true); }, "", "768", "6", ""},
        {"streamed", [] { show_block_received(6, 640, false); }, "", "640", "6", ""},
    };
    set_protocol('s', "SEAlink");
    file("", "A.BIN", 100000);
    // Pads a value to 25 characters. Added to the 15-character label, that fills the 40-column
    // row; for example, "1024" gets 21 blanks.
    const auto value = [](const char* v) { return std::string(v) + std::string(25 - std::strlen(v), ' '); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        // Each case opens a fresh window and closes it with show_file_end. Fields from the
        // previous case therefore cannot leak into this one.
        show_file_start(Direction::SEND);
        show_file_header("SEAlink");
        c.show();
        EXPECT_EQ(file_row(4), "Blocksize:     " + value(c.size_row));
        EXPECT_EQ(file_row(5), "Transferred:   " + value(c.bytes_row));
        EXPECT_EQ(file_row(6), "Send block:    " + value(c.block_row));
        EXPECT_EQ(file_row(7), "ACK block:     " + value(c.ack_row));
        EXPECT_EQ(file_row(8), std::string(40, ' '));
        show_file_end();
    }
}

TEST_F(WindowedDisplay, StatusRowKeepsTheWindowInPlace) {
    file("", "A.BIN", 100);
    show_file_start(Direction::SEND);
    show_file_header("SEAlink/Overdrive");
    // The log window is shown before the status. The status must still land on the file window's
    // row 8 without moving it.
    show_log_window();
    show_status("Overdrive disengaged\n");
    EXPECT_EQ(file_row(8).substr(0, 26), "MSG: Overdrive disengaged ");
    // Screen row 18 is file_row 8. The status row has its own attribute, 0x2E.
    EXPECT_EQ(at(18, 28).attr, 0x2E);
    EXPECT_EQ(file_row(1).substr(0, 20), "File:          A.BIN");  // nothing scrolled
    EXPECT_TRUE(file_window_shown());
    // A long status is cut at the window's edge instead of scrolling it.
    show_status(std::string(100, 's').c_str());
    EXPECT_EQ(file_row(1).substr(0, 20), "File:          A.BIN");
    // "MSG: " takes 5 columns, so a 100-character status is cut to 35 characters to fit the
    // 40-column row.
    EXPECT_EQ(file_row(8), "MSG: " + std::string(35, 's'));
}

TEST_F(WindowedDisplay, SenderNoteOnTheStatusRow) {
    show_file_start(Direction::RECEIVE);
    // A note fills row 8 from its first column, with no "MSG: " prefix.
    show_file_note("Receiving 10 blocks from KRT v3.01");
    EXPECT_EQ(file_row(8).substr(0, 34), "Receiving 10 blocks from KRT v3.01");
}

TEST_F(WindowedDisplay, RetitleOnProtocolChange) {
    show_file_start(Direction::SEND);
    show_file_header("Ymodem");
    show_file_retitle("Ymodem-G");
    // The new title replaces the old one completely, so the old text appears nowhere on the
    // screen.
    EXPECT_TRUE(on_screen("[Ymodem-G send]"));
    EXPECT_FALSE(on_screen("[Ymodem send]"));
}

TEST_F(WindowedDisplay, ControlCharactersInNamesNeverReachTheScreen) {
    file("\x1b]0;owned\x07\\", "A\x1b[2J.BIN", 10);
    show_file_start(Direction::RECEIVE);
    show_file_header("Zmodem");
    for (int r = 0; r < SCREEN_ROWS; ++r)
        for (int c = 0; c < SCREEN_COLS; ++c) EXPECT_GE(at(r, c).ch, 0x20) << r << "," << c;
    // The expected rows show each control byte in the name and path replaced by '_'. The bytes
    // after it are kept.
    EXPECT_EQ(file_row(1).substr(0, 22), "File:          A_[2J.B");
    EXPECT_EQ(file_row(0).substr(0, 26), "Path:          _]0;owned_\\");
}

TEST_F(WindowedDisplay, ThreeFileSendOpensAFileWindowPerFileAndLogsEachResult) {
    make_file("a.txt", std::string(1000, 'a'));
    make_file("b.txt", std::string(2000, 'b'));
    make_file("c.txt", std::string(3000, 'c'));
    std::vector<std::string> names = {"a.txt", "b.txt", "c.txt"};
    std::vector<char*> argv;
    for (auto& n : names) argv.push_back(n.data());
    // The three names go through send_loop as an argv-style array built from the strings' own
    // buffers. The strings must outlive the call.
    ASSERT_EQ(send_loop(3, argv.data()), 0);
    EXPECT_EQ(closing_step(), 0);

    // shown_files records each file window as it was shown. Three files give three records, and
    // each name is shown in upper case.
    ASSERT_EQ(testing::shown_files.size(), 3u);
    const char* shown[] = {"A.TXT", "B.TXT", "C.TXT"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(testing::shown_files[i].title.find("[Zmodem/CRC32 send]"), std::string::npos);
        EXPECT_NE(testing::shown_files[i].file_row.find(std::string("File:          ") + shown[i]),
                  std::string::npos);
    }
    // Once the batch ends, the log window has replaced the file window.
    EXPECT_FALSE(file_window_shown());
    // The log window's interior: rows 9 to 21, columns 4 to 75.
    EXPECT_EQ(text(9, 4, 47), "Total 3 files (6000 bytes, estimated time 0:01 ");
    EXPECT_EQ(text(10, 4, 20), "A.TXT, 1000 bytes se");
    EXPECT_EQ(text(11, 4, 20), "B.TXT, 2000 bytes se");
    EXPECT_EQ(text(12, 4, 20), "C.TXT, 3000 bytes se");
    EXPECT_EQ(text(14, 4, 33), "KRT: Done. 3 file(s) transferred.");
}

TEST_F(WindowedDisplay, RefusedFirstNameClosesNoWindow) {
    std::string name = "bad*name";
    char* argv[] = {name.data()};
    // An unusable first name makes send_loop fail before any file window opens.
    EXPECT_NE(send_loop(1, argv), 0);
    // show_file_end with no file window open leaves the log window and its text in place.
    show_file_end();
    EXPECT_TRUE(testing::shown_files.empty());
    EXPECT_FALSE(file_window_shown());
    EXPECT_EQ(text(8, 5, 14), "[Transfer Log]");
    EXPECT_TRUE(on_screen("Filename 'bad*name' makes no sense!"));
}

TEST_F(WindowedDisplay, AbortReportsGoToTheLogWindowWhichStaysCurrent) {
    show_file_start(Direction::RECEIVE);
    report_carrier_lost();
    show_text("after");
    EXPECT_TRUE(on_screen("** CARRIER LOST **"));
    // After the carrier report, plain text continues in the log window, at row 11 in its text
    // colour 0x70.
    EXPECT_EQ(text(11, 4, 5), "after");
    EXPECT_EQ(at(11, 4).attr, 0x70);
}

TEST_F(WindowedDisplay, TonesBySpeakerAndBellsSetting) {
    struct Case {
        bool speaker;
        int16_t bells;
        std::size_t tune_tones, carrier_tones;
        int tune_bells, carrier_bells;
    };
    // With the speaker on, tones play and no bells count. With it off, bells count instead. With
    // bells at 0, neither happens.
    const Case cases[] = {
        {true, 1, 12, 1, 0, 0},
        {false, 1, 0, 0, 1, 1},
        {true, 0, 0, 0, 0, 0},
        {false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.speaker) + "/" + std::to_string(c.bells));
        // scripted::reset clears the recorded tones and bells, so every case counts from zero.
        scripted::reset();
        display_startup();
        scripted::set_console_speaker(c.speaker);
        settings.bells = c.bells;
        // No failures, quiet mode and one finished file make closing_step return 0 without the
        // one-second pause.
        settings.failed = 0;
        settings.quiet = 1;
        settings.files_done = 1;
        EXPECT_EQ(closing_step(), 0);
        EXPECT_EQ(scripted::console_tones().size(), c.tune_tones);
        EXPECT_EQ(win_bells(), c.tune_bells);
        if (c.tune_tones == 12) {
            EXPECT_EQ(scripted::console_tones()[0], (std::pair<uint32_t, uint32_t>{1193, 55}));
            EXPECT_EQ(scripted::console_tones()[1], (std::pair<uint32_t, uint32_t>{917, 55}));
        }
        // The carrier report adds exactly one tone or one bell on top of the closing tune,
        // depending on the case.
        report_carrier_lost();
        EXPECT_EQ(scripted::console_tones().size(), c.tune_tones + c.carrier_tones);
        EXPECT_EQ(win_bells(), c.tune_bells + c.carrier_bells);
        if (c.carrier_tones == 1) {
            EXPECT_EQ(scripted::console_tones().back(), (std::pair<uint32_t, uint32_t>{79, 385}));
        }
    }
}

TEST_F(WindowedDisplay, UsageWaitsForAKeyOrTenSeconds) {
    int64_t start = scripted::now_cs();
    display_usage();
    // With no key pressed, the usage screen waits 1000 centiseconds, within 20 centiseconds.
    EXPECT_GE(scripted::now_cs() - start, 1000);
    EXPECT_LT(scripted::now_cs() - start, 1020);
    EXPECT_TRUE(on_screen("KRT  [options] command filename(s)"));
    EXPECT_TRUE(on_screen("Press any key to exit..."));
    EXPECT_EQ(text(9, 4, 8), "  Usage:");

    display_startup();
    start = scripted::now_cs();
    // A key due at 200 centiseconds cuts the wait short, to just past 200.
    scripted::press_key('q', 200);
    display_usage();
    EXPECT_GE(scripted::now_cs() - start, 200);
    EXPECT_LT(scripted::now_cs() - start, 220);
}

TEST_F(WindowedDisplay, RunThatTransferredNothingPausesASecond) {
    // A run with no files done makes closing_step return 1 and pause at least 100 centiseconds.
    settings.files_done = 0;
    settings.quiet = 1;
    const int64_t start = scripted::now_cs();
    EXPECT_EQ(closing_step(), 1);
    EXPECT_GE(scripted::now_cs() - start, 100);
}

TEST_F(WindowedDisplay, ExitLeavesTheScreenWithTheCursorOnRow24) {
    show_text("Multitasker: none detected\n");
    // The console is cleared first, so only what display_exit writes is counted below.
    scripted::clear_console();
    display_exit();
    EXPECT_EQ(screen_cursor().row, 24);
    EXPECT_EQ(screen_cursor().col, 1);
    EXPECT_TRUE(screen_cursor().visible);
    // Not a terminal: the last screen as 25 plain lines.
    const std::string& out = scripted::console();
    // Because the console is not a terminal, the screen is written as 25 newline-ended lines with
    // no escape bytes.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 25);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_NE(out.find("|Multitasker: none detected"), std::string::npos);
    EXPECT_NE(out.find("KRT v3.01"), std::string::npos);
    EXPECT_EQ(out.find(" \n"), std::string::npos);  // trailing blanks cut
}

}  // namespace
}  // namespace krt
