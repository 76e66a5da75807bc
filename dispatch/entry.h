// The program entry shared by krt, krtline and krt2: parse the command line,
// bring up display and port in their fixed order, dispatch, close.
#pragma once

#include "common/exit.h"

namespace krt {

// Returns the exit code; fatal start-up errors end the process through
// krt_exit with the port released.
int krt_main(int argc, char** argv, char** envp);

// Parses the arguments into settings. Returns the index of the first file
// argument (argc when none), HELP_ASKED for "--help" or "-h", or ends the
// program for a bad argument.
constexpr int HELP_ASKED = -1;
int parse_arguments(int argc, char** argv);
// "--version" alone on the command line.
bool version_asked(int argc, char** argv);

// Start-up steps that derive settings from the rates: before the start-up
// line (line from speed, window growth, display step) and after it (the
// default window).
void complete_rate_settings();
void complete_window();

}  // namespace krt
