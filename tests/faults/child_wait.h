// Waiting for a test's child process with a wall-clock limit: a program
// caught in a loop that never waits is killed instead of hanging the run.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace krt::testing {

// True when the child ended within `seconds` (its status in `status`);
// otherwise it is killed and reaped, and false is returned.
inline bool wait_child(pid_t pid, int seconds, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace krt::testing
