// One table of faults over every protocol letter, sending and receiving: the
// whole program (krt_main: command line, drivers, engines, closing step) runs
// on the scripted line and the virtual clock against a scripted peer, and a
// fault hits at a chosen stage of the transfer. Each case must end within
// its timeouts with the exit code the fault calls for, keep no partial file
// where the receiver deletes it, and write transfer log lines that tell the
// truth: a success letter only for a complete file, one "E" line for a
// failed one, none for the end of a batch.
//
// Each case runs in a child process (the program ends with exit and keeps
// its state in globals); the child writes what the peer saw to a file that
// the test reads after it ended.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch/entry.h"
#include "child_wait.h"
#include "fault_peers.h"
#include "host/restore/tty_restore.h"
#include "host/scripted/scripted_host.h"
#include "support/fixture.h"

namespace krt::faults {
namespace {

enum class Dir { SEND, RECEIVE };  // what the program does

enum class Fault {
    NONE,
    CARRIER,       // the line hangs up
    ESC,           // the operator presses ESC
    SIGNAL,        // SIGTERM reaches the program
    LINE_WRITE,    // a write to the line fails: the line has hung up
    PEER_CANCEL,   // the peer answers with the cancel sequence
    FILE_WRITE,    // writing the received file fails (file size limit)
    CLOSE,         // the last bytes fail at the close of the received file
    DIR_REFUSES,   // the receive directory takes no new file
    NAME_EXISTS,   // the file exists and y is not given
    NAME_UNUSABLE, // the name cannot be a file here
};

// Where the fault hits; START is before anything went over the line.
enum class At { START, HEADER, DATA, END, FIN, NONE };

struct Case {
    std::string key;  // x y b g s os z
    Dir dir;
    Fault fault;
    At at;
    int64_t size = -1;  // of the file; -1: the table's usual size for the fault
};

const char* fault_name(Fault f) {
    static const char* const names[] = {"clean",      "carrier",    "esc",         "sigterm",     "line_write",  "peer_cancel",
                                        "file_write", "close",      "dir_refuses", "name_exists", "name_unusable"};
    return names[static_cast<int>(f)];
}

const char* at_name(At a) {
    static const char* const names[] = {"start", "header", "data", "end", "fin", ""};
    return names[static_cast<int>(a)];
}

std::string case_name(const Case& c) {
    std::string n = c.key + (c.dir == Dir::SEND ? "_send_" : "_receive_") + fault_name(c.fault);
    if (c.at != At::NONE) n += std::string("_at_") + at_name(c.at);
    if (c.size >= 0) n += "_" + std::to_string(c.size) + "_bytes";
    return n;
}

bool batch_key(const std::string& key) { return key != "x" && key != "y"; }
bool streaming_key(const std::string& key) { return key == "g" || key == "os" || key == "z"; }
char log_letter(const std::string& key) { return key == "os" ? 's' : key[0]; }

void PrintTo(const Case& c, std::ostream* os) { *os << case_name(c); }

// Every row of the table.
std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const std::string key : {"x", "y", "b", "g", "s", "os", "z"}) {
        const bool batch = batch_key(key);
        for (Dir dir : {Dir::SEND, Dir::RECEIVE}) {
            cases.push_back({key, dir, Fault::NONE, At::NONE});
            for (At at : {At::START, At::HEADER, At::DATA, At::END}) cases.push_back({key, dir, Fault::CARRIER, at});
            if (batch) cases.push_back({key, dir, Fault::CARRIER, At::FIN});
            cases.push_back({key, dir, Fault::ESC, At::DATA});
            cases.push_back({key, dir, Fault::SIGNAL, At::DATA});
            cases.push_back({key, dir, Fault::LINE_WRITE, At::START});
            // A streaming receiver writes nothing between the header and
            // the end of the file.
            if (dir == Dir::SEND || !streaming_key(key)) cases.push_back({key, dir, Fault::LINE_WRITE, At::DATA});
        }
        cases.push_back({key, Dir::SEND, Fault::PEER_CANCEL, At::END});
        for (Fault f : {Fault::FILE_WRITE, Fault::CLOSE, Fault::DIR_REFUSES, Fault::NAME_EXISTS, Fault::NAME_UNUSABLE})
            cases.push_back({key, Dir::RECEIVE, f, At::NONE});
    }
    return cases;
}

