// Entry points of the ZMODEM engine used by the drivers.
#pragma once

namespace krt {

void zm_send_start();
int zm_get_receiver_init();  // 0 (OK) or -1 (ERROR)
int zm_send_file();          // 0 or -1
void zm_send_end();
int zm_receive();            // 0 or -1

}  // namespace krt
