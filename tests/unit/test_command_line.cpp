// The command line parser and the settings derived from the rates.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <initializer_list>
#include <vector>

#include "common/settings.h"
#include "dispatch/entry.h"
#include "host/dos/dos_files.h"
#include "support/fixture.h"

namespace krt {
namespace {

using testing::ScriptedTest;

// Settings are reset again because the base SetUp sets line and speed to 2400; console echo is
// turned on so the death tests can match the program's messages.
class CommandLine : public ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        settings = Settings{};
        scripted::set_console_echo(true);
    }
    // args_ owns the strings that argv_ points into, so the pointers stay valid during the parse.
    // The result is the index just after the command word, so "sz port 1" gives 2, or argc when
    // there is no command, so "port 1 q" gives 4.
    int parse(std::initializer_list<const char*> words) {
        args_.assign(1, "krtline");
        args_.insert(args_.end(), words.begin(), words.end());
        argv_.clear();
        for (auto& a : args_) argv_.push_back(a.data());
        return parse_arguments(static_cast<int>(argv_.size()), argv_.data());
    }
    std::vector<std::string> args_;
    std::vector<char*> argv_;
};

TEST_F(CommandLine, OptionWordsAndCommand) {
    // "PORT 2" stores port 1, one below the number given. The line value "  +2400x" still reads as
    // 2400 despite its spaces, sign and trailing letter, and "rz" yields command r and protocol z.
    EXPECT_EQ(parse({"PORT", "2", "speed", "38400", "line", "  +2400x", "rz", "name"}), 8);
    EXPECT_EQ(settings.port, 1);
    EXPECT_EQ(settings.speed, 38400);
    EXPECT_EQ(settings.line, 2400);
    EXPECT_EQ(settings.command, 'r');
    EXPECT_EQ(settings.protocol, 'z');
    EXPECT_STREQ(settings.protocol_name, "Zmodem");
}

TEST_F(CommandLine, NumbersThatDoNotParseAreZero) {
    // A port of 0, or one that does not parse and so reads as 0, is stored as -1.
    parse({"port", "0", "rx"});
    EXPECT_EQ(settings.port, -1);
    settings = Settings{};
    parse({"port", "abc", "speed", "65535", "rx"});
    EXPECT_EQ(settings.port, -1);
    EXPECT_EQ(settings.speed, 65535);
}

// Any rate up to 4294967295 is kept whole; anything larger, negative, zero or not a number gives
// 0, for speed and line alike.
TEST_F(CommandLine, RatesAreCarriedWithoutWrap) {
    struct Case {
        const char* value;
        uint32_t rate;  // 0: no rate
    } cases[] = {
        {"65535", 65535},           {"115200", 115200},         {"131072", 131072},
        {"230400", 230400},         {"4294967295", 4294967295u}, {"4294967296", 0},
        {"18446744073709551617", 0}, {"99999999999999999999999999", 0}, {"-1", 0},
        {"-115200", 0},             {"0", 0},                   {"x", 0},
    };
    for (const Case& c : cases) {
        settings = Settings{};
        parse({"speed", c.value, "line", c.value, "rz"});
        EXPECT_EQ(settings.speed, c.rate) << c.value;
        EXPECT_EQ(settings.line, c.rate) << c.value;
    }
}

TEST_F(CommandLine, SwitchesByFirstLetter) {
    // "Drop" and "d" are taken as different switches, one setting drop_dtr and the other clearing
    // dcd_detect, and "bells" acts as its first letter.
    parse({"Drop", "d", "Z", "E", "o", "q", "bells", "f", "y", "rs"});
    EXPECT_EQ(settings.drop_dtr, 1);
    EXPECT_EQ(settings.dcd_detect, 0);
    EXPECT_EQ(settings.compress, 3);
    EXPECT_EQ(settings.escape_ctl, 1);
    EXPECT_EQ(settings.streaming, 1);  // SEAlink keeps the o switch
    EXPECT_EQ(settings.quiet, 1);
    EXPECT_EQ(settings.bells, 0);
    EXPECT_EQ(settings.char_timeout, 250);
    EXPECT_EQ(settings.overwrite, 1);
}

