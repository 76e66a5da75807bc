// The end of each file: result line on the screen and transfer log line for
// the calling host; the received-file list, the totals line, and the reports
// of the three ways a transfer is broken off.
#pragma once

#include <cstdint>

namespace krt {

extern int32_t start_time;  // clock_seconds when the current file began

// status 0 records the start time; 's', 'r' or 'E' ends a file.
// bytes is 64 bits wide: files pass 4 GiB where a protocol carries them.
void log_result(char status, int16_t errors, uint64_t bytes);
void show_totals(int64_t count, uint64_t total);
// A file stored whole: noted for the run (a later file of its name is
// refused), and in a batch with a received-file list, its line there.
void log_received_name(const char* name);
int check_operator_abort();  // -1 after ESC (transfer cancelled), else 0
void report_remote_abort();
void report_carrier_lost();

}  // namespace krt