// Clean transfers of a file of every size around a block edge: 128-byte
// blocks (127, 128, 129 modulo 128), 1024-byte blocks (modulo 1024), the
// tail below which a YMODEM sender drops to 128-byte blocks (952 bytes), and
// the empty and one-byte files.
std::vector<Case> size_cases() {
    const int64_t sizes[] = {0,   1,   127, 128,  129,  255,  256,  257,  951,  952,  953,
                             1023, 1024, 1025, 1975, 1976, 1977, 2047, 2048, 2049, 3071};
    std::vector<Case> cases;
    for (const std::string key : {"x", "y", "b", "g", "s", "os", "z"})
        for (Dir dir : {Dir::SEND, Dir::RECEIVE})
            for (int64_t size : sizes) cases.push_back({key, dir, Fault::NONE, At::NONE, size});
    return cases;
}

// The data blocks the block senders put out for a file of `size` bytes,
// 'L' for 1024 bytes and 'S' for 128, the last one padded: 128-byte blocks
// for XMODEM and SEAlink; for the YMODEM letters 1024-byte blocks while at
// least 952 bytes are left (in a file larger than 952 bytes), then 128-byte
// ones.
std::string sent_blocks(const std::string& key, std::size_t size) {
    constexpr int64_t SHORT = 128, LONG = 1024, SHORT_TAIL = 952;
    bool long_blocks = key != "x" && key != "s" && key != "os" && static_cast<int64_t>(size) > SHORT_TAIL;
    std::string blocks;
    for (int64_t left = static_cast<int64_t>(size); left > 0;) {
        blocks += long_blocks ? 'L' : 'S';
        left -= long_blocks ? LONG : SHORT;
        if (left < SHORT_TAIL) long_blocks = false;
    }
    return blocks;
}

std::size_t sent_length(const std::string& key, std::size_t size) {
    if (key == "z") return size;
    std::size_t length = 0;
    for (char b : sent_blocks(key, size)) length += b == 'L' ? 1024 : 128;
    return length;
}

// The length a file of `size` bytes is stored with by a receiver that is
// told no size (XMODEM, YMODEM): whole blocks of the sending peer.
std::size_t stored_length(const std::string& key, std::size_t size) {
    const std::size_t block = key == "x" ? 128 : 1024;
    return (size + block - 1) / block * block;
}

// The size a header announces: YMODEM's and ZMODEM's decimal field after
// the name, SEAlink's 32-bit little-endian field at its start; -1 for none.
int64_t announced_size(const std::string& key, const std::string& header) {
    if (key == "s" || key == "os") {
        if (header.size() < 4) return -1;
        uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<uint8_t>(header[static_cast<std::size_t>(i)]);
        return n;
    }
    const std::size_t nul = header.find('\0');
    if (nul == std::string::npos || nul + 1 >= header.size()) return -1;
    const std::size_t digits = header.find_first_not_of("0123456789", nul + 1);
    if (digits == nul + 1) return -1;
    return std::stoll(header.substr(nul + 1, digits - nul - 1));
}

// What the child leaves for the test.
struct Report {
    bool present = false;
    int64_t virtual_cs = 0;
    bool cancel_seen = false;
    bool file_done = false;
    std::string received;
    std::string header;
    std::string blocks;
    std::string console;
};

constexpr int64_t VIRTUAL_LIMIT_CS = 300 * 100;   // every timeout chain ends well before
constexpr int WALL_LIMIT_SECONDS = 60;            // a loop that never waits
constexpr int64_t MAX_WAITS = 3000000;
constexpr std::size_t FILE_SIZE = 20000;
constexpr std::size_t SMALL_FILE_SIZE = 5000;     // buffered whole until the close
constexpr rlim_t FILE_LIMIT = 4096;

std::string random_data(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The transfer log's lines, CR LF removed.
std::vector<std::string> log_lines(const std::filesystem::path& p) {
    std::vector<std::string> lines;
    std::string text = slurp(p);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Makes a directory refuse new files: read-only, and where that does not
// hold (the superuser) immutable. Returns false when neither holds.
bool refuse_new_files(const std::filesystem::path& dir) {
    ::chmod(dir.c_str(), 0555);
    const auto probe = dir / "PROBE";
    auto can_create = [&] {
        const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0) return false;
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    };
    if (!can_create()) return true;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok && !can_create();
}

void accept_new_files(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }
    ::chmod(dir.c_str(), 0755);
}

class FaultTable : public testing::ScriptedTest, public ::testing::WithParamInterface<Case> {
protected:
    void TearDown() override {
        if (std::filesystem::exists(dir_ / "rx" / "inbox")) accept_new_files(dir_ / "rx" / "inbox");
        ScriptedTest::TearDown();
    }

