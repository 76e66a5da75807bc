// The engine fuzz target's findings replayed in the ordinary build: each
// input the fuzzer once found looping (a peer that never stops talking kept
// an engine from ending) is a row that must now run to its end. The target
// itself (fuzz_engines.cpp) judges a run: it traps on no progress, on the
// scripted host's step cap, on a file made outside the program's directory
// and on an exit; each row runs it in a child process so that a trap fails
// the row, not the table.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "child_wait.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

const std::filesystem::path findings_dir = KRT_FUZZ_FINDINGS;

struct Finding {
    const char* file;
    const char* loop;  // what the engine did without end when it was found
};

const Finding findings[] = {
    {"receive-overdrive-no-progress", "o rs: read the replayed input for ever, no block written, no retry charged"},
    {"receive-s-no-progress", "rs: replayed old blocks started the retries over"},
    {"receive-x-no-progress", "rx: replayed old blocks acknowledged without end"},
    {"receive-y-no-progress", "ry: the same with 1K blocks"},
    {"send-s-no-progress", "ss: NAKs of block 0 never ran out"},
    {"send-s-no-progress-2", "ss: an ACK between NAKs started the count over"},
    {"send-s-reply-reader", "ss: replies to every resend held the sender in its reply reader"},
    {"send-y-header-acks", "sy: every ACK of the header started the start passes over"},
    {"send-y-no-progress", "sy: every resync started the retries over"},
};

constexpr int WALL_LIMIT_SECONDS = 60;  // a loop that never waits

class EngineFuzzFindings : public ::testing::TestWithParam<Finding> {};

TEST_P(EngineFuzzFindings, RunsToItsEnd) {
    const Finding& f = GetParam();
    std::ifstream in(findings_dir / f.file, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << (findings_dir / f.file);
    const std::vector<uint8_t> input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(input.empty());

    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        LLVMFuzzerTestOneInput(input.data(), input.size());
        std::exit(0);
    }
    int status = 0;
    const bool ended = krt::testing::wait_child(pid, WALL_LIMIT_SECONDS, status);
    ASSERT_TRUE(ended) << "still running after " << WALL_LIMIT_SECONDS << " s (" << f.loop << ")";
    ASSERT_TRUE(WIFEXITED(status)) << "died of signal " << WTERMSIG(status)
                                   << " (SIGILL: the target's trap, SIGABRT: the step cap) - the loop was: " << f.loop;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Kept, EngineFuzzFindings, ::testing::ValuesIn(findings),
                         [](const ::testing::TestParamInfo<Finding>& row) {
                             std::string name = row.param.file;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// A finding added to the directory is a row of the table too.
TEST(EngineFuzzFindingsTable, HoldsEveryKeptFinding) {
    std::set<std::string> kept, rows;
    for (const auto& entry : std::filesystem::directory_iterator(findings_dir)) kept.insert(entry.path().filename());
    for (const Finding& f : findings) rows.insert(f.file);
    EXPECT_EQ(kept, rows);
}

}  // namespace
