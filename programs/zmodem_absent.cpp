// Linked only while the ZMODEM engine is not part of the build.
#include "display/display.h"
#include "zmodem/zm_engines.h"

namespace krt {

void zm_send_start() {}
int zm_get_receiver_init() {
    show_error("ZMODEM is not part of this build");
    return -1;
}
int zm_send_file() { return -1; }
void zm_send_end() {}
int zm_receive() { return zm_get_receiver_init(); }

}  // namespace krt
