// The send loop, the receive driver and the closing step over engines that
// record their calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>

#include "blockproto/block_engines.h"
#include "common/file_info.h"
#include "common/settings.h"
#include "dispatch/drivers.h"
#include "host/dos/dos_files.h"
#include "recording_engines.h"
#include "support/fixture.h"
#include "transfer/file_access.h"
#include "transfer/run_names.h"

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
    // A run of its own with a fresh transfer log: sends `names` and answers
    // the log's letters and names ("E MISSING.TXT;..."); every line must
    // have its 12 fields and name no bytes (the engines are stand-ins).
    std::string send_as_a_run(char protocol, std::vector<std::string> names) {
        testing::reset_engines();
        scripted::reset();
        forget_run_names();
        settings.files_done = 0;
        settings.batch = 0;
        std::filesystem::remove(dir_ / "DSZ.LOG");
        settings.log_file = DosTextFile::open_append("DSZ.LOG");
        use(protocol, "p");
        EXPECT_EQ(send(std::move(names)), 0);
        delete settings.log_file;
        settings.log_file = nullptr;
        std::string log;
        std::istringstream lines(read_file("DSZ.LOG"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
            EXPECT_EQ(words.size(), 12u) << line;
            if (words.size() != 12u) continue;
            EXPECT_EQ(words[1], "0");
            log += words[0] + " " + words[10] + ";";
        }
        return log;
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
    for (const char* name : {"one", "two", "three"}) make_file(name, "x");
    use('b', "Ymodem-Batch");
    engine_results = {0, -1};
    EXPECT_EQ(send({"one", "two", "three"}), -1);
    EXPECT_EQ(called_engines(), (Calls{"xy_send(1)", "xy_send(1)"}));
    EXPECT_EQ(settings.files_done, 1);
    EXPECT_EQ(closing_step(), 0);
}

TEST_F(Drivers, BatchEndCallEmptiesTheName) {
    make_file("one", "1");
    make_file("two.txt", "2");
    for (auto [letter, engine] : {std::pair{'s', "sealink_send"}, std::pair{'b', "xy_send"}}) {
        testing::reset_engines();
        use(letter, "x");
        EXPECT_EQ(send({"one", "two.txt"}), 0);
        const std::string end = std::string(engine) + "(0)";
        EXPECT_EQ(called_engines(), (Calls{std::string(engine) + "(1)", std::string(engine) + "(1)", end}));
        EXPECT_EQ(engine_calls.back().full_name, "");
        EXPECT_EQ(engine_calls.back().short_name, "");
    }
}

TEST_F(Drivers, WildcardRefusedBeforeAnyEngine) {
    use('z', "Zmodem");
    EXPECT_EQ(send({"*.TXT", "b"}), -1);
    EXPECT_TRUE(engine_calls.empty());
    EXPECT_TRUE(console_has("Filename '*.TXT' makes no sense!"));
}

TEST_F(Drivers, SendListLinesAndRemarks) {
    make_file("a.txt", "a");
    make_file("b.txt", "b");
    make_file("files.lst", "\r\n   \r\n  a.txt ; remark\r\nb.txt trailing words\r\n\x1Alost.txt\r\n");
    use('b', "Ymodem-Batch");
    settings.send_list = "FILES.LST";
    settings.batch = 1;
    EXPECT_EQ(send({"@files.lst"}), 0);
    EXPECT_EQ(called_engines(), (Calls{"xy_send(1)", "xy_send(1)", "xy_send(0)"}));
    EXPECT_EQ(engine_calls[0].full_name, "A.TXT");
    EXPECT_EQ(engine_calls[1].full_name, "B.TXT");
    EXPECT_TRUE(console_has("Total 2 files (2 bytes"));
}

// Lines longer than the 127 characters read at a time: what lies beyond the
// first piece is never a name of its own, and a name that does not end
// within it is refused whole, ending the batch like a file that cannot be
// opened.
TEST_F(Drivers, SendListLongLines) {
    const std::string n127(127, 'N'), n128(128, 'N'), n200(200, 'N');
    struct Case {
        std::string list;
        int result;
        std::vector<std::string> sent;  // names the engine was started with
        int totals;                     // the count in the totals line
        const char* refused;            // start of the refused name, or nullptr
    } cases[] = {
        {"a.txt\r\n" + n200 + "\r\nb.txt\r\n", -1, {"A.TXT"}, 3, "NNNNNNNN"},
        {n128 + "\r\nb.txt\r\n", -1, {}, 2, "NNNNNNNN"},
        {"a.txt ;" + std::string(300, 'r') + "\r\nb.txt\r\n", 0, {"A.TXT", "B.TXT"}, 2, nullptr},
        {"a.txt" + std::string(300, ' ') + "c.txt\r\nb.txt\r\n", 0, {"A.TXT", "B.TXT"}, 2, nullptr},
        {n127 + "\r\nb.txt\r\n", 0, {n127, "B.TXT"}, 2, nullptr},
        {n127 + " remark" + n200 + "\r\n", 0, {n127}, 1, nullptr},
        {"b.txt\r\n" + n127, 0, {"B.TXT", n127}, 2, nullptr},
        {std::string(300, ' ') + "\r\nb.txt\r\n", 0, {"B.TXT"}, 1, nullptr},
        {std::string(150, ' ') + "c.txt\r\nb.txt\r\n", -1, {}, 2, "c.txt"},
    };
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) make_file(name, "x");
    make_file(n127, "x");
    use('b', "Ymodem-Batch");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list.substr(0, 20));
        testing::reset_engines();
        scripted::clear_console();
        make_file("files.lst", c.list);
        settings.send_list = "FILES.LST";
        settings.batch = 1;
        EXPECT_EQ(send({"@files.lst"}), c.result);
        std::vector<std::string> sent;
        for (const auto& call : engine_calls)
            if (call.arg == 1) sent.push_back(call.full_name);
        EXPECT_EQ(sent, c.sent);
        const bool batch_ended = !engine_calls.empty() && engine_calls.back().arg == 0;
        EXPECT_EQ(batch_ended, c.result == 0);
        EXPECT_TRUE(console_has("Total " + std::to_string(c.totals) + " files")) << scripted::console();
        EXPECT_EQ(console_has("\n! Filename too long: "), c.refused != nullptr);
        if (c.refused) {
            EXPECT_TRUE(console_has(std::string("\n! Filename too long: ") + c.refused));
        }
    }
}

