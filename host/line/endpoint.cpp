// Linux line endpoints: opening the four kinds, raw terminal settings, the
// receive buffer, non-waiting writes, carrier and waits.
#include "host/line/endpoint.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/clock/coarse_clock.h"
#include "host/restore/tty_restore.h"

extern char** environ;

namespace krt::host {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// DCD is read again after this long even while bytes are waiting, so that a
// busy line costs no system call per byte.
constexpr milliseconds DCD_REFRESH{5};
// How often an output queue is looked at while waiting for it to empty.
constexpr milliseconds TX_EMPTY_POLL{1};
// A purge reads at most this many buffers, so a peer that never stops
// sending cannot keep it going.
constexpr int PURGE_READS = 256;
constexpr int TCP_CONNECT_MS = 10000;
// Output still queued when the line is released gets this long to leave.
constexpr milliseconds CLOSE_DRAIN_LIMIT{2000};
// How often the far side of a pty, socket or pipe is looked at for a hang-up
// while received bytes are still buffered or output is still queued.
constexpr milliseconds FAR_SIDE_REFRESH{5};
// A look for received bytes that found none is not repeated sooner: a
// sender looking for a reverse-channel byte after every subpacket would
// otherwise make a system call for each. Any wait looks at once.
constexpr std::chrono::microseconds EMPTY_READ_GAP{1000};
// Gathered output waits at most this long for more before it is written,
// when the program looks for input without waiting.
constexpr std::chrono::microseconds TX_STAGE_HOLD{250};

constexpr int MAX_OPEN = 4;
LineEndpoint* open_endpoints[MAX_OPEN] = {};

void note_open(LineEndpoint* e) {
    for (auto& slot : open_endpoints) {
        if (slot == nullptr || slot == e) {
            slot = e;
            return;
        }
    }
}

void note_closed(LineEndpoint* e) {
    for (auto& slot : open_endpoints) {
        if (slot == e) slot = nullptr;
    }
}

struct SpeedCode {
    uint32_t bps;
    speed_t code;
};
constexpr SpeedCode speed_codes[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
    {4000000, B4000000},
};

uint32_t speed_bps(speed_t code) {
    for (const SpeedCode& s : speed_codes) {
        if (s.code == code) return s.bps;
    }
    return 0;
}

bool has_modem_lines(int fd) {
    int bits = 0;
    return ioctl(fd, TIOCMGET, &bits) == 0;
}

LineKind kind_of(int fd) {
    if (!isatty(fd)) return LineKind::STREAM;
    return has_modem_lines(fd) ? LineKind::SERIAL : LineKind::PTY;
}

dev_t terminal_device(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return 0;
    return st.st_rdev;
}

// Errors that say the far side is gone rather than "try again".
bool is_hang_up_error(int err) { return err != EAGAIN && err != EWOULDBLOCK && err != EINTR; }

// Rounded up, so that a wait never ends before its deadline.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Bytes the kernel still holds for us to read, 0 when it cannot tell.
int input_pending(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

bool parse_decimal(const std::string& text, long max, long& value) {
    if (text.empty() || text.size() > 10) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > max) return false;
    value = v;
    return true;
}

}  // namespace

speed_t termios_speed(uint32_t bps) {
    for (const SpeedCode& s : speed_codes) {
        if (s.bps == bps) return s.code;
    }
    return 0;
}

void split_locked_rate(const std::string& spec, std::string& base, uint32_t& rate) {
    base = spec;
    rate = 0;
    const std::size_t at = spec.rfind('@');
    if (at == std::string::npos || at == 0) return;
    long value = 0;
    if (!parse_decimal(spec.substr(at + 1), UINT32_MAX, value) || value == 0) return;
    base = spec.substr(0, at);
    rate = static_cast<uint32_t>(value);
}

bool endpoint_uses_stdio() {
    bool any_open = false;
    for (LineEndpoint* e : open_endpoints) {
        if (e == nullptr) continue;
        any_open = true;
        if (e->uses_stdio()) return true;
    }
    if (any_open) return false;
    for (char** env = environ; env != nullptr && *env != nullptr; ++env) {
        const char* entry = *env;
        if (std::strncmp(entry, "KRT_COM", 7) != 0) continue;
        const char* p = entry + 7;
        if (*p < '0' || *p > '9') continue;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p != '=') continue;
        std::string base;
        uint32_t rate = 0;
        split_locked_rate(p + 1, base, rate);
        if (base == "-") return true;
    }
    return false;
}

