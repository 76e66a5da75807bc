// The operator's keyboard, as the ESC check reads it: whether a key waits
// (never waiting itself), then the key, without echo. Each program links
// the form of its platform: the console of the DOS programs
// (link/keyboard_console.cpp) or OS/2's keyboard calls (os2_port/).
#pragma once

namespace krt {

bool operator_key_waiting();
int operator_read_key();  // the waiting key, -1 when there is none

}  // namespace krt