// A local name that does not fit full_name, or whose directory does not fit
// dir_part, is refused with a message; a shortened one is never used.
TEST_F(Drivers, LongLocalNamesAreRefusedWhole) {
    const std::string dir258(258, 'D'), dir259(259, 'D');
    struct Case {
        std::string name;
        bool refused;
    } cases[] = {
        {std::string(299, 'N'), false},
        {std::string(300, 'N'), true},
        {std::string(1000, 'N'), true},
        {dir258 + "/A.TXT", false},
        {dir259 + "/A.TXT", true},
        {"C:" + std::string(256, 'D') + "\\A", false},
        {"C:" + std::string(257, 'D') + "\\A", true},
    };
    use('z', "Zmodem");
    make_file("b", "b");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        testing::reset_engines();
        scripted::clear_console();
        EXPECT_EQ(send({c.name, "b"}), c.refused ? -1 : 0);
        EXPECT_EQ(console_has("\n! Filename too long: " + c.name.substr(0, 40)), c.refused);
        if (c.refused) {
            EXPECT_TRUE(engine_calls.empty());
        } else {
            // No file has a name part this long: the whole name is taken,
            // and fails to open, which passes it over.
            std::string upper = c.name;
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_TRUE(console_has("\r" + upper + ", 0 bytes failed"));
            EXPECT_EQ(called_engines(), (Calls{"zm_send_start", "zm_get_receiver_init", "zm_send_file",
                                               "zm_send_end"}));
        }
    }
}