bool endpoint_holds_controlling_terminal() {
    for (LineEndpoint* e : open_endpoints) {
        if (e != nullptr && e->holds_controlling_terminal()) return true;
    }
    return false;
}

LineEndpoint::~LineEndpoint() { close(); }

bool LineEndpoint::open(const std::string& spec) {
    close();
    // A write to a pipe or socket whose reader has gone must report an
    // error (the line is hung up), not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    termination_install();
    std::string base;
    split_locked_rate(spec, base, locked_bps_);
    bool ok = false;
    if (locked_bps_ != 0 && termios_speed(locked_bps_) == 0) {
        // A locked rate the terminal cannot run at is a wrong setting, not a
        // reason to run at some other rate.
    } else if (base == "-") {
        ok = open_stdio();
    } else if (base.rfind("fd:", 0) == 0) {
        long fd = -1;
        ok = parse_decimal(base.substr(3), INT_MAX, fd) && open_descriptor(static_cast<int>(fd));
    } else if (base.rfind("tcp:", 0) == 0) {
        ok = open_tcp(base.substr(4));
    } else if (!base.empty()) {
        ok = open_device(base);
    }
    if (!ok) {
        close();
        return false;
    }
    note_open(this);
    return true;
}

bool LineEndpoint::open_stdio() {
    stdio_ = true;
    return adopt(STDIN_FILENO, STDOUT_FILENO, false);
}

// Only what can be a line: a terminal, a socket or a FIFO, open both ways.
// One that is standard output is used as "-" is: the display moves off it.
bool LineEndpoint::open_descriptor(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) != O_RDWR) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !(S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode) || isatty(fd))) return false;
    struct stat out {};
    stdio_ = fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
    return adopt(fd, fd, false);
}

bool LineEndpoint::open_device(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    return adopt(fd, fd, true);
}

bool LineEndpoint::open_tcp(const std::string& address) {
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = address.substr(0, colon);
    const std::string port = address.substr(colon + 1);
    long port_number = 0;
    if (!parse_decimal(port, 65535, port_number) || port_number == 0) return false;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) return false;

    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return false;

    int fd = -1;
    for (struct addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        bool connected = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        if (!connected && errno == EINPROGRESS) {
            struct pollfd p {fd, POLLOUT, 0};
            const Clock::time_point deadline = Clock::now() + milliseconds(TCP_CONNECT_MS);
            int r;
            do {
                r = poll(&p, 1, remaining_ms(deadline));
            } while (r < 0 && errno == EINTR);
            int err = 0;
            socklen_t len = sizeof err;
            connected = r == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        if (!connected) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd < 0) return false;
    return adopt(fd, fd, true);
}

// Takes the descriptors into use: non-blocking (remembering the flags of
// descriptors that are not ours), terminals in raw mode.
bool LineEndpoint::adopt(int in_fd, int out_fd, bool owned) {
    in_fd_ = in_fd;
    out_fd_ = out_fd;
    owned_ = owned;
    const int fds[2] = {in_fd, out_fd};
    const int count = in_fd == out_fd ? 1 : 2;

    // Record every original first: standard input and output may share one
    // open file description.
    int flags[2] = {-1, -1};
    for (int i = 0; i < count; ++i) {
        flags[i] = fcntl(fds[i], F_GETFL);
        if (flags[i] < 0) return false;
        if (!owned) {
            SavedDescriptor saved {};
            saved.fd = fds[i];
            saved.has_flags = true;
            saved.flags = flags[i];
            flags_slot_[i] = tty_restore_record(saved);
        }
    }
    for (int i = 0; i < count; ++i) {
        if (fcntl(fds[i], F_SETFL, flags[i] | O_NONBLOCK) != 0) return false;
        if (!owned) fcntl(fds[i], F_SETFD, fcntl(fds[i], F_GETFD) | FD_CLOEXEC);
    }

    in_kind_ = kind_of(in_fd);
    out_kind_ = kind_of(out_fd);
    struct stat st {};
    if (fstat(out_fd, &st) == 0) {
        out_socket_ = S_ISSOCK(st.st_mode);
    }
    if (out_socket_) tcp_setup(out_fd);
    int ttys = 0;
    for (int i = 0; i < count; ++i) {
        if (!isatty(fds[i])) continue;
        const dev_t rdev = terminal_device(fds[i]);
        int index = ttys;
        if (ttys == 1 && tty_rdev_[0] == rdev) {
            index = 0;
        } else {
            if (!take_terminal(fds[i], ttys)) return false;
            tty_rdev_[ttys] = rdev;
            ++ttys;
        }
        if (fds[i] == out_fd) out_tty_ = index;
    }
    return true;
}

