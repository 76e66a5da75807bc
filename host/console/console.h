// The operator's screen and keyboard.
//
// console_write sends display text to standard output, or to standard error
// when the line is standard output (or standard output is a socket that is
// standard input too: a connection, never a screen), and nowhere when
// standard error is that same file. The keyboard is the
// controlling terminal (when there is one and it is not the line), put in
// non-canonical no-echo mode and restored at exit; without one no key ever
// waits. After SIGINT, SIGTERM or SIGHUP every read is ESC (host/restore/tty_restore.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace krt {

void console_write(const char* text, std::size_t len);
bool kbd_key_waiting();
int kbd_read_key();  // a waiting key, or -1

// What the display output is: a terminal that takes cursor addressing (and
// its size), or a pipe, a file or a terminal without addressing (TERM unset
// or "dumb"), where only plain text belongs.
struct ConsoleTerminal {
    bool addressable;
    int rows, cols;
};
ConsoleTerminal console_terminal();
// Whether the locale's character set is UTF-8 (LC_ALL, LC_CTYPE, LANG).
bool console_utf8();
// True once after each change of the terminal's size (SIGWINCH).
bool console_resized();
// Sounds a tone on the PC speaker of a Linux virtual console and returns
// when it is over; false (and no wait) where the display output has none.
bool console_tone(uint32_t hz, uint32_t ms);
// Text that puts the terminal back (cursor shown, colours reset) when a
// signal ends the program before the display could tidy up; "" for none.
void console_set_restore_text(const char* text);

// Called before the program blocks (a line wait, a pause, an idle slice), so
// that the screen never stays stale while nothing else happens. The hook
// draws what is due and answers in how many milliseconds it wants to be
// called again (-1: not until something changes); a wait longer than that
// is cut into pieces.
using ConsoleWaitHook = int32_t (*)();
void console_set_wait_hook(ConsoleWaitHook hook);
int32_t console_before_wait();

}  // namespace krt