TEST_F(Drivers, LongReceiveDirectoryIsRefused) {
    struct Case {
        std::string dir;
        bool refused;
    } cases[] = {
        {std::string(258, 'D') + "/", false},
        {std::string(259, 'D') + "/", true},
        {std::string(250, 'D') + "/" + std::string(20, 'E') + "/", true},
    };
    settings.command = 'r';
    for (char protocol : {'b', 'z'}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.dir.size());
            testing::reset_engines();
            scripted::clear_console();
            settings.batch = 0;
            settings.protocol = protocol;
            engine_results = {protocol == 'z' ? 0 : BATCH_ENDED};
            ASSERT_TRUE(take_local_name(c.dir.c_str()));
            EXPECT_EQ(receive_files(), c.refused ? -1 : 0);
            EXPECT_EQ(engine_calls.empty(), c.refused);
            EXPECT_EQ(console_has("\n! Filename too long: " + c.dir.substr(0, 40)), c.refused);
        }
    }
    testing::reset_engines();
    scripted::clear_console();
    EXPECT_FALSE(take_local_name((std::string(300, 'D') + "/").c_str()));
    EXPECT_TRUE(console_has("\n! Filename too long: DDDD"));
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

// Long names that shorten alike go out apart: the first under its short
// name, each later one under the lowest numbered tail not sent yet.
TEST_F(Drivers, NamesThatShortenAlikeGoOutApart) {
    std::vector<std::string> twelve, twelve_wire = {"REPORT-2.TXT"};
    for (int i = 1; i <= 12; ++i) twelve.push_back("report-20" + std::to_string(10 + i) + ".txt");
    for (int i = 1; i <= 11; ++i)
        twelve_wire.push_back(i < 10 ? "REPORT~" + std::to_string(i) + ".TXT" : "REPOR~" + std::to_string(i) + ".TXT");
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> wire;
    } cases[] = {
        {{"report-2024.txt", "report-2025.txt"}, {"REPORT-2.TXT", "REPORT~1.TXT"}},
        {twelve, twelve_wire},
        // the same file twice, and a name of another case
        {{"a.txt", "a.txt", "A.TXT"}, {"A.TXT", "A~1.TXT", "A~2.TXT"}},
        // a name that is taken by an earlier tail gets the next free one
        {{"report-2024.txt", "report-2025.txt", "report~1.txt"}, {"REPORT-2.TXT", "REPORT~1.TXT", "REPORT~2.TXT"}},
        {{"report~1.txt", "report-2024.txt", "report-2025.txt"}, {"REPORT~1.TXT", "REPORT-2.TXT", "REPORT~2.TXT"}},
        // no extension; an extension that leaves little or no room
        {{"longnamefile", "longnamefile2"}, {"LONGNAMEFILE", "LONGNA~1"}},
        {{"archive.backup", "dir/archive.backup"}, {"ARCHI.BACKUP", "ARC~1.BACKUP"}},
        {{"x.verylongext", "dir/x.verylongext"}, {"X.VERYLONGEX", "X.VERYLONG~1"}},
        // names that differ stay as they are
        {{"one.txt", "two.txt", "dir/three.txt"}, {"ONE.TXT", "TWO.TXT", "THREE.TXT"}},
    };
    std::filesystem::create_directory(dir_ / "dir");
    for (char protocol : {'b', 'z'}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(1, protocol) + " " + c.names.back());
            testing::reset_engines();
            forget_run_names();
            for (const auto& n : c.names) make_file(n, "x");
            use(protocol, "p");
            EXPECT_EQ(send(c.names), 0);
            std::vector<std::string> wire;
            for (const auto& call : engine_calls)
                if (call.arg == 1 || call.engine == "zm_send_file") wire.push_back(call.short_name);
            EXPECT_EQ(wire, c.wire);
            EXPECT_EQ(settings.files_done, static_cast<int32_t>(c.names.size()));
            settings.files_done = 0;
        }
    }
}