// Protocol replies are small and must leave at once, and a block handed over
// whole must not wait for the far side's delayed acknowledgement: Nagle's
// rule goes off. TCP_NOTSENT_LOWAT makes the socket poll writable only while
// less than the unsent limit waits in it, so a wait for room is one poll.
void LineEndpoint::tcp_setup(int fd) {
    int protocol = 0;
    socklen_t len = sizeof protocol;
    if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) != 0 || protocol != IPPROTO_TCP) return;
    out_tcp_ = true;
    if (!owned_) {
        len = sizeof tcp_nodelay_was_;
        if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &tcp_nodelay_was_, &len) != 0) tcp_nodelay_was_ = -1;
        len = sizeof tcp_lowat_was_;
        if (getsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &tcp_lowat_was_, &len) != 0) tcp_lowat_was_ = -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int lowat = TCP_UNSENT_AHEAD;
    tcp_lowat_ = setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, sizeof lowat) == 0;
}

// A handed socket is the caller's again after us, with its own options.
void LineEndpoint::tcp_restore() {
    if (!out_tcp_ || owned_ || out_fd_ < 0) return;
    if (tcp_nodelay_was_ >= 0) setsockopt(out_fd_, IPPROTO_TCP, TCP_NODELAY, &tcp_nodelay_was_, sizeof tcp_nodelay_was_);
    if (tcp_lowat_was_ >= 0) setsockopt(out_fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &tcp_lowat_was_, sizeof tcp_lowat_was_);
}

bool LineEndpoint::take_terminal(int fd, int index) {
    struct termios t {};
    if (tcgetattr(fd, &t) != 0) return false;
    SavedDescriptor saved {};
    saved.fd = fd;
    saved.has_termios = true;
    saved.termios = t;
    saved.termios.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tty_slot_[index] = tty_restore_record(saved);
    tty_fd_[index] = fd;

    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (locked_bps_ != 0) {
        cfsetispeed(&t, termios_speed(locked_bps_));
        cfsetospeed(&t, termios_speed(locked_bps_));
        rate_set_ = true;
    }
    t.c_cflag |= CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
    // One byte satisfies a read; with O_NONBLOCK an empty line then answers
    // EAGAIN, so a read of 0 can only mean a hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
    tty_now_[index] = t;
    return true;
}

bool LineEndpoint::apply_termios(const struct termios& t) {
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
        if (tty_fd_[i] < 0) continue;
        struct termios next = tty_now_[i];
        next.c_cflag = t.c_cflag;
        constexpr tcflag_t flow = IXON | IXOFF | IXANY;
        next.c_iflag = (next.c_iflag & ~flow) | (t.c_iflag & flow);
        cfsetispeed(&next, cfgetispeed(&t));
        cfsetospeed(&next, cfgetospeed(&t));
        if (tcsetattr(tty_fd_[i], TCSANOW, &next) == 0) {
            tty_now_[i] = next;
        } else {
            ok = false;
        }
    }
    return ok;
}

bool LineEndpoint::holds_controlling_terminal() const {
    // tcgetsid answers only for the caller's own controlling terminal.
    const pid_t session = getsid(0);
    for (int fd : tty_fd_) {
        if (fd >= 0 && tcgetsid(fd) == session) return true;
    }
    return false;
}

bool LineEndpoint::configure(uint32_t bps, int data_bits, char parity, int stop_bits) {
    if (tty_fd_[0] < 0) return true;
    const speed_t code = termios_speed(locked_bps_ != 0 ? locked_bps_ : bps);
    if (code == 0) return false;
    struct termios t = tty_now_[0];
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    switch (data_bits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }
    if (parity == 'E' || parity == 'e') t.c_cflag |= PARENB;
    if (parity == 'O' || parity == 'o') t.c_cflag |= PARENB | PARODD;
    // Mark and space: a parity bit that is always 1, or always 0.
    if (parity == 'M' || parity == 'm') t.c_cflag |= PARENB | CMSPAR | PARODD;
    if (parity == 'S' || parity == 's') t.c_cflag |= PARENB | CMSPAR;
    if (stop_bits == 2) t.c_cflag |= CSTOPB;
    if (!apply_termios(t)) return false;
    rate_set_ = true;
    return true;
}

