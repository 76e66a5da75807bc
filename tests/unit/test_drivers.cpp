// The send loop, the receive driver and the closing step over engines that
// record their calls.
#include <gtest/gtest.h>

#include "recording_engines.h"
#include "support/fixture.h"
#include "transfer/drivers.h"
#include "transfer/file_info.h"
#include "transfer/settings.h"

namespace krt {
namespace {

using testing::called_engines;
using testing::engine_calls;
using testing::engine_results;
using testing::ScriptedTest;
using testing::sent_text;
using Calls = std::vector<std::string>;

class Drivers : public ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        testing::reset_engines();
        first_file_done = 0;
        settings.command = 's';
    }
    void use(char protocol, const char* name) {
        settings.protocol = protocol;
        settings.protocol_name = name;
    }
    int send(std::vector<std::string> names) {
        std::vector<char*> argv;
        for (auto& n : names) argv.push_back(n.data());
        return send_loop(static_cast<int>(argv.size()), argv.data());
    }
    bool console_has(const std::string& text) const {
        return scripted::console().find(text) != std::string::npos;
    }
};

TEST_F(Drivers, OneNamedFileHasNoTotalsAndNoPrompt) {
    make_file("a.txt", "12345");
    use('x', "Xmodem-CRC");
    EXPECT_EQ(send({"a.txt"}), 0);
    EXPECT_EQ(called_engines(), (Calls{"xy_send(1)"}));
    EXPECT_EQ(engine_calls[0].full_name, "A.TXT");
    EXPECT_EQ(file_info.size, 5);
    EXPECT_EQ(settings.files_done, 1);
    EXPECT_EQ(settings.batch, 0);
    EXPECT_FALSE(console_has("Total"));
    EXPECT_TRUE(scripted::sent().empty());
}

TEST_F(Drivers, XmodemBatchPromptsBeforeLaterFilesOnly) {
    make_file("a.txt", "1");
    make_file("b.txt", "22");
    make_file("c.txt", "333");
    use('x', "Xmodem-CRC");
    EXPECT_EQ(send({"a.txt", "b.txt", "c.txt"}), 0);
    EXPECT_TRUE(console_has("Total 3 files (6 bytes, estimated time 0:00 min.)\n"));
    const std::string prompt = "Start your transfer or Press Ctrl-X 3 times to abort\r\n";
    EXPECT_EQ(sent_text(), "\r\nKRT: Ready to send file B.TXT (Xmodem-CRC)\r\n" + prompt +
                               "\r\nKRT: Ready to send file C.TXT (Xmodem-CRC)\r\n" + prompt);
    EXPECT_EQ(called_engines(), (Calls{"xy_send(1)", "xy_send(1)", "xy_send(1)"}));
    EXPECT_EQ(settings.files_done, 3);
}

TEST_F(Drivers, FailedFileEndsTheBatchWithoutEndCall) {
    use('b', "Ymodem-Batch");
    engine_results = {0, -1};
    EXPECT_EQ(send({"one", "two", "three"}), -1);
    EXPECT_EQ(called_engines(), (Calls{"xy_send(1)", "xy_send(1)"}));
    EXPECT_EQ(settings.files_done, 1);
    EXPECT_EQ(closing_step(), 0);
}

TEST_F(Drivers, BatchEndCallEmptiesTheName) {
    use('s', "SEAlink");
    EXPECT_EQ(send({"one", "two"}), 0);
    EXPECT_EQ(called_engines(), (Calls{"sealink_send(1)", "sealink_send(1)", "sealink_send(0)"}));
    EXPECT_EQ(engine_calls.back().full_name, "");
}

TEST_F(Drivers, WildcardRefusedBeforeAnyEngine) {
    use('z', "Zmodem");
    EXPECT_EQ(send({"*.TXT", "b"}), -1);
    EXPECT_TRUE(engine_calls.empty());
    EXPECT_TRUE(console_has("Filename '*.TXT' makes no sense!"));
}

TEST_F(Drivers, SendListLinesAndLongLine) {
    const std::string long_name(200, 'N');
    make_file("files.lst", "\r\n   \r\n  a.txt ; remark\r\nb.txt trailing words\r\n" + long_name +
                               "\r\n\x1Alost.txt\r\n");
    use('b', "Ymodem-Batch");
    settings.send_list = "FILES.LST";
    settings.batch = 1;
    EXPECT_EQ(send({"@files.lst"}), 0);
    ASSERT_EQ(engine_calls.size(), 5u);
    EXPECT_EQ(engine_calls[0].full_name, "A.TXT");
    EXPECT_EQ(engine_calls[1].full_name, "B.TXT");
    EXPECT_EQ(engine_calls[2].full_name, std::string(127, 'N'));
    EXPECT_EQ(engine_calls[3].full_name, std::string(73, 'N'));
    EXPECT_EQ(engine_calls[4].arg, 0);
    EXPECT_TRUE(console_has("Total 4 files (0 bytes"));
}

