// The one way out of the program: std::exit runs the exit actions that the
// entry point registered (display tidy-up, port release).
#include <cstdlib>

#include "common/exit.h"

namespace krt {

void krt_exit(int code) { std::exit(code); }

}  // namespace krt