// XON/XOFF on output comes with IXANY: any received byte restarts output
// stopped by XOFF. A peer that really sent XOFF sends nothing more until its
// XON, so its flow control still holds; but a line error that turns a byte
// into XOFF would otherwise hold this side's output, and with it every answer
// the peer is waiting for, until the port layer's XON override half a minute
// later, by which time the peer has backed up or given up. With IXANY the
// peer's next byte (data, or the request it repeats when no answer comes)
// releases it.
void LineEndpoint::set_flow(bool xon_transmit, bool xon_receive, bool rts_cts) {
    if (tty_fd_[0] < 0) return;
    struct termios t = tty_now_[0];
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (xon_transmit) t.c_iflag |= IXON | IXANY;
    if (xon_receive) t.c_iflag |= IXOFF;
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if (rts_cts) t.c_cflag |= CRTSCTS;
    apply_termios(t);
}

void LineEndpoint::resume_output() {
    if (out_tty_ >= 0) tcflow(tty_fd_[out_tty_], TCOON);
}

void LineEndpoint::set_dtr(bool on) {
    if (in_kind_ != LineKind::SERIAL) return;
    int bits = TIOCM_DTR;
    ioctl(in_fd_, on ? TIOCMBIS : TIOCMBIC, &bits);
}

void LineEndpoint::fill(bool always) {
    if (in_fd_ < 0 || hung_up_) return;
    rx_head_ = rx_tail_ = 0;
    const Clock::time_point now = Clock::now();
    if (tx_staged_ > 0 && now - staged_at_ >= TX_STAGE_HOLD) flush_staged();
    if (!always && now - empty_read_at_ < EMPTY_READ_GAP) return;
    const ssize_t n = ::read(in_fd_, rx_buf_, sizeof rx_buf_);
    if (n > 0) {
        rx_tail_ = static_cast<std::size_t>(n);
    } else if (n == 0 || is_hang_up_error(errno)) {
        mark_hung_up();
    } else {
        empty_read_at_ = now;
    }
}

std::size_t LineEndpoint::rx_count() {
    if (rx_head_ == rx_tail_) fill();
    return rx_tail_ - rx_head_;
}

int LineEndpoint::read_byte_after_fill() {
    if (rx_count() == 0) return -1;
    return rx_buf_[rx_head_++];
}

// The status of a line with nothing buffered, output on its way, a serial
// port's DCD or a far side due for a look.
LineStatus LineEndpoint::status_looks() {
    const bool rx_waiting = rx_count() > 0;
    const bool empty = tx_empty();
    return {rx_waiting, empty, carrier()};
}

std::size_t LineEndpoint::read(uint8_t* buf, std::size_t len) {
    const std::size_t n = std::min(len, rx_count());
    std::memcpy(buf, rx_buf_ + rx_head_, n);
    rx_head_ += n;
    return n;
}

void LineEndpoint::purge_input() {
    rx_head_ = rx_tail_ = 0;
    if (in_fd_ < 0) return;
    if (in_kind_ == LineKind::SERIAL) {
        tcflush(in_fd_, TCIFLUSH);
        return;
    }
    for (int i = 0; i < PURGE_READS && !hung_up_; ++i) {
        fill(true);
        if (rx_tail_ == 0) break;
        rx_head_ = rx_tail_ = 0;
    }
}

