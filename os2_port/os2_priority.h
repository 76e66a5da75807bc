// krt2 runs its transfer at the time-critical priority class, so that the
// port is served promptly while other programs run; the exit handler puts
// the regular class back.
#pragma once

namespace krt {

// Shows "Can't set OS/2 task priority!" when refused; the transfer goes on.
void raise_priority();
void lower_priority();

}  // namespace krt