// Even after o, only g and s stream; "rzmodem" shows that only the first two letters of the
// command count.
TEST_F(CommandLine, ProtocolLetterSetsStreaming) {
    struct Case {
        const char* command;
        int16_t streaming;
        const char* name;
    } cases[] = {{"ry", 0, "Ymodem"}, {"rg", 1, "Ymodem-G"}, {"rb", 0, "Ymodem-Batch"},
                 {"rx", 0, "Xmodem-CRC"}, {"rs", 1, "SEAlink"}, {"rzmodem", 0, "Zmodem"}};
    for (const Case& c : cases) {
        settings = Settings{};
        parse({"o", c.command});
        EXPECT_EQ(settings.streaming, c.streaming) << c.command;
        EXPECT_STREQ(settings.protocol_name, c.name);
    }
}

// L keeps 32 to 1024 and otherwise leaves block_len at 0. w keeps 6 to 128, and any value outside
// that becomes 6. "Logfile" is read as L, so log_path stays unset. 65568 is 65536 + 32, 65546 is
// 65536 + 10 and -65024 is -65536 + 512, each of which lands in range only if wrapped to 16 bits.
TEST_F(CommandLine, BlockLengthAndWindowRanges) {
    struct Case {
        const char* letter;
        const char* value;
        int16_t block_len, window;
    } cases[] = {{"L", "16", 0, 0},  {"L", "2000", 0, 0}, {"L", "512", 512, 0},
                 {"Logfile", "32", 32, 0}, {"w", "3", 0, 6}, {"w", "200", 0, 6}, {"w", "10", 0, 10},
                 // each end of both ranges, and one past it
                 {"L", "31", 0, 0}, {"L", "32", 32, 0}, {"L", "1024", 1024, 0}, {"L", "1025", 0, 0},
                 {"w", "5", 0, 6}, {"w", "6", 0, 6}, {"w", "7", 0, 7}, {"w", "127", 0, 127},
                 {"w", "128", 0, 128}, {"w", "129", 0, 6},
                 // values that a 16-bit read would wrap into the range stay outside it
                 {"L", "65568", 0, 0}, {"w", "65546", 0, 6}, {"L", "-65024", 0, 0}};
    for (const Case& c : cases) {
        settings = Settings{};
        parse({c.letter, c.value, "rs"});
        EXPECT_EQ(settings.block_len, c.block_len) << c.letter << c.value;
        EXPECT_EQ(settings.window, c.window) << c.letter << c.value;
        EXPECT_EQ(settings.log_path, nullptr);
    }
}

// Both paths come back in upper case. An existing list file is truncated, and its link count
// staying 2 shows it was not deleted and recreated. A list that does not exist yet is not created
// by the parse.
TEST_F(CommandLine, LogAndListPaths) {
    make_file("old.lst", "stale");
    std::filesystem::create_hard_link(dir_ / "old.lst", dir_ / "link.lst");
    parse({"Log", "dl/x.log", "list", "old.lst", "rb"});
    EXPECT_STREQ(settings.log_path, "DL/X.LOG");
    EXPECT_STREQ(settings.list_path, "OLD.LST");
    // Emptied in place, never removed: the other link sees the same file.
    EXPECT_EQ(read_file("old.lst"), "");
    EXPECT_EQ(std::filesystem::hard_link_count(dir_ / "old.lst"), 2u);
    parse({"list", "new.lst", "rb"});
    EXPECT_FALSE(dos_exists("new.lst"));
}

