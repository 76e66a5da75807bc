#include "fixture.h"

#include <fstream>
#include <random>
#include <sstream>

#include "link/port.h"
#include "transfer/run_names.h"

namespace krt::testing {

void ScriptedTest::SetUp() {
    scripted::reset();
    // An earlier test may have left bytes queued; they go to the old peer.
    com_flush();
    scripted::reset();
    // Fresh settings first: the port an earlier test named is not this one's.
    settings = Settings{};
    settings.line = 2400;
    settings.speed = 2400;
    // The line is opened as the program opens it; what that asked of the
    // line is not the test's.
    com_init();
    scripted::clear_line_requests();
    file_info = FileInfo{};
    // Each test is a run of its own: no names sent or received yet.
    forget_run_names();
    old_cwd_ = std::filesystem::current_path();
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("krt-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
}

void ScriptedTest::TearDown() {
    if (file_info.file != nullptr) {
        std::fclose(file_info.file);
        file_info.file = nullptr;
    }
    std::filesystem::current_path(old_cwd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string ScriptedTest::make_file(const std::string& name, const std::string& content) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << content;
    return (dir_ / name).string();
}

std::string ScriptedTest::read_file(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string sent_text() {
    const auto& s = scripted::sent();
    return std::string(s.begin(), s.end());
}

}  // namespace krt::testing