std::size_t LineEndpoint::write(const uint8_t* buf, std::size_t len) {
    if (out_fd_ < 0 || len == 0) return 0;
    if (hung_up_ || tx_dead_) return len;
    if (stages_output()) {
        // A line that refused the last write is written to again when the
        // program waits for room, or once the hold is over.
        if (tx_staged_ >= LINE_TX_STAGE_WRITE && (!tx_refused_ || Clock::now() - staged_at_ >= TX_STAGE_HOLD))
            flush_staged();
        const std::size_t n = std::min(len, sizeof tx_stage_ - tx_staged_);
        if (n == 0) return 0;
        if (tx_staged_ == 0) staged_at_ = Clock::now();
        std::memcpy(tx_stage_ + tx_staged_, buf, n);
        tx_staged_ += n;
        tx_pending_ = true;
        if (tx_staged_ >= LINE_TX_STAGE_WRITE && !tx_refused_) flush_staged();
        return n;
    }
    // Bytes gathered before the line got a rate go first.
    if (tx_staged_ > 0) {
        flush_staged();
        if (tx_staged_ > 0) return 0;
    }
    len = std::min(len, pty_room());
    if (len == 0) return 0;
    const ssize_t n = ::write(out_fd_, buf, len);
    if (n > 0) {
        tx_pending_ = true;
        if (out_kind_ == LineKind::PTY) pty_queue_add(static_cast<std::size_t>(n), static_cast<std::size_t>(n) < len);
        return static_cast<std::size_t>(n);
    }
    if (n < 0 && is_hang_up_error(errno)) {
        // Nothing will take output any more; what is still to read is read
        // before the carrier goes.
        tx_dead_ = true;
        if (input_pending(in_fd_) == 0) mark_hung_up();
        return len;
    }
    if (out_kind_ == LineKind::PTY) pty_queue_add(0, true);
    return 0;
}

bool LineEndpoint::stages_output() const {
    return out_kind_ != LineKind::SERIAL && !(out_kind_ == LineKind::PTY && output_bps() != 0);
}

void LineEndpoint::flush_staged() {
    std::size_t done = 0;
    while (done < tx_staged_) {
        if (out_tcp_ && tcp_room() == 0) break;
        const ssize_t n = ::write(out_fd_, tx_stage_ + done, tx_staged_ - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && is_hang_up_error(errno)) {
            tx_dead_ = true;
            if (input_pending(in_fd_) == 0) mark_hung_up();
            done = tx_staged_;
        }
        break;  // full: the rest goes at the next chance
    }
    std::memmove(tx_stage_, tx_stage_ + done, tx_staged_ - done);
    tx_staged_ -= done;
    // A line that took nothing more is not asked again before the hold is
    // over (unless the program waits).
    tx_refused_ = tx_staged_ > 0;
    if (tx_refused_) staged_at_ = Clock::now();
}

// Room while less than the limit waits unsent: a gathered write then goes
// whole. Where the kernel cannot tell, the socket's own buffer is the limit.
std::size_t LineEndpoint::tcp_room() const {
    int unsent = 0;
    if (ioctl(out_fd_, SIOCOUTQNSD, &unsent) != 0) return SIZE_MAX;
    return unsent >= TCP_UNSENT_AHEAD ? 0 : SIZE_MAX;
}

// A pty has no rate of its own: only one the program (or a locked rate) set
// on it is a line rate. A pty nobody set a rate on (a pty line run
// unthrottled, a login session's terminal) is as fast as its far side reads.
uint32_t LineEndpoint::output_bps() const {
    if (out_tty_ < 0 || !rate_set_) return 0;
    return speed_bps(cfgetospeed(&tty_now_[out_tty_]));
}

// A UART's transmitter takes bytes only as fast as it sends them, with a
// small buffer in front. Ahead of a pty at a known rate the program may run
// PTY_WRITE_AHEAD of line time, no more: bytes kept back here are still the
// program's to send, a resend request costs what a UART's would, not the
// seconds of line time a pty's own buffer holds (of which a purge cannot take
// back the part the far side's line discipline already has), and the far
// side gets the bytes evenly, a few milliseconds' worth at a time. One byte
// always goes once the queue is down to PTY_REFILL_AT, however slow the rate.
std::size_t LineEndpoint::pty_room() const {
    if (out_kind_ != LineKind::PTY) return SIZE_MAX;
    const uint32_t bps = output_bps();
    if (bps == 0) return SIZE_MAX;
    const Clock::duration queued = std::max(pty_empty_at_ - Clock::now(), Clock::duration::zero());
    if (queued >= PTY_WRITE_AHEAD) return 0;
    const auto free_us = std::chrono::duration_cast<std::chrono::microseconds>(PTY_WRITE_AHEAD - queued).count();
    const auto bytes = static_cast<std::size_t>(static_cast<uint64_t>(free_us) * bps / 10'000'000);
    if (bytes == 0 && queued <= PTY_REFILL_AT) return 1;
    return bytes;
}