// What `list` names is never removed, emptied through a link or opened when
// it is no regular file: the run does not start.
TEST_F(CommandLine, ListThatIsNoRegularFileIsRefusedAndKept) {
    make_file("target.txt", "keep me");
    std::filesystem::create_symlink(dir_ / "target.txt", dir_ / "link.lst");
    std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "dangling.lst");
    std::filesystem::create_directory(dir_ / "dir.lst");
    ASSERT_EQ(mkfifo((dir_ / "fifo.lst").c_str(), 0600), 0);
    const std::string fifo = (dir_ / "fifo.lst").string();
    // A device: a node of its own, the one /dev/null is (a test that went
    // wrong must not cost the machine its /dev/null).
    std::vector<const char*> names = {"link.lst", "dangling.lst", "dir.lst", fifo.c_str()};
    // Creating a device node usually needs privileges, so the device case runs only when mknod
    // succeeded.
    const bool device = mknod((dir_ / "null.lst").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (device) names.push_back("null.lst");
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EXIT(parse({"list", name, "rb"}), ::testing::ExitedWithCode(255),
                    "! List file .* is not a regular file!");
        // symlink_status does not follow links, so even the dangling link must still exist after
        // the refused run.
        EXPECT_TRUE(std::filesystem::symlink_status(name).type() != std::filesystem::file_type::not_found);
    }
    EXPECT_EQ(read_file("target.txt"), "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.lst"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir_ / "fifo.lst"));
    if (device) {
        EXPECT_TRUE(std::filesystem::is_character_file(dir_ / "null.lst"));
    }
}

TEST_F(CommandLine, CommandEndsOptionProcessing) {
    // After the command word nothing is parsed: "port 1" leaves port at 0. "@files.lst" names the
    // send list and turns batch on, and a line with no command leaves command 0.
    EXPECT_EQ(parse({"sz", "port", "1"}), 2);
    EXPECT_EQ(settings.port, 0);
    EXPECT_EQ(settings.send_list, nullptr);
    EXPECT_EQ(settings.batch, 0);
    settings = Settings{};
    EXPECT_EQ(parse({"sb", "@files.lst", "ignored"}), 2);
    EXPECT_STREQ(settings.send_list, "files.lst");
    EXPECT_EQ(settings.batch, 1);
    settings = Settings{};
    EXPECT_EQ(parse({"rx"}), 2);
    settings = Settings{};
    EXPECT_EQ(parse({"port", "1", "q"}), 4);
    EXPECT_EQ(settings.command, 0);
}