    // The child: sets the line, the peer and the fault up, runs the
    // program and exits with its code. Never returns.
    [[noreturn]] void child(const Case& c, const std::string& data, const std::string& offered,
                            const std::vector<std::string>& words, const std::filesystem::path& cwd) {
        scripted::reset();
        scripted::set_max_waits(MAX_WAITS);
        settings = Settings{};
        file_info = FileInfo{};
        std::filesystem::current_path(cwd);
        if (c.fault == Fault::FILE_WRITE || c.fault == Fault::CLOSE) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = FILE_LIMIT;
            setrlimit(RLIMIT_FSIZE, &limit);
        }

        // The fault at its stage. A receiving peer reports a stage when it
        // sees it; a sending peer just before the stage's bytes go out, so
        // there the fault waits until the program has read that far.
        auto inject = [c] {
            switch (c.fault) {
            case Fault::CARRIER: scripted::hang_up(); break;
            case Fault::ESC: scripted::press_key(27); break;
            case Fault::SIGNAL: std::raise(SIGTERM); break;
            case Fault::LINE_WRITE: scripted::fail_write_after(1); break;
            default: break;
            }
        };
        PeerSetup setup;
        setup.key = c.key;
        setup.name = offered;
        setup.data = data;
        setup.on_stage = [c, inject](Stage stage) {
            if (c.at == At::NONE || c.at == At::START || static_cast<int>(stage) + 1 != static_cast<int>(c.at))
                return false;
            if (c.fault == Fault::PEER_CANCEL) {
                scripted::deliver(cancel_sequence(), 1);
                return true;
            }
            // Where the peer sent bytes the program has yet to read (a
            // sending peer; and the end of a batch, after the last answer
            // to the file) the fault waits until they are read.
            if (c.dir == Dir::RECEIVE || stage == Stage::FIN) {
                scripted::at_read_count(scripted::delivered_count(), inject);
                return c.dir == Dir::SEND && c.fault == Fault::CARRIER;
            }
            inject();
            return c.fault == Fault::CARRIER;
        };
        static std::unique_ptr<FaultPeer> peer;
        peer = c.dir == Dir::SEND ? make_receiving_peer(setup) : make_sending_peer(setup);
        if (c.fault == Fault::SIGNAL) host::termination_install();
        if (c.at == At::START) inject();
        peer->attach();

        static std::filesystem::path report_path;
        report_path = dir_ / "report";
        static void (*write_report)() = [] {
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_FSIZE, &limit);
            std::ofstream out(report_path, std::ios::binary);
            out << scripted::now_cs() << ' ' << peer->cancel_seen << ' ' << peer->file_done << ' '
                << peer->received.size() << ' ' << peer->header.size() << ' ' << peer->blocks.size() << '\n'
                << peer->received << peer->header << peer->blocks << scripted::console();
        };
        std::atexit(write_report);
        // The step cap aborts: the screen up to there still tells why.
        std::signal(SIGABRT, [](int) {
            write_report();
            std::signal(SIGABRT, SIG_DFL);
            std::raise(SIGABRT);
        });

        std::vector<std::string> args{"krt", "port", "1", "speed", "38400"};
        args.insert(args.end(), words.begin(), words.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        static std::string dszlog;
        dszlog = "DSZLOG=" + (dir_ / "dsz.log").string();
        char* envp[] = {dszlog.data(), nullptr};
        std::exit(krt_main(static_cast<int>(args.size()), argv.data(), envp));
    }

    Report read_report() const {
        Report r;
        std::ifstream in(dir_ / "report", std::ios::binary);
        std::size_t received = 0, header = 0, blocks = 0;
        if (!(in >> r.virtual_cs >> r.cancel_seen >> r.file_done >> received >> header >> blocks)) return r;
        in.get();
        r.received.resize(received);
        in.read(r.received.data(), static_cast<std::streamsize>(received));
        r.header.resize(header);
        in.read(r.header.data(), static_cast<std::streamsize>(header));
        r.blocks.resize(blocks);
        in.read(r.blocks.data(), static_cast<std::streamsize>(blocks));
        std::stringstream rest;
        rest << in.rdbuf();
        r.console = rest.str();
        r.present = true;
        return r;
    }
};

