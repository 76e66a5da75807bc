// The DOS programs' keyboard: the console's.
#include "host/console/console.h"
#include "link/keyboard.h"

namespace krt {

bool operator_key_waiting() { return kbd_key_waiting(); }
int operator_read_key() { return kbd_read_key(); }

}  // namespace krt