// A switch missing its value exits with 1, while an unknown protocol, no files to send or an
// unknown word exits with 255; "handle" is one such unknown word for this program.
TEST_F(CommandLine, FatalArguments) {
    struct Case {
        std::initializer_list<const char*> words;
        int code;
        const char* message;
    } cases[] = {
        {{"port"}, 1, "Bad argument for switch \"port\"!"},
        {{"SPEED"}, 1, "Bad argument for switch \"SPEED\"!"},
        {{"L"}, 1, "Bad argument for switch \"L\"!"},
        {{"w"}, 1, "Bad argument for switch \"w\"!"},
        {{"sq"}, 255, "! Unknown protocol 'q'"},
        {{"r"}, 255, "! Unknown protocol ''"},
        {{"sz"}, 255, "!  Don't know what file\\(s\\) to send, aborting"},
        {{"xyz"}, 255, "! Can't figure out option `xyz'!"},
        {{"handle", "3", "rx"}, 255, "Can't figure out option `handle'!"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(parse(c.words), ::testing::ExitedWithCode(c.code), c.message);
    }
}

// A line of 0 takes the speed, and a given line is kept as it is. With no window given, every case
// fits line / 400, such as 38400 → 96, 9600 → 24 and 300 → 0, up to the 32767 cap.
TEST_F(CommandLine, RateDerivedSettings) {
    struct Case {
        uint32_t speed, line;
        int16_t window_given;
        uint32_t line_after;
        int16_t window, display_step;
    } cases[] = {
        {38400, 0, 0, 38400, 96, 16}, {9600, 0, 6, 9600, 14, 4},  {9600, 0, 0, 9600, 24, 4},
        {300, 0, 0, 300, 0, 1},       {0, 4800, 0, 4800, 12, 1},  {19200, 2400, 10, 2400, 10, 1},
        {115200, 0, 0, 115200, 288, 48},   {115200, 0, 6, 115200, 102, 48},
        {131072, 0, 0, 131072, 327, 54},   {0, 230400, 0, 230400, 576, 96},
        {230400, 115200, 6, 115200, 102, 48},
        // far beyond any real line: the 16-bit fields hold their largest value
        {4294967295u, 0, 0, 4294967295u, 32767, 32767}, {0, 78643200, 6, 78643200, 32767, 32767},
    };
    for (const Case& c : cases) {
        settings = Settings{};
        settings.speed = c.speed;
        settings.line = c.line;
        settings.window = c.window_given;
        complete_rate_settings();
        complete_window();
        EXPECT_EQ(settings.line, c.line_after);
        EXPECT_EQ(settings.window, c.window) << c.speed << "/" << c.line;
        EXPECT_EQ(settings.display_step, c.display_step);
    }
}

// The whole start-up over the scripted port, receiving with ZMODEM (the
// engine only records its call): the start-up line shows the rate as given,
// and a rate the FOSSIL table does not name is not programmed at all.
TEST_F(CommandLine, StartUpLineAndPortRate) {
    struct Case {
        std::initializer_list<const char*> words;
        const char* line;
        const char* configured;  // the rate programmed, nullptr none
    } cases[] = {
        {{"speed", "115200"}, "COM1, 115200 bps, DCD detect enable, Keep DTR", nullptr},
        {{"speed", "131072"}, "COM1, 131072 bps, DCD detect enable, Keep DTR", nullptr},
        {{"port", "2", "speed", "230400", "d", "D"}, "COM2, 230400 bps, DCD detect disable, Drop DTR", nullptr},
        {{"speed", "38400", "line", "4294967295"}, "COM1, 4294967295 bps, DCD detect enable, Keep DTR", "configure 38400 8N1"},
        {{"speed", "4294967296", "line", "57600"}, "COM1, 57600 bps, DCD detect enable, Keep DTR", nullptr},
        {{"speed", "65836"}, "COM1, 65836 bps, DCD detect enable, Keep DTR", nullptr},  // 65536 + 300
    };
    // Echo is off here, so the console text is only captured and then searched through
    // scripted::console.
    scripted::set_console_echo(false);
    for (const Case& c : cases) {
        scripted::reset();
        settings = Settings{};
        std::vector<const char*> words(c.words);
        words.push_back("rz");
        args_.assign(1, "krtline");
        args_.insert(args_.end(), words.begin(), words.end());
        argv_.clear();
        for (auto& a : args_) argv_.push_back(a.data());
        // An empty environment keeps the test process's variables out of the start-up.
        char* envp[] = {nullptr};
        EXPECT_EQ(krt_main(static_cast<int>(argv_.size()), argv_.data(), envp), 1);
        EXPECT_NE(scripted::console().find(std::string("\n") + c.line + " - [ESC] aborts.\n"),
                  std::string::npos)
            << scripted::console();
        std::string configured;
        // Only the last configure request is kept; rates such as 115200 or 65836 must produce none
        // at all.
        for (const std::string& r : scripted::line_requests())
            if (r.starts_with("configure ")) configured = r;
        EXPECT_EQ(configured, c.configured == nullptr ? "" : c.configured) << c.line;
    }
}

// A speed past 32 bits reads as 0, and with no line either, the start-up exits with 1 and asks for
// a rate.
TEST_F(CommandLine, RateBeyond32BitsIsNoRate) {
    EXPECT_EXIT(
        {
            parse({"speed", "4294967296", "rz"});
            char* envp[] = {nullptr};
            krt_main(static_cast<int>(argv_.size()), argv_.data(), envp);
        },
        ::testing::ExitedWithCode(1), "You must specify a value for either line or speed!");
}

}  // namespace
}  // namespace krt
