/*
 * Gives each block-protocol and ZMODEM engine entry point a body that logs the call into
 * engine_calls, with its argument and the file names current in file_info at that moment, and
 * answers with the next value from engine_results, or 0 once that queue is empty. A test clears
 * both with reset_engines, queues the answers it wants, runs a driver, and then reads the order of
 * calls back through engine_calls or called_engines.
 */
#include "recording_engines.h"

#include "blockproto/block_engines.h"
#include "common/file_info.h"
#include "common/settings.h"
#include "zmodem/zm_engines.h"

namespace krt::testing {

std::vector<EngineCall> engine_calls;
std::deque<int> engine_results;

void reset_engines() {
    engine_calls.clear();
    engine_results.clear();
}

// Appends the argument in parentheses only when it is 0 or more, so calls read as "xy_send(1)"
// beside a bare "zm_send_file", which records -1.
std::vector<std::string> called_engines() {
    std::vector<std::string> names;
    for (const EngineCall& c : engine_calls)
        names.push_back(c.engine + (c.arg >= 0 ? "(" + std::to_string(c.arg) + ")" : ""));
    return names;
}

namespace {

// The names are copied at call time, so each entry shows which file was current when that engine
// ran, not at the end of the run.
int record(const char* engine, int arg) {
    engine_calls.push_back(EngineCall{engine, arg, file_info.full_name, file_info.short_name});
    if (engine_results.empty()) return 0;
    const int r = engine_results.front();
    engine_results.pop_front();
    return r;
}

}  // namespace
}  // namespace krt::testing

namespace krt {

using testing::record;

int xy_send(int real_file) { return record("xy_send", real_file); }
int sealink_send(int real_file) { return record("sealink_send", real_file); }
int block_receive(int real_file) { return record("block_receive", real_file); }
// A void engine still goes through record and so takes a queued result, which a test scripting
// engine_results must count.
void zm_send_start() { record("zm_send_start", -1); }
int zm_get_receiver_init() { return record("zm_get_receiver_init", -1); }
int zm_send_file() { return record("zm_send_file", -1); }
void zm_send_end() { record("zm_send_end", -1); }
int zm_receive() { return record("zm_receive", -1); }

}  // namespace krt
