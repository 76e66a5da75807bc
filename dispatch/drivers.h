// Send and receive drivers between the entry point and the engines.
#pragma once

#include <cstdint>

namespace krt {

extern int16_t first_file_done;

// 0 or -1; FILE_PASSED_OVER for a file that cannot be opened, or that its
// protocol cannot carry: it was reported (message and failed log line)
// before any exchange, and the batch goes on without it.
constexpr int FILE_PASSED_OVER = 1;
int send_file(int end_of_batch);
int receive_files();              // 0 or -1

// The send loop over names from the command line or from a send list.
// Returns 0, or -1 when a file failed and the batch ended. Ends the program
// (255) when the send list cannot be opened or holds more than it may.
int send_loop(int name_count, char** names);

// Closing texts, tune and exit code after the driver returned.
int closing_step();

}  // namespace krt
