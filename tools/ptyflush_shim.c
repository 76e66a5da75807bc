/* ptyflush_shim: an LD_PRELOAD library for peer programs run on a pty slave.
 *
 * Some peers end with tcdrain(0); tcflush(0, TCIOFLUSH). On a pty, tcdrain
 * returns at once, and a flush of the slave's output queue throws away bytes
 * the other end has not read yet, bytes a serial line would already have sent.
 * With this library preloaded, tcflush on a pty slave leaves the output queue
 * alone: TCOFLUSH does nothing and TCIOFLUSH flushes the input only. Every
 * other call goes to the C library unchanged.
 *
 * Only for peers under test: our own programs never flush delivered output.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

/* Linux numbers the slaves of /dev/ptmx with these character-device majors. */
enum { PTY_SLAVE_MAJOR_FIRST = 136, PTY_SLAVE_MAJOR_LAST = 143 };

typedef int (*tcflush_fn)(int fd, int queue_selector);

static int is_pty_slave(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  unsigned int dev_major = major(st.st_rdev);
  return dev_major >= PTY_SLAVE_MAJOR_FIRST && dev_major <= PTY_SLAVE_MAJOR_LAST;
}

static tcflush_fn next_tcflush(void) {
  /* Looked up on every call: cheap, and free of any shared state. ISO C has no
   * conversion from an object pointer to a function pointer, hence memcpy. */
  void *symbol = dlsym(RTLD_NEXT, "tcflush");
  tcflush_fn fn = 0;
  if (symbol != 0) memcpy(&fn, &symbol, sizeof fn);
  return fn;
}

int tcflush(int fd, int queue_selector) {
  if (is_pty_slave(fd)) {
    if (queue_selector == TCOFLUSH) return 0;
    if (queue_selector == TCIOFLUSH) queue_selector = TCIFLUSH;
  }
  tcflush_fn fn = next_tcflush();
  if (fn == 0) {
    errno = ENOSYS;
    return -1;
  }
  return fn(fd, queue_selector);
}