TEST_P(FaultTable, EndsAsTheFaultSays) {
    const Case& c = GetParam();
    const bool batch = batch_key(c.key);
    const bool small = c.fault == Fault::CLOSE;
    const std::size_t size = c.size >= 0 ? static_cast<std::size_t>(c.size) : small ? SMALL_FILE_SIZE : FILE_SIZE;
    const std::string data = random_data(size, 7);
    const auto send_dir = dir_ / "send";
    const auto rx_dir = dir_ / "rx";
    std::filesystem::create_directories(send_dir);
    std::filesystem::create_directories(rx_dir);
    make_file("send/FILE1.BIN", data);

    // The command words, the name the sending peer offers, and where the
    // received file lands.
    std::vector<std::string> words;
    if (c.key == "os") words.push_back("o");
    std::string offered = "FILE1.BIN";
    std::string target = batch ? "FILE1.BIN" : "GOT.BIN";
    std::string receive_arg = batch ? "" : "GOT.BIN";
    const std::string old_content = "an older file of the same name";
    switch (c.fault) {
    case Fault::DIR_REFUSES:
        std::filesystem::create_directories(rx_dir / "inbox");
        if (!refuse_new_files(rx_dir / "inbox"))
            GTEST_SKIP() << "no way to make a directory refuse new files here (the superuser on a file "
                            "system without the immutable flag)";
        receive_arg = batch ? "inbox/" : "inbox/GOT.BIN";
        break;
    case Fault::NAME_EXISTS: make_file("rx/" + target, old_content); break;
    case Fault::NAME_UNUSABLE:
        if (batch) {
            offered = "..";
        } else {
            // A directory of that name: refused even with y.
            std::filesystem::create_directories(rx_dir / target);
            words.push_back("y");
        }
        break;
    default: break;
    }
    const char command = c.dir == Dir::SEND ? 's' : 'r';
    words.push_back(std::string(1, command) + (c.key == "os" ? "s" : c.key));
    if (c.dir == Dir::SEND)
        words.push_back("FILE1.BIN");
    else if (!receive_arg.empty())
        words.push_back(receive_arg);

    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) child(c, data, offered, words, c.dir == Dir::SEND ? send_dir : rx_dir);

    int status = 0;
    const bool ended = krt::testing::wait_child(pid, WALL_LIMIT_SECONDS, status);
    if (std::filesystem::exists(rx_dir / "inbox")) accept_new_files(rx_dir / "inbox");
    const Report report = read_report();
    const std::vector<std::string> log = log_lines(dir_ / "dsz.log");
    std::string log_text;
    for (const std::string& l : log) log_text += "\n  " + l;
    const std::string tail = report.console.size() > 1500 ? "..." + report.console.substr(report.console.size() - 1500)
                                                          : report.console;
    SCOPED_TRACE("transfer log:" + log_text + "\nscreen:\n" + tail);

    ASSERT_TRUE(ended) << "the program was still running after " << WALL_LIMIT_SECONDS << " s";
    ASSERT_TRUE(report.present);
    ASSERT_TRUE(WIFEXITED(status)) << "the program died of signal " << WTERMSIG(status)
                                   << " (SIGABRT: the scripted host's step cap, a loop without end), after "
                                   << report.virtual_cs / 100 << " virtual seconds";
    const int code = WEXITSTATUS(status);
    EXPECT_LE(report.virtual_cs, VIRTUAL_LIMIT_CS) << "virtual seconds: " << report.virtual_cs / 100;

    // Nothing is ever created beside the directories the test made.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        const std::string n = entry.path().filename().string();
        EXPECT_TRUE(n == "send" || n == "rx" || n == "dsz.log" || n == "report") << "stray file " << n;
    }
    // What the receive directory holds, besides what the test put there.
    std::vector<std::string> stored;
    for (const auto& entry : std::filesystem::directory_iterator(rx_dir)) {
        const std::string n = entry.path().filename().string();
        if (n == "inbox" || (c.fault == Fault::NAME_UNUSABLE && !batch && n == target)) continue;
        if (c.fault == Fault::NAME_EXISTS && n == target) continue;
        stored.push_back(n);
    }
    if (c.fault == Fault::NAME_EXISTS) {
        EXPECT_EQ(read_file("rx/" + target), old_content) << "existing file changed";
    }
    if (std::filesystem::exists(rx_dir / "inbox")) {
        EXPECT_TRUE(std::filesystem::is_empty(rx_dir / "inbox")) << "a file was made in a refusing directory";
    }

    std::vector<char> letters;
    for (const std::string& l : log) letters.push_back(l.empty() ? '?' : l[0]);
    const char letter = log_letter(c.key);
    const std::vector<char> success{letter}, failed{'E'};
    // The file to the byte: a receiver told the size stores exactly the
    // data; x and y carry no size, so the last block is stored padded with
    // ^Z; the peer that receives gets the program's blocks, padded so.
    auto whole_file = [&](const std::string& got) {
        std::size_t length = data.size();
        if (c.dir == Dir::SEND)
            length = sent_length(c.key, data.size());
        else if (!batch)
            length = stored_length(c.key, data.size());
        return got == data + std::string(length - data.size(), '\x1a');
    };
    // XMODEM and YMODEM carry no size: an EOT before the first block is no
    // file, and the receive ends with nothing received.
    auto expect_nothing_received = [&] {
        EXPECT_EQ(code, 1);
        EXPECT_TRUE(letters.empty());
        EXPECT_TRUE(stored.empty()) << "file " << stored.front();
        EXPECT_NE(report.console.find("0 file(s) transferred"), std::string::npos);
    };
    auto expect_success = [&] {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(letters, success);
        if (c.dir == Dir::RECEIVE) {
            ASSERT_EQ(stored, std::vector<std::string>{target});
            EXPECT_TRUE(whole_file(read_file("rx/" + target))) << "received file differs";
        } else {
            EXPECT_TRUE(whole_file(report.received)) << "the peer got " << report.received.size() << " bytes";
            if (c.key != "z") {
                EXPECT_EQ(report.blocks, sent_blocks(c.key, data.size())) << "block sizes";
            }
            if (batch) {
                EXPECT_EQ(announced_size(c.key, report.header), static_cast<int64_t>(data.size()))
                    << "the header announced another size";
            }
        }
    };
    auto expect_failure = [&](int exit_code) {
        EXPECT_EQ(code, exit_code);
        EXPECT_EQ(letters, failed);
        EXPECT_TRUE(stored.empty()) << "partial file " << stored.front();
    };
    // Where every block was acknowledged before the EOT the file counts as
    // sent whatever the answer to the EOT; either way the exit code and the
    // log agree.
    auto expect_sent_or_failed = [&] {
        EXPECT_TRUE((code == 0 && letters == success) || (code == 1 && letters == failed)) << "exit " << code;
    };
    // A refused file is not received; the log may record it as failed.
    auto expect_refused = [&] {
        EXPECT_EQ(code, 1);
        EXPECT_TRUE(stored.empty()) << "file " << stored.front();
        EXPECT_TRUE(letters.empty() || letters == failed);
        if (c.key == "z") {
            if (c.fault == Fault::DIR_REFUSES) {
                EXPECT_EQ(letters, failed) << "a file that cannot be created is a failed file";
            }
        } else {
            EXPECT_TRUE(report.cancel_seen) << "the sender was not told (no cancel sequence)";
        }
    };

    switch (c.fault) {
    case Fault::NONE:
        if (!batch && c.dir == Dir::RECEIVE && data.empty())
            expect_nothing_received();
        else
            expect_success();
        break;
    case Fault::CARRIER:
    case Fault::LINE_WRITE:
        if (c.at == At::FIN) {
            // The file is done; the end of the batch failing is no file's failure.
            expect_success();
        } else if (c.at == At::START && c.dir == Dir::RECEIVE) {
            // No file was offered: nothing to log but a failure of nothing.
            EXPECT_EQ(code, 1);
            EXPECT_TRUE(stored.empty());
            EXPECT_TRUE(letters.empty() || letters == failed);
        } else if (c.at == At::END && c.dir == Dir::SEND && !streaming_key(c.key)) {
            expect_sent_or_failed();
        } else {
            expect_failure(1);
        }
        break;
    case Fault::ESC:
    case Fault::SIGNAL:  // ends the transfer as ESC does
        expect_failure(1);
        EXPECT_TRUE(report.cancel_seen) << "no cancel sequence reached the peer";
        break;
    case Fault::PEER_CANCEL:
        // A streaming sender's file is sent only when its EOT is acknowledged.
        if (streaming_key(c.key))
            expect_failure(1);
        else
            expect_sent_or_failed();
        break;
    case Fault::FILE_WRITE:
        expect_failure(255);
        EXPECT_TRUE(report.cancel_seen) << "no cancel sequence reached the sender";
        break;
    case Fault::CLOSE: expect_failure(255); break;
    case Fault::DIR_REFUSES:
    case Fault::NAME_EXISTS:
    case Fault::NAME_UNUSABLE: expect_refused(); break;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& row) { return case_name(row.param); });
INSTANTIATE_TEST_SUITE_P(Sizes, FaultTable, ::testing::ValuesIn(size_cases()),
                         [](const ::testing::TestParamInfo<Case>& row) { return case_name(row.param); });

}  // namespace
}  // namespace krt::faults