TEST_F(Drivers, EmptySendListStillEndsTheBatch) {
    make_file("empty.lst", "");
    use('b', "Ymodem-Batch");
    settings.send_list = "EMPTY.LST";
    settings.batch = 1;
    EXPECT_EQ(send({"@empty.lst"}), 0);
    EXPECT_TRUE(console_has("Total 0 files (0 bytes, estimated time 0:00 min.)\n"));
    EXPECT_EQ(called_engines(), (Calls{"xy_send(0)"}));
    EXPECT_EQ(closing_step(), 1);
}

TEST_F(Drivers, MissingSendListEndsTheProgram) {
    scripted::set_console_echo(true);
    use('b', "Ymodem-Batch");
    settings.send_list = "NOPE.LST";
    EXPECT_EXIT(send({"@nope.lst"}), ::testing::ExitedWithCode(255), "Can't open NOPE.LST!");
}

TEST_F(Drivers, ZmodemStartsOnceWithTimeoutFromLineRate) {
    struct Case {
        uint16_t line;
        int16_t timeout;
    } cases[] = {{300, 2048}, {1200, 600}, {38400, 600}};
    for (const Case& c : cases) {
        testing::reset_engines();
        first_file_done = 0;
        settings.line = c.line;
        use('z', "Zmodem");
        EXPECT_EQ(send({"a", "b"}), 0);
        EXPECT_EQ(file_info.zm_timeout, c.timeout) << c.line;
        EXPECT_EQ(called_engines(), (Calls{"zm_send_start", "zm_get_receiver_init", "zm_send_file",
                                           "zm_send_file", "zm_send_end"}));
    }
}

TEST_F(Drivers, ZmodemHandshakeFailureFailsTheSend) {
    use('z', "Zmodem");
    engine_results = {0, -1};  // zm_send_start's record result is unused
    EXPECT_EQ(send({"a"}), -1);
    EXPECT_EQ(called_engines(), (Calls{"zm_send_start", "zm_get_receiver_init"}));
}

TEST_F(Drivers, ReceiveDispatch) {
    struct Case {
        char protocol;
        const char* name;
        std::deque<int> results;
        int expected;
        Calls calls;
    } cases[] = {
        {'b', "one.bin", {0}, 0, {"block_receive(1)", "block_receive(0)"}},
        {'s', "", {0, 0, 4}, 0, {"block_receive(1)", "block_receive(1)", "block_receive(1)"}},
        {'g', "", {0, -1}, -1, {"block_receive(1)", "block_receive(1)"}},
        {'y', "f.dat", {-1}, -1, {"block_receive(1)"}},
        {'x', "", {}, -1, {}},
        {'z', "", {0}, 0, {"zm_receive"}},
    };
    for (const Case& c : cases) {
        testing::reset_engines();
        scripted::clear_console();
        settings.command = 'r';
        settings.batch = 0;
        settings.protocol = c.protocol;
        engine_results = c.results;
        set_full_name(c.name);
        EXPECT_EQ(receive_files(), c.expected) << c.protocol;
        EXPECT_EQ(called_engines(), c.calls) << c.protocol;
        EXPECT_EQ(settings.batch, c.name[0] == '\0' ? 1 : 0);
    }
    EXPECT_EQ(scripted::console(), "");  // the z case ran last
    EXPECT_EQ(settings.window, 1400);
    EXPECT_EQ(file_info.zm_timeout, 100);
}

TEST_F(Drivers, XmodemReceiveNeedsAName) {
    settings.command = 'r';
    settings.protocol = 'x';
    set_full_name("");
    EXPECT_EQ(receive_files(), -1);
    EXPECT_EQ(scripted::console(), "Must give filename for Xmodem/Ymodem receive!\n");
}

TEST_F(Drivers, ClosingTextsAndExitCodes) {
    struct Case {
        int16_t files_done, failed, quiet;
        int code;
        const char* shown;
        bool sent;
    } cases[] = {
        {2, 0, 0, 0, "\r\nKRT: Done. 2 file(s) transferred.\r\n", true},
        {0, 0, 0, 1, "\r\nKRT: Done. 0 file(s) transferred.\r\n", true},
        {0, 0, 1, 1, "\r\nKRT: Done. 0 file(s) transferred.\r\n", false},
        {1, 1, 0, 255, "\r\nKRT: file(s) not send because of errors", true},
    };
    for (const Case& c : cases) {
        scripted::reset();
        settings.files_done = c.files_done;
        settings.failed = c.failed;
        settings.quiet = c.quiet;
        EXPECT_EQ(closing_step(), c.code);
        EXPECT_EQ(scripted::console(), c.shown);
        EXPECT_EQ(sent_text(), c.sent ? c.shown : "");
    }
}

TEST_F(Drivers, DoneTextReachesTheRemoteAfterOneSecond) {
    int64_t arrival = -1;
    scripted::set_peer([&](const uint8_t*, std::size_t) {
        if (arrival < 0) arrival = scripted::now_cs();
    });
    closing_step();
    EXPECT_EQ(arrival, 100);
}

}  // namespace
}  // namespace krt
