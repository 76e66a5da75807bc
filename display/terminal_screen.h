// Draws the window kit's screen on the operator's terminal.
//
// On a terminal that takes cursor addressing, each refresh sends only the
// cells that changed since the last one, with their colours; refreshes come
// at most 20 times a second while the program works, and at once before it
// waits (the console's wait hook) and at the end. The terminal's own screen
// is drawn over in its top-left corner, never switched to another one, and
// what does not fit a small terminal is left out. Anywhere else (a pipe, a
// file, TERM=dumb) nothing is drawn until the end, when the screen is
// written once as 25 plain lines.
#pragma once

#include <string>

namespace krt {

void terminal_start();
// The screen changed: drawn when the last refresh is old enough.
void terminal_update();
// Drawn now (before a wait the display itself makes).
void terminal_flush();
// The last refresh; the cursor where the screen has it, the terminal's
// colours and line wrap back as they were.
void terminal_finish();

// A cell's character as the terminal shows it: the PC code page in UTF-8,
// or plain ASCII (box lines as + - |, shades and blocks as #, the rest as ?).
std::string terminal_glyph(unsigned char ch, bool utf8);

}  // namespace krt
