// The one way out of the program, for every layer: the exit actions that
// the entry point registered (display tidy-up, port release) run first.
#pragma once

namespace krt {

[[noreturn]] void krt_exit(int code);

}  // namespace krt
