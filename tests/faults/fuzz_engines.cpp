// libFuzzer target for the engines as a whole: the send and receive drivers
// with every protocol letter run on the scripted line against a peer whose
// answers are the fuzz input. The first byte picks the letter and the
// direction; the rest is a list of segments (a length byte, then that many
// bytes; a segment of 255 bytes is chained to the next), and the peer puts
// out the next segment each time the program writes to the line, starting
// over at the end of the list: a peer that never stops talking.
//
// Fails (traps) when
//   - the peer has put out PROGRESS_BUDGET bytes since the transfer last
//     moved forward (the data file grew, or the sender read further into
//     it) and the program has not ended: a loop without end;
//   - the program waits more than the scripted host's step cap (it aborts);
//   - a file appears outside the directory the program runs in;
//   - the program ends the process (exit), which the drivers never should.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_info.h"
#include "common/settings.h"
#include "dispatch/drivers.h"
#include "dispatch/entry.h"
#include "host/scripted/scripted_host.h"
#include "link/port.h"
#include "zmodem/zm_frame.h"

using namespace krt;

namespace {

constexpr std::size_t PROGRESS_BUDGET = 256 * 1024;
constexpr int64_t MAX_WAITS = 2000000;
constexpr std::size_t FILE_SIZE = 3000;
const char* const KEYS[] = {"x", "y", "b", "g", "s", "os", "z"};

struct Peer {
    std::vector<std::string> segments;
    std::size_t next = 0;
    std::size_t since_progress = 0;
    long best_position = -1;
};

Peer peer;
std::filesystem::path base;  // holds only "work", where the program runs

void fail(const char* why) {
    std::fprintf(stderr, "engine fuzz: %s\n", why);
    __builtin_trap();
}

// Progress: the data file's position reached a new high.
void note_progress() {
    if (file_info.file == nullptr) return;
    const long at = std::ftell(file_info.file);
    if (at > peer.best_position) {
        peer.best_position = at;
        peer.since_progress = 0;
    }
}

// The next segment, and those chained to it (a full segment of 255 bytes
// goes out with the one after it).
void answer() {
    if (peer.segments.empty()) return;
    note_progress();
    for (std::size_t n = 0; n < peer.segments.size(); ++n) {
        const std::string& s = peer.segments[peer.next];
        peer.next = (peer.next + 1) % peer.segments.size();
        peer.since_progress += s.size() + 1;
        if (peer.since_progress > PROGRESS_BUDGET) fail("no progress: the program goes on taking bytes without end");
        scripted::deliver(s, 1);
        if (s.size() < 255) break;
    }
}

void prepare_directory() {
    if (base.empty()) {
        char tmpl[] = "/tmp/krt-engine-fuzz-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) fail("no temporary directory");
        base = tmpl;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(base, ec);
        });
    }
    std::filesystem::current_path(base);
    std::error_code ec;
    std::filesystem::remove_all(base / "work", ec);
    std::filesystem::create_directories(base / "work");
    std::filesystem::current_path(base / "work");
    std::ofstream out("FILE1.BIN", std::ios::binary);
    for (std::size_t i = 0; i < FILE_SIZE; ++i) out.put(static_cast<char>(i * 7 + 3));
}

void check_directory() {
    for (const auto& entry : std::filesystem::directory_iterator(base))
        if (entry.path().filename() != "work") fail("a file was created outside the receive directory");
}

void run(bool send, const char* key) {
    std::vector<std::string> words{"krt", "port", "1", "speed", "38400"};
    if (std::string(key) == "os") words.push_back("o");
    std::string command = std::string(1, send ? 's' : 'r') + (key[0] == 'o' ? "s" : key);
    words.push_back(command);
    const bool named = key[0] == 'x' || key[0] == 'y';
    if (send)
        words.push_back("FILE1.BIN");
    else if (named)
        words.push_back("GOT.BIN");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int first = parse_arguments(static_cast<int>(words.size()), argv.data());
    // The line opened and set up as the program does: a port that was never
    // opened answers no request and shows no carrier, and every transfer
    // would end at its first look at the line.
    com_init();
    complete_rate_settings();
    com_configure();
    complete_window();
    if (send) {
        send_loop(static_cast<int>(words.size()) - first, argv.data() + first);
    } else {
        set_full_name(first < static_cast<int>(words.size()) ? argv[static_cast<std::size_t>(first)] : "");
        receive_files();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 14;
    peer = Peer{};
    for (std::size_t at = 1; at < size;) {
        const std::size_t len = std::min<std::size_t>(data[at], size - at - 1);
        peer.segments.emplace_back(reinterpret_cast<const char*>(data + at + 1), len);
        at += 1 + len;
    }

    prepare_directory();
    scripted::reset();
    com_flush();  // bytes a previous run left queued go to no peer
    scripted::reset();
    scripted::set_max_waits(MAX_WAITS);
    // KRT_FUZZ_SCREEN=1 shows the program's screen, to read a finding.
    scripted::set_console_echo(std::getenv("KRT_FUZZ_SCREEN") != nullptr);
    settings = Settings{};
    file_info = FileInfo{};
    zm_reset_state();
    scripted::set_peer([](const uint8_t*, std::size_t) { answer(); });
    answer();  // a receiving peer speaks first

    run(mode >= 7, KEYS[mode % 7]);

    com_flush();
    if (file_info.file != nullptr) {
        std::fclose(file_info.file);
        file_info.file = nullptr;
    }
    check_directory();
    return 0;
}