// Line time of `bytes` at the terminal's rate, 10 bits a byte.
Clock::duration LineEndpoint::pty_byte_time(uint32_t bytes) const {
    const uint32_t bps = output_bps();
    if (bps == 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(uint64_t{bytes} * 10'000'000 / bps));
}

// Counts bytes into a pty's transmit queue. A refused write means the pty is
// full: the queue is then as long as it can be.
void LineEndpoint::pty_queue_add(std::size_t bytes, bool refused) {
    const uint32_t bps = output_bps();
    if (bps == 0) return;
    const Clock::time_point now = Clock::now();
    const Clock::duration longest =
        std::min(pty_byte_time(PTY_BUFFER), Clock::duration(std::chrono::seconds(PTY_QUEUE_SECONDS)));
    const Clock::time_point from = std::max(now, pty_empty_at_);
    pty_empty_at_ = std::min(from + pty_byte_time(static_cast<uint32_t>(std::min<std::size_t>(bytes, PTY_BUFFER))),
                             now + longest);
    if (refused) pty_empty_at_ = now + longest;
}

// Asked with every status request, so it writes gathered output only once
// that has waited TX_STAGE_HOLD; a wait for the output to go writes it at
// once.
bool LineEndpoint::tx_empty() {
    if (tx_staged_ > 0 && !hung_up_ && !tx_dead_) {
        if (Clock::now() - staged_at_ >= TX_STAGE_HOLD) flush_staged();
        if (tx_staged_ > 0 && !hung_up_ && !tx_dead_) return false;
    }
    if (!tx_pending_ || hung_up_ || tx_dead_) return true;
    if (out_kind_ == LineKind::PTY) {
        if (Clock::now() < pty_empty_at_) {
            watch_far_side();
            return hung_up_ || tx_dead_;
        }
        tx_pending_ = false;
        return true;
    }
    if (out_kind_ != LineKind::SERIAL && !out_tcp_) {
        // A pipe or an AF_UNIX socket: taken is on its way. Its unsent count
        // falls only as the far side reads, which it may not do while it
        // waits for its own output in turn.
        tx_pending_ = false;
        return true;
    }
    int queued = 0;
    const unsigned long request = out_tcp_ ? SIOCOUTQNSD : TIOCOUTQ;
    if (ioctl(out_fd_, request, &queued) != 0 || queued <= 0) {
        tx_pending_ = false;
        return true;
    }
    // A reset connection may keep its unsent count for ever.
    if (out_tcp_) watch_far_side();
    return hung_up_ || tx_dead_;
}

void LineEndpoint::purge_output() {
    tx_staged_ = 0;
    tx_refused_ = false;
    if (out_fd_ < 0) return;
    if (out_kind_ == LineKind::SERIAL) {
        tcflush(out_fd_, TCOFLUSH);
    } else if (out_kind_ == LineKind::PTY && (output_bps() != 0 ? Clock::now() < pty_empty_at_ : tx_pending_)) {
        // What the other side has not read yet goes, but for what its line
        // discipline already holds. Only while the counted queue is not
        // empty: bytes a drain has seen leave stay sent, as they would on a
        // UART, even when the other side is slower to read than the rate.
        tcflush(out_fd_, TCOFLUSH);
        pty_empty_at_ = std::min(pty_empty_at_, Clock::now() + pty_byte_time(PTY_UNPURGEABLE));
    }
    // A socket or pipe cannot take back what it took.
}

