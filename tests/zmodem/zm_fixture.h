// Fixture for ZMODEM tests on the scripted line: fresh engine state on top of
// the shared scripted-test fixture, and helpers to feed the line.
#pragma once

#include <string>

#include "support/fixture.h"
#include "zm_wire.h"
#include "zmodem/zm_frame.h"

namespace krt::zmtest {

class ZmTest : public testing::ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        zm_reset_state();
        file_info.zm_timeout = 100;
    }
    static void feed(const Bytes& b, int64_t delay_cs = 0) { scripted::deliver(b.data(), b.size(), delay_cs); }
    static void feed(const std::string& s, int64_t delay_cs = 0) { scripted::deliver(s, delay_cs); }
    static bool console_has(const std::string& text) {
        return scripted::console().find(text) != std::string::npos;
    }
    static int count_in_console(const std::string& text) {
        int n = 0;
        const std::string& c = scripted::console();
        for (std::size_t p = c.find(text); p != std::string::npos; p = c.find(text, p + 1)) ++n;
        return n;
    }
};

}  // namespace krt::zmtest
