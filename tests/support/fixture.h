// Shared fixture for tests on the scripted line and virtual clock: fresh
// settings, file record and host state, and a temporary directory that the
// test runs in.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/file_info.h"
#include "common/settings.h"
#include "host/scripted/scripted_host.h"

namespace krt::testing {

class ScriptedTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file (relative to the test directory) and returns its path.
    std::string make_file(const std::string& name, const std::string& content);
    std::string read_file(const std::string& name) const;
    std::filesystem::path dir_;

private:
    std::filesystem::path old_cwd_;
};

// The bytes the program handed to the line, as a string.
std::string sent_text();

}  // namespace krt::testing