// Looks (at most every FAR_SIDE_REFRESH) whether the far side of a pty,
// socket or pipe has gone: a hang-up, end of file or reset with nothing left
// to read ends the carrier; an error on the output makes writes go nowhere.
// Serves the cases where no read or write would tell: received bytes still
// buffered, output queued on a reset connection.
void LineEndpoint::watch_far_side() {
    if (in_fd_ < 0 || hung_up_ || in_kind_ == LineKind::SERIAL) return;
    const Clock::time_point now = coarse_now();
    if (now - far_side_seen_at_ < FAR_SIDE_REFRESH) return;
    far_side_seen_at_ = now;
    struct pollfd p[2] = {{in_fd_, POLLIN | POLLRDHUP, 0}, {out_fd_, 0, 0}};
    const int count = out_fd_ != in_fd_ ? 2 : 1;
    if (poll(p, static_cast<nfds_t>(count), 0) <= 0) return;
    if ((p[0].revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0 && input_pending(in_fd_) == 0) mark_hung_up();
    const short out_events = count == 2 ? p[1].revents : p[0].revents;
    if ((out_events & POLLERR) != 0 || (count == 2 && (out_events & POLLHUP) != 0)) tx_dead_ = true;
}

bool LineEndpoint::carrier() {
    if (in_fd_ < 0) return false;
    if (in_kind_ == LineKind::SERIAL && !hung_up_) {
        const Clock::time_point now = coarse_now();
        if (rx_head_ == rx_tail_ || now - dcd_read_at_ >= DCD_REFRESH) {
            int bits = 0;
            if (ioctl(in_fd_, TIOCMGET, &bits) == 0) {
                dcd_ = (bits & TIOCM_CAR) != 0;
            } else if (is_hang_up_error(errno)) {
                mark_hung_up();
            }
            dcd_read_at_ = now;
        }
        if (!hung_up_) return dcd_;
    }
    if (rx_head_ == rx_tail_) {
        fill();
    } else if ((++carrier_looks_ & 63) == 0) {
        // The bytes still buffered must not hide a far side that has gone;
        // the carrier is asked about for every byte read, the far side
        // looked at every 64th time at most.
        watch_far_side();
    }
    return !hung_up_;
}

bool LineEndpoint::wait(LineEvent event, int32_t cs) {
    if (in_fd_ < 0) return false;
    // Before any wait the gathered output goes: the answer waited for may
    // be the far side's to it.
    if (tx_staged_ > 0) flush_staged();
    const Clock::time_point deadline = Clock::now() + milliseconds(cs > 0 ? int64_t{cs} * 10 : 0);
    switch (event) {
        case LineEvent::RX_READY: return wait_rx(deadline);
        case LineEvent::TX_ROOM: return wait_tx_room(deadline);
        case LineEvent::TX_EMPTY: return wait_tx_empty(deadline);
    }
    return false;
}

// A TCP socket without TCP_NOTSENT_LOWAT polls writable while it is over the
// unsent limit: there a wait for room looks again every millisecond.
bool LineEndpoint::polls_for_room() const { return !out_tcp_ || tcp_lowat_; }

// While input is awaited, gathered output the line could not take yet is
// written as it takes it.
bool LineEndpoint::wait_rx(Clock::time_point deadline) {
    if (hung_up_ || rx_head_ != rx_tail_) return true;
    for (;;) {
        const bool staged = tx_staged_ > 0 && !tx_dead_;
        const bool watch_out = staged && polls_for_room();
        struct pollfd p[2] = {{in_fd_, POLLIN, 0}, {out_fd_, POLLOUT, 0}};
        const nfds_t count = watch_out && out_fd_ != in_fd_ ? 2 : 1;
        if (watch_out && out_fd_ == in_fd_) p[0].events |= POLLOUT;
        int timeout = remaining_ms(deadline);
        if (staged && !watch_out) timeout = std::min(timeout, static_cast<int>(TX_EMPTY_POLL.count()));
        const int r = poll(p, count, timeout);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) {
            if (remaining_ms(deadline) == 0) return false;
            flush_staged();
            continue;
        }
        const short out_events = count == 2 ? p[1].revents : static_cast<short>(p[0].revents & POLLOUT);
        if (out_events != 0) flush_staged();
        if ((p[0].revents & ~POLLOUT) != 0) {
            empty_read_at_ = {};
            return true;
        }
    }
}

bool LineEndpoint::wait_tx_room(Clock::time_point deadline) {
    for (;;) {
        if (hung_up_ || tx_dead_) return true;
        if (stages_output()) {
            if (tx_staged_ > 0) flush_staged();
            if (tx_staged_ < sizeof tx_stage_ || hung_up_ || tx_dead_) return true;
        } else if (out_kind_ == LineKind::PTY) {
            // Slices of line time: woken once the queue is down to the
            // refill mark, never sooner.
            const Clock::time_point refill = pty_empty_at_ - PTY_REFILL_AT;
            const Clock::time_point now = Clock::now();
            if (now >= refill && pty_room() > 0) return true;
            if (now >= deadline) return false;
            std::this_thread::sleep_until(std::min(std::max(refill, now + std::chrono::microseconds(100)), deadline));
            continue;
        }
        const int left = remaining_ms(deadline);
        if (left == 0) return false;
        // The line takes more when its descriptor polls writable (a TCP
        // socket's below its unsent limit); nothing else is slept on.
        struct pollfd p {out_fd_, POLLOUT, 0};
        const int r = poll(&p, 1, polls_for_room() ? left : std::min(left, static_cast<int>(TX_EMPTY_POLL.count())));
        if (r < 0 && errno != EINTR) return false;
        if (r > 0 && !stages_output()) return true;
    }
}

