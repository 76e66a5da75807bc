// Result line, transfer log line, totals, received-file list and the
// operator's ESC.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/dos/dos_files.h"
#include "link/clock.h"
#include "support/fixture.h"
#include "transfer/file_access.h"
#include "transfer/result_log.h"
#include "transfer/run_names.h"

namespace krt {
namespace {

using testing::ScriptedTest;
using testing::sent_text;

class ResultLog : public ScriptedTest {
protected:
    // Appends to DSZ.LOG and stops the test if it cannot be opened.
    void open_log() {
        settings.log_file = DosTextFile::open_append("DSZ.LOG");
        ASSERT_NE(settings.log_file, nullptr);
    }
    // The log is closed and cleared before the base teardown runs, and a test that already closed
    // it leaves nullptr here.
    void TearDown() override {
        delete settings.log_file;
        settings.log_file = nullptr;
        ScriptedTest::TearDown();
    }
    // Starts a file at the given time of day and ends it `seconds` later.
    void run_file(ClockReading start, int seconds, char status, uint64_t bytes, int16_t errors) {
        scripted::set_clock(start);
        // The call with status 0 marks the start, and the second call writes the result line and,
        // when a log is open, the log line.
        log_result(0, 0, 0);
        // The virtual clock counts hundredths, hence seconds × 100.
        scripted::advance(seconds * 100);
        log_result(status, errors, bytes);
    }
};

// cps is the bytes divided by the seconds. The percentage is cps × 100 divided by the rate / 10.
// For example, 23040 bytes in 100 s give 230 cps, and 230 of 240 is 95%. 300 bps gives 30 cps
// nominal, so 4000000000 cps is 13333333333%. The screen shows the full name and the log the short
// name.
TEST_F(ResultLog, ResultAndLogLineFields) {
    struct Case {
        char protocol;
        uint32_t line;
        uint64_t bytes;
        int seconds;
        const char* result_line;
        const char* log_line;
    } cases[] = {
        {'x', 2400, 23040, 100, "23040 bytes sent in 1:40 min. (230 cps, 95%)\n",
         "x  23040  2400 bps  230 cps    3 errors     0 1024 FILE.ZIP -1\r\n"},
        // rates above 16 bits are shown and logged as given
        {'z', 115200, 1048576, 91, "1048576 bytes sent in 1:31 min. (11522 cps, 100%)\n",
         "z 1048576 115200 bps 11522 cps    3 errors     0 1024 FILE.ZIP -1\r\n"},
        {'g', 4294967295u, 4294967295u, 1, "4294967295 bytes sent in 0:01 min. (4294967295 cps, 1000%)\n",
         "g 4294967295 4294967295 bps 4294967295 cps    3 errors     0 1024 FILE.ZIP -1\r\n"},
        // an efficiency beyond 16 (and 32) bits is shown whole, not wrapped
        {'s', 300, 4000000000u, 1, "4000000000 bytes sent in 0:01 min. (4000000000 cps, 13333333333%)\n",
         "s 4000000000   300 bps 4000000000 cps    3 errors     0 1024 FILE.ZIP -1\r\n"},
        // files past 2 and 4 GiB: counts whole, never wrapped
        {'b', 38400, 2147483649u, 100, "2147483649 bytes sent in 1:40 min. (21474836 cps, 559240%)\n",
         "b 2147483649 38400 bps 21474836 cps    3 errors     0 1024 FILE.ZIP -1\r\n"},
        {'b', 38400, 4294967306u, 60, "4294967306 bytes sent in 1:00 min. (71582788 cps, 1864135%)\n",
         "b 4294967306 38400 bps 71582788 cps    3 errors     0 1024 FILE.ZIP -1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        scripted::clear_console();
        dos_remove("DSZ.LOG");
        open_log();
        settings.protocol = c.protocol;
        settings.line = c.line;
        set_full_name("C:\\DL\\FILE.ZIP");
        std::strcpy(file_info.short_name, "FILE.ZIP");
        run_file(ClockReading{2, 12, 0, 0, 0}, c.seconds, 's', c.bytes, 3);
        EXPECT_EQ(scripted::console(), std::string("\rC:\\DL\\FILE.ZIP, ") + c.result_line);
        EXPECT_EQ(read_file("DSZ.LOG"), c.log_line);
        delete settings.log_file;
        settings.log_file = nullptr;
    }
}

TEST_F(ResultLog, ElapsedTimeRules) {
    struct Case {
        ClockReading start;
        int seconds;
        const char* time_text;
        const char* cps_text;
    } cases[] = {
        {ClockReading{1, 9, 0, 0, 10}, 0, "0:01", "(1000 cps"},            // same second counts as 1
        {ClockReading{1, 23, 59, 50, 0}, 20, "0:20", "(50 cps"},           // across midnight
        {ClockReading{6, 23, 59, 59, 0}, 61, "1:01", "(16 cps"},           // across the week's end
    };
    for (const Case& c : cases) {
        scripted::clear_console();
        set_full_name("A");
        run_file(c.start, c.seconds, 'r', 1000, 0);
        EXPECT_NE(scripted::console().find(std::string(" in ") + c.time_text), std::string::npos)
            << scripted::console();
        EXPECT_NE(scripted::console().find(c.cps_text), std::string::npos) << scripted::console();
    }
}

TEST_F(ResultLog, FailedBeforeAnyNameShowsQuestionMarks) {
    open_log();
    settings.protocol = 'b';
    run_file(ClockReading{1, 8, 0, 0, 0}, 5, 'E', 0, 2);
    EXPECT_EQ(scripted::console().rfind("\r??, 0 bytes failed in 0:05 min.", 0), 0u)
        << scripted::console();
    EXPECT_EQ(read_file("DSZ.LOG"), "E      0  2400 bps    0 cps    2 errors     0 1024  -1\r\n");
}

TEST_F(ResultLog, WithoutLogOnlyTheResultLine) {
    set_full_name("B.TXT");
    run_file(ClockReading{1, 8, 0, 0, 0}, 2, 'r', 10, 0);
    // With no log open, the result line still appears on the console.
    EXPECT_NE(scripted::console().find("B.TXT, 10 bytes received"), std::string::npos);
}

// Estimated seconds are bytes × 11 / rate. For example, 70000 × 11 / 2400 = 320 s, shown as 5:20,
// and 32800 gives 150 s, shown as 2:30. The 0-rate case comes out as if the rate were 1:
// 4294967294 × 11 s.
TEST_F(ResultLog, TotalsLine) {
    struct Case {
        int64_t count;
        uint64_t total;
        uint32_t line;
        const char* expected;
    } cases[] = {
        {3, 70000, 2400, "Total 3 files (70000 bytes, estimated time 5:20 min.)\n"},
        {1, 400000000, 2400, "Total 1 files (400000000 bytes, estimated time 30555:33 min.)\n"},
        {3, 5000000000u, 115200, "Total 3 files (5000000000 bytes, estimated time 7957:10 min.)\n"},
        {2, 4294967294u, 0, "Total 2 files (4294967294 bytes, estimated time 787410670:34 min.)\n"},
        // counts beyond 16 bits are shown as they are
        {32800, 32800, 2400, "Total 32800 files (32800 bytes, estimated time 2:30 min.)\n"},
        {100000, 0, 2400, "Total 100000 files (0 bytes, estimated time 0:00 min.)\n"},
    };
    for (const Case& c : cases) {
        scripted::clear_console();
        settings.line = c.line;
        show_totals(c.count, c.total);
        EXPECT_EQ(scripted::console(), c.expected);
    }
}

TEST_F(ResultLog, ReceivedListOnlyForBatchWithAList) {
    settings.list_path = "RECEIVED.LST";
    file_info.size = 1234;
    // Without batch mode nothing is written, not even an empty list file.
    log_received_name("A.TXT");
    EXPECT_FALSE(dos_exists("RECEIVED.LST"));
    settings.batch = 1;
    log_received_name("A.TXT");
    file_info.size = 5;
    log_received_name("SUB\\B.BIN");
    // Each line holds the name, a blank, the size at the time of the call, and CR LF.
    EXPECT_EQ(read_file("RECEIVED.LST"), "A.TXT 1234\r\nSUB\\B.BIN 5\r\n");
}

// Local names reach the screen and the log with their control characters
// replaced; in the log's name column a blank is replaced too, so that the
// line keeps its fields: twelve, split at blanks, the name the eleventh.
TEST_F(ResultLog, LocalNamesCannotBreakTheScreenOrTheLog) {
    struct Case {
        const char* name;
        const char* shown;   // in the result line
        const char* logged;  // the log's name column
    } cases[] = {
        {"DIR\\A B.TXT", "DIR\\A B.TXT", "A_B.TXT"},
        {"A\tB.TXT", "A_B.TXT", "A_B.TXT"},
        {"A\nB.TXT", "A_B.TXT", "A_B.TXT"},
        {"A\r\nB", "A__B", "A__B"},
        {"\x1b[2J.TXT", "_[2J.TXT", "_[2J.TXT"},
        {"\x1b]0;X\x07", "_]0;X_", "_]0;X_"},
        {"A\x9b" "2J\x7f", "A_2J_", "A_2J_"},
        {"  ", "  ", "__"},
        {"R\xc3\xa9SUM\xc3\xa9", "R\xc3\xa9SUM\xc3\xa9", "R\xc3\xa9SUM\xc3\xa9"},
    };
    settings.protocol = 'z';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted::clear_console();
        std::filesystem::remove(dir_ / "DSZ.LOG");
        open_log();
        set_full_name(c.name);
        ASSERT_EQ(name_check(), 0);
        run_file(ClockReading{1, 8, 0, 0, 0}, 1, 's', 10, 0);
        delete settings.log_file;
        settings.log_file = nullptr;
        EXPECT_EQ(scripted::console().rfind(std::string("\r") + c.shown + ", 10 bytes sent in 0:01 min.", 0), 0u)
            << scripted::console();
        const std::string log = read_file("DSZ.LOG");
        // The first CR LF is the last two bytes, so the log has exactly one line.
        ASSERT_EQ(log.size() - log.find("\r\n"), 2u) << log;  // one line
        std::istringstream fields(log);
        std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
        ASSERT_EQ(words.size(), 12u) << log;
        EXPECT_EQ(words[0], "z");
        EXPECT_EQ(words[1], "10");
        EXPECT_EQ(words[10], c.logged);
        EXPECT_EQ(words[11], "-1");
    }
}

TEST_F(ResultLog, ReceivedListLinesKeepTheirForm) {
    settings.batch = 1;
    settings.list_path = "RECEIVED.LST";
    file_info.size = 7;
    log_received_name("IN\nBOX/\x1b[2JA.TXT");
    // Control characters in the list line become '_', while the '/' is kept.
    EXPECT_EQ(read_file("RECEIVED.LST"), "IN_BOX/_[2JA.TXT 7\r\n");
    // A file stored in this run is noted for it, list or no list.
    make_file("B.TXT", "b");
    // A file that is merely on the disk is not the run's until its name is logged.
    EXPECT_FALSE(received_in_this_run("B.TXT"));
    settings.list_path = nullptr;
    settings.batch = 0;
    log_received_name("B.TXT");
    // Logging notes the name even without batch mode or a list, and the match ignores case.
    EXPECT_TRUE(received_in_this_run("b.txt"));
    EXPECT_FALSE(received_in_this_run("C.TXT"));
}

// A list that became something else under way is not written through.
TEST_F(ResultLog, ListThatIsNoRegularFileIsNotWritten) {
    make_file("target.txt", "keep");
    std::filesystem::create_symlink(dir_ / "target.txt", dir_ / "link.lst");
    ASSERT_EQ(mkfifo((dir_ / "fifo.lst").c_str(), 0600), 0);
    settings.batch = 1;
    // The upper-case names reach the lower-case entries made above. Both the symlink and the FIFO
    // get the "Can't open" message instead of being written.
    for (const char* name : {"LINK.LST", "FIFO.LST"}) {
        scripted::clear_console();
        settings.list_path = name;
        log_received_name("A.TXT");
        EXPECT_EQ(scripted::console(), std::string("\n! Can't open ") + name + "!\n");
    }
    EXPECT_EQ(read_file("target.txt"), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.lst"));
}

TEST_F(ResultLog, UnopenableListIsReportedAndTransferGoesOn) {
    settings.batch = 1;
    settings.list_path = "NO_SUCH_DIR\\R.LST";
    // The failed open is only reported, and log_received_name returns normally.
    log_received_name("A.TXT");
    EXPECT_NE(scripted::console().find("\n! Can't open NO_SUCH_DIR\\R.LST!\n"), std::string::npos);
}

TEST_F(ResultLog, OnlyEscAbortsAndOtherKeysAreConsumed) {
    scripted::press_key('a');
    // The first check consumes 'a' and returns 0, so the second finds no key, and nothing goes
    // out.
    EXPECT_EQ(check_operator_abort(), 0);
    EXPECT_EQ(check_operator_abort(), 0);
    EXPECT_TRUE(scripted::sent().empty());
    scripted::press_key(27);
    // ESC (27) returns -1, prints the abort notice and sends the cancel sequence, which starts
    // with ten 0x18.
    EXPECT_EQ(check_operator_abort(), -1);
    EXPECT_NE(scripted::console().find("\n** ESC by operator - Aborting, please wait ** \n"),
              std::string::npos);
    EXPECT_EQ(sent_text().substr(0, 10), std::string(10, '\x18'));
}

TEST_F(ResultLog, RemoteAbortAndCarrierReports) {
    report_remote_abort();
    report_carrier_lost();
    EXPECT_EQ(scripted::console(), "\n** Other side aborted transfer **\n\n** CARRIER LOST **\n");
    // The carrier report ends by purging the output.
    EXPECT_EQ(scripted::line_requests().back(), "purge output");
}

}  // namespace
}  // namespace krt
