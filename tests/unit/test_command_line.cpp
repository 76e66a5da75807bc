// The command line parser and the settings derived from the rates.
#include <gtest/gtest.h>

#include <initializer_list>

#include "host/dos_files.h"
#include "support/fixture.h"
#include "transfer/entry.h"
#include "transfer/settings.h"

namespace krt {
namespace {

using testing::ScriptedTest;

class CommandLine : public ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        settings = Settings{};
        scripted::set_console_echo(true);
    }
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
    EXPECT_EQ(parse({"PORT", "2", "speed", "38400", "line", "  +2400x", "rz", "name"}), 8);
    EXPECT_EQ(settings.port, 1);
    EXPECT_EQ(settings.speed, 38400);
    EXPECT_EQ(settings.line, 2400);
    EXPECT_EQ(settings.command, 'r');
    EXPECT_EQ(settings.protocol, 'z');
    EXPECT_STREQ(settings.protocol_name, "Zmodem");
}

TEST_F(CommandLine, NumbersThatDoNotParseAreZero) {
    parse({"port", "0", "rx"});
    EXPECT_EQ(settings.port, -1);
    settings = Settings{};
    parse({"port", "abc", "speed", "65535", "rx"});
    EXPECT_EQ(settings.port, -1);
    EXPECT_EQ(settings.speed, 65535);
}

TEST_F(CommandLine, SwitchesByFirstLetter) {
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

TEST_F(CommandLine, BlockLengthAndWindowRanges) {
    struct Case {
        const char* letter;
        const char* value;
        int16_t block_len, window;
    } cases[] = {{"L", "16", 0, 0},  {"L", "2000", 0, 0}, {"L", "512", 512, 0},
                 {"Logfile", "32", 32, 0}, {"w", "3", 0, 6}, {"w", "200", 0, 6}, {"w", "10", 0, 10}};
    for (const Case& c : cases) {
        settings = Settings{};
        parse({c.letter, c.value, "rs"});
        EXPECT_EQ(settings.block_len, c.block_len) << c.letter << c.value;
        EXPECT_EQ(settings.window, c.window) << c.letter << c.value;
        EXPECT_EQ(settings.log_path, nullptr);
    }
}

TEST_F(CommandLine, LogAndListPaths) {
    make_file("old.lst", "stale");
    parse({"Log", "dl/x.log", "list", "old.lst", "rb"});
    EXPECT_STREQ(settings.log_path, "DL/X.LOG");
    EXPECT_STREQ(settings.list_path, "OLD.LST");
    EXPECT_FALSE(dos_exists("old.lst"));
}

TEST_F(CommandLine, CommandEndsOptionProcessing) {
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

TEST_F(CommandLine, RateDerivedSettings) {
    struct Case {
        uint16_t speed, line;
        int16_t window_given;
        uint16_t line_after;
        int16_t window, display_step;
    } cases[] = {
        {38400, 0, 0, 38400, 96, 16}, {9600, 0, 6, 9600, 14, 4},  {9600, 0, 0, 9600, 24, 4},
        {300, 0, 0, 300, 0, 1},       {0, 4800, 0, 4800, 12, 1},  {19200, 2400, 10, 2400, 10, 1},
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

}  // namespace
}  // namespace krt
