// Send and receive drivers between the entry point and the engines.
#pragma once

#include <cstdint>

namespace krt {

extern int16_t first_file_done;

int send_file(int end_of_batch);  // 0 or -1
int receive_files();              // 0 or -1

// The send loop over names from the command line or from a send list.
// Returns the result of the last send_file. Ends the program (255) when the
// send list cannot be opened.
int send_loop(int name_count, char** names);

// Closing texts, tune and exit code after the driver returned.
int closing_step();

}  // namespace krt
