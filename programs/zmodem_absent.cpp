// Stand-ins used only while the ZMODEM engine is not part of the build.
#include "display/display.h"
#include "zmodem/zm_engines.h"

namespace krt {

[[gnu::weak]] void zm_send_start() {}
[[gnu::weak]] int zm_get_receiver_init() {
    show_error("ZMODEM is not part of this build");
    return -1;
}
[[gnu::weak]] int zm_send_file() { return -1; }
[[gnu::weak]] void zm_send_end() {}
[[gnu::weak]] int zm_receive() { return zm_get_receiver_init(); }

}  // namespace krt
