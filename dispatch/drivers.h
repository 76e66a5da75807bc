// Send and receive drivers between the entry point and the engines.
#pragma once

#include <cstdint>

namespace krt {

int receive_files();              // 0 or -1

// The send loop over names from the command line or from a send list.
// Returns 0, or -1 when a file failed and the batch ended. Ends the program
// (255) when the send list cannot be opened or holds more than it may.
int send_loop(int name_count, char** names);

// Closing texts, tune and exit code after the driver returned.
int closing_step();

}  // namespace krt