bool LineEndpoint::wait_tx_empty(Clock::time_point deadline) {
    for (;;) {
        if (tx_empty()) return true;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        if (out_kind_ == LineKind::PTY && output_bps() != 0 && tx_staged_ == 0) {
            std::this_thread::sleep_until(std::min(std::max(pty_empty_at_, now + std::chrono::microseconds(100)), deadline));
        } else if (tx_staged_ > 0 && polls_for_room()) {
            struct pollfd p {out_fd_, POLLOUT, 0};
            poll(&p, 1, std::min(remaining_ms(deadline), static_cast<int>(TX_EMPTY_POLL.count())));
            flush_staged();
        } else {
            std::this_thread::sleep_until(std::min(now + TX_EMPTY_POLL, deadline));
        }
    }
}

// Output still in a serial port's queue leaves before the settings go back
// (a restored rate would garble it), within a limit so that a line held by
// flow control cannot keep the program from ending.
void LineEndpoint::drain_before_close() {
    const Clock::time_point deadline = Clock::now() + CLOSE_DRAIN_LIMIT;
    // Gathered output is the program's sent output: it leaves first.
    while (tx_staged_ > 0 && !hung_up_ && !tx_dead_ && Clock::now() < deadline) {
        flush_staged();
        if (tx_staged_ == 0) break;
        struct pollfd p {out_fd_, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(TX_EMPTY_POLL.count()));
    }
    if (out_tcp_ && owned_ && !hung_up_ && !tx_dead_) {
        // Closing a TCP socket with unread input resets the connection and
        // drops what it has not delivered: wait until the far side has it all.
        int unacknowledged = 0;
        while (ioctl(out_fd_, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(TX_EMPTY_POLL);
        return;
    }
    if (out_kind_ != LineKind::SERIAL || hung_up_ || !tx_pending_) return;
    while (!tx_empty() && Clock::now() < deadline) std::this_thread::sleep_for(TX_EMPTY_POLL);
    // The UART's own FIFO: about 16 characters of 10 bits.
    const uint32_t bps = speed_bps(cfgetospeed(&tty_now_[0]));
    if (bps != 0) std::this_thread::sleep_for(milliseconds(std::min<uint32_t>(160000 / bps + 1, 500)));
}

void LineEndpoint::close(bool inherited_too) {
    if (inherited_too) owned_ = true;
    if (in_fd_ >= 0) drain_before_close();
    tcp_restore();
    note_closed(this);
    for (int i = 1; i >= 0; --i) {
        tty_restore_release(tty_slot_[i]);
        tty_restore_release(flags_slot_[i]);
        tty_slot_[i] = -1;
        flags_slot_[i] = -1;
        tty_fd_[i] = -1;
        tty_rdev_[i] = 0;
    }
    if (owned_) {
        if (out_fd_ >= 0 && out_fd_ != in_fd_) ::close(out_fd_);
        if (in_fd_ >= 0) ::close(in_fd_);
    }
    in_fd_ = out_fd_ = -1;
    owned_ = stdio_ = hung_up_ = tx_pending_ = tx_dead_ = out_socket_ = out_tcp_ = tcp_lowat_ = false;
    tcp_nodelay_was_ = tcp_lowat_was_ = -1;
    tx_staged_ = 0;
    tx_refused_ = false;
    staged_at_ = empty_read_at_ = Clock::time_point{};
    out_tty_ = -1;
    locked_bps_ = 0;
    rate_set_ = false;
    pty_empty_at_ = far_side_seen_at_ = Clock::time_point{};
    in_kind_ = out_kind_ = LineKind::STREAM;
    rx_head_ = rx_tail_ = 0;
    dcd_ = true;
}

}  // namespace krt::host