// A named file that cannot be opened is reported (message and E line) before
// any exchange about it, and the rest of the batch goes out.
TEST_F(Drivers, FilesThatCannotBeOpenedArePassedOver) {
    make_file("a.txt", "aa");
    make_file("c.txt", "ccc");
    std::filesystem::create_directory(dir_ / "adir");
    struct Case {
        char protocol;
        std::vector<std::string> names;
        Calls calls;
        std::string log;  // letters and names of the log lines
        int done;         // files counted as sent
        int code;         // of the closing step
    } cases[] = {
        {'b', {"missing.txt", "a.txt"}, {"xy_send(1)", "xy_send(0)"}, "E MISSING.TXT;", 1, 0},
        {'b', {"a.txt", "missing.txt", "adir", "c.txt"}, {"xy_send(1)", "xy_send(1)", "xy_send(0)"},
         "E MISSING.TXT;E ADIR;", 2, 0},
        {'s', {"a.txt", "missing.txt"}, {"sealink_send(1)", "sealink_send(0)"}, "E MISSING.TXT;", 1, 0},
        {'z', {"missing.txt", "a.txt", "c.txt"},
         {"zm_send_start", "zm_get_receiver_init", "zm_send_file", "zm_send_file", "zm_send_end"}, "E MISSING.TXT;",
         2, 0},
        {'z', {"missing.txt"}, {"zm_send_end"}, "E MISSING.TXT;", 0, 1},
        {'g', {"missing.txt", "gone.txt"}, {"xy_send(0)"}, "E MISSING.TXT;E GONE.TXT;", 0, 1},
        // the first file that goes out is the first: no prompt before it
        {'x', {"missing.txt", "a.txt", "c.txt"}, {"xy_send(1)", "xy_send(1)"}, "E MISSING.TXT;", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.protocol) + " " + c.names.front());
        EXPECT_EQ(send_as_a_run(c.protocol, c.names), c.log);
        EXPECT_EQ(called_engines(), c.calls);
        EXPECT_TRUE(console_has("\n! Can't open MISSING.TXT!\n")) << scripted::console();
        EXPECT_EQ(settings.files_done, c.done);
        if (c.protocol == 'x') {
            EXPECT_EQ(sent_text().find("Ready to send file A.TXT"), std::string::npos);
            EXPECT_NE(sent_text().find("Ready to send file C.TXT"), std::string::npos);
        }
        EXPECT_EQ(closing_step(), c.code);
    }
}

// A file larger than its protocol can carry (ZMODEM positions and the SEAlink
// size are 32 bits) is passed over like one that cannot be opened; YMODEM
// batch writes the size as text and takes it.
TEST_F(Drivers, FilesTooLargeForTheProtocolArePassedOver) {
    make_file("a.txt", "aa");
    make_file("big.bin", "");
    std::filesystem::resize_file(dir_ / "big.bin", (INT64_C(1) << 32) + 10);  // sparse
    struct Case {
        char protocol;
        Calls calls;
        std::string log;
        int done;
    } cases[] = {
        {'z', {"zm_send_start", "zm_get_receiver_init", "zm_send_file", "zm_send_end"}, "E BIG.BIN;", 1},
        {'s', {"sealink_send(1)", "sealink_send(0)"}, "E BIG.BIN;", 1},
        {'b', {"xy_send(1)", "xy_send(1)", "xy_send(0)"}, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.protocol));
        EXPECT_EQ(send_as_a_run(c.protocol, {"big.bin", "a.txt"}), c.log);
        EXPECT_EQ(called_engines(), c.calls);
        EXPECT_EQ(console_has("! BIG.BIN: 4294967306 bytes, too large for p"), !c.log.empty()) << scripted::console();
        EXPECT_EQ(settings.files_done, c.done);
    }
}

// A batch of more files than 16 bits count: totals, count and exit code.
TEST_F(Drivers, LargeBatchCountsDoNotWrap) {
    make_file("a", "x");
    std::vector<std::string> names(32800, "a");
    use('b', "Ymodem-Batch");
    EXPECT_EQ(send(names), 0);
    EXPECT_TRUE(console_has("Total 32800 files (32800 bytes, estimated time 2:30 min.)\n"));
    EXPECT_EQ(settings.files_done, 32800);
    std::set<std::string> wire;
    for (const auto& call : engine_calls)
        if (call.arg == 1) wire.insert(call.short_name);
    EXPECT_EQ(wire.size(), 32800u);  // and each under a name of its own
    EXPECT_TRUE(wire.count("A~32799"));
    scripted::clear_console();
    EXPECT_EQ(closing_step(), 0);
    EXPECT_EQ(scripted::console(), "\r\nKRT: Done. 32800 file(s) transferred.\r\n");
}

