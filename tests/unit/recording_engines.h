// Engines that record how the drivers call them and answer from a script.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace krt::testing {

struct EngineCall {
    std::string engine;  // "xy_send", "zm_send_file", ...
    int arg;             // flag passed, or -1 for none
    std::string full_name;
    std::string short_name;
};

extern std::vector<EngineCall> engine_calls;
// Results handed out in order; an engine with none left answers 0.
extern std::deque<int> engine_results;

void reset_engines();
std::vector<std::string> called_engines();

}  // namespace krt::testing
