// Stand-ins used only while the block protocol engines are not part of the build.
#include "blockproto/block_engines.h"
#include "display/display.h"

namespace krt {

static int absent() {
    show_error("XMODEM, YMODEM and SEAlink are not part of this build");
    return -1;
}
[[gnu::weak]] int xy_send(int) { return absent(); }
[[gnu::weak]] int sealink_send(int) { return absent(); }
[[gnu::weak]] int block_receive(int) { return absent(); }

}  // namespace krt