// A send list is read once: one from a pipe (read to its end before the
// first file, for the totals) sends every name it holds.
TEST_F(Drivers, SendListFromAPipe) {
    make_file("a.txt", "1");
    make_file("b.txt", "22");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string list = "a.txt\nb.txt ; remark\n";
    ASSERT_EQ(write(fds[1], list.data(), list.size()), static_cast<ssize_t>(list.size()));
    close(fds[1]);
    const std::string path = "/dev/fd/" + std::to_string(fds[0]);
    use('z', "Zmodem");
    settings.send_list = path.c_str();
    settings.batch = 1;
    EXPECT_EQ(send({"@" + path}), 0);
    close(fds[0]);
    EXPECT_TRUE(console_has("Total 2 files (3 bytes"));
    EXPECT_EQ(called_engines(), (Calls{"zm_send_start", "zm_get_receiver_init", "zm_send_file", "zm_send_file",
                                       "zm_send_end"}));
    EXPECT_EQ(engine_calls[2].full_name, "A.TXT");
    EXPECT_EQ(engine_calls[3].full_name, "B.TXT");
}

// A list longer than it may be (in names or in bytes, one that never ends
// among them) ends the program before any exchange, with a clear message.
TEST_F(Drivers, SendListBeyondItsBoundsEndsTheProgram) {
    scripted::set_console_echo(true);
    use('b', "Ymodem-Batch");
    settings.batch = 1;
    std::string names;
    for (int i = 0; i <= 100000; ++i) names += "a\n";
    make_file("many.lst", names);
    make_file("long.lst", "a ;" + std::string(8 << 20, 'r') + "\n");
    const char* message = "! Send list longer than 100000 names or 8388608 bytes: ";
    for (const char* list : {"/dev/zero", "MANY.LST", "LONG.LST"}) {
        settings.send_list = list;
        EXPECT_EXIT(send({std::string("@") + list}), ::testing::ExitedWithCode(255),
                    std::string(message) + list);
    }
    // Just within the bounds: taken (the first file fails, which ends it).
    make_file("a", "x");
    make_file("many.lst", names.substr(2));
    settings.send_list = "MANY.LST";
    engine_results = {-1};
    EXPECT_EQ(send({"@many.lst"}), -1);
    EXPECT_TRUE(console_has("Total 100000 files"));
}

TEST_F(Drivers, ZmodemStartsOnceWithTimeoutFromLineRate) {
    struct Case {
        uint32_t line;
        int16_t timeout;
    } cases[] = {{300, 2048}, {1200, 600}, {38400, 600}, {115200, 600}, {4294967295u, 600},
                 {18, 32767}, {0, 32767}};
    for (const Case& c : cases) {
        testing::reset_engines();
        settings.line = c.line;
        use('z', "Zmodem");
        make_file("a", "a");
        make_file("b", "b");
        EXPECT_EQ(send({"a", "b"}), 0);
        EXPECT_EQ(file_info.zm_timeout, c.timeout) << c.line;
        EXPECT_EQ(called_engines(), (Calls{"zm_send_start", "zm_get_receiver_init", "zm_send_file",
                                           "zm_send_file", "zm_send_end"}));
    }
}

TEST_F(Drivers, ZmodemHandshakeFailureFailsTheSend) {
    use('z', "Zmodem");
    engine_results = {0, -1};  // zm_send_start's record result is unused
    make_file("a", "a");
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
        {'b', "one.bin", {0, -1}, 0, {"block_receive(1)", "block_receive(0)"}},
        // a failed file, or a batch that ended before any file: no closing call
        {'g', "one.bin", {-1}, -1, {"block_receive(1)"}},
        {'s', "one.bin", {BATCH_ENDED}, BATCH_ENDED, {"block_receive(1)"}},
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
