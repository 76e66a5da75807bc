// The operator's screen and keyboard.
//
// console_write sends display text to standard output, or to standard error
// when the line itself is standard input and output. The keyboard is the
// controlling terminal (when there is one and it is not the line), put in
// non-canonical no-echo mode and restored at exit; without one no key ever
// waits. After SIGINT, SIGTERM or SIGHUP every read is ESC (host/tty_restore.h).
#pragma once

#include <cstddef>

namespace krt {

void console_write(const char* text, std::size_t len);
bool kbd_key_waiting();
int kbd_read_key();  // a waiting key, or -1

}  // namespace krt
